/*
 * Compares rendered storyboards with stored text and checks the wording of a probe line. The
 * golden test covers every scenario, another renders one scenario under two time zones and a
 * different locale, and the last builds a frame by hand. Zone and locale are process-wide, so the
 * tests set the zone they need and put the locale back.
 */
#include "motion/scripts/storyboard.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>

#include "base/environment.h"
#include "motion/scripts/scenarios.h"

namespace oskel::motion {
namespace {

std::string storyboardGolden(const std::string& name) {
  // Binary mode keeps line ends as stored. A missing file gives an empty string, which the golden
  // test reports by scenario name.
  std::ifstream in(std::filesystem::path(OSKEL_TESTDATA_DIR) / "scripts" / "testdata" /
                       "storyboards" / (name + ".txt"),
                   std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void setZone(const char* zone) {
  base::setEnvironmentVariable("TZ", zone);
  // Makes the C library take up the changed TZ.
  tzset();
}

// Goldens are recorded with `motion-storyboard --all --out` under TZ=UTC and
// compared byte for byte.
TEST(Storyboard, EveryScenarioMatchesItsGolden) {
  setZone("UTC");
  for (const auto& [name, script] : Scenarios::All()) {
    std::string expected = storyboardGolden(name);
    ASSERT_FALSE(expected.empty()) << "no golden for " << name;
    EXPECT_EQ(Storyboard::Render(script), expected) << name;
  }
}

TEST(Storyboard, DoesNotChangeWithTheZoneOrTheLocale) {
  auto script = [] {
    for (auto& [name, s] : Scenarios::All()) {
      // All() builds the scenarios anew on each call, so moving one out does not affect the next.
      if (name == "panel") return std::move(s);
    }
    throw std::logic_error("no panel scenario");
  };
  setZone("UTC");
  std::string utc = Storyboard::Render(script());
  setZone("Asia/Kolkata");
  std::locale previous = std::locale::global(std::locale::classic());
  // The first locale installed on the machine is used. If none is, the classic locale stays and
  // only the zone differs.
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8"}) {
    try {
      std::locale::global(std::locale(name));
      std::setlocale(LC_ALL, name);
      break;
    } catch (const std::runtime_error&) {
    }
  }
  std::string elsewhere = Storyboard::Render(script());
  // Restored before the comparison, so a mismatch cannot leave later tests in another locale.
  std::locale::global(previous);
  std::setlocale(LC_ALL, "C");
  setZone("UTC");
  EXPECT_EQ(utc, elsewhere);
}

TEST(Storyboard, ProbeWordsTransformsBadgesAndCoins) {
  StageFrame frame;
  // The right end is -66.04 + 108 = 41.96, which prints as 42.
  frame.Pill = {-66.04, 1, 108, 22};
  CharacterView c;
  c.TeamId = "t-a";
  c.Box = {-10, 2, 20, 20};
  c.Role = CharacterRole::Leaving;
  c.Opacity = 0.456;
  c.Transform = {0.5, 0.5, 3.14159265358979, 0.1, 0, -8};
  c.Badge = BadgeView{{0, 0, 13, 13}, 1.2, 1, RollView{"3", "2", 0.5, 1}};
  frame.Characters = shareList<CharacterView>({c});
  CoinView coin;
  coin.TeamId = "t-a";
  coin.Kind = CoinKind::Runner;
  coin.Box = {0, 0, 11, 11};
  frame.Coins = shareList<CoinView>({coin});
  // The centre is y 2 + 20 / 2 = 12, and opacity 0.456 rounds to 0.46. The coin's transform is at
  // rest, so no brackets follow it.
  EXPECT_EQ(Storyboard::Probe(frame, {{"t-a", "vivide"}}),
            "pill -66..42 | vivide Leaving Idle x 0 y 12 20pt a 0.46 (scale 0.5, turn 180deg, tilt "
            "5.7deg, dy -8) "
            "badge 3(rolling from 2 0.5) x1.2 | runner(vivide) x 5.5 y 5.5 a 1");
}

}  // namespace
}  // namespace oskel::motion
