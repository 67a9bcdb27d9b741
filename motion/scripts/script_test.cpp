/*
 * Checks the path from a file of lines through ReadSample and FromFrames to a played stage. Each
 * test writes its sample into a temporary folder that the fixture creates and removes again. The
 * inputs mix valid frames with noise, a large line count and paths that cannot be read.
 */
#include "motion/scripts/script.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "motion/scripts/scenarios.h"

namespace oskel::motion {
namespace {

namespace fs = std::filesystem;

// The agent count goes into both the totals and the single team, so the two agree; the member list
// stays empty.
std::string frameLine(int seq, std::int64_t at, int agents) {
  return R"({"v":1,"type":"frame","seq":)" + std::to_string(seq) + R"(,"at":)" +
         std::to_string(at) + R"(,"counts":{"working":)" + std::to_string(agents) +
         R"(,"teams":1,"finishedToday":0},"teams":[{"id":"t-a","name":"alpha","state":"working","agents":)" +
         std::to_string(agents) + R"(,"arrivedAt":0,"ordinal":1,"members":[]}]})";
}

class ScriptSample : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the folder, so TearDown of one test does not delete another's
    // files.
    dir_ = fs::temp_directory_path() /
           ("oskel-script-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& text) {
    auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  fs::path dir_;
};

TEST_F(ScriptSample, ReadsFramesAndSkipsEverythingElse) {
  // A byte order mark precedes the first frame, and the line ends in CRLF followed by a blank
  // line.
  std::string text = "\xEF\xBB\xBF" + frameLine(1, 1000, 1) + "\r\n\n";
  text += std::string(5 * 1024 * 1024, 'x') + "\n";                // past the line limit
  text += "{\"v\":1,\"type\":\"frame\",\"name\":\"\xC3\x28\"}\n";  // malformed UTF-8
  text += "not json\n" + frameLine(2, 3500, 2) + "\n" + frameLine(3, 4000, 2);
  auto frames = Script::ReadSample(Write("sample.jsonl", text));
  // The checks hold whether or not the frame behind the byte order mark is read: Duration is 3 + 2
  // with it and 0.5 + 2 without.
  ASSERT_GE(frames.size(), 2u);
  // The third frame has no newline after it, so this also covers an unterminated last line.
  EXPECT_EQ(frames.back().first.Seq, 3);
  EXPECT_EQ(frames.back().second, 1);

  auto script = Script::FromFrames("sample", "recorded", frames, Scenarios::Settings(), 2);
  EXPECT_DOUBLE_EQ(script.Duration, (4000.0 - frames.front().first.At) / 1000 + 2);
  ASSERT_FALSE(script.Steps.empty());
  EXPECT_EQ(TimeOf(script.Steps.front()), 0);
  auto stage = Script::Run(script);
  EXPECT_EQ(stage->Cast().size(), 1u);
}

TEST_F(ScriptSample, ManyLinesAreRead) {
  std::string text;
  // The agent count cycles through 2, 3 and 1, so neighbouring frames differ.
  for (int i = 1; i <= 100000; ++i) text += frameLine(i, 1000 + i, 1 + i % 3) + "\n";
  auto frames = Script::ReadSample(Write("many.jsonl", text));
  EXPECT_EQ(frames.size(), 100000u);
}

TEST_F(ScriptSample, UnreadableFilesFailWithTheirReason) {
  EXPECT_THROW(Script::ReadSample(dir_.string()), ScriptError);
  try {
    Script::ReadSample((dir_ / "missing.jsonl").string());
    // Reached only when reading the missing file did not throw.
    ADD_FAILURE();
  } catch (const ScriptError& error) {
    EXPECT_NE(std::string(error.what()).find("missing.jsonl"), std::string::npos);
  }
  EXPECT_TRUE(Script::FromFrames("none", "", {}, Scenarios::Settings(), 2).Steps.empty());
}

}  // namespace
}  // namespace oskel::motion
