/*
 * Checks which argument lists count as a Devin backend and which frontend keys wrapperKeys
 * returns. The wrapper test builds process tables by hand, linked through parent pids, with a
 * separate map holding the kinds of the classified processes. The expected keys show where the
 * walk upwards ends: at the first ancestor of the same kind, in a loop, or at the generation
 * limit.
 */
#include "engine/sources/devin/pipeline_wrapper_dedup.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

namespace Dedup = PipelineWrapperDedup;

ProcessRecord proc(std::int32_t pid, std::int32_t parent, std::vector<std::string> args) {
  return ProcessRecord({pid, base::Instant::fromUnixSeconds(pid)}, parent, "devin", "/bin/devin",
                       std::move(args), std::nullopt, 0);
}

TEST(PipelineWrapperDedup, Predicates) {
  EXPECT_TRUE(Dedup::isDevinBackend(proc(1, 0, {"devin", "acp"})));
  // The match is exact: case, leading dashes and trailing spaces all count, and an empty argument
  // list must be handled too.
  for (auto args : std::vector<std::vector<std::string>>{
           {}, {"devin", "ACP"}, {"devin", "--acp"}, {"devin", "acp "}})
    EXPECT_FALSE(Dedup::isDevinBackend(proc(1, 0, args)));
}

TEST(PipelineWrapperDedup, WrappersAboveObservedProcessesAndBackends) {
  std::unordered_map<std::int32_t, ProcessRecord> byPID;
  std::unordered_map<std::int32_t, AgentKind> kinds;
  auto add = [&](ProcessRecord p, std::optional<AgentKind> kind) {
    // The kind is stored first because the next statement moves p away.
    if (kind) kinds[p.identity().pid] = *kind;
    byPID.emplace(p.identity().pid, std::move(p));
  };
  // frontend 10 → shell 11 → backend 12 (two levels, unclassified shell between).
  add(proc(10, 1, {"devin", "-p", "x"}), AgentKind::devin);
  add(proc(11, 10, {"sh"}), std::nullopt);
  add(proc(12, 11, {"devin", "acp"}), AgentKind::devin);
  // frontend 20 → devin 21 (no frontend) → observed 22: the walk stops at 21.
  add(proc(20, 1, {"devin", "-p", "y"}), AgentKind::devin);
  add(proc(21, 20, {"devin"}), AgentKind::devin);
  add(proc(22, 21, {"devin"}), AgentKind::devin);
  // A loop: 30 ↔ 31.
  add(proc(30, 31, {"devin"}), AgentKind::devin);
  add(proc(31, 30, {"sh"}), std::nullopt);
  AgentObservation onBackend, onLoop, onInner;
  onBackend.kind = onLoop.kind = onInner.kind = AgentKind::devin;
  onBackend.process = byPID.at(12).identity();
  onLoop.process = byPID.at(30).identity();
  onInner.process = byPID.at(22).identity();
  // From 12 the walk passes the unclassified shell 11 and finds frontend 10. From 22 it meets 21,
  // which is no frontend, so 20 is not reported. The loop at 30 must end without a key.
  auto keys = Dedup::wrapperKeys({onBackend, onLoop, onInner}, byPID, kinds, {},
                                 Dedup::isDevinBackend, Dedup::isDevinFrontend);
  EXPECT_EQ(keys, (std::set<std::string>{
                      std::string(byPID.at(10).key())}));  // found by both passes, listed once
  // A frontend that is already represented is left out, so nothing remains.
  EXPECT_TRUE(Dedup::wrapperKeys({onBackend}, byPID, kinds, {std::string(byPID.at(10).key())},
                                 Dedup::isDevinBackend, Dedup::isDevinFrontend)
                  .empty());

  // 65 levels up is never reached.
  std::unordered_map<std::int32_t, ProcessRecord> chain;
  std::unordered_map<std::int32_t, AgentKind> chainKinds{{1000, AgentKind::devin},
                                                         {1065, AgentKind::devin}};
  chain.emplace(1000, proc(1000, 1001, {"devin", "acp"}));
  // Pids 1001 to 1064 are 64 shells, which puts the frontend 1065 one generation beyond the limit.
  for (int pid = 1001; pid < 1065; ++pid) chain.emplace(pid, proc(pid, pid + 1, {"sh"}));
  chain.emplace(1065, proc(1065, 1, {"devin", "-p", "z"}));
  EXPECT_TRUE(
      Dedup::wrapperKeys({}, chain, chainKinds, {}, Dedup::isDevinBackend, Dedup::isDevinFrontend)
          .empty());
}

}  // namespace
}  // namespace oskel::engine
