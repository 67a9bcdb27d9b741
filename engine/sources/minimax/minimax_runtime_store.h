#pragma once
// A read-only view of MiniMax's runtime database
// ("v2/sqlite/runtime-state.sqlite" of a data root): which turns are held
// right now and by whom, how turns ended, and a turn's token usage and
// model. The database belongs to another program whose schema moves between
// versions, so a schema gate (known migration levels, required tables and
// columns) runs before anything is read. Everything goes through a private
// snapshot; statements are fixed texts with bound parameters, and every
// value read back is validated.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/expected.h"
#include "engine/core/access/read_only_database.h"
#include "engine/sources/minimax/minimax_leases.h"

namespace oskel::engine {

struct MiniMaxStoreError {
  enum class Kind {
    database,          // the snapshot database failed (`database` says how)
    unverifiedSchema,  // "no migration table" or "migration level"
    schemaUnreadable,  // the table that is missing or lacks a column
  };
  Kind kind = Kind::database;
  ReadOnlyDatabaseError database;
  std::string text;
  bool operator==(const MiniMaxStoreError&) const = default;
};

template <class T>
using MiniMaxStoreResult = base::Expected<T, MiniMaxStoreError>;

class MiniMaxRuntimeStore {
 public:
  struct HeldTurn {
    std::string sessionID;
    MiniMaxTurnLeaseOwner owner;
    std::string turnID;
    std::int64_t acceptedAtMs = 0;
    std::int64_t expiresAtMs = 0;
    std::optional<std::string> projectPath;
    bool operator==(const HeldTurn&) const = default;
  };
  struct TurnEnd {
    std::string status;  // "completed", "failed" or "aborted"
    std::optional<std::int64_t> completedAtMs;
    std::int64_t acceptedAtMs = 0;
    bool operator==(const TurnEnd&) const = default;
  };
  struct TurnUsage {
    std::optional<std::int64_t> input;
    std::optional<std::int64_t> output;
    std::optional<std::string> model;
    bool operator==(const TurnUsage&) const = default;
  };
  struct Liveness {
    std::vector<HeldTurn> held;
    std::map<std::string, TurnEnd> ends;  // by turn id
  };
  using TurnKey = std::pair<std::string, std::string>;  // turn id, session id

  static constexpr std::int64_t kVerifiedMigrationLevels[] = {41, 44, 51, 53, 54, 65};
  static constexpr int kGateStatements = 6;  // the required tables plus 2
  static constexpr std::size_t kMaxFoldedEnds = 8;
  static constexpr int kMaxHeldRows = 512;
  static constexpr int kMaxWorkspaceBytes = 4096;

  // Opens a snapshot of the database and passes it through the schema gate.
  static MiniMaxStoreResult<std::unique_ptr<MiniMaxRuntimeStore>> open(const std::string& path);

  // The held turns, and the ends of up to 8 of the turns asked for.
  MiniMaxStoreResult<Liveness> heldTurns(const std::vector<TurnKey>& alsoEnds);
  MiniMaxStoreResult<std::optional<TurnEnd>> turnEnd(const std::string& turnID,
                                                     const std::string& sessionID);
  MiniMaxStoreResult<TurnUsage> usage(const std::string& turnID, const std::string& sessionID);

  // The liveness statement as it is run (for tests and diagnostics).
  std::string heldTurnsStatement(std::size_t endPairs) const;

  bool hasWorkspace() const { return hasWorkspace_; }
  const std::string& snapshotIdentity() const { return snapshotIdentity_; }
  bool isCurrentSource(const std::string& path) const { return db_->isCurrentSource(path); }
  bool canReuseSnapshot(const std::string& path) const { return db_->canReuseSnapshot(path); }

  static bool isRecordID(std::string_view text);
  static std::optional<std::int64_t> int64(const std::string* text);
  static std::optional<std::string> modelID(const std::string* text);
  static std::optional<std::string> sessionFolder(const std::string* text);

 private:
  explicit MiniMaxRuntimeStore(std::shared_ptr<ReadOnlyDatabase> db);
  std::optional<MiniMaxStoreError> checkGate();
  MiniMaxStoreResult<SessionDatabaseReading::Rows> run(const std::string& statement,
                                                       const std::vector<std::string>& parameters);
  static std::optional<TurnEnd> end(const SessionDatabaseReading::Row& row);

  bool hasWorkspace_ = false;
  std::shared_ptr<ReadOnlyDatabase> db_;
  std::string snapshotIdentity_;
};

}  // namespace oskel::engine
