// The island wearing a pack whose drawings cost too much to draw (points
// far past the view box, a stroke a million units wide, thousands of
// half-transparent paths over one large offscreen, groups of opacity
// nested inside one, thousands of brushes over one gradient, fills under a
// nest of clips, edges across every row): it refuses the pack before its
// first frame, says in its log which pack and file and why, and still ends
// at once on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "island/program/program_test_support.h"
#include "rig/traced/performance.h"

namespace oskel::island {
namespace {
namespace fs = std::filesystem;
using base::testing::ChildProcess;
using testing::Eventually;
using testing::Slurp;

struct Case {
  const char* name;
  const char* file;     // in the rig's test data
  bool deflate;         // written as a pack stores it (raw DEFLATE) by the test
  const char* picture;  // a picture of the rig's test data the drawings show, or null
  const char* reason;   // why the pack is refused; null: it is drawn
};

class CostlyPack : public ::testing::TestWithParam<Case> {};

constexpr const char* kRoom =
    "performance: the scenes alive in this process would keep more than 48 MiB of offscreen and "
    "decoded pictures";
constexpr const char* kLive =
    "performance: offscreen pictures and groups alive at once take more than 256 pictures of "
    "its size";

TEST_P(CostlyPack, IsNamedInTheLogAndTheIslandStillEndsOnSigterm) {
  const Case& c = GetParam();
  base::testing::ScratchFolder root;
  const std::string packs = root / "packs", state = root / "state";
  fs::copy(OSKEL_BUILT_PACKS_DIR, packs, fs::copy_options::recursive);
  fs::create_directories(state);
  std::ofstream(state + "/settings.json") << R"({"pack": "gradient"})";
  // Every drawing of the worn pack is the costly one.
  std::string bytes = Slurp(std::string(OSKEL_RIG_TESTDATA_DIR) + "/" + c.file);
  ASSERT_FALSE(bytes.empty());
  if (c.deflate) bytes = rig::traced::Performance::Deflate(bytes);
  if (c.picture)
    fs::copy_file(std::string(OSKEL_RIG_TESTDATA_DIR) + "/" + c.picture,
                  packs + "/gradient/Traced-0123456789abcdef0123.png");
  int replaced = 0;
  for (const auto& entry : fs::directory_iterator(packs + "/gradient"))
    if (entry.path().string().ends_with(".json.zlib")) {
      std::ofstream(entry.path(), std::ios::binary | std::ios::trunc) << bytes;
      ++replaced;
    }
  ASSERT_GT(replaced, 0);

  ChildProcess::Options o;
  o.program = OSKEL_ISLAND_PROGRAM;
  o.arguments = {"--no-engine", "--no-window", "--cast", "3", "--cast-state", "think"};
  o.environment = {{"OSKEL_STATE_ROOT", state}, {"OSKEL_PACKS", packs}, {"DISPLAY", ""}};
  ChildProcess island(o);
  ASSERT_NE(island.pid(), 0) << island.startFailure();
  auto log = [&] { return Slurp(state + "/Logs/oskel.log"); };
  if (c.reason) {
    const std::string said = std::string(".json.zlib: ") + c.reason + " (at ";
    // The verdict of the island's drawing check, below normal priority.
    ASSERT_TRUE(Eventually([&] { return log().find(said) != std::string::npos; },
                           base::testing::kBelowNormalSeconds))
        << "no verdict on the pack: " << log();
    std::string text = log();
    auto line = text.substr(text.rfind('\n', text.find(said)) + 1);
    line = line.substr(0, line.find('\n'));
    EXPECT_NE(line.find("cast: pack 'gradient' did not load: cannot be drawn: Traced-"),
              std::string::npos)
        << line;
    // Refused before any of its drawings is shown.
    EXPECT_EQ(text.find(".json.zlib '"), std::string::npos) << text;
  } else {
    // Built and drawn, and said so.
    ASSERT_TRUE(Eventually([&] { return log().find(".json.zlib '") != std::string::npos; },
                           base::testing::kBelowNormalSeconds))
        << "the pack was never drawn: " << log();
    EXPECT_EQ(log().find("not drawn ("), std::string::npos) << log();
  }

  ASSERT_EQ(::kill(island.pid(), SIGTERM), 0);
  // The bound only ends a test whose island hangs; the island ends at once.
  EXPECT_EQ(island.waitForExit(testing::kEndSeconds), 0);
  EXPECT_NE(log().find("session ending"), std::string::npos);
  EXPECT_EQ(testing::EndPictureRuns(o), 3);
}

INSTANTIATE_TEST_SUITE_P(
    Packs, CostlyPack,
    ::testing::Values(
        Case{"far_curves", "performance-8-far-curves.json.zlib", false, nullptr,
             "performance: a point more than 10 view boxes outside the view box"},
        Case{"far_curves_compact", "performance-10-far-curves-compact.json", true, nullptr,
             "performance: a point more than 10 view boxes outside the view box"},
        Case{"wide_stroke", "performance-9-wide-stroke.json.zlib", false, nullptr,
             "performance: a stroke wider than 1 view boxes"},
        // The fuzzers' round of drawings that cost by the area
        // they paint and the offscreens and groups they keep.
        Case{"stack_1000", "performance-12-stack-1000.json.zlib", false, nullptr, kLive},
        Case{"stack_100", "performance-13-stack-100.json.zlib", false, nullptr, kLive},
        Case{"nest", "performance-14-nest.json.zlib", false, nullptr, kLive},
        Case{"nest_twice", "performance-15-nest-twice.json.zlib", false, nullptr, kLive},
        // The fuzzers' round of drawings that cost by a count however small
        // they are drawn.
        Case{"brush_per_path", "performance-18-brush-per-path-200x4000.json.zlib", false, nullptr,
             "performance: gradients keep more than 4000 stops"},
        Case{"clip_nest", "performance-17-clip-nest-36x350.json.zlib", false, nullptr,
             "performance: fills under clips meet more than 1000000 pairs of clip edges a frame"},
        Case{"edges_across_every_row", "performance-16-zigzag-19000.json.zlib", false, nullptr,
             "performance: edges cross more than 300000 times a frame"},
        // Twenty sizes of one 64 MiB picture, each over the whole window:
        // more than a process's scenes may take, told before it is decoded.
        Case{"twenty_sizes_of_one_picture", "performance-11-twenty-sizes-of-one-picture.json", true,
             "picture-4096-1bit.png", kRoom}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace oskel::island
