// The seeded benchmark corpus at a small scale: reading every rollout with
// the rollout parser and folding the files with the session aggregation
// counts each request once, before and after an append.

#include <gtest/gtest.h>

#include <filesystem>

#include "base/scratch_folder.h"
#include "bench/tokens_codex_corpus.h"
#include "engine/core/tokens/token_symbols.h"
#include "engine/sources/tokens/codex/codex_rollout_test_support.h"
#include "engine/sources/tokens/codex/codex_token_record_source.h"

namespace oskel::engine {
namespace {

using testing::RolloutFolderReader;

TEST(CodexCorpus, EachRequestCountsOnceBeforeAndAfterAnAppend) {
  base::testing::ScratchFolder home;
  bench::CodexCorpus corpus(home.path(), bench::CodexCorpusOptions{7, 40, 64, 3, 4});
  auto expected = corpus.write();
  const std::int64_t bytes = expected.bytes;
  RolloutFolderReader reader{home.path()};
  ASSERT_TRUE(reader.pass());
  auto counted = bench::CodexCorpus::counted(reader.aggregates);
  counted.bytes = bytes;
  EXPECT_EQ(counted.toJson().dump(), expected.toJson().dump());

  expected = corpus.append();
  ASSERT_TRUE(reader.pass());
  counted = bench::CodexCorpus::counted(reader.aggregates);
  EXPECT_EQ(counted.toJson().dump(), expected.toJson().dump());
  bench::CodexCorpus::writeExpected(home / "expected.json", expected, expected);
  EXPECT_TRUE(std::filesystem::exists(home / "expected.json"));
}

// The source itself, as the benchmark runs it: cold, then a new source
// resuming from the cache file without reading a rollout byte, then a new
// source after an append.
TEST(CodexCorpus, TheSourceCountsColdWarmAndAfterAnAppend) {
  base::testing::ScratchFolder home;
  bench::CodexCorpus corpus(home / "codex", bench::CodexCorpusOptions{7, 40, 64, 3, 4});
  auto expected = corpus.write();
  const auto run = [&](const char* phase) {
    SCOPED_TRACE(phase);
    CodexTokenRecordSource::Options options;
    options.cacheDirectory = home / "cache";
    options.environment["CODEX_HOME"] = home / "codex";
    CodexTokenRecordSource source(std::move(options));
    const TokenRecordScanContext context{
        *TokenCalendar::utc().instant(2026, 12, 20, 12), home.path(), {}};
    int scans = 0;
    do source.scan(context);
    while (!source.lastScanSettled() && ++scans < 100);
    source.flushTokenCache();
    auto counted = bench::CodexCorpus::counted(source.aggregates);
    counted.bytes = expected.bytes;
    EXPECT_EQ(counted.toJson().dump(), expected.toJson().dump());
    return source.diagnosticBytesRead;
  };
  EXPECT_GT(run("cold"), 0);
  EXPECT_EQ(run("warm"), 0);
  expected = corpus.append();
  EXPECT_GT(run("append"), 0);
}

}  // namespace
}  // namespace oskel::engine
