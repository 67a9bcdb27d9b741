#pragma once
// The Claude Code token source: finds the projects folders where Claude Code
// writes its transcripts, reads one transcript into its parse state within
// the byte share a scan grants it, and tells when a transcript has nothing
// left to read. The scan pass, the merge of file states into sessions and the
// cache persistence build on these operations.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/expected.h"
#include "engine/core/access/file_system_facade.h"
#include "engine/core/model/token_keys.h"
#include "engine/core/model/token_sources.h"
#include "engine/core/tokens/directory_change_watcher.h"
#include "engine/core/tokens/hourly_checkpoint.h"
#include "engine/core/tokens/hourly_output_builder.h"
#include "engine/core/tokens/output_activity.h"
#include "engine/core/tokens/retained_unit_tally.h"
#include "engine/core/tokens/settled_claims.h"
#include "engine/core/tokens/token_calendar.h"
#include "engine/core/tokens/token_field_totals.h"
#include "engine/core/tokens/token_interval_builder.h"
#include "engine/core/tokens/token_log_file_signature.h"
#include "engine/core/tokens/token_log_scan_state.h"
#include "engine/core/tokens/token_log_state_cache.h"
#include "engine/core/tokens/token_scan_budget.h"
#include "engine/core/tokens/token_snapshot_memo.h"
#include "engine/core/tokens/token_usage_jsonl.h"
#include "engine/core/tokens/usage_clock_index.h"
#include "engine/sources/tokens/claude/claude_transcript_file_state.h"

namespace oskel::engine {

class ClaudeConfigRoots;

class ClaudeTokenRecordSource : public TokenAnalyticsSource,
                                public TokenIntervalSource,
                                public TokenActivitySource,
                                public TokenRunSpanSource,
                                public TokenLogCacheFlushing,
                                public TokenRecordChangeReporting,
                                public TokenLogScanState {
 public:
  // Lines longer than this reach the state cut short; as many leading bytes
  // are kept.
  static constexpr std::int64_t kMaxLineBytes = 524'288;
  // Entries of one desktop-app session folder that may name a projects root.
  static constexpr std::size_t kMaxSessionFolderEntries = 256;

  // The copy of one keyed reply that is counted, per canonical root: the
  // winner's path (as a symbol), the other files known to hold the reply,
  // and the event exactly as it was added for the winner, so that taking it
  // out later removes what went in even after the winner's file changed.
  struct ClaudeClaimRecord {
    std::uint32_t winnerSymbol = 0;
    std::optional<std::set<std::string>> others;
    ClaudeCompactEvent winnerEvent;

    ClaudeClaimRecord(const std::string& winner, std::optional<std::set<std::string>> others,
                      ClaudeCompactEvent winnerEvent);
    // With the winner's path already interned.
    ClaudeClaimRecord(std::uint32_t winnerSymbol, ClaudeCompactEvent winnerEvent)
        : winnerSymbol(winnerSymbol), winnerEvent(winnerEvent) {}
    std::string winner() const;
    bool operator==(const ClaudeClaimRecord&) const = default;
  };

  // Everything counted for one session, rebuilt into its published record.
  struct SessionAccum {
    struct ModelEvent {
      Instant at = kDistantPast;
      TokenModelKey model;
      bool operator==(const ModelEvent&) const = default;
    };

    // Shared by copies of the accumulator, so a change made through the
    // stored one is the one published.
    std::shared_ptr<OutputActivityAccumulator> outputActivity;
    TokenFieldTotals totals;
    std::map<TokenModelKey, TokenFieldTotals> modelBuckets;
    std::optional<Instant> lastEventAt;
    std::optional<ModelEvent> latestModelEvent;
    bool complete = true;
    bool sawDataLoss = false;
    std::optional<std::string> projectDirName;
    std::string storageRoot;

    // The latest time wins; at equal times the model whose provider id, then
    // model id (absent as empty text), sorts last. An equal event keeps the
    // current one.
    static bool isLaterModelEvent(const ModelEvent& candidate,
                                  const std::optional<ModelEvent>& current);
    void noteModelEvent(Instant at, const TokenModelKey& model);
  };

  // What one merged file has put into the aggregates.
  struct MergeMeta {
    std::string canonicalRoot;
    std::string fallbackSessionID;
    std::string projectDirName;
    bool exact = false;
    bool hadDataLoss = false;
    SettledSet claimHashes;
    std::unordered_map<ClaudeUnkeyedBucketKey, ClaudeUnkeyedBucket> mergedUnkeyedBuckets;
    std::unordered_map<ClaudeUnkeyedBucketKey, std::map<Instant, std::int64_t>> mergedUnkeyedHours;
  };

  // One transcript a discovery found.
  struct Probe {
    std::string path;  // standardized; the index key (empty until indexed)
    std::string rawPath;
    std::string dirPath;
    std::string name;
    std::string canonicalRoot;
    std::string sessionHint;  // the stem, or the session folder of a sub-agent transcript
    std::string projectDirName;
    std::int64_t mtimeNS = 0;
    bool namesLive = false;
    std::optional<TokenFileMeta> meta;
  };

  // The claims and unkeyed buckets all file states may hold together; past
  // it the largest states give up their detail.
  static constexpr std::int64_t kMaxTotalRetainedEvents = 2'097'152;

  // The Claude Code transcripts a scan reads: at most this many bytes and
  // files per scan, each file at most half the bytes left (or 256 KiB).
  static constexpr std::int64_t kScanBytes = 67'108'864;
  static constexpr std::int64_t kScanFiles = 512;
  static constexpr std::int64_t kMinShare = 262'144;
  // Sessions without a live row are published this long after their last event.
  static constexpr double kLookback = 604'800;
  static constexpr std::string_view kCacheFileName = "claude-token-logs-v1.json";
  static constexpr std::string_view kKnownRootsFileName = "claude-config-roots-v1.json";
  // Beside the cache: what the merge of exactly the cached states came to,
  // so that a start on which no transcript changed publishes without
  // merging.
  static constexpr std::string_view kMergedFileName = "claude-token-merged-v1.json";

  struct Options {
    // The folder of the cache files; none keeps everything in memory.
    std::optional<std::string> cacheDirectory;
    // Replaces the projects roots (and no custom roots are added).
    std::optional<std::vector<std::string>> projectsRoots;
    std::map<std::string, std::string> environment;
    const FileSystemFacade* fm = &FileSystemFacade::standard();
    TokenCalendar calendar = TokenCalendar::utc();
    // Without a change feed every scan lists the roots again.
    std::shared_ptr<TokenTreeChanges> treeChanges;
    // Custom configuration folders of running Claude Code processes; none:
    // every process uses the standard folder.
    ClaudeConfigRoots* configRoots = nullptr;
    bool hourlyEnabled = false;
  };

  // The process's environment and calendar, a change feed of its own and the
  // shared configuration roots; hourly output on when ORMLET_ENGINE_STORE is "1".
  static std::shared_ptr<ClaudeTokenRecordSource> make(std::optional<std::string> cacheDirectory);

  explicit ClaudeTokenRecordSource(Options options);
  explicit ClaudeTokenRecordSource(const TokenCalendar& calendar, bool hourlyEnabled = false);

  AgentKind kind() const override { return AgentKind::claude; }
  TokenRecordSnapshot scan(const TokenRecordScanContext& context) override;
  std::optional<TokenHourlyOutput> flushTokenCache() override;
  std::optional<std::vector<std::string>> lastScanRoots() const override { return lastScanRoots_; }
  bool lastScanSettled() const override { return lastScanSettled_; }
  // Answered from the last scan's state, without reading a transcript.
  TokenAnalyticsSnapshot analyticsSnapshot() override;
  TokenIntervalResult intervalSnapshot(const TokenIntervalQuery& query) override;
  TokenActivityResult activitySnapshot(const TokenActivityQuery& query) override;
  std::map<std::string, TokenRunSpanOutcome> runSpans(
      const std::vector<TokenRunSpanQuery>& queries) override;

  // Counted tokens per session, day and model; a reply held under several
  // roots counts through the root whose copy `preferredRecord` picks. Reads
  // the claim tables: not while the merge is deferred.
  std::vector<TokenAnalyticsBucket> buildAnalyticsBuckets() const;
  // Each counted reply and unkeyed bucket the clock indexes place in the
  // query's interval.
  std::vector<UsageIntervalEvidence> intervalEvidence(const TokenIntervalQuery& query);
  // Of one reply's records under two roots: the copy outside a side chain,
  // then the lesser root, then the lesser winner path.
  static bool preferredRecord(const std::string& root, const ClaudeClaimRecord& record,
                              const std::string& otherRoot, const ClaudeClaimRecord& other);

  // The file that must own a claim: among the record's winner and others
  // (less `excluding`), those whose state in `files` still holds `hash`; of
  // them a copy outside a side chain first, then a path not under
  // "/subagents/", then the path first in text order. Absent when no copy
  // holds the reply any more.
  static std::optional<std::string> bestOwner(
      const ClaudeClaimRecord& claim, const TokenClaimHash& hash,
      const std::optional<std::string>& excluding,
      const std::map<std::string, ClaudeTranscriptFileState>& files);

  // What reading one transcript came to.
  struct ScanOutcome {
    enum class Kind { scanned, unreadable };
    Kind kind = Kind::unreadable;
    bool caughtUp = false;
    std::int64_t bytesRead = 0;
    std::int64_t linesSeen = 0;

    static ScanOutcome unreadable() { return {}; }
    bool operator==(const ScanOutcome&) const = default;
  };

  // The reading of a JSON-lines file; the transcript reader unless a test
  // hands in another.
  using LineReader =
      std::function<base::Expected<TokenUsageJsonl::ScanProgress, TokenUsageJsonl::ReadError>(
          const std::string& path, const TokenUsageJsonl::Options& options,
          const std::function<void(const TokenUsageJsonl::Line&)>& onLine)>;

  // Where transcripts may live, in order: the override as given when there is
  // one; else "projects" in a non-blank CLAUDE_CONFIG_DIR, the home folder's
  // ".config/claude/projects" and ".claude/projects", then ".claude/projects"
  // in each of the first 256 entries of the desktop app's two session
  // folders. Nothing is checked for existence and nothing de-duplicated here.
  static std::vector<std::string> projectsRoots(
      const std::optional<std::vector<std::string>>& override,
      const std::map<std::string, std::string>& environment, const std::string& homeDirectory,
      const FileSystemFacade& fm);

  // Reads `path` on from where `state` stopped (or from the start when not
  // `incremental`), at most `maxBytesToRead` bytes. The lines of a read are
  // folded into a copy of the state that replaces it only together with the
  // read's progress: a read that fails leaves `state` exactly as it was, so
  // the next read cannot count its lines twice. No signature: unreadable.
  static ScanOutcome scanFile(const std::string& path, ClaudeTranscriptFileState& state,
                              const std::optional<TokenLogFileSignature>& signature,
                              bool incremental, std::int64_t maxBytesToRead,
                              const TokenCalendar& calendar, const std::string& fallbackSessionID,
                              bool hourlyEnabled,
                              const std::optional<std::set<std::string>>& hourlyDays,
                              const LineReader& reader = TokenUsageJsonl::scanBounded);

  // Whether nothing of the file remains to be read: the file still has the
  // device, inode, size and modification time read last, and every byte of
  // it was read (only an unfinished last line may wait for more).
  static bool fileIsSettled(const ClaudeTranscriptFileState& state, const TokenFileMeta& meta);

  // The merge step's moves: one event (keyed with its claim, or unkeyed) or
  // one unkeyed bucket of the file at `path` into or out of the session,
  // day and day-model aggregates, the clock indexes and the hourly output.
  // Each subtraction is the exact inverse of its addition.
  void addContrib(const ClaudeCompactEvent& event, const std::string& path,
                  const MergeMeta& contributorMeta, const std::optional<TokenClaimHash>& claim);
  void subtractContrib(const ClaudeCompactEvent& event, const std::string& path,
                       const MergeMeta& contributorMeta,
                       const std::optional<TokenClaimHash>& claim);
  void addBucketContrib(const ClaudeUnkeyedBucketKey& key, const ClaudeUnkeyedBucket& bucket,
                        const std::string& path, const MergeMeta& contributorMeta);
  void subtractBucketContrib(const ClaudeUnkeyedBucketKey& key, const ClaudeUnkeyedBucket& bucket,
                             const std::string& path, const MergeMeta& contributorMeta);
  void recomputeCompleteness(const TokenSessionKey& session);

  // The per-file merge. `applyEdit` adds one event the file gained (a keyed
  // one only through the copy that owns its claim); `detachApplied` takes
  // back all the file added, handing owned claims to the best other copy;
  // `reconcileFile` replaces the file's contribution with what its state
  // holds now.
  // A caller that already holds the root's claim table, or the event the
  // file's own state holds for the edit's claim, passes them on.
  using ClaimTable = std::unordered_map<TokenClaimHash, ClaudeClaimRecord>;
  void applyEdit(const ClaudeContribEdit& edit, const std::string& path, MergeMeta& meta,
                 ClaimTable* table = nullptr, const ClaudeCompactEvent* held = nullptr);
  void detachApplied(const std::string& path, MergeMeta& meta);
  void reconcileFile(const std::string& path, const ClaudeTranscriptFileState& state,
                     MergeMeta& meta);
  void updateShell(const std::string& path, const MergeMeta* old, const MergeMeta* now);

  // Merges every probed file whose state changed since its last merge (by
  // its edit log when it has one, else in full), then withdraws the files
  // whose state is gone.
  void mergeAggregates(const std::vector<Probe>& probed);
  // While the aggregates a scan publishes come from the merged-result file:
  // no claim table, clock index or per-file claim record is built yet.
  // Every reader that needs them, and any change to a file state, first
  // merges all files in full (as a start without that file does).
  bool mergeDeferred() const { return mergeDeferred_; }
  void materializeDeferredMerge();
  std::int64_t diagnosticDeferredMerges = 0;
  // Keeps the claims and buckets of all file states within
  // `maxTotalRetainedEvents` by emptying the largest states, which then
  // count as permanently incomplete. Absent `changedPaths`: recount all.
  void enforceRetainedEventBound(const std::optional<std::vector<std::string>>& changedPaths);

  std::map<std::string, ClaudeTranscriptFileState> files;
  std::map<std::string, MergeMeta> mergeMeta;
  std::unordered_map<TokenSessionKey, SessionAccum> mergeSessions;
  std::unordered_map<TokenSessionKey, std::map<std::string, std::int64_t>> mergeContributors;
  std::map<std::string, std::set<TokenSessionKey>> contributedSessions;
  std::map<std::string, TokenFieldTotals> mergeDayTotals;
  std::map<std::string, std::map<TokenModelKey, TokenFieldTotals>> mergeDayModels;
  std::map<std::string, std::unordered_map<TokenClaimHash, ClaudeClaimRecord>> keyedClaims;
  std::set<TokenSessionKey> dirtySessionPublications;
  UsageClockIndex<TokenClaimHash> usageClockIndex;
  UsageClockIndex<ClaudeUnplacedReference> unplacedClockIndex;
  std::unordered_map<TokenSessionKey, std::set<std::string>> shellIndex;
  std::set<std::string> inexactMergePaths;
  std::set<std::string> dataLossMergePaths;
  std::map<std::string, std::uint64_t> mergeEpochs;
  bool analyticsDirty = false;
  std::int64_t diagnosticFoldExecutions = 0;
  std::int64_t diagnosticMergeFileUpdates = 0;

  HourlyOutputBuilder& hourlyKnown() { return knownHourly(timeZoneID_); }

  // What the scans know of the transcripts and keep between them.
  std::map<std::string, Probe> indexedProbes;
  // The probes of the last full discovery that rebuilt the index, in their
  // order, and whether each had a path of its own.
  std::vector<Probe> lastDiscovered_;
  bool lastDiscoveryDistinct_ = false;
  bool indexedRootsReadable = false;
  std::vector<std::string> indexedDiscoveryReasons;
  std::unordered_map<TokenSessionKey, SessionTokenRecord> sessionPublications;
  std::map<std::string, Instant> knownCustomRoots;

  // Hourly output: the window of retained days moves with the calendar day
  // (rebuilding the figures from the file states); the projection reports
  // what changed since the last one, or everything after a move.
  void configureHourlyWindow(Instant at, Instant dayStart);
  HourlyOutputBuilder hourlyBuilder(const std::map<std::string, ClaudeTranscriptFileState>& states);
  TokenHourlyOutput hourlyProjection();
  std::map<std::string, ClaudeTranscriptFileState> hourlyRestored;

  // The known custom configuration folders, refreshed from what running
  // processes use: seen within 7 days, still there, at most 64, by path.
  std::vector<std::string> refreshKnownCustomRoots(Instant now);
  void loadKnownCustomRoots();
  void persistKnownCustomRoots(Instant now);
  void persistCacheLocked(Instant at);

 private:
  // The merged-result file. Adopted only on a first scan that restored
  // every file state from the cache, read nothing and left nothing pending,
  // when the file names the digest of the cache file those states came from
  // and the same files, roots and zone; anything else merges as before.
  bool adoptMergedResult(const std::vector<Probe>& order, const std::set<std::string>& pending);
  // Written after the cache file when the merge holds exactly its states.
  void persistMergedResult();
  bool mergeCurrent() const;
  // Whether the merged-result file names the cache file as loaded.
  bool mergedResultNamesCache();
  // A state's stored claims decoded before anything reads or changes them;
  // ones that do not check out leave an empty state, read again from 0.
  void decodeClaims(const std::string& path, ClaudeTranscriptFileState& state);
  std::optional<std::string> mergedFile_;
  bool mergeDeferred_ = false;
  std::uint64_t deferredStamp_ = 0;
  // The cache digest the merged-result file on disk was written (or tried) for.
  std::optional<std::string> mergedWrittenFor_;
  // The body of the merged-result file, between the check of its header on
  // a first scan and its adoption.
  std::optional<std::string> mergedBody_;

  struct Discovery {
    std::vector<Probe> visit;
    bool complete = true;
    bool readable = true;
    std::vector<std::string> reasons;
  };
  Discovery discoverAll(const std::vector<std::string>& roots,
                        const std::set<std::string>& liveSessions);
  std::string canonicalRoot(const std::string& root);
  std::vector<SessionTokenRecord> publish(const TokenRecordScanContext& context, bool fullDiscovery,
                                          const std::string& dayKey,
                                          const std::set<std::string>& pending);
  std::string memoKey(const std::string& dayKey) const;
  // A file state dropped or replaced: the restart checkpoint no longer holds.
  void forgetHourly(const std::string& path);
  UsageClockIndex<TokenClaimHash>::OwnerClock keyedClock() const;
  std::string scanStatusText() const;

  struct IntervalMemo {
    std::string edges;
    std::uint64_t revision = 0;
    std::uint64_t analytics = 0;
    TokenIntervalResult result;
  };
  struct ActivityMemo {
    std::string edges;
    std::map<AgentKind, double> gaps;
    std::uint64_t revision = 0;
    std::uint64_t analytics = 0;
    TokenActivityResult result;
  };
  std::optional<std::pair<std::uint64_t, TokenAnalyticsBucketList>> analyticsMemo_;
  std::optional<IntervalMemo> intervalMemo_;
  std::optional<ActivityMemo> activityMemo_;

  void noteContribution(const TokenSessionKey& session, const std::string& path);
  void dropContribution(const TokenSessionKey& session, const std::string& path);
  // The contributor count of `path` for the session raised by `events` (the
  // stored accumulator `accum` brought up to date and marked for
  // publication), or lowered, the entry going once nothing is left.
  void storeAddition(const TokenSessionKey& session, const std::string& path, const MergeMeta& meta,
                     SessionAccum& accum, std::int64_t events);
  void lowerContribution(const TokenSessionKey& session, const std::string& path,
                         std::int64_t events);
  // A merged bucket's output by clock hour into (`sign` 1) or out of (-1)
  // the hourly output.
  void eventToHourly(const TokenSessionKey& session, const std::string& day,
                     const TokenModelKey& model, std::optional<std::int64_t> output,
                     std::optional<Instant> at);
  void bucketHoursToHourly(const TokenSessionKey& session, const ClaudeUnkeyedBucketKey& key,
                           const TokenModelKey& model, const MergeMeta& meta, int sign);
  // After a subtraction took away what set the session's last time or model.
  // `path` is seen through `pathMeta`, which a withdrawal in progress has
  // already stripped of what it removed.
  void recomputeSessionDerived(const TokenSessionKey& session, const std::string& path,
                               const MergeMeta& pathMeta);
  // Visits what the session's contributors count: each keyed event a
  // contributor wins, then its merged buckets. `path` is seen through
  // `pathMeta` instead of its stored record.
  template <class F>
  void forEachCounted(const TokenSessionKey& session, const std::string& path,
                      const MergeMeta& pathMeta, F&& visit) const;
  // The session's output activity again from what it still counts: owned
  // keyed events with their times, merged buckets as of unknown time (as a
  // full merge records them).
  void rebuildOutputActivity(const TokenSessionKey& session, const std::string& path,
                             const MergeMeta& pathMeta, OutputActivityAccumulator& activity) const;
  bool contributorsExact(const TokenSessionKey& session, const std::string& path,
                         const MergeMeta& meta) const;
  // What is left after a subtraction: the accumulator removed with the last
  // contributor, else its derived fields and completeness made current.
  void settleAfterSubtraction(const TokenSessionKey& session, SessionAccum accum, Instant removedAt,
                              const std::optional<TokenModelKey>& removedModel,
                              const std::string& path, const MergeMeta& pathMeta);
  // The merge record a contribution of `path` goes under: the record being
  // merged for the file being merged, else the stored one, else `fallback`.
  MergeMeta& metaFor(const std::string& path, const std::string& merging, MergeMeta& fallback);
  void subtractFromDay(const std::string& day, const TokenModelKey& model,
                       const std::function<void(TokenFieldTotals&)>& subtract);

  // The keys of the last event added, reused while the next one names the
  // same root, session, day and model (a file's events mostly do), so an
  // addition builds no key texts.
  struct AddedKeys {
    bool valid = false;
    std::uint64_t generation = 0;  // raised whenever `session` changes
    std::uint32_t sessionSymbol = 0;
    std::uint32_t daySymbol = 0;
    std::uint32_t modelSymbol = 0;
    TokenSessionKey session;
    std::string day;
    TokenModelKey model;
  };
  const AddedKeys& addedKeys(const ClaudeCompactEvent& event, const std::string& root);
  AddedKeys addedKeys_;
  // While one file is reconciled: its stored state (when it is the one
  // merged), and what the last addition of its events to a session found,
  // reused while the following events go to the same session. Anything that
  // takes a contribution out forgets the addition.
  struct ReconcileMemo {
    const std::string* path = nullptr;
    const ClaudeTranscriptFileState* state = nullptr;
    std::uint64_t sessionGeneration = 0;
    std::int64_t* count = nullptr;
    bool complete = false;
    // The file's record already lists every claim of its state.
    bool claimsListed = false;
    // The file's path as a symbol, once a new claim needed it.
    std::uint32_t pathSymbol = 0;
  };
  ReconcileMemo reconcileMemo_;
  // While one file's claims are reconciled, the events it adds are summed
  // per session, day and model and go into the aggregates once per group at
  // `flushContribBatch`, which runs before anything is taken out and when
  // the claims are done: the sums, counts, latest times and models come out
  // as adding the events one by one gives them. Clock and hourly entries
  // still go in per event.
  struct ContribBatch {
    struct Group {
      TokenSessionKey session;
      std::string day;
      TokenModelKey model;
      SessionAccum* accum = nullptr;  // made when the group is, as a first event makes it
      TokenFieldTotals totals;
      Instant lastAt = kDistantPast;
    };
    // Claims with a time and their group, filed in the clock index at the
    // flush in time order (equal times as they came), which files each
    // where adding them one by one would.
    struct Timed {
      Instant at;
      TokenClaimHash claim;
      std::size_t group = 0;
    };
    std::vector<Timed> timed;
    const std::string* path = nullptr;
    const MergeMeta* meta = nullptr;
    std::vector<Group> groups;
    // By session, day and model symbol.
    std::unordered_map<std::uint64_t, std::unordered_map<std::uint32_t, std::size_t>> index;
    // The group of the last event, and its symbols.
    std::optional<std::size_t> last;
    std::uint32_t lastSession = 0, lastDay = 0, lastModel = 0;
  };
  ContribBatch contribBatch_;
  // The claims each root's table gets while `mergeAggregates` runs.
  std::map<std::string, std::size_t> claimRoom_;
  void beginContribBatch(const std::string& path, const MergeMeta& meta);
  // Adds what the groups hold; the batch stays open.
  void flushContribBatch();
  void endContribBatch();
  ContribBatch::Group& batchGroup(const ClaudeCompactEvent& event);

  std::mutex lock_;
  const FileSystemFacade* fm_;
  TokenCalendar calendar_;
  std::map<std::string, std::string> environment_;
  std::optional<std::vector<std::string>> projectsRootsOverride_;
  std::shared_ptr<TokenTreeChanges> treeChanges_;
  ClaudeConfigRoots* configRoots_;
  TokenLogStateCache<ClaudeTranscriptFileState> persisted_;
  std::optional<std::string> knownRootsFile_;
  std::optional<Instant> knownRootsPersistedAt_;
};

}  // namespace oskel::engine
