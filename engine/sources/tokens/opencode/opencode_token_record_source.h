#pragma once
// Token records of OpenCode, from the SQLite database of each data root and
// its older per-message JSON files. Each scan refreshes every root (the
// database is read again only when it changed, or 120 s after a failed or
// cut-short read; message files only when they changed), folds the usage
// into one record per session and one for the current day, ties sessions to
// running one-shot OpenCode processes, and answers the analytics, interval,
// activity and run-span questions from what the scan left. Clean database
// extractions are kept in "opencode-token-records-v1.json" in the cache
// folder.
//
// Never writes into OpenCode's files. One lock guards everything but the
// hourly switch, which is atomic and read once per scan.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/access/file_system_facade.h"
#include "engine/core/access/open_file_inventory.h"
#include "engine/core/access/session_database_reading.h"
#include "engine/core/access/staged_wal_copies.h"
#include "engine/core/model/token_sources.h"
#include "engine/core/tokens/directory_change_watcher.h"
#include "engine/core/tokens/token_calendar.h"
#include "engine/core/tokens/token_extraction_cache.h"
#include "engine/sources/tokens/database/database_token_record_source.h"
#include "engine/sources/tokens/opencode/opencode_message_files.h"

namespace oskel::engine {

class OpenCodeTokenRecordSource final : public DatabaseTokenRecordSource {
 public:
  static constexpr const char* kCacheFileName = "opencode-token-records-v1.json";
  static constexpr double kRetrySeconds = 120;

  struct Seams {
    std::function<std::vector<std::string>(const std::string& home)> configuredDirectories;
    std::function<OpenFileInventory::Result(std::int32_t pid)>
        vnodePaths;       // default: the open-file inventory
    MakeStore makeStore;  // default: a read-only database
    std::function<std::string(const std::string& home)> observedRunsDirectory;
    std::function<std::vector<std::string>(std::int32_t pid)> argvForPID;
    std::function<std::optional<Instant>(std::int32_t pid)> startTimeForPID;
    const FileSystemFacade* fm = nullptr;
    std::optional<TokenCalendar> calendar;
    // Makes the change poller of a root's message folder; none: every scan
    // walks the folder (its unchanged files cost one status call each).
    std::function<std::shared_ptr<TokenTreeChanges>(const std::string& folder)> makeMessageChanges;
  };

  // The standard seams: the machine's own files and processes, and a folder
  // watch over the roots' message folders.
  static Seams standardSeams();
  explicit OpenCodeTokenRecordSource(std::optional<std::string> cacheDirectory = std::nullopt);
  OpenCodeTokenRecordSource(std::optional<std::string> cacheDirectory, Seams seams);

  AgentKind kind() const override { return AgentKind::opencode; }
  TokenRecordSnapshot scan(const TokenRecordScanContext& context) override;

  // Diagnostics: database opens so far.
  std::int64_t databaseOpens() const;

 private:
  struct Attachment {
    std::string rowID;
    ProcessIdentity process;
  };

  RootScanOutcome scanRoot(const std::string& root, const std::string& canonical, Instant now,
                           bool hourly);
  // The database side; an outcome ends the refresh there.
  std::optional<RootScanOutcome> refreshDatabase(const std::string& db,
                                                 const std::string& canonical,
                                                 OpenCodeRootState& state, Instant now,
                                                 bool hourly);
  void refreshMessageFiles(const std::string& root, const std::string& canonical,
                           OpenCodeRootState& state, Instant now, bool hourly);
  // Absent when `holdsGoodRead` and the database was caught mid-write (an
  // incoherent snapshot, or an earlier copy standing in): the caller keeps
  // its last good read rather than go backwards; `incoherent` then tells
  // the first case.
  std::optional<RootScanOutcome> extractDB(const std::string& dbURL, const std::string& canonical,
                                           const DatabaseFileSignature& signature,
                                           bool holdsGoodRead, bool hourly, bool& incoherent);
  static void rebuildExtraction(OpenCodeRootState& state);
  // Writes the extraction cache once a scan, after every root was walked,
  // when a clean read stored an entry in it; it keeps the roots the source
  // knows then.
  void persistCache();
  DatabaseTokenProjections::RootLookup lookup() const override;

  Seams seams_;
  std::map<std::string, std::shared_ptr<TokenTreeChanges>> messageChanges_;
  std::map<std::string, OpenCodeRootState> roots_;
  TokenExtractionCache persisted_;
  bool cacheStored_ = false;  // an entry was stored since the last write
  StagedWALCopies staging_;
  std::int64_t databaseOpens_ = 0;
};

}  // namespace oskel::engine
