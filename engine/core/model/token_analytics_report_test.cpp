/*
 * Checks the report rules one at a time, mostly through small tables of cases: labels, normalised
 * input, calendar ranges, preset texts, source tags and list order. The helpers build measure sets
 * without missing or excluded buckets, so a case states just the figures it turns on. No report
 * builder runs here. The last test fills a report by hand, lets orderReportLists sort it in place
 * and reads each list back.
 */
#include "engine/core/model/token_analytics_report.h"

#include <gtest/gtest.h>

#include "base/time.h"
#include "engine/core/model/test_support.h"

namespace oskel::engine {
namespace {

using I = std::optional<std::int64_t>;
using S = std::optional<std::string>;
using Preset = TokenAnalyticsQuery::Preset;
// Adding even 1 to this leaves the signed 64-bit range, which the overflow case of NormalizedInput
// needs.
constexpr std::int64_t kMax = INT64_MAX;

TokenFieldMeasure measure(I value) {
  return TokenFieldMeasure{value, 0, 0, false};
}

// The arguments run total, output, input: the order in which a slice looks for its rank figure,
// not the order of the fields. A figure left out is absent, which differs from zero:
// measures(std::nullopt, 0, 3) ranks on an output of 0.
TokenMeasureSet measures(I total, I output = std::nullopt, I input = std::nullopt) {
  TokenMeasureSet m;
  m.total = measure(total);
  m.output = measure(output);
  m.input = measure(input);
  return m;
}

TEST(TokenFieldMeasure, IsExact) {
  struct Case {
    TokenFieldMeasure m;
    bool exact;
  };
  // After the first, each case breaks one condition: no value, a missing bucket, an excluded
  // bucket, an overflow. The first shows that a figure of 0 is a present value.
  const Case cases[] = {
      {{0, 0, 0, false}, true},  {{std::nullopt, 0, 0, false}, false}, {{5, 1, 0, false}, false},
      {{5, 0, 1, false}, false}, {{kMax, 0, 0, true}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.m.isExact(), c.exact) << c.m.value.value_or(-1);
}

TEST(TokenAnalyticsReport, ModelLabels) {
  // Trimming has to come before the test for emptiness: a model of blanks then counts as absent,
  // and a provider of blanks disappears together with its slash.
  const std::pair<TokenModelKey, const char*> cases[] = {
      {{"anthropic", "  claude-opus\t"}, "anthropic/claude-opus"},
      {{std::nullopt, "gpt-5"}, "gpt-5"},
      {{"openai", std::nullopt}, "openai/(unknown model)"},
      {{"openai", " \t "}, "openai/(unknown model)"},
      {{"   ", std::nullopt}, "unknown model"},
      {{std::nullopt, std::nullopt}, "unknown model"},
  };
  for (const auto& [key, label] : cases) EXPECT_EQ(tokenModelLabel(key), label);
}

TEST(TokenAnalyticsReport, NormalizedInput) {
  using T = TokenInputSemantics;
  struct Case {
    RecordedTokens tokens;
    T semantics;
    I expected;
  };
  // The first case adds 10 + 100 + 5 = 115 and leaves out the output of 1. When the input already
  // includes the cache, the cache counts are not needed, so their absence does no harm there,
  // while excludesCache gives no figure as soon as one of them is absent or negative.
  const Case cases[] = {
      {RecordedTokens(10, 1, 100, 5), T::excludesCache, 115},
      {RecordedTokens(10, 1, 100, std::nullopt), T::excludesCache, std::nullopt},
      {RecordedTokens(10, 1, -1, 5), T::excludesCache, std::nullopt},
      {RecordedTokens(kMax, 1, 1, 0), T::excludesCache, std::nullopt},  // beyond 64 bits
      {RecordedTokens(10, std::nullopt, std::nullopt, std::nullopt), T::includesCache, 10},
      {RecordedTokens(-10, 1, 1, 1), T::includesCache, std::nullopt},
      {RecordedTokens(10, 1, 100, 5), T::unknown, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizedInput(c.tokens, c.semantics), c.expected);
}

TEST(TokenAnalyticsQuery, CustomRanges) {
  struct Case {
    S start, end;
    bool valid;
  };
  // A century is a leap year only when 400 divides it, so 2000 has a 29 February and 1900 has
  // none. "+024-03-01" has the right length and dashes, but a sign is not a digit, though a
  // lenient number parser would take it. A range of one day is valid.
  const Case cases[] = {
      {"2024-02-29", "2024-03-01", true},   // leap day
      {"2000-02-29", "2000-02-29", true},   // leap century
      {"2023-02-29", "2023-03-01", false},  // no leap day in a common year
      {"1900-02-29", "1900-03-01", false},  {"2024-02-30", "2024-03-01", false},
      {"2024-3-01", "2024-03-02", false},   // one-digit month
      {"2024-03-02", "2024-03-01", false},  // start after end
      {"2024-03-01", std::nullopt, false},  {"2024/03/01", "2024-03-02", false},
      {"2024-03-01 ", "2024-03-02", false}, {"+024-03-01", "2024-03-02", false},
  };
  for (const auto& c : cases) {
    TokenAnalyticsQuery q;
    q.preset = Preset::custom;
    q.customStartDay = c.start;
    q.customEndDay = c.end;
    EXPECT_EQ(q.hasValidCustomRange(), c.valid)
        << c.start.value_or("-") << " " << c.end.value_or("-");
    // An invalid custom range must give no range at all, so a caller never receives a guessed or
    // half-filled one.
    EXPECT_EQ(q.rangeDays().has_value(), c.valid);
  }
}

TEST(TokenAnalyticsQuery, PresetRangesEndOnTheDayOfAsOf) {
  TokenAnalyticsQuery q;
  // Noon lies well inside the local day, so the expected days hold in whatever zone the test runs,
  // even if the clocks shift by an hour.
  q.asOf = base::startOfLocalDay({2024, 3, 1}) + 12 * 3600.0;
  using R = TokenAnalyticsQuery::DayRange;
  // The day of asOf counts as one of the days. Seven days back from 1 March 2024 are 24 to 29
  // February, which is six, plus 1 March; thirty are the 29 days of that leap February plus 1
  // March.
  const std::pair<Preset, std::optional<R>> cases[] = {
      {Preset::today, R{"2024-03-01", "2024-03-01"}},
      {Preset::last7Days, R{"2024-02-24", "2024-03-01"}},
      {Preset::last30Days, R{"2024-02-01", "2024-03-01"}},
      {Preset::all, std::nullopt},
      {Preset::custom, std::nullopt},  // no custom days given
  };
  for (const auto& [preset, range] : cases) {
    q.preset = preset;
    EXPECT_EQ(q.rangeDays(), range) << toString(preset);
  }
}

TEST(TokenAnalyticsQuery, PresetText) {
  for (auto p :
       {Preset::today, Preset::last7Days, Preset::last30Days, Preset::custom, Preset::all}) {
    EXPECT_EQ(parseTokenAnalyticsPreset(toString(p)), p);
    testing::roundTrip(std::vector<Preset>{p});
  }
  EXPECT_FALSE(parseTokenAnalyticsPreset("week").has_value());
  // The text differs from the accepted one in a single capital, so this pins that reading is
  // case-sensitive and that an unknown preset is an error, not a default.
  testing::expectReadError<std::vector<Preset>>(R"(["last7days"])");
}

TEST(TokenAnalyticsReport, SourceTagsAndSessionLabels) {
  // Fixed results pin the hash and its lower-case hex form; a change to either would alter the tag
  // of a given root.
  EXPECT_EQ(tokenSourceTag(""), "cbf29ce484222325");
  EXPECT_EQ(tokenSourceTag("a"), "af63dc4c8601ec8c");
  // The tag is held inline: its text survives whole up to sixteen bytes,
  // and tags order as their texts do, bytes past 0x7f included.
  EXPECT_EQ(tokenSourceTag("a").view().size(), 16u);
  EXPECT_EQ(TokenSourceTag().view(), "");
  // Nineteen characters are cut to sixteen. No zero byte is left to end the text, so view() has to
  // fall back on the capacity.
  EXPECT_EQ(TokenSourceTag("0123456789abcdefXYZ").view(), "0123456789abcdef");
  EXPECT_LT(TokenSourceTag("t"), TokenSourceTag("t1"));
  // Bytes compare as unsigned: 0xC2 is 194 and sorts after '1', which is 49. Compared as signed
  // char it would be negative and sort before it.
  EXPECT_LT(TokenSourceTag("t1"), TokenSourceTag("t\xC2"));
  EXPECT_NE(TokenSourceTag("t"), TokenSourceTag("t1"));
  EXPECT_EQ(tokenSessionLabel("s1", "af63dc4c8601ec8c", false), "s1");
  EXPECT_EQ(tokenSessionLabel("s1", "af63dc4c8601ec8c", true), "s1\u00b7af63dc4c8601ec8c");
  EXPECT_EQ(tokenRankBasis(measures(1, 2, 3)), "total");
  // An output of 0 is present and therefore wins over an input of 3; the basis follows presence,
  // not size.
  EXPECT_EQ(tokenRankBasis(measures(std::nullopt, 0, 3)), "output");
  EXPECT_EQ(tokenRankBasis(measures(std::nullopt, std::nullopt, 3)), "input");
  EXPECT_EQ(tokenRankBasis(measures(std::nullopt)), std::nullopt);
}

TEST(TokenAnalyticsReport, ListOrder) {
  TokenAnalyticsReport r;
  r.trend = {{"2024-03-01", {}}, {"2024-02-29", {}}};
  // Devin's output of 500 still ranks below totals of 5, because the basis is compared before the
  // figure. Claude and codex tie on 5 and fall back on the text of the kind; amp has no figure and
  // goes last.
  r.kinds = {{AgentKind::devin, measures(std::nullopt, 500), 1},
             {AgentKind::codex, measures(5), 1},
             {AgentKind::claude, measures(5), 1},
             {AgentKind::amp, measures(std::nullopt), 1},
             {AgentKind::pi, measures(9), 1}};
  // The two models that tie on 7 are ordered by label. The kinds inside "b" start out of order,
  // since the sort must reach into each model slice as well.
  r.models = {{{}, "b", {AgentKind::codex, AgentKind::claude}, measures(7), 1},
              {{}, "a", {}, measures(7), 1},
              {{}, "c", {}, measures(9), 1}};
  // The two "b" sessions agree in kind, identifier and total, so only the source tag can order
  // them. An input of 0 still puts "z" ahead of "x", which has no figure at all.
  r.sessions = {{AgentKind::claude, "x", "t", "x", measures(std::nullopt), S{}, S{}, S{}},
                {AgentKind::codex, "b", "t2", "b", measures(1), S{}, S{}, S{"total"}},
                {AgentKind::codex, "b", "t1", "b", measures(1), S{}, S{}, S{"total"}},
                {AgentKind::claude, "z", "t", "z", measures(std::nullopt, std::nullopt, 0), S{},
                 S{}, S{"input"}}};
  auto row = [](S day, AgentKind kind, std::string session) {
    TokenDetailRow d;
    d.day = std::move(day);
    d.kind = kind;
    d.sessionID = std::move(session);
    return d;
  };
  // Days ascend and the undated row goes last. Within 2024-03-01 claude's "z" comes before codex's
  // "a", so the kind is compared before the session identifier.
  r.details = {row(std::nullopt, AgentKind::amp, "a"), row("2024-03-01", AgentKind::codex, "a"),
               row("2024-03-01", AgentKind::claude, "z"), row("2024-02-29", AgentKind::pi, "z")};

  orderReportLists(r);
  EXPECT_EQ(r.trend[0].day, "2024-02-29");
  std::vector<AgentKind> kinds;
  for (const auto& k : r.kinds) kinds.push_back(k.kind);
  EXPECT_EQ(kinds, (std::vector<AgentKind>{AgentKind::pi, AgentKind::claude, AgentKind::codex,
                                           AgentKind::devin, AgentKind::amp}));
  EXPECT_EQ(r.models[0].label, "c");
  EXPECT_EQ(r.models[1].label, "a");
  EXPECT_EQ(r.models[2].kinds, (std::vector<AgentKind>{AgentKind::claude, AgentKind::codex}));
  std::vector<std::string> sessions;
  for (const auto& s : r.sessions)
    sessions.push_back(s.sessionID.str() + "/" + std::string(s.sourceTag));
  EXPECT_EQ(sessions, (std::vector<std::string>{"b/t1", "b/t2", "z/t", "x/t"}));
  std::vector<std::string> details;
  for (const auto& d : r.details)
    details.push_back(d.day.value_or("-") + " " + std::string(toString(d.kind)));
  EXPECT_EQ(details, (std::vector<std::string>{"2024-02-29 pi", "2024-03-01 claude",
                                               "2024-03-01 codex", "- amp"}));
}

}  // namespace
}  // namespace oskel::engine
