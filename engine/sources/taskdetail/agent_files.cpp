/*
 * Takes stamps and short contents of files without following links. Reading charges the caller's
 * budget, while the stamp functions charge nothing, so their callers do it.
 */
#include "engine/sources/taskdetail/agent_files.h"

#include <algorithm>

#include "engine/core/access/win_posix.h"

namespace oskel::engine {

std::optional<LogTail::Stamp> regularStamp(const std::string& path, bool directory) {
  WinStat st;
  if (WinPosix::stat(path, false, st) != 0) return std::nullopt;
  return regularStampOf(st, directory);
}

std::optional<LogTail::Stamp> regularStampOf(const WinStat& st, bool directory) {
  const auto type = static_cast<std::uint16_t>(st.st_mode & WinPosix::kSIfmt);
  if (type != (directory ? WinPosix::kSIfdir : WinPosix::kSIfreg) || st.st_size < 0)
    return std::nullopt;
  return LogTail::stampOf(st);
}

std::optional<std::string> readSmallFile(const std::string& path, std::int64_t maxBytes,
                                         bool entireFile, ExecutionBudget& budget) {
  // Charged before opening, so a file that cannot be opened still costs a parse and a file, but no
  // bytes.
  if (!budget.chargeParse() || !budget.chargeFile()) return std::nullopt;
  const int fd =
      WinPosix::open(path, WinPosix::kORdonly | WinPosix::kONofollow | WinPosix::kOCloexec);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  WinStat st;
  // The type and size come from the open descriptor, so they describe the file being read even if
  // the path is replaced meanwhile. An empty file gives nothing.
  if (WinPosix::fstat(fd, st) == 0 && (st.st_mode & WinPosix::kSIfmt) == WinPosix::kSIfreg &&
      st.st_size > 0 && !(entireFile && st.st_size > maxBytes)) {
    const std::int64_t count = std::min<std::int64_t>(st.st_size, maxBytes);
    if (budget.chargeBytes(count)) {
      std::string bytes(static_cast<std::size_t>(count), '\0');
      const std::int64_t got = WinPosix::pread(fd, bytes.data(), count, 0);
      // A short read, as when the file shrank after its size was taken, is dropped rather than
      // returned in part.
      if (got == count) {
        LogTail::countRead(static_cast<std::size_t>(got));
        out = std::move(bytes);
      }
    }
  }
  WinPosix::close(fd);
  return out;
}

}  // namespace oskel::engine
