// A stand-in for an agent process in tests: copied into place under the
// agent's program name ("opencode", "qwen", "claude.exe"), it keeps the files
// named by OSKEL_DUMMY_HOLD open (as OpenCode holds its session database, or
// Codex its thread locks and rollouts) and waits to be killed. Several files
// are separated like the folders of PATH (":" on Linux, ";" on Windows);
// OSKEL_DUMMY_HOLD_COPIES opens each of them that many times, for a long
// table of open files. Once everything is open it writes the file named by
// OSKEL_DUMMY_READY, so a test waits for that, not for a time. With
// OSKEL_DUMMY_WORK "busy" it keeps a processor busy all the while; with
// "burst" it works for a fifth of a second of processor time first. With
// OSKEL_DUMMY_APPEND it appends the line "0123456789abcdef\n" to that file,
// one write per line, in bursts, until the file holds 16 MiB (a bound on a
// test that never ends it), as a log writer does while a reader reads.
// Its arguments are its own: tests read
// them back from the process table. Tests find it through
// OSKEL_AGENT_STAND_IN or beside their own program.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <list>
#include <string>
#include <thread>

#include "base/test_platform.h"

int main() {
  // A list keeps every stream where it was opened.
  std::list<std::ifstream> held;
  if (const char* paths = std::getenv("OSKEL_DUMMY_HOLD")) {
    int copies = 1;
    if (const char* n = std::getenv("OSKEL_DUMMY_HOLD_COPIES")) copies = std::max(1, std::atoi(n));
    const std::string list = paths;
    for (std::size_t start = 0; start <= list.size();) {
      std::size_t end = list.find(oskel::base::testing::pathListSeparator(), start);
      if (end == std::string::npos) end = list.size();
      const std::string path = list.substr(start, end - start);
      for (int i = 0; i < copies && !path.empty(); ++i) held.emplace_back(path, std::ios::binary);
      start = end + 1;
    }
  }
  if (const char* ready = std::getenv("OSKEL_DUMMY_READY"))
    std::ofstream(ready, std::ios::binary) << "ready\n";
  const char* work = std::getenv("OSKEL_DUMMY_WORK");
  volatile unsigned long counter = 0;
  if (work != nullptr && std::strcmp(work, "busy") == 0) {
    for (;;) counter = counter + 1;
  }
  if (const char* path = std::getenv("OSKEL_DUMMY_APPEND")) {
    static constexpr char kLine[] = "0123456789abcdef\n";
    std::ofstream log(path, std::ios::binary | std::ios::app);
    for (std::size_t written = 0; log && written < (std::size_t{16} << 20);) {
      for (int i = 0; i < 16; ++i, written += sizeof kLine - 1)
        log.write(kLine, sizeof kLine - 1).flush();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (work != nullptr && std::strcmp(work, "burst") == 0) {
    // Counted in processor time, not on the wall clock: on a busy machine a
    // wall-clock burst can pass with no processor time charged at all.
    const std::clock_t end = std::clock() + CLOCKS_PER_SEC / 5;
    while (std::clock() < end) counter = counter + 1;
  }
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
