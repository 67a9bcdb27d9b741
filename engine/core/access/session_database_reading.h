#pragma once
// A read-only view of an agent's SQLite session database, as the task detail
// collectors and session-database readers see it. The read-only database
// handle implements it directly; the runtime session database cache
// implements it with a memo of earlier results.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/access/read_only_database_error.h"

namespace oskel::engine {

class SessionDatabaseReading {
 public:
  using Row = std::map<std::string, std::string>;  // column name → value as text
  using Rows = std::vector<Row>;
  using QueryResult = DatabaseResult<Rows, ReadOnlyDatabaseError>;

  // A column's value in a row; absent for NULL or a column the row lacks.
  static std::optional<std::string> value(const Row& row, std::string_view column) {
    const auto it = row.find(std::string(column));
    if (it == row.end()) return std::nullopt;
    return it->second;
  }

  virtual ~SessionDatabaseReading() = default;

  // The identity of the database snapshot read, for callers that key memos on
  // it; absent when the reader has none.
  virtual std::optional<std::string> helperSnapshotIdentity() const = 0;
  // True when the reader serves an earlier copy in place of a source that was
  // changing or mid-write when it was opened. Such a copy is coherent but may
  // be older than what a recent read through another copy saw, so a caller
  // that must never go backwards keeps what it read before.
  virtual bool standsIn() const { return false; }
  // Runs one statement with its parameters bound, as text, to the
  // placeholders in order (never spliced into the statement). Rows come in
  // the database's order; a statement that cannot run fails with an error.
  virtual QueryResult query(const std::string& statement,
                            const std::vector<std::string>& parameters) = 0;

 protected:
  SessionDatabaseReading() = default;
  SessionDatabaseReading(const SessionDatabaseReading&) = delete;
  SessionDatabaseReading& operator=(const SessionDatabaseReading&) = delete;
};

}  // namespace oskel::engine
