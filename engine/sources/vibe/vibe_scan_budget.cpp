/*
 * Limits how much work a scan may do, by time, bytes, lease reads and sessions, and reads small
 * files whole under those limits. Callers ask an allows method or grantChunk first and charge the
 * bytes after reading; refused requests are counted in refusals. One request beyond the byte limit
 * is let through per budget, tracked by exceptionUsed.
 */
#include "engine/sources/vibe/vibe_scan_budget.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "base/owned_fd.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine {

std::uint64_t vibeSystemUptime() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// started calls the member because the parameter has been moved from, so uptime must be declared
// before started in the class.
VibeScanBudget::VibeScanBudget(VibeScanLimits limits, VibeUptime uptime)
    : limits(limits), uptime(std::move(uptime)), started(this->uptime()) {}

bool VibeScanBudget::deadlinePassed() {
  const std::uint64_t reading = uptime();
  // A reading below started counts as no time passed; the unsigned subtraction would otherwise
  // wrap to a huge value.
  if (reading >= started && static_cast<double>(reading - started) / 1e9 >= limits.deadline) {
    ++refusals;
    return true;
  }
  return false;
}

std::int64_t VibeScanBudget::grantChunk(std::int64_t wanted) {
  if (wanted < 1) {
    ++refusals;
    return 0;
  }
  if (deadlinePassed()) return 0;
  const std::int64_t remaining = limits.bytes - bytes;
  if (remaining >= 1) return std::min(remaining, wanted);
  if (exceptionUsed) {
    ++refusals;
    return 0;
  }
  exceptionUsed = true;
  return std::min(wanted, kExcessBytes);
}

bool VibeScanBudget::allowsLeaseRead() {
  if (deadlinePassed()) return false;
  if (leaseReads < limits.leaseReads) return true;
  ++refusals;
  return false;
}

bool VibeScanBudget::allowsSession() {
  if (deadlinePassed()) return false;
  // Tests the byte exception without using it up, leaving it for the read that follows.
  if (sessions < limits.sessions && (limits.bytes - bytes >= 1 || !exceptionUsed)) {
    ++sessions;
    return true;
  }
  ++refusals;
  return false;
}

bool VibeScanBudget::allowsWhole(std::int64_t size) {
  if (deadlinePassed()) return false;
  // The extra 1 matches the size + 1 bytes vibeReadFile requests: with 100 allowed and 40 used,
  // size 59 fits and 60 needs the exception.
  if (limits.bytes >= bytes + size + 1) return true;
  if (exceptionUsed) {
    ++refusals;
    return false;
  }
  exceptionUsed = true;
  return true;
}

VibeFixedRead vibeReadFile(const std::string& path, std::int64_t cap, VibeScanBudget& budget) {
  using K = VibeFixedRead::Kind;
  base::OwnedFd fd(
      WinPosix::open(path, WinPosix::kORdonly | WinPosix::kONofollow | WinPosix::kOCloexec));
  if (!fd.ok()) {
    const int e = errno;
    if (e == WinPosix::kENoEnt || e == WinPosix::kENotDir || e == WinPosix::kELoop)
      return {K::absent, {}};
    return {K::unreadable, {}};
  }
  WinStat st;
  if (WinPosix::fstat(fd.get(), st) != 0) return {K::unreadable, {}};
  if ((st.st_mode & WinPosix::kSIfmt) != WinPosix::kSIfreg) return {K::absent, {}};
  const std::int64_t size = std::max<std::int64_t>(st.st_size, 0);
  if (size > cap) return {K::tooLarge, {}};
  if (!budget.allowsWhole(size)) return {K::refused, {}};
  // One byte more than fstat reported, so a file at the cap that has grown since yields got > cap.
  std::string data(static_cast<std::size_t>(size + 1), '\0');
  const std::int64_t got = WinPosix::pread(fd.get(), data.data(), size + 1, 0);
  budget.charge(got);
  if (got < 0) return {K::unreadable, {}};
  if (got == 0 || got > cap) return {K::absent, {}};
  data.resize(static_cast<std::size_t>(got));
  return {K::bytes, std::move(data)};
}

}  // namespace oskel::engine
