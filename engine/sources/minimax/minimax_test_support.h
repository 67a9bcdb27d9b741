/*
 * Creates SQLite files with the tables the store reads and fills them with held turns.
 * makeRuntimeDatabase() must come first, because holdTurn() inserts into the tables it creates.
 * Both go through sqlExec(), which opens and closes the file on each call, so no connection stays
 * open between steps.
 */
#pragma once
// MiniMax runtime databases made by the tests, in the shape the agent writes.

#include <sqlite3.h>

#include <filesystem>
#include <string>

namespace oskel::engine::testing {

// Runs SQL on a database file, creating it; false on any error.
inline bool sqlExec(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, so it has to be closed here too;
    // closing a null handle does nothing.
    sqlite3_close(db);
    return false;
  }
  // Execution stops at the first failing statement. Those before it stay in effect unless the SQL
  // opens its own transaction.
  const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// Works once per file, since CREATE TABLE fails on a table that exists. The default level passes
// the gate.
inline bool makeRuntimeDatabase(const std::string& path, int level = 65, bool workspace = true) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  return sqlExec(path,
                 "CREATE TABLE local_runtime_v2_schema_migrations(version INTEGER);"
                 "INSERT INTO local_runtime_v2_schema_migrations VALUES(" +
                     std::to_string(level) +
                     ");"
                     "CREATE TABLE local_runtime_sessions(session_id TEXT, parent_session_id TEXT" +
                     std::string(workspace ? ", workspace_dir TEXT" : "") +
                     ");"
                     "CREATE TABLE local_runtime_session_locks(session_id TEXT, owner_id TEXT, "
                     "owner_kind TEXT,"
                     " acquired_at_ms INTEGER, expires_at_ms INTEGER);"
                     "CREATE TABLE local_runtime_turn_ingress(turn_id TEXT, session_id TEXT, "
                     "source TEXT, status TEXT,"
                     " accepted_at_ms INTEGER, accepted_sequence INTEGER, completed_at_ms INTEGER);"
                     "CREATE TABLE local_runtime_token_usage(id INTEGER, session_id TEXT, turn_id "
                     "TEXT, model TEXT,"
                     " ts INTEGER, input_tokens INTEGER, output_tokens INTEGER);");
}

// A top-level session holding turn `turn`, accepted at `acceptedMs`, owned by
// `owner` until `expiresMs`.
inline bool holdTurn(const std::string& path, const std::string& session, const std::string& turn,
                     const std::string& owner, long long acceptedMs, long long expiresMs,
                     const std::string& workspace = "/work/minimax-project",
                     const std::string& source = "turn", const std::string& ownerKind = "turn") {
  // acceptedMs goes into both the lock and the turn because the liveness statement wants the two
  // times equal. The arguments are pasted in unescaped, so they must not contain a single quote.
  // The INSERT names workspace_dir and therefore needs a database made with workspace = true.
  return sqlExec(
      path,
      "INSERT INTO local_runtime_sessions(session_id, parent_session_id, workspace_dir) VALUES('" +
          session + "', NULL, '" + workspace +
          "');"
          "INSERT INTO local_runtime_session_locks VALUES('" +
          session + "','" + owner + "','" + ownerKind + "'," + std::to_string(acceptedMs) + "," +
          std::to_string(expiresMs) +
          ");"
          "INSERT INTO local_runtime_turn_ingress VALUES('" +
          turn + "','" + session + "','" + source + "','accepted'," + std::to_string(acceptedMs) +
          ",1,NULL);");
}

}  // namespace oskel::engine::testing
