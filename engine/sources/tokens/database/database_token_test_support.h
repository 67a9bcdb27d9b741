/*
 * Builds the SQL and JSON text for test databases and wraps a real store to watch its queries or
 * change how it presents itself. The wrappers pass queries on to the inner store, so tests
 * exercise real SQLite behaviour, with failures added only where a test asks for them.
 */
#pragma once
// Test-made session databases (Devin, OpenCode) and a store that records its queries.

#include <memory>
#include <string>
#include <vector>

#include "engine/core/access/access_test_support.h"
#include "engine/core/access/read_only_database.h"

namespace oskel::engine::testing {

inline const char* kDevinSchema =
    "CREATE TABLE message_nodes (row_id INTEGER PRIMARY KEY, session_id TEXT, node_id INTEGER, "
    "created_at INTEGER, chat_message TEXT, metadata TEXT);";

// A message payload with metrics, as Devin stores it.
inline std::string devinMessage(const std::string& metrics, const std::string& requestID = "",
                                const std::string& createdISO = "", const std::string& model = "") {
  // The arguments are pasted in without escaping: `metrics` must already be a JSON value, and the
  // others must not contain quotes or backslashes. Empty optional arguments leave their field out
  // altogether, so a test can cover a payload that lacks it.
  std::string meta = "\"metrics\":" + metrics;
  if (!requestID.empty()) meta += ",\"request_id\":\"" + requestID + "\"";
  if (!createdISO.empty()) meta += ",\"created_at\":\"" + createdISO + "\"";
  if (!model.empty()) meta += ",\"generation_model\":\"" + model + "\"";
  return "{\"role\":\"assistant\",\"metadata\":{" + meta + "}}";
}

// Makes an SQL string literal by doubling each single quote: it's becomes 'it''s', and empty text
// becomes ''.
inline std::string sqlText(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "''";
    else
      out.push_back(c);
  }
  return out + "'";
}

// Keeps the text of each statement in call order, without its parameters, and can start failing at
// a chosen query.
class RecordingStore final : public SessionDatabaseReading {
 public:
  explicit RecordingStore(std::shared_ptr<SessionDatabaseReading> inner)
      : inner_(std::move(inner)) {}
  std::optional<std::string> helperSnapshotIdentity() const override {
    return inner_->helperSnapshotIdentity();
  }
  QueryResult query(const std::string& statement,
                    const std::vector<std::string>& parameters) override {
    statements.push_back(statement);
    // The statement is recorded before this check, so the count includes the current one. With
    // `failFrom` at 2 the first query passes and the second and later ones fail; 0 and 1 both fail
    // from the start. Clearing `statements` starts the count again.
    if (failFrom && statements.size() >= *failFrom)
      return ReadOnlyDatabaseError::sqlite("disk I/O error");
    return inner_->query(statement, parameters);
  }
  std::vector<std::string> statements;
  std::optional<std::size_t> failFrom;

 private:
  std::shared_ptr<SessionDatabaseReading> inner_;
};

// A reader over an earlier copy that says it stands in for a changing source.
class StandInStore final : public SessionDatabaseReading {
 public:
  explicit StandInStore(std::shared_ptr<SessionDatabaseReading> inner) : inner_(std::move(inner)) {}
  std::optional<std::string> helperSnapshotIdentity() const override {
    return inner_->helperSnapshotIdentity();
  }
  // The only answer that differs from the inner store's; identity and query results are passed
  // through unchanged.
  bool standsIn() const override { return true; }
  QueryResult query(const std::string& statement,
                    const std::vector<std::string>& parameters) override {
    return inner_->query(statement, parameters);
  }

 private:
  std::shared_ptr<SessionDatabaseReading> inner_;
};

inline std::shared_ptr<RecordingStore> openRecording(const std::string& path) {
  auto db = ReadOnlyDatabase::open(path);
  // A failed open marks the test as failed but does not stop it. The store returned then has no
  // inner store and must not be queried.
  EXPECT_TRUE(db.ok()) << (db ? "" : db.error().description());
  if (db) (*db)->setQueryWallLimitForTesting(60'000'000'000ULL);
  return std::make_shared<RecordingStore>(db ? std::shared_ptr<SessionDatabaseReading>(*db)
                                             : nullptr);
}

}  // namespace oskel::engine::testing
