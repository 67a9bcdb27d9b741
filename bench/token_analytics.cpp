// Token analytics over a seeded year: 5 agents, ~20 sessions a day each,
// 1-3 models per session, 2M records in ~73,000 buckets, with short texts
// or with texts as long as the agents write them. The Today page
// asks for the report; the figures that matter are the report per preset,
// the fold of database extractions per event, an analytics answer from an
// unchanged source, an unchanged scan of 5 OpenCode roots (no database is
// opened), and a cold extraction of a 1M-row Devin database.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <tuple>

#include "base/scratch_folder.h"
#include "bench/process_usage_linux.h"
#include "engine/core/access/read_only_database.h"
#include "engine/core/analytics/token_analytics_engine.h"
#include "engine/core/tokens/token_analytics_fold.h"
#include "engine/core/tokens/token_usage_timestamp.h"
#include "engine/sources/tokens/database/database_token_projections.h"
#include "engine/sources/tokens/devin/devin_message_nodes.h"
#include "engine/sources/tokens/opencode/opencode_token_record_source.h"

namespace {

using namespace oskel::engine;
namespace fs = std::filesystem;

const Instant kAsOf = Instant::fromUnixSeconds(1'735'646'400);  // 2024-12-31T12:00:00Z

// The texts of keys: short names a string holds inline, or texts as the
// agents write them (36-character session identifiers, full storage paths,
// dated model names), which a string keeps apart from itself.
enum class Texts { brief = 0, real = 1 };

// A session identifier shaped as the agents' UUIDs, the same on every run.
std::string uuidLike(std::uint64_t seed) {
  std::mt19937_64 bits(seed);
  const std::uint64_t a = bits(), b = bits();
  char out[37];
  std::snprintf(out, sizeof out, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>(a >> 16 & 0xffff), static_cast<unsigned>(a & 0xfff),
                static_cast<unsigned>(0x8000 | (b >> 48 & 0x3fff)),
                static_cast<unsigned long long>(b & 0xffffffffffffULL));
  return out;
}

std::vector<TokenAnalyticsSnapshot> yearOfSnapshots(Texts texts) {
  std::mt19937_64 random(42);
  const TokenCalendar calendar = TokenCalendar::utc();
  const AgentKind kinds[] = {AgentKind::claude, AgentKind::codex, AgentKind::devin,
                             AgentKind::opencode, AgentKind::qoder};
  const bool real = texts == Texts::real;
  // Made once, as a source's buckets share their session's and model's keys.
  const char* const realModels[] = {"claude-sonnet-4-5-20250929", "claude-opus-4-1-20250805",
                                    "claude-3-5-haiku-20241022"};
  const char* const briefModels[] = {"sonnet", "opus", "haiku"};
  std::vector<TokenModelKey> models(3);
  for (std::size_t m = 0; m < models.size(); ++m) {
    models[m].providerID = real ? "anthropic" : "p";
    models[m].modelID = real ? realModels[m] : briefModels[m];
  }
  std::vector<TokenAnalyticsSnapshot> out;
  for (AgentKind kind : kinds) {
    TokenAnalyticsSnapshot s;
    s.kind = kind;
    s.capturedAt = kAsOf;
    s.timeZoneIdentifier = "UTC";
    s.isComplete = true;
    std::vector<TokenAnalyticsBucket> buckets;
    for (int day = 0; day < 365; ++day) {
      const std::string key = TokenUsageTimestamp::dayKey(kAsOf - 86400.0 * day, calendar);
      for (int session = 0; session < 20; ++session) {
        const int modelCount = 1 + static_cast<int>(random() % 3);
        const TokenSessionKey sessionKey =
            real ? TokenSessionKey{kind,
                                   "/home/developer/.local/share/" + std::string(toString(kind)) +
                                       "/root-" + std::to_string(session % 3),
                                   uuidLike(static_cast<std::uint64_t>(kind) << 32 | day << 8 |
                                            session)}
                 : TokenSessionKey{kind, "/root/" + std::to_string(session % 3),
                                   "s-" + std::to_string(day) + "-" + std::to_string(session)};
        for (int m = 0; m < modelCount; ++m) {
          TokenAnalyticsBucket b;
          b.key.session = sessionKey;
          b.key.day = key;
          b.key.model = models[m];
          const auto in = static_cast<std::int64_t>(random() % 50'000);
          b.tokens = RecordedTokens(in, in / 10, in * 3, in / 5, in * 4);
          b.inputSemantics = TokenInputSemantics::excludesCache;
          b.recordCount = 27;  // ~2M records over the year
          b.isComplete = true;
          buckets.push_back(std::move(b));
        }
      }
    }
    // Sources publish their buckets sorted by root, session, day and model.
    std::sort(buckets.begin(), buckets.end(),
              [](const TokenAnalyticsBucket& a, const TokenAnalyticsBucket& b) {
                return std::tie(a.key.session.storageRoot, a.key.session.sessionID, a.key.day,
                                a.key.model) < std::tie(b.key.session.storageRoot,
                                                        b.key.session.sessionID, b.key.day,
                                                        b.key.model);
              });
    s.buckets = std::move(buckets);
    out.push_back(std::move(s));
  }
  return out;
}

// Minor page faults of the process so far: memory the report touches
// afresh on a call costs a fault per page, which its CPU time includes.
using oskel::bench::minorFaults;

const std::vector<TokenAnalyticsSnapshot>& snapshots(Texts texts) {
  static const auto brief = yearOfSnapshots(Texts::brief);
  if (texts == Texts::brief) return brief;
  static const auto real = yearOfSnapshots(Texts::real);
  return real;
}

// A fresh report per call, or (kept) one report the caller keeps and has
// written over, as the Today page does when it refreshes. A fresh report
// is in hand once the call returns: the one before it is dropped outside
// the timed part, and the time dropping takes is a figure of its own.
void reportOf(benchmark::State& state, bool kept) {
  TokenAnalyticsQuery query;
  query.preset = static_cast<TokenAnalyticsQuery::Preset>(state.range(0));
  query.timeZone = "UTC";
  query.asOf = kAsOf;
  query.staleAfter = 3600;
  const Texts texts = static_cast<Texts>(state.range(1));
  const std::vector<TokenAnalyticsSnapshot>& year = snapshots(texts);
  std::size_t buckets = 0;
  for (const auto& s : year) buckets += s.buckets.size();
  TokenAnalyticsReport report;
  if (kept) TokenAnalyticsEngine::report(year, query, report);
  std::int64_t admitted = 0;
  std::optional<TokenAnalyticsReport> fresh;
  double dropSeconds = 0;
  std::int64_t drops = 0;
  const double faultsBefore = minorFaults();
  for (auto _ : state) {
    if (kept) {
      TokenAnalyticsEngine::report(year, query, report);
      admitted = report.measures.bucketCount;
      benchmark::DoNotOptimize(report);
    } else {
      if (fresh) {
        state.PauseTiming();
        const auto dropStart = std::chrono::steady_clock::now();
        fresh.reset();
        dropSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - dropStart).count();
        ++drops;
        state.ResumeTiming();
      }
      fresh.emplace(TokenAnalyticsEngine::report(year, query));
      admitted = fresh->measures.bucketCount;
      benchmark::DoNotOptimize(*fresh);
    }
  }
  state.counters["faults"] =
      benchmark::Counter(minorFaults() - faultsBefore, benchmark::Counter::kAvgIterations);
  if (drops > 0) state.counters["drop_ms"] = 1e3 * dropSeconds / static_cast<double>(drops);
  state.counters["buckets"] = static_cast<double>(buckets);
  state.counters["admitted"] = static_cast<double>(admitted);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(buckets));
  state.SetLabel(std::string(toString(query.preset)) +
                 (texts == Texts::real ? " real texts" : " brief texts"));
}
void Report(benchmark::State& state) {
  reportOf(state, false);
}
void ReportRefilled(benchmark::State& state) {
  reportOf(state, true);
}
// Arguments: the preset, then the texts (0 brief, 1 real).
void presetsAndTexts(benchmark::internal::Benchmark* b) {
  using P = TokenAnalyticsQuery::Preset;
  for (int texts : {0, 1})
    for (P preset : {P::today, P::last7Days, P::all}) b->Args({static_cast<int>(preset), texts});
}
BENCHMARK(Report)->Apply(presetsAndTexts)->Unit(benchmark::kMillisecond);
BENCHMARK(ReportRefilled)->Apply(presetsAndTexts)->Unit(benchmark::kMillisecond);

// Events of 40 per session over 3 roots, two models. Spread: each event
// at a random time of the year, so nearly every event is a bucket of its
// own (the fold's worst case). Clustered: a session's events on one day,
// about 20 per bucket, as in the seeded year (2M records, 73k buckets).
std::vector<TokenAnalyticsFold::Input> extractions(std::size_t events, bool clustered = false,
                                                   Texts texts = Texts::brief) {
  const bool real = texts == Texts::real;
  std::mt19937_64 random(7);
  std::vector<TokenAnalyticsFold::Input> roots(3);
  for (std::size_t r = 0; r < roots.size(); ++r)
    roots[r].canonical =
        (real ? "/home/developer/.local/share/devin/root-" : "/root/") + std::to_string(r);
  for (std::size_t i = 0; i < events; ++i) {
    UsageEvent e;
    e.sessionID = real ? uuidLike(i / 40) : "s-" + std::to_string(i / 40);
    e.dedupKey = "m-" + std::to_string(i);
    e.input = static_cast<std::int64_t>(random() % 10'000);
    e.output = 10;
    e.cacheRead = 5;
    e.cacheWrite = 1;
    e.total = *e.input + 16;
    if (clustered) {
      const auto day = static_cast<double>(std::hash<std::size_t>{}(i / 40) % 365);
      e.eventAt = kAsOf - 86400.0 * day - static_cast<double>(i % 40) * 60;
    } else {
      e.eventAt = kAsOf - static_cast<double>(random() % (365 * 86400));
    }
    e.model = real ? TokenModelKey{"anthropic", i % 2 ? "claude-sonnet-4-5-20250929"
                                                      : "claude-opus-4-1-20250805"}
                   : TokenModelKey{"p", i % 2 ? "a" : "b"};
    roots[i % roots.size()].extraction.events.push_back(std::move(e));
  }
  return roots;
}

void Fold(benchmark::State& state) {
  const bool clustered = state.range(1) != 0;
  const Texts texts = static_cast<Texts>(state.range(2));
  const auto roots = extractions(static_cast<std::size_t>(state.range(0)), clustered, texts);
  std::size_t buckets = 0;
  const TokenCalendar calendar = TokenCalendar::utc();
  for (auto _ : state) {
    auto out = TokenAnalyticsFold::buckets(AgentKind::devin, roots, calendar,
                                           TokenInputSemantics::excludesCache);
    buckets = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["buckets"] = static_cast<double>(buckets);
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetLabel(std::string(clustered ? "clustered" : "spread") +
                 (texts == Texts::real ? " real texts" : " brief texts"));
}
// Arguments: events, clustered, texts (0 brief, 1 real).
BENCHMARK(Fold)
    ->Args({200'000, 0, 0})
    ->Args({200'000, 1, 0})
    ->Args({200'000, 0, 1})
    ->Args({200'000, 1, 1})
    ->Unit(benchmark::kMillisecond);

void UnchangedAnalyticsSnapshot(benchmark::State& state) {
  const auto roots = extractions(static_cast<std::size_t>(state.range(0)));
  DatabaseTokenProjections projections(AgentKind::devin, TokenCalendar::utc(),
                                       {"Devin", "none", true});
  projections.analyticsScanAt = kAsOf;
  for (const auto& r : roots) projections.analyticsExtracted.insert(r.canonical);
  const auto lookup =
      [&](const std::string& path) -> std::optional<DatabaseTokenProjections::RootView> {
    for (const auto& r : roots) {
      if (r.canonical == path) return DatabaseTokenProjections::RootView{1, &r.extraction};
    }
    return std::nullopt;
  };
  auto first = projections.analyticsSnapshot(lookup, kAsOf);
  for (auto _ : state) {
    auto again = projections.analyticsSnapshot(lookup, kAsOf);
    benchmark::DoNotOptimize(again);
  }
  state.counters["buckets"] = static_cast<double>(first.buckets.size());
  state.counters["folds"] = static_cast<double>(projections.analyticsFolds());
}
BENCHMARK(UnchangedAnalyticsSnapshot)->Arg(2'000)->Arg(20'000)->Unit(benchmark::kMicrosecond);

void exec(sqlite3* db, const std::string& sql) {
  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

void UnchangedFiveRootScan(benchmark::State& state) {
  oskel::base::testing::ScratchFolder folder("oskel-bench-");
  std::vector<std::string> roots;
  for (int r = 0; r < 5; ++r) {
    const std::string root = folder / ("root" + std::to_string(r));
    fs::create_directories(root);
    sqlite3* db = nullptr;
    sqlite3_open((root + "/opencode.db").c_str(), &db);
    exec(db, "CREATE TABLE message (id TEXT, session_id TEXT, data TEXT); BEGIN");
    for (int i = 0; i < 2000; ++i) {
      exec(db, "INSERT INTO message VALUES ('m" + std::to_string(i) + "','s" +
                   std::to_string(i / 50) +
                   "','{\"tokens\":{\"input\":5,\"output\":1,\"reasoning\":0,\"cache\":{\"read\":0,"
                   "\"write\":0}},"
                   "\"time\":{\"created\":1735600000000}}')");
    }
    exec(db, "COMMIT");
    sqlite3_close(db);
    roots.push_back(root);
  }
  OpenCodeTokenRecordSource::Seams seams;
  seams.calendar = TokenCalendar::utc();
  seams.configuredDirectories = [&](const std::string&) { return roots; };
  seams.vnodePaths = [](std::int32_t) { return OpenFileInventory::Result::unavailable(); };
  OpenCodeTokenRecordSource source(std::nullopt, seams);
  TokenRecordScanContext context;
  context.now = kAsOf;
  context.homeDirectory = folder / "home";
  (void)source.scan(context);
  const auto opens = source.databaseOpens();
  for (auto _ : state) {
    context.now = context.now + 1;
    auto snapshot = source.scan(context);
    benchmark::DoNotOptimize(snapshot);
  }
  state.counters["databaseOpensWhileUnchanged"] =
      static_cast<double>(source.databaseOpens() - opens);
}
BENCHMARK(UnchangedFiveRootScan)->Unit(benchmark::kMicrosecond);

void ColdDevinExtraction(benchmark::State& state) {
  oskel::base::testing::ScratchFolder folder("oskel-bench-");
  const std::string path = folder / "sessions.db";
  {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    exec(db,
         "CREATE TABLE message_nodes (row_id INTEGER PRIMARY KEY, session_id TEXT, node_id "
         "INTEGER, created_at "
         "INTEGER, chat_message TEXT, metadata TEXT)");
    exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                 std::to_string(state.range(0)) +
                 ") INSERT INTO message_nodes SELECT i, 's' || (i / 200), i, 1735600000, "
                 "json_object('metadata', json_object('request_id', 'r' || i, 'metrics', "
                 "json_object('input_tokens', i % "
                 "1000, 'output_tokens', 5, 'cache_read_tokens', 0, 'cache_creation_tokens', 0))), "
                 "NULL FROM n");
    sqlite3_close(db);
  }
  const auto signature = *DatabaseFileSignature::read(path);
  std::size_t events = 0;
  for (auto _ : state) {
    auto db = ReadOnlyDatabase::open(path);
    if (!db) {
      state.SkipWithError(db.error().description().c_str());
      return;
    }
    std::optional<DevinRootState> root;
    DevinScanStats stats;
    auto outcome = DevinMessageNodes::extract(**db, "/bench", signature, root, stats, false);
    if (const auto* u = std::get_if<RootScanOutcome::Unavailable>(&outcome.value)) {
      state.SkipWithError(u->reason.c_str());
      return;
    }
    events = root->extraction.events.size();
  }
  state.counters["events"] = static_cast<double>(events);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ColdDevinExtraction)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
