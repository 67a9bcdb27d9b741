/*
 * Opens the file once and does every check and the read on that one descriptor, so a path replaced
 * midway cannot mix two files. Stamp, read, stamp is the required order, and any mismatch answers
 * nothing.
 */
#include "engine/sources/kimi/steady_file_read.h"

#include "base/owned_fd.h"
#include "engine/core/access/scan_work.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine {
namespace {

std::optional<RuntimeFileStamp> stampOf(int fd) {
  ScanWork::add(ScanWork::Counter::fileStats, 1);
  WinStat st;
  if (WinPosix::fstat(fd, st) != 0) return std::nullopt;
  return RuntimeFileStamp::of(st);
}

}  // namespace

std::optional<SteadyRead> readSteadyFile(const std::string& path, std::int64_t cap,
                                         const std::optional<RuntimeFileStamp>& expected) {
  base::OwnedFd fd(
      WinPosix::open(path, WinPosix::kORdonly | WinPosix::kONofollow | WinPosix::kOCloexec));
  if (!fd.ok()) return std::nullopt;
  const auto before = stampOf(fd.get());
  // Checked before the buffer is allocated: with a cap of 4096, a file of 4097 bytes costs no
  // memory.
  if (!before || (before->mode & WinPosix::kSIfmt) != WinPosix::kSIfreg || before->size < 1 ||
      before->size > cap || (expected && *expected != *before)) {
    return std::nullopt;
  }
  std::string bytes(static_cast<std::size_t>(before->size), '\0');
  const std::int64_t n = WinPosix::pread(fd.get(), bytes.data(), before->size, 0);
  // A failed read is negative and must not reach the counter.
  if (n > 0) ScanWork::add(ScanWork::Counter::bytesRead, n);
  if (n != before->size) return std::nullopt;
  const auto after = stampOf(fd.get());
  if (!after || *after != *before) return std::nullopt;
  return SteadyRead{*before, std::move(bytes)};
}

}  // namespace oskel::engine
