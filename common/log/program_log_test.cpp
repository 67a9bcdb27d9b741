/*
 * Runs the log against real files in a scratch folder and reads back what it wrote. Tests of
 * waiting and failure replace the clock with one moved by hand and the opener with one whose files
 * can be made to fail, so a minute passes without sleeping. Complaints are collected in a vector
 * where their number or wording matters. The last test covers UiQueue on a queue that is run by
 * hand.
 */
#include "common/log/program_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/scratch_folder.h"
#include "base/test_platform.h"

namespace oskel::common {
namespace {
using base::testing::Slurp;
namespace fs = std::filesystem;

// The returned clock holds a pointer to this object, so it must outlive the log that uses it and
// stay where it is.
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
  // No path is set yet, so Reopen declines and the line is discarded rather than kept for later.
  log.Line("before open is lost");
  log.Open(root.path());
  log.Line("tray icon added");
  EXPECT_EQ(Slurp(root / "Logs/oskel.1.log"), "earlier run\r\n");
  std::string text = Slurp(root / "Logs/oskel.log");
  // "yyyy-MM-dd HH:mm:ss.fff" + " " + 9-wide seconds + " " + text + CR LF
  ASSERT_EQ(text.size(), 23 + 1 + 9 + 1 + std::string("tray icon added").size() + 2) << text;
  EXPECT_EQ(text[4], '-');
  EXPECT_EQ(text[19], '.');
  // The seconds field starts at index 24, after the 23-character stamp and a space. Four leading
  // blanks mean a single digit before the point, which holds while the log is less than ten
  // seconds old.
  EXPECT_EQ(text.substr(24, 9).find_first_not_of(' '), 4u) << text;  // "    0.000"
  EXPECT_EQ(text.substr(34), "tray icon added\r\n");
  log.Close();
  log.Line("after close is lost");
  EXPECT_EQ(Slurp(root / "Logs/oskel.log"), text);
  EXPECT_FALSE(log.FilePath());
}

// `window` still holds the file when `handOver` opens it, so the log is not moved and both append
// to the same file. The untouched oskel.1.log shows that no roll took place; had one happened, the
// lines from two runs ago would be gone.
TEST(ProgramLog, ALaunchThatFindsTheLogStillWrittenAppendsToIt) {
  base::testing::ScratchFolder root;
  fs::create_directories(root / "Logs");
  root.write("Logs/oskel.1.log", "two runs ago\r\n");
  ProgramLog window;
  window.Open(root.path());
  window.Line("window open");
  {
    // A later launch that only hands over to the open window.
    ProgramLog handOver;
    handOver.Open(root.path());
    handOver.Line("asked the window to come forward");
    // Written through the first handle after the second has written: appending puts it at the end,
    // not over the other line.
    window.Line("came forward");
  }
  std::string text = Slurp(root / "Logs/oskel.log");
  for (const char* line : {"window open", "asked the window to come forward", "came forward"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in " << text;
  EXPECT_EQ(Slurp(root / "Logs/oskel.1.log"), "two runs ago\r\n");
  // Once nobody writes it, the next run moves it aside as usual.
  window.Close();
  ProgramLog next;
  next.Open(root.path());
  EXPECT_EQ(Slurp(root / "Logs/oskel.1.log"), text);
}

// Each line takes 1,048,576 + 36 bytes with its stamp and line end. Seven make 7,340,284, below
// the limit; the eighth brings 8,388,896 and triggers the roll, so it is the last line of the
// rolled file.
TEST(ProgramLog, RollsOverAtEightMebibytes) {
  base::testing::ScratchFolder root;
  ProgramLog log;
  log.Open(root.path());
  const std::string big(1 << 20, 'x');
  for (int i = 0; i < 7; ++i) log.Line(big);
  EXPECT_FALSE(fs::exists(root / "Logs/oskel.1.log"));
  log.Line(big);  // past 8,388,608 bytes
  std::string now = Slurp(root / "Logs/oskel.log");
  EXPECT_NE(
      now.find(" log rolled over at 8388608 bytes (the earlier lines are in oskel.1.log)\r\n"),
      std::string::npos);
  // Only the note is in the new file; the big line that caused the roll is not repeated.
  EXPECT_LT(now.size(), 200u);
  EXPECT_GE(fs::file_size(root / "Logs/oskel.1.log"), ProgramLog::kMaxBytes);
  log.Line("next");
  EXPECT_NE(Slurp(root / "Logs/oskel.log").find("next\r\n"), std::string::npos);
}

// The real file, whose writes fail while `broken` is set (as on a full disk).
struct Flaky {
  bool broken = false;
  bool refuseOpen = false;
  int opens = 0;
  // Reads the flag through `owner` at each write, so setting `broken` also affects a file that is
  // already open. The Flaky must therefore outlive the log.
  struct File : LogFile {
    std::unique_ptr<LogFile> real;
    Flaky* owner;
    File(std::unique_ptr<LogFile> file, Flaky* flaky) : real(std::move(file)), owner(flaky) {}
    bool Append(std::string_view bytes) override { return !owner->broken && real->Append(bytes); }
    std::uintmax_t Size() const override { return real->Size(); }
  };
  ProgramLog::Opener opener() {
    return
        [this](const std::string& path, bool fresh, std::string& why) -> std::unique_ptr<LogFile> {
          // Counted before the refusal, so failed attempts are included.
          ++opens;
          // `why` stays empty here, which makes ProgramLog::Open fall back to its own wording.
          if (refuseOpen) return nullptr;
          auto file = ProgramLog::Opened(path, fresh, why);
          if (!file) return nullptr;
          return std::make_unique<File>(std::move(file), this);
        };
  }
};

// The second Open moves "one" aside and starts a new file whose first write fails. From that drop
// the clock stands at 0, then 59, then 60 seconds: the first two lines are lost, and the third
// reopens the file because the wait is over at exactly 60.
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
  std::string text = Slurp(root / "Logs/oskel.log");
  EXPECT_EQ(text.find("lost"), std::string::npos);
  EXPECT_NE(text.find("back\r\n"), std::string::npos);
}

// A disk that fills up: the writes that fail are said once on standard
// error, not once a minute while the disk stays full.
TEST(ProgramLog, WritesThatFailAreSaidOnce) {
  base::testing::ScratchFolder root;
  FakeTime time;
  Flaky flaky;
  std::vector<std::string> said;
  ProgramLog log(flaky.opener(), time.clock(),
                 [&](const std::string& text) { said.push_back(text); });
  log.Open(root.path());
  EXPECT_TRUE(said.empty());
  flaky.broken = true;
  log.Line("lost");
  // Each step of 61 seconds outlasts the wait, so every line reopens the file, fails to write and
  // drops it again. With the first open that makes four opens but still one complaint.
  for (int minute = 0; minute < 3; ++minute) {
    time.now += std::chrono::seconds(61);
    log.Line("lost again after a reopen");
  }
  EXPECT_GE(flaky.opens, 3);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0], "the log at " + (root / "Logs/oskel.log") +
                         " cannot be written: the system took less than the line (is the disk "
                         "full?); its lines are lost until a write succeeds");
  // A later run says it again.
  log.Open(root.path());
  // Open cleared the mark that silences repeats, while the writes are still broken.
  log.Line("lost in the next run");
  EXPECT_EQ(said.size(), 2u);
}

// The clock never moves here. The retry succeeds only because a failed open is dated a full wait
// back, and because the path is kept although nothing was opened.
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
  std::string text = Slurp(root / "Logs/oskel.log");
  EXPECT_NE(text.find("tries at once"), std::string::npos);
  EXPECT_NE(text.find("second"), std::string::npos);
}

// Whatever stands at the log's place or at its roll-over's place, the log
// writes only regular files in its own folder, never waits on a pipe, and
// keeps the earlier run's lines.
TEST(ProgramLog, HostileFilesAtTheLogsPlaceAreNeitherFollowedNorWaitedOn) {
  // In three cases something other than a regular file stands at the log's own name and the open
  // is refused. LinkAsRolled instead has a good log and a link where it is to be moved.
  enum class Put { LinkAsLog, LinkAsRolled, FifoAsLog, FolderAsLog };
  for (Put put : {Put::LinkAsLog, Put::LinkAsRolled, Put::FifoAsLog, Put::FolderAsLog}) {
    SCOPED_TRACE(static_cast<int>(put));
    base::testing::ScratchFolder root;
    fs::create_directories(root / "state/Logs");
    root.write("outside.txt", "not the log's\n");
    const std::string outside = root / "outside.txt";
    const std::string log = root / "state/Logs/oskel.log";
    const std::string rolled = root / "state/Logs/oskel.1.log";
    switch (put) {
      case Put::LinkAsLog:
        fs::create_symlink(outside, log);
        break;
      case Put::LinkAsRolled:
        root.write("state/Logs/oskel.log", "earlier run\r\n");
        fs::create_symlink(outside, rolled);
        break;
      case Put::FifoAsLog:
        ASSERT_TRUE(base::testing::createFifo(log));
        break;
      case Put::FolderAsLog:
        fs::create_directories(log);
        break;
    }
    std::vector<std::string> said;
    ProgramLog program(nullptr, nullptr, [&](const std::string& text) { said.push_back(text); });
    program.Open(root / "state");  // returns: a FIFO is not waited on
    program.Line("a line");
    program.Close();
    EXPECT_EQ(Slurp(outside), "not the log's\n");
    // The rename puts the earlier log in place of the link, so the outside file keeps its text and
    // nothing needs reporting.
    if (put == Put::LinkAsRolled) {
      EXPECT_TRUE(said.empty());
      EXPECT_FALSE(fs::is_symlink(rolled));
      EXPECT_EQ(Slurp(rolled), "earlier run\r\n");
      EXPECT_NE(Slurp(log).find("a line"), std::string::npos);
    } else {
      // One complaint, from Open. The line that follows tries again at once, but a failed reopen
      // is silent.
      ASSERT_EQ(said.size(), 1u);
      EXPECT_EQ(said[0], "no log at " + log + ": it is not a regular file");
      // What stood there is still there, neither renamed nor replaced.
      EXPECT_EQ(fs::symlink_status(log).type(), put == Put::LinkAsLog   ? fs::file_type::symlink
                                                : put == Put::FifoAsLog ? fs::file_type::fifo
                                                                        : fs::file_type::directory);
    }
  }
}

// Failures go to the handler when one is given, so nothing here reaches the program's log. The
// expected "std::runtime_error" relies on that log's style still being the default, which keeps
// namespaces.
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
  // 42 is no std::exception and has no message, so only the label is checked.
  EXPECT_EQ(seen[1].rfind("error in thrown: ", 0), 0u);
  EXPECT_EQ(seen[2], "ran");

  // A refused post reports false and its action never runs, not even when the queue is run
  // afterwards.
  queue.refusing = true;
  bool ran = false;
  EXPECT_FALSE(UiQueue::Post(queue, "late", [&] { ran = true; }));
  queue.RunPending();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace oskel::common
