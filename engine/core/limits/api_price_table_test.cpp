/*
 * Tests the price table from single rate texts up to whole files. One small table built in memory
 * serves the pricing tests and is also written out and read back in the loading test. Helpers
 * build amounts, records and snapshots, so each case shows only the counts that matter. Expected
 * prices are exact decimal texts for evaluate and rounded micro-dollars for dayValue.
 */
#include "engine/core/limits/api_price_table.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/file_io.h"
#include "base/scratch_folder.h"

namespace oskel::engine {
namespace {

using Q = MeasureQuality;
constexpr auto kComplete = Q::completeRecorded;
constexpr auto kLower = Q::lowerBound;

// "m" has both cache write lifetimes but no unsplit rate, so unsplit writes must be inferred.
// "no-output" lacks an output rate, "tiered" is marked as size-tiered, and "fixture-m" repeats "m"
// under a name that a fixture-only table accepts.
APIPriceTable table() {
  APIPriceTable t;
  t.tableID = "test-table";
  t.source = "tests";
  t.version = "1";
  t.priceDate = "2026-12";
  t.models["m"] = APIModelPrices{"3", "15", "0.3", "3.75", "6", std::nullopt, std::nullopt};
  t.models["no-output"] =
      APIModelPrices{"1", std::nullopt, "0.1", std::nullopt, std::nullopt, std::nullopt, {}};
  t.models["tiered"] =
      APIModelPrices{"3", "15", std::nullopt, std::nullopt, std::nullopt, std::nullopt, true};
  t.models["fixture-m"] = t.models["m"];
  return t;
}

std::optional<Amount> n(std::int64_t v, Q q = kComplete) {
  return Amount{v, q};
}

// Compares prices as text, so the exact digits are tested and an unknown price shows as absent.
std::optional<std::string> micro(const APIPriceEvaluation& e) {
  return e.microUSD ? std::optional<std::string>(e.microUSD->toString()) : std::nullopt;
}

TEST(APIPriceTable, RateTexts) {
  for (const char* good : {"0", "15", "0.000001", "3.75"})
    EXPECT_TRUE(APIPriceTable::isValidRate(good)) << good;
  // Covers the empty text, exponents, signs, a missing digit on either side of the point, a comma,
  // spaces at both ends and a word.
  for (const char* bad : {"", "1e3", "-1", "+1", ".5", "5.", "1,5", " 1", "1 ", "NaN"})
    EXPECT_FALSE(APIPriceTable::isValidRate(bad)) << bad;
  // The length limit is inclusive: 64 digits pass and 65 do not.
  EXPECT_FALSE(APIPriceTable::isValidRate(std::string(65, '1')));
  EXPECT_TRUE(APIPriceTable::isValidRate(std::string(64, '1')));
}

TEST(APIPriceTable, Evaluate) {
  const auto t = table();
  // Leaves both known cache write lifetimes unset, so any write in these cases is an unsplit one.
  const auto amounts = [](std::optional<Amount> input, std::optional<Amount> output,
                          InputSemantics s, std::optional<Amount> read = {},
                          std::optional<Amount> unsplit = {}) {
    TokenAmounts a;
    a.input = input;
    a.output = output;
    a.cacheRead = read;
    a.cacheWriteUnsplit = unsplit;
    a.inputSemantics = s;
    return a;
  };
  using S = InputSemantics;
  // The plain case is 1000 × 3 + 10 × 15 = 3150. When the input includes 300 cached tokens, it is
  // 700 × 3 + 300 × 0.3 = 2190. The unsplit write takes the cheaper 3.75 over 6, so 100 tokens
  // give 375 as a lower bound. Unknown results expect the lower-bound quality too, which is the
  // default of an evaluation.
  const struct {
    const char* name;
    const char* model;
    TokenAmounts tokens;
    std::optional<std::string> microUSD;
    Q quality;
  } cases[] = {
      {"unlisted model", "other", amounts(n(1), n(1), S::excludesCache), std::nullopt, kLower},
      {"plain", "m", amounts(n(1000), n(10), S::excludesCache), "3150", kComplete},
      {"includes cache", "m", amounts(n(1000), n(0), S::includesCache, n(300)), "2190", kComplete},
      {"includes cache, no read", "m", amounts(n(1000), n(0), S::includesCache), std::nullopt,
       kLower},
      {"more read than input", "m", amounts(n(1000), n(0), S::includesCache, n(1200)), std::nullopt,
       kLower},
      {"unknown, read 0", "m", amounts(n(1000), n(0), S::unknown, n(0)), "3000", kComplete},
      {"unknown, read 5", "m", amounts(n(1000), n(0), S::unknown, n(5)), std::nullopt, kLower},
      {"unsplit write inferred", "m",
       amounts(std::nullopt, std::nullopt, S::excludesCache, {}, n(100)), "375", kLower},
      {"zero output needs no rate", "no-output", amounts(n(10), n(0), S::excludesCache), "10",
       kComplete},
      {"output without a rate", "no-output", amounts(n(10), n(1), S::excludesCache), std::nullopt,
       kLower},
      {"negative count", "m", amounts(n(-1), n(1), S::excludesCache), std::nullopt, kLower},
      {"size-tiered", "tiered", amounts(n(1), n(1), S::excludesCache), "18", kLower},
      {"output absent", "m", amounts(n(1), std::nullopt, S::excludesCache), "3", kLower},
      {"estimated amount", "m", amounts(n(1), n(1, Q::estimate), S::excludesCache), "18", kLower},
      {"nothing", "m", amounts(std::nullopt, std::nullopt, S::excludesCache), std::nullopt, kLower},
  };
  for (const auto& c : cases) {
    const auto e = t.evaluate(std::string(c.model), c.tokens);
    EXPECT_EQ(micro(e), c.microUSD) << c.name;
    EXPECT_EQ(e.quality, c.quality) << c.name;
  }
  EXPECT_EQ(t.evaluate(std::nullopt, amounts(n(1), n(1), S::excludesCache)),
            APIPriceEvaluation::unknown());

  // With equal rates for both lifetimes there is no cheaper one, yet the write must still get a
  // price.
  auto tie = t;
  tie.models["m"].cacheWrite1h = "3.75";
  EXPECT_EQ(micro(tie.evaluate(std::string("m"), amounts({}, {}, S::excludesCache, {}, n(100)))),
            "375");
  // An unusable output rate makes the price unknown only when there is output to price; with an
  // output of 0 the input alone still gives 3.
  auto bad = t;
  bad.models["m"].output = "1e1";
  EXPECT_EQ(micro(bad.evaluate(std::string("m"), amounts(n(1), n(1), S::excludesCache))),
            std::nullopt);
  EXPECT_EQ(micro(bad.evaluate(std::string("m"), amounts(n(1), n(0), S::excludesCache))), "3");

  // The same rates are refused under "m" and accepted under "fixture-m", so only the name decides.
  auto fixtures = t;
  fixtures.fixtureOnly = true;
  EXPECT_FALSE(fixtures.evaluate(std::string("m"), amounts(n(1), n(1), S::excludesCache)).microUSD);
  EXPECT_TRUE(
      fixtures.evaluate(std::string("fixture-m"), amounts(n(1), n(1), S::excludesCache)).microUSD);
}

TokenRecordSnapshot snapshot(AgentKind kind, Instant day, std::vector<ModelTokenRecord> records,
                             bool complete = true) {
  DailyTokenRecord today;
  today.dayStart = day;
  today.isComplete = complete;
  today.modelBreakdown = std::move(records);
  return TokenRecordSnapshot(kind, {}, today, day, std::nullopt);
}

// The first part of the model key stays empty; the second is the model id that pricing looks up.
ModelTokenRecord record(std::optional<std::string> model, RecordedTokens tokens,
                        bool complete = true) {
  return ModelTokenRecord{TokenModelKey{std::nullopt, std::move(model)}, tokens, complete};
}

RecordedTokens tokens(std::optional<std::int64_t> input, std::optional<std::int64_t> output) {
  RecordedTokens t;
  t.input = input;
  t.output = output;
  return t;
}

TEST(APIPriceTable, DayValue) {
  const auto t = table();
  const Instant day{100000};
  // Two ways to have no value: the only snapshot belongs to the next day, or its only model is not
  // in the table.
  EXPECT_FALSE(
      t.dayValue({snapshot(AgentKind::claude, day + 86400, {record("m", tokens(1000, 10))})}, day));
  EXPECT_FALSE(
      t.dayValue({snapshot(AgentKind::claude, day, {record("other", tokens(1000, 10))})}, day));

  // The all-zero codex record must be skipped. It has no cache read count, so evaluate would find
  // it unknown and the day would drop to a lower bound.
  const auto value = t.dayValue({snapshot(AgentKind::claude, day, {record("m", tokens(1000, 10))}),
                                 snapshot(AgentKind::codex, day, {record("m", tokens(0, 0))})},
                                day);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->pricedValue, (Money{3150, "USD", 6}));
  EXPECT_EQ(value->priceTableID, "test-table");
  EXPECT_EQ(value->priceDate, "2026-12");
  EXPECT_EQ(value->quality, kComplete);

  // Rounding: half up when complete, down when part of the day is unpriced.
  const auto priced = [&](std::vector<ModelTokenRecord> records) {
    return t.dayValue({snapshot(AgentKind::claude, day, records)}, day);
  };
  // Input and output are present as zeros; if they were absent, the day would be a lower bound and
  // the half would be rounded down.
  auto halves = tokens(0, 0);
  halves.cacheRead = 4115;  // 1234.5 micro-dollars at 0.3
  auto complete = priced({record("m", halves)});
  EXPECT_EQ(complete->pricedValue.minorUnits, 1235);
  // Rounding half up would give 1235 here, so 1234 shows that the unpriced record switched the
  // rounding. That record's output of 7 is reported separately.
  halves.cacheRead = 4116;  // 1234.8
  auto partial = priced({record("m", halves), record("other", tokens(5, 7))});
  EXPECT_EQ(partial->pricedValue.minorUnits, 1234);
  EXPECT_EQ(partial->quality, kLower);
  EXPECT_EQ(partial->unpricedOutput, 7);

  // A consistent split: 50 at 5 minutes, 30 at 1 hour, 20 unsplit (inferred at 3.75).
  RecordedTokens split;
  // The zeros keep input and output present, so the inferred rate is the only reason for the lower
  // bound. The sum is 50 × 3.75 + 30 × 6 + 20 × 3.75 = 187.5 + 180 + 75.
  split.input = 0;
  split.output = 0;
  split.cacheRead = 0;
  split.cacheWrite = 100;
  split.cacheWriteKnownSplit = 80;
  split.cacheWrite1h = 30;
  // The result is 442.5, a lower bound since the unsplit rate was inferred, so rounded down.
  EXPECT_EQ(priced({record("m", split)})->pricedValue.minorUnits, 442);

  EXPECT_FALSE(priced({record("m", tokens(1, -1))}));  // a negative output count
  // At a rate of 3 the largest 64-bit count gives about three times the allowed total. evaluate
  // returns unknown, nothing else is priced, and the day has no value.
  RecordedTokens huge = tokens(std::numeric_limits<std::int64_t>::max(), 0);
  EXPECT_FALSE(priced({record("m", huge)}));  // beyond 64 bits of micro-dollars
}

TEST(APIPriceTable, Loading) {
  base::testing::ScratchFolder scratch;
  const auto write = [&](const std::string& name, const std::string& text) {
    const std::string path = scratch.path() + "/" + name;
    EXPECT_TRUE(base::writeFileAtomically(path, text).ok());
    return path;
  };
  const std::string good = toJson(table()).dump();
  // Writing and reading back must give an equal table, which covers both JSON directions,
  // including the absent rates.
  EXPECT_EQ(*APIPriceTable::load(write("good.json", good)), table());

  // Trailing spaces are valid JSON, so padding reaches the size limit without changing the
  // content. A file of exactly that size loads, and one more byte makes it an invalid table.
  std::string padded = good + std::string(APIPriceTable::kMaxFileBytes - good.size(), ' ');
  EXPECT_TRUE(APIPriceTable::load(write("exact.json", padded)).ok());
  EXPECT_EQ(APIPriceTable::load(write("over.json", padded + " ")).error().kind,
            APIPriceLoadError::Kind::invalidTable);
  EXPECT_EQ(APIPriceTable::load(scratch.path() + "/missing.json").error().kind,
            APIPriceLoadError::Kind::invalidTable);
  // Broken JSON has its own error kind, apart from a file that is missing or too large.
  EXPECT_EQ(APIPriceTable::load(write("bad.json", "{")).error().kind,
            APIPriceLoadError::Kind::malformed);
  // This file decodes without error, so the failure comes from the currency check after decoding.
  auto euros = table();
  euros.currency = "EUR";
  EXPECT_EQ(APIPriceTable::load(write("eur.json", toJson(euros).dump())).error().kind,
            APIPriceLoadError::Kind::invalidTable);

  // The table shipped with the engine loads and prices a known model.
  const auto shipped =
      APIPriceTable::load(std::string(OSKEL_TESTDATA_DIR) + "/../../../resources/APIPrices.json");
  // Stops the test on failure, since the next line reads the loaded table.
  ASSERT_TRUE(shipped.ok()) << shipped.error().message;
  EXPECT_TRUE(shipped->models.count("gpt-5-codex"));
}

}  // namespace
}  // namespace oskel::engine
