// A second process for the cross-process tests of the live state channel:
//   publish <section> <event> <count>   publish <count> snapshots
// It prints "ready" after the first snapshot and "done" after the last, then
// waits until stdin closes.

#include <cstdlib>
#include <iostream>
#include <string>

#include "common/kernel/peer_role_test_support.h"
#include "common/live/live_state_writer.h"

namespace {

using namespace oskel::common;
using testing::announce;
using testing::awaitEndOfInput;

// Snapshot number `n`: every team's name is its letter repeated to a length
// that depends on n, so a reader can tell a torn payload from a whole one.
LiveSnapshot numbered(int n) {
  LiveSnapshot s;
  s.Pid = n;
  s.Engine = LiveEngine::Running;
  int teams = 1 + n % 7;
  for (int t = 0; t < teams; ++t) {
    LiveTeam team;
    team.Id = std::to_string(n);
    team.Name = std::string(static_cast<std::size_t>(100 + (n * 37 + t) % 3000),
                            static_cast<char>('a' + n % 26));
    team.Agents = 1;
    team.Members.push_back(
        LiveMember{"m", "claude", LiveMemberState::Working, n, false, "title", std::nullopt});
    s.Teams.push_back(std::move(team));
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::string role = argc > 1 ? argv[1] : "";
  if (role == "publish" && argc == 5) {
    auto writer = LiveStateWriter::Create(argv[2], argv[3]);
    if (!writer.ok()) {
      std::cerr << writer.error().message << std::endl;
      return 1;
    }
    (*writer)->Publish(numbered(0));
    announce("ready");
    int count = std::atoi(argv[4]);
    for (int n = 1; n <= count; ++n) (*writer)->Publish(numbered(n));
    announce("done");
    awaitEndOfInput();
    return 0;
  }
  std::cerr << "unknown role" << std::endl;
  return 2;
}
