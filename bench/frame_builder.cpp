// The frame builder's cost per scan over a full island: 50 teams of 20
// members, once with nothing changed (the common case every 2 s) and once
// with one member's title changing every scan. As in a real scan, the capture
// time, every execution's validation time and every ancestry's observation
// time move on with each snapshot; the step is small enough that no heartbeat
// frame falls due while measuring.

#include <benchmark/benchmark.h>

#include "engine/core/frames/display_frame_builder.h"
#include "engine/core/registry/project_registry.h"
#include "engine/core/store/fleet_adapter.h"

namespace oskel::engine {
namespace {

constexpr int kTeams = 50;
constexpr int kMembers = 20;
const Instant kStart = Instant::fromReferenceSeconds(788918400.0);

PanelSnapshot island(Instant capturedAt) {
  PanelSnapshot panel;
  panel.capturedAt = capturedAt;
  for (int t = 0; t < kTeams; ++t) {
    for (int m = 0; m < kMembers; ++m) {
      int n = t * kMembers + m;
      AgentRow row;
      row.id = "claude:sess:" + std::to_string(n);
      row.kind = n % 2 ? AgentKind::claude : AgentKind::codex;
      row.process = ProcessIdentity{1000 + n, kStart - 3600 + n};
      row.state = AgentState::running;
      row.projectPath = "/home/u/work/project-" + std::to_string(t);
      row.projectName = "project-" + std::to_string(t);
      row.title =
          "Refactor the parser of module " + std::to_string(n) + " and keep the tests green";
      AgentExecution execution;
      execution.state = AgentExecutionState::running;
      execution.taskID = "task-" + std::to_string(n);
      execution.startedAt = kStart - 600 + n;
      execution.activity = AgentActivityKind::editing;
      execution.validatedAt = capturedAt;
      row.execution = execution;
      row.observedAncestry =
          ObservedProcessAncestry{{ProcessGeneration{900 + t, kStart - 7200}}, capturedAt};
      panel.rows.push_back(std::move(row));
    }
  }
  return panel;
}

// A later scan of the same picture: the capture and validation times move on.
void scanAt(PanelSnapshot& panel, Instant now) {
  panel.capturedAt = now;
  for (auto& row : panel.rows) {
    row.execution->validatedAt = now;
    row.observedAncestry->observedAt = now;
  }
}

constexpr double kStep = 0.0001;

struct Fixture {
  Fixture() {
    ProjectIdentityEnvironment env{"/home/u", {"/tmp"}, {}};
    auto registry = std::make_shared<ProjectRegistry>(
        std::nullopt, env, nullptr, ProjectAliasCatalogue::shipped(),
        [](const std::vector<std::string>&, const ProjectIdentityEnvironment&) {
          return ProjectPathFacts{};
        });
    builder = std::make_unique<DisplayFrameBuilder>(registry, env);
    builder->next(island(kStart));
    panel = island(kStart + 3);
    if (!builder->next(panel)) std::abort();
  }
  std::unique_ptr<DisplayFrameBuilder> builder;
  PanelSnapshot panel;
};

void BM_NextUnchanged(benchmark::State& state) {
  Fixture f;
  Instant now = f.panel.capturedAt;
  for (auto _ : state) {
    now = now + kStep;
    scanAt(f.panel, now);
    auto frame = f.builder->next(f.panel);
    if (frame) state.SkipWithError("an unchanged snapshot wrote a frame");
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BM_NextUnchanged)->Unit(benchmark::kMicrosecond);

void BM_NextChanged(benchmark::State& state) {
  Fixture f;
  PanelSnapshot other = f.panel;
  other.rows[0].title = "A different task line";
  bool flip = false;
  Instant now = f.panel.capturedAt;
  for (auto _ : state) {
    flip = !flip;
    now = now + kStep;
    PanelSnapshot& panel = flip ? other : f.panel;
    scanAt(panel, now);
    auto frame = f.builder->next(panel);
    if (!frame) state.SkipWithError("a changed snapshot wrote no frame");
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BM_NextChanged)->Unit(benchmark::kMicrosecond);

// The parts of one build: the fleet adapter alone, and the registry's admission.
void BM_FleetAdapterSnapshot(benchmark::State& state) {
  PanelSnapshot panel = island(kStart + 3);
  ProjectIdentityEnvironment env{"/home/u", {"/tmp"}, {}};
  for (auto _ : state) {
    auto fleet = FleetAdapter::snapshot(panel, std::nullopt, FleetCalendar::current(), env,
                                        ProjectPathFacts{}, std::nullopt, false);
    benchmark::DoNotOptimize(fleet);
  }
}
BENCHMARK(BM_FleetAdapterSnapshot)->Unit(benchmark::kMicrosecond);

void BM_RegistryAdmit(benchmark::State& state) {
  PanelSnapshot panel = island(kStart + 3);
  ProjectIdentityEnvironment env{"/home/u", {"/tmp"}, {}};
  ProjectRegistry registry(std::nullopt, env, nullptr, ProjectAliasCatalogue::shipped(),
                           [](const std::vector<std::string>&, const ProjectIdentityEnvironment&) {
                             return ProjectPathFacts{};
                           });
  for (auto _ : state) {
    auto projection =
        registry.admit(FleetAdapter::projectRequests(panel, std::nullopt), panel.capturedAt);
    benchmark::DoNotOptimize(projection);
  }
}
BENCHMARK(BM_RegistryAdmit)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace oskel::engine
