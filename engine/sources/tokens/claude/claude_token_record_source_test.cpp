/*
 * Checks the parts of the token source that work without a source object: listing projects roots,
 * reading one transcript into a state, telling whether it is settled, choosing a claim's owner and
 * picking a session's latest model. The reading tests write real files to a scratch folder and go
 * through the `scan` helper, passing one state from call to call so that resuming, restarting and
 * failing can be told apart by its output sum and committed offset. The other tests mostly build
 * their folders, states and claims in memory.
 */
#include "engine/sources/tokens/claude/claude_token_record_source.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/scratch_folder.h"

namespace oskel::engine {
namespace {

using Source = ClaudeTokenRecordSource;
using Outcome = Source::ScanOutcome;
const TokenCalendar kUtc = TokenCalendar::utc();

// Lists just the folders put into `folders` and reports no attributes for any item, so a test's
// roots depend on its own map and not on the machine it runs on.
class FakeFs final : public FileSystemFacade {
 public:
  std::optional<std::vector<std::string>> contentsOfDirectory(const std::string& path,
                                                              bool) const override {
    // A folder not in the map gives no listing at all, which is different from an empty one. The
    // `none` instance relies on this to stand for a home without session folders.
    auto it = folders.find(path);
    if (it == folders.end()) return std::nullopt;
    return it->second;
  }
  std::optional<Attributes> attributesOfItem(const std::string&) const override {
    return std::nullopt;
  }
  bool fileExists(const std::string& path) const override { return folders.count(path) > 0; }
  std::map<std::string, std::vector<std::string>> folders;
};

// A reply without message id: it adds to its bucket every time it is folded.
std::string unkeyed(int output) {
  // The line ends in a newline because a line without one counts as unfinished and is held back.
  return R"({"type":"assistant","timestamp":"2024-05-02T10:00:00Z","sessionId":"s","message":{"model":"opus",)"
         R"("usage":{"input_tokens":1,"output_tokens":)" +
         std::to_string(output) + "}}}\n";
}

// Sums over all buckets, so the result does not depend on how replies are grouped. As these
// replies carry no id to match copies by, a line folded twice shows as a larger sum.
std::int64_t bucketOutput(const ClaudeTranscriptFileState& state) {
  std::int64_t sum = 0;
  for (const auto& [key, bucket] : state.unkeyedBuckets) sum += bucket.totals.output.value_or(0);
  return sum;
}

// Takes the signature anew on each call, so bytes appended between two calls are part of what the
// second one sees. The default share of 1 MiB is far more than the short transcripts here, which a
// single call therefore reads to the end.
Outcome scan(const std::string& path, ClaudeTranscriptFileState& state, bool incremental,
             std::int64_t share = 1 << 20,
             const Source::LineReader& reader = TokenUsageJsonl::scanBounded) {
  return Source::scanFile(path, state, TokenLogFileSignature::read(path), incremental, share, kUtc,
                          "fallback", false, std::nullopt, reader);
}

TEST(ClaudeTokenRecordSource, ProjectsRoots) {
  const std::string home = "home";
  const std::string app =
      joinPath(joinPath(joinPath(home, "Library"), "Application Support"), "Claude");
  const auto projectsIn = [](const std::string& folder) {
    return joinPath(joinPath(folder, ".claude"), "projects");
  };
  const std::vector<std::string> standard = {
      joinPath(joinPath(joinPath(home, ".config"), "claude"), "projects"), projectsIn(home)};
  FakeFs none;

  EXPECT_EQ(Source::projectsRoots(std::nullopt, {}, home, none), standard);
  // An empty override is still an override: it gives no roots, even though the environment names a
  // configuration folder.
  EXPECT_EQ(
      Source::projectsRoots(std::vector<std::string>{}, {{"CLAUDE_CONFIG_DIR", "cfg"}}, home, none),
      std::vector<std::string>{});

  // The blanks around the value are trimmed, and the configured folder comes before the two
  // standard ones, hence three roots.
  auto configured =
      Source::projectsRoots(std::nullopt, {{"CLAUDE_CONFIG_DIR", " cfg \t\n"}}, home, none);
  ASSERT_EQ(configured.size(), 3u);
  EXPECT_EQ(configured[0], joinPath("cfg", "projects"));
  EXPECT_EQ(Source::projectsRoots(std::nullopt, {{"CLAUDE_CONFIG_DIR", " \r\n"}}, home, none),
            standard);

  FakeFs sessions;
  std::vector<std::string> many;
  for (int i = 0; i < 300; ++i) many.push_back("e" + std::to_string(i));
  sessions.folders[joinPath(app, "claude-code-sessions")] = many;
  sessions.folders[joinPath(app, "local-agent-mode-sessions")] = {"last"};
  const auto roots = Source::projectsRoots(std::nullopt, {}, home, sessions);
  // The limit holds for each session folder separately. Of the 300 entries e0 to e255 are used, at
  // indexes 2 to 257, and the second folder still adds its single entry.
  ASSERT_EQ(roots.size(), 2u + 256u + 1u);
  EXPECT_EQ(roots[2], projectsIn(joinPath(joinPath(app, "claude-code-sessions"), "e0")));
  EXPECT_EQ(roots[257], projectsIn(joinPath(joinPath(app, "claude-code-sessions"), "e255")));
  EXPECT_EQ(roots.back(), projectsIn(joinPath(joinPath(app, "local-agent-mode-sessions"), "last")));
}

TEST(ClaudeTokenRecordSource, ReadsInSharesAndCountsEachLineOnce) {
  base::testing::ScratchFolder folder;
  const std::string lines = unkeyed(10) + unkeyed(20) + unkeyed(30);
  const auto path = folder.write("t.jsonl", lines);
  const auto size = static_cast<std::int64_t>(lines.size());

  ClaudeTranscriptFileState state;
  // The three lines are equally long, so half the size covers one and a half of them. One line is
  // folded, while `bytesRead` also counts the half line.
  auto first = scan(path, state, false, size / 2);
  EXPECT_EQ(first.kind, Outcome::Kind::scanned);
  EXPECT_FALSE(first.caughtUp);
  EXPECT_EQ(first.bytesRead, size / 2);
  EXPECT_EQ(first.linesSeen, 1);
  EXPECT_EQ(state.timeZoneIdentifier, kUtc.timeZoneID());

  auto rest = scan(path, state, true);
  // The second read takes just the remaining bytes, so the half line from the first read must have
  // been carried over in the state for both remaining lines to count.
  EXPECT_EQ(rest, (Outcome{Outcome::Kind::scanned, true, size - size / 2, 2}));
  EXPECT_EQ(bucketOutput(state), 60);
  EXPECT_EQ(state.committedOffset, size);
  // `fileIsSettled` sees only the state and the metadata, so the outcome's flag has to be stored
  // in the state first.
  state.caughtUp = rest.caughtUp;
  EXPECT_TRUE(Source::fileIsSettled(state, *TokenFileMeta::lstat(path)));

  // Starting over forgets what was folded before.
  EXPECT_TRUE(scan(path, state, false).caughtUp);
  EXPECT_EQ(bucketOutput(state), 60);
}

TEST(ClaudeTokenRecordSource, LineAcrossAReadChunkCountsOnce) {
  // The reply and its workspace lie across the reader's chunk boundary.
  base::testing::ScratchFolder folder;
  // Dropping the opening brace of the reply lets the `cwd` field be put in front while the line
  // stays one valid object.
  const std::string reply = R"({"cwd":"/work/a",)" + unkeyed(9).substr(1);
  std::string filler = R"({"type":"user","message":")";
  // The 3 stands for the closing quote, brace and newline added below. The filler line thus ends
  // half a reply before the chunk boundary, which puts `cwd` in the first chunk and the usage
  // figures in the second.
  filler += std::string(
      static_cast<std::size_t>(TokenUsageJsonl::kChunkBytes) - reply.size() / 2 - filler.size() - 3,
      'x');
  filler += "\"}\n";
  const auto path = folder.write("t.jsonl", filler + reply + unkeyed(1));
  ASSERT_LT(filler.size(), static_cast<std::size_t>(TokenUsageJsonl::kChunkBytes));
  ASSERT_GT(filler.size() + reply.size(), static_cast<std::size_t>(TokenUsageJsonl::kChunkBytes));

  ClaudeTranscriptFileState state;
  const auto outcome = scan(path, state, false, 4 << 20);
  EXPECT_TRUE(outcome.caughtUp);
  EXPECT_EQ(outcome.linesSeen, 3);
  // 9 + 1; folding the split reply twice would give 19.
  EXPECT_EQ(bucketOutput(state), 10);
  EXPECT_EQ(state.workspaceTable, std::vector<std::string>{"/work/a"});
}

TEST(ClaudeTokenRecordSource, UnfinishedLastLineWaits) {
  base::testing::ScratchFolder folder;
  const auto path = folder.write("t.jsonl", unkeyed(5) + R"({"type":"assistant","mess)");
  ClaudeTranscriptFileState state;
  const auto outcome = scan(path, state, false);
  EXPECT_FALSE(outcome.caughtUp);
  ASSERT_TRUE(state.resumeState);
  // The committed offset stops after the last complete line. The fragment is kept in
  // `resumeState`, so the file counts as settled although the read did not catch up.
  EXPECT_EQ(state.committedOffset, static_cast<std::int64_t>(unkeyed(5).size()));
  EXPECT_TRUE(Source::fileIsSettled(state, *TokenFileMeta::lstat(path)));

  // The temporary stream is destroyed at the end of the statement, which writes the byte out
  // before the metadata is read. The larger size alone ends the settled condition.
  std::ofstream(path, std::ios::binary | std::ios::app) << "x";
  EXPECT_FALSE(Source::fileIsSettled(state, *TokenFileMeta::lstat(path)));
}

TEST(ClaudeTokenRecordSource, NoSignatureLeavesTheStateAlone) {
  base::testing::ScratchFolder folder;
  const auto path = folder.write("t.jsonl", unkeyed(7));
  ClaudeTranscriptFileState state;
  scan(path, state, false);
  // Comparing the whole state as JSON also catches changes to fields that no other check here
  // looks at.
  const auto before = toJson(state);
  EXPECT_EQ(
      Source::scanFile(path, state, std::nullopt, false, 1 << 20, kUtc, "f", false, std::nullopt),
      Outcome::unreadable());
  EXPECT_EQ(toJson(state), before);
  EXPECT_EQ(scan(folder / "missing.jsonl", state, true), Outcome::unreadable());
  EXPECT_EQ(toJson(state), before);
}

TEST(ClaudeTokenRecordSource, FailedReadCountsNothing) {
  base::testing::ScratchFolder folder;
  const std::string head = unkeyed(1);
  const auto path = folder.write("t.jsonl", head);
  ClaudeTranscriptFileState state;
  scan(path, state, false);
  // Outputs of 1, 10 and 100 make each sum show which lines were counted: 11 would mean one new
  // line slipped in, and 221 that both were counted twice.
  std::ofstream(path, std::ios::binary | std::ios::app) << unkeyed(10) + unkeyed(100);

  // Hands out both new lines, then fails as a read error would.
  const Source::LineReader failing =
      [](const std::string& p, const TokenUsageJsonl::Options& options,
         const std::function<void(const TokenUsageJsonl::Line&)>& onLine) {
        // The real reader runs first, so the lines do reach the fold before the error is returned.
        // Failing at once would not show that folded lines are discarded.
        const auto delivered = TokenUsageJsonl::scanBounded(p, options, onLine);
        EXPECT_TRUE(delivered);
        return base::Expected<TokenUsageJsonl::ScanProgress, TokenUsageJsonl::ReadError>(
            TokenUsageJsonl::ReadError{5, "cannot read"});
      };
  // A read from the start must not clear the old state either: it is replaced only once the read
  // succeeds.
  for (bool incremental : {true, false}) {
    EXPECT_EQ(scan(path, state, incremental, 1 << 20, failing), Outcome::unreadable());
    EXPECT_EQ(bucketOutput(state), 1);
    EXPECT_EQ(state.committedOffset, static_cast<std::int64_t>(head.size()));
  }
  EXPECT_TRUE(scan(path, state, true).caughtUp);
  EXPECT_EQ(bucketOutput(state), 111);
}

TEST(ClaudeTokenRecordSource, SettledNeedsTheSameFileFullyRead) {
  ClaudeTranscriptFileState state;
  const TokenFileMeta meta{1, 2, 100, 5'000};
  EXPECT_FALSE(Source::fileIsSettled(state, meta));  // never read
  // The first four values equal those of `meta`; the fifth has no counterpart there to be compared
  // with.
  state.signature = TokenLogFileSignature{1, 2, 100, 5'000, 42};
  state.committedOffset = 100;
  state.caughtUp = true;
  EXPECT_TRUE(Source::fileIsSettled(state, meta));

  struct Case {
    TokenFileMeta meta;
  } changed[] = {
      {{1, 2, 100, 6'000}}, {{1, 3, 100, 5'000}}, {{9, 2, 100, 5'000}}, {{1, 2, 101, 5'000}}};
  for (const auto& c : changed) EXPECT_FALSE(Source::fileIsSettled(state, c.meta));
  // The metadata matches again, but without the flag and without a `resumeState` for an unfinished
  // line the file is not settled.
  state.caughtUp = false;
  EXPECT_FALSE(Source::fileIsSettled(state, meta));
}

TEST(ClaudeTokenRecordSource, BestOwner) {
  const TokenClaimHash hash{7, 9};
  const auto holding = [&](bool sidechain) {
    ClaudeTranscriptFileState state;
    ClaudeCompactEvent event;
    event.presence = sidechain ? ClaudeCompactEvent::kSidechain : 0;
    state.keyedClaims[hash] = event;
    return state;
  };
  const std::string a = joinPath("p", "a.jsonl"), b = joinPath("p", "b.jsonl");
  const std::string sub = joinPath(joinPath(joinPath("p", "s1"), "subagents"), "agent-1.jsonl");
  // The names start with "0" to sort before the others in the same folder, so accepting a copy
  // without the reply would show as a wrong owner.
  const std::string gone = joinPath("p", "0-gone.jsonl"), lost = joinPath("p", "0-lost.jsonl");

  struct Case {
    const char* what;
    std::map<std::string, ClaudeTranscriptFileState> files;
    std::optional<std::string> excluding;
    std::optional<std::string> owner;
  } cases[] = {
      {"not a side chain beats a path sorting first",
       {{a, holding(true)}, {b, holding(false)}},
       {},
       b},
      {"outside sub-agents beats a path sorting first",
       {{sub, holding(false)}, {b, holding(false)}},
       {},
       b},
      {"then the first path",
       {{a, holding(false)}, {b, holding(false)}, {sub, holding(false)}},
       {},
       a},
      {"the excluded copy never wins", {{a, holding(false)}, {b, holding(false)}}, a, b},
      {"copies without the reply or a state are passed over",
       {{lost, ClaudeTranscriptFileState{}}, {b, holding(true)}},
       {},
       b},
      {"no copy holds it", {{lost, ClaudeTranscriptFileState{}}}, {}, std::nullopt},
  };
  // Only paths with a state in `files` that holds the hash can win. In the case with `lost`, `b`
  // is the one holder left and wins despite its side chain, which lowers a copy's rank but does
  // not rule it out.
  for (const auto& c : cases) {
    // Every path is listed as a copy, and the winner is a file that vanished.
    std::set<std::string> others = {a, b, sub, lost};
    const Source::ClaudeClaimRecord record(gone, others, ClaudeCompactEvent{});
    // The constructor stores the winner's path as a symbol, and `winner()` must turn it back into
    // the same text.
    EXPECT_EQ(record.winner(), gone);
    EXPECT_EQ(Source::bestOwner(record, hash, c.excluding, c.files), c.owner) << c.what;
  }
}

TEST(ClaudeTokenRecordSource, LatestModelRule) {
  using Accum = Source::SessionAccum;
  const Instant t1{1'000.0}, t2{2'000.0};
  // An absent id compares as empty text, so `bare` sorts after `opus` by its provider id, although
  // its own model id is empty.
  const TokenModelKey opus{std::nullopt, "opus"}, sonnet{std::nullopt, "sonnet"},
      bare{"anthropic", std::nullopt};
  struct Case {
    std::vector<Accum::ModelEvent> events;
    Accum::ModelEvent latest;
  } cases[] = {
      {{{t1, sonnet}, {t2, opus}}, {t2, opus}},    // the later time wins
      {{{t2, opus}, {t1, sonnet}}, {t2, opus}},    // an earlier one never replaces it
      {{{t1, sonnet}, {t1, opus}}, {t1, sonnet}},  // equal times: the id sorting last
      {{{t1, opus}, {t1, sonnet}}, {t1, sonnet}},  // whichever came first
      {{{t1, bare}, {t1, opus}}, {t1, bare}},      // the provider id counts first
  };
  for (const auto& c : cases) {
    // Each case needs a new accumulator, since a latest event left from the case before would
    // compete with its events.
    Accum accum;
    for (const auto& e : c.events) accum.noteModelEvent(e.at, e.model);
    EXPECT_EQ(accum.latestModelEvent, c.latest);
  }
  // Before any event a session counts as complete and without data loss; only later merging can
  // change that.
  Accum fresh;
  EXPECT_TRUE(fresh.complete);
  EXPECT_FALSE(fresh.sawDataLoss);
  EXPECT_FALSE(fresh.latestModelEvent);
}

}  // namespace
}  // namespace oskel::engine
