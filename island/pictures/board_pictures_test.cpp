#include "island/pictures/board_pictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/file_io.h"
#include "base/scratch_folder.h"
#include "island/pictures/picture.h"
#include "island/pictures/picture_run_test_support.h"
#include "rig/character_test_support.h"
#include "rig/drawing_check.h"
#include "rig/gfx/cairo_renderer.h"
#include "rig/traced/known_drawings.h"
#include "rig/traced/scene_memory.h"

namespace oskel::island {
namespace {

struct Child : testing::PictureChild {
  int Run(std::vector<std::string> arguments) { return BoardPictures::Run(arguments, loop); }
};

std::string Read(const std::string& path) {
  return testing::ReadText(path);
}

int Pngs(const std::string& folder) {
  int n = 0;
  for (auto& e : std::filesystem::directory_iterator(folder)) n += e.path().extension() == ".png";
  return n;
}

TEST(BoardPicturesTest, SheetsOfTheSet) {
  auto both = BoardPictures::Sheets(std::nullopt, std::nullopt, true);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].Entries.size(), 21u);
  EXPECT_EQ(both[0].Entries[0], (BoardPictures::Entry{"classic", std::nullopt, false}));
  ASSERT_TRUE(both[0].Entries[1].Style);
  EXPECT_TRUE(both[0].Entries[1].Style->Cards) << "the run's card flag";
  EXPECT_EQ(both[0].Marker, "styles.done");
  EXPECT_EQ(both[1].Entries.size(), 13u);
  EXPECT_EQ(both[1].Entries[0].Name, "widget-stage");
  EXPECT_DOUBLE_EQ(both[1].Factor, 0.42134831460674155);
  EXPECT_EQ(both[1].Marker, "widgets.done");
  EXPECT_EQ(BoardPictures::Sheets(std::nullopt, std::string("widgets"), false).size(), 1u);
  auto own = BoardPictures::Sheets(common::BoardStyle{}, std::string("styles"), false);
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].Marker, "done.txt");
  EXPECT_EQ(own[0].Entries[0].Name, "style");
}

// The styles in view come in a sheet of their own, in the row's order,
// before the rest; only the last sheet of the part marks it drawn. Names
// that are no style, or every style named, leave one sheet.
TEST(BoardPicturesTest, TheStylesInViewAreASheetOfTheirOwnFirst) {
  struct Case {
    std::vector<std::string> first;
    std::vector<std::string> soon;  // empty: one sheet
  };
  const Case cases[] = {
      {{}, {}},
      {{"s-ticker", "classic"}, {"classic", "s-ticker"}},
      {{"no-such-style"}, {}},
      {{"classic", "no-such-style"}, {"classic"}},
  };
  for (const auto& c : cases) {
    auto sheets = BoardPictures::Sheets(std::nullopt, std::string("styles"), false, c.first);
    std::vector<std::string> names;
    for (const auto& e : sheets[0].Entries) names.push_back(e.Name);
    if (c.soon.empty()) {
      ASSERT_EQ(sheets.size(), 1u);
      EXPECT_EQ(sheets[0].Entries.size(), 21u);
      EXPECT_EQ(sheets[0].Marker, "styles.done");
      continue;
    }
    ASSERT_EQ(sheets.size(), 2u);
    EXPECT_EQ(names, c.soon);
    EXPECT_EQ(sheets[0].Marker, "");
    EXPECT_EQ(sheets[1].Entries.size(), 21u - c.soon.size());
    EXPECT_EQ(sheets[1].Marker, "styles.done");
    for (const auto& e : sheets[1].Entries)
      EXPECT_EQ(std::find(c.soon.begin(), c.soon.end(), e.Name), c.soon.end()) << e.Name;
  }
  std::vector<std::string> all;
  auto whole = BoardPictures::Sheets(std::nullopt, std::string("styles"), false);
  for (const auto& e : whole[0].Entries) all.push_back(e.Name);
  EXPECT_EQ(BoardPictures::Sheets(std::nullopt, std::string("styles"), false, all).size(), 1u);
}

TEST(BoardPicturesTest, DrawsTheWidgetsAndTheStylesHeadless) {
  rig::testing::SmallPack pack("gradient", "gradient", 2);
  base::testing::ScratchFolder out("boards-out");
  Child child;
  std::string packDir = "gradient=" + pack.dir.path();
  ASSERT_EQ(child.Run({"--boards", out.path(), "--scale", "1", "--part", "widgets", "--pack-dir",
                       packDir}),
            0)
      << Read(out.path() + "/render-widgets.log");
  EXPECT_EQ(Pngs(out.path()), 13);
  EXPECT_TRUE(base::fileExists(out.path() + "/widgets.done"));
  EXPECT_EQ(Read(out.path() + "/widgets.done").rfind("gradient, en, plain, 1x, ", 0), 0u);
  auto widget = rig::gfx::ReadPng(out.path() + "/widget-number.png");
  ASSERT_TRUE(widget);
  EXPECT_EQ(widget->Height, 72) << "72 DIP of the finished picture at scale 1";
  // The names under the Stage widget's heads are drawn light on its black:
  // a thin faint name drew there as dark grey. Grey ink (the same in all
  // three channels) brighter than the test pack's grey heads is a name's.
  {
    auto stage = rig::gfx::ReadPng(out.path() + "/widget-stage.png");
    ASSERT_TRUE(stage);
    int rows = 0, lightest = 0;
    for (int y = 0; y < stage->Height; ++y) {
      int best = 0;
      for (int x = 0; x < stage->Width; ++x) {
        const auto* q = stage->Bgra->data() + (static_cast<std::size_t>(y) * stage->Width + x) * 4;
        best = std::max(best, static_cast<int>(std::min({q[0], q[1], q[2]})));
      }
      rows += best > 40;
      lightest = std::max(lightest, best);
    }
    EXPECT_GE(rows, 4) << "two rows of names";
    EXPECT_GE(lightest, 150) << "the names are dark grey";
  }

  ASSERT_EQ(child.Run({"--boards", out.path(), "--scale", "1.5", "--part", "styles", "--pack-dir",
                       packDir, "--first", "classic,s-ticker,,m-desks"}),
            0)
      << Read(out.path() + "/render-styles.log");
  EXPECT_EQ(Pngs(out.path()), 13 + 21);
  EXPECT_TRUE(base::fileExists(out.path() + "/styles.done"));
  auto classic = rig::gfx::ReadPng(out.path() + "/classic.png");
  ASSERT_TRUE(classic);
  EXPECT_LE(classic->Height, 129) << "at most 86 DIP of the finished picture";
  bool varied = false, opaque = false;
  for (std::size_t i = 0; i < classic->Bgra->size(); i += 4) {
    opaque |= (*classic->Bgra)[i + 3] == 255;
    varied |= (*classic->Bgra)[i] != (*classic->Bgra)[0];
  }
  EXPECT_TRUE(opaque && varied) << "the panel is drawn, with something on it";
  std::string log = Read(out.path() + "/render-styles.log");
  EXPECT_NE(log.find(": gradient, en, plain, the set at 1.5x into " +
                     base::testing::ShownPath(out.path())),
            std::string::npos)
      << log;
  // The three in view first, then the others.
  auto soon = log.find("3 pictures at 0.2 (");
  EXPECT_NE(soon, std::string::npos) << log;
  EXPECT_NE(log.find("18 pictures at 0.2 (", soon), std::string::npos) << log;

  // Both parts are done: the whole set is drawn already.
  ASSERT_EQ(child.Run({"--boards", out.path(), "--pack-dir", packDir}), 0);
  EXPECT_NE(Read(out.path() + "/render.log").find("drawn already"), std::string::npos);
}

// A sheet is drawn a group of islands at a time when the process's scenes
// have room for only a few of them beside what others hold: every picture
// is the one the sheet draws at once, none left out or cut from another
// group's place, and the room is given back once the sheet is done.
TEST(BoardPicturesTest, ASheetDrawnAGroupOfIslandsAtATimeIsTheSheetDrawnAtOnce) {
  rig::testing::SmallPack pack("gradient", "gradient", 2);
  const std::string packDir = "gradient=" + pack.dir.path();
  base::testing::ScratchFolder whole("boards-whole"), grouped("boards-grouped");
  Child child;
  ASSERT_EQ(child.Run({"--boards", whole.path(), "--scale", "1", "--part", "styles", "--pack-dir",
                       packDir}),
            0)
      << Read(whole.path() + "/render-styles.log");
  EXPECT_EQ(Read(whole.path() + "/render-styles.log").find(" groups of at most "),
            std::string::npos);

  rig::traced::SceneMemory& memory = rig::traced::SceneMemory::Process();
  // What the process holds beside the drawings it keeps read.
  auto held = [&] { return memory.Held() - rig::traced::KnownDrawings::Process().KeptBytes(); };
  const std::size_t before = held();
  {
    // Room for a few of the test pack's islands, not for 21.
    rig::traced::SceneMemory::Hold others(memory);
    ASSERT_TRUE(others.GrowTo({memory.Budget() - memory.Held() - (256u << 10)}));
    others.Built();
    ASSERT_EQ(child.Run({"--boards", grouped.path(), "--scale", "1", "--part", "styles",
                         "--pack-dir", packDir}),
              0)
        << Read(grouped.path() + "/render-styles.log");
  }
  const std::string log = Read(grouped.path() + "/render-styles.log");
  EXPECT_NE(log.find("21 pictures at 0.2 ("), std::string::npos) << log;
  EXPECT_NE(log.find(" groups of at most "), std::string::npos) << log;
  EXPECT_EQ(log.find("hold the room"), std::string::npos) << log;
  for (const auto& e : std::filesystem::directory_iterator(whole.path())) {
    if (e.path().extension() != ".png") continue;
    SCOPED_TRACE(e.path().filename().string());
    EXPECT_EQ(Read(grouped.path() + "/" + e.path().filename().string()), Read(e.path().string()));
  }
  EXPECT_EQ(Pngs(grouped.path()), 21);
  EXPECT_EQ(held(), before);
}

// A figure the rig draws with less than it asked (a working pose its
// catalogue does not list, drawn in its rest drawing instead; or no room
// left for its scene, drawn as nothing) fails the sheet: no marker,
// counted, exit 1. (A pose whose drawing does not read is the drawing
// check's to refuse.)
TEST(BoardPicturesTest, AFigureLeftOutFailsItsSheet) {
  struct Case {
    const char* what;
    bool noPoses;   // the catalogue lists no working poses
    bool roomHeld;  // the process's scenes hold nearly all the room
  };
  const Case cases[] = {{"a pose the catalogue does not list", true, false},
                        {"no room for the figures", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rig::testing::SmallPack pack("gradient", "gradient", 2);
    if (c.noPoses) {
      const std::string rests = R"({"states":{"idle":2,"done":1,"dizzy":1,"asleep":1}})";
      pack.dir.write("Traced-gradient.json", R"({"characters":[)" + rests + "," + rests + "]}");
    }
    // The pack is checked before the room is taken: it is drawable.
    ASSERT_EQ(rig::DrawingCheck::Refusal(pack.dir.path()), std::nullopt);
    base::testing::ScratchFolder out("boards-left-out");
    Child child;
    rig::traced::SceneMemory& memory = rig::traced::SceneMemory::Process();
    std::optional<rig::traced::SceneMemory::Hold> others;
    if (c.roomHeld) {
      // What earlier work in the process keeps read would give way to the
      // figures' scenes: let go of it first, so that the room held is all
      // there is.
      rig::traced::KnownDrawings::Process().LetGo();
      others.emplace(memory);
      ASSERT_TRUE(others->GrowTo({memory.Budget() - memory.Held() - (16u << 10)}));
      others->Built();
    }
    EXPECT_EQ(child.Run({"--boards", out.path(), "--scale", "1", "--part", "widgets", "--pack-dir",
                         "gradient=" + pack.dir.path()}),
              kPicturesFailed);
    others.reset();
    const std::string log = Read(out.path() + "/render-widgets.log");
    EXPECT_NE(log.find(" not drawn ("), std::string::npos) << log;
    EXPECT_NE(log.find("; it shows what it can"), std::string::npos) << log;
    EXPECT_NE(log.find("not drawn (a character drawn with less than it asked; "), std::string::npos)
        << log;
    EXPECT_NE(log.find(", 1 sheets failed\r\n"), std::string::npos) << log;
    EXPECT_FALSE(base::fileExists(out.path() + "/widgets.done"));
  }
}

// An island with more figures than those posed before it in its group may
// not fit beside them: it is let go of, unsaid, and posed first in the next
// group, so that the sheet is drawn whole as long as each island fits alone.
// Here room for the list board alone (14 figures) but not beside the
// sentence board (7) before it.
TEST(BoardPicturesTest, AnIslandThatDoesNotFitBesideTheOthersIsPosedInTheNextGroup) {
  rig::testing::SmallPack pack("gradient", "gradient", 2);
  const std::string packDir = "gradient=" + pack.dir.path();
  ASSERT_EQ(rig::DrawingCheck::Refusal(pack.dir.path()), std::nullopt);
  rig::traced::SceneMemory& memory = rig::traced::SceneMemory::Process();
  // Runs the boards with `room` left in the account beside what it holds now.
  auto run = [&](std::size_t room, std::vector<std::string> arguments, const std::string& folder) {
    // Each run reads the pack's drawings afresh, in the room it is given.
    (void)rig::traced::KnownDrawings::Process().LetGo();
    std::optional<rig::traced::SceneMemory::Hold> others;
    if (room > 0) {
      others.emplace(memory);
      EXPECT_TRUE(others->GrowTo({memory.Budget() - memory.Held() - room}));
      others->Built();
    }
    Child child;
    arguments.insert(arguments.begin(), {"--boards", folder, "--scale", "1"});
    arguments.insert(arguments.end(), {"--pack-dir", packDir});
    return child.Run(arguments);
  };
  std::string list;
  for (const auto& ready : common::ReadyBoards::All())
    if (ready.Id == "m-list") list = ready.Style->Text();
  ASSERT_FALSE(list.empty());
  // The least room the list board is drawn in alone, to 4 KiB.
  std::size_t low = 0, high = 4u << 20;
  base::testing::ScratchFolder alone("boards-alone");
  ASSERT_EQ(run(high, {"--style", list}, alone.path() + "/probe"), 0);
  while (high - low > (4u << 10)) {
    const std::size_t mid = (low + high) / 2;
    const std::string folder = alone.path() + "/" + std::to_string(mid);
    const bool drawn = run(mid, {"--style", list}, folder) == 0;
    (drawn ? high : low) = mid;
  }

  base::testing::ScratchFolder whole("boards-pair-whole"), grouped("boards-pair-grouped");
  const std::vector<std::string> pair{"--part", "styles", "--first", "s-sentence,m-list"};
  ASSERT_EQ(run(0, pair, whole.path()), 0) << Read(whole.path() + "/render-styles.log");
  (void)run(high, pair, grouped.path());
  const std::string log = Read(grouped.path() + "/render-styles.log");
  const auto drawn = log.find("2 pictures at 0.2 (");
  ASSERT_NE(drawn, std::string::npos) << log;
  EXPECT_NE(log.find(", 2 groups of at most 1 islands", drawn), std::string::npos) << log;
  EXPECT_EQ(log.rfind("not drawn", drawn), std::string::npos) << log;
  for (const char* name : {"s-sentence.png", "m-list.png"})
    EXPECT_EQ(Read(grouped.path() + "/" + name), Read(whole.path() + "/" + name)) << name;
}

// A pack the drawing check refuses (here a rest drawing that does not
// read) fails every sheet in the check's words, where it drew boards
// without a figure and marked them drawn.
TEST(BoardPicturesTest, APackTheCheckRefusesFailsEverySheet) {
  rig::testing::SmallPack pack("gradient", "gradient", 2);
  pack.dir.write("Traced-gradient-0-idle-0.json.zlib", "not a drawing");
  base::testing::ScratchFolder out("boards-refused");
  Child child;
  EXPECT_EQ(child.Run({"--boards", out.path(), "--scale", "1", "--pack-dir",
                       "gradient=" + pack.dir.path()}),
            kPicturesFailed);
  const std::string log = Read(out.path() + "/render.log");
  EXPECT_NE(log.find("cast: pack 'gradient' did not load: cannot be drawn: "
                     "Traced-gradient-0-idle-0.json.zlib: "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("the pack 'gradient' is not worn"), std::string::npos) << log;
  EXPECT_NE(log.find(", 2 sheets failed\r\n"), std::string::npos) << log;
  EXPECT_EQ(Pngs(out.path()), 0);
  for (const char* marker : {"styles.done", "widgets.done", "done.txt"})
    EXPECT_FALSE(base::fileExists(out.path() + "/" + marker)) << marker;
}

TEST(BoardPicturesTest, RefusesBadArgumentsAndMissingArt) {
  base::testing::ScratchFolder out("boards-bad");
  Child child;
  EXPECT_EQ(child.Run({"--boards"}), 2);
  EXPECT_EQ(child.Run({"--boards", out.path() + "/a", "--style", "{not json"}), 3);
  EXPECT_EQ(child.Run({"--boards", out.path() + "/a", "--scale", "1,5"}), 3);
  EXPECT_FALSE(std::filesystem::exists(out.path() + "/a"));
  EXPECT_EQ(child.Run({"--boards", out.path() + "/b", "--pack", "nosuchpack"}), 1);
  EXPECT_NE(Read(out.path() + "/b/render.log").find("no art for nosuchpack"), std::string::npos);
}

}  // namespace
}  // namespace oskel::island
