#pragma once
// Whether a log file is the one read before, only longer, or something else.
// `TokenFileMeta` is the cheap metadata taken without opening the file;
// `TokenLogFileSignature` adds a fingerprint of the first 4,096 bytes and is
// stored with every cached parse state; `TokenLogIdentity::fileKey` is a
// text key that follows a file across renames and links.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/core/model/json_coding.h"

namespace oskel::engine {

struct TokenFileMeta {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::int64_t size = 0;
  std::int64_t mtimeNS = 0;

  // The regular file at `path`, a final link not followed; absent for a
  // link, a folder, a device or a failure.
  static std::optional<TokenFileMeta> lstat(const std::string& path);

  bool operator==(const TokenFileMeta&) const = default;
};

struct TokenLogFileSignature {
  static constexpr std::int64_t kHeadBytes = 4096;

  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::int64_t size = 0;
  std::int64_t mtimeNS = 0;
  std::uint64_t headFingerprint = 0;  // FNV-1a 64 of the first bytes; 0 for an empty file

  static std::optional<TokenLogFileSignature> read(const std::string& path);

  // The same file as `old`, unchanged up to `committedOffset` and only grown
  // since: same identity and head, at least the committed size, and either
  // longer or with the same modification time.
  bool sameIdentityAndPrefix(const TokenLogFileSignature& old, std::int64_t committedOffset) const;

  TokenFileMeta meta() const { return TokenFileMeta{dev, ino, size, mtimeNS}; }

  bool operator==(const TokenLogFileSignature&) const = default;
};

Json toJson(const TokenLogFileSignature& v);
// Every member is required.
void fromJson(const Json& j, TokenLogFileSignature& out);

struct TokenLogIdentity {
  TokenLogIdentity() = delete;
  // "ino:<dev>:<ino>" of the file a path leads to (links followed), else
  // "path:" and the standardized path.
  static std::string fileKey(const std::string& path);
};

}  // namespace oskel::engine
