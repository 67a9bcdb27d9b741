// What the OpenCode token source's extraction cache saves: one scan of 20 or
// 40 data roots of 1,200 messages each (about 525 KB of database a root, as
// OpenCode writes its messages), read with no cache, on a first start with
// an empty cache folder, and on a restart over the file the first start
// wrote. Each figure is the processor time of the whole process for one
// scan by a new source (its construction and the cache file's load
// included); every scan's snapshot must equal the one read without a cache,
// and the cache writes of each scan are counted.
//
//   oskel_bench_opencode_token_cache --benchmark_repetitions=5

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/scratch_folder.h"
#include "engine/core/access/scan_work.h"
#include "engine/sources/tokens/opencode/opencode_token_record_source.h"

namespace {

using namespace oskel::engine;
namespace fs = std::filesystem;

constexpr int kMessagesPerRoot = 1200;
constexpr int kMessagesPerSession = 50;
const Instant kAsOf = Instant::fromUnixSeconds(1'735'646'400);  // 2024-12-31T12:00:00Z

// An identifier as OpenCode makes them: a prefix and 26 characters.
std::string identifier(const char* prefix, std::mt19937_64& bits) {
  static constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZabcdefghijkmnopqrstuvwxyz";
  std::string out = prefix;
  for (int i = 0; i < 26; ++i) out += kAlphabet[bits() % (sizeof kAlphabet - 1)];
  return out;
}

void exec(sqlite3* db, const std::string& sql) {
  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

// One data root: an OpenCode database of `kMessagesPerRoot` assistant
// messages in sessions of `kMessagesPerSession`, over the day before kAsOf.
void makeRoot(const std::string& root, int index) {
  fs::create_directories(root);
  std::mt19937_64 bits(1000 + static_cast<std::uint64_t>(index));
  sqlite3* db = nullptr;
  sqlite3_open((root + "/opencode.db").c_str(), &db);
  exec(db,
       "CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, time_created "
       "INTEGER NOT NULL, time_updated INTEGER NOT NULL, data TEXT NOT NULL); BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO message VALUES (?,?,?,?,?)", -1, &insert, nullptr);
  const char* models[] = {"claude-sonnet-4-20250514", "gpt-5-codex", "gemini-2.5-pro"};
  const char* providers[] = {"anthropic", "openai", "google"};
  std::string session;
  const std::int64_t start = static_cast<std::int64_t>(kAsOf.unixSeconds() - 86'000) * 1000;
  for (int i = 0; i < kMessagesPerRoot; ++i) {
    if (i % kMessagesPerSession == 0) session = identifier("ses_", bits);
    const std::string id = identifier("msg_", bits);
    const std::int64_t created = start + i * 60'000 + static_cast<std::int64_t>(bits() % 50'000);
    const int model = static_cast<int>(bits() % 3);
    char data[1024];
    std::snprintf(
        data, sizeof data,
        R"({"id":"%s","sessionID":"%s","role":"assistant","time":{"created":%lld,"completed":%lld},)"
        R"("parentID":"%s","modelID":"%s","providerID":"%s","mode":"build",)"
        R"("path":{"cwd":"/home/user/projects/app-%d","root":"/home/user/projects/app-%d"},)"
        R"("cost":0.%04d,"tokens":{"input":%d,"output":%d,"reasoning":%d,)"
        R"("cache":{"read":%d,"write":%d}},"finish":"tool-calls"})",
        id.c_str(), session.c_str(), static_cast<long long>(created),
        static_cast<long long>(created + 4'000), identifier("msg_", bits).c_str(), models[model],
        providers[model], index, index, static_cast<int>(bits() % 10'000),
        static_cast<int>(bits() % 40'000), static_cast<int>(bits() % 4'000),
        static_cast<int>(bits() % 2'000), static_cast<int>(bits() % 200'000),
        static_cast<int>(bits() % 20'000));
    sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, session.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 3, created);
    sqlite3_bind_int64(insert, 4, created + 4'000);
    sqlite3_bind_text(insert, 5, data, -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  exec(db, "COMMIT");
  sqlite3_close(db);
}

// The roots of one shape, made once per run.
struct Shape {
  std::unique_ptr<oskel::base::testing::ScratchFolder> folder;
  std::vector<std::string> roots;
  std::optional<TokenRecordSnapshot> reference;  // read without a cache
};

Shape& shape(int roots) {
  static std::map<int, Shape> shapes;
  Shape& s = shapes[roots];
  if (!s.folder) {
    s.folder = std::make_unique<oskel::base::testing::ScratchFolder>("oskel-bench-opencode-");
    for (int r = 0; r < roots; ++r) {
      s.roots.push_back(*s.folder / ("root" + std::to_string(r)));
      makeRoot(s.roots.back(), r);
    }
  }
  return s;
}

// One scan by a new source over the shape's roots, with its cache in
// `cacheFolder` (none: no cache); the scan's cache writes in `writes`.
TokenRecordSnapshot scanOnce(const Shape& s, std::optional<std::string> cacheFolder,
                             std::int64_t& writes) {
  OpenCodeTokenRecordSource::Seams seams;
  seams.calendar = TokenCalendar::utc();
  seams.configuredDirectories = [&](const std::string&) { return s.roots; };
  seams.vnodePaths = [](std::int32_t) { return OpenFileInventory::Result::unavailable(); };
  OpenCodeTokenRecordSource source(std::move(cacheFolder), seams);
  source.setHourlyEnabled(false);
  TokenRecordScanContext context;
  context.now = kAsOf;
  context.homeDirectory = *s.folder / "home";
  auto [snapshot, work] = ScanWork::capture([&] { return source.scan(context); });
  writes = work.cacheWrites;
  return snapshot;
}

enum class Start { noCache, first, restart };

void Scan(benchmark::State& state, Start start) {
  Shape& s = shape(static_cast<int>(state.range(0)));
  std::int64_t writes = 0;
  if (!s.reference) s.reference = scanOnce(s, std::nullopt, writes);
  const std::string cache = *s.folder / "cache";
  if (start == Start::restart) {
    fs::remove_all(cache);
    (void)scanOnce(s, cache, writes);  // the first start that wrote the file
  }
  std::int64_t sessions = 0;
  for (auto _ : state) {
    if (start == Start::first) {
      state.PauseTiming();
      fs::remove_all(cache);
      state.ResumeTiming();
    }
    auto snapshot =
        scanOnce(s, start == Start::noCache ? std::nullopt : std::optional(cache), writes);
    if (!(snapshot == *s.reference)) {
      state.SkipWithError("the counts differ from a read without the cache");
      break;
    }
    sessions = static_cast<std::int64_t>(snapshot.sessions.size());
  }
  state.counters["sessions"] = static_cast<double>(sessions);
  state.counters["cacheWrites"] = static_cast<double>(writes);
  std::error_code ignored;
  state.counters["cacheFileBytes"] =
      start == Start::noCache
          ? 0.0
          : static_cast<double>(
                fs::file_size(cache + "/" + OpenCodeTokenRecordSource::kCacheFileName, ignored));
}

double least(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}
double most(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

void shapes(benchmark::internal::Benchmark* b) {
  b->Arg(20)->Arg(40)->Iterations(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
  b->ComputeStatistics("min", least)->ComputeStatistics("max", most);
}

BENCHMARK_CAPTURE(Scan, noCache, Start::noCache)->Apply(shapes);
BENCHMARK_CAPTURE(Scan, firstStart, Start::first)->Apply(shapes);
BENCHMARK_CAPTURE(Scan, restart, Start::restart)->Apply(shapes);

}  // namespace
