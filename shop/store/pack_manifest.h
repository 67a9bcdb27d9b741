#pragma once
// The signed pack manifest ("AM1"): the pack, its version, the archive's
// digest and every file the installed pack folder holds. Also the digest
// reader and the safe-path rule every path written from an archive obeys.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shop/store/signed_text.h"
#include "shop/store/value_formats.h"

namespace oskel::shop {

struct Digest {
  std::int64_t Size = 0;
  std::string Sha256;
  bool operator==(const Digest&) const = default;
};

struct ManifestFile {
  std::string Path;  // as written, "/" separators
  std::int64_t Size = 0;
  std::string Sha256;
  bool operator==(const ManifestFile&) const = default;
};

struct PackManifest {
  std::string Pack;
  std::int64_t Version = 0;
  Digest Archive;
  std::vector<ManifestFile> Files;
  std::int64_t Characters = 0;
  std::string Text;  // the signed text as received
  bool operator==(const PackManifest&) const = default;

  static constexpr std::int64_t kMaxArchiveSize = 1073741824;
  static constexpr std::int64_t kMaxFileSize = 134217728;
  static constexpr std::size_t kMaxFiles = 100000;

  static std::optional<PackManifest> Validate(std::string_view text, std::string_view expectedId,
                                              const ShopTrust& trust);
  // {"size": integral, "sha256": string}, no range or form check.
  static std::optional<Digest> ReadDigest(const JsonValue& element);
  // Relative, "/"-separated, no empty, "." or ".." segment, no "\" or ":",
  // no control or format character.
  static bool SafePath(std::string_view path);
};

}  // namespace oskel::shop
