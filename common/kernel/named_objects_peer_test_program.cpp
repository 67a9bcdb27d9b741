// A second process for the cross-process tests of the named objects, the
// settings file and the live state channel. One role per run:
//   update <state root> <key prefix> <count>   Update the settings <count> times
//   hold-mutex <name>                          own the mutex until stdin closes
//   hold-event <name>                          hold the event until stdin closes
//   publish <section> <event> <count>          publish <count> snapshots
// It prints one line ("held", "ready") once its object is in place.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "common/kernel/named_objects.h"
#include "common/live/live_state_writer.h"
#include "common/settings/oskel_settings.h"

namespace {

using namespace oskel::common;

void announce(const char* line) {
  std::cout << line << std::endl;
}

// Blocks until the test closes our input.
void awaitEndOfInput() {
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
}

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

int run(int argc, char** argv) {
  std::string role = argc > 1 ? argv[1] : "";
  if (role == "update" && argc == 5) {
    int count = std::atoi(argv[4]);
    for (int i = 0; i < count; ++i) {
      std::string key = std::string(argv[3]) + std::to_string(i);
      auto saved = OskelSettings::Update(argv[2], [&](OskelSettings& s) { s.Extra[key] = i; });
      // On a busy machine the other writer may hold the lock past the wait;
      // a refused update wrote nothing, so trying it again is what a caller
      // does. Only lost or half-written changes fail the test.
      for (int retry = 0; retry < 100 && !saved.ok() &&
                          saved.error().message.starts_with("settings.json is being changed");
           ++retry) {
        saved = OskelSettings::Update(argv[2], [&](OskelSettings& s) { s.Extra[key] = i; });
      }
      if (!saved.ok()) {
        std::cerr << saved.error().message << std::endl;
        return 1;
      }
    }
    return 0;
  }
  if (role == "hold-mutex" && argc == 3) {
    auto mutex = NamedMutex::Open(argv[2]);
    if (!mutex.ok() || !mutex->Wait(std::chrono::seconds(60))) return 1;
    announce("held");
    awaitEndOfInput();
    return 0;
  }
  if (role == "hold-event" && argc == 3) {
    auto event = NamedEvent::Create(argv[2], EventReset::Manual, false);
    if (!event.ok()) return 1;
    announce("ready");
    awaitEndOfInput();
    return 0;
  }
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

}  // namespace

int main(int argc, char** argv) {
  return run(argc, argv);
}
