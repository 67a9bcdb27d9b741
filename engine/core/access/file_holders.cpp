/*
 * Asks the system which processes hold a file and turns its reply into open, missing or unknown.
 * The bounded form passes the job to one shared worker, which runs the plain query there, and that
 * one supplies the real probe and this process's id to the overload that does the work. Whatever
 * cannot be settled, a timeout included, ends as unknown and never as an empty list of holders.
 */
#include "engine/core/access/file_holders.h"

#include <algorithm>

#include "base/never_destroyed.h"
#include "base/time.h"
#include "engine/core/access/current_process.h"
#include "engine/probe/file_probe.h"
#include "engine/probe/process_probe.h"

namespace oskel::engine {
namespace {

// Counts 100-nanosecond ticks: 20,000,000 past the Unix epoch gives 2 seconds. Zero, or any time
// up to the epoch itself, counts as not set.
std::optional<base::Instant> fileDate(std::int64_t t) {
  if (t <= base::kFileTimeUnixEpoch) return std::nullopt;
  return base::Instant::fromUnixSeconds(static_cast<double>(t - base::kFileTimeUnixEpoch) / 1e7);
}

// Windows codes 2 (file not found) and 3 (path not found) alone prove absence.
WindowsFileHolders::Answer failure(std::uint32_t error) {
  return (error == 2 || error == 3) ? WindowsFileHolders::Answer::missing()
                                    : WindowsFileHolders::Answer::unknown();
}

}  // namespace

WindowsFileHolders::Answer WindowsFileHolders::query(const std::string& path,
                                                     const HolderProbe& probe,
                                                     std::int32_t selfPID) {
  std::vector<std::int32_t> pids(64, 0);
  std::int32_t count = 0;
  std::int64_t created = 0, modified = 0;
  std::uint32_t error = 0;
  // Reads the buffer's address and size afresh on each call, so a retry sees the enlarged list.
  auto ask = [&] {
    return probe(path.c_str(), pids.data(), static_cast<std::int32_t>(pids.size()), &count,
                 &created, &modified, &error);
  };
  std::int32_t rc = ask();
  if (rc != 0) return rc == -1 ? failure(error) : Answer::unknown();
  // Too many for the list: at most two more calls, each with room for the
  // newest count and 16 more.
  for (int retry = 0; retry < 2 && count > static_cast<std::int32_t>(pids.size()); ++retry) {
    // Keeps count + 16 within the 32-bit capacity that the probe takes.
    if (count > INT32_MAX - 16) return Answer::unknown();
    pids.assign(static_cast<std::size_t>(count) + 16, 0);
    rc = ask();
    if (rc != 0) return rc == -1 ? failure(error) : Answer::unknown();
  }
  if (count > static_cast<std::int32_t>(pids.size()) || count < 0) return Answer::unknown();
  std::vector<std::int32_t> others;
  for (std::int32_t i = 0; i < count; ++i) {
    std::int32_t p = pids[static_cast<std::size_t>(i)];
    if (p != 0 && p != selfPID) others.push_back(p);
  }
  return Answer::open(std::move(others), fileDate(created), fileDate(modified));
}

WindowsFileHolders::Answer WindowsFileHolders::query(const std::string& path) {
  return query(path, cpw_file_holders, currentProcessID());
}

BoundedWorker& WindowsFileHolders::worker() {
  static base::NeverDestroyed<BoundedWorker> shared("oskel.file-holders");
  return *shared;
}

WindowsFileHolders::Answer WindowsFileHolders::queryBounded(const std::string& path) {
  // The path is captured by copy because the job may still be running after this call has timed
  // out and returned.
  auto answer = worker().run<Answer>(timeout, [path] { return query(path); });
  return answer ? std::move(*answer) : Answer::unknown();
}

}  // namespace oskel::engine
