/*
 * Runs scans of one session's transcript against real files in a scratch folder and checks which
 * file is chosen, how much of it is taken and which turn is reported. A scan gets the cursor of an
 * earlier scan and returns a new one, so the cursor is what links the steps of a test, and the
 * order of writes and scans matters. Work that a budget or the read window cuts off stays recorded
 * in the cursor, and the tests repeat scans until none is outstanding. A few tests build a cursor
 * by hand to drive a single catch-up step.
 */
#include "engine/sources/claude/claude_transcript_execution.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/internet_date_time.h"
#include "engine/sources/claude/claude_paths.h"
#include "engine/sources/claude/claude_transcript_test_lines.h"
#include "engine/sources/tail/tail_test_support.h"

namespace oskel::engine {
namespace {

using CTE = ClaudeTranscriptExecution;
using namespace testing;

// Dereferences the parse without checking it, so only well-formed timestamps may be passed.
base::Instant at(const std::string& ts) {
  return *base::parseInternetDateTimeEither(ts);
}

class ClaudeExecutionTest : public ::testing::Test {
 protected:
  std::string projects() const { return dir / "projects"; }
  // The escaped working folder names the project folder: "/home/me/my_app" becomes
  // "-home-me-my-app". A file written here is therefore one that a scan given cwd can reach
  // without searching other folders.
  std::string transcript() const {
    return projects() + "/" + ClaudePaths::escapedProjectDirectoryName(cwd) + "/s1.jsonl";
  }
  // The budget is taken by reference, so a test can shrink it beforehand and see afterwards what
  // was spent.
  CTE::Evaluation evaluate(const std::optional<CTE::Cursor>& cached, ExecutionBudget& budget,
                           const std::string& session = "s1") {
    return CTE::evaluate(session, cwd, projects(), cached, budget, FileSystemFacade::standard());
  }
  // Gives every call a budget of its own, so what one scan spends cannot cut the next one short.
  CTE::Evaluation evaluate(const std::optional<CTE::Cursor>& cached) {
    auto budget = roomyBudget();
    return evaluate(cached, budget);
  }

  TailScratch dir;
  // The tests create nothing at this path; it serves to derive the project folder's name.
  std::string cwd = "/home/me/my_app";
};

TEST(ClaudePathsTest, EscapedProjectNames) {
  // The colon and the backslash after it each give a dash, so neighbouring replacements are not
  // merged into one.
  EXPECT_EQ(ClaudePaths::escapedProjectDirectoryName("C:\\Users\\me\\my_app"),
            "C--Users-me-my-app");
  EXPECT_EQ(ClaudePaths::escapedProjectDirectoryName("/home/me/proj.v2"), "-home-me-proj-v2");
  // The accented letter is two bytes in UTF-8 but gives one dash, so the escaping counts
  // characters and not bytes.
  EXPECT_EQ(ClaudePaths::escapedProjectDirectoryName("/tmp/caf\xC3\xA9"), "-tmp-caf-");
  // An empty path still gives a name, which keeps the joined path from pointing at the projects
  // folder itself.
  EXPECT_EQ(ClaudePaths::escapedProjectDirectoryName(""), "-");
}

TEST_F(ClaudeExecutionTest, FollowsATurnAcrossScans) {
  writeFile(transcript(), claudeUser("2025-01-02T03:00:00Z", "go") +
                              claudeAssistant("2025-01-02T03:00:01Z", "Bash"));
  auto first = evaluate(std::nullopt);
  ASSERT_TRUE(first.cursor && first.result);
  EXPECT_EQ(first.result->activity, AgentActivityKind::command);
  EXPECT_EQ(first.result->turnStart, at("2025-01-02T03:00:00Z"));
  // Both lines fit into the first read, so the prompt that opens the turn is already found.
  EXPECT_TRUE(first.cursor->resolved);
  EXPECT_EQ(first.cursor->url, transcript());

  // Unchanged: the cursor answers without reading.
  auto same = evaluate(first.cursor);
  EXPECT_EQ(same.cursor, first.cursor);
  EXPECT_EQ(same.result, first.result);

  // A partial line is not taken until its newline arrives.
  const std::string result = claudeToolResult("2025-01-02T03:00:05Z");
  // The first ten bytes hold no newline, so processedTo must stay where it was and the next scan
  // has to read these bytes again together with the rest.
  appendFile(transcript(), result.substr(0, 10));
  auto partial = evaluate(first.cursor);
  ASSERT_TRUE(partial.cursor);
  EXPECT_EQ(partial.cursor->processedTo, first.cursor->processedTo);
  EXPECT_EQ(partial.result->activity, AgentActivityKind::command);
  // Completes the tool result and adds a newer tool. The result record does not open a turn, so
  // the activity moves from command to editing within the same turn.
  appendFile(transcript(), result.substr(10) + claudeAssistant("2025-01-02T03:00:06Z", "Edit"));
  auto grown = evaluate(partial.cursor);
  ASSERT_TRUE(grown.result);
  EXPECT_EQ(grown.result->activity, AgentActivityKind::editing);
  // The file now ends with a newline, so nothing is held back and the processed position equals
  // the file size.
  EXPECT_EQ(grown.cursor->processedTo, LogTail::stamp(transcript())->size);

  // A new prompt opens a new turn.
  appendFile(transcript(), claudeUser("2025-01-02T04:00:00Z", "next"));
  auto next = evaluate(grown.cursor);
  ASSERT_TRUE(next.result);
  EXPECT_EQ(next.result->turnStart, at("2025-01-02T04:00:00Z"));
  // No assistant record follows the new prompt yet. The tool of the previous turn must not leak
  // into this one.
  EXPECT_EQ(next.result->activity, std::nullopt);
}

TEST_F(ClaudeExecutionTest, ReplacedOrMuchGrownFilesAreReadAfresh) {
  writeFile(transcript(), claudeUser("2025-01-02T03:00:00Z", "go") +
                              claudeAssistant("2025-01-02T03:00:01Z", "Read"));
  auto first = evaluate(std::nullopt);
  ASSERT_TRUE(first.cursor);
  auto cursor = *first.cursor;
  // Plants a value that a fresh cursor does not hold. Finding phase 0 later shows that the cached
  // cursor was dropped and not continued.
  cursor.phase = 7;

  // Another file under the same name.
  const std::string replacement = dir / "replacement";
  // The replacement is slightly longer than the old file, so its size alone would pass for an
  // append.
  writeFile(replacement, claudeUser("2025-01-02T05:00:00Z", "again") +
                             claudeAssistant("2025-01-02T05:00:01Z", "Write"));
  std::filesystem::rename(replacement, transcript());
  // Continuing from the old cursor would start in the middle of unrelated content, so the changed
  // file has to be read from scratch.
  auto fresh = evaluate(cursor);
  ASSERT_TRUE(fresh.result);
  EXPECT_EQ(fresh.result->activity, AgentActivityKind::editing);
  EXPECT_EQ(fresh.cursor->phase, 0);

  // Growth by more than 8 MiB is not an append.
  std::string filler;
  // Each filler line names a reading tool, which lets the check below tell the new tail from the
  // older Write record.
  const std::string line = claudeAssistant("2025-01-02T05:00:02Z", "Grep");
  while (filler.size() < 9 * 1024 * 1024) filler += line;
  appendFile(transcript(), filler);
  auto big = evaluate(fresh.cursor);
  ASSERT_TRUE(big.cursor);
  EXPECT_EQ(big.cursor->phase, 0);
  EXPECT_FALSE(big.cursor->resolved);  // the prompt lies beyond the 4 MiB window
  // The read began inside the file, so the bytes before this offset have not been looked at.
  EXPECT_NE(big.cursor->seenFrom, 0u);
  // The activity comes from the newest tool in the window and is reported although the turn's
  // prompt is still unknown.
  EXPECT_EQ(big.result->activity, AgentActivityKind::reading);
}

TEST_F(ClaudeExecutionTest, SearchesProjectsWithoutAWorkingFolder) {
  writeFile(projects() + "/some-other-name/s1.jsonl", claudeUser("2025-01-02T03:00:00Z", "go"));
  auto budget = roomyBudget();
  // An empty working folder acts like an absent one: the transcript is found by its file name in
  // whichever project folder holds it.
  auto e = CTE::evaluate("s1", std::string(), projects(), std::nullopt, budget,
                         FileSystemFacade::standard());
  ASSERT_TRUE(e.cursor);
  EXPECT_EQ(e.cursor->url, projects() + "/some-other-name/s1.jsonl");
  EXPECT_EQ(e.result->turnStart, at("2025-01-02T03:00:00Z"));
  // No folder holds s9.jsonl, and the scan answers with neither cursor nor result.
  auto missing = CTE::evaluate("s9", std::nullopt, projects(), std::nullopt, budget,
                               FileSystemFacade::standard());
  EXPECT_FALSE(missing.cursor || missing.result);
}

// Counts what a scan asks of the file system beside the reads.
class CountingFiles : public FileSystemFacade {
 public:
  // Counts the call and then forwards it to the real file system, so a scan behaves as it would
  // without the counter.
  std::optional<std::vector<std::string>> contentsOfDirectory(const std::string& path,
                                                              bool includeHidden) const override {
    ++listings;
    return standard().contentsOfDirectory(path, includeHidden);
  }
  // Left uncounted, because a look at the known file's attributes is the cost that later scans may
  // still have.
  std::optional<Attributes> attributesOfItem(const std::string& path) const override {
    return standard().attributesOfItem(path);
  }
  bool fileExists(const std::string& path) const override {
    ++tests;
    return standard().fileExists(path);
  }
  // Mutable because the overridden methods are const but still have to count.
  mutable int listings = 0, tests = 0;
};

// A transcript found once is looked at again where it was found: later
// scans neither list the projects folder nor test its folders, until the
// file is gone or the registration's folder names another one.
TEST_F(ClaudeExecutionTest, LaterScansTakeTheTranscriptWhereItWasFound) {
  const std::string elsewhere = projects() + "/some-other-name/s1.jsonl";
  // Gives the search a folder that holds only another session's file, so it has to pass over a
  // folder without a match.
  writeFile(projects() + "/a/other.jsonl", "");
  writeFile(elsewhere, claudeUser("2025-01-02T03:00:00Z", "go"));
  CountingFiles files;
  auto budget = roomyBudget();
  auto first = CTE::evaluate("s1", cwd, projects(), std::nullopt, budget, files);
  ASSERT_TRUE(first.cursor);
  EXPECT_EQ(first.cursor->url, elsewhere);
  // One listing, that of the projects folder, is enough to find the file.
  EXPECT_EQ(files.listings, 1);

  files.listings = files.tests = 0;
  for (int scan = 0; scan < 3; ++scan) {
    // Hands in the first cursor every time, so each of the three scans starts from the same known
    // location.
    auto again = CTE::evaluate("s1", cwd, projects(), first.cursor, budget, files);
    EXPECT_EQ(again.result, first.result);
  }
  EXPECT_EQ(files.listings, 0);
  EXPECT_EQ(files.tests, 3);  // whether the registration's own folder now holds it

  // The registration's folder gets the transcript: it is taken from there.
  writeFile(transcript(), claudeUser("2025-01-02T04:00:00Z", "next"));
  // The file at the cached location still exists, yet the folder named by the registration takes
  // precedence over it.
  auto moved = CTE::evaluate("s1", cwd, projects(), first.cursor, budget, files);
  ASSERT_TRUE(moved.cursor);
  EXPECT_EQ(moved.cursor->url, transcript());
  files.tests = 0;
  (void)CTE::evaluate("s1", cwd, projects(), moved.cursor, budget, files);
  EXPECT_EQ(files.tests, 0);  // found where the registration says: one stat

  // Gone from there: the folder is searched again.
  std::filesystem::remove(transcript());
  auto gone = CTE::evaluate("s1", cwd, projects(), moved.cursor, budget, files);
  ASSERT_TRUE(gone.cursor);
  EXPECT_EQ(gone.cursor->url, elsewhere);
  // The listing count was last reset before the three repeated scans. This single listing
  // therefore belongs to the search after the removal; switching to the registration's folder
  // needed none.
  EXPECT_EQ(files.listings, 1);
}

TEST_F(ClaudeExecutionTest, SessionIdsThatNameOtherFoldersAreRefused) {
  writeFile(projects() + "/x/s1.jsonl", claudeUser("2025-01-02T03:00:00Z", "go"));
  // The file written above is what these ids could reach: joined below the projects folder, "x/s1"
  // would name it directly, and "../x/s1" would name it from any sibling folder.
  for (const char* id : {"", "..", ".", "../x/s1", "x/s1", "a\\b"}) {
    auto budget = roomyBudget();
    auto e = CTE::evaluate(id, std::nullopt, projects(), std::nullopt, budget,
                           FileSystemFacade::standard());
    EXPECT_FALSE(e.cursor || e.result) << id;
    // The entry allowance is untouched, so the id is refused before any folder is enumerated.
    EXPECT_EQ(budget.entriesLeft, 20000) << id;
  }
}

TEST_F(ClaudeExecutionTest, BudgetCutsAreOwedAndCaughtUp) {
  // The prompt is the oldest line and the only named tool comes right after it; the 39 lines above
  // them name no tool.
  std::string body = claudeUser("2025-01-02T03:00:00Z", "go");
  for (int i = 0; i < 40; ++i)
    body += claudeAssistant("2025-01-02T03:00:01Z", i == 0 ? "Bash" : "");
  writeFile(transcript(), body);

  auto budget = roomyBudget();
  budget.parsesLeft = 10;  // the prompt lies 41 lines back
  auto cut = evaluate(std::nullopt, budget);
  ASSERT_TRUE(cut.cursor);
  // Ten parses cover only lines without a tool or prompt, so no result is given, while the cursor
  // remembers that older lines are still owed.
  EXPECT_FALSE(cut.result);
  EXPECT_FALSE(cut.cursor->resolved);
  EXPECT_TRUE(cut.cursor->hasOutstandingWork());

  // Later scans catch up step by step until the prompt is found.
  auto cursor = *cut.cursor;
  std::optional<CTE::Result> result;
  // The bound turns a search that never finishes into a failed check instead of an endless loop.
  for (int scan = 0; scan < 20 && cursor.hasOutstandingWork(); ++scan) {
    auto b = roomyBudget();
    auto e = evaluate(cursor, b);
    cursor = *e.cursor;
    result = e.result;
  }
  EXPECT_FALSE(cursor.hasOutstandingWork());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->turnStart, at("2025-01-02T03:00:00Z"));
  // The newest tool of the turn lay in the part that was owed.
  EXPECT_EQ(result->activity, AgentActivityKind::command);
}

TEST_F(ClaudeExecutionTest, CatchUpStepsRotate) {
  CTE::Cursor c;
  c.url = dir / "absent.jsonl";  // every step fails to read: only the rotation shows
  // Leaves bytes 10 to 20 owed and everything before byte 10 unseen, so work is outstanding
  // whichever step the phase selects.
  c.pendingFrom = 10;
  c.pendingTo = 20;
  c.seenFrom = 10;
  auto budget = roomyBudget();
  // The phase advances by one even when the step achieves nothing, so one failing kind of step
  // cannot hold up the others. It is kept in eight bits, hence 255 is followed by 0.
  for (auto [phase, next] : {std::pair{1, 2}, std::pair{2, 3}, std::pair{255, 0}}) {
    c.phase = static_cast<std::uint8_t>(phase);
    EXPECT_EQ(CTE::catchUpStep(c, budget).phase, next);
  }
}

TEST_F(ClaudeExecutionTest, InertBottomRangeIsPassedWithoutDecoding) {
  std::string inertLines;
  // These lines contain neither "user" in quotes nor a backslash, so anyMarker answers false for
  // them, and their empty content names no tool.
  for (int i = 0; i < 5; ++i)
    inertLines += R"({"type":"assistant","message":{"content":[]}})"
                  "\n";
  writeFile(transcript(), inertLines);
  CTE::Cursor c;
  c.url = transcript();
  c.pendingFrom = 0;
  c.pendingTo = inertLines.size();
  c.seenFrom = 1;
  c.resolved = true;
  auto budget = roomyBudget();
  auto after = CTE::drainBottom(c, budget);
  // Equal counts mean that not a single line was decoded, while the range is still emptied.
  EXPECT_EQ(budget.parsesLeft, roomyBudget().parsesLeft);
  EXPECT_TRUE(after.rangeEmpty());
}

TEST_F(ClaudeExecutionTest, APromptFarBackIsFoundByLaterScans) {
  std::string body =
      claudeUser("2025-01-02T03:00:00Z", "go") + claudeAssistant("2025-01-02T03:00:01Z", "Write");
  // The filler names no tool, so the editing activity expected at the end can only come from the
  // record beside the prompt.
  const std::string filler = claudeAssistant("2025-01-02T03:00:02Z");
  while (body.size() < 6 * 1024 * 1024) body += filler;
  writeFile(transcript(), body);
  auto first = evaluate(std::nullopt);
  ASSERT_TRUE(first.cursor);
  // The body is 6 MiB and the window 4 MiB, so the first scan cannot reach the prompt at the start
  // of the file.
  EXPECT_TRUE(first.cursor->hasOutstandingWork());
  auto cursor = *first.cursor;
  std::optional<CTE::Result> result;
  for (int scan = 0; scan < 30 && cursor.hasOutstandingWork(); ++scan) {
    auto e = evaluate(cursor);
    cursor = *e.cursor;
    result = e.result;
  }
  EXPECT_FALSE(cursor.hasOutstandingWork());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->turnStart, at("2025-01-02T03:00:00Z"));
  EXPECT_EQ(result->activity, AgentActivityKind::editing);
}

TEST_F(ClaudeExecutionTest, HostileTranscriptsNeverBreakTheReader) {
  const std::string fixture = std::string(OSKEL_TESTDATA_DIR) + "/testdata/claude_hostile.jsonl";
  std::ifstream in(fixture, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A fixture that cannot be opened reads as empty, which would let the rest run without its
  // hostile lines.
  ASSERT_FALSE(bytes.empty());
  // This is a well-formed prompt of the same session but without a timestamp, and its single line
  // is longer than the 4 MiB window.
  std::string huge = R"({"type":"user","sessionId":"s1","message":{"content":")" +
                     std::string(5 * 1024 * 1024, 'y') + "\"}}\n";
  writeFile(transcript(), bytes + huge + claudeAssistant("2025-01-02T03:00:09Z", "Glob"));
  auto e = evaluate(std::nullopt);
  ASSERT_TRUE(e.cursor);
  // The 5 MB prompt never fits a window: the search goes on below it.
  EXPECT_FALSE(e.cursor->resolved);
  ASSERT_TRUE(e.result);
  EXPECT_EQ(e.result->activity, AgentActivityKind::reading);
  auto cursor = *e.cursor;
  for (int scan = 0; scan < 10 && cursor.hasOutstandingWork(); ++scan)
    cursor = *evaluate(cursor).cursor;
  EXPECT_TRUE(cursor.resolved);
  // No line built in this test carries this time, so the turn start must come from the fixture:
  // the search passed the oversized line and found the prompt below it.
  EXPECT_EQ(cursor.result.turnStart, at("2025-01-02T03:00:00Z"));
}

}  // namespace
}  // namespace oskel::engine
