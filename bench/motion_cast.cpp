// The cast's costs per engine frame: the face book's update with 500 requests
// (and when nothing changed), and a delivery plus snapshot for 50 teams of 4.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "motion/cast/agent_cast.h"

namespace {

using namespace oskel::motion;

// Synthetic agents in teams of four feed two benchmarks of AgentFaceBook::Update, one switching
// between two batches and one repeating a single batch. A third fills a CastDelivery by hand, then
// delivers it to an AgentCast and takes a snapshot on every pass. Each asks for one face with the
// default pack before its loop, outside the timing.
std::vector<AgentFaceRequest> requests(int n, int variant) {
  std::vector<AgentFaceRequest> out;
  for (int i = 0; i < n; ++i) {
    out.push_back({"agent-" + std::to_string(i + variant * 1000), "team-" + std::to_string(i / 4),
                   static_cast<std::uint64_t>(i / 4),
                   0x9e3779b97f4a7c15ULL * static_cast<std::uint64_t>(i / 4 + 1), i % 4,
                   std::nullopt, 1700000000.0 + i});
  }
  return out;
}

void BM_FaceBookUpdate500(benchmark::State& state) {
  const PackInfo pack = PackInfo::Default();
  auto a = requests(500, 0);
  // Variant 1 shifts the ids by 1000, so agent-0 to agent-499 and agent-1000 to agent-1499 share
  // no agent, while the team names stay the same. Every timed update thus replaces the whole set.
  auto b = requests(500, 1);
  AgentFaceBook book;
  book.Face("x", pack);
  int i = 0;
  for (auto _ : state) {
    ++i;
    book.Update(i % 2 ? a : b, 1700000000.0 + i);
  }
}
BENCHMARK(BM_FaceBookUpdate500)->Unit(benchmark::kMicrosecond);

void BM_FaceBookUpdateUnchanged(benchmark::State& state) {
  const PackInfo pack = PackInfo::Default();
  auto a = requests(500, 0);
  AgentFaceBook book;
  book.Face("x", pack);
  // This first update takes in the 500 new agents, so the loop measures only repeats.
  book.Update(a, 1700000000.0);
  for (auto _ : state) book.Update(a, 1700000001.0);
}
BENCHMARK(BM_FaceBookUpdateUnchanged)->Unit(benchmark::kMicrosecond);

void BM_CastDeliverAndSnapshot(benchmark::State& state) {
  CastDelivery d;
  d.At = 1700000000.0;
  for (int t = 0; t < 50; ++t) {
    std::string team = "team-" + std::to_string(t);
    d.Teams[team] = CastTeam{static_cast<std::uint64_t>(t), static_cast<std::uint64_t>(t) * 7919};
    for (int m = 0; m < 4; ++m) {
      std::string id = team + "-member-" + std::to_string(m);
      d.Runs[team].push_back({id, 1699999000.0 + m});
      d.Members.insert(id);
      d.Seen[id] = d.At;
    }
  }
  AgentCast cast;
  cast.Faces().Face("x", PackInfo::Default());
  for (auto _ : state) {
    // Time moves on before the delivery, so delivery and snapshot use the same instant.
    d.At += 2;
    cast.Deliver(d);
    benchmark::DoNotOptimize(cast.Snapshot(d.At));
  }
}
BENCHMARK(BM_CastDeliverAndSnapshot)->Unit(benchmark::kMicrosecond);

}  // namespace
