// A stand-in for an agent process in tests: copied into place under the
// agent's program name ("opencode", "qwen", "claude.exe"), it keeps the file
// named by OSKEL_DUMMY_HOLD open (as OpenCode holds its session database)
// and waits to be killed. With OSKEL_DUMMY_WORK "busy" it keeps a processor
// busy all the while; with "burst" it works for a moment first. Its
// arguments are its own: tests read them back from the process table. Tests
// find it through OSKEL_AGENT_STAND_IN or beside their own program.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

int main() {
  std::ifstream held;
  if (const char* path = std::getenv("OSKEL_DUMMY_HOLD")) held.open(path, std::ios::binary);
  const char* work = std::getenv("OSKEL_DUMMY_WORK");
  volatile unsigned long counter = 0;
  if (work != nullptr && std::strcmp(work, "busy") == 0) {
    for (;;) counter = counter + 1;
  }
  if (work != nullptr && std::strcmp(work, "burst") == 0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (std::chrono::steady_clock::now() < end) counter = counter + 1;
  }
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
