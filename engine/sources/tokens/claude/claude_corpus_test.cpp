// The benchmark's seeded corpus at a small scale: what it says a correct
// count finds is what the source counts, cold, after a restart and after
// an append.

#include <gtest/gtest.h>

#include "base/scratch_folder.h"
#include "bench/tokens_claude_corpus.h"

namespace oskel::engine {
namespace {

using bench::ClaudeCorpus;

TEST(ClaudeCorpus, TheSourceCountsWhatTheCorpusExpectsColdWarmAndAfterAnAppend) {
  // Wherever the lines' "cwd" stands, the same totals.
  for (const auto shape : {bench::ClaudeLineShape::kClaudeCode, bench::ClaudeLineShape::kCwdFirst,
                           bench::ClaudeLineShape::kToolResultAfterCwd,
                           bench::ClaudeLineShape::kToolResultAfterSessionFacts}) {
    SCOPED_TRACE(static_cast<int>(shape));
    base::testing::ScratchFolder home;
    const std::string projects = home / ".claude/projects";
    ClaudeCorpus corpus(projects, bench::ClaudeCorpusOptions{8, 24, 400'000, 3, shape});
    const std::int64_t written = corpus.generate();
    const auto expected = corpus.expected();
    ASSERT_GT(expected.count(""), 0u);  // the corpus holds undated replies

    ClaudeTokenRecordSource::Options options;
    options.cacheDirectory = home / "cache";
    options.projectsRoots = std::vector<std::string>{projects};
    const TokenRecordScanContext context{
        *TokenCalendar::utc().instant(2024, 5, 3, 12), home.path(), {}};
    {
      ClaudeTokenRecordSource cold(options);
      cold.scan(context);
      EXPECT_EQ(cold.diagnosticBytesRead, written);
      EXPECT_EQ(ClaudeCorpus::toJson(ClaudeCorpus::counted(cold)), ClaudeCorpus::toJson(expected));
      cold.flushTokenCache();
    }
    ClaudeTokenRecordSource warm(options);
    warm.scan(context);
    EXPECT_EQ(warm.diagnosticBytesRead, 0);
    EXPECT_EQ(ClaudeCorpus::counted(warm), expected);

    const std::int64_t appended = corpus.append(10);
    warm.scan(TokenRecordScanContext{context.now + 60, home.path(), {}});
    EXPECT_EQ(warm.diagnosticBytesRead, appended);
    EXPECT_EQ(ClaudeCorpus::toJson(ClaudeCorpus::counted(warm)),
              ClaudeCorpus::toJson(corpus.expected()));
    EXPECT_NE(corpus.expected(), expected);
  }
}

}  // namespace
}  // namespace oskel::engine
