/*
 * Runs whole merges over file states built in memory and checks which copies are counted. A test
 * fills source.files, bumps the file's epoch and passes probes to mergeAggregates, which skips a
 * file whose epoch and identity are unchanged. A state without an edit log, or a file with no
 * merge record yet, is merged in full; otherwise just the logged edits are applied. A merged file
 * that has left source.files is withdrawn at the end of a merge, whether or not it is probed.
 */
#include <gtest/gtest.h>

#include "engine/core/tokens/token_usage_timestamp.h"
#include "engine/sources/tokens/claude/claude_token_record_source.h"

namespace oskel::engine {
namespace {

using Source = ClaudeTokenRecordSource;
const TokenCalendar kMergeUtc = TokenCalendar::utc();
const Instant kTenAM = *kMergeUtc.instant(2024, 5, 2, 10);
const std::string kMergeRoot = "/r";

ClaudeCompactEvent compactEvent(int output, bool sidechain = false,
                                const std::string& session = "s", Instant at = kTenAM) {
  ClaudeUsageEvent e;
  e.dayKey = "2024-05-02";
  e.timestamp = at;
  e.sessionId = session;
  e.model = "opus";
  e.output = output;
  e.isSidechain = sidechain;
  return ClaudeCompactEvent(e, session);
}

// Nothing in the event itself says it is unkeyed; that comes from filing it in a bucket and
// logging it with an empty key.
ClaudeCompactEvent unkeyedEvent(int output, const std::string& session = "s") {
  return compactEvent(output, false, session);
}

// Root, hint and directory name are the identity compared with the stored merge record. Changing
// one of them for a known path withdraws the file and merges it in full.
Source::Probe probe(const std::string& path, const std::string& root = kMergeRoot,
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
  // The new state replaces the old one and has no edit log, which is what forces the full merge.
  // It must be caught up, or the file would count as inexact.
  ClaudeTranscriptFileState state;
  state.caughtUp = true;
  for (const auto& [hash, e] : events) state.keyedClaims[hash] = e;
  source.files[path] = std::move(state);
  // Without a new epoch, a path merged before would be skipped and its new claims ignored.
  source.bumpFileEpoch(path);
}

// A missing session also reads as 0, so tests that need it gone check mergeSessions as well.
std::int64_t sessionOutput(const Source& source, const std::string& root = kMergeRoot,
                           const std::string& session = "s") {
  const auto it = source.mergeSessions.find(TokenSessionKey{AgentKind::claude, root, session});
  return it == source.mergeSessions.end() ? 0 : it->second.totals.output.value_or(0);
}

// Day totals span all roots, unlike the session totals above.
std::int64_t dayOutput(const Source& source) {
  const auto it = source.mergeDayTotals.find("2024-05-02");
  return it == source.mergeDayTotals.end() ? 0 : it->second.output.value_or(0);
}

const TokenClaimHash kReply{7, 7};

// Copies arrive one merge at a time, then the winner's file is removed until none is left. Within
// a case each copy has its own output, so the counted number tells which copy owns the reply. In
// the last case b (5) is merged first, a (6) takes over and c (7) only joins as a holder; removing
// a, then b, then c gives 5, 7 and 0.
TEST(ClaudeFileMerge, OneCopyOfAReplyCountsAndTheBestRemainingCopyTakesOver) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, ClaudeCompactEvent>> copies;  // merged in this order
    std::vector<std::int64_t> countedAsCopiesGo;  // after removing the winner each time
  };
  const std::vector<Case> cases = {
      {"main line beats side chain whatever the path",
       {{"/r/p/z.jsonl", compactEvent(1)}, {"/r/p/a.jsonl", compactEvent(2, true)}},
       {1, 2, 0}},
      {"outside subagents beats inside",
       {{"/r/p/s/subagents/a.jsonl", compactEvent(3)}, {"/r/p/z.jsonl", compactEvent(4)}},
       {4, 3, 0}},
      {"then the lesser path",
       {{"/r/p/b.jsonl", compactEvent(5)},
        {"/r/p/a.jsonl", compactEvent(6)},
        {"/r/p/c.jsonl", compactEvent(7)}},
       {6, 5, 7, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Source source(kMergeUtc);
    std::vector<Source::Probe> probes;
    for (const auto& [path, e] : c.copies) {
      hold(source, path, {{kReply, e}});
      probes.push_back(probe(path));
      // Only the newest copy is probed. The earlier ones stay counted because their states are
      // still in source.files.
      source.mergeAggregates({probes.back()});
    }
    for (const std::int64_t expected : c.countedAsCopiesGo) {
      EXPECT_EQ(sessionOutput(source), expected);
      EXPECT_EQ(dayOutput(source), expected);
      const auto table = source.keyedClaims.find(kMergeRoot);
      // Withdrawing the last copy erases the root's whole table, so a missing table is the
      // expected end, reached when the count is 0.
      if (table == source.keyedClaims.end()) {
        EXPECT_EQ(expected, 0);
        break;
      }
      // The winner's file goes; its copy leaves and the next one is counted.
      source.files.erase(table->second.at(kReply).winner());
      // The removed file's probe is still in the list; it is passed over for lack of a state, and
      // the file is withdrawn by the final sweep.
      source.mergeAggregates(probes);
    }
    EXPECT_TRUE(source.keyedClaims.empty());
    EXPECT_TRUE(source.mergeSessions.empty());
    EXPECT_TRUE(source.mergeMeta.empty());
  }
}

TEST(ClaudeFileMerge, ABetterCopyArrivingLaterReplacesTheOwnerWhichStaysAHolder) {
  Source source(kMergeUtc);
  hold(source, "/r/p/s/subagents/x.jsonl", {{kReply, compactEvent(10)}});
  source.mergeAggregates({probe("/r/p/s/subagents/x.jsonl")});
  hold(source, "/r/p/s.jsonl", {{kReply, compactEvent(10)}});
  source.mergeAggregates({probe("/r/p/s.jsonl")});
  EXPECT_EQ(sessionOutput(source), 10);
  const auto& record = source.keyedClaims.at(kMergeRoot).at(kReply);
  EXPECT_EQ(record.winner(), "/r/p/s.jsonl");
  // The former owner is kept as a holder so that it can be promoted if the new owner's file goes.
  EXPECT_EQ(record.others, (std::set<std::string>{"/r/p/s/subagents/x.jsonl"}));
  // A holder adds nothing to the session, so only the winning path is listed as a contributor.
  EXPECT_EQ(source.mergeContributors.at(TokenSessionKey{AgentKind::claude, kMergeRoot, "s"}).size(),
            1u);

  // The owner's copy changes value: the old value leaves, the new one counts.
  hold(source, "/r/p/s.jsonl", {{kReply, compactEvent(12)}});
  // The state already holds 12, so the old 10 can be taken out only because the claim record keeps
  // its own copy of the winning event. For a moment the sub-agent copy is promoted, until the
  // file's claim is applied again and wins.
  source.mergeAggregates({probe("/r/p/s.jsonl")});
  EXPECT_EQ(sessionOutput(source), 12);
  EXPECT_EQ(dayOutput(source), 12);
}

TEST(ClaudeFileMerge, RootsCountTheirCopiesEachAndUnkeyedUsageCountsPerFile) {
  Source source(kMergeUtc);
  hold(source, "/r/p/a.jsonl", {{kReply, compactEvent(4)}});
  hold(source, "/q/p/a.jsonl", {{kReply, compactEvent(4)}});
  // Claim tables are kept per root, so the same hash under two roots is two replies: 4 + 4 = 8 for
  // the day.
  source.mergeAggregates({probe("/r/p/a.jsonl"), probe("/q/p/a.jsonl", "/q")});
  EXPECT_EQ(sessionOutput(source, "/r"), 4);
  EXPECT_EQ(sessionOutput(source, "/q"), 4);
  EXPECT_EQ(dayOutput(source), 8);

  // Unkeyed lines arrive through the edit log of an incremental read.
  for (const std::string path : {"/r/p/a.jsonl", "/r/p/b.jsonl"}) {
    auto& state = source.files[path];
    state.caughtUp = true;
    // The merge above left an empty log on a, so its edits are applied one by one. The log given
    // to b is not read, because b has no merge record yet.
    if (!state.contribLog) state.contribLog.emplace();
    for (int output : {1, 2}) {
      const auto e = unkeyedEvent(output);
      // Bucket and log must both be filled: a full merge reads the buckets, an incremental one
      // reads the log.
      state.unkeyedBuckets[ClaudeTranscriptFileState::unkeyedBucketKey(e)].add(e);
      state.contribLog->push_back(ClaudeContribEdit{std::nullopt, e});
    }
    source.bumpFileEpoch(path);
  }
  const auto before = source.diagnosticFoldExecutions;
  source.mergeAggregates({probe("/r/p/a.jsonl"), probe("/r/p/b.jsonl")});
  EXPECT_EQ(source.diagnosticFoldExecutions, before + 1);  // only b, which had no merge yet
  EXPECT_EQ(sessionOutput(source, "/r"), 4 + 3 + 3);
  // Applied edits are dropped from the log, or the next merge would count them twice.
  EXPECT_TRUE(source.files.at("/r/p/a.jsonl").contribLog->empty());
  // Both lines of a file share session, day and model, so each file has one bucket and one
  // reference in this index.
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

// A dropped usage line makes a file both inexact and lossy, while a read that has not caught up
// makes it only inexact.
TEST(ClaudeFileMerge, LostOrUnfinishedReadingMakesTheSessionIncomplete) {
  Source source(kMergeUtc);
  hold(source, "/r/p/a.jsonl", {{kReply, compactEvent(1)}});
  hold(source, "/r/p/b.jsonl", {{{1, 1}, compactEvent(1)}});
  source.files["/r/p/a.jsonl"].droppedUsageLines = 1;
  source.files["/r/p/b.jsonl"].caughtUp = false;
  source.mergeAggregates({probe("/r/p/a.jsonl"), probe("/r/p/b.jsonl")});
  EXPECT_EQ(source.inexactMergePaths, (std::set<std::string>{"/r/p/a.jsonl", "/r/p/b.jsonl"}));
  EXPECT_EQ(source.dataLossMergePaths, (std::set<std::string>{"/r/p/a.jsonl"}));
  const auto& accum = source.mergeSessions.at(TokenSessionKey{AgentKind::claude, kMergeRoot, "s"});
  EXPECT_FALSE(accum.complete);
  EXPECT_TRUE(accum.sawDataLoss);

  source.files.erase("/r/p/a.jsonl");
  source.files["/r/p/b.jsonl"].caughtUp = true;
  // The merge compares epochs, not flags, so without this the change to caughtUp would go unseen.
  source.bumpFileEpoch("/r/p/b.jsonl");
  source.mergeAggregates({probe("/r/p/b.jsonl")});
  EXPECT_TRUE(source.inexactMergePaths.empty());
  EXPECT_TRUE(
      source.mergeSessions.at(TokenSessionKey{AgentKind::claude, kMergeRoot, "s"}).complete);
}

TEST(ClaudeFileMerge, TheBoundEmptiesTheLargestStatesFirstAndTheyCountNothing) {
  Source source(kMergeUtc);
  source.maxTotalRetainedEvents = 4;
  hold(source, "/r/p/big.jsonl",
       {{{1, 0}, compactEvent(1)}, {{2, 0}, compactEvent(1)}, {{3, 0}, compactEvent(1)}});
  hold(source, "/r/p/small.jsonl", {{{4, 0}, compactEvent(1)}, {{5, 0}, compactEvent(1)}});
  const std::vector<Source::Probe> probes = {probe("/r/p/big.jsonl"), probe("/r/p/small.jsonl")};
  source.mergeAggregates(probes);
  EXPECT_EQ(sessionOutput(source), 5);

  // With no list of changed paths every state is recounted: 3 + 2 = 5 exceeds 4. Emptying the
  // larger state leaves 2, and the loop stops before the smaller one.
  source.enforceRetainedEventBound(std::nullopt);
  EXPECT_EQ(source.retained.total(), 2);
  EXPECT_EQ(source.diagnosticEvictedFiles, 1);
  EXPECT_TRUE(source.files.at("/r/p/big.jsonl").permanentlyIncomplete);
  // Eviction bumped the file's epoch and dropped its log, so this merge is a full one over an
  // empty state and withdraws the 3.
  source.mergeAggregates(probes);
  EXPECT_EQ(sessionOutput(source), 2);
  EXPECT_EQ(source.dataLossMergePaths, (std::set<std::string>{"/r/p/big.jsonl"}));

  // Within the bound nothing more goes.
  source.enforceRetainedEventBound(std::vector<std::string>{"/r/p/small.jsonl"});
  EXPECT_EQ(source.diagnosticEvictedFiles, 1);
}

// A full merge sums a file's events per session, day and model before they
// go into the aggregates; the edit log adds them one by one. Both must come
// to the same aggregates and clock index.
TEST(ClaudeFileMerge, AFullMergeCountsWhatAddingTheEventsOneByOneDoes) {
  const auto at = [](int hour, int day = 2) { return *kMergeUtc.instant(2024, 5, day, hour); };
  // The output number decides which other fields are present: 8 gives input 16, cacheCreate 40 and
  // cacheCreate1h 8, while 9 gives neither input nor cache fields. An undated event has an empty
  // day but keeps its timestamp.
  const auto make = [&](int output, const std::string& session, std::optional<std::string> model,
                        Instant when, bool dated = true, bool sidechain = false) {
    ClaudeUsageEvent e;
    e.dayKey = dated ? TokenUsageTimestamp::dayKey(when, kMergeUtc) : "";
    e.timestamp = when;
    e.sessionId = session;
    e.model = std::move(model);
    e.output = output;
    e.input = output % 3 == 0 ? std::nullopt : std::optional<std::int64_t>(output * 2);
    if (output % 2 == 0) {
      e.cacheCreate = output * 5;
      if (output % 4 == 0) e.cacheCreate1h = output;
    }
    e.isSidechain = sidechain;
    return ClaudeCompactEvent(e, session);
  };
  // Sessions, days and models mixed in hash order, more groups of them than
  // a batch looks through in place; equal times; undated replies; replies
  // without a model; a copy held by a sub-agent file.
  std::vector<std::pair<TokenClaimHash, ClaudeCompactEvent>> mainFile, agentFile;
  for (std::uint64_t i = 0; i < 120; ++i) {
    // For example, i = 6 and i = 46 both give "x6", so these small sessions also receive several
    // events.
    const std::string session = i % 5 == 0 ? "t" : i % 4 == 2 ? "x" + std::to_string(i % 40) : "s";
    std::optional<std::string> model;
    if (i % 4 != 3) model = i % 2 ? "opus" : "sonnet";
    const ClaudeCompactEvent e = make(static_cast<int>(i + 1), session, model,
                                      at(static_cast<int>(i % 6), i % 3 == 0 ? 1 : 2), i % 7 != 6);
    // The first word scatters the replies so that hash order mixes the groups. It can repeat,
    // having only 97 possible values, so the second word keeps each hash unique.
    mainFile.emplace_back(TokenClaimHash{i * 2'654'435'761u % 97, i}, e);
    if (i % 3 == 1)
      agentFile.emplace_back(mainFile.back().first,
                             make(static_cast<int>(i + 1), session, model, at(5), true, true));
  }
  // Held by the agent file alone, so it stays counted there after the main file takes the shared
  // replies. Its first word, 500, is above every one in the main file, so it cannot match a reply
  // there.
  agentFile.emplace_back(TokenClaimHash{500, 1}, make(9, "s", "opus", at(3)));
  std::sort(mainFile.begin(), mainFile.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::sort(agentFile.begin(), agentFile.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  // The sub-agent file is merged first and owns the shared replies, so the main file's merge has
  // to take each of them out and count its own copy.
  const std::vector<
      std::pair<std::string, const std::vector<std::pair<TokenClaimHash, ClaudeCompactEvent>>*>>
      held = {{"/r/p/s/subagents/a.jsonl", &agentFile}, {"/r/p/s.jsonl", &mainFile}};

  for (const bool hourly : {false, true}) {
    SCOPED_TRACE(hourly ? "hourly" : "plain");
    Source full(kMergeUtc, hourly), oneByOne(kMergeUtc, hourly);
    const auto expectSame = [&] {
      EXPECT_EQ(full.mergeDayTotals, oneByOne.mergeDayTotals);
      EXPECT_EQ(full.mergeDayModels, oneByOne.mergeDayModels);
      EXPECT_EQ(full.mergeContributors, oneByOne.mergeContributors);
      EXPECT_EQ(full.contributedSessions, oneByOne.contributedSessions);
      ASSERT_EQ(full.mergeSessions.size(), oneByOne.mergeSessions.size());
      for (const auto& [key, a] : full.mergeSessions) {
        SCOPED_TRACE(key.sessionID);
        const auto& b = oneByOne.mergeSessions.at(key);
        EXPECT_EQ(a.totals, b.totals);
        EXPECT_EQ(a.modelBuckets, b.modelBuckets);
        EXPECT_EQ(a.lastEventAt, b.lastEventAt);
        EXPECT_EQ(a.latestModelEvent, b.latestModelEvent);
        EXPECT_EQ(a.complete, b.complete);
        EXPECT_EQ(a.storageRoot, b.storageRoot);
        EXPECT_EQ(a.projectDirName, b.projectDirName);
        ASSERT_EQ(static_cast<bool>(a.outputActivity), static_cast<bool>(b.outputActivity));
        if (a.outputActivity) {
          EXPECT_EQ(a.outputActivity->activity(true), b.outputActivity->activity(true));
        }
      }
      // The index asks for a claim's time by owner and hash, and this answers from that source's
      // own file states.
      const auto clockOf = [](const Source& source) {
        return [&source](const std::string& owner, const TokenClaimHash& hash) {
          const ClaudeCompactEvent* e = source.files.at(owner).keyedClaims.find(hash);
          return std::optional<Instant>(e ? e->timestamp : kDistantPast);
        };
      };
      const auto everything = [](const std::string&) { return true; };
      EXPECT_EQ(
          full.usageClockIndex.select(kDistantPast, kDistantFuture, clockOf(full), everything),
          oneByOne.usageClockIndex.select(kDistantPast, kDistantFuture, clockOf(oneByOne),
                                          everything));
      // Two empty selections would also compare equal, so the match above needs this to mean
      // something.
      EXPECT_FALSE(
          full.usageClockIndex.select(kDistantPast, kDistantFuture, clockOf(full), everything)
              .empty());
    };
    for (const auto& [path, events] : held) {
      hold(full, path, *events);
      full.mergeAggregates({probe(path)});

      // An empty state is merged first to give the file a merge record and an empty log. Without
      // that record the second merge would be a full one, and the two routes would not be
      // compared.
      ClaudeTranscriptFileState state;
      state.caughtUp = true;
      oneByOne.files[path] = state;
      oneByOne.bumpFileEpoch(path);
      oneByOne.mergeAggregates({probe(path)});
      ClaudeTranscriptFileState& grown = oneByOne.files.at(path);
      for (const auto& [hash, e] : *events) {
        // The claim must be in the state as well as the log: applying a keyed edit looks the event
        // up there and counts nothing when it is missing.
        grown.keyedClaims[hash] = e;
        grown.contribLog->push_back(ClaudeContribEdit{hash, e});
      }
      oneByOne.bumpFileEpoch(path);
      oneByOne.mergeAggregates({probe(path)});
      SCOPED_TRACE(path);
      expectSame();
    }
    // One full merge for each file. The other source is left out because its first merges of empty
    // states are full ones too.
    EXPECT_EQ(full.diagnosticFoldExecutions, 2);
  }
}

}  // namespace
}  // namespace oskel::engine
