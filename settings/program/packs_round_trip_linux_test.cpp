// A pack action against the real island program: "Wear" writes the settings
// file and the island, woken by its "settings changed" request, puts the
// pack on.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/scratch_folder.h"
#include "common/packs/pack_shelf.h"
#include "common/state/state_root.h"
#include "settings/logic/island_control.h"
#include "settings/logic/island_link.h"
#include "settings/logic/packs/pack_actions.h"

extern char** environ;

namespace oskel::settings {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool waitFor(const std::function<bool()>& done, std::chrono::seconds bound = 60s) {
  auto end = Clock::now() + bound;
  while (!done()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The island without its window or engine, on its own state folder.
class Island {
 public:
  explicit Island(const std::string& root) {
    std::vector<std::string> env{"OSKEL_STATE_ROOT=" + root, "OSKEL_LANG=en"};
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      if (!entry.starts_with("OSKEL_STATE_ROOT=") && !entry.starts_with("OSKEL_LANG="))
        env.push_back(entry);
    }
    std::vector<std::string> args{OSKEL_ISLAND_PROGRAM, "--no-window", "--no-engine"};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Island() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool Started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

TEST(PackActionsRoundTrip, WearOnAnIncludedPackReachesTheIslandsCast) {
  base::testing::ScratchFolder dir;
  const std::string root = common::StateRoot::FullPath(dir.path());
  dir.write("settings.json", R"({"pack": "soft", "kept": true})");
  Island island(root);
  ASSERT_TRUE(island.Started());
  const std::string log = root + "/Logs/oskel.log";
  ASSERT_TRUE(waitFor([&] { return slurp(log).find("cast: wearing soft") != std::string::npos; }))
      << slurp(log);

  IslandLink link(common::StateRoot{root, true}, "");
  auto shelf = common::PackShelf::Beside(fs::path(OSKEL_ISLAND_PROGRAM).parent_path(), nullptr);
  ChannelPackActions actions(root, IslandControl::Of(link), *shelf, nullptr, false);
  const common::PackInfo gradient = *common::PackCatalogue::BuiltIn()["gradient"];
  EXPECT_EQ(actions.State(gradient).Phase, PackPhase::Owned);
  ASSERT_TRUE(waitFor([&] { return link.Notify(); })) << "the island never listened";

  EXPECT_EQ(actions.Wear("gradient"), PackActionResult{true});
  const std::string settings = slurp(root + "/settings.json");
  EXPECT_NE(settings.find("\"pack\": \"gradient\""), std::string::npos) << settings;
  EXPECT_NE(settings.find("\"kept\": true"), std::string::npos) << settings;
  EXPECT_TRUE(waitFor([&] {
    return slurp(log).find("cast: wearing gradient (worn)") != std::string::npos;
  })) << slurp(log);
  EXPECT_EQ(actions.State(gradient).Phase, PackPhase::Wearing);
}

}  // namespace
}  // namespace oskel::settings
