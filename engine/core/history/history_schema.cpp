/*
 * Builds the SQLite layout of the history file and lifts files at user_version 0, 1 or 2 to
 * version 3. Migration reads the version first; a current file just gets the objects it lacks,
 * while an older one runs the steps from its own version onward in one transaction. Base tables
 * and metadata belong to version 0, the hourly table to 0 and 1, and the extra indexes and figure
 * tables to all three. The new version number is written after those steps, so a failure leaves
 * the old number beside the old layout.
 */
#include "engine/core/history/history_schema.h"

namespace oskel::engine {
namespace {

// Admits one spelling for each unsigned 64-bit number, which the UNIQUE text column needs: "7"
// passes, "007" does not. The byte length must equal the character length, which rejects
// multi-byte characters and text after a NUL. The limit is compared as text; that matches numeric
// order because it applies at 20 digits, where both sides have equal length.
std::string decimalCheck(const std::string& column) {
  return "CHECK(length(" + column + ") BETWEEN 1 AND 20 AND " + column +
         " NOT GLOB '*[^0-9]*' AND length(CAST(" + column + " AS BLOB)) = length(" + column +
         ") AND (" + column + " = '0' OR substr(" + column + ",1,1) != '0') AND (length(" + column +
         ") < 20 OR " + column + " <= '18446744073709551615'))";
}

// Two kinds of row share this table: hour rows, and one day row per client, day, zone and model,
// marked by a special hour_us. total_output is filled on day rows alone. There is no IF NOT
// EXISTS, so a file that already has the table must not reach this statement.
const char* const kHourlyTable =
    "CREATE TABLE hourly_output(client TEXT NOT NULL, day TEXT NOT NULL, zone TEXT NOT NULL, "
    "model_key TEXT NOT NULL, hour_us INTEGER NOT NULL, output INTEGER NOT NULL, bases_json TEXT "
    "NOT NULL, "
    "total_output INTEGER, PRIMARY KEY(client,day,zone,model_key,hour_us)) STRICT";
// The hourly loader names this index in an INDEXED BY clause, so SQLite refuses that query if the
// index is renamed or dropped.
const char* const kHourlyIndex = "CREATE INDEX hourly_output_time ON hourly_output(hour_us,client)";
const char* const kRunFigures =
    "CREATE TABLE IF NOT EXISTS run_figures(run_id TEXT PRIMARY KEY REFERENCES invocations(run_id) "
    "ON DELETE CASCADE, "
    "member_slot INTEGER, output_tokens INTEGER, input_tokens INTEGER, cache_read_tokens INTEGER, "
    "cache_write_tokens INTEGER, helpers_started INTEGER) STRICT";
// model_id may be null or repeat within a run, so the ordinal, not the model, completes the key.
const char* const kRunModelFigures =
    "CREATE TABLE IF NOT EXISTS run_model_figures(run_id TEXT NOT NULL REFERENCES "
    "invocations(run_id) ON DELETE CASCADE, "
    "ordinal INTEGER NOT NULL, model_id TEXT, output_tokens INTEGER, input_tokens INTEGER, "
    "cache_read_tokens INTEGER, cache_write_tokens INTEGER, PRIMARY KEY(run_id, ordinal)) STRICT";
const char* const kInvocationsStart =
    "CREATE INDEX IF NOT EXISTS invocations_start ON invocations(started_us)";
// Day totals and coverage select the spans that end after a day began; a
// year of one-minute spans must not be scanned whole for that.
const char* const kSpansEnd =
    "CREATE INDEX IF NOT EXISTS observation_spans_end ON observation_spans(end_us)";

// What a version-3 file may lack after an older build or a damaged open.
void completeVersionThree(HistoryDatabase& db) {
  // These run on each open of a current file, so all four must stay IF NOT EXISTS.
  db.execute(kInvocationsStart);
  db.execute(kRunFigures);
  db.execute(kRunModelFigures);
  db.execute(kSpansEnd);
}

void runVersion2Steps(HistoryDatabase& db) {
  db.execute(
      "CREATE INDEX IF NOT EXISTS invocations_project_end ON invocations(project_id,ended_us)");
  // A partial index: SQLite considers it for queries whose WHERE clause implies ended_us IS NULL.
  db.execute(
      "CREATE INDEX IF NOT EXISTS invocations_project_observed_end ON "
      "invocations(project_id,terminal_observed_us) "
      "WHERE ended_us IS NULL");
  db.execute(
      "CREATE INDEX IF NOT EXISTS invocations_project_observed_start ON "
      "invocations(project_id,first_observed_us)");
  completeVersionThree(db);
}

}  // namespace

const std::vector<std::string>& HistorySchema::statements() {
  // Plain CREATE statements, fit for an empty file; a second run would fail at the first table. An
  // index must come after its table.
  static const std::vector<std::string> list = {
      "CREATE TABLE metadata(key TEXT PRIMARY KEY, value TEXT NOT NULL) STRICT",
      "CREATE TABLE projects(project_id TEXT PRIMARY KEY, canonical_key TEXT NOT NULL UNIQUE, "
      "alias TEXT NOT NULL UNIQUE, allocation_ordinal TEXT NOT NULL UNIQUE " +
          decimalCheck("allocation_ordinal") + ", character_seed TEXT NOT NULL " +
          decimalCheck("character_seed") +
          ", alias_catalog_version INTEGER NOT NULL, "
          "alias_catalog_approved INTEGER NOT NULL CHECK(alias_catalog_approved IN (0,1)), "
          "created_us INTEGER NOT NULL, created_precision TEXT NOT NULL) STRICT",
      "CREATE TABLE project_paths(request_key TEXT PRIMARY KEY, project_id TEXT NOT NULL "
      "REFERENCES projects, "
      "workspace_json TEXT NOT NULL) STRICT",
      "CREATE TABLE invocations(run_id TEXT PRIMARY KEY, project_id TEXT NOT NULL REFERENCES "
      "projects, "
      "client TEXT NOT NULL, pid INTEGER, process_start_us INTEGER, started_us INTEGER, ended_us "
      "INTEGER, "
      "first_observed_us INTEGER NOT NULL, terminal_observed_us INTEGER NOT NULL, finish_reason "
      "TEXT NOT NULL, "
      "compat_display_json TEXT, structural_json TEXT NOT NULL) STRICT",
      "CREATE INDEX invocations_project_start ON invocations(project_id,started_us)",
      "CREATE INDEX invocations_end ON invocations(COALESCE(ended_us,terminal_observed_us),run_id)",
      "CREATE TABLE event_log(sequence INTEGER PRIMARY KEY AUTOINCREMENT, event_key TEXT NOT NULL "
      "UNIQUE, "
      "kind TEXT NOT NULL, run_id TEXT NOT NULL REFERENCES invocations, project_id TEXT NOT NULL "
      "REFERENCES projects, "
      "fact_time_us INTEGER, received_us INTEGER NOT NULL, origin TEXT NOT NULL, payload_json TEXT "
      "NOT NULL, "
      "history_revision INTEGER NOT NULL) STRICT",
      "CREATE INDEX event_time ON event_log(fact_time_us,sequence)",
      "CREATE TABLE observation_spans(span_key TEXT PRIMARY KEY, start_us INTEGER NOT NULL, end_us "
      "INTEGER NOT NULL, "
      "channel TEXT NOT NULL, coverage_json TEXT NOT NULL, compat_start_bits TEXT NOT NULL, "
      "compat_duration_bits TEXT NOT NULL, CHECK(end_us >= start_us)) STRICT",
  };
  return list;
}

const std::map<std::string, std::string>& HistorySchema::metadata() {
  static const std::map<std::string, std::string> rows = {
      {"contract_version", "1"},
      {"accounting_version", "legacy-display-v1"},
      {"identity_rules_version", "1"},
      {"extractor_versions", "completion-v1"},
      {"timezone_version", "utc-microseconds-v1"},
      {"pricing_version", "unavailable"},
      {"history_revision", "0"},
  };
  return rows;
}

std::int64_t HistorySchema::version(HistoryDatabase& database) {
  auto rows = database.query("PRAGMA user_version");
  // SQLite reports 0 for a file that never had the number set, which is why 0 stands for a new
  // file.
  if (rows.empty() || rows.front().empty()) return 0;
  return rows.front().front().asInteger().value_or(0);
}

void HistorySchema::migrate(HistoryDatabase& database, const std::function<void()>& beforeCommit) {
  auto unsupported = [](std::int64_t v) {
    return HistoryDatabaseError(1, "unsupported schema " + std::to_string(v));
  };
  std::int64_t seen = version(database);
  if (seen > kCurrentVersion) throw unsupported(seen);
  // This path opens no transaction and does not call the hook.
  if (seen == kCurrentVersion) {
    completeVersionThree(database);
    return;
  }
  database.transaction([&] {
    // Read again under the write lock: another connection may have migrated
    // the file between the first read and the lock.
    std::int64_t v = version(database);
    if (v > kCurrentVersion) throw unsupported(v);
    if (v == kCurrentVersion) {
      completeVersionThree(database);
      // Leaves the lambda, not the migration: the transaction still ends normally.
      return;
    }
    if (v == 0) {
      for (const auto& s : statements()) database.execute(s);
      for (const auto& [key, value] : metadata())
        database.execute("INSERT INTO metadata VALUES (?,?)",
                         {HistorySQLValue::text(key), HistorySQLValue::text(value)});
    }
    // The steps chain by version: 0 runs all three groups, 1 skips the base tables, and 2 goes
    // straight to the last group.
    if (v <= 1) {
      database.execute(kHourlyTable);
      database.execute(kHourlyIndex);
      database.execute(
          "INSERT INTO metadata VALUES ('hourly_version','legacy-output-event-hour-v1')");
    }
    runVersion2Steps(database);
    // SQLite keeps user_version inside the database file, so it rolls back with the tables if the
    // hook below throws.
    database.execute("PRAGMA user_version=3");
    if (beforeCommit) beforeCommit();
  });
}

}  // namespace oskel::engine
