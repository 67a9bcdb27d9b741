// Classifying a scan's worth of processes the way the scanner does: the
// legacy verdict first, brand detection for what it leaves.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/hash.h"
#include "engine/core/detection/agent_brand_detection.h"
#include "engine/core/detection/process_kind_detection.h"

namespace {

using oskel::engine::ProcessIdentity;
using oskel::engine::ProcessRecord;

// The arguments include the program's own name as it was started, which need not match the
// executable: bash appears as "-bash", and python3.11 as "python3".
struct Shape {
  std::string executable;
  std::vector<std::string> arguments;
};

// Mostly plain programs, as on a real machine, with launchers and agents mixed in.
const std::vector<Shape>& shapes() {
  // The order matters: `syntheticTable` takes the first 14 entries as the plain ones. A plain
  // shape added to that group has to go before the gemini-cli entry, and `plain` has to grow with
  // it.
  static const std::vector<Shape> list = {
      {"/usr/lib/systemd/systemd", {"/usr/lib/systemd/systemd", "--user"}},
      {"/usr/bin/bash", {"-bash"}},
      {"/usr/bin/zsh", {"zsh", "-l"}},
      {"/usr/lib/firefox/firefox",
       {"/usr/lib/firefox/firefox", "-contentproc", "--type=tab", "-childID", "3"}},
      {"/opt/google/chrome/chrome",
       {"/opt/google/chrome/chrome", "--type=renderer", "--lang=en-US"}},
      {"/usr/bin/pipewire", {"/usr/bin/pipewire"}},
      {"/usr/libexec/gvfsd", {"/usr/libexec/gvfsd"}},
      {"/usr/bin/ssh-agent", {"ssh-agent", "-s"}},
      {"/usr/share/code/code", {"/usr/share/code/code", "--unity-launch"}},
      {"/usr/bin/vim", {"vim", "notes.md"}},
      {"/usr/bin/git", {"git", "status"}},
      {"/usr/bin/python3.11", {"python3", "/usr/bin/unattended-upgrade"}},
      {"/usr/bin/python3.11", {"python3", "-m", "http.server", "8000"}},
      {"/usr/bin/node", {"node", "/home/u/project/node_modules/.bin/vite", "--port", "5173"}},
      {"/usr/bin/node",
       {"node", "/home/u/.npm-global/lib/node_modules/@google/gemini-cli/dist/index.js", "-p",
        "hi"}},
      {"/usr/bin/node",
       {"node", "/home/u/.npm-global/lib/node_modules/@anthropic-ai/claude-code/cli.js"}},
      {"/usr/bin/node", {"node", "-e", "console.log(1)"}},
      {"/home/u/.local/share/claude/versions/1.0.30", {"claude", "--model", "opus"}},
      {"/home/u/.local/bin/cursor-agent", {"cursor-agent", "-p", "fix the tests"}},
      {"/home/u/.grok/bin/grok", {"grok", "agent"}},
      {"/usr/local/bin/qwen", {"qwen", "explain this"}},
      {"/usr/bin/python3.11", {"python3", "-m", "aider", "--message", "hi"}},
      {"/Applications/Goose.app/Contents/VuzOS/goose", {"goose", "session"}},
      {"C:/Program Files/nodejs/node.exe",
       {"node", "C:/Users/u/AppData/Roaming/npm/node_modules/@github/copilot/npm-loader.js",
        "--acp"}},
      {"c:/users/u/appdata/local/programs/pool/bin/pool.exe", {"pool", "exec", "x"}},
      {"/usr/bin/dash", {"sh", "-c", "sleep 1"}},
      {"/usr/lib/xorg/Xorg", {"/usr/lib/xorg/Xorg", ":0", "-nolisten", "tcp"}},
      {"/usr/bin/gnome-shell", {"/usr/bin/gnome-shell"}},
  };
  return list;
}

std::vector<ProcessRecord> syntheticTable(std::size_t count) {
  // Plain programs make up about three quarters of the table.
  const std::size_t plain =
      14;  // shapes before this index are plain or launchers of plain programs
  std::vector<ProcessRecord> table;
  table.reserve(count);
  // The seed is fixed, so every run classifies the same table and the times and the `agents`
  // counter can be compared between runs.
  std::uint64_t state = 42;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t r = oskel::base::splitMix64(state);
    // The low two bits choose the group and the bits from the eighth up choose the shape, so the
    // two choices use separate bits. With r = 0x0501, r % 4 is 1 and 5 % 14 picks pipewire; with r
    // = 0x1400, r % 4 is 0 and 20 % 28 picks qwen. The second group is the whole list, so only
    // about one record in eight has a shape from index 14 on.
    const std::size_t index = (r % 4 != 0) ? static_cast<std::size_t>((r >> 8) % plain)
                                           : static_cast<std::size_t>((r >> 8) % shapes().size());
    const Shape& s = shapes()[index];
    // The Windows shapes are written with forward slashes too, so this one search finds the file
    // name in all of them. A path without a slash would give npos, and npos + 1 wraps to 0, which
    // keeps the whole string.
    const std::size_t slash = s.executable.rfind('/');
    // Process numbers count up from 100,000, so the identities stay distinct although all the
    // records share one start time.
    table.emplace_back(
        ProcessIdentity{static_cast<std::int32_t>(100'000 + i), oskel::base::Instant{7e8}}, 1,
        s.executable.substr(slash + 1), s.executable, s.arguments, std::nullopt, 0.5);
  }
  return table;
}

void BM_ClassifyProcessTable(benchmark::State& state) {
  // The table is made before the loop, so copying strings into 10,000 records is not timed.
  const std::vector<ProcessRecord> table = syntheticTable(10'000);
  // Build the tables once, as the engine does at its first scan.
  benchmark::DoNotOptimize(
      oskel::engine::AgentBrandDetection::evaluate(table.front(), std::nullopt));
  std::size_t agents = 0;
  for (auto _ : state) {
    // The count starts again on each pass, so the counter reports the agents in one table and not
    // a sum that grows with the iterations.
    agents = 0;
    for (const ProcessRecord& record : table) {
      const auto legacy = oskel::engine::AgentDetection::kind(record);
      // Brand detection runs only when the legacy verdict is empty, so a record the legacy check
      // recognises costs one check, while a plain program pays for both.
      const auto brand = legacy
                             ? std::nullopt
                             : oskel::engine::AgentBrandDetection::evaluate(record, std::nullopt);
      agents += (legacy || brand) ? 1 : 0;
    }
    benchmark::DoNotOptimize(agents);
  }
  // Items are records, 10,000 to a pass, so the reported rate is processes classified per second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * table.size()));
  state.counters["agents"] = static_cast<double>(agents);
}
BENCHMARK(BM_ClassifyProcessTable)->Unit(benchmark::kMillisecond);

}  // namespace
