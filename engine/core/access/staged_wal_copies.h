#pragma once
// What the database token sources and session-database collectors need to
// read an agent's database: a cheap change stamp of the database and its
// write-ahead log, and private staged copies for a database whose header
// says write-ahead-log mode but that has neither a "-wal" nor a "-journal"
// file beside it (opening such a file read-only in place could fail or
// disturb it). The copy is opened instead, with an empty "main.db-wal".
//
// Layout: <TMPDIR or temporary folder>/ormlet-token-staging-<pid>/r-<hash of
// the canonical location>/{main.db, main.db-wal}; every folder private to the
// user, every file created without following links.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "engine/core/access/read_only_database_error.h"
#include "engine/core/access/runtime_file_stamp.h"
#include "engine/core/model/json_coding.h"

namespace oskel::engine {

struct DatabaseFileSignature {
  std::uint64_t dbInode = 0;
  std::int64_t dbSize = 0;
  std::int64_t dbMtimeNS = 0;
  std::uint64_t walInode = 0;  // 0 when there is no "-wal" file
  std::int64_t walSize = 0;
  std::int64_t walMtimeNS = 0;
  std::uint64_t headerFingerprint = 0;
  bool walMode = false;
  bool operator==(const DatabaseFileSignature&) const = default;

  // Absent when the database is missing, not a regular file (a link is not),
  // cannot be opened or holds no byte.
  static std::optional<DatabaseFileSignature> read(const std::string& path);
};

// All eight keys are written and all eight are required.
Json toJson(const DatabaseFileSignature& v);
void fromJson(const Json& j, DatabaseFileSignature& out);

// A failed file step of staging; the kinds can be told apart.
struct StagingError {
  enum class Kind {
    folderNotCreated,   // the copy's private folder could not be made (or was not ours)
    noSuchFile,         // the source could not be opened
    noWritePermission,  // the copy could not be created
    unknownReadError,
    unknownWriteError,
  };
  Kind kind = Kind::unknownReadError;
  int errnoValue = 0;
  bool operator==(const StagingError&) const = default;
};

class StagedWALCopies {
 public:
  static constexpr const char* kFolderPrefix = "ormlet-token-staging-";
  static constexpr std::int64_t kMaxDatabaseBytes = 1073741824;  // 1 GiB
  static constexpr std::size_t kCopyBuffer = 1048576;

  struct Staged {
    DatabaseFileSignature signature;
    std::array<std::optional<RuntimeFileStamp>, 3> content;  // database, "-wal", "-journal"
    std::string url;
  };

  // A coherent copy's location; absent when the database is over 1 GiB, when
  // no staging folder can be had or when the database changed while copied.
  DatabaseResult<std::optional<std::string>, StagingError> stage(
      const std::string& dbURL, const DatabaseFileSignature& signature,
      const std::string& canonical);
  // Forgets the copy made for a root, so that the next staging copies afresh.
  void forget(const std::string& canonical) { staged_.erase(canonical); }
  // The staging folder, made on demand; absent when it cannot be had.
  std::optional<std::string> base();
  static std::string dirName(const std::string& canonical);

  // The parent of the staging folder: TMPDIR when set, else the temporary folder.
  static std::string stagingParent();
  bool cleanedOnce() const { return cleanedOnce_; }

 private:
  std::map<std::string, Staged> staged_;
  std::optional<std::string> baseURL_;
  bool cleanedOnce_ = false;
};

class StoreOpen {
 public:
  // The location to open: a staged copy where the database is in
  // write-ahead-log mode with neither log nor journal beside it, else the
  // database itself.
  static DatabaseResult<std::string, StagingError> target(const std::string& dbURL,
                                                          const DatabaseFileSignature& signature,
                                                          const std::string& canonical,
                                                          StagedWALCopies& staging);
  // The error after which a caller stages again and retries its open once.
  static bool isSnapshotHandleIOError(const ReadOnlyDatabaseError& error);
  template <class OtherError>
  static bool isSnapshotHandleIOError(const OtherError&) {
    return false;
  }
};

}  // namespace oskel::engine
