#pragma once
// The Codex token source: finds the rollout files under the Codex homes
// ("sessions" and "archived_sessions" of ~/.codex or CODEX_HOME, plus the
// homes live Codex rows report), reads what each file gained within one
// scan's byte budget into its parse state, keeps those states in
// "codex-token-logs-v1.json" between runs, folds them into sessions (each
// request once across forks, sub-agents and archived copies) and publishes
// the sessions and today. Every rate-limit line it reads from a recent
// rollout goes to the passive limit mailbox.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/access/file_system_facade.h"
#include "engine/core/model/token_sources.h"
#include "engine/core/tokens/directory_change_watcher.h"
#include "engine/core/tokens/hourly_checkpoint.h"
#include "engine/core/tokens/hourly_output_builder.h"
#include "engine/core/tokens/retained_unit_tally.h"
#include "engine/core/tokens/token_calendar.h"
#include "engine/core/tokens/token_log_scan_state.h"
#include "engine/core/tokens/token_log_state_cache.h"
#include "engine/core/tokens/token_scan_budget.h"
#include "engine/core/tokens/token_snapshot_memo.h"
#include "engine/sources/limits/passive_limit_mailbox.h"
#include "engine/sources/tokens/codex/codex_fork_baseline.h"
#include "engine/sources/tokens/codex/codex_rollout_file_state.h"
#include "engine/sources/tokens/codex/codex_session_aggregates.h"

namespace oskel::engine {

class CodexTokenRecordSource : public TokenAnalyticsSource,
                               public TokenIntervalSource,
                               public TokenActivitySource,
                               public TokenRunSpanSource,
                               public TokenLogCacheFlushing,
                               public TokenRecordChangeReporting,
                               public TokenLogScanState {
 public:
  static constexpr std::string_view kCacheFileName = "codex-token-logs-v1.json";
  // Beside the cache: what the merge of exactly the cached states came to,
  // so that a start on which no rollout changed publishes without merging
  // (not while hourly output is on: it rebuilds from the claims).
  static constexpr std::string_view kMergedFileName = "codex-token-merged-v1.json";
  static constexpr std::int64_t kMergedVersion = 1;
  // One scan reads at most this many bytes and files, each file at most
  // half the bytes left (or 256 KiB).
  static constexpr std::int64_t kScanBytes = 67'108'864;
  static constexpr std::int64_t kScanFiles = 512;
  static constexpr std::int64_t kMinShare = 262'144;
  // Longer lines reach the parser cut short and are not offered as rate limits.
  static constexpr std::int64_t kMaxLineBytes = 262'144;
  // Only rollouts modified this recently feed rate-limit lines.
  static constexpr double kLimitLineAge = 691'200;
  static constexpr std::size_t kMaxLimitRoots = 64;
  static constexpr std::size_t kLimitFilesPerRoot = 2;
  // Discovery bounds per root: folder depth, folders listed, entries per
  // listing, rollout files taken.
  static constexpr int kMaxDepth = 9;
  static constexpr std::int64_t kMaxFolders = 4'096;
  static constexpr std::int64_t kMaxFolderEntries = 2'048;
  static constexpr std::int64_t kMaxFilesPerRoot = 16'384;
  // Codex homes reported by live rows that are kept.
  static constexpr std::size_t kMaxDiscoveredRoots = 32;
  // The usage rows and held-back lines all file states may keep together;
  // past it the files with the most rows give theirs up.
  static constexpr std::int64_t kMaxTotalRetainedEvents = 524'288;
  // Sessions without a live row are published this long after their last event.
  static constexpr double kLookback = 604'800;

  struct Options {
    // The folder of the cache file; none keeps everything in memory.
    std::optional<std::string> cacheDirectory;
    // Replaces the session roots.
    std::optional<std::vector<std::string>> sessionsRoots;
    std::map<std::string, std::string> environment;
    const FileSystemFacade* fm = &FileSystemFacade::standard();
    TokenCalendar calendar = TokenCalendar::utc();
    std::shared_ptr<PassiveLimitMailbox> limitMailbox;
    // Without a change feed every scan lists the roots again.
    std::shared_ptr<TokenTreeChanges> treeChanges;
    bool hourlyEnabled = false;
  };

  // The process's environment and calendar and a change feed of its own;
  // hourly output on when ORMLET_ENGINE_STORE is exactly "1".
  static std::shared_ptr<CodexTokenRecordSource> make(
      std::optional<std::string> cacheDirectory, std::shared_ptr<PassiveLimitMailbox> limitMailbox);
  explicit CodexTokenRecordSource(Options options);

  AgentKind kind() const override { return AgentKind::codex; }
  TokenRecordSnapshot scan(const TokenRecordScanContext& context) override;
  std::optional<TokenHourlyOutput> flushTokenCache() override;
  std::optional<std::vector<std::string>> lastScanRoots() const override { return lastScanRoots_; }
  bool lastScanSettled() const override { return lastScanSettled_; }
  // Counted tokens per session, day and model, from the last scan's state.
  TokenAnalyticsSnapshot analyticsSnapshot() override;
  TokenIntervalResult intervalSnapshot(const TokenIntervalQuery& query) override;
  TokenActivityResult activitySnapshot(const TokenActivityQuery& query) override;
  std::map<std::string, TokenRunSpanOutcome> runSpans(
      const std::vector<TokenRunSpanQuery>& queries) override;
  // Each counted request the clock index places in the query's interval
  // (with the source's lock held).
  std::vector<UsageIntervalEvidence> intervalEvidence(const TokenIntervalQuery& query);

  struct SessionRoots {
    std::vector<std::string> primary;
    std::vector<std::string> all;
    bool operator==(const SessionRoots&) const = default;
  };
  // The override as given; else "sessions" and "archived_sessions" of the
  // trimmed CODEX_HOME when it is not blank, or of the home's ".codex".
  static SessionRoots sessionRoots(const std::optional<std::vector<std::string>>& override,
                                   const std::map<std::string, std::string>& environment,
                                   const std::string& homeDirectory);
  // Whether a rollout's name belongs to one of the live threads: by the
  // session id the name carries, else by any thread id inside the name.
  static bool stemNamesLiveSession(std::string_view stem, const std::set<std::string>& liveTIDs);

  // One rollout a discovery found.
  struct Probe {
    std::string path;  // standardized; the key of the file everywhere
    std::string rawPath;
    std::string canonicalRoot;
    std::string sessionHint;  // the file name without extension
    std::int64_t mtimeNS = 0;
    bool namesLiveSession = false;
    std::optional<TokenFileMeta> meta;
  };

  struct ScanOutcome {
    bool unreadable = true;
    std::int64_t bytesRead = 0;
    std::int64_t lines = 0;
    bool caughtUp = false;
  };
  // Called with the read's state after every line and once at the end.
  using ClockReplayDrain = std::function<void(CodexRolloutFileState&)>;
  // Reads `path` on from where `state` stopped (from the start when not
  // `incremental`), at most `maxBytesToRead` bytes. The lines go into a
  // copy of the state that replaces it only with the read's progress, so a
  // failed read cannot count lines twice. Each whole line also goes to the
  // mailbox when one is given.
  static ScanOutcome scanFile(const std::string& path, CodexRolloutFileState& state,
                              const std::optional<TokenLogFileSignature>& signature,
                              bool incremental, std::int64_t maxBytesToRead,
                              const TokenCalendar& calendar, bool hourlyEnabled,
                              const CodexRolloutParser::HourlyDays& hourlyDays,
                              PassiveLimitMailbox* limitMailbox, const std::string& limitRoot,
                              Instant limitNow, const CodexBaselineResolver& resolveBaseline,
                              const ClockReplayDrain* clockReplayDrain = nullptr);
  // Nothing left to read: same file, same size and time, read to its end.
  static bool fileIsSettled(const CodexRolloutFileState& state, const Probe& probe);

  std::map<std::string, CodexRolloutFileState> files;
  CodexSessionAggregates aggregates;
  CodexForkBaselines baselines;
  std::uint64_t stateEpoch = 0;
  std::map<std::string, Instant> discoveredRoots;
  std::map<std::string, Probe> indexedProbes;
  std::set<std::string> deferredIndexedPaths;
  bool lastDiscoveryComplete = true;
  std::map<TokenSessionKey, SessionTokenRecord> sessionPublications;
  std::int64_t diagnosticDeferredRetries = 0;

  // Hourly output: the window of retained days (yesterday and today) moves
  // with the calendar day; `hourlyKnown` is fed by the merge between moves
  // and rebuilt from the file states when the window moves.
  HourlyOutputBuilder& hourlyKnown() { return knownHourly(timeZoneID_); }
  void configureHourlyWindow(Instant at, Instant dayStart);
  // Output per hour of the given states, each request once (in the first
  // file by path). Applied states are named as the merge knows them; others
  // by their own session and file identity.
  HourlyOutputBuilder hourlyBuilder(const std::map<std::string, CodexRolloutFileState>& states,
                                    bool applied);
  TokenHourlyOutput hourlyProjection();
  std::map<std::string, CodexRolloutFileState> hourlyRestored;

  // Restored files whose recent usage lacks event clocks: each is read a
  // second time, one file at a time, and takes the clocks of that reading
  // when its usage matches delta for delta.
  std::set<std::string> clockBackfills;
  std::set<std::string> clockBackfillRejected;

  void persistCacheLocked(Instant at);
  // While the aggregates a scan publishes come from the merged-result file:
  // they hold no claim. A change to any file state, or a reader that needs
  // the claims, first merges every file in full, as a start without that
  // file does.
  bool mergeDeferred() const { return aggregates.deferred(); }
  void materializeDeferredMerge();
  std::int64_t diagnosticDeferredMerges = 0;
  // Keeps the retained units of all file states within
  // `maxTotalRetainedEvents` by dropping the rows of the files with the
  // most, which then count as permanently incomplete. Absent
  // `changedPaths`: recount all.
  void enforceRetainedEventBound(const std::optional<std::vector<std::string>>& changedPaths);

 private:
  struct Discovery {
    std::vector<Probe> visit;
    std::vector<std::string> scanRoots;
    std::set<std::string, std::less<>> rootPaths;
    std::set<std::string> liveTIDs;
    std::vector<const AgentRow*> liveRows;
    bool full = true;
    bool complete = true;
  };
  Discovery discover(const TokenRecordScanContext& context);
  void walkRoots(Discovery& discovery);
  std::string canonicalRoot(const std::string& root);
  std::string memoKey(const std::string& dayKey) const;
  // Restores the stored state of a file not held yet, when it still fits.
  void restore(const Probe& probe, const std::set<std::string>& storedPaths, Instant dayStart);
  // Tries a parked fork or sub-agent again; true when it moved on.
  bool retryParked(const std::string& path, CodexRolloutFileState& state,
                   const CodexBaselineResolver& resolver);
  // Drops a file's state and takes back what it counted.
  void forgetFile(const std::string& path);
  void offerRollouts(const std::vector<Probe>& ordered);
  CodexForkBaseline forkBaseline(const CodexBaselineQuestion& question);
  TokenRecordSnapshot publish(const TokenRecordScanContext& context, const Discovery& discovery,
                              const std::string& dayKey, Instant dayStart,
                              const std::set<std::string>& unfinished, bool readable,
                              std::vector<std::string> reasons);

  // The clock index of the counted requests, refiled when the counted state
  // changed since it was last filed.
  UsageClockIndex<TokenClaimHash>& clockIndex();
  std::string edgeKey(Instant start, Instant end);
  std::string scanStatusText() const;

  struct IntervalMemo {
    std::string edges;
    std::uint64_t analytics = 0;
    TokenIntervalResult result;
  };
  struct ActivityMemo {
    std::string edges;
    std::map<AgentKind, double> gaps;
    std::uint64_t analytics = 0;
    TokenActivityResult result;
  };
  std::optional<std::pair<std::uint64_t, TokenAnalyticsBucketList>> analyticsMemo_;
  std::optional<IntervalMemo> intervalMemo_;
  std::optional<ActivityMemo> activityMemo_;
  void forgetHourly(const std::string& path);

  struct ClockReplay {
    std::string path;
    CodexRolloutFileState state;  // the second reading, advanced pass by pass
    std::vector<std::int64_t> clocks;
    std::vector<std::uint16_t> workspaces;
    std::size_t matched = 0;
    bool disagrees = false;
  };
  // One pass of the clock replay of a file in `clockBackfills`; true when it
  // changed the file's state.
  bool replayClocks(const Probe& probe, TokenScanBudget& budget, Instant now,
                    const CodexBaselineResolver& resolver);
  void dropClockReplay(const std::string& path);
  std::optional<ClockReplay> activeClockReplay_;
  // The days the parser keeps hourly clocks for: the window's, when on.
  CodexRolloutParser::HourlyDays hourlyParserDays() {
    return hourlyEnabled ? hourlyKnown().retainedDays() : CodexRolloutParser::HourlyDays();
  }
  UsageClockIndex<TokenClaimHash> usageClockIndex_;
  std::optional<std::uint64_t> clockIndexVersion_;
  std::mutex lock_;
  const FileSystemFacade* fm_;
  TokenCalendar calendar_;
  std::map<std::string, std::string> environment_;
  std::optional<std::vector<std::string>> sessionsRootsOverride_;
  std::shared_ptr<PassiveLimitMailbox> limitMailbox_;
  std::shared_ptr<TokenTreeChanges> treeChanges_;
  TokenLogStateCache<CodexRolloutFileState> persisted_;
  bool boundToFile_ = false;
  // Takes the merged-result file in place of the first merge when it names
  // the cache file the states came from and every one of them is settled.
  bool adoptMergedResult(const std::vector<CodexMergeProbe>& merge);
  // Writes the merged-result file when the merge stands for exactly the
  // states the cache file holds and it was not written for them yet.
  void persistMergedResult();
  std::optional<std::string> mergedFile_;
  std::optional<std::string> mergedWrittenFor_;
  // The merged-result body read when the cache file loaded, for its digest.
  std::optional<std::string> mergedBody_;
  std::string mergedBodyDigest_;
  std::map<std::string, std::string> canonicalRoots_;  // per pass
};

}  // namespace oskel::engine
