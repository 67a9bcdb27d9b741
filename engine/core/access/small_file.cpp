#include "engine/core/access/small_file.h"

#include <algorithm>

#include "base/owned_fd.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine {
namespace {

// Reads up to `limit` bytes from the start of a regular file opened without
// following a link.
std::optional<std::string> readUpTo(const std::string& path, std::int64_t limit) {
  if (limit < 0) return std::nullopt;
  base::OwnedFd fd(WinPosix::open(path, WinPosix::kORdonly | WinPosix::kONofollow));
  if (!fd.ok()) return std::nullopt;
  WinStat st;
  if (WinPosix::fstat(fd.get(), st) != 0 || (st.st_mode & WinPosix::kSIfmt) != WinPosix::kSIfreg)
    return std::nullopt;
  std::string bytes(static_cast<std::size_t>(
                        std::min<std::int64_t>(limit, std::max<std::int64_t>(st.st_size, 0) + 1)),
                    '\0');
  std::size_t got = 0;
  while (static_cast<std::int64_t>(got) < limit) {
    if (got == bytes.size())
      bytes.resize(static_cast<std::size_t>(std::min<std::int64_t>(limit, got * 2 + 4096)));
    std::int64_t n =
        WinPosix::read(fd.get(), bytes.data() + got, static_cast<std::int64_t>(bytes.size() - got));
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace

std::optional<std::string> SmallFile::head(const std::string& path, std::int64_t maxBytes) {
  return readUpTo(path, maxBytes);
}

std::optional<std::string> SmallFile::whole(const std::string& path, std::int64_t maxBytes) {
  if (maxBytes < 0 || maxBytes == INT64_MAX) return std::nullopt;
  auto bytes = readUpTo(path, maxBytes + 1);
  if (!bytes || static_cast<std::int64_t>(bytes->size()) > maxBytes) return std::nullopt;
  return bytes;
}

}  // namespace oskel::engine
