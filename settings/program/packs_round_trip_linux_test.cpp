// A pack action against the real island program: "Wear" writes the settings
// file and the island, woken by its "settings changed" request, puts the
// pack on.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "common/packs/pack_shelf.h"
#include "common/pictures/picture_runs_test_support.h"
#include "common/state/state_root.h"
#include "settings/logic/island_control.h"
#include "settings/logic/island_link.h"
#include "settings/logic/packs/pack_actions.h"

namespace oskel::settings {
namespace {
using base::testing::Slurp;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool waitFor(const std::function<bool()>& done, std::chrono::seconds bound = 60s) {
  auto end = Clock::now() + bound;
  while (!done()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

TEST(PackActionsRoundTrip, WearOnAnIncludedPackReachesTheIslandsCast) {
  base::testing::ScratchFolder dir;
  const std::string root = common::StateRoot::FullPath(dir.path());
  dir.write("settings.json", R"({"pack": "soft", "kept": true})");
  // The island as it runs for the user, without its window or engine.
  base::testing::ChildProcess::Options o;
  o.program = OSKEL_ISLAND_PROGRAM;
  o.arguments = {"--no-window", "--no-engine"};
  o.environment = {{"OSKEL_STATE_ROOT", root}, {"OSKEL_LANG", "en"}};
  common::testing::PictureRunsEnd runs(o);
  base::testing::ChildProcess island(o);
  ASSERT_GT(island.pid(), 0);
  const std::string log = root + "/Logs/oskel.log";
  // A pack is worn once the island has checked its drawings, below normal
  // priority, which a busy machine makes take minutes in a sanitized build.
  const std::chrono::seconds checked{base::testing::kBelowNormalSeconds};
  ASSERT_TRUE(
      waitFor([&] { return Slurp(log).find("cast: wearing soft") != std::string::npos; }, checked))
      << "the island never wore soft: " << Slurp(log);

  IslandLink link(common::StateRoot{root, true}, "");
  auto shelf = common::PackShelf::Beside(fs::path(OSKEL_ISLAND_PROGRAM).parent_path(), nullptr);
  ChannelPackActions actions(root, IslandControl::Of(link), *shelf, nullptr, false);
  const common::PackInfo gradient = *common::PackCatalogue::BuiltIn()["gradient"];
  EXPECT_EQ(actions.State(gradient).Phase, PackPhase::Owned);
  ASSERT_TRUE(waitFor([&] { return link.Notify(); })) << "the island never listened";

  EXPECT_EQ(actions.Wear("gradient"), PackActionResult{true});
  const std::string settings = Slurp(root + "/settings.json");
  EXPECT_NE(settings.find("\"pack\": \"gradient\""), std::string::npos) << settings;
  EXPECT_NE(settings.find("\"kept\": true"), std::string::npos) << settings;
  EXPECT_TRUE(
      waitFor([&] { return Slurp(log).find("cast: wearing gradient (worn)") != std::string::npos; },
              checked))
      << "the island never wore gradient: " << Slurp(log);
  EXPECT_EQ(actions.State(gradient).Phase, PackPhase::Wearing);
}

}  // namespace
}  // namespace oskel::settings
