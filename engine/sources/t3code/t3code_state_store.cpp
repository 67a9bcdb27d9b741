/*
 * Reads runs with SQL and turns each row into a T3CodeRun through one shared converter, run().
 * activeRuns fetches unfinished runs with their driver, project folder and open user requests, and
 * can add runs by id in the same statement; runs() fetches by id alone. The column aliases in the
 * SQL are the keys run() looks up, so the two must change together. A row without usable key
 * fields is left out, while a failed query is returned as an error.
 */
#include "engine/sources/t3code/t3code_state_store.h"

#include "base/internet_date_time.h"
#include "engine/core/access/outside_path.h"

namespace oskel::engine {
namespace {

// The user-wait kinds, in ascending order, quoted.
const char* const kUserWaitKinds =
    "'command', 'file-change', 'file-read', 'mcp-elicitation', 'permission', 'user_input'";

// A key that is not in the row gives nullopt; an empty string is still a value.
std::optional<std::string> field(const SessionDatabaseReading::Row& r, const char* key) {
  auto it = r.find(key);
  if (it == r.end()) return std::nullopt;
  return it->second;
}

// Missing and unparsable times both give nullopt, so callers cannot tell them apart.
std::optional<base::Instant> time(const SessionDatabaseReading::Row& r, const char* key) {
  auto v = field(r, key);
  if (!v) return std::nullopt;
  return base::parseInternetDateTimeEither(*v);
}

// For n = 3 this gives "?, ?, ?". The count must equal the number of values bound.
std::string placeholders(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += i == 0 ? "?" : ", ?";
  return s;
}

// Ids past the first kMaxIDs are dropped without an error: of 70 ids, 64 are used.
std::vector<std::string> firstIDs(const std::vector<std::string>& ids) {
  return {ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(
                                         std::min(ids.size(), T3CodeStateStore::kMaxIDs))};
}

}  // namespace

std::optional<T3CodeRun> T3CodeStateStore::run(const SessionDatabaseReading::Row& row) {
  T3CodeRun r;
  auto runID = field(row, "run_id");
  auto threadID = field(row, "thread_id");
  auto status = field(row, "status");
  auto requested = time(row, "requested_at");
  // These four fields are the minimum for a run. A requested_at that does not parse, such as a
  // bare number, drops the whole row, whereas a bad started_at or completed_at just stays empty.
  if (!runID || runID->empty() || !threadID || threadID->empty() || !status || !requested)
    return std::nullopt;
  r.runID = *runID;
  r.threadID = *threadID;
  r.status = *status;
  r.requestedAt = *requested;
  r.startedAt = time(row, "started_at");
  r.completedAt = time(row, "completed_at");
  r.driver = field(row, "driver");
  auto runInstance = field(row, "run_instance");
  auto threadInstance = field(row, "thread_instance");
  // Two absent instances do not count as a match, so rows fetched by id alone get false.
  r.instanceMatches = runInstance && threadInstance && *runInstance == *threadInstance;
  r.workspaceRoot = OutsidePath::absolute(field(row, "workspace_root"));
  if (auto kinds = field(row, "pending_kinds")) {
    std::size_t i = 0;
    // "permission,command" gives "permission" from 0 to 10, then "command" from 11 to 18, and i =
    // 19 ends the loop. Empty pieces are skipped, so an empty string gives no kinds. Splitting on
    // commas works because none of the kinds the query lets through contains one.
    while (i <= kinds->size()) {
      auto j = kinds->find(',', i);
      if (j == std::string::npos) j = kinds->size();
      if (j > i) r.pendingKinds.push_back(kinds->substr(i, j - i));
      i = j + 1;
    }
  }
  return r;
}

base::Expected<T3CodeStateStore::ActiveRuns> T3CodeStateStore::activeRuns(
    SessionDatabaseReading& db, const std::vector<std::string>& alsoRunIDs) {
  const auto ids = firstIDs(alsoRunIDs);
  // The inner SELECT is wrapped so that its ORDER BY and LIMIT apply to this part and not to the
  // rows added by id. Live runs sort first, so the limit of 256 cuts queued and waiting ones
  // before them. The left joins keep a run whose provider thread or project is missing. Pending
  // kinds are looked up for live statuses and are NULL for the others.
  std::string sql =
      "SELECT * FROM (\n"
      "SELECT 'active' AS src, r.run_id, r.thread_id, r.status, r.requested_at, r.completed_at,\n"
      "       json_extract(r.payload_json, '$.startedAt') AS started_at,\n"
      "       r.provider_instance_id AS run_instance,\n"
      "       pt.driver AS driver, pt.provider_instance_id AS thread_instance,\n"
      "       p.workspace_root AS workspace_root,\n"
      "       CASE WHEN r.status IN ('preparing', 'starting', 'running') THEN (\n"
      "         SELECT group_concat(kind, ',') FROM (\n"
      "           SELECT DISTINCT q.kind AS kind\n"
      "           FROM orchestration_v2_projection_runtime_requests AS q\n"
      "           JOIN orchestration_v2_projection_nodes AS n ON n.node_id = q.node_id\n"
      "           WHERE q.thread_id = r.thread_id AND q.status = 'pending' AND n.run_id = "
      "r.run_id\n"
      "             AND q.kind IN (" +
      std::string(kUserWaitKinds) +
      ")\n"
      "           LIMIT 16)\n"
      "       ) END AS pending_kinds\n"
      "FROM orchestration_v2_projection_runs AS r\n"
      "LEFT JOIN orchestration_v2_projection_provider_threads AS pt\n"
      "  ON pt.provider_thread_id = r.provider_thread_id\n"
      "LEFT JOIN orchestration_v2_projection_threads AS t ON t.thread_id = r.thread_id\n"
      "LEFT JOIN projection_projects AS p ON p.project_id = t.project_id\n"
      "WHERE r.status IN ('queued', 'preparing', 'starting', 'running', 'waiting')\n"
      "ORDER BY CASE WHEN r.status IN ('preparing', 'starting', 'running') THEN 0 ELSE 1 END, "
      "r.run_id\n"
      "LIMIT 256)";
  // UNION ALL pairs columns by position, so this part must list the same twelve in the same order,
  // with NULL for those it does not look up. Being one statement, both parts see the same state of
  // the database. A run may come back in both lists.
  if (!ids.empty()) {
    sql +=
        "\nUNION ALL\n"
        "SELECT 'id' AS src, run_id, thread_id, status, requested_at, completed_at,\n"
        "       json_extract(payload_json, '$.startedAt') AS started_at,\n"
        "       NULL AS run_instance, NULL AS driver, NULL AS thread_instance,\n"
        "       NULL AS workspace_root, NULL AS pending_kinds\n"
        "FROM orchestration_v2_projection_runs\n"
        "WHERE run_id IN (" +
        placeholders(ids.size()) + ")";
  }
  auto rows = db.query(sql, ids);
  if (!rows) return base::Error{rows.error().description()};
  ActiveRuns result;
  for (const auto& row : *rows) {
    auto r = run(row);
    if (!r) continue;
    if (field(row, "src") == "id")
      result.byID.push_back(std::move(*r));
    else
      result.active.push_back(std::move(*r));
  }
  return result;
}

base::Expected<std::vector<T3CodeRun>> T3CodeStateStore::runs(
    SessionDatabaseReading& db, const std::vector<std::string>& allIDs) {
  if (allIDs.empty()) return std::vector<T3CodeRun>{};
  const auto ids = firstIDs(allIDs);
  // No joins here, so driver, workspaceRoot and pendingKinds stay empty. Rows come in no fixed
  // order and unknown ids are simply absent, so callers should match on runID.
  auto rows = db.query(
      "SELECT run_id, thread_id, status, requested_at, completed_at,\n"
      "       json_extract(payload_json, '$.startedAt') AS started_at\n"
      "FROM orchestration_v2_projection_runs\n"
      "WHERE run_id IN (" +
          placeholders(ids.size()) + ")",
      ids);
  if (!rows) return base::Error{rows.error().description()};
  std::vector<T3CodeRun> result;
  for (const auto& row : *rows) {
    if (auto r = run(row)) result.push_back(std::move(*r));
  }
  return result;
}

}  // namespace oskel::engine
