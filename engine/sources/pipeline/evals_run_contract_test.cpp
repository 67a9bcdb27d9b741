/*
 * Exercises the contract from command line to finish time. The first three tests call the pure
 * functions directly; those on EvalsRunTest put a runner and reports in a scratch folder and go
 * through parse, verify, registration and terminalEnd in that order. The caches and the
 * association table outlive a single test, so the fixture clears both before each one.
 */
#include "engine/sources/pipeline/evals_run_contract.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/scratch_folder.h"
#include "engine/sources/pipeline/pipeline_association.h"
#include "engine/sources/pipeline/pipeline_test_support.h"

namespace oskel::engine {
namespace {

using namespace pipeline_testing;
namespace C = EvalsRunContract;

TEST(EvalsRunContract, CommandLines) {
  struct Case {
    std::vector<std::string> args;
    bool recognised;
  };
  const std::vector<std::string> live{"--mode", "live", "--config", "c.yaml", "--output", "out"};
  // Both lists are taken by value, so the shared live options stay unchanged from case to case.
  auto with = [&](std::vector<std::string> head, std::vector<std::string> tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // The accepted cases cover separate and inline values, interpreter options before "-m", and an
  // unlisted flag. Each rejected case breaks one rule: another program or module, "-c" or a script
  // before "-m", fault injection, a missing or wrong mode, an empty config, no output, or a stray
  // word or "--" after the module.
  const Case cases[] = {
      {with({"python", "-m", "evals.run"}, live), true},
      {{"python3", "-m", "evals.run", "--mode=live", "--config", "c.yaml", "--output=out"}, true},
      {with({"python3", "-u", "-X", "dev", "-m", "evals.run"}, live), true},
      {with({"python3", "-m", "evals.run"}, with(live, {"--dev", "--cases", "x"})), true},
      {with({"python", "-c", "print(1)", "-m", "evals.run"}, live), false},
      {with({"python", "script.py", "-m", "evals.run"}, live), false},
      {with({"python", "-m", "evals.other"}, live), false},
      {with({"node", "-m", "evals.run"}, live), false},
      {with({"python", "-m", "evals.run", "--fault-script", "f.py"}, live), false},
      {{"python", "-m", "evals.run", "--config", "c.yaml", "--output", "out"}, false},
      {{"python", "-m", "evals.run", "--mode", "replay", "--config", "c.yaml", "--output", "out"},
       false},
      {{"python", "-m", "evals.run", "--mode", "live", "--config=", "--output", "out"}, false},
      {{"python", "-m", "evals.run", "--mode", "live", "--config", "c.yaml"}, false},
      {with({"python", "-m", "evals.run", "stray"}, live), false},
      {with({"python", "-m", "evals.run", "--"}, live), false},
  };
  for (const Case& c : cases) {
    const ProcessRecord p = process(1, c.args, "/x");
    EXPECT_EQ(C::parse(p).has_value(), c.recognised) << ::testing::PrintToString(c.args);
  }
  // The adapter is optional, and parse hands it on without judging it: "a:b" comes through here
  // although verify would refuse it.
  EXPECT_EQ(
      C::parse(
          process(1, with({"python", "-m", "evals.run"}, with(live, {"--adapter", "a:b"})), "/x"))
          ->adapterArg,
      "a:b");
}

TEST(EvalsRunContract, PathsAndLabels) {
  // Covers climbing above the root, which stops there ("../.." in "C:/work" gives "C:/"),
  // backslashes turned into slashes, drive-letter paths that ignore the working folder, and
  // network shares.
  const struct {
    const char* path;
    const char* cwd;
    const char* resolved;
  } cases[] = {
      {"../b/./c", "/x/y", "/x/b/c"},
      {"/../a", "/anything", "/a"},
      {"out", "C:/work", "C:/work/out"},
      {"..\\b\\out", "C:\\work\\a", "C:/work/b/out"},
      {"D:/runs/out", "C:/work", "D:/runs/out"},
      {"../..", "C:/work", "C:/"},
      {"out", "//server/share/w", "//server/share/w/out"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(C::resolvePath(c.path, c.cwd), c.resolved) << c.path << " in " << c.cwd;
  EXPECT_EQ(C::lastComponent("/a/out/"), "out");
  EXPECT_EQ(C::lastComponent("plain"), "plain");
}

TEST(EvalsRunContract, DeclaredContract) {
  EXPECT_EQ(C::declaredContract(runnerSource()), "vantoro.agent:run_request");
  std::string noLive = runnerSource();
  // Swaps in text of the same length, so only the missing word can cause the refusal; the search
  // is case-sensitive.
  noLive.replace(noLive.find("\"live\""), 6, "\"LIVE\"");
  EXPECT_FALSE(C::declaredContract(noLive));
  std::string far = runnerSource();
  // 400 spaces before "default=" push it beyond the 400-character window that begins at
  // "--adapter".
  far.insert(far.find("default="), std::string(400, ' '));
  EXPECT_FALSE(C::declaredContract(far));
  std::string spaced = runnerSource();
  // Tests the spelling with a space before the equals sign, plus extra blanks before the opening
  // quote.
  spaced.replace(spaced.find("default="), 8, "default =  ");
  EXPECT_EQ(C::declaredContract(spaced), "vantoro.agent:run_request");
}

class EvalsRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PipelineAssociation::resetForTesting();
    C::resetCachesForTesting();
    // verify reads evals/run.py under the process's working folder, so each test needs a runner
    // there before its first call.
    writeRunner(dir.path());
  }
  void TearDown() override { PipelineAssociation::resetForTesting(); }

  base::testing::ScratchFolder dir;
};

TEST_F(EvalsRunTest, VerifyAndConfigLabels) {
  const auto v =
      C::verify(process(1, liveArgs("cfg/data.v2.json", "runs/out"), dir.path()),
                *C::parse(process(1, liveArgs("cfg/data.v2.json", "runs/out"), dir.path())));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->configLabel, "data.v2");
  EXPECT_EQ(v->outputDir, dir.path() + "/runs/out");
  EXPECT_EQ(v->runLabel, "out");
  // The runner on disk declares a verified adapter, yet the one on the command line takes
  // precedence and is not in the verified set.
  const ProcessRecord other =
      process(1, liveArgs(".hidden", "out", "other.module:run"), dir.path());
  EXPECT_FALSE(C::verify(other, *C::parse(other)));
  const ProcessRecord hidden = process(1, liveArgs(".hidden", "out"), dir.path());
  EXPECT_EQ(C::verify(hidden, *C::parse(hidden))->configLabel, ".hidden");
  // The command line parses, but this folder holds no evals/run.py, so there is no contract to
  // verify.
  const ProcessRecord elsewhere = process(1, liveArgs("c.yaml", "out"), dir.path() + "/nowhere");
  EXPECT_FALSE(C::verify(elsewhere, *C::parse(elsewhere)));
}

TEST_F(EvalsRunTest, TerminalEndNeedsAReportOfThisRun) {
  const base::Instant start = base::Instant::fromUnixSeconds(1'750'000'000);
  const base::Instant now = start + 100;
  const ProcessRecord p = process(77, liveArgs("c.yaml", "out"), dir.path(), start);
  const C::Invocation inv = *C::verify(p, *C::parse(p));
  // Without a binding terminalEnd would refuse every report, and the refusals below would prove
  // nothing about the report itself.
  registerRun(p, inv, now);
  EXPECT_FALSE(C::terminalEnd(inv, p.identity(), now));  // no report yet

  // The run's output folder, "out" in its working folder, as this test's own
  // file calls name it (the engine names it "/C:/..." on Windows).
  const std::string out = dir / "out";
  // Its start lies 5 s before the process started, which is enough to reject it although its
  // finish is plausible.
  writeReport(out, start - 5, start + 50);  // an old report of an earlier run
  EXPECT_FALSE(C::terminalEnd(inv, p.identity(), now));
  // Starts 10 s after the process and finishes 50 s before now, so each time check passes and the
  // finish time is returned.
  writeReport(out, start + 10, start + 50, "padding-one");
  EXPECT_EQ(C::terminalEnd(inv, p.identity(), now), start + 50);

  // Another run of the same folder alive at the report's start: cannot tell them apart.
  const ProcessRecord q = process(78, liveArgs("c.yaml", "out"), dir.path(), start + 1);
  registerRun(q, inv, now);
  EXPECT_FALSE(C::terminalEnd(inv, p.identity(), now));
}

TEST_F(EvalsRunTest, ReportSizeLimit) {
  const base::Instant start = base::Instant::fromUnixSeconds(1'750'000'000);
  const ProcessRecord p = process(77, liveArgs("c.yaml", "out"), dir.path(), start);
  const C::Invocation inv = *C::verify(p, *C::parse(p));
  registerRun(p, inv, start + 100);
  const std::string report = reportText(start + 10, start + 50, "");
  // Builds valid JSON of exactly the limit. Dropping the closing brace leaves size - 1 characters;
  // the pad's opening adds 8, the filler limit - size - 9 and the ending 2, which sums to the
  // limit.
  const std::string exact = report.substr(0, report.size() - 1) + ",\"pad\":\"" +
                            std::string(C::reportLimit - report.size() - 9, 'p') + "\"}";
  ASSERT_EQ(exact.size(), static_cast<std::size_t>(C::reportLimit));
  const std::string out = dir / "out";  // the run's output folder, as in the test above
  std::filesystem::create_directories(out);
  std::ofstream(out + "/report.json") << exact;
  EXPECT_TRUE(C::terminalEnd(inv, p.identity(), start + 100));
  // Forgets the accepted report, so the next call has to read the file again.
  C::resetCachesForTesting();
  // One trailing space keeps the JSON valid and makes the file one byte too long, so size alone
  // decides the refusal.
  std::ofstream(out + "/report.json") << exact << " ";
  EXPECT_FALSE(C::terminalEnd(inv, p.identity(), start + 100));
}

}  // namespace
}  // namespace oskel::engine
