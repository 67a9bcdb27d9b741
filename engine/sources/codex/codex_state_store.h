#pragma once
// Codex's state database ("state_5.sqlite" in a Codex home), read through a
// private read-only snapshot: one row per conversation thread and, in newer
// versions, which thread spawned which. The schema is checked once when the
// store opens; the optional columns found are remembered. Every identifier
// is bound as a parameter, never written into a statement. The database
// belongs to Codex and is never written.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/expected.h"
#include "base/time.h"
#include "engine/core/access/session_database_reading.h"

namespace oskel::engine {

class CodexStateStore {
 public:
  struct ThreadRow {
    std::string id;  // never empty
    std::optional<std::string> title;
    std::optional<std::string> cwd;
    std::optional<base::Instant> createdAt;
    std::optional<base::Instant> updatedAt;
    std::optional<std::int64_t> tokensUsed;
    std::optional<std::string> rolloutPath;
    bool operator==(const ThreadRow&) const = default;
  };

  struct Failure {
    enum class Case { cannotOpen, missingTable, missingColumns };
    Case kind = Case::cannotOpen;
    std::string text;
    bool operator==(const Failure&) const = default;
  };

  // Why a store could not be made: a `Failure`, or a schema query that
  // failed after the snapshot opened.
  struct OpenError {
    std::optional<Failure> failure;
    std::optional<ReadOnlyDatabaseError> queryError;
    bool operator==(const OpenError&) const = default;
  };

  static constexpr std::size_t kChunk = 400;

  // Opens a snapshot of the database at `path` and checks its schema.
  static base::Expected<std::unique_ptr<CodexStateStore>, OpenError> open(const std::string& path);
  // Checks the schema of an open reader and keeps it.
  static base::Expected<std::unique_ptr<CodexStateStore>, OpenError> adopt(
      std::shared_ptr<SessionDatabaseReading> db);

  // The distinct non-empty rollout paths of threads updated at or after the
  // moment; empty on a query error.
  std::vector<std::string> rolloutPathsUpdated(std::int64_t sinceSeconds,
                                               std::int64_t milliseconds) const;
  // The rows of the threads, asked 400 identifiers at a time; a failing
  // piece is skipped.
  std::map<std::string, ThreadRow> threads(const std::set<std::string>& ids) const;
  // Child → parent among the threads; empty on a query error.
  std::map<std::string, std::string> spawnEdges(const std::set<std::string>& among) const;

  bool hasSpawnEdges = false;
  bool hasCreatedSec = false;
  bool hasUpdatedSec = false;
  bool hasCreatedMs = false;
  bool hasUpdatedMs = false;

 private:
  explicit CodexStateStore(std::shared_ptr<SessionDatabaseReading> db) : db_(std::move(db)) {}

  std::shared_ptr<SessionDatabaseReading> db_;
};

}  // namespace oskel::engine
