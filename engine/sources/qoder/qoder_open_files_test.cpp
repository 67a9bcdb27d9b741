/*
 * Tests the scheduling and the remembered answers of QoderOpenFiles with a fake lister and a job
 * hook that only collects the jobs. Nothing is listed until the test runs a collected job, so the
 * test decides which listings are in flight. Time is passed in as an argument, so no step has to
 * wait.
 */
#include "engine/sources/qoder/qoder_open_files.h"

#include <gtest/gtest.h>

#include <vector>

namespace oskel::engine {
namespace {

ProcessRecord proc(std::int32_t pid) {
  return ProcessRecord({pid, base::Instant::fromUnixSeconds(100)}, 1, "qodercli", "/bin/qodercli",
                       {}, std::nullopt, 0);
}

TEST(QoderOpenFiles, FourAtATimeEvery15SecondsOnlyWhileWanted) {
  std::vector<std::function<void()>> jobs;
  bool fail = false;
  QoderOpenFiles files(
      [&](std::int32_t pid) {
        if (fail) return OpenFileInventory::Result::unavailable();
        return OpenFileInventory::Result{std::vector<std::string>{"/f/" + std::to_string(pid)}};
      },
      [&](std::function<void()> job) { jobs.push_back(std::move(job)); });
  const base::Instant t0 = base::Instant::fromUnixSeconds(1000);
  std::set<std::string> keys;
  for (int pid = 1; pid <= 6; ++pid) keys.insert(std::string(proc(pid).key()));
  files.retain(keys, AgentKind::qoder);
  for (int pid = 1; pid <= 6; ++pid) EXPECT_TRUE(files.paths(proc(pid), t0).inFlight);
  EXPECT_EQ(jobs.size(), 4u);  // two wait
  auto run = [&](std::size_t i) {
    // Running a job can append to jobs and move its storage, so the job is taken out of the vector
    // before it is called.
    auto job = std::move(jobs[i]);
    job();
  };
  run(0);
  EXPECT_EQ(jobs.size(), 5u);  // a waiting one started
  auto answer = files.paths(proc(1), t0 + 10);
  EXPECT_FALSE(answer.inFlight);
  EXPECT_EQ(answer.outcome, QoderOpenFiles::Outcome::succeeded);
  EXPECT_EQ(answer.paths, (std::vector<std::string>{"/f/1"}));
  EXPECT_EQ(jobs.size(), 5u);  // 10 s: nothing new

  // Process 2 is no longer wanted while its listing runs: its result is
  // dropped and the count stays balanced.
  keys.erase(std::string(proc(2).key()));
  files.retain(keys, AgentKind::qoder);
  run(1);
  EXPECT_EQ(files.paths(proc(2), t0 + 1).outcome, QoderOpenFiles::Outcome::none);
  // A failed relisting keeps the paths.
  fail = true;
  (void)files.paths(proc(1), t0 + 15);
  // The size is read again on each pass, since a finished listing may start a waiting one and add
  // it at the end.
  for (std::size_t i = 2; i < jobs.size(); ++i) run(i);
  for (std::size_t i = 0; i < jobs.size(); ++i)
    if (jobs[i]) run(i);
  answer = files.paths(proc(1), t0 + 16);
  EXPECT_EQ(answer.outcome, QoderOpenFiles::Outcome::failed);
  EXPECT_EQ(answer.paths, (std::vector<std::string>{"/f/1"}));
  // Process 1 is in both the failed and the succeeded set, and the failure must win. The other key
  // was never asked for.
  files.recordValidation({std::string(proc(1).key()), "never-requested"},
                         {std::string(proc(1).key())});
  EXPECT_TRUE(files.paths(proc(1), t0 + 17).failedValidation);
  files.retain({}, AgentKind::qoder);
  for (auto& job : jobs)
    if (job) job();
  EXPECT_EQ(files.outstanding(), 0);
}

}  // namespace
}  // namespace oskel::engine
