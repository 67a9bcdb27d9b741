#pragma once
// Folds the usage deltas of every rollout file into running totals per
// session, per session and model, per day and per day and model. Forks,
// archived copies and one file reached by two paths repeat requests: each
// request has a claim hash, and of all files that hold a claim exactly one,
// the winner (the smallest path), has its copy counted. When a file changes
// identity, is read again, vanishes or shrinks, its contribution is taken
// out and the claims it won pass to the next holder. Each claim keeps the
// copy it counted, so taking it back never depends on the file's current
// state. Runs inside a scan, under the source's lock.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/model/token_analytics.h"
#include "engine/core/model/token_keys.h"
#include "engine/core/tokens/hourly_output_builder.h"
#include "engine/core/tokens/output_activity.h"
#include "engine/core/tokens/settled_claims.h"
#include "engine/core/tokens/token_field_totals.h"
#include "engine/core/tokens/token_interval_builder.h"
#include "engine/core/tokens/usage_clock_index.h"
#include "engine/sources/tokens/codex/codex_rollout_file_state.h"

namespace oskel::engine {

// What the merge needs of one discovered rollout.
struct CodexMergeProbe {
  std::string path;
  std::string canonicalRoot;  // the storage root of its sessions
  std::string sessionHint;    // the file name without extension
  bool settled = false;       // read to its end and quiet: its claim index may be compacted
};

class CodexSessionAggregates {
 public:
  using Files = std::map<std::string, CodexRolloutFileState>;
  using Epochs = std::map<std::string, std::uint64_t>;

  struct MergeMeta {
    std::string sessionID;
    TokenSessionKey sessionKey;
    std::string fileIdentity;                   // "ino:<dev>:<ino>", or the path when unread
    std::optional<std::string> claimSessionID;  // the session the file names; scopes its claims
    std::string canonicalRoot;
    bool exact = false;
    bool hadDataLoss = false;
    std::optional<Instant> lastEventAt;
    std::optional<CodexModelObservation> latestModelObservation;
    std::int64_t mergedDeltas = 0;
    SettledMap<std::int64_t> claimIndex;  // claim hash -> position in the file's deltas
  };

  // The copy a claim's winner has counted, kept so that it can be taken back.
  struct CountedCopy {
    CodexUsageDelta delta;
    TokenSessionKey sessionKey;
    std::optional<CodexOutputClock> clock;
  };

  struct ClaimRecord {
    std::uint32_t winnerSymbol = 0;  // the winner's path in the identifier table
    std::optional<std::set<std::string>> others;
    std::optional<CountedCopy> counted;
  };

  struct SessionAccum {
    TokenFieldTotals totals;
    std::map<TokenModelKey, TokenFieldTotals> modelBuckets;
    std::optional<Instant> lastEventAt;
    std::optional<CodexModelObservation> latestModelObservation;
    bool complete = true;
    bool sawDataLoss = false;
    std::optional<CodexOutputActivityAccumulator> outputActivity;
  };

  // The record the merge makes of a file from its state and probe, with
  // its deltas' count as merged; no claim index.
  static MergeMeta recordOf(const CodexMergeProbe& probe, const CodexRolloutFileState& state);

  // What a merged-result file gives in place of a merge: the records of the
  // files and the totals, without the claims behind them.
  struct Adopted {
    std::map<std::string, MergeMeta> mergeMeta;
    std::map<TokenSessionKey, TokenFieldTotals> sessionTotals;
    std::map<TokenSessionKey, std::map<TokenModelKey, TokenFieldTotals>> sessionModels;
    std::map<TokenSessionKey, std::set<std::string>> contributors;
    std::map<std::string, TokenFieldTotals> dayTotals;
    std::map<std::string, std::map<TokenModelKey, TokenFieldTotals>> dayModels;
  };
  // Takes the totals as merged for the files at their current epochs. Until
  // `clear`, the aggregates are deferred: they publish, but hold no claim,
  // and a detach or forget only marks them stale; the owner merges in full
  // once they are no longer current, or a reader needs the claims.
  void adopt(Adopted adopted, const Epochs& fileEpochs);
  bool deferred() const { return deferred_; }
  // Deferred, and every file is as it was when adopted.
  bool deferredCurrent(const Files& files, const Epochs& fileEpochs) const;
  // Whether every file is merged at its current epoch (and no other).
  bool mergeCurrent(const Files& files, const Epochs& fileEpochs) const;
  // Drops everything merged or adopted.
  void clear();

  // Merges the probed files, in order, from their states. Not while
  // deferred: adopted totals hold no claim to build on.
  void mergeAggregates(const std::vector<CodexMergeProbe>& probed, const Files& files,
                       const Epochs& fileEpochs, bool hourlyEnabled);
  // Takes a file's contribution out; its claims pass to their next holders.
  void detachMerged(const std::string& path, const Files& files, bool hourlyEnabled);
  // Forgets a file that left the scan's list (after a detach).
  void forget(const std::string& path);

  // Counted tokens per session, day and model: each claim through the copy
  // it counted, complete while its winner's merge is exact and no file of
  // the session lost usage; in the shared bucket order.
  std::vector<TokenAnalyticsBucket> analyticsBuckets() const;
  // Files every counted claim under its winner's path, session, time and day.
  void fillClockIndex(UsageClockIndex<TokenClaimHash>& index) const;
  // The time of a counted claim; none for a claim not counted or without one.
  std::optional<Instant> countedClock(const TokenClaimHash& hash) const;
  // The evidence of one counted claim when `owner` still wins it.
  std::optional<UsageIntervalEvidence> evidence(const TokenClaimHash& hash,
                                                const std::string& owner, const Files& files) const;

  // The session id a rollout file name carries, in lower case.
  static std::optional<std::string> sessionUUIDFromStem(std::string_view stem);

  const std::map<std::string, MergeMeta>& mergeMeta() const { return mergeMeta_; }
  const std::map<TokenSessionKey, SessionAccum>& sessions() const { return sessions_; }
  const std::map<std::string, TokenFieldTotals>& dayTotals() const { return dayTotals_; }
  const std::map<std::string, std::map<TokenModelKey, TokenFieldTotals>>& dayModels() const {
    return dayModels_;
  }
  // In no order: whatever reads them in order sorts them first.
  const std::unordered_map<TokenClaimHash, ClaimRecord>& claims() const { return claims_; }
  const std::set<std::string>& inexactPaths() const { return inexact_; }
  const std::map<TokenSessionKey, std::set<std::string>>& contributors() const {
    return contributors_;
  }
  std::set<TokenSessionKey>& dirtySessionPublications() { return dirty_; }
  // Takes a clock that left the hourly window back from the session's
  // output activity, when `path` owns the delta's claim; the claim's counted
  // copy forgets the clock, so it is never taken back twice.
  void withdrawClock(const std::string& path, const CodexUsageDelta& delta,
                     const CodexOutputClock& clock);

  // Fed every counted or withdrawn output while hourly output is on.
  HourlyOutputBuilder* hourly = nullptr;
  bool analyticsDirty = false;
  std::int64_t diagnosticMergeFileUpdates = 0;
  std::int64_t diagnosticMergeAnomalies = 0;
  std::int64_t diagnosticFoldExecutions = 0;

 private:
  // The file whose new deltas a merge is folding, and where its last
  // counted delta went: a file's deltas mostly share a day and a model, so
  // a run of them finds its totals without a lookup. Taking any copy back
  // may remove totals, and forgets the places.
  struct Fold {
    const std::string* path = nullptr;
    std::uint32_t pathSymbol = 0;
    std::string owner;  // the first part of the file's claim hashes
    SessionAccum* accum = nullptr;
    bool placed = false;
    std::uint32_t daySymbol = 0, modelSymbol = 0;
    TokenFieldTotals* model = nullptr;
    TokenFieldTotals* day = nullptr;  // null for a delta without a day
    TokenFieldTotals* dayModel = nullptr;
  };

  void applyDelta(const CodexUsageDelta& delta, std::int64_t index,
                  const CodexRolloutFileState& state, MergeMeta& meta, Fold& fold,
                  bool hourlyEnabled);
  void addDelta(const CodexUsageDelta& delta, const TokenSessionKey& key, const std::string& path,
                const std::optional<CodexOutputClock>& clock, bool hourlyEnabled);
  // Counts a delta into its session's accumulator, its model bucket and its
  // day, and feeds the hourly output; `fold`, when given, keeps the places.
  void countDelta(const CodexUsageDelta& delta, const TokenSessionKey& key,
                  const std::optional<CodexOutputClock>& clock, bool hourlyEnabled,
                  SessionAccum& accum, Fold* fold);
  void subtractDelta(const CountedCopy& copy, bool hourlyEnabled);
  // Counts the copy of `path` for `hash` as the claim's, when its record, position and state are at
  // hand.
  void countWinnerCopy(ClaimRecord& record, const TokenClaimHash& hash, const std::string& path,
                       const Files& files, bool hourlyEnabled);
  // Passes a claim that `path` leaves to the next holder.
  void releaseClaim(const TokenClaimHash& hash, const std::string& path, const Files& files,
                    bool hourlyEnabled);
  void recomputeSessionShell(const TokenSessionKey& key);

  std::map<std::string, MergeMeta> mergeMeta_;
  std::map<std::string, std::uint64_t> mergeEpochs_;
  std::map<TokenSessionKey, SessionAccum> sessions_;
  std::map<TokenSessionKey, std::set<std::string>> contributors_;
  std::map<std::string, TokenFieldTotals> dayTotals_;
  std::map<std::string, std::map<TokenModelKey, TokenFieldTotals>> dayModels_;
  std::set<std::string> inexact_;
  std::unordered_map<TokenClaimHash, ClaimRecord> claims_;
  Fold* fold_ = nullptr;  // the fold under way, while a merge runs
  std::set<TokenSessionKey> dirty_;
  bool deferred_ = false;
  bool stale_ = false;
};

}  // namespace oskel::engine
