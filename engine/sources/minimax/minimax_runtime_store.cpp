/*
 * Turns rows of a runtime SQLite database into held turns, turn ends and token usage. open() takes
 * a snapshot and runs checkGate() before it hands out a store, so the queries can rely on the
 * required tables and columns. The gate also sets hasWorkspace_, which decides the SQL that
 * heldTurnsStatement() builds. Statements go through run(), which wraps database failures in
 * MiniMaxStoreError. Cell text then passes through the static parsers, where a bad value becomes
 * nullopt: an essential one drops the row, an optional one just leaves its field empty.
 */
#include "engine/sources/minimax/minimax_runtime_store.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "base/utf8.h"
#include "engine/core/access/state_location.h"

namespace oskel::engine {
namespace {

using Row = SessionDatabaseReading::Row;

// The tables read, and the columns each must have.
const std::vector<std::pair<std::string, std::vector<std::string>>>& requiredColumns() {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> tables{
      {"local_runtime_sessions", {"session_id", "parent_session_id"}},
      {"local_runtime_session_locks",
       {"session_id", "owner_id", "owner_kind", "acquired_at_ms", "expires_at_ms"}},
      {"local_runtime_turn_ingress",
       {"turn_id", "session_id", "source", "status", "accepted_at_ms", "accepted_sequence",
        "completed_at_ms"}},
      {"local_runtime_token_usage",
       {"id", "session_id", "turn_id", "model", "ts", "input_tokens", "output_tokens"}},
  };
  return tables;
}

// heldTurnsStatement() pastes these into the SQL as quoted literals without escaping, so an entry
// must not contain a single quote.
constexpr const char* kActiveOwnerKinds[] = {"turn", "compaction", "turn-deleting",
                                             "compaction-deleting"};

// The result points into the row and is valid only while the row lives. It is nullptr when the row
// has no entry of that name, and the parsers below treat nullptr like a bad value.
const std::string* column(const Row& row, const char* name) {
  const auto it = row.find(name);
  return it == row.end() ? nullptr : &it->second;
}

MiniMaxStoreError databaseError(ReadOnlyDatabaseError e) {
  return MiniMaxStoreError{MiniMaxStoreError::Kind::database, std::move(e), {}};
}

}  // namespace

// The explicit ASCII ranges do not depend on the locale, and each byte of a multi-byte UTF-8
// character fails them.
bool MiniMaxRuntimeStore::isRecordID(std::string_view text) {
  if (text.empty() || text.size() > 128) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Strict decimal parse: the whole text must be consumed, so "12a" and " 12" give nullopt, as does
// a number outside the int64 range.
std::optional<std::int64_t> MiniMaxRuntimeStore::int64(const std::string* text) {
  // 20 characters are enough for the longest value, "-9223372036854775808".
  if (text == nullptr || text->empty() || text->size() > 20) return std::nullopt;
  std::string_view digits = *text;
  // from_chars takes a leading '-' but no '+', so a '+' is removed first; a lone "+" is then empty
  // and rejected.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::optional<std::string> MiniMaxRuntimeStore::modelID(const std::string* text) {
  if (text == nullptr || text->empty() || text->size() > 128) return std::nullopt;
  for (char c : *text) {
    // Printable ASCII without the space. Bytes from 0x80 up fail on either kind of char: as
    // negative values in the first test where char is signed, in the second where it is unsigned.
    if (c < 0x21 || c > 0x7E) return std::nullopt;
  }
  return *text;
}

std::optional<std::string> MiniMaxRuntimeStore::sessionFolder(const std::string* text) {
  if (text == nullptr || !WindowsPaths::isAbsolute(*text)) return std::nullopt;
  // A code point can span several bytes, so i moves by the decoded length and stays at the start
  // of a character. One control or format character rejects the whole path.
  for (std::size_t i = 0; i < text->size();) {
    const auto d = base::decodeUtf8Scalar(*text, i);
    if (base::isControlOrFormat(d.codePoint)) return std::nullopt;
    i += d.length;
  }
  return WindowsPaths::engineForm(*text);
}

// db must not be null. db_ is declared before snapshotIdentity_, so it is set first and the
// identity can be read through it; the parameter has been moved from by then.
MiniMaxRuntimeStore::MiniMaxRuntimeStore(std::shared_ptr<ReadOnlyDatabase> db)
    : db_(std::move(db)), snapshotIdentity_(db_->snapshotIdentity()) {}

MiniMaxStoreResult<std::unique_ptr<MiniMaxRuntimeStore>> MiniMaxRuntimeStore::open(
    const std::string& path) {
  auto db = ReadOnlyDatabase::open(path, false);
  if (!db) return databaseError(db.error());
  // The store has to exist before the gate because checkGate() queries through it. If the gate
  // fails, the unique_ptr destroys the store and only the error gets out.
  std::unique_ptr<MiniMaxRuntimeStore> store(new MiniMaxRuntimeStore(std::move(*db)));
  if (auto failure = store->checkGate()) return std::move(*failure);
  return store;
}

MiniMaxStoreResult<SessionDatabaseReading::Rows> MiniMaxRuntimeStore::run(
    const std::string& statement, const std::vector<std::string>& parameters) {
  auto rows = db_->query(statement, parameters);
  if (!rows) return databaseError(rows.error());
  return std::move(*rows);
}

// Returns nullopt when the schema is accepted. The migration table must be found by name before it
// is queried; otherwise a database without it would give a database error instead of
// unverifiedSchema.
std::optional<MiniMaxStoreError> MiniMaxRuntimeStore::checkGate() {
  using Kind = MiniMaxStoreError::Kind;
  auto tables = run("SELECT name FROM sqlite_master WHERE type='table'", {});
  if (!tables) return tables.error();
  std::set<std::string> names;
  for (const auto& row : *tables) {
    if (const auto* name = column(row, "name")) names.insert(*name);
  }
  if (!names.contains("local_runtime_v2_schema_migrations")) {
    return MiniMaxStoreError{Kind::unverifiedSchema, {}, "no migration table"};
  }
  auto level = run("SELECT MAX(version) AS v FROM local_runtime_v2_schema_migrations", {});
  if (!level) return level.error();
  // On an empty table MAX(version) yields one row holding NULL, which gives no number and is
  // refused like an unlisted level.
  const auto version = level->empty() ? std::nullopt : int64(column(level->front(), "v"));
  if (!version ||
      std::find(std::begin(kVerifiedMigrationLevels), std::end(kVerifiedMigrationLevels),
                *version) == std::end(kVerifiedMigrationLevels)) {
    return MiniMaxStoreError{Kind::unverifiedSchema, {}, "migration level"};
  }
  for (const auto& [table, required] : requiredColumns()) {
    if (!names.contains(table)) return MiniMaxStoreError{Kind::schemaUnreadable, {}, table};
    // The table name comes from the fixed list above, never from the database.
    auto info = run("PRAGMA table_info(" + table + ")", {});
    if (!info) return info.error();
    std::set<std::string> columns;
    for (const auto& row : *info) {
      if (const auto* name = column(row, "name")) columns.insert(*name);
    }
    // This column is optional: without it the gate still passes, and heldTurnsStatement() selects
    // NULL instead of naming a column that SQLite would reject.
    if (table == "local_runtime_sessions") hasWorkspace_ = columns.contains("workspace_dir");
    for (const auto& c : required) {
      if (!columns.contains(c)) return MiniMaxStoreError{Kind::schemaUnreadable, {}, table};
    }
  }
  return std::nullopt;
}

std::string MiniMaxRuntimeStore::heldTurnsStatement(std::size_t endPairs) const {
  std::string kinds;
  for (const char* kind : kActiveOwnerKinds)
    kinds += (kinds.empty() ? "'" : ",'") + std::string(kind) + "'";
  // The held part sits in a subquery because SQLite allows no ORDER BY or LIMIT directly before
  // UNION ALL. Both parts must list the same ten columns in the same order, since they are matched
  // by position and named by the first part.
  std::string sql =
      "SELECT * FROM (\nSELECT 'held' AS src, l.session_id AS session_id, l.owner_id AS owner_id, "
      "l.expires_at_ms AS "
      "expires_at_ms,\n       t.turn_id AS turn_id, t.source AS source, t.accepted_at_ms AS "
      "accepted_at_ms,\n       "
      "NULL AS status, NULL AS completed_at_ms,\n       ";
  // The cast to BLOB makes length() count bytes, not characters. A CASE without ELSE gives NULL,
  // so an unfit folder costs the row its path but not its place in the result.
  sql += hasWorkspace_ ? "CASE WHEN typeof(s.workspace_dir) = 'text' AND "
                         "length(CAST(s.workspace_dir AS BLOB)) <= " +
                             std::to_string(kMaxWorkspaceBytes) +
                             " AND instr(s.workspace_dir, char(0)) = 0 THEN s.workspace_dir END"
                       : std::string("NULL");
  // A lock counts only for a top-level session and only with that session's newest accepted turn,
  // whose acceptance time must equal the lock's. With a lock taken at 1000 and a newest turn
  // accepted at 1200 there is no row, even if an older turn was accepted at 1000.
  sql +=
      " AS workspace_dir\nFROM local_runtime_session_locks l\nJOIN local_runtime_sessions s ON "
      "s.session_id = "
      "l.session_id AND s.parent_session_id IS NULL\nJOIN local_runtime_turn_ingress t ON "
      "t.turn_id = (\n    SELECT "
      "x.turn_id FROM local_runtime_turn_ingress x\n    WHERE x.session_id = l.session_id AND "
      "x.status = "
      "'accepted'\n    ORDER BY x.accepted_sequence DESC LIMIT 1)\nWHERE l.owner_kind IN (";
  sql += kinds;
  sql += ") AND t.accepted_at_ms = l.acquired_at_ms\nORDER BY l.session_id LIMIT " +
         std::to_string(kMaxHeldRows) + ")";
  // With no pairs the whole part is left out, because its WHERE clause would be empty and the SQL
  // invalid.
  if (endPairs > 0) {
    sql +=
        "\nUNION ALL\nSELECT 'end' AS src, session_id, NULL AS owner_id, NULL AS expires_at_ms, "
        "turn_id, NULL AS "
        "source,\n       accepted_at_ms, status, completed_at_ms, NULL AS workspace_dir\nFROM "
        "local_runtime_turn_ingress\nWHERE ";
    for (std::size_t i = 0; i < endPairs; ++i)
      sql += (i == 0 ? "" : " OR ") + std::string("(turn_id = ? AND session_id = ?)");
  }
  return sql;
}

// Gives nullopt for a turn without a final status or a readable acceptance time. A missing
// completion time is tolerated and stays empty in the TurnEnd.
std::optional<MiniMaxRuntimeStore::TurnEnd> MiniMaxRuntimeStore::end(const Row& row) {
  const auto* status = column(row, "status");
  if (status == nullptr || (*status != "completed" && *status != "failed" && *status != "aborted"))
    return std::nullopt;
  const auto accepted = int64(column(row, "accepted_at_ms"));
  if (!accepted) return std::nullopt;
  return TurnEnd{*status, int64(column(row, "completed_at_ms")), *accepted};
}

MiniMaxStoreResult<MiniMaxRuntimeStore::Liveness> MiniMaxRuntimeStore::heldTurns(
    const std::vector<TurnKey>& alsoEnds) {
  // Keys beyond the first eight are dropped without an error. The same count sizes the statement
  // and the parameters, which bind by position as turn id, then session id.
  const std::size_t pairs = std::min(alsoEnds.size(), kMaxFoldedEnds);
  std::vector<std::string> parameters;
  for (std::size_t i = 0; i < pairs; ++i) {
    parameters.push_back(alsoEnds[i].first);
    parameters.push_back(alsoEnds[i].second);
  }
  auto rows = run(heldTurnsStatement(pairs), parameters);
  if (!rows) return rows.error();
  Liveness result;
  for (const auto& row : *rows) {
    const auto* src = column(row, "src");
    if (src != nullptr && *src == "end") {
      const auto* turn = column(row, "turn_id");
      if (turn == nullptr) continue;
      if (auto e = end(row)) result.ends.insert_or_assign(*turn, *e);
      continue;
    }
    const auto* session = column(row, "session_id");
    const auto* turn = column(row, "turn_id");
    const auto* source = column(row, "source");
    const auto* ownerText = column(row, "owner_id");
    if (session == nullptr || turn == nullptr || !isRecordID(*session) || !isRecordID(*turn))
      continue;
    if (source == nullptr || (*source != "turn" && *source != "compaction")) continue;
    const auto owner =
        ownerText == nullptr ? std::nullopt : MiniMaxTurnLeaseOwner::parse(*ownerText);
    const auto accepted = int64(column(row, "accepted_at_ms"));
    const auto expires = int64(column(row, "expires_at_ms"));
    // The expiry only has to parse. It is not compared with a clock here, so a lease that has run
    // out is still returned and the caller must judge it.
    if (!owner || !accepted || *accepted < 1 || !expires) continue;
    result.held.push_back(HeldTurn{*session, *owner, *turn, *accepted, *expires,
                                   sessionFolder(column(row, "workspace_dir"))});
  }
  return result;
}

MiniMaxStoreResult<std::optional<MiniMaxRuntimeStore::TurnEnd>> MiniMaxRuntimeStore::turnEnd(
    const std::string& turnID, const std::string& sessionID) {
  auto rows =
      run("SELECT status, completed_at_ms, accepted_at_ms FROM local_runtime_turn_ingress\nWHERE "
          "turn_id = ?1 AND "
          "session_id = ?2",
          {turnID, sessionID});
  if (!rows) return rows.error();
  // An unknown turn and a turn that has not ended both give a successful, empty result; only a
  // failed query is an error.
  if (rows->empty()) return std::optional<TurnEnd>{};
  return end(rows->front());
}

MiniMaxStoreResult<MiniMaxRuntimeStore::TurnUsage> MiniMaxRuntimeStore::usage(
    const std::string& turnID, const std::string& sessionID) {
  // The numbered placeholders let two values serve both the subquery and the outer query. The
  // session id is bound first here, the reverse of turnEnd(). The sums cover all matching rows,
  // while the model comes from the latest row that has one.
  auto rows =
      run("SELECT COUNT(*) AS n, SUM(input_tokens) AS input, SUM(output_tokens) AS output,\n       "
          "(SELECT u.model FROM "
          "local_runtime_token_usage u\n        WHERE u.session_id = ?1 AND u.turn_id = ?2 AND "
          "u.model IS NOT NULL\n      "
          "  ORDER BY u.ts DESC, u.id DESC LIMIT 1) AS model\nFROM local_runtime_token_usage WHERE "
          "session_id = ?1 AND "
          "turn_id = ?2",
          {sessionID, turnID});
  if (!rows) return rows.error();
  TurnUsage usage;
  if (rows->empty()) return usage;
  const Row& row = rows->front();
  const auto n = int64(column(row, "n"));
  // An aggregate without GROUP BY returns a row even when nothing matches, so n = 0, not an empty
  // result, is the sign of no usage.
  if (!n || *n < 1) return usage;
  const auto nonNegative = [](std::optional<std::int64_t> v) {
    return v && *v >= 0 ? v : std::nullopt;
  };
  usage.input = nonNegative(int64(column(row, "input")));
  usage.output = nonNegative(int64(column(row, "output")));
  usage.model = modelID(column(row, "model"));
  return usage;
}

}  // namespace oskel::engine
