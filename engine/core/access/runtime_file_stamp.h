#pragma once
// Identity, size and times of one file, as the runtime sources compare them
// to notice that a file changed.

#include <cstdint>
#include <optional>
#include <string>

namespace oskel::engine {

struct RuntimeFileStamp {
  std::uint32_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanos = 0;
  std::int64_t changedSeconds = 0;
  std::int64_t changedNanos = 0;
  std::uint16_t mode = 0;
  bool operator==(const RuntimeFileStamp&) const = default;

  // Follows links; absent when the path cannot be examined. Counts one stat.
  static std::optional<RuntimeFileStamp> read(const std::string& path);
};

}  // namespace oskel::engine
