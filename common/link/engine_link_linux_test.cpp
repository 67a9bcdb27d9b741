// End to end: the link probe around the real engine program.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <regex>

#include "common/link/engine_test_support.h"
#include "common/link/line_splitter.h"
#include "common/supervision/engine_process.h"
#include "common/supervision/engine_process_linux_test_support.h"

namespace oskel::common {
namespace {

using testing::gone;
using testing::kCeiling;

class LinkProbe : public ::testing::Test {
 protected:
  // The engine's temporary folder is the test's own: an engine the test
  // kills leaves its private folders there, and they go with it.
  void Start(std::vector<std::string> args) {
    std::vector<std::string> all = {"--state-folder", scratch_.path()};
    all.insert(all.end(), args.begin(), args.end());
    const std::string temporary = scratch_ / "tmp";
    std::filesystem::create_directories(temporary);
    auto started = EngineProcess::Start(std::string(OSKEL_TEST_PROGRAM_DIR) + "/engine_link_probe",
                                        all, {{"TMPDIR", temporary}}, std::nullopt, nullptr);
    ASSERT_TRUE(started.ok());
    probe_ = std::move(started.value());
  }

  // Reads the probe's lines until one matches, or its output ends.
  std::optional<std::string> ReadUntil(const std::regex& pattern) {
    while (!pending_.empty() || !ended_) {
      while (!pending_.empty()) {
        std::string line = pending_.front();
        pending_.erase(pending_.begin());
        lines_.push_back(line);
        if (std::regex_search(line, pattern)) return line;
      }
      if (ended_) break;
      char buffer[4096];
      StreamRead read = probe_->ReadOutput(buffer, sizeof buffer);
      if (read.End) {
        ended_ = true;
      } else {
        splitter_.Feed(std::string_view(buffer, read.Bytes),
                       [&](std::string_view l) { pending_.emplace_back(l); });
      }
    }
    return std::nullopt;
  }

  bool Saw(const std::string& prefix) const {
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const std::string& l) { return l.starts_with(prefix); });
  }

  base::testing::ScratchFolder scratch_;
  std::unique_ptr<EngineProcess> probe_;
  LineSplitter splitter_{1 << 20};
  std::vector<std::string> pending_;
  std::vector<std::string> lines_;
  bool ended_ = false;
};

TEST_F(LinkProbe, TheDemoSceneArrivesAndFinishes) {
  Start({"--one-pass", OSKEL_ENGINE_PROGRAM, "--scenario", "demo", "--fast"});
  ASSERT_TRUE(ReadUntil(std::regex("^stopped ")));
  EXPECT_TRUE(Saw("engine Starting; run 1 pid "));
  EXPECT_TRUE(Saw("engine Running; run 1 pid "));
  EXPECT_TRUE(Saw("event TeamArrived { Team = Team { Id = t-"));
  EXPECT_TRUE(Saw("event TeamFinished { Team = Team { Id = t-"));
  EXPECT_TRUE(
      Saw("engine Unavailable (failed 1 times in a row; last: exited with code 0x0); run 1; "
          "restarts 0;"));
  EXPECT_EQ(lines_.back(), "stopped NotRunning");
  EXPECT_TRUE(probe_->WaitForExit(kCeiling));
  EXPECT_EQ(probe_->ExitCode(), 0u);
}

TEST_F(LinkProbe, AFramesEngineStopsCleanly) {
  // A busy machine's engine may finish its scan for seconds before it sees
  // the stop: it is given two minutes, which only a hung engine outlasts.
  Start({"--stop-wait", "120000", OSKEL_ENGINE_PROGRAM, "--frames"});
  ASSERT_TRUE(ReadUntil(std::regex("^engine Running; run 1 pid ")));
  EXPECT_TRUE(ReadUntil(std::regex("^update Initial$")));
  EXPECT_TRUE(probe_->SendStop());
  EXPECT_EQ(ReadUntil(std::regex("^stopped ")), "stopped Clean");
  EXPECT_TRUE(Saw("engine Stopped; run 1; restarts 0;"));
}

TEST_F(LinkProbe, KillingTheProbeTakesItsEngineAlong) {
  // Neither engine reads its input, so only the island's death can end them;
  // the script does not even write.
  std::string silent = testing::writeEngine(scratch_, "silent.sh", "exec sleep 600");
  const std::vector<std::vector<std::string>> engines = {
      {OSKEL_ENGINE_PROGRAM, "--frames", "--no-stdin"}, {silent}};
  for (const auto& engine : engines) {
    pending_.clear();
    ended_ = false;
    Start(engine);
    auto starting = ReadUntil(std::regex("^engine Starting; run 1 pid [0-9]+;"));
    ASSERT_TRUE(starting) << engine[0];
    std::smatch pid;
    ASSERT_TRUE(std::regex_search(*starting, pid, std::regex("pid ([0-9]+);")));
    int engineProcess = std::stoi(pid[1]);
    ASSERT_EQ(::kill(engineProcess, 0), 0);
    probe_->Terminate(9);
    EXPECT_TRUE(probe_->WaitForExit(kCeiling));
    EXPECT_TRUE(gone(engineProcess)) << engine[0];
  }
}

}  // namespace
}  // namespace oskel::common
