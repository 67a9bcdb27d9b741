// A stand-in for an agent process in end-to-end tests: copied into place
// under the agent's program name ("opencode", "qwen"), it keeps the file
// named by OSKEL_DUMMY_HOLD open (as OpenCode holds its session database)
// and waits to be killed. Agent sources' tests find it through
// OSKEL_AGENT_STAND_IN.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

int main() {
  std::ifstream held;
  if (const char* path = std::getenv("OSKEL_DUMMY_HOLD")) held.open(path, std::ios::binary);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
