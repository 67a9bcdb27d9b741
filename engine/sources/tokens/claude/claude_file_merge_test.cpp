#include <gtest/gtest.h>

#include "engine/sources/tokens/claude/claude_token_record_source.h"

namespace oskel::engine {
namespace {

using Source = ClaudeTokenRecordSource;
const TokenCalendar kUtc = TokenCalendar::utc();
const Instant kTen = *kUtc.instant(2024, 5, 2, 10);
const std::string kRoot = "/r";

ClaudeCompactEvent event(int output, bool sidechain = false, const std::string& session = "s",
                         Instant at = kTen) {
  ClaudeUsageEvent e;
  e.dayKey = "2024-05-02";
  e.timestamp = at;
  e.sessionId = session;
  e.model = "opus";
  e.output = output;
  e.isSidechain = sidechain;
  return ClaudeCompactEvent(e, session);
}

ClaudeCompactEvent unkeyed(int output, const std::string& session = "s") {
  return event(output, false, session);
}

Source::Probe probe(const std::string& path, const std::string& root = kRoot,
                    const std::string& hint = "s") {
  Source::Probe p;
  p.path = path;
  p.canonicalRoot = root;
  p.sessionHint = hint;
  p.projectDirName = "p";
  return p;
}

// A read that left `path` holding these keyed events (merged in full).
void hold(Source& source, const std::string& path,
          const std::vector<std::pair<TokenClaimHash, ClaudeCompactEvent>>& events) {
  ClaudeTranscriptFileState state;
  state.caughtUp = true;
  for (const auto& [hash, e] : events) state.keyedClaims[hash] = e;
  source.files[path] = std::move(state);
  source.bumpFileEpoch(path);
}

std::int64_t sessionOutput(const Source& source, const std::string& root = kRoot,
                           const std::string& session = "s") {
  const auto it = source.mergeSessions.find(TokenSessionKey{AgentKind::claude, root, session});
  return it == source.mergeSessions.end() ? 0 : it->second.totals.output.value_or(0);
}

std::int64_t dayOutput(const Source& source) {
  const auto it = source.mergeDayTotals.find("2024-05-02");
  return it == source.mergeDayTotals.end() ? 0 : it->second.output.value_or(0);
}

const TokenClaimHash kReply{7, 7};

TEST(ClaudeFileMerge, OneCopyOfAReplyCountsAndTheBestRemainingCopyTakesOver) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, ClaudeCompactEvent>> copies;  // merged in this order
    std::vector<std::int64_t> countedAsCopiesGo;  // after removing the winner each time
  };
  const std::vector<Case> cases = {
      {"main line beats side chain whatever the path",
       {{"/r/p/z.jsonl", event(1)}, {"/r/p/a.jsonl", event(2, true)}},
       {1, 2, 0}},
      {"outside subagents beats inside",
       {{"/r/p/s/subagents/a.jsonl", event(3)}, {"/r/p/z.jsonl", event(4)}},
       {4, 3, 0}},
      {"then the lesser path",
       {{"/r/p/b.jsonl", event(5)}, {"/r/p/a.jsonl", event(6)}, {"/r/p/c.jsonl", event(7)}},
       {6, 5, 7, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Source source(kUtc);
    std::vector<Source::Probe> probes;
    for (const auto& [path, e] : c.copies) {
      hold(source, path, {{kReply, e}});
      probes.push_back(probe(path));
      source.mergeAggregates({probes.back()});
    }
    for (const std::int64_t expected : c.countedAsCopiesGo) {
      EXPECT_EQ(sessionOutput(source), expected);
      EXPECT_EQ(dayOutput(source), expected);
      const auto table = source.keyedClaims.find(kRoot);
      if (table == source.keyedClaims.end()) {
        EXPECT_EQ(expected, 0);
        break;
      }
      // The winner's file goes; its copy leaves and the next one is counted.
      source.files.erase(table->second.at(kReply).winner());
      source.mergeAggregates(probes);
    }
    EXPECT_TRUE(source.keyedClaims.empty());
    EXPECT_TRUE(source.mergeSessions.empty());
    EXPECT_TRUE(source.mergeMeta.empty());
  }
}

TEST(ClaudeFileMerge, ABetterCopyArrivingLaterReplacesTheOwnerWhichStaysAHolder) {
  Source source(kUtc);
  hold(source, "/r/p/s/subagents/x.jsonl", {{kReply, event(10)}});
  source.mergeAggregates({probe("/r/p/s/subagents/x.jsonl")});
  hold(source, "/r/p/s.jsonl", {{kReply, event(10)}});
  source.mergeAggregates({probe("/r/p/s.jsonl")});
  EXPECT_EQ(sessionOutput(source), 10);
  const auto& record = source.keyedClaims.at(kRoot).at(kReply);
  EXPECT_EQ(record.winner(), "/r/p/s.jsonl");
  EXPECT_EQ(record.others, (std::set<std::string>{"/r/p/s/subagents/x.jsonl"}));
  EXPECT_EQ(source.mergeContributors.at(TokenSessionKey{AgentKind::claude, kRoot, "s"}).size(), 1u);

  // The owner's copy changes value: the old value leaves, the new one counts.
  hold(source, "/r/p/s.jsonl", {{kReply, event(12)}});
  source.mergeAggregates({probe("/r/p/s.jsonl")});
  EXPECT_EQ(sessionOutput(source), 12);
  EXPECT_EQ(dayOutput(source), 12);
}

TEST(ClaudeFileMerge, RootsCountTheirCopiesEachAndUnkeyedUsageCountsPerFile) {
  Source source(kUtc);
  hold(source, "/r/p/a.jsonl", {{kReply, event(4)}});
  hold(source, "/q/p/a.jsonl", {{kReply, event(4)}});
  source.mergeAggregates({probe("/r/p/a.jsonl"), probe("/q/p/a.jsonl", "/q")});
  EXPECT_EQ(sessionOutput(source, "/r"), 4);
  EXPECT_EQ(sessionOutput(source, "/q"), 4);
  EXPECT_EQ(dayOutput(source), 8);

  // Unkeyed lines arrive through the edit log of an incremental read.
  for (const std::string path : {"/r/p/a.jsonl", "/r/p/b.jsonl"}) {
    auto& state = source.files[path];
    state.caughtUp = true;
    if (!state.contribLog) state.contribLog.emplace();
    for (int output : {1, 2}) {
      const auto e = unkeyed(output);
      state.unkeyedBuckets[ClaudeTranscriptFileState::unkeyedBucketKey(e)].add(e);
      state.contribLog->push_back(ClaudeContribEdit{std::nullopt, e});
    }
    source.bumpFileEpoch(path);
  }
  const auto before = source.diagnosticFoldExecutions;
  source.mergeAggregates({probe("/r/p/a.jsonl"), probe("/r/p/b.jsonl")});
  EXPECT_EQ(source.diagnosticFoldExecutions, before + 1);  // only b, which had no merge yet
  EXPECT_EQ(sessionOutput(source, "/r"), 4 + 3 + 3);
  EXPECT_TRUE(source.files.at("/r/p/a.jsonl").contribLog->empty());
  EXPECT_EQ(source.unplacedClockIndex.select(kDistantPast, kDistantFuture, {}, {}).size(), 2u);

  // Merging an unchanged file again moves nothing.
  const auto updates = source.diagnosticMergeFileUpdates;
  source.mergeAggregates({probe("/r/p/a.jsonl"), probe("/r/p/b.jsonl")});
  EXPECT_EQ(source.diagnosticMergeFileUpdates, updates);

  // A file read afresh replaces, never adds to, what it counted.
  source.files["/r/p/b.jsonl"].contribLog.reset();
  source.bumpFileEpoch("/r/p/b.jsonl");
  source.mergeAggregates({probe("/r/p/b.jsonl")});
  EXPECT_EQ(sessionOutput(source, "/r"), 4 + 3 + 3);
  source.files.erase("/r/p/b.jsonl");
  source.mergeAggregates({});
  EXPECT_EQ(sessionOutput(source, "/r"), 4 + 3);
  EXPECT_EQ(source.unplacedClockIndex.select(kDistantPast, kDistantFuture, {}, {}).size(), 1u);
}

TEST(ClaudeFileMerge, LostOrUnfinishedReadingMakesTheSessionIncomplete) {
  Source source(kUtc);
  hold(source, "/r/p/a.jsonl", {{kReply, event(1)}});
  hold(source, "/r/p/b.jsonl", {{{1, 1}, event(1)}});
  source.files["/r/p/a.jsonl"].droppedUsageLines = 1;
  source.files["/r/p/b.jsonl"].caughtUp = false;
  source.mergeAggregates({probe("/r/p/a.jsonl"), probe("/r/p/b.jsonl")});
  EXPECT_EQ(source.inexactMergePaths, (std::set<std::string>{"/r/p/a.jsonl", "/r/p/b.jsonl"}));
  EXPECT_EQ(source.dataLossMergePaths, (std::set<std::string>{"/r/p/a.jsonl"}));
  const auto& accum = source.mergeSessions.at(TokenSessionKey{AgentKind::claude, kRoot, "s"});
  EXPECT_FALSE(accum.complete);
  EXPECT_TRUE(accum.sawDataLoss);

  source.files.erase("/r/p/a.jsonl");
  source.files["/r/p/b.jsonl"].caughtUp = true;
  source.bumpFileEpoch("/r/p/b.jsonl");
  source.mergeAggregates({probe("/r/p/b.jsonl")});
  EXPECT_TRUE(source.inexactMergePaths.empty());
  EXPECT_TRUE(source.mergeSessions.at(TokenSessionKey{AgentKind::claude, kRoot, "s"}).complete);
}

TEST(ClaudeFileMerge, TheBoundEmptiesTheLargestStatesFirstAndTheyCountNothing) {
  Source source(kUtc);
  source.maxTotalRetainedEvents = 4;
  hold(source, "/r/p/big.jsonl", {{{1, 0}, event(1)}, {{2, 0}, event(1)}, {{3, 0}, event(1)}});
  hold(source, "/r/p/small.jsonl", {{{4, 0}, event(1)}, {{5, 0}, event(1)}});
  const std::vector<Source::Probe> probes = {probe("/r/p/big.jsonl"), probe("/r/p/small.jsonl")};
  source.mergeAggregates(probes);
  EXPECT_EQ(sessionOutput(source), 5);

  source.enforceRetainedEventBound(std::nullopt);
  EXPECT_EQ(source.retained.total(), 2);
  EXPECT_EQ(source.diagnosticEvictedFiles, 1);
  EXPECT_TRUE(source.files.at("/r/p/big.jsonl").permanentlyIncomplete);
  source.mergeAggregates(probes);
  EXPECT_EQ(sessionOutput(source), 2);
  EXPECT_EQ(source.dataLossMergePaths, (std::set<std::string>{"/r/p/big.jsonl"}));

  // Within the bound nothing more goes.
  source.enforceRetainedEventBound(std::vector<std::string>{"/r/p/small.jsonl"});
  EXPECT_EQ(source.diagnosticEvictedFiles, 1);
}

}  // namespace
}  // namespace oskel::engine
