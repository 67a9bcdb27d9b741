#pragma once
// Reads the small files other programs leave for us (lock files, leases,
// run records, manifests): never through a symbolic link, never waiting on a
// pipe or device, only a regular file, and never more than the caller's cap.
// Built on the POSIX-style file layer, so it has no platform files of its own.

#include <cstdint>
#include <optional>
#include <string>

namespace oskel::engine {

struct SmallFile {
  // The first `maxBytes` bytes (fewer when the file is shorter; empty for an
  // empty file). Absent when the path is a link, not a regular file, cannot
  // be opened, or a read fails.
  static std::optional<std::string> head(const std::string& path, std::int64_t maxBytes);
  // The whole file when it holds at most `maxBytes` bytes (also when it grew
  // since it was opened); absent when larger, and for everything `head`
  // refuses.
  static std::optional<std::string> whole(const std::string& path, std::int64_t maxBytes);
};

}  // namespace oskel::engine
