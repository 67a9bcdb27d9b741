/*
 * Feeds hand-built process records to the hint cache and counts predicate calls, which shows
 * whether a verdict was remembered or asked for again.
 */
#include "engine/sources/runtime/runtime_process_hint_cache.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

// The pid also serves as the start time, so equal pids give equal identities and stand for the
// same run. Name and executable are fixed, leaving only the first argument to vary.
ProcessRecord process(std::int32_t pid, const std::string& argv0) {
  return ProcessRecord(ProcessIdentity{pid, base::Instant::fromUnixSeconds(pid)}, 1, "node",
                       "/usr/bin/node", {argv0}, std::nullopt, 0);
}

TEST(RuntimeProcessHintCache, AsksThePredicateOncePerProcessRunAndContext) {
  RuntimeProcessHintCache cache;
  int calls = 0;
  auto predicate = [&](const ProcessRecord& p) {
    ++calls;
    return p.arguments().front().find("claude") != std::string::npos;
  };
  std::vector<ProcessRecord> scan{process(1, "claude"), process(2, "other")};
  EXPECT_EQ(cache.matching(scan, "/cwd", predicate).size(), 1u);
  EXPECT_EQ(cache.matching(scan, "/cwd", predicate).size(), 1u);
  // Both processes were asked about in the first call and neither in the second.
  EXPECT_EQ(calls, 2);

  scan[1] = process(2, "claude-relaunched");  // same run, new first argument
  auto matched = cache.matching(scan, "/cwd", predicate);
  // Only the process with the changed argument is asked about again: 2 + 1.
  EXPECT_EQ(calls, 3);
  ASSERT_EQ(matched.size(), 2u);
  EXPECT_EQ(matched[1].identity().pid, 2);

  cache.matching(scan, std::nullopt, predicate);
  // Both processes are asked about anew: 3 + 2.
  EXPECT_EQ(calls, 5) << "a new context forgets every verdict";
}

TEST(RuntimeProcessHintCache, ForgetsAProcessOnceAListLeavesItOut) {
  RuntimeProcessHintCache cache;
  int calls = 0;
  auto predicate = [&](const ProcessRecord&) {
    ++calls;
    return true;
  };
  ProcessRecord bare(ProcessIdentity{3, base::Instant::fromUnixSeconds(3)}, 1, "node",
                     "/usr/bin/node", {}, std::nullopt, 0);
  cache.matching({process(1, "claude"), bare}, "/cwd", predicate);
  cache.matching({bare}, "/cwd", predicate);
  EXPECT_EQ(calls, 2) << "a kept process is not asked again";
  cache.matching({process(1, "claude"), bare}, "/cwd", predicate);
  EXPECT_EQ(calls, 3) << "a process missing from one list is asked again when it returns";

  ProcessRecord emptyFirst(ProcessIdentity{3, base::Instant::fromUnixSeconds(3)}, 1, "node",
                           "/usr/bin/node", {""}, std::nullopt, 0);
  cache.matching({process(1, "claude"), emptyFirst}, "/cwd", predicate);
  // Process 1 was in the list before and stays remembered; the added call is for pid 3, whose
  // stored first argument was absent.
  EXPECT_EQ(calls, 4) << "an empty first argument is not the same as none";
}

}  // namespace
}  // namespace oskel::engine
