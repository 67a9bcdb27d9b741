// The seeded benchmark corpus at a small scale: reading every rollout with
// the rollout parser and folding the files with the session aggregation
// counts each request once, before and after an append.

#include <gtest/gtest.h>

#include <filesystem>

#include "base/scratch_folder.h"
#include "bench/tokens_codex_corpus.h"
#include "engine/core/tokens/token_symbols.h"
#include "engine/sources/tokens/codex/codex_fork_baseline.h"
#include "engine/sources/tokens/codex/codex_session_aggregates.h"

namespace oskel::engine {
namespace {

struct Reader {
  std::string home;
  TokenCalendar calendar = TokenCalendar::utc();
  CodexSessionAggregates::Files files;
  CodexSessionAggregates::Epochs epochs;
  CodexForkBaselines baselines;
  CodexSessionAggregates aggregates;

  CodexBaselineResolver resolver() {
    return [this](const std::string& parent, const std::string& forkTime) {
      return baselines.forkBaseline(parent, forkTime, files, epochs, true, calendar);
    };
  }

  // Reads what each rollout gained since the last pass, then merges.
  void pass() {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home))
      if (entry.is_regular_file()) paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
      auto& state = files[path];
      TokenUsageJsonl::Options options;
      options.offset = state.committedOffset;
      options.resumeState = state.resumeState;
      options.maxLineBytes = 1 << 20;
      options.prefixBytes = 1 << 20;
      const auto progress = TokenUsageJsonl::scanBounded(path, options, [&](const TokenUsageJsonl::Line& line) {
        CodexRolloutParser::accept(line, state, calendar, std::nullopt, resolver());
      });
      ASSERT_TRUE(progress.ok()) << path;
      if (progress->committedOffset != state.committedOffset) ++epochs[path];
      state.committedOffset = progress->committedOffset;
      state.resumeState = progress->resumeState;
      state.caughtUp = true;
    }
    // Forks whose parent was read later settle now.
    for (int round = 0; round < 2; ++round)
      for (auto& [path, state] : files)
        if (CodexRolloutParser::finalizePass(state, calendar, std::nullopt, resolver())) ++epochs[path];
    std::vector<CodexMergeProbe> probes;
    for (const auto& path : paths) {
      const auto name = path.substr(path.find_last_of('/') + 1);
      probes.push_back({path, home, name.substr(0, name.size() - 6), false});
    }
    aggregates.mergeAggregates(probes, files, epochs, false);
  }

  bench::CodexCorpusExpected counted() const {
    bench::CodexCorpusExpected out;
    const auto figures = [](const TokenFieldTotals& t) {
      return bench::CodexCorpusFigures{t.input.value_or(0), t.cacheRead.value_or(0), t.output.value_or(0), t.eventCount};
    };
    for (const auto& [day, totals] : aggregates.dayTotals()) {
      out.byDay[day] = figures(totals);
      out.total.input += totals.input.value_or(0);
      out.total.cached += totals.cacheRead.value_or(0);
      out.total.output += totals.output.value_or(0);
      out.total.requests += totals.eventCount;
    }
    for (const auto& [day, models] : aggregates.dayModels()) {
      for (const auto& [model, totals] : models) {
        auto& f = out.byModel[model.modelID.value_or("")];
        f.input += totals.input.value_or(0);
        f.cached += totals.cacheRead.value_or(0);
        f.output += totals.output.value_or(0);
        f.requests += totals.eventCount;
      }
    }
    return out;
  }
};

TEST(CodexCorpus, EachRequestCountsOnceBeforeAndAfterAnAppend) {
  base::testing::ScratchFolder home;
  bench::CodexCorpus corpus(home.path(), bench::CodexCorpusOptions{7, 40, 64, 3, 4});
  auto expected = corpus.write();
  const std::int64_t bytes = expected.bytes;
  Reader reader{home.path()};
  reader.pass();
  auto counted = reader.counted();
  counted.bytes = bytes;
  EXPECT_EQ(counted.toJson().dump(), expected.toJson().dump());

  expected = corpus.append();
  reader.pass();
  counted = reader.counted();
  EXPECT_EQ(counted.toJson().dump(), expected.toJson().dump());
  bench::CodexCorpus::writeExpected(home / "expected.json", expected, expected);
  EXPECT_TRUE(std::filesystem::exists(home / "expected.json"));
}

}  // namespace
}  // namespace oskel::engine
