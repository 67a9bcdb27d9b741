#pragma once
// Facts about this process that the log's first lines name, and when a
// process started. Platforms implement this header (process_facts_linux.cpp,
// process_facts_win32.cpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oskel::common {

std::int32_t CurrentProcessId();
// "Linux 6.1.0-13-amd64".
std::string SystemDescription();

// When the process `pid` started, in UTC ticks of 100 ns since 0001-01-01:
// one value for the whole life of the process, the same for every reader,
// and different for a later process that got the same id. None when there
// is no such process. The island publishes its own as `started`; readers
// compare it with this to know that the publisher is alive.
std::optional<std::int64_t> ProcessStartTicks(std::int32_t pid);

// The same from the texts of /proc/<pid>/stat and /proc/stat and the
// clock's ticks per second (a platform's parts, kept apart for tests).
std::optional<std::int64_t> ProcessStartTicksFrom(std::string_view processStat,
                                                  std::string_view systemStat, long ticksPerSecond);

// The other processes of this user and session that run the program file
// `path` (this process left out). With `sameVariable`, only those whose
// environment gives that variable the value this process has (unset and
// empty count as one): an island of another state folder is not among them.
// Windows reads no other process's environment and leaves that test out.
std::vector<std::int32_t> OtherProcessesOf(const std::string& path,
                                           std::string_view sameVariable = {});
// Ends `pid` at once; false when it could not be ended.
bool EndProcess(std::int32_t pid);

}  // namespace oskel::common
