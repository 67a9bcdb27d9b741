// The picture children as the settings program starts them: the island
// program itself with "--previews" or "--boards", no window, no display.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "common/pictures/preview_cache.h"
#include "common/supervision/engine_process_linux_test_support.h"
#include "island/program/program_test_support.h"
#include "rig/character_test_support.h"
#include "rig/traced/performance.h"
#include "rig/traced/slow_scenes_test_support.h"

namespace oskel::island {
namespace {
using base::testing::ChildProcess;
using base::testing::Slurp;

// Picture children draw below normal priority.
constexpr double kLong = base::testing::kBelowNormalSeconds;

struct Children {
  base::testing::ScratchFolder root{"pictures-children"};
  int made = 0;
  std::string packs;  // OSKEL_PACKS, when given
  std::unique_ptr<ChildProcess> start(std::vector<std::string> arguments) {
    ChildProcess::Options o;
    o.program = OSKEL_ISLAND_PROGRAM;
    o.arguments = std::move(arguments);
    o.environment = {{"DISPLAY", ""}};
    if (!packs.empty()) o.environment.push_back({"OSKEL_PACKS", packs});
    ++made;
    o.outputFile = root / ("out" + std::to_string(made) + ".txt");
    o.errorFile = root / ("err" + std::to_string(made) + ".txt");
    return std::make_unique<ChildProcess>(o);
  }
  std::optional<int> run(std::vector<std::string> arguments) {
    return start(std::move(arguments))->waitForExit(kLong);
  }
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

int Count(const std::string& folder, const std::string& extension) {
  int n = 0;
  for (auto& e : std::filesystem::directory_iterator(folder))
    n += e.path().extension() == extension;
  return n;
}

TEST(PictureChildren, PreviewsAreDrawnHeadlessAndTwoRunsOnOneFolderTakeTurns) {
  Children c;
  std::string out = c.root / "previews";
  EXPECT_EQ(c.run({"--previews"}), 2) << "one argument";
  std::vector<std::string> args{"--previews", out,      "--scale",
                                "1.5",        "--jobs", "gradient:40,gradient:92:think"};
  auto first = c.start(args);
  auto second = c.start(args);
  EXPECT_EQ(first->waitForExit(kLong), 0);
  EXPECT_EQ(second->waitForExit(kLong), 0);
  EXPECT_EQ(Count(out + "/gradient-40", ".png"), 22);
  EXPECT_EQ(Slurp(out + "/gradient-40/0.png").substr(16, 8), std::string("\0\0\0\x3c\0\0\0\x3c", 8))
      << "60 x 60";
  EXPECT_TRUE(std::filesystem::exists(out + "/gradient-40/light.txt"));
  EXPECT_EQ(Lines(Slurp(out + "/gradient-40/light.txt")).size(), 22u);
  EXPECT_TRUE(std::filesystem::exists(out + "/gradient-92-think/done.txt"));
  // The later run waited for the earlier one and found everything drawn.
  std::string log = Slurp(out + "/render.log");
  auto done = log.find(", 0 sheets failed");
  ASSERT_NE(done, std::string::npos) << log;
  EXPECT_NE(log.find("gradient 40 idle: drawn already", done), std::string::npos) << log;
  EXPECT_NE(log.find("gradient 92 think: drawn already", done), std::string::npos) << log;
}

// A picture child outlives the program that asked for its sets, however that
// one ends: a settings window or an island goes while a child draws, even
// with all of its process group. The child finishes and marks its sets
// drawn; a child started as the island starts its engine goes with it.
TEST(PictureChildren, AChildFinishesItsSetsWhenItsOwnerIsGone) {
  Children c;
  const std::string previews = c.root / "previews", boards = c.root / "boards";
  struct Case {
    std::vector<std::string> arguments;
    std::string marker, log;
  } cases[] = {
      {{"--previews", previews, "--jobs", "gradient:40"},
       previews + "/gradient-40/done.txt",
       previews + "/render.log"},
      {{"--boards", boards, "--part", "styles"},
       boards + "/styles.done",
       boards + "/render-styles.log"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.arguments[0]);
    ChildProcess::Options o;
    o.program = OSKEL_CHILD_OWNER;
    o.arguments = {std::filesystem::path(OSKEL_ISLAND_PROGRAM).parent_path().string(),
                   OSKEL_ISLAND_PROGRAM};
    o.arguments.insert(o.arguments.end(), k.arguments.begin(), k.arguments.end());
    o.environment = {{"DISPLAY", ""}};
    o.outputFile = c.root / "owner.txt";
    ChildProcess owner(o);
    ASSERT_TRUE(owner.waitForExit(kLong).has_value());
    int tied = 0, picture = 0;
    std::istringstream said(Slurp(o.outputFile));
    for (std::string word; said >> word;) (word == "tied" ? said >> tied : said >> picture);
    ASSERT_GT(tied, 0);
    ASSERT_GT(picture, 0);
    EXPECT_TRUE(common::testing::gone(tied));
    // Gone at last either way: by itself, or with its owner.
    ASSERT_TRUE(testing::Eventually([&] { return common::testing::gone(picture); }));
    EXPECT_TRUE(std::filesystem::exists(k.marker)) << Slurp(k.log);
  }
  EXPECT_NE(Slurp(previews + "/render.log").find(", 0 sheets failed"), std::string::npos);
}

// A quit that waits, as a setup runs it, ends the picture runs of the
// program's build for its state folder (the island's own, or those a closed
// settings window left drawing) however much they still have to draw, and
// answers once they are gone; with no island running it says so. A run for
// another state folder draws on.
TEST(PictureChildren, AQuitThatWaitsEndsTheStateFoldersPictureRuns) {
  Children c;
  testing::RuntimeFolder run;
  auto folderOf = [](const std::string& state) {
    return common::PreviewCache::PercentFolder(
        common::PreviewCache::For(state, OSKEL_ISLAND_PROGRAM), 1.5);
  };
  // Both state folders stand, as an island's or a settings window's does
  // when it starts a run: a run whose state folder is gone stops.
  std::filesystem::create_directories(c.root / "state");
  std::filesystem::create_directories(c.root / "other");
  const std::string mine = folderOf(c.root / "state"), other = folderOf(c.root / "other");
  std::string jobs;
  for (const char* size : {"40", "92", "160", "200"})
    for (const char* pose : {"", ":think", ":read", ":edit", ":run", ":done"})
      jobs += (jobs.empty() ? "gradient:" : ",gradient:") + std::string(size) + pose;
  auto start = [&](const std::string& folder, const std::string& list) {
    ChildProcess::Options o;
    o.program = OSKEL_ISLAND_PROGRAM;
    o.arguments = {"--previews", folder, "--scale", "1.5", "--jobs", list};
    o.environment = {{"DISPLAY", ""}, {"XDG_RUNTIME_DIR", run.path()}};
    return std::make_unique<ChildProcess>(o);
  };
  auto drawing = start(mine, jobs);
  auto bystander = start(other, "gradient:40");
  // It holds its build's event from before its first line on.
  ASSERT_TRUE(testing::Eventually(
      [&] { return Slurp(mine + "/render.log").find(": sizes ") != std::string::npos; }));
  ChildProcess::Options q;
  q.program = OSKEL_ISLAND_PROGRAM;
  q.arguments = {"--quit", "--wait"};
  q.environment = {
      {"DISPLAY", ""}, {"XDG_RUNTIME_DIR", run.path()}, {"OSKEL_STATE_ROOT", c.root / "state"}};
  EXPECT_EQ(ChildProcess(q).waitForExit(kLong), 3) << "no island ran";
  EXPECT_EQ(drawing->waitForExit(kLong), 1) << "ended, not drawn to the end";
  EXPECT_FALSE(std::filesystem::exists(mine + "/gradient-200-done/done.txt"));
  EXPECT_EQ(bystander->waitForExit(kLong), 0);
  EXPECT_TRUE(std::filesystem::exists(other + "/gradient-40/done.txt"));
}

TEST(PictureChildren, BoardPartsAreDrawnHeadless) {
  Children c;
  std::string out = c.root / "boards";
  EXPECT_EQ(c.run({"--boards", out, "--part", "styles"}), 0) << Slurp(out + "/render-styles.log");
  EXPECT_EQ(Count(out, ".png"), 21);
  EXPECT_TRUE(std::filesystem::exists(out + "/styles.done"));
  EXPECT_EQ(c.run({"--boards", out, "--part", "widgets"}), 0) << Slurp(out + "/render-widgets.log");
  EXPECT_EQ(Count(out, ".png"), 21 + 13);
  EXPECT_TRUE(std::filesystem::exists(out + "/widgets.done"));
  EXPECT_EQ(c.run({"--boards", out}), 0);
  EXPECT_NE(Slurp(out + "/render.log").find("drawn already"), std::string::npos);
}

// A pack whose every drawing costs seconds of building or drawing, or
// gigabytes, each shape in its own way: a --previews and a --boards child
// drawing it end by themselves (the pack refused) or soon after SIGTERM,
// which they get once they have started, and hold no more memory than they
// do drawing the built-in pack.
TEST(PictureChildren, EndBesideACostlyPackByThemselvesOrOnSigterm) {
  using namespace rig::traced::testing;
  auto children = [](Children& c) {
    const std::string previews = c.root / "previews", boards = c.root / "boards";
    std::vector<std::pair<std::unique_ptr<ChildProcess>, std::string>> runs;
    runs.emplace_back(c.start({"--previews", previews, "--jobs", "gradient:40"}),
                      previews + "/render.log");
    runs.emplace_back(c.start({"--boards", boards, "--part", "styles"}),
                      boards + "/render-styles.log");
    return runs;
  };
  std::size_t plain[2] = {};
  {
    Children c;
    auto runs = children(c);
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(runs[i].first->waitForExit(kLong), 0) << Slurp(runs[i].second);
      ASSERT_TRUE(runs[i].first->peakResidentBytes());
      plain[i] = *runs[i].first->peakResidentBytes();
    }
  }
  for (const CountedScene& scene : FoundShapes()) {
    SCOPED_TRACE("shape " + std::to_string(static_cast<int>(scene.Kind)));
    Children c;
    c.packs = c.root / "packs";
    std::filesystem::copy(OSKEL_BUILT_PACKS_DIR, c.packs, std::filesystem::copy_options::recursive);
    ASSERT_GT(WearEverywhere(c.packs + "/gradient", CountedJson(scene)), 0);
    auto runs = children(c);
    for (auto& [child, log] : runs) {
      ASSERT_TRUE(testing::Eventually([&] {
        return child->waitForExit(0).has_value() || Slurp(log).find("pid ") != std::string::npos;
      }));
      if (!child->waitForExit(0)) {
        ASSERT_EQ(::kill(child->pid(), SIGTERM), 0);
      }
    }
    for (int i = 0; i < 2; ++i) {
      auto& [child, log] = runs[i];
      // The bound only ends a test whose child waits for the pack; a child
      // ends below normal priority.
      auto code = child->waitForExit(kLong);
      ASSERT_TRUE(code.has_value()) << Slurp(log);
      EXPECT_TRUE(*code == 0 || *code == 1) << *code << "\n" << Slurp(log);
      auto peak = child->peakResidentBytes();
      // A child that fails at once on the check's refusal may end before
      // its memory is read: it held no more than the check did.
      if (!peak) {
        EXPECT_EQ(*code, 1) << Slurp(log);
        continue;
      }
      ExpectMemoryWithinBounds(*peak, plain[i]);
    }
  }
}

// The boards draw more islands than the scenes of one process hold at once:
// a pack the drawing check accepts is drawn whole there, a group of islands
// at a time, no character left out for the room the others hold, and one
// that one view of the most characters cannot hold is refused by the
// check, in the words the island logs for it, and its sheet failed with no
// picture drawn. Twelve paths, each with a
// brush of its own over one gradient, of 330 stops as found, and of 42
// (twice a plain drawing's that the boards' 265 scenes at once could not
// hold).
TEST(PictureChildren, TheBoardsDrawAPackWholeOrRefuseItInTheIslandsWords) {
  using namespace rig::traced::testing;
  const std::string refused = "cast: pack 'gradient' did not load: cannot be drawn: ";
  auto lineOf = [](const std::string& text, const std::string& part) {
    const auto at = text.find(part);
    if (at == std::string::npos) return std::string();
    const auto begins = at + part.size();
    return text.substr(begins, text.find('\n', begins) - begins);
  };
  for (int stops : {330, 42}) {
    SCOPED_TRACE(std::to_string(stops) + " stops");
    Children c;
    c.packs = c.root / "packs";
    std::filesystem::copy(OSKEL_BUILT_PACKS_DIR, c.packs, std::filesystem::copy_options::recursive);
    ASSERT_GT(
        WearEverywhere(c.packs + "/gradient", CountedJson({CountedKind::BrushPerPath, 12, stops})),
        0);
    const std::string boards = c.root / "boards";
    const bool accepted = stops < 100;
    EXPECT_EQ(c.run({"--boards", boards, "--part", "styles"}), accepted ? 0 : 1);
    const std::string log = Slurp(boards + "/render-styles.log");
    EXPECT_EQ(Count(boards, ".png"), accepted ? 21 : 0) << log;
    EXPECT_EQ(std::filesystem::exists(boards + "/styles.done"), accepted) << log;
    EXPECT_EQ(log.find("hold the room"), std::string::npos) << log;
    const std::string said = lineOf(log, refused);
    if (accepted) {
      EXPECT_EQ(said, "") << log;
      EXPECT_NE(log.find("rig: gradient #"), std::string::npos) << "drawn: " << log;
      EXPECT_NE(log.find("21 pictures at 0.2 ("), std::string::npos) << log;
      EXPECT_NE(log.find(" groups of at most "), std::string::npos) << log;
      EXPECT_EQ(log.find("not drawn"), std::string::npos) << log;
      continue;
    }
    ASSERT_NE(said, "") << log;
    EXPECT_EQ(log.find("rig: gradient #"), std::string::npos) << log;
    // The island, asked for the same pack, refuses it in the same words.
    base::testing::ScratchFolder state;
    std::ofstream(state / "settings.json") << R"({"pack": "gradient"})";
    ChildProcess::Options o;
    o.program = OSKEL_ISLAND_PROGRAM;
    o.arguments = {"--no-engine", "--no-window", "--cast", "3"};
    o.environment = {{"OSKEL_STATE_ROOT", state.path()}, {"OSKEL_PACKS", c.packs}, {"DISPLAY", ""}};
    ChildProcess island(o);
    ASSERT_NE(island.pid(), 0) << island.startFailure();
    auto islandLog = [&] { return Slurp(state / "Logs/oskel.log"); };
    ASSERT_TRUE(testing::Eventually([&] { return !lineOf(islandLog(), refused).empty(); }))
        << islandLog();
    EXPECT_EQ(lineOf(islandLog(), refused), said);
    ASSERT_EQ(::kill(island.pid(), SIGTERM), 0);
    EXPECT_EQ(island.waitForExit(testing::kEndSeconds), 0);
    EXPECT_EQ(testing::EndPictureRuns(o), 3);
  }
}

// A pack the drawing check passed is kept so in the build's cache of
// pictures: a later child goes by that instead of checking the pack again
// (a drawing of it broken behind the same names, sizes and times is not
// refused by the check, only left undrawn), a refusal is the process's own
// (a later child checks the broken pack again and refuses it in the same
// words), and a pack whose files change is checked again.
TEST(PictureChildren, ALaterChildGoesByAPassInTheBuildsCache) {
  Children c;
  c.packs = c.root / "packs";
  rig::testing::SmallPack one("gradient", "gradient", 1), broken("soft", "soft", 1);
  std::filesystem::create_directories(c.packs);
  std::filesystem::copy(one.dir.path(), c.packs + "/gradient");
  std::filesystem::copy(broken.dir.path(), c.packs + "/soft");
  std::ofstream(c.packs + "/soft/Traced-soft-0-idle-0.json.zlib", std::ios::trunc) << "no drawing";
  const std::string build = c.root / "Cache/Previews/0123456789ABCDEF";
  const std::string first = build + "/100", later = build + "/200", last = build + "/300";
  EXPECT_EQ(c.run({"--previews", first, "--scale", "1", "--jobs", "gradient:40,soft:40"}), 1)
      << Slurp(first + "/render.log");
  const std::string told = Slurp(first + "/render.log");
  const auto refused = told.find("soft 40: cannot be drawn: ");
  ASSERT_NE(refused, std::string::npos) << told;
  const std::string why = told.substr(refused, told.find('\n', refused) - refused);
  std::vector<std::string> kept;
  for (const auto& e : std::filesystem::directory_iterator(build + "/checked"))
    kept.push_back(Slurp(e.path().string()));
  ASSERT_EQ(kept.size(), 1u) << "a pass is kept, a refusal not";
  EXPECT_NE(kept[0].find("/gradient\n"), std::string::npos) << kept[0];
  EXPECT_EQ(kept[0].substr(kept[0].rfind('\n')), "\npass");

  const std::string drawing = c.packs + "/gradient/Traced-gradient-0-idle-0.json.zlib";
  const auto size = std::filesystem::file_size(drawing);
  const auto when = std::filesystem::last_write_time(drawing);
  std::ofstream(drawing, std::ios::binary | std::ios::trunc) << std::string(size, 'x');
  std::filesystem::last_write_time(drawing, when);
  EXPECT_EQ(c.run({"--previews", later, "--scale", "2", "--jobs", "gradient:40,soft:40"}), 1);
  std::string log = Slurp(later + "/render.log");
  EXPECT_EQ(log.find("gradient 40: cannot be drawn"), std::string::npos) << log;
  EXPECT_NE(log.find(why), std::string::npos) << "soft is checked again:\n" << log;

  // A file of the pack changed: it is checked again, and refused.
  std::filesystem::last_write_time(drawing, when + std::chrono::seconds(2));
  EXPECT_EQ(c.run({"--previews", last, "--scale", "3", "--jobs", "gradient:40"}), 1);
  log = Slurp(last + "/render.log");
  EXPECT_NE(log.find("gradient 40: cannot be drawn: Traced-gradient-0-idle-0.json.zlib"),
            std::string::npos)
      << log;
}

// A preview sheet is a frame's worth of drawing for each of its characters:
// a drawing the builder's bounds let through whose first frame alone costs
// about a frame's processor budget at the size a --previews child draws
// (thirty half-transparent paths over one offscreen, the first character's
// every drawing, at 256 × 4) is drawn in the sheet of the pack's 22, and the
// pack is kept, as it is when a frame over budget comes once only; and a
// pack of small drawings the check passes one by one is drawn whole in a
// sheet whose characters together cost more than one frame's budget (a
// star of 770 points, behind 3 MiB of white space, each character's). (At
// 256 × 4 the pack's own second character does not fit the process's
// account even alone, a size the check does not draw: the rest of that
// sheet is drawn at fewer pixels a DIP and said so, and the same run draws
// the pack at 40.)
TEST(PictureChildren, APreviewSheetHasAFramesBudgetForEachOfItsCharacters) {
  using namespace rig::traced::testing;
  std::string star = R"({"duration":1,"once":false,"vb":[0,0,383,383],"nodes":[)"
                     R"({"id":"r","tag":"svg","props":{},"tracks":{}},)"
                     R"({"id":"p","tag":"path","parent":"r","props":{"fill":"#336699","path":"M)";
  for (int i = 0; i < 770; ++i) {
    const double a = i * 2 * 3.14159265358979 / 770, r = i % 2 ? 60 : 190;
    star += (i ? " L" : "") + std::to_string(191.5 + r * std::cos(a)) + " " +
            std::to_string(191.5 + r * std::sin(a));
  }
  star += R"( Z"},"tracks":{}}]})";
  star.insert(1, std::string(3 << 20, ' '));
  struct Case {
    const char* what;
    std::string drawing;
    const char* prefix;  // the files it replaces
    std::string jobs;
  } cases[] = {
      {"one costly character", CostlyJson({CostlyKind::Stack, 30, 1, 1}), "Traced-gradient-0-",
       "gradient:256,gradient:40"},
      {"many stars", star, "Traced-gradient-", "gradient:160"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Children c;
    c.packs = c.root / "packs";
    std::filesystem::copy(OSKEL_BUILT_PACKS_DIR, c.packs, std::filesystem::copy_options::recursive);
    const std::string bytes = rig::traced::Performance::Deflate(k.drawing);
    int replaced = 0;
    for (const auto& entry : std::filesystem::directory_iterator(c.packs + "/gradient"))
      if (entry.path().filename().string().starts_with(k.prefix)) {
        std::ofstream(entry.path(), std::ios::binary | std::ios::trunc) << bytes;
        ++replaced;
      }
    ASSERT_GT(replaced, 0);
    const std::string out = c.root / "previews";
    const bool large = k.jobs != "gradient:160";
    EXPECT_EQ(c.run({"--previews", out, "--scale", large ? "4" : "2", "--jobs", k.jobs}), 0)
        << Slurp(out + "/render.log");
    const std::string log = Slurp(out + "/render.log");
    EXPECT_NE(log.find(" 22 pictures of "), std::string::npos) << log;
    EXPECT_EQ(log.find(" dropped: "), std::string::npos) << log;
    EXPECT_EQ(log.find("the drawing built again"), std::string::npos) << log;
    EXPECT_EQ(log.find("not drawn"), std::string::npos) << log;
    if (large) {
      EXPECT_NE(log.find("gradient 256 idle: 22 pictures of 1024 px ("), std::string::npos) << log;
    }
  }
}

}  // namespace
}  // namespace oskel::island
