/*
 * Drives the transcript reader over real files in a scratch folder and checks the fold, the gates,
 * the window and resumed reads. Most tests append lines, call advance() and look at the one cursor
 * the fixture keeps, so each call continues where the last one stopped.
 */
#include "engine/sources/qwen/qwen_transcript.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/scratch_folder.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;
using R = QwenTranscriptReader;

// Derives the other ids from the prompt: p1 gives promptId h-p1 and uuid u-p1. The extra text is
// pasted in as raw JSON and must begin with a comma.
std::string userLine(const std::string& prompt, const std::string& ts = "2026-01-01T10:00:00.000Z",
                     const std::string& extra = "") {
  return R"({"version":"0.27.1","sessionId":"s1","type":"user","timestamp":")" + ts +
         R"(","daemonPromptId":")" + prompt + R"(","promptId":"h-)" + prompt + R"(","uuid":"u-)" +
         prompt + R"(","cwd":"/work/app")" + extra + "}\n";
}
// Carries only the promptId, h-p1 for p1, which is how the reader ties it to the turn.
std::string assistantLine(const std::string& prompt, const std::string& usage) {
  return R"({"version":"0.27.1","sessionId":"s1","type":"assistant","promptId":"h-)" + prompt +
         R"(","model":"qwen3-coder","usageMetadata":)" + usage + "}\n";
}
// The payload names the plain prompt, without the h- prefix, and endedAt is pasted in as a bare
// number.
std::string resultLine(const std::string& prompt, const std::string& state,
                       const std::string& endedAt) {
  return R"({"version":"0.27.1","sessionId":"s1","type":"system","subtype":"turn_result","systemPayload":{"promptId":")" +
         prompt + R"(","state":")" + state + R"(","endedAt":)" + endedAt + "}}\n";
}

class Transcript : public ::testing::Test {
 protected:
  void append(const std::string& bytes) {
    std::ofstream(path_, std::ios::app | std::ios::binary) << bytes;
  }
  // The budget is a copy, so each call starts with the full amount; what persists between calls is
  // cursor_.
  R::Status advance(std::int64_t budget = 1 << 30) {
    return R::advance(cursor_, path_, "s1", budget, base::now() + 3600, base::now);
  }
  base::testing::ScratchFolder dir_{"oskel-qwen-transcript-"};
  std::string path_ = dir_ / "s1.jsonl";
  QwenTranscriptCursor cursor_;
};

TEST_F(Transcript, FoldsATurnFromStartToResult) {
  append(userLine("p1") +
         assistantLine("p1", R"({"totalTokenCount":100,"candidatesTokenCount":10})"));
  append(assistantLine("p1", R"({"totalTokenCount":250,"thoughtsTokenCount":5})"));
  append(assistantLine("other", R"({"totalTokenCount":999})"));  // another prompt's line
  EXPECT_EQ(advance(), R::Status::done);
  const auto& f = cursor_.fold;
  EXPECT_EQ(f.promptID, "p1");
  // 100 + 250; the 999 belongs to h-other and is left out.
  EXPECT_EQ(f.total, 350);
  EXPECT_EQ(f.output, 15);
  EXPECT_EQ(f.model, "qwen3-coder");
  EXPECT_EQ(f.folder, "/work/app");
  EXPECT_FALSE(f.end);
  append(resultLine("other", "completed", "1767261700000"));
  append(resultLine("p1", "error", "1767261700000"));
  EXPECT_EQ(advance(), R::Status::done);
  EXPECT_EQ(cursor_.fold.reason, "error");
  EXPECT_EQ(cursor_.fold.end, base::Instant::fromUnixSeconds(1767261700));
  EXPECT_EQ(advance(), R::Status::done);  // unchanged: nothing read
}

TEST_F(Transcript, LinesThatCannotBeTrusted) {
  // A count of 1.5 is not whole, so it is dropped and the usage marked as lost.
  append(userLine("p1") + assistantLine("p1", R"({"totalTokenCount":1.5})"));
  advance();
  EXPECT_TRUE(cursor_.fold.usageLost);
  append(userLine("p2", "2026-01-01T10:01:00Z", R"(,"isSidechain":false)"));  // ignored
  // The prompt matches, but an end time of 0 is refused: the turn stays open and becomes
  // uncertain.
  append(resultLine("p1", "completed", "0"));
  advance();
  EXPECT_EQ(cursor_.fold.promptID, "p1");
  EXPECT_TRUE(cursor_.fold.uncertain);
  // A 2 MiB line is skipped whole; the next one is read.
  append(std::string(2 << 20, 'x') + "\n" + userLine("p3", "2026-01-01T10:02:00Z"));
  advance();
  EXPECT_EQ(cursor_.fold.promptID, "p3");
  // The start of p3 builds a new fold, which clears the doubt left by both the bad result and the
  // long line.
  EXPECT_FALSE(cursor_.fold.uncertain);
}

TEST_F(Transcript, GatesDisableTheFile) {
  append(R"({"version":"0.26.9","sessionId":"s1","type":"user"})"
         "\n");
  EXPECT_EQ(advance(), R::Status::disabled);
  EXPECT_EQ(cursor_.disabled, QwenTranscriptCursor::Disabled::version);
  append(userLine("p1"));
  EXPECT_EQ(advance(), R::Status::disabled);  // sticky for this file
  // Replaced by another file (written aside while the old one still exists).
  std::ofstream(path_ + ".new")
      << R"({"version":"0.27.0","sessionId":"s1","type":"system","subtype":"managed_session_start"})"
         "\n";
  fs::rename(path_ + ".new", path_);
  EXPECT_EQ(advance(), R::Status::disabled);  // a new file: reset, then refused again
  EXPECT_EQ(cursor_.disabled, QwenTranscriptCursor::Disabled::managedFormat);
  // One reset for the first open and one for the replacing file; the call in between was refused
  // without a reset.
  EXPECT_EQ(cursor_.resets, 2);
}

TEST_F(Transcript, WindowAndPartialLines) {
  // 9 MiB of lines that are not JSON. They exceed the 8 MiB window and make the fold uncertain
  // without disabling the file.
  std::string filler;
  while (filler.size() < (9u << 20)) filler += std::string(1000, 'f') + "\n";
  append(filler + userLine("late"));
  EXPECT_EQ(advance(), R::Status::done);
  EXPECT_EQ(cursor_.fold.promptID, "late");
  EXPECT_GE(cursor_.bytesRead, 8u << 20);
  EXPECT_LE(cursor_.bytesRead, (8u << 20) + 1);

  // The file is about to be removed and written anew, so the test starts over with an unused
  // cursor.
  QwenTranscriptCursor fresh;
  cursor_ = fresh;
  fs::remove(path_);
  const std::string line = userLine("p1");
  append(line.substr(0, 30));
  // Done means all bytes were seen, not that a turn was found: the 30 bytes hold no newline yet.
  EXPECT_EQ(advance(), R::Status::done);
  EXPECT_FALSE(cursor_.fold.promptID);
  append(line.substr(30));
  EXPECT_EQ(advance(), R::Status::done);
  EXPECT_EQ(cursor_.fold.promptID, "p1");
  // With no budget the reader stops before it opens the file, even though nothing is left to read.
  EXPECT_EQ(advance(0), R::Status::stopped);
}

TEST(QwenTranscriptReader, Versions) {
  for (const char* ok : {"0.27.0", "0.27.1", "0.99.0"}) EXPECT_TRUE(R::isVerifiedVersion(ok)) << ok;
  // The major number must be 0 and the minor at least 27, so 1.0.0 is refused while 0.99.0 passes.
  for (const char* bad : {"0.26.9", "1.0.0", "0.27", "0.27.x", "0..1", ""})
    EXPECT_FALSE(R::isVerifiedVersion(bad)) << bad;
}

}  // namespace
}  // namespace oskel::engine
