/*
 * Runs the log reader on real files in a scratch folder, written as plain lines or as Zstandard
 * frames. Most tests refresh once, change the file by appending, rewriting, renaming or removing
 * it, and refresh again, so that the reader's stored state meets a file that moved on. Where
 * earlier state would disturb the check, a new reader is made. What is checked is the returned
 * state: caughtUp, the disabled reason, the turns and the project path.
 */
#include "engine/sources/deepseek/deepseek_session_log_reader.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/scratch_folder.h"
#include "engine/core/access/scan_work.h"
#include "engine/sources/deepseek/deepseek_test_support.h"

namespace oskel::engine {
namespace {

using testing::dshHeader;
using testing::dshLine;
using testing::writeFile;
using testing::zstdFrame;
using Encoding = DeepSeekSessionLogReader::Encoding;
using Disabled = DeepSeekSessionLogReader::Disabled;
using Budget = DeepSeekSessionLogReader::Budget;

class DeepSeekLogReaderTest : public ::testing::Test {
 protected:
  // The default budget equals the default largest frame, 16777216 bytes, so these tests do not run
  // into deferral. The budget is a copy, new for each call.
  std::optional<DeepSeekSessionLogReader::FileState> refresh(Encoding encoding,
                                                             Budget budget = {1 << 24, 1 << 24}) {
    return reader.refresh(path, encoding, budget);
  }
  base::testing::ScratchFolder folder;
  std::string path = folder / "session.v4.jsonl.zstd";
  DeepSeekSessionLogReader reader;
};

TEST_F(DeepSeekLogReaderTest, FollowsCompressedFramesAndTheirTurns) {
  writeFile(path, zstdFrame(dshHeader() + dshLine("turn/start", 0, R"({"turn":1})")) +
                      zstdFrame(dshLine("approval/asked", 1, R"({"id":"a"})")));
  auto s = refresh(Encoding::zstd);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->disabled);
  EXPECT_EQ(s->sessionID, "ds-1");
  EXPECT_EQ(s->projectPath, "/work/dsh-project");
  EXPECT_TRUE(s->caughtUp);
  ASSERT_TRUE(s->turns.open);
  EXPECT_EQ(s->turns.open->pending, std::set<std::string>{"a"});

  // Half a frame appended: waits; completed: applied.
  const std::string next =
      zstdFrame(dshLine("turn/end", 2, R"({"turn":1,"reason":{"kind":"completed"}})"));
  // Five bytes are not a whole frame: the offset stays in front of them and the open turn is
  // unchanged, yet the file counts as caught up because nothing more can be read.
  writeFile(path, next.substr(0, 5), true);
  s = refresh(Encoding::zstd);
  EXPECT_TRUE(s->caughtUp);
  EXPECT_TRUE(s->turns.open);
  writeFile(path, next.substr(5), true);
  s = refresh(Encoding::zstd);
  EXPECT_FALSE(s->turns.open);
  EXPECT_EQ(s->turns.lastEnded->reason, "completed");
}

TEST_F(DeepSeekLogReaderTest, BudgetsDefer) {
  writeFile(path, dshHeader() + dshLine("turn/start", 0, R"({"turn":1})"));
  Budget none{100, 0};
  // No decoded budget means that the file is not even opened, so an unknown path returns an empty
  // state and leaves no entry.
  EXPECT_EQ(reader.refresh(path, Encoding::raw, none), DeepSeekSessionLogReader::FileState{});
  EXPECT_TRUE(reader.states().empty());
  ASSERT_TRUE(refresh(Encoding::raw)->caughtUp);
  // The path is known by now: its progress is kept and only caughtUp is withdrawn.
  EXPECT_FALSE(reader.refresh(path, Encoding::raw, none)->caughtUp);

  // A frame larger than the decoded budget left, but not too large: deferred.
  const std::string big = dshHeader() + std::string(5000, ' ') + "\n";
  writeFile(path, zstdFrame(big));
  DeepSeekSessionLogReader fresh;
  Budget small{1 << 20, 1000};
  const auto s = fresh.refresh(path, Encoding::zstd, small);
  // The content is over 5000 bytes against a limit of 1000. The frame stays unread at offset 0,
  // and the rest of the decoded budget is given up.
  EXPECT_TRUE(fresh.deferredForBudget());
  EXPECT_EQ(small.decoded, 0);
  EXPECT_EQ(s->offset, 0u);
  EXPECT_FALSE(s->disabled);
}

TEST_F(DeepSeekLogReaderTest, SwitchesOffWhatItCannotFollow) {
  struct Case {
    std::string content;
    Disabled reason;
  };
  const Case cases[] = {
      {dshLine("turn/start", 0, R"({"turn":1})"), Disabled::corrupt},  // no header first
      {dshHeader("s", "/p", 3), Disabled::version},
      {dshHeader("s", "/p", 5), Disabled::version},
      {R"({"type":"session","version":4,"id":""})"
       "\n",
       Disabled::corrupt},
      {dshHeader() + dshLine("future/thing", 0), Disabled::version},
      {dshHeader() + dshLine("turn/start", 1, R"({"turn":1})"),
       Disabled::corrupt},  // gap from the start
      {dshHeader() + "not json\n", Disabled::corrupt},
  };
  for (const auto& c : cases) {
    writeFile(path, c.content);
    // A new reader per case, so each file is read from offset 0 and a mismatch disables it at
    // once, with no second pass.
    DeepSeekSessionLogReader fresh;
    Budget budget{1 << 20, 1 << 20};
    const auto s = fresh.refresh(path, Encoding::raw, budget);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->disabled, c.reason) << c.content;
    EXPECT_TRUE(s->caughtUp);
  }
  // One line longer than a read may be.
  DeepSeekSessionLogReader tight(64, 1 << 20);
  writeFile(path, dshHeader() + std::string(200, 'x') + "\n");
  Budget budget{1 << 20, 1 << 20};
  // The header line alone is 69 bytes, so the first 64-byte read already holds no line end while
  // 206 bytes still follow.
  EXPECT_EQ(tight.refresh(path, Encoding::raw, budget)->disabled, Disabled::oversize);
}

TEST_F(DeepSeekLogReaderTest, ResumedFilesStartOverOnceThenSwitchOff) {
  writeFile(path, dshHeader() + dshLine("turn/start", 0, R"({"turn":1})"));
  ASSERT_FALSE(refresh(Encoding::raw)->disabled);
  writeFile(path, dshLine("tool/call", 2), true);  // 1 is missing
  auto s = refresh(Encoding::raw);
  // Resuming expects seq 1 and finds 2. The pass from the start meets the same gap, and that
  // second mismatch switches the file off.
  EXPECT_EQ(s->disabled, Disabled::corrupt);
  // Switched off: not read again until the size changes, then from the start.
  const auto work = ScanWork::capture([&] { s = refresh(Encoding::raw); });
  EXPECT_EQ(work.bytesRead, 0);
  // The rewrite drops the tool/call line, so the size differs from the one recorded when the file
  // was switched off.
  writeFile(path, dshHeader() + dshLine("turn/start", 0, R"({"turn":7})"));
  s = refresh(Encoding::raw);
  EXPECT_FALSE(s->disabled);
  EXPECT_EQ(s->turns.open->turn, 7);

  // A frame that does not end at a line end.
  writeFile(path, zstdFrame(dshHeader()));
  // The change of encoding alone discards the plain-text state, so this starts from a clean
  // offset.
  ASSERT_FALSE(refresh(Encoding::zstd)->disabled);
  writeFile(path, zstdFrame(dshLine("tool/call", 0).substr(0, 20)), true);
  // The 20 decoded bytes end without a line feed, both when resumed and when read again from the
  // start.
  EXPECT_EQ(refresh(Encoding::zstd)->disabled, Disabled::corrupt);
}

TEST_F(DeepSeekLogReaderTest, ReplacedTruncatedOrReencodedFilesStartOver) {
  writeFile(path, dshHeader() + dshLine("turn/start", 0, R"({"turn":1})") +
                      dshLine("turn/start", 1, R"({"turn":2})"));
  EXPECT_EQ(refresh(Encoding::raw)->turns.open->turn, 2);
  writeFile(path, dshHeader() + dshLine("turn/start", 0, R"({"turn":3})"));  // shorter: truncated
  EXPECT_EQ(refresh(Encoding::raw)->turns.open->turn, 3);
  const std::string other = folder / "other";
  writeFile(other,
            dshHeader() + dshLine("turn/start", 0, R"({"turn":4})") + dshLine("tool/call", 1));
  // The new file is longer than the stored offset, so its size would allow resuming; the different
  // inode is what makes the reader start over.
  std::filesystem::rename(other, path);
  EXPECT_EQ(refresh(Encoding::raw)->turns.open->turn, 4);
  EXPECT_EQ(refresh(Encoding::zstd)->disabled, Disabled::corrupt);  // plain bytes read as frames
  std::filesystem::remove(path);
  EXPECT_FALSE(refresh(Encoding::raw));
  // A path that no longer opens loses its stored state as well.
  EXPECT_TRUE(reader.states().empty());
}

TEST_F(DeepSeekLogReaderTest, UnusableFoldersAreDropped) {
  // After C++ and JSON unescaping the folder is C:\work, with one backslash.
  writeFile(path, dshHeader("s", "C:\\\\work"));  // a Windows folder is kept, in "/" form
  EXPECT_EQ(refresh(Encoding::raw)->projectPath, "C:/work");
  // Four bytes shorter than the file before, so the reader sees a truncation and reads the header
  // again.
  writeFile(path, dshHeader("s", "work"));
  EXPECT_EQ(refresh(Encoding::raw)->projectPath, std::nullopt);
  writeFile(path, dshHeader("s", "/a\\tb"));
  // This file is two bytes longer than the last one, so the old reader would resume behind the
  // header and never see the new folder. The escape in it decodes to a tab.
  DeepSeekSessionLogReader fresh;
  Budget budget{1 << 20, 1 << 20};
  EXPECT_EQ(fresh.refresh(path, Encoding::raw, budget)->projectPath, std::nullopt);
}

}  // namespace
}  // namespace oskel::engine
