// One T3Code scanner pass over a state database of 10,000 runs (256 of them
// under way): owner proof (probes answered in memory), snapshot, schema gate,
// staleness check, the active-run query and the row phases. "Cold" opens the
// snapshot from a fresh private copy every pass; "warm" reuses the cached
// copy as consecutive passes do.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "base/scratch_folder.h"
#include "engine/core/access/read_only_database.h"
#include "engine/sources/t3code/t3code_scanner.h"
#include "engine/sources/t3code/t3code_schema_gate.h"

namespace {

using namespace oskel::engine;

// This is 09:50:00Z on 2026-01-01, the same moment as startedAt in the runtime state below. The
// scan context stands 600 s later, at 10:00:00Z, so a run requested at 09:55 is five minutes old.
const oskel::base::Instant kStart = oskel::base::Instant::fromUnixSeconds(1'767'261'000);

void exec(sqlite3* db, const std::string& sql) {
  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

std::string makeStateFolder(const std::string& home) {
  const std::string folder = home + "/.t3/userdata";
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/statev2.sqlite";
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; BEGIN");
  exec(db, "CREATE TABLE effect_sql_migrations (migration_id INTEGER, name TEXT)");
  // The ids count from 1 in the order of the gate's own list, so the database follows that list
  // when it changes.
  const auto names = T3CodeSchemaGate::migrationManifest();
  for (std::size_t i = 0; i < names.size(); ++i)
    exec(db, "INSERT INTO effect_sql_migrations VALUES (" + std::to_string(i + 1) + ", '" +
                 names[i] + "')");
  exec(db,
       "CREATE TABLE orchestration_v2_projection_metadata (projection_name TEXT, schema_version "
       "TEXT)");
  exec(db, "INSERT INTO orchestration_v2_projection_metadata VALUES ('thread-projections', '2')");
  exec(db,
       "CREATE TABLE orchestration_v2_projection_runs (run_id TEXT, thread_id TEXT, "
       "provider_thread_id TEXT, provider_instance_id TEXT, status TEXT, requested_at TEXT, "
       "completed_at TEXT, payload_json TEXT)");
  exec(db,
       "CREATE TABLE orchestration_v2_projection_provider_threads (provider_thread_id TEXT, driver "
       "TEXT, provider_instance_id TEXT)");
  exec(db, "CREATE TABLE orchestration_v2_projection_threads (thread_id TEXT, project_id TEXT)");
  exec(db, "CREATE TABLE projection_projects (project_id TEXT, workspace_root TEXT)");
  // This table and the nodes table stay empty: no run has a pending request, but a query that
  // names them needs them to exist.
  exec(db,
       "CREATE TABLE orchestration_v2_projection_runtime_requests (thread_id TEXT, node_id TEXT, "
       "kind TEXT, status TEXT)");
  exec(db, "CREATE TABLE orchestration_v2_projection_nodes (node_id TEXT, run_id TEXT)");
  // A partial index holds just the rows its WHERE accepts, here the 256 running ones out of
  // 10,000.
  exec(db,
       "CREATE INDEX orchestration_v2_projection_runs_recovery_idx\nON "
       "orchestration_v2_projection_runs(status, thread_id)\nWHERE status IN ('queued', "
       "'preparing', 'starting', 'running', 'waiting')");
  exec(db,
       "CREATE INDEX orchestration_v2_projection_requests_recovery_idx\nON "
       "orchestration_v2_projection_runtime_requests(thread_id)\nWHERE status = 'pending'");
  // One number ties a run to its thread, provider thread and project: i = 7 gives r100007,
  // t100007, pt100007 and p100007.
  for (int i = 0; i < 10'000; ++i) {
    const std::string id = std::to_string(100000 + i);
    const char* status = i < 256 ? "running" : "completed";
    // The 200 filler characters give the payloads some bulk, about 2 MB over all rows.
    exec(db, "INSERT INTO orchestration_v2_projection_runs VALUES ('r" + id + "', 't" + id +
                 "', 'pt" + id + "', 'inst', '" + status +
                 "', '2026-01-01T09:55:00.000Z', '2026-01-01T09:56:00.000Z', "
                 "'{\"startedAt\":\"2026-01-01T09:55:01Z\",\"note\":\"" +
                 std::string(200, 'x') + "\"}')");
    exec(db, "INSERT INTO orchestration_v2_projection_provider_threads VALUES ('pt" + id +
                 "', 'cursor', 'inst')");
    exec(db,
         "INSERT INTO orchestration_v2_projection_threads VALUES ('t" + id + "', 'p" + id + "')");
    exec(db, "INSERT INTO projection_projects VALUES ('p" + id + "', '/work/p" + id + "')");
  }
  // Closing with the transaction still open would roll it back and leave none of the tables.
  exec(db, "COMMIT");
  sqlite3_close(db);
  return folder;
}

T3CodeScanner::Options options() {
  T3CodeScanner::Options o;
  // Pid 4242 has to be the same here, in the runtime state and in the process record of pass, so
  // that all three describe one owner.
  o.lockProbe = [](const std::string&) {
    return std::optional<T3CodeLockAnswer>(T3CodeLockAnswer{true, 4242});
  };
  // The outer function builds the probe and ignores the descriptor table; the probe says yes for
  // every path and pid.
  o.openFileProbe = [](ScanFDTable&) {
    return [](const std::string&, std::int32_t) { return std::optional<bool>(true); };
  };
  o.readRuntimeState = [](const std::string&) {
    return std::optional<std::string>(
        R"({"version":1,"pid":4242,"startedAt":"2026-01-01T09:50:00Z"})");
  };
  o.limits.bytes = std::int64_t{1} << 40;  // measure the whole pass, not the budget's cut
  o.limits.deadline = 60;
  return o;
}

void pass(benchmark::State& state, bool cold) {
  oskel::base::testing::ScratchFolder home("oskel-bench-t3code");
  makeStateFolder(home.path());
  std::vector<ProcessRecord> processes{
      ProcessRecord({4242, kStart}, 1, "t3", "/bin/t3", {}, std::nullopt, 0)};
  const ScanContext context(kStart + 600, processes, home.path());
  std::size_t rows = 0;
  // Kept across iterations, while the cold branch builds a scanner per pass. No untimed pass comes
  // before the loop, so the first warm pass also pays for filling the cache.
  T3CodeScanner warm(options());
  for (auto _ : state) {
    if (cold) {
      T3CodeScanner scanner(options());
      auto snap = scanner.scan(context);
      rows = snap.observations.size();
      // Drop the private copy so that the next pass copies the database again.
      state.PauseTiming();
      // The database is opened here just to learn its cache key; if that fails, nothing is
      // discarded.
      if (auto db = ReadOnlyDatabase::open(home.path() + "/.t3/userdata/statev2.sqlite", false)) {
        const std::string key = db.value()->cacheKey();
        // The key is copied out first because it comes from the handle, which is released before
        // the cached copy is discarded.
        db.value().reset();
        ReadOnlyDatabase::discardCachedSnapshot(key);
      }
      state.ResumeTiming();
    } else {
      auto snap = warm.scan(context);
      rows = snap.observations.size();
    }
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_T3CodePassColdSnapshot(benchmark::State& state) {
  pass(state, true);
}
void BM_T3CodePassWarm(benchmark::State& state) {
  pass(state, false);
}
BENCHMARK(BM_T3CodePassColdSnapshot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_T3CodePassWarm)->Unit(benchmark::kMillisecond);

}  // namespace
