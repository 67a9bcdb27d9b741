// The opened panel is laid out again at every 1/30 s sample while it opens,
// so its plan, its board and the description the stage director compares
// must stay a small part of a 16 ms tick.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "motion/board/board_layout.h"
#include "motion/panel/panel_plan.h"

namespace {

using namespace oskel;
using namespace oskel::motion;

// A fixed, crowded panel input is built once per benchmark, and the timed loops only read from it.
// One benchmark times the plan, one makes a scene beforehand and times its description alone, and
// one times the board's facts and layout together. The input uses neither the clock nor random
// numbers, so every run works on equal data.
constexpr std::int64_t kNow = 1772719389000;

// The face map is filled either way and handed over only when faces is true, so the two variants
// differ in nothing else.
PanelInput busyInput(bool faces) {
  std::vector<PanelProject> projects;
  std::vector<PanelAgent> agents;
  base::TextMap<PanelFace> faceMap;
  for (int i = 0; i < 50; ++i)
    projects.push_back(
        PanelProject{"p" + std::to_string(i), "project-" + std::to_string(i), std::nullopt, i});
  for (int i = 0; i < 200; ++i) {
    PanelAgent a;
    a.Id = "agent-" + std::to_string(i);
    // The remainder spreads 200 agents evenly, four to a project: p3 gets agents 3, 53, 103 and
    // 153.
    a.ProjectId = "p" + std::to_string(i % 50);
    // Every third agent, starting with 0, is "codex": 67 of the 200, leaving 133 for "claude".
    a.Client = i % 3 ? "claude" : "codex";
    a.Model = "claude-opus-5";
    a.Activity = static_cast<PanelActivity>(i % 7);
    a.Object = "src/file_" + std::to_string(i) + ".cpp";
    a.Tokens = PanelAmount{1000 * i};
    // Times are in milliseconds, so agent 5 started five minutes before kNow and was last active
    // five seconds before it.
    a.StartedAt = kNow - i * 60000;
    a.LastActivityAt = kNow - i * 1000;
    // This count must match the helpers built in the loop below, which uses the same remainder.
    // Agent 5 has two, agent-5-h0 and agent-5-h1.
    a.Helpers = i % 3;
    if (i % 2) a.Task = "Refactor the module number " + std::to_string(i);
    std::vector<PanelHelper> called;
    for (int h = 0; h < i % 3; ++h) {
      // The same id goes into the helper and into the face map as its key, which lets a face be
      // looked up by helper.
      std::string id = a.Id + "-h" + std::to_string(h);
      called.push_back(PanelHelper{id, kNow - h * 1000});
      faceMap.emplace(id, PanelFace{h, std::nullopt});
    }
    a.Called = shareList(std::move(called));
    // The id is copied into the map before the agent is moved into the list; after the move a.Id
    // could no longer be relied on.
    faceMap.emplace(a.Id, PanelFace{i % 8, static_cast<std::uint64_t>(i)});
    agents.push_back(std::move(a));
  }
  PanelInput in;
  in.Now = kNow;
  in.Projects = shareList(std::move(projects));
  in.Agents = shareList(std::move(agents));
  // Equal to the number of agents made above, so change both together.
  in.Running = 200;
  in.Zone = base::TimeZone::Fixed("UTC", 0);
  PanelDay day;
  day.Output = PanelAmount{12345678};
  day.Peak = PanelAmount{14};
  day.ApiValue = PanelMoney{4123, "USD"};
  day.Rolling = true;
  std::vector<PanelHour> hours;
  // The 24 hours join without gaps: hour 0 begins 24 hours before kNow, and hour 23 ends exactly
  // at kNow.
  for (int h = 0; h < 24; ++h)
    hours.push_back(
        PanelHour{kNow - (24 - h) * 3600000LL, kNow - (23 - h) * 3600000LL, PanelAmount{1000 * h}});
  day.Hours = shareList(std::move(hours));
  std::vector<PanelModelShare> models;
  for (int m = 0; m < 7; ++m)
    models.push_back(PanelModelShare{"model-" + std::to_string(m), std::nullopt, "claude",
                                     PanelAmount{100 * (m + 1)}});
  day.Models = shareList(std::move(models));
  day.Ended = PanelAmount{40};
  in.Day = day;
  // The map is shared as const, so holders of the input can read it but not change it.
  if (faces) in.Faces = std::make_shared<const base::TextMap<PanelFace>>(std::move(faceMap));
  return in;
}

void PanelPlanMake(benchmark::State& state) {
  PanelInput in = busyInput(state.range(1) != 0);
  // The first argument is cast straight to a tab, so the numbers registered below depend on the
  // order of PanelTab.
  auto tab = static_cast<PanelTab>(state.range(0));
  ApproximateMeasure measure;
  for (auto _ : state)
    benchmark::DoNotOptimize(PanelPlan::Make(in, tab, common::Language::English, measure));
}
BENCHMARK(PanelPlanMake)
    ->ArgNames({"tab", "perAgent"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMicrosecond);

void PanelSceneDescribe(benchmark::State& state) {
  PanelInput in = busyInput(state.range(0) != 0);
  ApproximateMeasure measure;
  // The scene is made outside the loop, which keeps the cost of planning out of this figure.
  PanelScene scene = PanelPlan::Make(in, PanelTab::List, common::Language::English, measure);
  for (auto _ : state) benchmark::DoNotOptimize(scene.Describe());
}
BENCHMARK(PanelSceneDescribe)->ArgName("perAgent")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// A board of eight widgets over 200 members: the facts and the layout, as
// the stage director makes them at every relayout of an open board.
void BoardLayoutMake(benchmark::State& state) {
  using common::WidgetKind;
  using common::WidgetSize;
  PanelInput in = busyInput(true);
  ApproximateMeasure measure;
  PackInfo pack = PackInfo::Default();
  // The input numbers its agents' faces i % 8, that is 0 to 7, so a count of eight covers each of
  // them.
  pack.Count = 8;
  common::BoardStyle style{{{WidgetKind::Spotlight, WidgetSize::S},
                            {WidgetKind::Number, WidgetSize::S},
                            {WidgetKind::Rhythm, WidgetSize::M},
                            {WidgetKind::Stage, WidgetSize::M},
                            {WidgetKind::Desks, WidgetSize::M},
                            {WidgetKind::List, WidgetSize::M},
                            {WidgetKind::Chat, WidgetSize::S},
                            {WidgetKind::Timeline, WidgetSize::M}},
                           static_cast<common::BoardWidth>(state.range(0)),
                           true};
  // One slots object serves every pass instead of a fresh one for each layout.
  BoardSlots slots;
  for (auto _ : state) {
    BoardFacts facts = BoardFacts::Make(in, pack, slots, common::Language::English, measure);
    benchmark::DoNotOptimize(BoardLayout::Make(style, facts, pack, 560, 0, 32));
  }
}
BENCHMARK(BoardLayoutMake)->ArgName("width")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
