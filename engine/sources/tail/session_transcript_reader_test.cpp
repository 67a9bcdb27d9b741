/*
 * Exercises SessionTranscriptReader on real files in a scratch folder, built from one-line JSON
 * records. The fixture gives the reader an opener that wraps the opened file in WatchedFile, so a
 * test can see in Reads which ranges were asked for and can make reads fail. SmallSettings shrinks
 * the shared sizes, which lets short files reach the window, widening and restart paths. Step
 * lines are 77 to 79 bytes long here, and the expected counts follow from that and the window
 * sizes.
 */
#include "engine/sources/tail/session_transcript_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "engine/sources/tail/tail_test_support.h"

namespace oskel::engine {
namespace {

using testing::appendFile;
using testing::TailScratch;
using testing::writeFile;

// Small sizes for the process-wide settings, restored afterwards.
class SmallSettings {
 public:
  // The old sizes are saved before the new ones are written, and the destructor puts them back
  // even when an ASSERT leaves the test early. A reader built earlier sees the change too, because
  // it looks the sizes up at each use.
  explicit SmallSettings(SessionTranscriptReader::Settings s)
      : saved_(SessionTranscriptReader::settings()) {
    SessionTranscriptReader::settings() = s;
  }
  ~SmallSettings() { SessionTranscriptReader::settings() = saved_; }

 private:
  SessionTranscriptReader::Settings saved_;
};

// The text goes into the JSON as it is, so it must hold no quote, backslash or line feed. A prompt
// line takes 41 bytes plus its text.
std::string prompt(const std::string& text) {
  return R"({"type":"user","message":{"content":")" + text + "\"}}\n";
}
// A line is 76 bytes plus the digits of i: 77 for step(7), 78 for step(10), 79 for step(100).
std::string step(int i) {
  return R"({"type":"assistant","message":{"content":[{"type":"text","text":"step )" +
         std::to_string(i) + "\"}]}}\n";
}
std::string steps(int from, int to) {
  std::string out;
  for (int i = from; i < to; ++i) out += step(i);
  return out;
}

std::vector<std::string> texts(const TranscriptSnapshot& s) {
  std::vector<std::string> out;
  for (const auto& e : s.entries) out.push_back(e.text);
  return out;
}

// Records every read; fails them while `failing` is set.
struct Reads {
  std::vector<std::pair<std::uint64_t, std::int64_t>> calls;
  bool failing = false;
};

class WatchedFile final : public TailFile {
 public:
  WatchedFile(std::unique_ptr<TailFile> inner, Reads& reads)
      : inner_(std::move(inner)), reads_(reads) {}
  std::optional<std::uint64_t> size() override { return inner_->size(); }
  std::optional<std::string> read(std::uint64_t at, std::int64_t count) override {
    // Recorded before the failure check, so failed attempts are listed as well.
    reads_.calls.emplace_back(at, count);
    if (reads_.failing) return std::nullopt;
    return inner_->read(at, count);
  }

 private:
  std::unique_ptr<TailFile> inner_;
  Reads& reads_;
};

TailFileOpener watched(Reads& reads) {
  return [&reads](const std::string& path) -> std::unique_ptr<TailFile> {
    auto inner = LogTail::openPolite(path);
    if (!inner) return nullptr;
    return std::make_unique<WatchedFile>(std::move(inner), reads);
  };
}

// Members are built in this order and destroyed in reverse: the folder exists before the path and
// the reader name it, and reads outlives the reader whose opener refers to it.
class SessionTranscriptReaderTest : public ::testing::Test {
 protected:
  TailScratch scratch;
  std::string path = scratch.path() + "/s.jsonl";
  Reads reads;
  SessionTranscriptReader reader{path, SessionTranscriptReader::Format::claude, watched(reads)};
};

TEST_F(SessionTranscriptReaderTest, ASmallFileIsReadWholeAndThenOnlyItsGrowth) {
  writeFile(path, prompt("Fix it") + steps(0, 3));
  auto first = reader.refresh();
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->task);
  EXPECT_EQ(first->task->text, "Fix it");
  EXPECT_EQ(texts(*first), (std::vector<std::string>{"Fix it", "step 0", "step 1", "step 2"}));
  EXPECT_FALSE(first->olderOmitted);
  EXPECT_EQ(first->fileSize, std::filesystem::file_size(path));
  EXPECT_TRUE(first->modifiedAt);

  reads.calls.clear();
  EXPECT_EQ(reader.refresh(), first);
  EXPECT_TRUE(reads.calls.empty());  // unchanged: nothing read

  // A line still being written is not consumed; once complete it is, whole.
  const std::string line = step(3);
  const std::uint64_t before = reader.offset();
  appendFile(path, line.substr(0, 20));
  auto partial = reader.refresh();
  ASSERT_TRUE(partial);
  // The 20 extra bytes make the size differ from the offset, so a new snapshot is built with the
  // same entries.
  EXPECT_EQ(partial->entries, first->entries);
  EXPECT_EQ(partial->fileSize, first->fileSize + 20);
  EXPECT_EQ(reader.offset(), before);
  appendFile(path, line.substr(20));
  auto whole = reader.refresh();
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->entries.back().text, "step 3");
  EXPECT_EQ(whole->entries.back().id, std::to_string(before) + ".0");
  EXPECT_EQ(reads.calls.back().first, before);  // only the appended bytes
}

TEST_F(SessionTranscriptReaderTest, TooFewStepsInTheTailWidenTheWindow) {
  const std::string head = prompt("The task");
  const std::string body = steps(0, 40);
  writeFile(path, head + body);
  SmallSettings small({.headBytes = 256,
                       .tailBytes = 500,
                       .wideTailBytes = 1 << 20,
                       .maxAppendBytes = 1 << 20,
                       .maxEntries = 400,
                       .minEntries = 10});
  // The last 500 bytes hold six whole lines of 78 bytes, fewer than the 10 wanted. The wide window
  // covers all 3159 bytes, so the second pass starts at 0 and finds the prompt and 40 steps.
  auto s = reader.refresh();
  ASSERT_TRUE(s);
  EXPECT_TRUE(reader.startedAtZero());
  EXPECT_FALSE(s->olderOmitted);
  EXPECT_EQ(s->entries.size(), 41u);
  EXPECT_EQ(s->task->text, "The task");
}

TEST_F(SessionTranscriptReaderTest, ALongFileTakesItsTaskFromTheHead) {
  writeFile(path, prompt("<command-name>x</command-name>") + prompt("The task") + steps(0, 200));
  SmallSettings small({.headBytes = 256,
                       .tailBytes = 500,
                       .wideTailBytes = 1000,
                       .maxAppendBytes = 1 << 20,
                       .maxEntries = 400,
                       .minEntries = 80});
  auto s = reader.refresh();
  ASSERT_TRUE(s);
  EXPECT_FALSE(reader.startedAtZero());
  EXPECT_TRUE(s->olderOmitted);
  ASSERT_TRUE(s->task);
  EXPECT_EQ(s->task->text, "The task");
  // The first prompt line is 71 bytes long, so the line of the real task starts at 71 and its id
  // is 71.0.
  EXPECT_EQ(s->task->id, std::to_string(prompt("<command-name>x</command-name>").size()) + ".0");
  // The wide window's first partial line is dropped; the rest is whole.
  EXPECT_EQ(s->entries.back().text, "step 199");
  // Lines here are 79 bytes, so 1000 bytes hold 12 whole ones and the bound is 13.
  EXPECT_LT(s->entries.size(), 1000u / step(100).size() + 1);
  for (const auto& e : s->entries) EXPECT_NE(e.kind, TranscriptEntry::Kind::user);
}

TEST_F(SessionTranscriptReaderTest, GrowthBeyondTheAppendLimitRestarts) {
  const std::string start = steps(0, 10);
  writeFile(path, start);
  const std::string growth = steps(10, 20);
  // The first ten lines are 770 bytes and growth is 780, so the first refresh still reads the
  // whole file. With minEntries at 0 no window is widened.
  SmallSettings small({.headBytes = 256,
                       .tailBytes = static_cast<std::int64_t>(growth.size()),
                       .wideTailBytes = static_cast<std::int64_t>(growth.size()),
                       .maxAppendBytes = growth.size(),
                       .maxEntries = 400,
                       .minEntries = 0});
  ASSERT_TRUE(reader.refresh());
  appendFile(path, growth);  // exactly the limit: read on
  auto grown = reader.refresh();
  ASSERT_TRUE(grown);
  EXPECT_EQ(grown->entries.size(), 20u);

  appendFile(path, growth + "\n");  // one byte more: restart from the tail
  // 781 new bytes exceed the limit of 780. The window of 780 bytes then starts one byte into the
  // line of step 10, whose rest is dropped, leaving the nine steps 11 to 19; the empty last line
  // is skipped.
  auto restarted = reader.refresh();
  ASSERT_TRUE(restarted);
  EXPECT_TRUE(restarted->olderOmitted);
  EXPECT_EQ(texts(*restarted).back(), "step 19");
  EXPECT_LT(restarted->entries.size(), 10u);
}

TEST_F(SessionTranscriptReaderTest, AReplacedOrTruncatedFileStartsOver) {
  writeFile(path, prompt("Old") + steps(0, 5));
  ASSERT_TRUE(reader.refresh());
  const std::string other = scratch.path() + "/other.jsonl";
  writeFile(other, prompt("New") + step(9));
  std::filesystem::rename(other, path);  // another file index, maybe a larger size
  auto replaced = reader.refresh();
  ASSERT_TRUE(replaced);
  EXPECT_EQ(texts(*replaced), (std::vector<std::string>{"New", "step 9"}));
  EXPECT_EQ(replaced->task->text, "New");

  const auto identity = reader.identity();
  // Writing in place keeps the inode, so the restart comes from the size alone: 77 bytes against
  // an offset of 121. The builder is made anew, so the earlier task goes too.
  writeFile(path, step(7));  // same file, shorter
  auto truncated = reader.refresh();
  ASSERT_TRUE(truncated);
  EXPECT_EQ(reader.identity(), identity);
  EXPECT_EQ(texts(*truncated), (std::vector<std::string>{"step 7"}));
  EXPECT_FALSE(truncated->task);
}

TEST_F(SessionTranscriptReaderTest, AWindowWithoutALineFeedConsumesNothing) {
  const std::string longLine =
      R"({"type":"assistant","message":{"content":[{"type":"text","text":")" +
      std::string(3000, 'x') + "\"}]}}";
  writeFile(path, longLine);
  SmallSettings small({.headBytes = 256,
                       .tailBytes = 1000,
                       .wideTailBytes = 1000,
                       .maxAppendBytes = 1 << 20,
                       .maxEntries = 400,
                       .minEntries = 80});
  // The line is 3070 bytes long and the window starts at 2070. Neither the window nor the 256 head
  // bytes hold a line feed, so nothing is parsed, yet refresh succeeds.
  auto s = reader.refresh();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->entries.empty());
  EXPECT_EQ(reader.offset(), longLine.size() - 1000);
  // Completing it: the fragment from the window's start is no JSON and is
  // skipped; what follows is read.
  appendFile(path, "\n" + step(1));
  s = reader.refresh();
  ASSERT_TRUE(s);
  EXPECT_EQ(texts(*s), (std::vector<std::string>{"step 1"}));
}

TEST_F(SessionTranscriptReaderTest, FailedReads) {
  EXPECT_FALSE(reader.refresh());  // no file yet
  EXPECT_FALSE(reader.identity());
  writeFile(path, steps(0, 2));
  reads.failing = true;
  EXPECT_FALSE(reader.refresh());  // the restart's read failed: identity cleared
  EXPECT_FALSE(reader.identity());
  reads.failing = false;
  ASSERT_TRUE(reader.refresh());
  const std::uint64_t offset = reader.offset();
  appendFile(path, step(2));
  reads.failing = true;
  EXPECT_FALSE(reader.refresh());  // the appended bytes: the same are tried next time
  EXPECT_EQ(reader.offset(), offset);
  reads.failing = false;
  auto s = reader.refresh();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->entries.size(), 3u);
}

TEST_F(SessionTranscriptReaderTest, HostileLinesAreSkipped) {
  std::string deep;
  for (int i = 0; i < 100'000; ++i) deep += "[";
  writeFile(path, deep + "\n" + "{not json\n" + "[1,2]\n\n" + std::string(5'000'000, ' ') + "{}\n" +
                      step(1));
  // The file is over 5 MB, so the first window of 2 MiB starts inside the run of spaces and yields
  // one step. That is below minEntries, and the wide window then takes in the whole file with its
  // bad lines.
  auto s = reader.refresh();
  ASSERT_TRUE(s);
  EXPECT_EQ(texts(*s), (std::vector<std::string>{"step 1"}));
}

TEST(SessionTranscriptReader, CodexRolloutsAndOtherKinds) {
  TailScratch scratch;
  const std::string path = scratch.path() + "/rollout.jsonl";
  writeFile(
      path,
      R"({"type":"event_msg","payload":{"type":"user_message","message":"Ship it"}})"
      "\n"
      R"({"type":"event_msg","payload":{"type":"item_completed","item":{"type":"AgentMessage","content":[{"text":"Shipped."}]}}})"
      "\n");
  auto reader = SessionTranscriptReader::forKind(path, AgentKind::codex);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->format(), SessionTranscriptReader::Format::codex);
  auto s = reader->refresh();
  ASSERT_TRUE(s);
  // The user message starts at offset 0 and becomes the task; the entries hold the agent's answer
  // alone.
  EXPECT_EQ(s->task->id, "chat:0.0");
  EXPECT_EQ(texts(*s), (std::vector<std::string>{"Shipped."}));
  EXPECT_EQ(SessionTranscriptReader::forKind(path, AgentKind::claude)->format(),
            SessionTranscriptReader::Format::claude);
  EXPECT_FALSE(SessionTranscriptReader::forKind(path, AgentKind::opencode));
}

}  // namespace
}  // namespace oskel::engine
