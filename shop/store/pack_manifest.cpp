/*
 * Turns a signed text into a manifest that the rest of the store can rely on, or returns nothing
 * at the first rule broken. The signature is verified before the payload is parsed, then the
 * header fields are checked, then the file list entry by entry. A last pass over the lowercased
 * paths finds names that would have to be both a file and a folder.
 */
#include "shop/store/pack_manifest.h"

#include <set>

#include "base/lowercase.h"
#include "base/utf8.h"

namespace oskel::shop {

std::optional<Digest> PackManifest::ReadDigest(const JsonValue& element) {
  if (!element.IsObject()) return std::nullopt;
  auto size = element.Integer("size");
  const std::string* sha = element.StringMember("sha256");
  if (!size || sha == nullptr) return std::nullopt;
  return Digest{*size, *sha};
}

bool PackManifest::SafePath(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  if (path.find('\\') != std::string_view::npos || path.find(':') != std::string_view::npos)
    return false;
  // Ill-formed sequences stand for U+FFFD here, which is no control.
  for (std::size_t i = 0; i < path.size();) {
    // Advances by the decoded length, so a character of several bytes is judged once, as a whole.
    auto scalar = base::decodeUtf8Scalar(path, i);
    if (base::isControlOrFormat(scalar.codePoint)) return false;
    i += scalar.length;
  }
  std::size_t start = 0;
  while (true) {
    // The last segment runs to the end of the path. For "a/" the second round starts at the end,
    // finds an empty segment and refuses the path.
    std::size_t slash = path.find('/', start);
    std::string_view segment =
        path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::optional<PackManifest> PackManifest::Validate(std::string_view text,
                                                   std::string_view expectedId,
                                                   const ShopTrust& trust) {
  auto payload = VerifySignedText(text, "AM1", trust);
  if (!payload) return std::nullopt;
  auto root = Json::Parse(*payload);
  if (!root || !root->IsObject()) return std::nullopt;
  auto v = root->Integer("v");
  const std::string* pack = root->StringMember("pack");
  auto version = root->Integer("version");
  auto characters = root->Integer("characters");
  const JsonValue* archiveValue = root->Find("archive");
  const JsonValue* files = root->Find("files");
  if (!v || pack == nullptr || !version || !characters || archiveValue == nullptr ||
      files == nullptr)
    return std::nullopt;
  auto archive = ReadDigest(*archiveValue);
  // ReadDigest checks only the shape of the digest, so its size range and hash form are checked
  // here. Comparing with expectedId keeps a validly signed manifest of one pack from being
  // accepted for another.
  if (!archive || !files->IsArray() || *v != 1 || *pack != expectedId || !PackId::Valid(*pack) ||
      *pack == "gradient" || *version <= 0 || *characters <= 0 || archive->Size < 1 ||
      archive->Size > kMaxArchiveSize || !Hex::IsSha256(archive->Sha256))
    return std::nullopt;
  if (files->items.empty() || files->items.size() > kMaxFiles) return std::nullopt;

  PackManifest manifest;
  manifest.Pack = *pack;
  manifest.Version = *version;
  manifest.Archive = *archive;
  manifest.Characters = *characters;
  // Keeps the whole signed text, not just the payload, so its signature can be verified again
  // later.
  manifest.Text = std::string(text);
  manifest.Files.reserve(files->items.size());
  std::set<std::string> seen;
  std::int64_t total = 0;
  for (const JsonValue& item : files->items) {
    if (!item.IsObject()) return std::nullopt;
    const std::string* path = item.StringMember("path");
    auto size = item.Integer("size");
    const std::string* sha = item.StringMember("sha256");
    if (path == nullptr || !size || sha == nullptr || !SafePath(*path)) return std::nullopt;
    // Names stay unique without regard to case, so the pack installs the same
    // on a file system that folds case.
    if (!seen.insert(base::lowercased(*path)).second) return std::nullopt;
    if (*size < 0 || *size > kMaxFileSize || !Hex::IsSha256(*sha)) return std::nullopt;
    // Each size is already within 0 to 128 MiB and the sum is tested after each addition, so it
    // cannot overflow. Eight files of 128 MiB reach exactly 1 GiB and still pass.
    total += *size;
    if (total > kMaxArchiveSize) return std::nullopt;
    manifest.Files.push_back(ManifestFile{*path, *size, *sha});
  }
  // Looks up each parent folder of each path among the files. With "a/b" and "a/b/c/d" listed, the
  // second path yields "a/b/c", then "a/b", which is a file, so the manifest is refused. The paths
  // are lowercased, so "art" also clashes with "ART/x.png".
  for (const std::string& path : seen) {
    for (std::size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0;
         slash = path.rfind('/', slash - 1)) {
      if (seen.count(path.substr(0, slash)) != 0) return std::nullopt;
    }
  }
  return manifest;
}

}  // namespace oskel::shop
