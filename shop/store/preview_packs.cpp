/*
 * Installs the preview archive of a catalogue row as a flat folder and hands that folder out again
 * while it is intact. Install checks the bytes against the row's digest, stores the archive,
 * unpacks it into a staging folder, checks the content there and only then moves the folder to its
 * final name and writes its stamp. Cached tries the stamped bank first and otherwise runs Install
 * on the stored archive. Both hold the same recursive lock, as does garbage collection, so within
 * one object a staging folder is not collected while in use.
 */
#include "shop/store/preview_packs.h"

#include "base/crypto.h"
#include "base/json.h"
#include "base/lowercase.h"
#include "shop/store/apple_archive_reader.h"

namespace oskel::shop {
PreviewPacks::PreviewPacks(ShopPaths paths, std::optional<RigNames> rigs)
    : paths_(std::move(paths)), rigs_(rigs ? std::move(*rigs) : PackDescriptor::DefaultRigs()) {}

std::string PreviewPacks::ArchiveFile(const Digest& digest) const {
  return paths_.Catalogue() + "/" + digest.Sha256 + ".aar";
}

std::string PreviewPacks::BankDirectory(const CatalogueEntry& entry, const Digest& digest) const {
  return paths_.Catalogue() + "/" + entry.Id + "-" + digest.Sha256;
}

// The rig is not compared here, since the entry is only matched on id, version, minimum app and
// character count.
bool PreviewPacks::Matches(const PackDescriptor& d, const CatalogueEntry& entry) const {
  return d.Id == entry.Id && d.Version == entry.Version && d.MinApp == entry.MinApp &&
         d.Characters == entry.Characters;
}

// Without the stored archive the answer is nothing, even if the bank folder is still there.
std::optional<PreviewBank> PreviewPacks::Cached(const CatalogueEntry& entry) {
  if (!entry.Preview || !paths_.Stamp(ArchiveFile(*entry.Preview))) return std::nullopt;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  try {
    // The lock is taken again inside Install, which is why the mutex has to be recursive.
    if (auto bank = Unchanged(entry, *entry.Preview)) return bank;
    auto bytes = paths_.ReadSmall(ArchiveFile(*entry.Preview), entry.Preview->Size);
    if (!bytes) throw PackVerificationException("cached preview");
    return Install(*bytes, entry);
  } catch (const std::exception& e) {
    // An unknown rig is tested for by name so that it ends like a recoverable failure: the archive
    // is deleted and the caller gets nothing. Other exceptions pass through and leave the archive
    // in place.
    if (!InstalledPacks::Recoverable(e) && dynamic_cast<const UnknownRigException*>(&e) == nullptr)
      throw;
    InstalledPacks::IgnoringRecoverable([&] { paths_.DeleteTree(ArchiveFile(*entry.Preview)); });
    return std::nullopt;
  }
}

// Throws when the preview is refused. The archive is written before its content is checked, so a
// refusal after that point leaves it on disk, where the next Cached call tries it again and
// deletes it if it fails again.
PreviewBank PreviewPacks::Install(std::string_view bytes, const CatalogueEntry& entry) {
  if (!entry.Preview || static_cast<std::int64_t>(bytes.size()) != entry.Preview->Size ||
      base::sha256Hex(bytes) != entry.Preview->Sha256)
    throw PackVerificationException("preview does not match the catalogue");
  std::lock_guard<std::recursive_mutex> lock(lock_);
  const Digest& digest = *entry.Preview;
  paths_.CreateDirectory(paths_.Catalogue());
  paths_.WriteAtomic(ArchiveFile(digest), bytes);
  std::string staging = paths_.Catalogue() + "/.staging-" + RandomGuidHex();
  paths_.CreateDirectory(staging);
  // Runs on success and on each throw below. After the move the staging name no longer exists.
  // Nothing may escape the destructor, because an exception leaving it would end the program.
  struct Cleanup {
    const ShopPaths& paths;
    const std::string& folder;
    ~Cleanup() {
      try {
        paths.DeleteTree(folder);
      } catch (...) {
        // A staging folder that cannot go now is removed by the next
        // garbage collection.
      }
    }
  } cleanup{paths_, staging};

  std::set<std::string> names = Extract(ArchiveFile(digest), staging);
  auto descriptorBytes = paths_.ReadSmall(staging + "/pack.json", PackManifest::kMaxFileSize);
  if (!descriptorBytes) throw PackVerificationException("preview without descriptor");
  // Asked before Read, which also refuses an unknown rig but could not say which one it was.
  if (auto rig = PackDescriptor::RigName(*descriptorBytes); rig && rigs_.count(*rig) == 0)
    throw UnknownRigException(*rig);
  auto descriptor = PackDescriptor::Read(*descriptorBytes, rigs_);
  if (!descriptor) throw PackVerificationException("descriptor");
  if (!Matches(*descriptor, entry))
    throw PackVerificationException("descriptor does not match the catalogue");
  std::string catalogName = "Traced-" + entry.Id + ".json";
  auto catalogBytes = paths_.ReadSmall(staging + "/" + catalogName, PackManifest::kMaxFileSize);
  auto catalog = catalogBytes ? TracedCatalog::Read(*catalogBytes) : std::nullopt;
  // Preview is optional, and an empty optional is unequal to true, so a catalog without the flag
  // is refused too.
  if (!catalog || catalog->Version != 1 || catalog->Preview != true ||
      static_cast<std::int64_t>(catalog->Characters.size()) != entry.Characters)
    throw PackVerificationException("preview catalog");
  // Names are compared exactly: the rig opens files by their exact names.
  std::set<std::string> expected{"pack.json", catalogName};
  for (const std::string& texture : catalog->Textures) {
    if (!TextureName(texture)) throw PackVerificationException("texture");
    expected.insert(texture);
  }
  for (std::size_t i = 0; i < catalog->Characters.size(); ++i) {
    const TracedCharacter& c = catalog->Characters[i];
    if (c.States != std::map<std::string, std::int64_t>{{"done", 1}, {"idle", 1}})
      throw PackVerificationException("a preview carries only rest and one cheer");
    for (const char* state : {"idle", "done"}) {
      // Signatures may be absent, lack the state or give it as 0; only a count other than 0 is
      // refused.
      if (c.Signatures) {
        auto it = c.Signatures->find(state);
        if (it != c.Signatures->end() && it->second != 0)
          throw PackVerificationException("preview variant");
      }
      expected.insert("Traced-" + entry.Id + "-" + std::to_string(i) + "-" + state +
                      "-0.json.zlib");
    }
  }
  // Comparing whole sets refuses both a missing file and an extra one.
  if (names != expected) throw PackVerificationException("preview files");

  std::string bank = BankDirectory(entry, digest);
  paths_.Check(bank);
  // An earlier bank of the same digest gives way only now, when its replacement has passed all
  // checks. The folder goes before its stamp; a stamp left alone does no harm, because Unchanged
  // also requires the folder.
  if (paths_.IsFolder(bank)) {
    paths_.DeleteTree(bank);
    paths_.DeleteTree(bank + ".stamp");
  }
  paths_.Move(staging, bank);
  // The bank is complete without its stamp, so a recoverable failure here is ignored. The cost is
  // that the next Cached call unpacks the archive again.
  InstalledPacks::IgnoringRecoverable(
      [&] { paths_.WriteAtomic(bank + ".stamp", StampJson(Stamps(bank))); });
  return PreviewBank{bank, *descriptor};
}

// Writes each entry straight into the staging folder and throws at the first one refused, leaving
// removal of the partial folder to the caller.
std::set<std::string> PreviewPacks::Extract(const std::string& archive,
                                            const std::string& staging) const {
  std::set<std::string> names, folded;
  bool rootSeen = false;
  std::int64_t total = 0;
  auto reader = AppleArchiveReader::Open(archive, AppleArchiveReader::kPreviewLimit);
  while (auto entry = reader->Next()) {
    const std::optional<std::string> entryPath = InstalledPacks::EntryPath(*entry, rootSeen);
    if (!entryPath) continue;
    const std::string& path = *entryPath;
    if (!PackManifest::SafePath(path) || path.find('/') != std::string::npos ||
        !WindowsNames::Safe(path))
      throw PackVerificationException("preview entry");
    // The lowercased set finds names that differ only in case, such as "pack.json" and
    // "PACK.JSON", while the returned set keeps the exact spelling for Install to compare.
    if (!folded.insert(base::lowercased(path)).second || folded.size() > kMaxNames)
      throw PackVerificationException("preview entry");
    // The declared size is limited before the buffer is allocated, so an entry cannot ask for more
    // than 128 MiB of memory.
    if (entry->Type != 'F' || !entry->DataSize || *entry->DataSize > PackManifest::kMaxFileSize)
      throw PackVerificationException("preview entry");
    total += *entry->DataSize;
    if (total > kMaxTotal) throw PackVerificationException("preview too large");
    std::string data(static_cast<std::size_t>(*entry->DataSize), '\0');
    reader->ReadData(std::span(reinterpret_cast<std::uint8_t*>(data.data()), data.size()));
    paths_.CreateFile(staging + "/" + path, data);
    names.insert(path);
  }
  return names;
}

// Returns nothing when the bank cannot be reused, including on recoverable errors, so that Cached
// goes on to unpack again. It takes no lock itself.
std::optional<PreviewBank> PreviewPacks::Unchanged(const CatalogueEntry& entry,
                                                   const Digest& digest) const {
  try {
    std::string bank = BankDirectory(entry, digest);
    auto stamp = paths_.ReadSmall(bank + ".stamp", 4194304);
    if (!stamp || !paths_.IsFolder(bank)) return std::nullopt;
    // The stamps cover the names in the folder as well, so an added or removed file makes the
    // texts differ just as a changed file does.
    if (StampJson(Stamps(bank)) != *stamp) return std::nullopt;
    auto bytes = paths_.ReadSmall(bank + "/pack.json", PackManifest::kMaxFileSize);
    auto descriptor = bytes ? PackDescriptor::Read(*bytes, rigs_) : std::nullopt;
    // The descriptor is matched again because the row may have changed while its digest stayed the
    // same.
    if (!descriptor || !Matches(*descriptor, entry)) return std::nullopt;
    return PreviewBank{bank, *descriptor};
  } catch (const std::exception& e) {
    if (!InstalledPacks::Recoverable(e)) throw;
    return std::nullopt;
  }
}

shop::Stamps PreviewPacks::Stamps(const std::string& bank) const {
  paths_.Check(bank);
  shop::Stamps stamps;
  for (const FolderEntry& entry : paths_.List(bank)) {
    auto stamp = paths_.Stamp(bank + "/" + entry.Name);
    if (!stamp) throw PackVerificationException("not a plain file");
    stamps[entry.Name] = *stamp;
  }
  return stamps;
}

std::string PreviewPacks::StampJson(const shop::Stamps& stamps) {
  return InstalledPacks::StampsJson(stamps);
}

// Deletes only names whose form it recognises, so other content of the catalogue folder stays.
void PreviewPacks::CollectGarbage(const std::set<std::string>& keep) {
  if (!paths_.IsFolder(paths_.Catalogue())) return;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  for (const FolderEntry& entry : paths_.List(paths_.Catalogue())) {
    const std::string& name = entry.Name;
    std::string key;
    auto endsWith = [&](std::string_view suffix) {
      return name.size() >= suffix.size() &&
             name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (name.size() >= 9 && name.rfind(".staging-", 0) == 0) {
      // An empty key marks a staging folder; it skips the hash test below and is deleted unless
      // the keep set holds an empty string.
      key = "";
    } else if (endsWith(".aar")) {
      key = name.substr(0, name.size() - 4);
    } else {
      // The last dash is the separator, since a hex digest contains none; an id with dashes of its
      // own would still be split correctly.
      std::size_t dash = name.rfind('-');
      if (dash == std::string::npos || dash == 0 || !PackId::Valid(name.substr(0, dash))) continue;
      key = name.substr(dash + 1);
      if (key.size() >= 6 && key.compare(key.size() - 6, 6, ".stamp") == 0)
        key.resize(key.size() - 6);
    }
    // A name such as "gradient-notes" gives the key "notes", which is no digest, so it is left
    // alone.
    if ((!key.empty() && !Hex::IsSha256(key)) || keep.count(key) != 0) continue;
    InstalledPacks::IgnoringRecoverable(
        [&] { paths_.DeleteTree(paths_.Catalogue() + "/" + name); });
  }
}

}  // namespace oskel::shop
