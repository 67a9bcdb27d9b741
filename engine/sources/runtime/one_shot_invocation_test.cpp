/*
 * Checks the launch-line rules with tables of argument vectors, and the ancestor walk with small
 * hand-built process maps. The records carry only what the functions read, namely arguments,
 * executable, names and pids; no real process is started or looked up. The expected ends and
 * verdicts are tied to the option tables, so a change to those tables may need rows here to
 * change.
 */
#include "engine/sources/runtime/one_shot_invocation.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

ProcessRecord withArgs(std::vector<std::string> args,
                       std::string executable = "/usr/bin/opencode") {
  return ProcessRecord({100, Instant{}}, 1, "p", std::move(executable), std::move(args),
                       std::nullopt, 0);
}

TEST(OneShotInvocation, ProgramEnd) {
  struct Case {
    std::vector<std::string> args;
    std::string executable;
    std::size_t end;
  };
  // In the python3 row "-m" takes "mod" as its value, so "run" at index 3 is the first plain
  // argument and the end is 4. The "-e" row has no plain argument left and ends at the count.
  const Case cases[] = {
      {{}, "/usr/bin/opencode", 0},
      {{"opencode"}, "/usr/bin/opencode", 1},
      {{"opencode", "run", "x"}, "/usr/bin/opencode", 1},
      {{"node", "/opt/oc/bin/opencode", "run", "x"}, "/usr/bin/node", 2},
      {{"node", "-e", "code"}, "/usr/bin/node", 3},
      {{"node", "--require=x", "/opt/oc", "run"}, "/usr/bin/node", 3},
      {{"python3", "-m", "mod", "run", "x"}, "/usr/bin/python3", 4},
      {{"x", "/s", "run"}, "/usr/bin/python3.12", 2},  // the executable alone names the interpreter
      {{"node.exe", "/s", "run"}, "/w/node.exe", 1},   // names match exactly, extension and all
  };
  for (const auto& c : cases) {
    // The argument count is printed on failure as a hint to the row.
    EXPECT_EQ(OneShotInvocation::programEnd(withArgs(c.args, c.executable)), c.end)
        << c.args.size();
  }
}

TEST(OneShotInvocation, OpenCodeOneShot) {
  struct Case {
    std::vector<std::string> args;
    bool oneShot;
  };
  // The rows pair near neighbours: "run" as the subcommand against "run" as an option's value, and
  // "--interactive" before against after "--".
  const Case cases[] = {
      {{}, false},
      {{"opencode"}, false},
      {{"opencode", "serve"}, false},
      {{"opencode", "-m", "some-model", "run", "fix it"}, true},
      {{"opencode", "--model=x", "run"}, true},
      {{"opencode", "run", "-i"}, false},
      {{"opencode", "run", "--interactive"}, false},
      {{"opencode", "run", "--interactive=yes"}, false},
      {{"opencode", "run", "--interactive=No"}, true},
      {{"opencode", "run", "--interactive=false=0"}, true},
      {{"opencode", "run", "--", "--interactive"}, true},
      {{"opencode", "--", "run"}, false},
      {{"opencode", "run", "fix", "it", "please"}, true},
      {{"opencode", "-s", "run", "serve"}, false},  // "run" is the session's value
      {{"node", "/opt/oc/bin/opencode", "run", "x"}, true},
      {{"node", "-e", "code"}, false},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    // The executable is built from the first argument, so the "node" rows go through the
    // interpreter path. The empty row has no first argument to read and gets an empty executable.
    EXPECT_EQ(OneShotInvocation::isOpenCodeOneShot(
                  withArgs(c.args, c.args.empty() ? "" : "/usr/bin/" + c.args[0])),
              c.oneShot)
        << shown;
  }
}

TEST(OneShotInvocation, NearestAncestorStopsAtLoopsAndDepth) {
  auto proc = [](std::int32_t pid, std::int32_t parent, std::string name) {
    ProcessRecord r({pid, Instant{}}, parent, std::move(name), "/bin/x", {}, std::nullopt, 0);
    return r;
  };
  std::unordered_map<std::int32_t, ProcessRecord> table;
  // The parent of pid 1 is 0, which has no entry, so a walk that finds no match ends there with a
  // null lookup.
  for (auto r :
       {proc(10, 11, "leaf"), proc(11, 12, "mid"), proc(12, 1, "devin"), proc(1, 0, "init")})
    table.emplace(r.identity().pid, r);
  auto isDevin = [](const ProcessRecord& r) { return r.name() == "devin"; };
  auto found = OneShotInvocation::nearestAncestor(table.at(10), table, isDevin);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->identity().pid, 12);
  // The process itself is never tested.
  EXPECT_EQ(OneShotInvocation::nearestAncestor(table.at(12), table, isDevin), nullptr);

  std::unordered_map<std::int32_t, ProcessRecord> loop;
  // The loop lies above the starting process: 21 and 22 name each other as parent, and 20 is not
  // part of it. The repeat is therefore caught at 21, not at the start.
  for (auto r : {proc(20, 21, "a"), proc(21, 22, "b"), proc(22, 21, "c")})
    loop.emplace(r.identity().pid, r);
  EXPECT_EQ(OneShotInvocation::nearestAncestor(loop.at(20), loop, isDevin), nullptr);

  std::unordered_map<std::int32_t, ProcessRecord> chain;
  // Each pid's parent is the next number, and only 1065 matches. From 1000 the walk tests 1001 to
  // 1064 and stops one short; from 1001 its last step reaches 1065.
  for (int pid = 1000; pid <= 1065; ++pid)
    chain.emplace(pid, proc(pid, pid + 1, pid == 1065 ? "devin" : "x"));
  EXPECT_EQ(OneShotInvocation::nearestAncestor(chain.at(1000), chain, isDevin),
            nullptr);  // 65th ancestor
  EXPECT_NE(OneShotInvocation::nearestAncestor(chain.at(1001), chain, isDevin), nullptr);  // 64th
}

}  // namespace
}  // namespace oskel::engine
