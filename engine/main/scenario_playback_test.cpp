/*
 * Exercises listing, playback and sample writing against recorded outputs and scripted input.
 * Playback results are decoded with the frame codec to check times and sequence numbers. The
 * sample tests work in temporary folders of their own and compare whole files byte for byte. The
 * real-time test uses the actual clock, so it relies on the closed input to finish early.
 */
#include "engine/main/scenario_playback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/test_platform.h"
#include "engine/core/frames/display_frame.h"
#include "engine/main/test_support.h"

namespace oskel::engine {
namespace {

// Read in binary mode, so that carriage returns stay visible and comparisons are exact on Windows
// as well.
std::string readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Answers a path only; the folder is not created. The steady clock's tick count keeps separate
// runs apart, and anything already under that name is removed.
std::filesystem::path freshFolder(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() /
             ("oskel-playback-" + name + "-" +
              std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::remove_all(dir);
  return dir;
}

TEST(ScenarioPlayback, ListsTheTenScenarios) {
  testing::RecordingOutput out;
  testing::RecordingErrors err;
  ScenarioPlayback playback{out, err, nullptr};
  EXPECT_EQ(playback.listScenarios(), 0);
  ASSERT_EQ(out.lines.size(), 10u);
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // rest of the summary free.
  EXPECT_EQ(out.lines[0].rfind("demo\tEverything in turn", 0), 0u);
  EXPECT_EQ(out.lines[9].rfind("helpers\tHelper agents", 0), 0u);
}

TEST(ScenarioPlayback, FastPassWritesFixedFramesAndUnknownNamesFail) {
  testing::RecordingOutput out;
  testing::RecordingErrors err;
  ScenarioPlayback playback{out, err, nullptr};
  // Listening is requested with a null input; a single fast pass does not listen, so the run still
  // works.
  EXPECT_EQ(playback.play("empty", true, false, true), 0);
  ASSERT_EQ(out.lines.size(), 2u) << "the first frame and the 10 s heartbeat";
  auto first = DisplayFrameCodec::frame(out.lines[0]);
  ASSERT_TRUE(first.ok());
  // An exact time can be expected because fast playback starts at DisplayScenario::start and not
  // at the current time.
  EXPECT_EQ(first.frame()->at, 1794819600000);
  EXPECT_EQ(DisplayFrameCodec::frame(out.lines[1]).frame()->seq, 2u);

  out.lines.clear();
  // A name that looks like an option is treated as any other unknown scenario: code 2, a message
  // and no frames.
  EXPECT_EQ(playback.play("--fast", true, false, true), 2);
  EXPECT_TRUE(out.lines.empty());
  EXPECT_EQ(err.messages,
            (std::vector<std::string>{"unknown scenario --fast; see --list-scenarios\n"}));
}

TEST(ScenarioPlayback, FastLoopStopsAtTheNextStepAndSequenceNumbersGoOn) {
  testing::RecordingOutput out;
  testing::RecordingErrors err;
  auto input = std::make_shared<testing::ScriptedInput>(std::deque<std::string>{});
  // The failing output is what ends this endless loop, since listening is off and nothing else
  // requests a stop.
  out.failAfter = 5;  // the island goes away after five lines
  ScenarioPlayback playback{out, err, input};
  EXPECT_EQ(playback.play("empty", true, true, false), 0);
  ASSERT_EQ(out.lines.size(), 5u);
  // A single pass of this scenario gives two lines in the test above, so the fifth comes from a
  // later pass. Its seq of 5 shows that the numbering did not restart.
  EXPECT_EQ(DisplayFrameCodec::frame(out.lines[4]).frame()->seq, 5u);
}

TEST(ScenarioPlayback, RealTimePlaybackStopsWhenInputCloses) {
  testing::RecordingOutput out;
  testing::RecordingErrors err;
  // One line arrives before the input closes; that line is not meant as a stop, the close is.
  auto input = std::make_shared<testing::ScriptedInput>(std::deque<std::string>{"not yet"});
  ScenarioPlayback playback{out, err, input};
  auto before = std::chrono::steady_clock::now();
  // Looping is on and the output never fails, so only the closed input can make this call return.
  EXPECT_EQ(playback.play("demo", false, true, true), 0);
  // A generous limit for slow machines; it only has to tell an early stop from playback that runs
  // on.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
  EXPECT_LE(out.lines.size(), 1u);
  EXPECT_TRUE(err.messages.empty());
}

TEST(ScenarioPlayback, SamplesAreWrittenIdenticallyTwice) {
  testing::RecordingOutput out;
  testing::RecordingErrors err;
  ScenarioPlayback playback{out, err, nullptr};
  // Two missing levels, so writeSamples has to create the parent folder as well.
  auto dir = freshFolder("samples") / "nested";
  ASSERT_EQ(playback.writeSamples(dir.string()), 0);
  std::map<std::string, std::string> first;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    first[e.path().filename().string()] = readAll(e.path());
  // One fewer than the ten listed scenarios: demo is left out of the samples.
  EXPECT_EQ(first.size(), 9u);
  EXPECT_FALSE(first.count("demo.jsonl"));
  ASSERT_TRUE(first.count("helpers.jsonl"));
  const std::string& helpers = first["helpers.jsonl"];
  EXPECT_EQ(helpers.back(), '\n');
  // Lines must end in a bare line feed on every platform, or the files would differ between
  // systems.
  EXPECT_EQ(helpers.find('\r'), std::string::npos);
  std::istringstream lines(helpers);
  for (std::string line; std::getline(lines, line);)
    EXPECT_TRUE(DisplayFrameCodec::frame(line).ok()) << line;

  // The second run overwrites existing files; equal bytes show that the content depends neither on
  // the time of writing nor on what was there.
  ASSERT_EQ(playback.writeSamples(dir.string()), 0);
  for (const auto& [name, bytes] : first) EXPECT_EQ(readAll(dir / name), bytes) << name;
  // Removes the outer folder, since dir is the nested one inside it.
  std::filesystem::remove_all(dir.parent_path());
  EXPECT_TRUE(err.messages.empty());
}

TEST(ScenarioPlayback, SamplesAreWrittenInPlaceThroughLinks) {
  testing::RecordingOutput out;
  testing::RecordingErrors err;
  ScenarioPlayback playback{out, err, nullptr};
  auto root = freshFolder("in-place");
  auto clean = root / "clean";
  auto dir = root / "samples";
  std::filesystem::create_directories(dir);
  // A run into an empty folder supplies the reference bytes for the comparisons below.
  ASSERT_EQ(playback.writeSamples(clean.string()), 0);

  // An old file longer than its new content, and (where the system makes
  // links) a sample name that is a link to a file elsewhere.
  std::ofstream(dir / "empty.jsonl") << std::string(100000, 'x');
  auto target = root / "kept-elsewhere.txt";
  // Some systems or accounts cannot create links; the overwrite check still runs there without the
  // link part.
  const bool links = base::testing::symbolicLinksWork();
  if (links) {
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // writeSamples runs.
    std::ofstream(target) << "old";
    ASSERT_TRUE(
        base::testing::createSymbolicLink(target.string(), (dir / "arrive.jsonl").string()));
  }

  ASSERT_EQ(playback.writeSamples(dir.string()), 0);
  // If the old file were not cut to its new length, leftover x characters would follow the sample.
  EXPECT_EQ(readAll(dir / "empty.jsonl"), readAll(clean / "empty.jsonl"));
  if (links) {
    // Replacing the file by a rename would turn the link into a plain file; writing in place keeps
    // it and changes its target.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "arrive.jsonl"));
    EXPECT_EQ(readAll(target), readAll(clean / "arrive.jsonl"));
  }
  std::filesystem::remove_all(root);
  EXPECT_TRUE(err.messages.empty());
}

TEST(ScenarioPlayback, SampleFolderThatCannotBeMade) {
  testing::RecordingOutput out;
  testing::RecordingErrors err;
  ScenarioPlayback playback{out, err, nullptr};
  auto dir = freshFolder("blocked");
  std::filesystem::create_directories(dir);
  // A regular file in the middle of the path makes creating the folder below it fail, without
  // relying on permissions.
  std::ofstream(dir / "file") << "x";
  EXPECT_EQ(playback.writeSamples((dir / "file" / "samples").string()), 1);
  ASSERT_EQ(err.messages.size(), 1u);
  EXPECT_EQ(err.messages[0].rfind("could not write samples: ", 0), 0u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace oskel::engine
