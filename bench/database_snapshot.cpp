// Cost of reading another program's database through a private snapshot:
// opening a handle on an unchanged source (the cached copy is reused) against
// making a fresh copy of a 100 MB database.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <random>
#include <string>

#include "engine/core/access/database_snapshot_copy.h"
#include "engine/core/access/read_only_database.h"

namespace {

using namespace oskel::engine;
namespace fs = std::filesystem;

// One 100 MB write-ahead-log database for the whole run, removed at exit.
class BigDatabase {
 public:
  // The database is built on the first call and shared by the benchmarks that follow. They each
  // call this before their loop, so writing the 100 MB is never part of a measured iteration.
  static const BigDatabase& get() {
    static BigDatabase db;
    return db;
  }
  const std::string& path() const { return path_; }
  ~BigDatabase() {
    // The error code overload keeps a failed removal from throwing out of a destructor that runs
    // at exit.
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

 private:
  BigDatabase() {
    // A random number in the folder's name keeps two runs on one machine out of each other's
    // database.
    std::random_device rd;
    folder_ =
        (fs::temp_directory_path() / ("oskel-bench-snapshot-" + std::to_string(rd()))).string();
    fs::create_directories(folder_);
    path_ = folder_ + "/sessions.db";
    sqlite3* db = nullptr;
    sqlite3_open(path_.c_str(), &db);
    // The recursive query yields x = 1 to 100 and each x inserts one blob of 1,000,000 random
    // bytes, hence 100 MB.
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL;"
                 "CREATE TABLE t(id INTEGER PRIMARY KEY, body BLOB);"
                 "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100) "
                 "INSERT INTO t(body) SELECT randomblob(1000000) FROM c;",
                 nullptr, nullptr, nullptr);
    // Closing the last connection checkpoints the write-ahead log into the main file, so
    // `file_size(path)` below counts the rows and not just an almost empty database.
    sqlite3_close_v2(db);
  }
  std::string folder_;
  std::string path_;
};

void BM_OpenUnchangedSnapshot(benchmark::State& state) {
  const std::string& path = BigDatabase::get().path();
  auto first = ReadOnlyDatabase::open(path);  // builds the generation once
  if (!first.ok()) {
    state.SkipWithError(first.error().description().c_str());
    return;
  }
  for (auto _ : state) {
    auto db = ReadOnlyDatabase::open(path);
    // An equal identity shows that this open got the same generation as `first`. Without the
    // check, an open that copied the database again would be timed as a reuse.
    if (!db.ok() || (*db)->snapshotIdentity() != (*first)->snapshotIdentity()) {
      state.SkipWithError("the cached generation was not reused");
      return;
    }
    benchmark::DoNotOptimize(db);
  }
  state.counters["sourceMB"] = static_cast<double>(fs::file_size(path)) / 1e6;
}
BENCHMARK(BM_OpenUnchangedSnapshot)->Unit(benchmark::kMicrosecond);

void BM_OpenFreshSnapshot(benchmark::State& state) {
  const std::string& path = BigDatabase::get().path();
  // Symbolic links in the path are resolved once, ahead of the loop, so only the discard and the
  // open are timed.
  const std::string key = fs::canonical(path).string();
  for (auto _ : state) {
    // Dropping the cached copy makes the next open build a new one. Without it, iterations after
    // the first could reuse the copy that the benchmark above relies on.
    ReadOnlyDatabase::discardCachedSnapshot(key);
    auto db = ReadOnlyDatabase::open(path);
    if (!db.ok()) {
      state.SkipWithError(db.error().description().c_str());
      return;
    }
    benchmark::DoNotOptimize(db);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(fs::file_size(path)));
}
// Ten fixed iterations bound the work to about 1 GB of source data, whatever the speed of the
// disk.
BENCHMARK(BM_OpenFreshSnapshot)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_CopyCoherent(benchmark::State& state) {
  const std::string& path = BigDatabase::get().path();
  const std::string canonical = fs::canonical(path).string();
  auto root = DatabaseSnapshotCopy::snapshotCacheRoot();
  if (!root.ok()) {
    state.SkipWithError(root.error().description().c_str());
    return;
  }
  for (auto _ : state) {
    auto folder = DatabaseSnapshotCopy::newGenerationFolder(*root, "bench");
    auto copied = DatabaseSnapshotCopy::copyCoherent(canonical, "bench", folder, false);
    state.PauseTiming();
    // The copy is removed with the clock stopped, so deleting 100 MB does not count as copying. It
    // comes before the check of `copied`, so a failed copy's folder is removed too.
    DatabaseSnapshotCopy::removeGeneration(folder);
    state.ResumeTiming();
    if (!copied.ok()) {
      state.SkipWithError("copy failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(fs::file_size(path)));
}
BENCHMARK(BM_CopyCoherent)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
