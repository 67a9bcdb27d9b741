// The process table and scanner against real processes on this machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/test_platform.h"
#include "engine/core/access/process_scanner.h"
#include "engine/core/access/process_table.h"
#include "engine/core/access/test_child.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;

class NoDetection : public ProcessDetectionRules {
 public:
  std::optional<AgentKind> kind(const ProcessRecord&) const override { return std::nullopt; }
  bool mightBeAgentProcess(const ProcessRecord& r) const override {
    return r.name() == base::testing::programFileName("sleep");
  }
  bool argvCouldDecide(const ProcessRecord& r) const override {
    return r.name() == base::testing::programFileName("sleep");
  }
  std::optional<AgentBrandMatch> evaluateBrand(const ProcessRecord&,
                                               std::optional<AgentKind>) const override {
    return std::nullopt;
  }
};

TEST(ProcessLive, ChildIsListedWithItsDetails) {
  auto dir =
      fs::temp_directory_path() /
      ("oskel-live-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(dir / "work dir");
  // Works for a moment, then waits, under a recognisable name and argument.
  const fs::path sleep = testing::standInNamed(dir / "bin", "sleep");
  base::testing::ChildProcess child({.program = sleep.string(),
                                     .name = "sleep",
                                     .arguments = {"30.5"},
                                     .workingFolder = (dir / "work dir").string(),
                                     .environment = {{"OSKEL_TEST_MARK", "marked"},
                                                     {"SECRET_TOKEN", "s3cr3t"},
                                                     {"OSKEL_DUMMY_WORK", "burst"}}});
  ASSERT_GT(child.pid(), 0);
  auto& table = ZadivoDuredovIzira::shared();
  std::vector<char> head(64);  // small, so the vector comes in the second try
  ASSERT_TRUE(testing::waitFor([&] {
    auto args = table.arguments(child.pid(), head);
    return !args.empty() && args[0] == "sleep";
  }));
  // The burst has been charged before the scan reads the processor time.
  ASSERT_TRUE(testing::waitFor([&] { return table.cpuSeconds(child.pid()).value_or(0) > 0; }));

  auto rows = table.kernelTable();
  auto it =
      std::find_if(rows.begin(), rows.end(), [&](const auto& e) { return e.pid == child.pid(); });
  ASSERT_NE(it, rows.end());
  EXPECT_EQ(it->comm, base::testing::programFileName("sleep"));
  EXPECT_GT(it->startSeconds, 1600000000);

  ProcessScanner scanner(std::make_shared<NoDetection>());
  auto records = scanner.performScan(false);
  auto rec = std::find_if(records.begin(), records.end(),
                          [&](const auto& r) { return r.identity().pid == child.pid(); });
  ASSERT_NE(rec, records.end());
  EXPECT_EQ(rec->arguments(), (std::vector<std::string>{"sleep", "30.5"}));
  EXPECT_EQ(rec->cwd, fs::canonical(dir / "work dir").generic_string());
  // The scan takes processor times from the process list; Wine's list
  // reports none (Windows' own does), so the check holds off Wine only.
  if (!base::testing::runningUnderWine()) {
    EXPECT_GT(rec->cpuTime, 0);
  }
  EXPECT_EQ(rec->executable().substr(rec->executable().rfind('/') + 1),
            base::testing::programFileName("sleep"));
  EXPECT_EQ(scanner.identity(child.pid()), rec->identity());

  auto env = table.selectedEnvironment(child.pid(), {"OSKEL_TEST_MARK", "NOT_SET_ANYWHERE"});
  ASSERT_TRUE(env);
  EXPECT_EQ(*env, (std::map<std::string, std::string>{{"OSKEL_TEST_MARK", "marked"}}));

  child.kill();  // a running program and its folder cannot be removed on Windows
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST(ProcessLive, ExitedProcessHasNoIdentity) {
  std::int32_t pid = 0;
  {
    base::testing::ChildProcess child({.program = testing::agentStandIn()});
    pid = child.pid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(testing::waitFor([&] { return WindowsProcessProbe::identity(pid).has_value(); }));
  }
  // Killed: gone, or a zombie nobody reaped yet; either way no identity.
  EXPECT_TRUE(testing::waitFor([&] { return !WindowsProcessProbe::identity(pid).has_value(); }));
  EXPECT_TRUE(WindowsProcessProbe::arguments(pid).empty() ||
              WindowsProcessProbe::identity(pid) == std::nullopt);
}

}  // namespace
}  // namespace oskel::engine
