// A stand-in for an OpenCode process in end-to-end tests: copied into place
// as "opencode", it keeps the file named by OSKEL_DUMMY_HOLD open (as
// OpenCode holds its session database) and waits to be killed.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

int main() {
  std::ifstream held;
  if (const char* path = std::getenv("OSKEL_DUMMY_HOLD")) held.open(path, std::ios::binary);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
