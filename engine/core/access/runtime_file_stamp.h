#pragma once
// Identity, size and times of one file, as the runtime sources compare them
// to notice that a file changed: two equal stamps mean the same file with
// unchanged content.

#include <cstdint>
#include <optional>
#include <string>

namespace oskel::engine {

struct WinStat;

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

  // A stamp, or why there is none (defined below).
  struct Probe;

  // The stamp of a status record already taken.
  static RuntimeFileStamp of(const WinStat& st);
  // Follows links; absent when the path cannot be examined. Counts one stat.
  static std::optional<RuntimeFileStamp> read(const std::string& path);
  // Follows links. Counts one stat.
  static Probe probe(const std::string& path);
};

// A stamp, or why there is none: the path names nothing (`missing`: no
// such file, a path through a file, a link loop) or it exists but cannot
// be examined (`failed`).
struct RuntimeFileStamp::Probe {
  enum class Kind { present, missing, failed };
  Kind kind = Kind::missing;
  std::optional<RuntimeFileStamp> stamp;  // set only when present
  bool operator==(const Probe&) const = default;

  static Probe present(const RuntimeFileStamp& stamp) { return Probe{Kind::present, stamp}; }
  static Probe missing() { return Probe{Kind::missing, std::nullopt}; }
  static Probe failed() { return Probe{Kind::failed, std::nullopt}; }
};

}  // namespace oskel::engine
