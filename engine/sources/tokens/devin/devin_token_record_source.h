#pragma once
// Token records of Devin's command-line agent, read from the message nodes
// of `sessions.db` in each of its state folders. Each scan finds the state
// folders, brings each folder's extraction up to date (reading only what
// changed), folds the usage events into one record per session and one for
// the current day, and answers the analytics, interval, activity and
// run-span questions from what the scan left. Extractions are kept in
// "devin-token-records-v1.json" in the cache folder so that an unchanged
// database is not read again after a restart.
//
// Never writes into the agent's files. One lock guards everything but the
// hourly switch, which is atomic and read once per scan.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/access/file_system_facade.h"
#include "engine/core/access/open_file_inventory.h"
#include "engine/core/access/staged_wal_copies.h"
#include "engine/core/model/token_sources.h"
#include "engine/core/tokens/token_calendar.h"
#include "engine/core/tokens/token_extraction_cache.h"
#include "engine/sources/tokens/database/database_token_record_source.h"
#include "engine/sources/tokens/devin/devin_message_nodes.h"

namespace oskel::engine {

class DevinTokenRecordSource final : public DatabaseTokenRecordSource {
 public:
  static constexpr const char* kCacheFileName = "devin-token-records-v1.json";
  static constexpr double kPersistInterval = 20;

  using DataDirectory = std::function<std::string(const std::string& home)>;
  using VnodePaths = std::function<OpenFileInventory::Result(std::int32_t pid)>;

  struct Seams {
    DataDirectory dataDirectory;  // default: <home>/.local/share/devin
    VnodePaths vnodePaths;        // default: the open-file inventory
    MakeStore makeStore;          // default: a read-only database
    const FileSystemFacade* fm = nullptr;
    std::optional<TokenCalendar> calendar;  // default: the machine's zone
    std::function<Instant()> wallClock;     // times the cache writes
  };

  explicit DevinTokenRecordSource(std::optional<std::string> cacheDirectory = std::nullopt);
  DevinTokenRecordSource(std::optional<std::string> cacheDirectory, Seams seams);

  AgentKind kind() const override { return AgentKind::devin; }
  TokenRecordSnapshot scan(const TokenRecordScanContext& context) override;

  // Diagnostics.
  DevinScanStats stats() const;
  std::int64_t analyticsFolds() const;

 private:
  struct Attachment {
    std::string rowID;
    ProcessIdentity process;
  };

  RootScanOutcome extract(const std::string& root, const std::string& canonical, bool hourly);
  // How a read that cannot be trusted ends when an earlier good state is held.
  enum class Untrusted { none, incoherent, standIn };
  // With `holdsGoodState`, an incoherent snapshot or a stand-in copy ends in
  // `untrusted` with no outcome, so that the caller keeps what it holds;
  // without, a stand-in is read (there is nothing to go backwards from).
  std::optional<RootScanOutcome> extractUncached(const std::string& dbURL,
                                                 const std::string& canonical,
                                                 const DatabaseFileSignature& signature,
                                                 std::optional<DevinRootState>& prior,
                                                 bool holdsGoodState, Untrusted& untrusted,
                                                 bool hourly);
  RootScanOutcome verifyOutstanding(const std::string& dbURL, const std::string& canonical,
                                    const DatabaseFileSignature& signature, DevinRootState state,
                                    bool hourly);
  // The store over the database or its staged copy, retried once after a
  // stale snapshot handle; the error's description otherwise.
  DatabaseResult<std::shared_ptr<SessionDatabaseReading>, std::string> openStore(
      const std::string& dbURL, const DatabaseFileSignature& signature,
      const std::string& canonical, bool probe, bool* incoherent = nullptr);
  void storeInCache(const std::string& canonical, const DatabaseFileSignature& signature,
                    const RootExtraction& extraction);
  // Writes what was stored once a scan, after every root was walked, and
  // at most once in kPersistInterval; it keeps the roots the source knows
  // then. What waits reaches the file with a later scan's write.
  void persistCache();
  std::map<TokenSessionKey, Attachment> liveAttachment(
      const std::map<TokenSessionKey, SessionAccum>& sessions,
      const std::vector<AgentRow>& liveRows, const std::vector<std::string>& roots);
  SessionTokenRecord makeRecord(const SessionAccum& accum, const std::optional<Attachment>& attach,
                                bool complete, bool hourly) const;
  DatabaseTokenProjections::RootLookup lookup() const override;

  Seams seams_;
  std::map<std::string, DevinRootState> roots_;
  TokenExtractionCache persisted_;
  StagedWALCopies staging_;
  DevinScanStats stats_;
  Instant lastPersistAt_ = kDistantPast;
  bool cachePending_ = false;  // stored since the last write
  std::uint64_t projectionCounter_ = 0;
};

}  // namespace oskel::engine
