// The stage director at its busiest: ten teams of ten agents on the island,
// one character per agent (and, for comparison, one per team).
// Sample runs up to 30 times a second while anything moves, so it must stay
// far below a frame's budget; Apply of a changed update renders the wings and
// lays the open panel out again.

#include "motion/stage/stage.h"

#include <benchmark/benchmark.h>

#include <vector>

#include "common/link/island_tracker.h"
#include "motion/scripts/scenarios.h"

namespace {

using namespace oskel;
using namespace oskel::motion;

constexpr std::int64_t kEpoch = 1794819600000;

common::Frame crowd(std::int64_t seq, double t, int extra) {
  std::vector<common::Team> teams;
  common::Frame frame;
  for (int i = 0; i < 10; ++i) {
    common::Team team;
    team.Id = "t-" + std::to_string(i);
    team.Name = "project " + std::to_string(i);
    team.Ordinal = i;
    std::vector<common::Member> members;
    int count = 10 + (i == 0 ? extra : 0);
    for (int j = 0; j < count; ++j) {
      common::Member m;
      m.Id = "m-" + std::to_string(i) + "-" + std::to_string(j);
      m.Client = "claude";
      m.Since = kEpoch;
      m.Activity = static_cast<common::MemberActivity>((i + j + extra) % 6);
      members.push_back(std::move(m));
    }
    team.Agents = count;
    team.Members = common::makeMemberList(std::move(members));
    frame.Counts.Working += count;
    ++frame.Counts.Teams;
    teams.push_back(std::move(team));
  }
  frame.Seq = seq;
  frame.At = kEpoch + static_cast<std::int64_t>(t * 1000);
  frame.Teams = common::makeTeamList(std::move(teams));
  return frame;
}

// Per-agent mode (one character per agent) unless the benchmark's argument is 0.
StageSettings tall(bool perAgent) {
  StageSettings settings = Scenarios::Settings();
  settings.WindowHeight = 600;
  settings.PerAgent = perAgent;
  return settings;
}

void openOnTheStageTab(Stage& stage, double t) {
  stage.Point(PointerTarget::Middle(), t);
  stage.SelectTab(PanelTab::Stage, t);
}

struct Crowd {
  explicit Crowd(bool perAgent) : stage(tall(perAgent)) {
    stage.Apply(*tracker.Apply(crowd(1, 0, 0), 1), 0);
    stage.Apply(*tracker.Apply(crowd(2, 1, 1), 1), 1);
    // A new agent of a working team comes on stage 3 s later; a team's coin runs at once.
    busy = perAgent ? 4.1 : 1.1;
    stage.Sample(busy - 0.1);
  }
  common::IslandTracker tracker;
  Stage stage;
  double busy = 0;
};

void BM_SampleWhileTheWingAnimates(benchmark::State& state) {
  Crowd crowd(state.range(0) != 0);
  for (auto _ : state) {
    auto frame = crowd.stage.Sample(crowd.busy);
    benchmark::DoNotOptimize(frame);
  }
  auto frame = crowd.stage.Sample(crowd.busy);
  state.counters["animating"] = frame.Animating ? 1 : 0;
  state.counters["characters"] = static_cast<double>(frame.Characters->size());
}
BENCHMARK(BM_SampleWhileTheWingAnimates)->ArgName("per_agent")->Arg(1)->Arg(0);

void BM_SampleWithThePanelOnTheStageTab(benchmark::State& state) {
  Crowd crowd(state.range(0) != 0);
  openOnTheStageTab(crowd.stage, crowd.busy + 1);
  for (auto _ : state) {
    auto frame = crowd.stage.Sample(crowd.busy + 1.3);
    benchmark::DoNotOptimize(frame);
  }
  auto frame = crowd.stage.Sample(crowd.busy + 1.3);
  state.counters["animating"] = frame.Animating ? 1 : 0;
  state.counters["panel_characters"] = static_cast<double>(frame.Panel->Characters->size());
}
BENCHMARK(BM_SampleWithThePanelOnTheStageTab)->ArgName("per_agent")->Arg(1)->Arg(0);

void BM_ApplyChangedUpdate(benchmark::State& state) {
  common::IslandTracker tracker;
  Stage stage(tall(state.range(0) != 0));
  std::vector<common::IslandUpdate> updates;
  for (int k = 0; k < 64; ++k) updates.push_back(*tracker.Apply(crowd(k + 1, k, k % 2), 1));
  stage.Apply(updates[0], 0);
  openOnTheStageTab(stage, 0.5);
  double t = 1;
  std::size_t i = 0;
  for (auto _ : state) {
    stage.Apply(updates[i % updates.size()], t);
    t += 0.5;
    ++i;
  }
}
BENCHMARK(BM_ApplyChangedUpdate)->ArgName("per_agent")->Arg(1)->Arg(0);

void BM_RunAllScenarios(benchmark::State& state) {
  auto all = Scenarios::All();
  for (auto _ : state) {
    for (const auto& [name, script] : all) benchmark::DoNotOptimize(Script::Run(script));
  }
}
BENCHMARK(BM_RunAllScenarios)->Unit(benchmark::kMillisecond);

}  // namespace
