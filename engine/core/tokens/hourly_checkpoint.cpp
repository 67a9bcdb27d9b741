/*
 * Keeps one hash per path and folds its two halves into running words by XOR. Folding the same
 * hash in twice cancels it, so a file can be taken out without rehashing the others.
 */
#include "engine/core/tokens/hourly_checkpoint.h"

#include <cstdio>

namespace oskel::engine {

void HourlyCheckpoint::update(const std::string& path,
                              const std::optional<TokenLogFileSignature>& signature,
                              std::int64_t offset) {
  // The old hash must leave `low_` and `high_` before its entry is overwritten, or its bits would
  // stay there for good.
  remove(path);
  TokenClaimHash hash;
  if (!signature) {
    // An unread file still counts as a file; its `offset` is ignored.
    hash = TokenClaimHash{std::string_view(path), std::string_view("unread")};
  } else {
    const std::string parts[] = {path,
                                 std::to_string(signature->dev),
                                 std::to_string(signature->ino),
                                 std::to_string(signature->size),
                                 std::to_string(signature->mtimeNS),
                                 std::to_string(signature->headFingerprint),
                                 std::to_string(offset)};
    hash = TokenClaimHash(std::span<const std::string>(parts));
  }
  files_[path] = hash;
  low_ ^= hash.lo;
  high_ ^= hash.hi;
}

void HourlyCheckpoint::remove(const std::string& path) {
  auto it = files_.find(path);
  if (it == files_.end()) return;
  low_ ^= it->second.lo;
  high_ ^= it->second.hi;
  files_.erase(it);
}

std::string HourlyCheckpoint::value() const {
  // The text needs at most 70 characters and the closing zero.
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "hourly-files-v2:%zu:%llx:%llx", files_.size(),
                static_cast<unsigned long long>(low_), static_cast<unsigned long long>(high_));
  return buffer;
}

}  // namespace oskel::engine
