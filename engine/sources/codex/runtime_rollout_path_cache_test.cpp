/*
 * Drives the cache through its public calls and reads matches() to tell a memoised answer from a
 * fresh search. A rise of one means the thread's names were searched for; no rise means a stored
 * list answered.
 */
#include "engine/sources/codex/runtime_rollout_path_cache.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

const std::string T = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
const ProcessIdentity owner{40, base::Instant::fromUnixSeconds(100)};

TEST(RuntimeRolloutPathCache, MatchesTheThreadsRolloutNamesOnly) {
  RuntimeRolloutPathCache cache;
  // The last two paths lack "/rollout-" and never reach the name match; the third passes that
  // filter and is dropped by the name match.
  std::vector<std::string> open{
      "/h/.codex/sessions/2025/01/02/rollout-2025-01-02T03-04-05-" + T +
          ".jsonl",  // dated, hyphen, id, .jsonl
      "/h/.codex/sessions/2025/01/02/rollout-2025-01-02T03-04-05-" + T +
          "_1.jsonl",  // hyphen, id, underscore
      "/h/.codex/sessions/2025/01/02/rollout-2025-01-02T03-04-05-" + T + "x.jsonl",  // id runs on
      "/h/.codex/other/x-" + T + ".jsonl",  // not a rollout
      "/h/.codex/log.txt",
  };
  EXPECT_EQ(cache.paths(T, owner, open), (std::vector<std::string>{open[0], open[1]}));
  EXPECT_EQ(cache.matches(), 1);
  cache.paths(T, owner, open);
  EXPECT_EQ(cache.matches(), 1);  // same files in the same order: memoised

  std::vector<std::string> reordered{open[1], open[0], open[2], open[3], open[4]};
  EXPECT_EQ(cache.paths(T, owner, reordered), (std::vector<std::string>{open[1], open[0]}));
  EXPECT_EQ(cache.matches(), 2);  // another order rebuilds the entry
}

TEST(RuntimeRolloutPathCache, RetainKeepsNamedOwnersAndThreads) {
  RuntimeRolloutPathCache cache;
  const ProcessIdentity other{41, base::Instant::fromUnixSeconds(100)};
  std::vector<std::string> open{"/s/rollout-2025-01-02T03-04-05-a.jsonl",
                                "/s/rollout-2025-01-02T03-04-05-b.jsonl"};
  cache.paths("a", owner, open);
  cache.paths("b", owner, open);
  cache.paths("a", other, open);
  // Drops other, which no thread names, and thread b inside owner's entry, leaving one entry with
  // one thread list.
  cache.retain({{"a", owner}});
  EXPECT_EQ(cache.size(), 1u);
  // Three lookups were made, each with a new pair of owner and thread, and retain() adds none.
  EXPECT_EQ(cache.matches(), 3);
  cache.paths("a", owner, open);
  EXPECT_EQ(cache.matches(), 3);  // kept
  cache.paths("b", owner, open);
  EXPECT_EQ(cache.matches(), 4);  // dropped with its thread
}

}  // namespace
}  // namespace oskel::engine
