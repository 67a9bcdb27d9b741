#include "common/log/program_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/scratch_folder.h"

namespace oskel::common {
namespace {
namespace fs = std::filesystem;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct FakeTime {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  ProgramLog::Clock clock() {
    return [this] { return now; };
  }
};

TEST(ProgramLog, OpenKeepsThePreviousRunAndLinesHaveTheStampedForm) {
  base::testing::ScratchFolder root;
  fs::create_directories(root / "Logs");
  root.write("Logs/oskel.log", "earlier run\r\n");
  ProgramLog log;
  log.Line("before open is lost");
  log.Open(root.path());
  log.Line("tray icon added");
  EXPECT_EQ(slurp(root / "Logs/oskel.1.log"), "earlier run\r\n");
  std::string text = slurp(root / "Logs/oskel.log");
  // "yyyy-MM-dd HH:mm:ss.fff" + " " + 9-wide seconds + " " + text + CR LF
  ASSERT_EQ(text.size(), 23 + 1 + 9 + 1 + std::string("tray icon added").size() + 2) << text;
  EXPECT_EQ(text[4], '-');
  EXPECT_EQ(text[19], '.');
  EXPECT_EQ(text.substr(24, 9).find_first_not_of(' '), 4u) << text;  // "    0.000"
  EXPECT_EQ(text.substr(34), "tray icon added\r\n");
  log.Close();
  log.Line("after close is lost");
  EXPECT_EQ(slurp(root / "Logs/oskel.log"), text);
  EXPECT_FALSE(log.FilePath());
}

TEST(ProgramLog, RollsOverAtEightMebibytes) {
  base::testing::ScratchFolder root;
  ProgramLog log;
  log.Open(root.path());
  const std::string big(1 << 20, 'x');
  for (int i = 0; i < 7; ++i) log.Line(big);
  EXPECT_FALSE(fs::exists(root / "Logs/oskel.1.log"));
  log.Line(big);  // past 8,388,608 bytes
  std::string now = slurp(root / "Logs/oskel.log");
  EXPECT_NE(
      now.find(" log rolled over at 8388608 bytes (the earlier lines are in oskel.1.log)\r\n"),
      std::string::npos);
  EXPECT_LT(now.size(), 200u);
  EXPECT_GE(fs::file_size(root / "Logs/oskel.1.log"), ProgramLog::kMaxBytes);
  log.Line("next");
  EXPECT_NE(slurp(root / "Logs/oskel.log").find("next\r\n"), std::string::npos);
}

// A stream whose writes fail while `broken` is set.
struct Flaky {
  bool broken = false;
  bool refuseOpen = false;
  int opens = 0;
  ProgramLog::Opener opener() {
    return [this](const std::string& path, bool create) -> std::unique_ptr<std::ostream> {
      ++opens;
      if (refuseOpen) return nullptr;
      auto stream = ProgramLog::Opened(path, create);
      if (stream && broken) stream->setstate(std::ios::badbit);
      return stream;
    };
  }
};

TEST(ProgramLog, AFailedWriteDropsTheFileForAMinuteThenAppends) {
  base::testing::ScratchFolder root;
  FakeTime time;
  Flaky flaky;
  ProgramLog log(flaky.opener(), time.clock());
  log.Open(root.path());
  log.Line("one");
  flaky.broken = true;
  log.Open(root.path());  // same file, writer broken from now on
  log.Line("fails and drops");
  flaky.broken = false;
  log.Line("lost: within the minute");
  time.now += std::chrono::seconds(59);
  log.Line("lost too");
  time.now += std::chrono::seconds(1);
  log.Line("back");
  std::string text = slurp(root / "Logs/oskel.log");
  EXPECT_EQ(text.find("lost"), std::string::npos);
  EXPECT_NE(text.find("back\r\n"), std::string::npos);
}

TEST(ProgramLog, AFailedOpenIsTriedAgainByLaterLines) {
  base::testing::ScratchFolder root;
  FakeTime time;
  Flaky flaky;
  flaky.refuseOpen = true;
  ProgramLog log(flaky.opener(), time.clock());
  log.Open(root.path());
  ASSERT_EQ(log.FilePath(), root / "Logs/oskel.log");
  flaky.refuseOpen = false;
  log.Line("the first line after a failed open tries at once");
  log.Line("second");
  std::string text = slurp(root / "Logs/oskel.log");
  EXPECT_NE(text.find("tries at once"), std::string::npos);
  EXPECT_NE(text.find("second"), std::string::npos);
}

TEST(UiQueue, FailuresAreLoggedUnderTheirLabelAndTheQueueGoesOn) {
  common::ManualDispatcherQueue queue;
  std::vector<std::string> seen;
  auto onError = [&](const std::string& text) { seen.push_back(text); };
  EXPECT_TRUE(UiQueue::Post(
      queue, "engine event", [] { throw std::runtime_error("boom"); }, onError));
  EXPECT_TRUE(UiQueue::Post(
      queue, "thrown", [] { throw 42; }, onError));
  EXPECT_TRUE(UiQueue::Post(
      queue, "next", [&] { seen.push_back("ran"); }, onError));
  queue.RunPending();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], "error in engine event: std::runtime_error: boom");
  EXPECT_EQ(seen[1].rfind("error in thrown: ", 0), 0u);
  EXPECT_EQ(seen[2], "ran");

  queue.refusing = true;
  bool ran = false;
  EXPECT_FALSE(UiQueue::Post(queue, "late", [&] { ran = true; }));
  queue.RunPending();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace oskel::common
