// The Vibe readers: the journal reader over lines of 20 MiB (read as a
// 512-byte head and a 1 MiB tail each), the runtime-state scanner over a
// 32 MiB document, and a whole source scan of 32 unchanged sessions.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/sources/vibe/vibe_runtime_source.h"
#include "engine/sources/vibe/vibe_test_support.h"

namespace {

using namespace oskel::engine;
using namespace oskel::engine::vibe_testing;
namespace fs = std::filesystem;

// Set far above what these benchmarks need, so that a limit doesn't cut a read short: the byte
// limit is 1 TiB, against a journal of about 60 MiB.
const VibeScanLimits kUnbounded{
    .bytes = std::int64_t{1} << 40, .leaseReads = 1 << 20, .sessions = 1 << 20, .deadline = 1e9};

// Empties the folder first, so files of an interrupted run can't mix with new ones. The caller
// removes it at the end.
std::string scratch(const std::string& name) {
  const std::string path = (fs::temp_directory_path() / ("oskel-bench-" + name)).string();
  fs::remove_all(path);
  fs::create_directories(path);
  return path;
}

void BM_VibeJournalReaderLongLines(benchmark::State& state) {
  const std::string dir = scratch("vibe-journal");
  const std::string path = dir + "/journal.jsonl";
  std::int64_t size = 0;
  {
    std::ofstream out(path, std::ios::binary);
    const std::string env = envelope("running", "T", "in_progress", 1, 1, 2);
    for (int i = 0; i < 3; ++i) {
      // The filler comes before the envelope, which puts the envelope near the end of the line,
      // within the 1 MiB tail. In the other order it would lie some 20 MiB from the end.
      const std::string filler =
          R"({"entry":")" + std::string(20 * 1024 * 1024, 'h') + R"(","op":"append_entry"})";
      const std::string line =
          journalLine(deltaPayload(filler + "," + setEnvelope(env)), 5 + i, "projection_delta");
      out << line << '\n';
      size += static_cast<std::int64_t>(line.size()) + 1;
    }
  }
  for (auto _ : state) {
    // A new reader in each iteration carries nothing over, so every iteration reads the journal
    // from its start.
    VibeJournalReader reader;
    VibeScanBudget budget(kUnbounded, vibeSystemUptime);
    auto s = reader.refresh(path, 5, std::nullopt, VibeSessionFold::Callbacks{}, budget);
    // The three lines carry the sequence numbers 5, 6 and 7, so a reader that took them all
    // expects 8 next. One that stopped after the first line would expect 6.
    if (!s || s->expectedSequence != 8) state.SkipWithError("journal not read to its end");
  }
  // Counts the full length of the lines, about 60 MiB, although only their heads and tails are
  // read. The figure is journal covered per second, not bytes read.
  state.SetBytesProcessed(state.iterations() * size);
  fs::remove_all(dir);
}
BENCHMARK(BM_VibeJournalReaderLongLines)->Unit(benchmark::kMillisecond);

void BM_VibeRuntimeStateScanner(benchmark::State& state) {
  const std::string dir = scratch("vibe-runtime");
  const std::string path = dir + "/runtime.json";
  std::string doc =
      R"({"runtime_state_version":3,"identity":{"kind":"root","depth":0,"session_id":"S"},"history":[)";
  int n = 0;
  while (doc.size() < 32u * 1024 * 1024) {
    doc += (n++ ? "," : "");
    doc +=
        R"({"role":"tool","content":"line of output with \"quotes\" and numbers 12345","ok":true,"n":3.25})";
  }
  // The callbacks follow the 32 MiB history, so the scanner has to get past all of it to reach
  // them, while the identity stands before it.
  doc +=
      R"(],"callbacks":[{"callback_id":"a","kind":"approval","state":"pending","routing":{"turnId":"T"}}]})";
  // The temporary stream closes at the end of this statement, so the document is complete on disk
  // before the first refresh.
  std::ofstream(path, std::ios::binary) << doc;
  for (auto _ : state) {
    VibeRuntimeStateScan scanner;
    VibeScanBudget budget(kUnbounded, vibeSystemUptime);
    const auto r = scanner.refresh(path, budget);
    if (!r.facts || !r.facts->identity("S")) state.SkipWithError("document not read");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(doc.size()));
  fs::remove_all(dir);
}
BENCHMARK(BM_VibeRuntimeStateScanner)->Unit(benchmark::kMillisecond);

void BM_VibeScanOf32UnchangedSessions(benchmark::State& state) {
  const std::string home = scratch("vibe-home");
  const std::string root = home + "/.vibe/logs/session";
  // This is 2025-06-15T15:06:40Z, and the other times follow from it: the lease is dated one
  // second later, the journal's envelope two seconds later, and the scan runs at 100 seconds.
  const oskel::base::Instant start = oskel::base::Instant::fromUnixSeconds(1'750'000'000);
  std::vector<ProcessRecord> processes;
  for (int i = 0; i < 32; ++i) {
    const std::string id = "session-" + std::to_string(100 + i);
    SessionFiles files{root, id};
    files.write(envelope("idle", "", "", 0, 0, 0));
    // The session's files are first written with an idle envelope, then a running one is added to
    // the journal as a delta.
    SessionFiles::add(
        files.journal(),
        projectionDelta(envelope("running", "T", "in_progress", 1, 1, 2, 1'750'000'002'000LL), 5) +
            "\n");
    SessionFiles::put(root + "/active/" + id + ".lock.json",
                      lease(id, 1000 + i, "2025-06-15T15:06:41.000Z"));
    // The pid and the lease's number are both 1000 + i, which ties each session to its own
    // process; change them together.
    processes.emplace_back(ProcessIdentity{1000 + i, start}, 1, "vibe-rs", "/usr/local/bin/vibe-rs",
                           std::vector<std::string>{"vibe-rs"}, "/w", 0);
  }
  // The processes are invented and hold no real lock or open file, so both probes give fixed
  // answers. The cost of asking the system is therefore not part of the figure.
  VibeRuntimeSource::LeaseProbe proves;
  proves.lockState = [](const std::string&) {
    return std::optional<VibeRuntimeSource::LeaseProbe::LockState>({true, std::nullopt});
  };
  proves.isOpen = [](const std::string&, std::int32_t, ScanFDTable&) {
    return std::optional<bool>(true);
  };
  VibeRuntimeSource source(proves);
  const ScanContext context(start + 100, processes, home);
  // This first scan is untimed. It checks that all 32 sessions are shown, so the loop doesn't time
  // a scan that drops some, and the same source then repeats it over unchanged files.
  if (source.scan(context).observations.size() != 32) state.SkipWithError("sessions not shown");
  for (auto _ : state) benchmark::DoNotOptimize(source.scan(context));
  fs::remove_all(home);
}
BENCHMARK(BM_VibeScanOf32UnchangedSessions)->Unit(benchmark::kMicrosecond);

}  // namespace
