// The settings program's models on their hot paths: the live state copied
// out of the island's section and parsed (a full 256 KiB section and an
// ordinary 50 teams of 4), and the Today view built from it, unchanged and
// after one team changes.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/live/live_state_writer.h"
#include "settings/logic/today/today_model.h"

namespace {

using namespace oskel;
using common::LiveActivity;
using common::LiveChannel;
using common::LiveSnapshot;

constexpr std::int64_t kNow = 1767000000000;

LiveSnapshot teams(int count, int members) {
  LiveSnapshot s;
  s.Pid = 4242;
  s.Started = 638400000000000000;
  s.At = kNow;
  s.Engine = common::LiveEngine::Running;
  const LiveActivity cycle[] = {LiveActivity::Thinking, LiveActivity::Reading,
                                LiveActivity::Editing, LiveActivity::Command};
  for (int t = 0; t < count; ++t) {
    common::LiveTeam team{"team-" + std::to_string(t),
                          "project-" + std::to_string(t),
                          "Pip",
                          t,
                          std::nullopt,
                          common::LiveTeamState::Working,
                          members,
                          {}};
    for (int m = 0; m < members; ++m)
      team.Members.push_back(
          {"member-" + std::to_string(t) + "-" + std::to_string(m), m % 2 ? "codex" : "claude",
           common::LiveMemberState::Working, kNow - 60000LL * (t + m) - 1234, false,
           "Move the settings window's pages under one navigation", cycle[(t + m) % 4]});
    s.Teams.push_back(std::move(team));
  }
  for (int f = 0; f < 8; ++f)
    s.Finished.push_back({"done-" + std::to_string(f), "finished", std::nullopt, f, kNow - 2000});
  return s;
}

// A section as the island leaves it after publishing `s`.
std::vector<std::byte> section(const LiveSnapshot& s) {
  std::vector<std::byte> view(LiveChannel::kSectionSize);
  LiveChannel::Write(view.data(), LiveChannel::kCapacity, s.ToJson(true));
  return view;
}

// The most teams of 4 whose snapshot fits the section.
LiveSnapshot fullSection() {
  int count = 1;
  while (teams(count * 2, 4).ToJson(true).size() <= LiveChannel::kCapacity) count *= 2;
  int step = count / 2;
  while (step > 0) {
    if (teams(count + step, 4).ToJson(true).size() <= LiveChannel::kCapacity) count += step;
    step /= 2;
  }
  return teams(count, 4);
}

void copyAndParse(benchmark::State& state, const LiveSnapshot& s) {
  auto view = section(s);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto copy = LiveChannel::Read(view.data(), view.size());
    bytes = copy->size();
    auto parsed = LiveSnapshot::Parse(*copy);
    if (!parsed) return state.SkipWithError("the payload did not parse");
    benchmark::DoNotOptimize(parsed);
  }
  state.counters["payload_bytes"] = static_cast<double>(bytes);
  state.counters["teams"] = static_cast<double>(s.Teams.size());
}

void BM_CopyAndParseFullSection(benchmark::State& state) {
  copyAndParse(state, fullSection());
}
BENCHMARK(BM_CopyAndParseFullSection)->Unit(benchmark::kMillisecond);

void BM_CopyAndParse50TeamsOf4(benchmark::State& state) {
  copyAndParse(state, teams(50, 4));
}
BENCHMARK(BM_CopyAndParse50TeamsOf4)->Unit(benchmark::kMicrosecond);

// As the page renders: note the activities, then build.
void BM_TodayBuildUnchanged(benchmark::State& state) {
  const LiveSnapshot s = teams(50, 4);
  settings::ActivityMemory memory;
  for (auto _ : state) {
    memory.Note(&s, kNow);
    auto view = settings::TodayModel::Build(&s, true, kNow, &memory);
    benchmark::DoNotOptimize(view);
  }
}
BENCHMARK(BM_TodayBuildUnchanged)->Unit(benchmark::kMicrosecond);

// Every render sees one team's member move to another activity.
void BM_TodayBuildOneTeamChanged(benchmark::State& state) {
  LiveSnapshot a = teams(50, 4);
  LiveSnapshot b = a;
  b.Teams[17].Members[2].Activity = LiveActivity::Search;
  settings::ActivityMemory memory;
  bool flip = false;
  std::int64_t now = kNow;
  for (auto _ : state) {
    const LiveSnapshot& s = flip ? b : a;
    flip = !flip;
    memory.Note(&s, ++now);
    auto view = settings::TodayModel::Build(&s, true, now, &memory);
    benchmark::DoNotOptimize(view);
  }
}
BENCHMARK(BM_TodayBuildOneTeamChanged)->Unit(benchmark::kMicrosecond);

}  // namespace
