/*
 * Turns one link-following stat into a comparable stamp. Reading folds every failure into an empty
 * result, while probing uses errno to tell a path that names nothing from one that could not be
 * examined.
 */
#include "engine/core/access/runtime_file_stamp.h"

#include <cerrno>

#include "engine/core/access/scan_work.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine {

RuntimeFileStamp RuntimeFileStamp::of(const WinStat& st) {
  return RuntimeFileStamp{static_cast<std::uint32_t>(st.st_dev),
                          st.st_ino,
                          st.st_size,
                          st.st_mtimespec.tv_sec,
                          st.st_mtimespec.tv_nsec,
                          st.st_ctimespec.tv_sec,
                          st.st_ctimespec.tv_nsec,
                          st.st_mode};
}

std::optional<RuntimeFileStamp> RuntimeFileStamp::read(const std::string& path) {
  // Counted before the call, so a stat that fails is part of the scan's work too.
  ScanWork::add(ScanWork::Counter::fileStats, 1);
  WinStat st;
  if (WinPosix::stat(path, true, st) != 0) return std::nullopt;
  return of(st);
}

RuntimeFileStamp::Probe RuntimeFileStamp::probe(const std::string& path) {
  ScanWork::add(ScanWork::Counter::fileStats, 1);
  WinStat st;
  if (WinPosix::stat(path, true, st) == 0) return Probe::present(of(st));
  // Kept right after the failing stat, before another call can overwrite it.
  const int error = errno;
  if (error == WinPosix::kENoEnt || error == WinPosix::kENotDir || error == WinPosix::kELoop)
    return Probe::missing();
  return Probe::failed();
}

}  // namespace oskel::engine
