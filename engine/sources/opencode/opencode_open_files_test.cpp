#include "engine/sources/opencode/opencode_open_files.h"

#include <gtest/gtest.h>

#include "engine/sources/opencode/opencode_test_support.h"

namespace oskel::engine {
namespace {

using testing::ManualQueue;
using testing::openCodeProcess;

TEST(OpenCodeOpenFiles, AnswersTheLastListingAndRelistsEvery15Seconds) {
  ManualQueue queue;
  int calls = 0;
  bool fail = false;
  OpenCodeOpenFiles files(
      [&](std::int32_t pid) {
        ++calls;
        if (fail) return OpenFileInventory::Result::unavailable();
        return OpenFileInventory::Result{
            std::vector<std::string>{"/f/" + std::to_string(pid) + "-" + std::to_string(calls)}};
      },
      queue.submitter());
  const auto p = openCodeProcess(7, 1000);
  const base::Instant t0 = base::Instant::fromUnixSeconds(5000);

  EXPECT_TRUE(files.paths(p, t0).isUnavailable());
  EXPECT_EQ(queue.pending(), 1u);
  EXPECT_TRUE(files.paths(p, t0 + 1).isUnavailable());  // still in flight: nothing more queued
  EXPECT_EQ(queue.pending(), 1u);
  queue.runAll();
  EXPECT_EQ(files.paths(p, t0 + 10).paths, (std::vector<std::string>{"/f/7-1"}));
  EXPECT_EQ(queue.pending(), 0u);
  (void)files.paths(p, t0 + 15);
  EXPECT_EQ(queue.pending(), 1u);
  fail = true;  // a failed relisting keeps the good answer
  queue.runAll();
  EXPECT_EQ(files.paths(p, t0 + 16).paths, (std::vector<std::string>{"/f/7-1"}));

  // A reused pid with another start time is another process.
  EXPECT_TRUE(files.paths(openCodeProcess(7, 2000), t0 + 16).isUnavailable());
  files.retain({});
  EXPECT_TRUE(files.paths(p, t0 + 17).isUnavailable());
}

TEST(OpenCodeOpenFiles, DefaultListingAndWorkOutlivingTheCache) {
  ManualQueue queue;
  {
    OpenCodeOpenFiles files(nullptr, queue.submitter());
    (void)files.paths(openCodeProcess(1, 1), base::Instant{});
    queue.runAll();
    EXPECT_TRUE(files.paths(openCodeProcess(1, 1), base::Instant{}).isUnavailable());
    (void)files.paths(openCodeProcess(2, 1), base::Instant{});
  }
  queue.runAll();  // the cache is gone: the queued listing does nothing
}

}  // namespace
}  // namespace oskel::engine
