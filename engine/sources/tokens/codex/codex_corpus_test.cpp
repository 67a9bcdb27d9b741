// The seeded benchmark corpus at a small scale: reading every rollout with
// the rollout parser and folding the files with the session aggregation
// counts each request once, before and after an append, forks and rewinds
// that continue a prefix of another file included.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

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

// The benchmark's 200 rollouts, with small lines: 15 forks continue a prefix
// that ends at an earlier turn of their parent. No input token is lost and
// every day's counts carry their model.
TEST(CodexCorpus, ForksAtEarlierTurnsLoseNothingAndKeepTheirModel) {
  base::testing::ScratchFolder home;
  bench::CodexCorpus corpus(home.path(), bench::CodexCorpusOptions{1, 200, 16, 2, 4});
  const auto expected = corpus.write();
  EXPECT_EQ(corpus.forksAtEarlierTurns(), 15);
  RolloutFolderReader reader{home.path()};
  ASSERT_TRUE(reader.pass());
  const auto counted = bench::CodexCorpus::counted(reader.aggregates);
  EXPECT_EQ(counted.total.input, expected.total.input);
  // Each file counts what it spent itself, each row under its model.
  std::map<std::string, const CodexRolloutFileState*> byPath;
  for (const auto& [path, state] : reader.files)
    byPath[std::filesystem::path(path).generic_string()] = &state;
  for (const auto& [path, input] : corpus.inputByFile()) {
    std::int64_t read = 0;
    int withoutModel = 0;
    const auto* state = byPath[std::filesystem::path(path).generic_string()];
    ASSERT_NE(state, nullptr) << path;
    for (const auto& d : state->deltas.rows()) {
      read += d.input;
      if (TokenSymbols::identifiers().text(d.modelSymbol).empty()) ++withoutModel;
    }
    EXPECT_EQ(read, input) << path;
    EXPECT_EQ(withoutModel, 0) << path;
  }
  EXPECT_EQ(counted.total, expected.total);
  EXPECT_EQ(counted.byDay, expected.byDay);
  for (const auto& [day, models] : reader.aggregates.dayModels()) {
    for (const auto& [model, totals] : models)
      EXPECT_TRUE(model.modelID && !model.modelID->str().empty()) << day;
  }
  EXPECT_FALSE(expected.byModel.contains(""));
  EXPECT_EQ(counted.byModel, expected.byModel);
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
