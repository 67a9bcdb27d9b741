// The read side of OpenCode's session database for one session: which file
// is the database, the session's row (title, tokens, times) and the newest
// messages (model, latest time). OpenCode's schema differs between
// versions, so every table and column is looked up first; only names from
// the fixed lists here ever reach a statement.

#include <algorithm>

#include "engine/core/tokens/token_value_parsing.h"
#include "engine/sources/taskdetail/opencode_task_detail_collector.h"
#include "engine/sources/taskdetail/pipeline_task_detail_collector.h"
#include "engine/sources/tokens/opencode/opencode_database_extraction.h"

namespace oskel::engine {

namespace {

constexpr auto openCodeField = SessionDatabaseReading::value;

std::optional<std::int64_t> integerField(const SessionDatabaseReading::Row& row,
                                         const std::string& name) {
  const auto v = openCodeField(row, name);
  return v ? TokenValueParse::int64FromText(*v) : std::nullopt;
}

// Absent when the column was not selected, is NULL or does not parse as an integer. The unit is
// decided by the value's size, so callers need not know whether a version stores seconds or
// milliseconds.
std::optional<base::Instant> date(const SessionDatabaseReading::Row& row, const std::string& name) {
  return TokenTimestamp::epochMillisecondsOrSeconds(integerField(row, name));
}

// The "name" of every row of "PRAGMA table_info"; absent when it fails.
std::optional<std::set<std::string>> columnsOf(SessionDatabaseReading& store,
                                               const std::string& table) {
  // A table name cannot be bound as a parameter, so it is joined into the text. Callers must pass
  // only their own literal names here, never one read from the database.
  auto rows = store.query("PRAGMA table_info(" + table + ")", {});
  if (!rows.ok()) return std::nullopt;
  std::set<std::string> names;
  for (const auto& row : *rows)
    if (auto name = openCodeField(row, "name")) names.insert(*name);
  return names;
}

}  // namespace

const std::set<std::string>& OpenCodeTaskDetailCollector::aggregateRequired() {
  static const std::set<std::string> v{"id",
                                       "time_created",
                                       "tokens_input",
                                       "tokens_output",
                                       "tokens_cache_read",
                                       "tokens_cache_write"};
  return v;
}

const std::set<std::string>& OpenCodeTaskDetailCollector::messageRequired() {
  static const std::set<std::string> v{"id", "session_id", "data"};
  return v;
}

// The plain name is answered without charging the budget. Only the fallback is charged, and a
// refused charge gives no database, just as a folder without one does.
std::optional<std::string> OpenCodeTaskDetailCollector::pickDatabase(const std::string& in,
                                                                     const FileSystemFacade& fm,
                                                                     ExecutionBudget& budget) {
  if (fm.fileExists(joinPath(in, "opencode.db"))) return joinPath(in, "opencode.db");
  if (!budget.chargeFile()) return std::nullopt;
  return OpenCodeDatabaseExtraction::pickDatabase(in, fm);
}

std::optional<OpenCodeTaskDetailCollector::BoundSession> OpenCodeTaskDetailCollector::bindSession(
    SessionDatabaseReading& store, const std::set<std::string>& tables,
    const std::string& sessionID, const TaskDetailTarget& target, bool requireFresh,
    ExecutionBudget& budget) {
  // "session" is tried first. A `continue` below moves on to "session_v2", while a `return`
  // settles the answer for both tables: a missing table, missing key columns, a failed query or no
  // matching row move on, but a duplicate or a stale row ends the search.
  for (const std::string table : {"session", "session_v2"}) {
    if (!tables.count(table) || !budget.chargeParse()) continue;
    const auto columns = columnsOf(store, table);
    if (!columns || !columns->count("id") || !columns->count("time_created")) continue;
    // Only columns the table really has are selected, since naming an unknown one would fail the
    // whole statement. Fields left out simply read as absent later.
    std::vector<std::string> wanted{"id", "time_created"};
    for (const char* c : {"time_updated", "title", "tokens_input", "tokens_output",
                          "tokens_cache_read", "tokens_cache_write", "tokens_reasoning"})
      if (columns->count(c)) wanted.emplace_back(c);
    std::string list;
    for (const auto& c : wanted) list += (list.empty() ? "" : ", ") + c;
    if (!budget.chargeParse()) continue;
    // Two rows are enough to tell a unique id from a duplicate one, so nothing beyond that is
    // fetched.
    auto rows =
        store.query("SELECT " + list + " FROM " + table + " WHERE id = ? LIMIT 2", {sessionID});
    if (!rows.ok() || rows->empty()) continue;
    if (rows->size() >= 2) return std::nullopt;
    const auto& row = rows->front();
    const auto created = date(row, "time_created");
    // With a slack of 30 seconds and a process started at 10:00:00, a session created at 09:59:30
    // passes and one created at 09:59:29 does not. A row without a readable creation time is
    // refused as well.
    if (requireFresh && (!created || *created < target.binding.process.startTime - kFreshSlack))
      return std::nullopt;

    BoundSession bound;
    if (auto title = openCodeField(row, "title"); title && !title->empty()) bound.title = title;
    // std::includes needs both ranges sorted the same way, which the two std::set objects
    // guarantee.
    if (std::includes(columns->begin(), columns->end(), aggregateRequired().begin(),
                      aggregateRequired().end())) {
      const auto input = integerField(row, "tokens_input");
      const auto output = integerField(row, "tokens_output");
      const auto cacheRead = integerField(row, "tokens_cache_read");
      const auto cacheWrite = integerField(row, "tokens_cache_write");
      std::int64_t total = 0;
      // All four counts must be present, and a sum that overflows gives no tokens rather than a
      // wrapped total. Reasoning tokens are optional and count as 0 when absent: 100, 20, 5 and 3
      // give 128, and 7 reasoning tokens would make it 135.
      if (input && output && cacheRead && cacheWrite &&
          !__builtin_add_overflow(*input, *output, &total) &&
          !__builtin_add_overflow(total, *cacheRead, &total) &&
          !__builtin_add_overflow(total, *cacheWrite, &total) &&
          !__builtin_add_overflow(total, integerField(row, "tokens_reasoning").value_or(0), &total))
        bound.tokens = RecordedTokens(input, output, cacheRead, cacheWrite, total);
    }
    // Must be set before the messages are read, because readMessages compares against it and only
    // ever moves it forward.
    bound.lastEvent = date(row, "time_updated");
    if (!bound.lastEvent) bound.lastEvent = created;
    readMessages(store, tables, sessionID, budget, bound);
    return bound;
  }
  return std::nullopt;
}

// json_extract raises an error on malformed JSON, which would fail the query for all rows. The
// json_valid guard turns such a row into NULL fields instead, so it still supplies its row number
// and time columns. The session id stays a bound parameter; only a fixed table name and integers
// are joined in.
std::string OpenCodeTaskDetailCollector::messageStatement(const std::string& table,
                                                          const std::set<std::string>& columns,
                                                          std::int64_t lo, std::int64_t hi) {
  std::string s =
      "SELECT rowid, CASE WHEN json_valid(data)   THEN json_extract(data,'$.time.created') END AS "
      "c_ms, "
      "CASE WHEN json_valid(data)   THEN json_extract(data,'$.modelID') END AS model_id, "
      "CASE WHEN json_valid(data)   THEN json_extract(data,'$.providerID') END AS provider_id, "
      "CASE WHEN json_valid(data)   THEN json_extract(data,'$.model.id') END AS nm1, "
      "CASE WHEN json_valid(data)   THEN json_extract(data,'$.model.modelID') END AS nm2, "
      "CASE WHEN json_valid(data)   THEN json_extract(data,'$.model.providerID') END AS np";
  if (columns.count("time_updated")) s += ", time_updated";
  if (columns.count("time_created")) s += ", time_created";
  s += "\nFROM " + table + "\nWHERE session_id = ? AND rowid BETWEEN " + std::to_string(lo) +
       " AND " + std::to_string(hi) + "\nORDER BY rowid DESC\nLIMIT " +
       std::to_string(kMessageRows);
  return s;
}

// Walks backwards from the highest row number in bounded windows, so a huge table costs at most
// kMaxMessageWindows queries. It stops at the first row that yields a model label. Whatever was
// gathered before a failed query or a refused charge stays in `into`.
void OpenCodeTaskDetailCollector::readMessages(SessionDatabaseReading& store,
                                               const std::set<std::string>& tables,
                                               const std::string& sessionID,
                                               ExecutionBudget& budget, BoundSession& into) {
  std::optional<std::string> table;
  std::set<std::string> columns;
  std::optional<std::int64_t> highest;
  for (const std::string candidate : {"message", "session_message"}) {
    if (!tables.count(candidate) || !budget.chargeParse()) continue;
    const auto cols = columnsOf(store, candidate);
    if (!cols || !std::includes(cols->begin(), cols->end(), messageRequired().begin(),
                                messageRequired().end()))
      continue;
    if (!budget.chargeParse()) continue;
    auto rows = store.query("SELECT max(rowid) AS m FROM " + candidate, {});
    if (!rows.ok() || rows->empty()) continue;
    table = candidate;
    columns = *cols;
    highest = integerField(rows->front(), "m");
    break;
  }
  // max(rowid) of an empty table is NULL, which leaves `highest` absent.
  if (!table || !highest || *highest < 1) return;

  // Declared outside the loop so that only the newest row found for the session sets the time,
  // even when the first windows hold none of its rows.
  bool first = true;
  std::int64_t hi = *highest;
  for (int window = 0; window < kMaxMessageWindows && hi >= 1; ++window) {
    // Both ends are inclusive, hence the minus one: hi 5000 gives lo 905, which spans 4096 row
    // numbers. Below 4096 the window starts at 0, and the next `hi` becomes -1 and ends the loop.
    const std::int64_t lo = hi < kMessageWindow ? 0 : hi - (kMessageWindow - 1);
    if (!budget.chargeParse()) return;
    auto rows = store.query(messageStatement(*table, columns, lo, hi), {sessionID});
    if (!rows.ok()) return;
    for (const auto& row : *rows) {
      if (first) {
        first = false;
        std::optional<base::Instant> t = date(row, "time_updated");
        if (!t) t = date(row, "time_created");
        if (!t) t = date(row, "c_ms");
        if (t && (!into.lastEvent || *into.lastEvent < *t)) into.lastEvent = t;
      }
      if (!into.modelID) {
        auto model = openCodeField(row, "nm1");
        if (!model) model = openCodeField(row, "nm2");
        if (!model) model = openCodeField(row, "model_id");
        auto provider = openCodeField(row, "np");
        if (!provider) provider = openCodeField(row, "provider_id");
        if (auto label = PipelineTaskDetailCollector::providerModelLabel(provider, model)) {
          into.modelID = label;
          return;
        }
      }
    }
    std::int64_t next = lo - 1;
    // A full page may have cut off older rows of the same window, so the next one starts just
    // under the last row returned. With the window 905 to 5000 and a last row of 4801, it
    // continues at 4800 instead of 904.
    if (static_cast<std::int64_t>(rows->size()) >= kMessageRows) {
      const auto last = integerField(rows->back(), "rowid");
      if (last && *last > lo) next = *last - 1;
    }
    hi = next;
  }
}

}  // namespace oskel::engine
