#include "settings/logic/refused_saves.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/scratch_folder.h"
#include "common/settings/oskel_settings_test_support.h"

namespace oskel::settings {
namespace {
using common::OskelSettings;
namespace fs = std::filesystem;

struct Refusals : ::testing::Test {
  base::testing::ScratchFolder dir;
  RefusedSaves refusals{dir.path()};
  int told = 0;
  void SetUp() override {
    refusals.Changed = [this] { ++told; };
  }
  // The edit, refused by the file as it stands.
  void Refuse(const std::string& source, const RefusedSaves::Edit& edit) {
    common::SmallRead outcome;
    OskelSettings settings = OskelSettings::Load(dir.path(), outcome);
    edit(settings);
    auto refused = settings.Refused(dir.path());
    ASSERT_TRUE(refused && refused->Refused);
    refusals.Refused(source, edit, *refused);
  }
  std::size_t Figure() const { return refusals.Standing().value().Cause.value().Bytes; }
};

const RefusedSaves::Edit kBottom = [](OskelSettings& s) {
  s.SetPlace("primary", {common::IslandPlace::Bottom, common::EdgeSide::Right});
};
const RefusedSaves::Edit kWear = [](OskelSettings& s) { s.tryOn = "gradient2"; };

// A refusal stands until its own source saves or the file changes so that
// its edit would be written; while it stands, the newest shows its figures.
TEST_F(Refusals, ARefusalGoesWhenItsSourceSavesOrItsEditWouldFit) {
  dir.write("settings.json", common::testing::SettingsAtTheEdge(10));
  Refuse("appearance", kBottom);
  const std::size_t bottom = Figure();
  EXPECT_GT(bottom, common::SmallFile::kLimit);
  Refuse("pack gradient2", kWear);
  EXPECT_NE(Figure(), bottom) << "a later refusal shows its own figures";
  EXPECT_EQ(told, 2);
  refusals.Saved("login");  // another source: nothing of it stands
  EXPECT_EQ(told, 2);
  refusals.Saved("pack gradient2");
  EXPECT_FALSE(refusals.Stands("pack gradient2"));
  EXPECT_EQ(Figure(), bottom);
  EXPECT_EQ(told, 3);
  EXPECT_FALSE(refusals.Recheck()) << "the file as it was: nothing to try";

  // The file grows: still refused, with the figures of the file as it is.
  dir.write("settings.json", common::testing::SettingsAtTheEdge(5));
  EXPECT_TRUE(refusals.Recheck());
  EXPECT_EQ(Figure(), bottom + 5);
  EXPECT_EQ(told, 4);
  // The member named is taken out: the edit would be saved, so it goes.
  dir.write("settings.json", R"({"version": 1})");
  EXPECT_TRUE(refusals.Recheck());
  EXPECT_FALSE(refusals.Standing());
  EXPECT_EQ(told, 5);
}

// Each way out the notice names takes the refusal away: the member out, or
// the file moved elsewhere; a file grown larger keeps it.
TEST_F(Refusals, EachWayOutTakesTheRefusalAway) {
  struct Case {
    const char* way;
    std::function<void(const base::testing::ScratchFolder&)> take;
    bool gone;
  };
  const Case cases[] = {
      {"member out", [](const auto& d) { d.write("settings.json", "{\"size\": 125}"); }, true},
      {"moved away",
       [](const auto& d) { fs::rename(d / "settings.json", d / "settings.old.json"); }, true},
      {"made larger",
       [](const auto& d) { d.write("settings.json", common::testing::SettingsAtTheEdge(2)); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.way);
    dir.write("settings.json", common::testing::SettingsAtTheEdge(10));
    Refuse("appearance", kBottom);
    c.take(dir);
    refusals.Recheck();
    EXPECT_EQ(refusals.Stands("appearance"), !c.gone);
    refusals.Saved("appearance");
  }
}

}  // namespace
}  // namespace oskel::settings
