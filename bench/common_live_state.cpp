// The island publishes its live state on the UI thread, between 16 ms
// frames: an ordinary state must cost well under a millisecond, and an
// oversized one, halved until it fits, a few.

#include <benchmark/benchmark.h>

#include "base/crypto.h"
#include "common/live/live_state_writer.h"
#include "common/state/state_root.h"

namespace {

using namespace oskel::common;

LiveSnapshot snapshot(int teams, int members, std::size_t nameLength) {
  LiveSnapshot s;
  s.Pid = 4242;
  s.Started = 638400000000000000;
  s.At = 1700000000000;
  s.Engine = LiveEngine::Running;
  for (int t = 0; t < teams; ++t) {
    LiveTeam team;
    team.Id = "team-" + std::to_string(t);
    team.Name = "project " + std::string(nameLength, 'p') + " 项目";
    team.Ordinal = t;
    team.Agents = members;
    for (int m = 0; m < members; ++m) {
      team.Members.push_back(
          LiveMember{"member-" + std::to_string(t) + "-" + std::to_string(m), "claude",
                     LiveMemberState::Working, 1700000000000 - m, false,
                     "Refactor the <parser> & fix tests " + std::string(nameLength, 't'),
                     LiveActivity::Editing});
    }
    s.Teams.push_back(std::move(team));
  }
  for (int f = 0; f < 8; ++f)
    s.Finished.push_back({"done-" + std::to_string(f), "finished", std::nullopt, f, 1699999999000});
  return s;
}

std::unique_ptr<LiveStateWriter> writer() {
  std::string root = "/bench/" + oskel::base::randomUuidString();
  auto w = LiveStateWriter::Create(StateRoot::InstanceName(root, "island-state"),
                                   StateRoot::InstanceName(root, "island-state.changed"));
  if (!w.ok()) return nullptr;
  return std::move(w).value();
}

void BM_Publish50TeamsOf4(benchmark::State& state) {
  auto w = writer();
  if (!w) return state.SkipWithError("no live state section");
  LiveSnapshot s = snapshot(50, 4, 16);
  for (auto _ : state) w->Publish(s);
  state.counters["payload_bytes"] = w->LastLength();
}
BENCHMARK(BM_Publish50TeamsOf4)->Unit(benchmark::kMicrosecond);

// 200 teams of about 5 KB: with and without titles too large, then 100
// teams too large, 50 teams fit: four encodings.
void BM_Publish200TeamsHalved(benchmark::State& state) {
  auto w = writer();
  if (!w) return state.SkipWithError("no live state section");
  LiveSnapshot s = snapshot(200, 4, 1200);
  for (auto _ : state) w->Publish(s);
  state.counters["payload_bytes"] = w->LastLength();
}
BENCHMARK(BM_Publish200TeamsHalved)->Unit(benchmark::kMicrosecond);

}  // namespace
