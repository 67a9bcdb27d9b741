#include "island/pictures/preview_sheets.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/file_io.h"
#include "base/own_temporary_folder.h"
#include "base/scratch_folder.h"
#include "common/kernel/named_objects.h"
#include "common/pictures/preview_cache.h"
#include "island/pictures/board_pictures.h"
#include "island/pictures/picture.h"
#include "island/pictures/picture_run_test_support.h"
#include "rig/character_test_support.h"
#include "rig/drawing_check.h"
#include "rig/gfx/cairo_renderer.h"
#include "rig/gfx/work_limit.h"
#include "rig/pack.h"
#include "rig/traced/known_drawings.h"
#include "rig/traced/performance.h"
#include "rig/traced/scene_memory.h"
#include "rig/working_light.h"

namespace oskel::island {
namespace {

// The pictures 0 … n - 1 of the one sheet a run drew into `out`, once the
// sheet is marked done; none, with the test failed, else.
std::vector<Pixels> SheetOfRun(const std::string& out, int n) {
  std::string sheet;
  for (auto& e : std::filesystem::directory_iterator(out))
    if (e.is_directory()) sheet = e.path().string();
  if (!common::PreviewCache::Done(sheet)) {
    ADD_FAILURE() << "no sheet marked done in " << out;
    return {};
  }
  std::vector<Pixels> pictures;
  for (int i = 0; i < n; ++i) {
    auto png = rig::gfx::ReadPng(sheet + "/" + std::to_string(i) + ".png");
    if (!png) {
      ADD_FAILURE() << "picture " << i << " of " << sheet;
      return {};
    }
    pictures.push_back(std::move(*png));
  }
  return pictures;
}

struct SheetsChild : testing::PictureChild {
  int Run(std::vector<std::string> arguments) { return PreviewSheets::Run(arguments, loop); }
};

TEST(PreviewSheetsTest, DrawsEachCharacterAndMarksTheJob) {
  rig::testing::SmallPack pack("gradient", "gradient", 3);
  base::testing::ScratchFolder out("previews-out");
  SheetsChild child;
  std::vector<std::string> args{"--previews", out.path(),
                                "--scale",    "1.5",
                                "--jobs",     "gradient:40,gradient:92:think",
                                "--pack-dir", "gradient=" + pack.dir.path()};
  ASSERT_EQ(child.Run(args), 0) << testing::ReadText(out.path() + "/render.log");

  // A shop pack's pictures go under its cache name.
  std::string idle, think;
  for (auto& e : std::filesystem::directory_iterator(out.path())) {
    std::string name = e.path().filename().string();
    if (name.size() > 3 && name.substr(name.size() - 3) == "-40") idle = e.path().string();
    if (name.size() > 9 && name.substr(name.size() - 9) == "-92-think") think = e.path().string();
  }
  ASSERT_FALSE(idle.empty());
  ASSERT_FALSE(think.empty());
  for (int i = 0; i < 3; ++i) {
    auto png = rig::gfx::ReadPng(idle + "/" + std::to_string(i) + ".png");
    ASSERT_TRUE(png) << i;
    EXPECT_EQ(png->Width, 60);
    EXPECT_EQ(png->Height, 60);
    EXPECT_NE(Picture::AlphaBounds(*png), (PixelBounds{0, 0, 60, 60}))
        << "a character, not an empty picture";
  }
  EXPECT_TRUE(rig::gfx::ReadPng(think + "/2.png"));
  std::istringstream light(testing::ReadText(idle + "/light.txt"));
  std::string line;
  int lines = 0;
  while (std::getline(light, line)) {
    EXPECT_TRUE(rig::WorkingLight::Parse(line)) << line;
    ++lines;
  }
  EXPECT_EQ(lines, 3);
  EXPECT_FALSE(base::fileExists(think + "/light.txt")) << "only the idle pose measures light";
  EXPECT_EQ(testing::ReadText(idle + "/done.txt").rfind("3 characters, 60 px, idle at 1.1 s, ", 0),
            0u);
  EXPECT_EQ(
      testing::ReadText(think + "/done.txt").rfind("3 characters, 138 px, think at 1.1 s, ", 0),
      0u);
  EXPECT_TRUE(common::PreviewCache::Done(idle));

  std::string log = testing::ReadText(out.path() + "/render.log");
  EXPECT_NE(log.find(" pid "), std::string::npos);
  EXPECT_NE(
      log.find(": sizes 32, 40 at 1.5x into " + base::testing::ShownPath(out.path()) + "\r\n"),
      std::string::npos)
      << log;
  EXPECT_NE(log.find("from the state root: gradient " + pack.dir.path() + "\r\n"),
            std::string::npos);
  EXPECT_NE(log.find("gradient 40 idle: 3 pictures of 60 px\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(", 0 sheets failed\r\n"), std::string::npos);

  // A second run finds both drawn; the folder's lock was freed with the run.
  auto lock = common::NamedMutex::Open(common::PreviewCache::RunMutexName(out.path()));
  ASSERT_TRUE(lock);
  EXPECT_TRUE(lock->Wait(std::chrono::milliseconds(0)));
  lock->Release();
  ASSERT_EQ(child.Run(args), 0);
  log = testing::ReadText(out.path() + "/render.log");
  EXPECT_NE(log.find("gradient 40 idle: drawn already\r\n"), std::string::npos);
  EXPECT_NE(log.find("gradient 92 think: drawn already\r\n"), std::string::npos);
}

// A pack of more characters than one view keeps is drawn that many at a
// time: every character of the later group is drawn in its own place too.
TEST(PreviewSheetsTest, APackOfMoreCharactersThanOneViewKeepsIsDrawnWhole) {
  const int n = rig::DrawingCheck::kMostInOneView + 8;
  rig::testing::SmallPack pack("gradient", "gradient", n, {{"idle", 1}});
  base::testing::ScratchFolder out("previews-many");
  SheetsChild child;
  ASSERT_EQ(child.Run({"--previews", out.path(), "--scale", "1", "--jobs", "gradient:40",
                       "--pack-dir", "gradient=" + pack.dir.path()}),
            0)
      << testing::ReadText(out.path() + "/render.log");
  std::string sheet;
  for (auto& e : std::filesystem::directory_iterator(out.path()))
    if (e.is_directory()) sheet = e.path().string();
  ASSERT_FALSE(sheet.empty());
  for (int i = 0; i < n; ++i) {
    auto png = rig::gfx::ReadPng(sheet + "/" + std::to_string(i) + ".png");
    ASSERT_TRUE(png) << i;
    EXPECT_NE(Picture::AlphaBounds(*png), (PixelBounds{0, 0, 40, 40})) << i << " is drawn";
  }
  std::istringstream light(testing::ReadText(sheet + "/light.txt"));
  int lines = 0;
  for (std::string line; std::getline(light, line);) ++lines;
  EXPECT_EQ(lines, n);
  EXPECT_EQ(testing::ReadText(sheet + "/done.txt").rfind(std::to_string(n) + " characters, ", 0),
            0u);
}

// The first `n` characters of the built pack `id`, in a folder of their
// own: a pack drawn as its characters are, at less cost.
struct BuiltPackPart {
  base::testing::ScratchFolder dir{"built-pack-part"};
  std::string path;

  BuiltPackPart(const std::string& id, int n) {
    namespace fs = std::filesystem;
    const fs::path from = fs::path(OSKEL_BUILT_PACKS_DIR) / id;
    path = (fs::path(dir.path()) / id).string();
    fs::create_directories(path);
    for (const std::string& name : {std::string("pack.json"), "Traced-" + id + ".json"}) {
      auto json = nlohmann::json::parse(testing::ReadText((from / name).string()));
      json["characters"].erase(json["characters"].begin() + n, json["characters"].end());
      std::ofstream(fs::path(path) / name) << json.dump();
    }
    for (const auto& e : fs::directory_iterator(from)) {
      const std::string name = e.path().filename().string();
      const std::string prefix = "Traced-" + id + "-";
      const bool drawing = name.starts_with(prefix);
      if (drawing ? std::stoi(name.substr(prefix.size())) < n : name.ends_with(".png"))
        fs::copy_file(e.path(), fs::path(path) / name);
    }
  }
};

// A built-in pack at the largest size a job may ask, 256 DIP at four
// pixels per DIP: its characters keep so much there that the account holds
// a few at a time, so the sheet is drawn in small groups. Each character is
// built once, posed, none is refused beside the others of its group, every
// picture shows its character, and what the groups held is let go: the
// account holds no more than before, and the renderer keeps nothing of
// them.
TEST(PreviewSheetsTest, ABuiltInPackAtTheLargestSizeIsDrawnWholeAFewAtATime) {
  // Six of its characters: two groups.
  const int n = 6;
  BuiltPackPart part("heads", n);
  const std::string packDir = part.path;
  rig::traced::SceneMemory& memory = rig::traced::SceneMemory::Process();
  auto scenes = [&] { return memory.Held() - rig::traced::KnownDrawings::Process().KeptBytes(); };
  const std::size_t before = scenes();
  base::testing::ScratchFolder out("previews-largest");
  SheetsChild child;
  const std::string logFile = out.path() + "/render.log";
  std::size_t most = 0;
  child.loop.Run = [&] {
    for (int i = 0; i < 20000 && !child.quit; ++i) {
      child.queue.Advance(0.05);
      most = std::max(most, memory.Held());
    }
    child.quit = false;
  };
  ASSERT_EQ(child.Run({"--previews", out.path(), "--scale", "4", "--jobs", "heads:256",
                       "--pack-dir", "heads=" + packDir}),
            0)
      << testing::ReadText(logFile);
  const std::string log = testing::ReadText(logFile);
  EXPECT_EQ(log.find("not drawn"), std::string::npos) << log;
  EXPECT_NE(log.find("heads 256 idle: " + std::to_string(n) + " pictures of 1024 px"),
            std::string::npos)
      << log;
  for (int i = 0; i < n; ++i) {
    const std::string built = "heads #" + std::to_string(i) + " Idle: ";
    const std::size_t at = log.find(built);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(built, at + 1), std::string::npos) << i << " is built once\n" << log;
  }
  EXPECT_LT(most, memory.Budget());
  EXPECT_EQ(scenes(), before);
  EXPECT_EQ(rig::gfx::CairoRenderer::KeptPictureBytes(), 0u);

  const std::vector<Pixels> pictures = SheetOfRun(out.path(), n);
  ASSERT_EQ(pictures.size(), static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const Pixels* png = &pictures[static_cast<std::size_t>(i)];
    EXPECT_EQ(png->Width, 1024);
    EXPECT_NE(Picture::AlphaBounds(*png), (PixelBounds{0, 0, 1024, 1024})) << i << " is drawn";
  }
}

// A character with one group blurred five units: the check accepts it at
// every size the programs draw it at, but at 256 DIP and four pixels per
// DIP (a 400 % display) the account cannot hold its blur planes even
// alone. The job is drawn at as many pixels as the account holds and its
// pictures keep the job's side, the character filling its place as it
// does at a size the programs use; nothing is said not drawn and the job
// is marked. The next job of the run is drawn at the run's scale again.
TEST(PreviewSheetsTest, AJobLargerThanTheAccountHoldsIsDrawnAtFewerPixelsAndKeepsItsSide) {
  const int n = 2;
  rig::testing::SmallPack pack("blur", "gradient", n, {{"idle", 1}});
  const std::string blurred = rig::traced::Performance::Deflate(R"j({"name":"blur","duration":2,
 "once":false,"vb":[0,0,100,100],"nodes":[
 {"id":"root","tag":"svg","props":{},"tracks":{}},
 {"id":"defs","tag":"defs","parent":"root","props":{},"tracks":{}},
 {"id":"bf","tag":"filter","parent":"defs","attrs":{"id":"bf"},"props":{},"tracks":{}},
 {"id":"bb","tag":"feGaussianBlur","parent":"bf","props":{"stdDeviation":[5]},"tracks":{}},
 {"id":"body","tag":"path","parent":"root","props":{"path":"M20 20 H80 V80 H20 Z","fill":"#ff3020"},
  "tracks":{"transform":{"times":[0,1],"values":[[1,0,0,1,0,0],[1,0,0,1,0,4]],"discrete":false}}},
 {"id":"soft","tag":"g","parent":"root","props":{"filter":"url(#bf)"},"tracks":{}},
 {"id":"glow","tag":"path","parent":"soft","props":{"path":"M30 30 H70 V70 H30 Z","fill":"#ffe040"},"tracks":{}}
]})j");
  for (int i = 0; i < n; ++i)
    pack.dir.write("Traced-blur-" + std::to_string(i) + "-idle-0.json.zlib", blurred);
  ASSERT_EQ(rig::DrawingCheck::Refusal(pack.dir.path()), std::nullopt);

  base::testing::ScratchFolder out("previews-large");
  SheetsChild child;
  const std::string packDir = "blur=" + pack.dir.path();
  ASSERT_EQ(child.Run({"--previews", out.path(), "--scale", "4", "--jobs", "blur:256,blur:80",
                       "--pack-dir", packDir}),
            0)
      << testing::ReadText(out.path() + "/render.log");
  std::string log = testing::ReadText(out.path() + "/render.log");
  EXPECT_EQ(log.find("not drawn"), std::string::npos) << log;
  EXPECT_NE(log.find("blur 256 idle: " + std::to_string(n) + " pictures of 1024 px (" +
                     std::to_string(n) + " drawn at as few as "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("blur 80 idle: " + std::to_string(n) + " pictures of 320 px\r\n"),
            std::string::npos)
      << log;
  // Where the character lies in its picture, as a share of the side.
  auto share = [](const Pixels& png) {
    PixelBounds b = Picture::AlphaBounds(png);
    const double side = png.Width;
    return std::array<double, 4>{b.X / side, b.Y / side, (b.X + b.Width) / side,
                                 (b.Y + b.Height) / side};
  };
  for (auto& e : std::filesystem::directory_iterator(out.path())) {
    if (!e.is_directory()) continue;
    EXPECT_TRUE(common::PreviewCache::Done(e.path().string())) << e.path();
  }
  std::optional<std::array<double, 4>> small;
  std::vector<std::array<double, 4>> large;
  for (auto& e : std::filesystem::directory_iterator(out.path())) {
    if (!e.is_directory()) continue;
    const bool big = e.path().filename().string().find("-256") != std::string::npos;
    for (int i = 0; i < n; ++i) {
      auto png = rig::gfx::ReadPng(e.path().string() + "/" + std::to_string(i) + ".png");
      ASSERT_TRUE(png) << e.path() << " " << i;
      EXPECT_EQ(png->Width, big ? 1024 : 320);
      if (big)
        large.push_back(share(*png));
      else
        small = share(*png);
    }
  }
  ASSERT_TRUE(small);
  ASSERT_EQ(large.size(), static_cast<std::size_t>(n));
  for (const auto& l : large)
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(l[k], (*small)[k], 0.03) << k;
}

// The Recruit stage of a 400 % display: a built-in pack whose characters
// want more than the account alone at 160 DIP and four pixels per DIP is
// drawn whole at fewer, in pictures of the job's side.
TEST(PreviewSheetsTest, TheRecruitStageOfA400PercentDisplayIsDrawnForABuiltInPack) {
  const int n = 2;
  BuiltPackPart part("gradient", n);
  base::testing::ScratchFolder out("previews-400");
  SheetsChild child;
  ASSERT_EQ(child.Run({"--previews", out.path(), "--scale", "4", "--jobs", "gradient:160",
                       "--pack-dir", "gradient=" + part.path}),
            0)
      << testing::ReadText(out.path() + "/render.log");
  const std::string log = testing::ReadText(out.path() + "/render.log");
  EXPECT_EQ(log.find("not drawn"), std::string::npos) << log;
  EXPECT_NE(log.find("gradient 160 idle: 2 pictures of 640 px (2 drawn at as few as "),
            std::string::npos)
      << log;
  const std::vector<Pixels> pictures = SheetOfRun(out.path(), n);
  ASSERT_EQ(pictures.size(), static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const Pixels* png = &pictures[static_cast<std::size_t>(i)];
    EXPECT_EQ(png->Width, 640);
    const PixelBounds b = Picture::AlphaBounds(*png);
    EXPECT_GT(b.Width, 320) << i << " fills its place";
    EXPECT_LT(b.Width, 640) << i << " is drawn";
  }
}

// A character drawn with less than it asked fails its sheet: here one whose
// catalogue lists its rest drawings alone, drawn thinking in its rest
// drawing (the drawing check judges what the catalogue lists, so it
// accepts the pack). The same run draws and marks the idle sheet.
TEST(PreviewSheetsTest, ACharacterDrawnWithLessThanItAskedFailsItsSheet) {
  rig::testing::SmallPack pack("gradient", "gradient", 3);
  const std::string all = R"({"states":{"idle":2,"think":5,"read":2,"edit":2,"run":2,"done":1,)"
                          R"("dizzy":1,"asleep":1}})";
  pack.dir.write("Traced-gradient.json",
                 R"({"characters":[)" + all + R"(,{"states":{"idle":2}},)" + all + "]}");
  base::testing::ScratchFolder out("previews-left-out");
  SheetsChild child;
  EXPECT_EQ(
      child.Run({"--previews", out.path(), "--scale", "1", "--jobs",
                 "gradient:40:think,gradient:40", "--pack-dir", "gradient=" + pack.dir.path()}),
      kPicturesFailed);
  const std::string log = testing::ReadText(out.path() + "/render.log");
  EXPECT_NE(log.find("gradient #1: 'Think' "), std::string::npos) << log;
  EXPECT_NE(log.find("; it shows what it can"), std::string::npos) << log;
  EXPECT_NE(log.find("gradient 40 think: not drawn (a character drawn with less than it asked; "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("gradient 40 idle: 3 pictures of 40 px"), std::string::npos) << log;
  EXPECT_NE(log.find(", 1 sheets failed\r\n"), std::string::npos) << log;
  for (auto& e : std::filesystem::directory_iterator(out.path())) {
    if (!e.is_directory()) continue;
    EXPECT_EQ(common::PreviewCache::Done(e.path().string()),
              e.path().filename().string().find("think") == std::string::npos)
        << e.path();
  }
}

// Built-in `soft` with its first character's working poses (its
// `Traced-soft-0-think-1.json.zlib` among them) deleted, or eight bytes of
// junk in their place: the drawing check names them and accepts the pack,
// and its thinking sheet is drawn with that character's rest drawing in
// their place, the run exiting 0 (it exited 1, "cannot be drawn"). Each
// file is said once.
TEST(PreviewSheetsTest, APackWithBrokenPosesIsDrawnWithItsRestDrawingInTheirPlace) {
  for (bool junk : {false, true}) {
    base::testing::ScratchFolder pack("previews-broken-pose");
    std::filesystem::copy(std::string(OSKEL_BUILT_PACKS_DIR) + "/soft", pack.path(),
                          std::filesystem::copy_options::recursive);
    int broken = 0;
    for (const auto& e : std::filesystem::directory_iterator(pack.path()))
      if (const std::string name = e.path().filename().string();
          name.starts_with("Traced-soft-0-think-") || name.starts_with("Traced-soft-0-read-") ||
          name.starts_with("Traced-soft-0-edit-") || name.starts_with("Traced-soft-0-run-")) {
        ++broken;
        if (junk)
          pack.write(name, std::string("\x00\xff\x13junk!", 8));
        else
          std::filesystem::remove(e.path());
      }
    ASSERT_GT(broken, 0);
    base::testing::ScratchFolder out("previews-broken-pose-out");
    SheetsChild child;
    const int exit = child.Run({"--previews", out.path(), "--scale", "1", "--jobs",
                                "soft:40:think,soft:40", "--pack-dir", "soft=" + pack.path()});
    const std::string log = testing::ReadText(out.path() + "/render.log");
    EXPECT_EQ(exit, 0) << log;
    EXPECT_NE(log.find(", 0 sheets failed\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("cannot be drawn: "), std::string::npos) << log;
    EXPECT_EQ(log.find(" not drawn ("), std::string::npos) << log;
    std::size_t said = 0;
    for (std::size_t at = log.find("Traced-soft-0-"); at != std::string::npos;
         at = log.find("Traced-soft-0-", at + 1)) {
      const std::size_t end = log.find(" cannot be drawn (", at);
      if (end == std::string::npos || log.find('\n', at) < end) continue;
      ++said;
      const std::string file = log.substr(at, end - at);
      EXPECT_EQ(log.find(file + " cannot be drawn (", end), std::string::npos)
          << file << " said twice";
    }
    EXPECT_GE(said, 1u) << log;
    for (auto& e : std::filesystem::directory_iterator(out.path())) {
      if (e.is_directory()) {
        EXPECT_TRUE(common::PreviewCache::Done(e.path().string())) << e.path();
      }
    }
  }
}

// Frames that keep running out of their processor budget, as a clock that
// charges time slept to every frame has them: the sheet is failed, not cut
// from pictures drawn in part and marked drawn. The charge falls on the
// frame before any character is drawn, so no drawing is blamed and the
// pack is kept.
TEST(PreviewSheetsTest, ASheetWhoseFramesKeepOverrunningIsFailedNotCut) {
  rig::testing::SmallPack pack("gradient", "gradient", 1, {{"idle", 1}});
  base::testing::ScratchFolder out("previews-overrun");
  SheetsChild child;
  const std::string logFile = out.path() + "/render.log";
  // Once the character is built, each step of the loop charges a minute to
  // the next budget made.
  child.loop.Run = [&] {
    for (int i = 0; i < 10000 && !child.quit; ++i) {
      if (testing::ReadText(logFile).find("'gradient-0-idle-0' in ") != std::string::npos)
        rig::gfx::ChargeNextBudgets(60, 1);
      child.queue.Advance(0.05);
    }
    child.quit = false;
  };
  EXPECT_EQ(child.Run({"--previews", out.path(), "--scale", "1", "--jobs", "gradient:40",
                       "--pack-dir", "gradient=" + pack.dir.path()}),
            kPicturesFailed);
  rig::gfx::ChargeNextBudgets(0, 0);
  const std::string log = testing::ReadText(logFile);
  EXPECT_NE(log.find("gradient 40 idle: not drawn (its frames run out of their processor budget)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(", 1 sheets failed\r\n"), std::string::npos) << log;
  for (auto& e : std::filesystem::directory_iterator(out.path()))
    EXPECT_FALSE(common::PreviewCache::Done(e.path().string())) << e.path();
  EXPECT_EQ(rig::DrawingCheck::Refusal(pack.dir.path()), std::nullopt);
}

TEST(PreviewSheetsTest, ArgumentsAreCheckedBeforeAnythingIsWritten) {
  base::testing::ScratchFolder out("previews-args");
  SheetsChild child;
  EXPECT_EQ(child.Run({"--previews"}), 2);
  for (std::vector<std::string> bad : {std::vector<std::string>{"--scale", "1,5"},
                                       {"--scale", "x"},
                                       {"--sizes", "40,nan"},
                                       {"--scale", "inf"}}) {
    std::string folder = out.path() + "/never";
    std::vector<std::string> args{"--previews", folder, bad[0], bad[1]};
    EXPECT_EQ(child.Run(args), 3) << bad[1];
    EXPECT_FALSE(std::filesystem::exists(folder)) << bad[1];
  }
  // A pack-dir that does not hold the pack is not used: the pack asked for
  // is not there, which fails the run.
  std::vector<std::string> args{"--previews",  out.path() + "/a", "--jobs",
                                "gradient:40", "--pack-dir",      "gradient=" + out.path()};
  EXPECT_EQ(child.Run(args), kPicturesFailed);
  const std::string log = testing::ReadText(out.path() + "/a/render.log");
  EXPECT_EQ(log.find("from the state root"), std::string::npos);
  EXPECT_NE(log.find("no art for gradient\r\n"), std::string::npos) << log;
}

// A pack asked for by name that is on no shelf fails the run with a word,
// whether asked for by "--packs" or in a job, once a pack however often it
// is asked; the packs that are there are still drawn.
TEST(PreviewSheetsTest, APackThatIsNotThereFailsTheRunWithAWord) {
  rig::testing::SmallPack pack("gradient", "gradient", 1, {{"idle", 1}});
  const std::string dir = "gradient=" + pack.dir.path();
  struct Case {
    std::vector<std::string> Asked;
    int Failed;
    bool Drawn;
  };
  for (const Case& c :
       {Case{{"--packs", "nosuchpack"}, 1, false},
        Case{{"--packs", "gradient,nosuchpack,nosuchpack", "--sizes", "20"}, 1, true},
        Case{{"--jobs", "nosuchpack:40,nosuchpack:40:think,other:40"}, 2, false},
        Case{{"--jobs", "gradient:20,nosuchpack:40"}, 1, true}}) {
    base::testing::ScratchFolder out("previews-missing");
    std::vector<std::string> args{"--previews", out.path(), "--scale", "1", "--pack-dir", dir};
    args.insert(args.end(), c.Asked.begin(), c.Asked.end());
    SheetsChild child;
    EXPECT_EQ(child.Run(args), kPicturesFailed) << c.Asked[1];
    const std::string log = testing::ReadText(out.path() + "/render.log");
    const std::size_t said = log.find("no art for nosuchpack\r\n");
    EXPECT_NE(said, std::string::npos) << log;
    EXPECT_EQ(log.find("no art for nosuchpack", said + 1), std::string::npos) << log;
    EXPECT_NE(log.find(", " + std::to_string(c.Failed) + " sheets failed\r\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("gradient 20 idle: 1 pictures of 20 px") != std::string::npos, c.Drawn)
        << log;
  }
}

TEST(PreviewSheetsTest, ARunWaitsForTheFolderThenDrawsAnyway) {
  rig::testing::SmallPack pack("gradient", "gradient", 1);
  base::testing::ScratchFolder out("previews-lock");
  auto lock = common::NamedMutex::Open(common::PreviewCache::RunMutexName(out.path()));
  ASSERT_TRUE(lock);
  ASSERT_TRUE(lock->Wait(std::chrono::milliseconds(0)));
  SheetsChild child;
  EXPECT_EQ(child.Run({"--previews", out.path(), "--jobs", "gradient:32", "--pack-dir",
                       "gradient=" + pack.dir.path()}),
            0);
  EXPECT_NE(
      testing::ReadText(out.path() + "/render.log").find("gradient 32 idle: 1 pictures of 48 px"),
      std::string::npos);
}

// A picture run draws for the state folder whose cache holds its folder:
// with that folder gone, before the run or while it draws, the run stops,
// says so on standard error (its log went with the folder) and makes
// nothing of it again. Both kinds of run, with the folder removed before
// they start, and once they have started their first set.
TEST(PictureRunTest, ARunWhoseStateFolderIsGoneStopsAndMakesNothingAgain) {
  rig::testing::SmallPack pack("gradient", "gradient", 2);
  const std::string packDir = "gradient=" + pack.dir.path();
  struct Case {
    const char* name;
    bool boards;
    bool removedFirst;  // else once the run has begun its first set
  };
  for (const Case c :
       {Case{"previews, gone before", false, true},
        Case{"previews, gone while drawing", false, false}, Case{"boards, gone before", true, true},
        Case{"boards, gone while drawing", true, false}}) {
    base::testing::ScratchFolder scratch("picture-state");
    const std::string root = scratch / "state";
    const std::string build = common::PreviewCache::For(root, scratch / "no-program");
    const std::string percent = common::PreviewCache::PercentFolder(build, 1);
    const std::string folder = c.boards
                                   ? common::BoardPictureCache::SetFolder(
                                         build, 1, "gradient", common::Language::English, false)
                                   : percent;
    ASSERT_TRUE(base::createDirectories(folder)) << c.name;
    if (c.removedFirst) std::filesystem::remove_all(root);
    testing::PictureChild child;
    // The run's own loop, which removes the state folder once the first set
    // is under way, and notes whether the run ended it.
    bool quit = false, endedByRun = false;
    child.loop.Quit = [&] { quit = endedByRun = true; };
    child.loop.Run = [&] {
      for (int i = 0; i < 10000 && !quit; ++i) {
        child.queue.Advance(0.05);
        if (i == 0 && !c.removedFirst) {
          std::error_code ignored;
          std::filesystem::remove_all(root, ignored);
          // Windows keeps a folder whose files are open (the run's log):
          // there the folder cannot go while a run draws in it.
          if (std::filesystem::exists(root)) return;
        }
      }
    };
    const std::vector<std::string> args =
        c.boards ? std::vector<std::string>{"--boards", folder,    "--scale",    "1",
                                            "--part",   "widgets", "--pack-dir", packDir}
                 : std::vector<std::string>{
                       "--previews", folder,   "--scale",
                       "1",          "--jobs", "gradient:40,gradient:32,gradient:40:think",
                       "--pack-dir", packDir};
    ::testing::internal::CaptureStderr();
    const int code =
        c.boards ? BoardPictures::Run(args, child.loop) : PreviewSheets::Run(args, child.loop);
    const std::string said = ::testing::internal::GetCapturedStderr();
    if (!c.removedFirst && std::filesystem::exists(root)) continue;
    EXPECT_EQ(code, kPicturesFailed) << c.name;
    EXPECT_FALSE(std::filesystem::exists(root)) << c.name << ": made again";
    const std::string line = std::string("Oskel ") + (c.boards ? "--boards" : "--previews") +
                             ": the state folder " + base::testing::ShownPath(root) +
                             " is gone, and this run's log with it: the run stops";
    EXPECT_NE(said.find(line), std::string::npos) << c.name << "\n" << said;
    EXPECT_EQ(said.find(line), said.rfind(line)) << c.name << ": said once\n" << said;
    EXPECT_TRUE(c.removedFirst || endedByRun) << c.name << ": the run ends its own loop";
  }
}

TEST(PictureRunTest, NumbersAreReadInTheInvariantFormOnly) {
  struct Case {
    const char* Text;
    std::optional<double> Want;
  };
  for (Case c : {Case{"1.5", 1.5}, Case{" -2 ", -2.0}, Case{"+3", 3.0}, Case{"1e1", 10.0},
                 Case{"1,5", std::nullopt}, Case{"1,000", std::nullopt}, Case{"", std::nullopt},
                 Case{"1.2.3", std::nullopt}, Case{"nan", std::nullopt},
                 Case{"1e400", std::nullopt}, Case{"0x10", std::nullopt}}) {
    EXPECT_EQ(ReadPictureNumber(c.Text), c.Want) << c.Text;
  }
  auto args =
      ReadPictureArguments({"--boards", "rel/dir", "--odd", "v", "--scale", "2", "--pack-dir",
                            "a=/x", "--pack-dir", "bad", "--pack-dir", "a=/y=z", "--scale"},
                           {"--scale"});
  EXPECT_EQ(args.Folder,
            base::testing::ShownPath((std::filesystem::current_path() / "rel/dir").string()));
  EXPECT_EQ(args.Values, (std::map<std::string, std::string>{{"--scale", "2"}}));
  EXPECT_EQ(args.PackDirs, (std::map<std::string, std::string>{{"a", "/y=z"}}));
}

}  // namespace
}  // namespace oskel::island
