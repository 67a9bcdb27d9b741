// The history's cost inside the engine store: one tick's share of a 50-row
// panel (unchanged and changed), a day's run totals and a day's hourly
// projection on a simulated year (100 runs a day; 4 clients x 3 models of
// hourly output) and on a month, and the file's footprint after that year.
//
// The store refuses the main thread, so the benchmarks run on a worker.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <thread>

#include "engine/core/history/engine_history_bridge.h"
#include "engine/core/history/history_test_support.h"

namespace oskel::engine {
namespace {

// UTC days are always 86,400 seconds long, so the plain second offsets used below stay inside the
// day they start from.
const TokenCalendar kUTC = TokenCalendar::utc();
constexpr int kRunsPerDay = 100;

// Member order matters: the file path comes from the folder, the store opens that path and the
// registry stands on the store. Destruction runs in reverse, so the folder goes last.
struct SimulatedHistory {
  base::testing::ScratchFolder folder{"oskel-bench-history-"};
  std::string file = folder / "Engine/history.sqlite";
  std::shared_ptr<EngineHistoryStore> store = std::make_shared<EngineHistoryStore>(file);
  std::unique_ptr<ProjectRegistry> registry = testing::registryOver(store);
  Instant today = *kUTC.startOfDay(base::now());
  std::int64_t runs = 0;
  std::int64_t hourlyRows = 0;
  double runBytes = 0;
  double hourlyBytes = 0;
  double spanBytesPerDay = 0;
  double walBytes = 0;

  // Fills the store in three passes (runs, coverage spans, hourly output) rather than day by day,
  // so that the file's growth across each pass can be put down to one kind of record.
  explicit SimulatedHistory(int days) {
    auto size = [&] { return static_cast<double>(std::filesystem::file_size(file)); };
    // Days go in oldest first; d = 0 is today, filled whole even where its hours have not come
    // yet.
    for (int d = days - 1; d >= 0; --d) {
      Instant dayStart = *kUTC.addingDays(today, -d);
      std::vector<HistoryCompletion> batch;
      for (int k = 0; k < kRunsPerDay; ++k) {
        // Runs start 800 s apart and last 650 s, so they never overlap and all fit in the day: the
        // last, k = 99, starts at 79,200 s and ends at 79,850 s. With k % 20 each project gets
        // five runs a day.
        auto c = testing::completionAt("run-" + std::to_string(d) + "-" + std::to_string(k),
                                       dayStart + k * 800 + 700,
                                       "/home/u/work/project-" + std::to_string(k % 20));
        c.startedAt = dayStart + k * 800;
        c.endedAt = dayStart + k * 800 + 650;
        c.firstObservedAt = c.startedAt;
        c.endReason = RunEndReason::finished;
        c.endEvidence = RunEndEvidence{"message.stop_reason", "end_turn"};
        c.pid = 40000 + k;
        c.processStartedAt = *c.startedAt - 2;
        c.rowID = "claude:session-" + std::to_string(d) + "-" + std::to_string(k);
        c.figure = HistoryCompatibilityFigure{"claude-opus-4", 12345, true, false};
        batch.push_back(std::move(c));
        if (batch.size() == EngineHistoryStore::kCompletionBatch) {
          store->importCompletions(batch, *registry, "live");
          batch.clear();
        }
      }
      // Takes what the last full batch left over, which is nothing if the batch size divides 100.
      store->importCompletions(batch, *registry, "live");
      runs += kRunsPerDay;
    }
    // Divides the whole file by the runs, so the empty database's fixed size is in this figure;
    // the two later ones are differences and leave it out.
    runBytes = size() / static_cast<double>(runs);
    double before = size();
    for (int d = days - 1; d >= 0; --d) {
      // The engine writes one span a minute while it watches.
      Instant dayStart = *kUTC.addingDays(today, -d);
      std::vector<TimeInterval> spans;
      for (int m = 0; m < 1440; ++m) spans.push_back({dayStart + m * 60.0, 60});
      store->importCoverage(spans, "runtime-observation");
    }
    spanBytesPerDay = (size() - before) / days;
    before = size();
    for (int d = days - 1; d >= 0; --d) {
      Instant dayStart = *kUTC.addingDays(today, -d);
      std::vector<TokenRecordSnapshot> snapshots;
      for (AgentKind client :
           {AgentKind::claude, AgentKind::codex, AgentKind::devin, AgentKind::opencode}) {
        TokenHourlyOutput h;
        h.instance = "bench";
        // Revision and checkpoint rise together with the days, from 1 for the oldest to `days` for
        // today.
        h.revision = static_cast<std::uint64_t>(days - d);
        h.checkpoint = "cp-" + std::to_string(days - d);
        h.reportingTimeZoneID = "UTC";
        h.changedKeys.emplace();
        for (int m = 0; m < 3; ++m) {
          DayHourlyOutput day{HourlyHistoryWriter::dayString(dayStart, kUTC),
                              "UTC",
                              TokenModelKey{"anthropic", "model-" + std::to_string(m)},
                              {}};
          std::int64_t total = 0;
          for (int hour = 0; hour < 24; ++hour) {
            std::int64_t out = 1000 + hour * 10 + m;
            day.partition.hours.push_back({dayStart + hour * 3600.0,
                                           day.model,
                                           out,
                                           {{OutputTimestampBasis::assistantMessage, out}}});
            total += out;
          }
          // The total exceeds the sum of the hours by 17, so part of the day's output belongs to
          // no hour. For m = 0 the hours add up to 26,760 and the total is 26,777.
          day.partition.total = total + 17;
          h.changedKeys->insert({day.day, day.timeZoneID, day.model});
          h.days.push_back(std::move(day));
          // Counted here, not asked of the store: 24 hours and one more per model and day. Four
          // clients with three models make 300 a day, and bytesPerHourlyRow rests on that count.
          hourlyRows += 25;
        }
        TokenRecordSnapshot s;
        s.kind = client;
        s.capturedAt = dayStart + 86000;
        s.hourlyOutput = std::move(h);
        snapshots.push_back(std::move(s));
      }
      store->recordHourlyOutput(snapshots);
    }
    hourlyBytes = (size() - before) / static_cast<double>(hourlyRows);
    std::error_code ec;
    // The log file may not exist; the error_code overload then returns a huge value instead of
    // throwing, hence the reset to 0.
    walBytes = static_cast<double>(std::filesystem::file_size(file + "-wal", ec));
    if (ec) walBytes = 0;
  }
};

// Destroyed at exit, which removes their files (a year takes some 200 MB).
SimulatedHistory& year() {
  // Built on the first call and shared by every benchmark that asks for it, so a run filtered to
  // others doesn't pay for the year.
  static SimulatedHistory h(365);
  return h;
}
SimulatedHistory& month() {
  static SimulatedHistory h(30);
  return h;
}

void BM_FileFootprintAfterYear(benchmark::State& state) {
  auto& h = year();
  // The loop has nothing to time: the figures were taken while the history was built, and one
  // iteration is enough to report them.
  for (auto _ : state) benchmark::DoNotOptimize(h.runs);
  state.counters["bytesPerRun"] = h.runBytes;
  state.counters["bytesPerHourlyRow"] = h.hourlyBytes;
  state.counters["spanBytesPerDay"] = h.spanBytesPerDay;
  state.counters["walBytes"] = h.walBytes;
}
BENCHMARK(BM_FileFootprintAfterYear)->Iterations(1);

void BM_DayTotals(benchmark::State& state) {
  auto& h = state.range(0) == 365 ? year() : month();
  // Noon three days ago is a filled day in both histories, so the two arguments differ only in how
  // much else the file holds.
  Instant noon = h.today + 12 * 3600.0 - 86400 * 3;
  for (auto _ : state) benchmark::DoNotOptimize(h.store->dayTotals(noon, kUTC, noon, {}));
}
BENCHMARK(BM_DayTotals)->Arg(30)->Arg(365)->Unit(benchmark::kMillisecond);

void BM_HourlyDayProjection(benchmark::State& state) {
  auto& h = state.range(0) == 365 ? year() : month();
  Instant noon = h.today + 12 * 3600.0 - 86400 * 3;
  for (auto _ : state) benchmark::DoNotOptimize(h.store->hourlyOutput(noon, kUTC, std::nullopt));
}
BENCHMARK(BM_HourlyDayProjection)->Arg(30)->Arg(365)->Unit(benchmark::kMillisecond);

// One tick's history share with a 50-row panel whose 50 finished tasks are
// unchanged (arg 0) or change by one task every tick (arg 1).
void BM_TickHistoryShare(benchmark::State& state) {
  bool changing = state.range(0) == 1;
  // A history of its own, so that nothing the bridge imports reaches the shared month or year.
  SimulatedHistory h(1);
  EngineHistoryBridge bridge(*h.store, *h.registry);
  Instant now = base::now();
  EngineServiceOutput out;
  out.panel.capturedAt = now;
  out.panel.finishedToday.emplace();
  auto task = [&](int i) {
    CompletedAgentTask t;
    t.id = "task-" + std::to_string(i);
    t.row.id = "row-" + std::to_string(i);
    t.row.kind = AgentKind::claude;
    t.row.projectPath = "/home/u/work/project-" + std::to_string(i % 20);
    t.row.projectName = "project";
    t.observedAt = now - 600 + i;
    return t;
  };
  for (int i = 0; i < 50; ++i) {
    AgentRow row = task(i).row;
    row.id = "live-" + std::to_string(i);
    out.panel.rows.push_back(row);
    out.panel.finishedToday->push_back(task(i));
  }
  // The first pass takes in all 50 tasks outside the timing; the loop then measures only the
  // steady state.
  out = bridge.prepare(out);
  // Tasks 0 to 49 are already in the panel, so new ones get unused ids from 50 on.
  int next = 50;
  for (auto _ : state) {
    out.panel.capturedAt += 2;
    if (changing) {
      // Dropping the oldest task for each new one keeps the list at 50, so the cost per tick
      // doesn't grow with the iterations.
      out.panel.finishedToday->erase(out.panel.finishedToday->begin());
      auto t = task(next++);
      t.observedAt = out.panel.capturedAt;
      out.panel.finishedToday->push_back(t);
    }
    auto prepared = bridge.prepare(out);
    benchmark::DoNotOptimize(prepared);
  }
  // Imports still pending are waited for outside the timing, while the store and registry they use
  // are alive.
  bridge.waitForImports();
}
BENCHMARK(BM_TickHistoryShare)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace oskel::engine

int main(int argc, char** argv) {
  int result = 0;
  // The shared histories are also built on this thread, inside the benchmarks that first ask for
  // them. `result` is written here and read only after the join.
  std::thread worker([&] {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
      result = 1;
      return;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  });
  worker.join();
  return result;
}
