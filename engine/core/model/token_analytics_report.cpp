/*
 * Supplies the rules a token report is built with: which days a query covers, how models, sources
 * and sessions are labelled, how input counts are made comparable, and how the finished lists are
 * ordered. Ranking uses the first figure present among total, output and input. The same
 * preference appears in tokenRankFigure, tokenRankBasis and rankOf, so the three must change
 * together.
 */
#include "engine/core/model/token_analytics_report.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <tuple>

#include "base/hash.h"
#include "base/time.h"

namespace oskel::engine {
namespace {
using P = TokenAnalyticsQuery::Preset;
constexpr std::array<base::EnumText<P>, 5> kPresetTexts{{
    {P::today, "today"},
    {P::last7Days, "last7Days"},
    {P::last30Days, "last30Days"},
    {P::custom, "custom"},
    {P::all, "all"},
}};

// Only spaces and tabs are cut, and a text of nothing else counts as absent, so blank identifiers
// fall through to the unknown labels.
std::optional<std::string> trimmed(const std::optional<SharedText>& given) {
  if (!given) return std::nullopt;
  const std::string_view text = *given;
  auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::nullopt;
  auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// A rank figure with no value sorts below every real one.
constexpr std::int64_t kNoRank = std::numeric_limits<std::int64_t>::min();

}  // namespace

std::string_view toString(TokenAnalyticsQuery::Preset v) {
  return base::enumToText(v, kPresetTexts);
}
std::optional<TokenAnalyticsQuery::Preset> parseTokenAnalyticsPreset(std::string_view text) {
  return base::enumFromText(text, kPresetTexts);
}
Json toJson(TokenAnalyticsQuery::Preset v) {
  return Json(std::string(toString(v)));
}
void fromJson(const Json& j, TokenAnalyticsQuery::Preset& out) {
  out = base::enumFromJson(j, kPresetTexts, "token analytics preset");
}

// Formatting the parsed day again and comparing accepts only the exact form that formatDayKey
// writes, which the text comparison of days relies on.
bool isCalendarDayText(std::string_view text) {
  auto day = base::parseDayKey(text);
  return day && base::formatDayKey(*day) == text;
}

bool TokenAnalyticsQuery::hasValidCustomRange() const {
  if (!customStartDay || !customEndDay) return false;
  if (!isCalendarDayText(*customStartDay) || !isCalendarDayText(*customEndDay)) return false;
  // Fixed-width day texts order like the days they name.
  return *customStartDay <= *customEndDay;
}

// Both ends of the range are included. No value means either that all days are wanted or that the
// custom range is invalid; hasValidCustomRange tells the two apart for the custom preset.
std::optional<TokenAnalyticsQuery::DayRange> TokenAnalyticsQuery::rangeDays() const {
  auto lastDays = [&](int count) {
    base::LocalDay end = base::localDayOf(asOf);
    // The end day is itself one of the count, so seven days ending 2024-03-01 start six days
    // earlier, on 2024-02-24.
    return DayRange{base::formatDayKey(base::addDays(end, -(count - 1))), base::formatDayKey(end)};
  };
  switch (preset) {
    case Preset::today:
      return lastDays(1);
    case Preset::last7Days:
      return lastDays(7);
    case Preset::last30Days:
      return lastDays(30);
    case Preset::custom:
      if (!hasValidCustomRange()) return std::nullopt;
      return DayRange{*customStartDay, *customEndDay};
    case Preset::all:
      return std::nullopt;
  }
  return std::nullopt;
}

// A model without a provider shows its bare id, while a provider without a model keeps its name in
// front of "(unknown model)".
std::string tokenModelLabel(const TokenModelKey& model) {
  auto provider = trimmed(model.providerID);
  auto id = trimmed(model.modelID);
  if (provider && id) return *provider + "/" + *id;
  if (id) return *id;
  if (provider) return *provider + "/(unknown model)";
  return "unknown model";
}

// Brings input counts to one meaning, cache included. With the cache excluded, an input of 100, 40
// read and 10 written give 150.
std::optional<std::int64_t> normalizedInput(const RecordedTokens& tokens,
                                            TokenInputSemantics semantics) {
  auto usable = [](const std::optional<std::int64_t>& v) { return v && *v >= 0; };
  switch (semantics) {
    case TokenInputSemantics::includesCache:
      return usable(tokens.input) ? tokens.input : std::nullopt;
    case TokenInputSemantics::excludesCache: {
      // One missing or negative part voids the sum, since a partial figure would pass for a
      // complete one.
      if (!usable(tokens.input) || !usable(tokens.cacheRead) || !usable(tokens.cacheWrite))
        return std::nullopt;
      std::int64_t sum = 0;
      // Overflow gives no value instead of a wrapped one.
      if (__builtin_add_overflow(*tokens.input, *tokens.cacheRead, &sum) ||
          __builtin_add_overflow(sum, *tokens.cacheWrite, &sum))
        return std::nullopt;
      return sum;
    }
    case TokenInputSemantics::unknown:
      return std::nullopt;
  }
  return std::nullopt;
}

TokenSourceTag tokenSourceTag(std::string_view storageRoot) {
  char buffer[TokenSourceTag::kCapacity + 1];
  // Zero padding gives every 64-bit hash sixteen hex digits, and the buffer's extra place takes
  // the terminator that snprintf writes.
  std::snprintf(buffer, sizeof buffer, "%016llx",
                static_cast<unsigned long long>(base::fnv1a64(storageRoot)));
  return std::string_view(buffer, TokenSourceTag::kCapacity);
}

std::string tokenSessionLabel(std::string_view sessionID, std::string_view sourceTag,
                              bool identifierShared) {
  std::string label(sessionID);
  // The tag is added only when the caller says the id is shared, setting apart equal ids by their
  // source after a middle dot.
  if (identifierShared) {
    label += "\u00b7";
    label += sourceTag;
  }
  return label;
}

// This gives the bare figure without its basis, so figures from two slices compare fairly only
// when tokenRankBasis agrees for both.
std::int64_t tokenRankFigure(const TokenMeasureSet& m) {
  if (m.total.value) return *m.total.value;
  if (m.output.value) return *m.output.value;
  if (m.input.value) return *m.input.value;
  return kNoRank;
}

std::optional<std::string> tokenRankBasis(const TokenMeasureSet& m) {
  if (m.total.value) return "total";
  if (m.output.value) return "output";
  if (m.input.value) return "input";
  return std::nullopt;
}

namespace {

// Slices rank first by the figure their rank rests on (a total above an
// output above an input above none), then by that figure: a total and a bare
// output are not comparable amounts, so a slice with a total of 5 stays ahead
// of one with only an output of 500.
struct Rank {
  int basis;
  std::int64_t figure;
  auto operator<=>(const Rank&) const = default;
};

// The defaulted comparison goes by member order, basis before figure, so swapping the members of
// Rank would change the ranking.
Rank rankOf(const TokenMeasureSet& m) {
  if (m.total.value) return {3, *m.total.value};
  if (m.output.value) return {2, *m.output.value};
  if (m.input.value) return {1, *m.input.value};
  return {0, kNoRank};
}

}  // namespace

namespace {

// A stable sort that leaves a list already in order untouched without
// moving its elements (reports mostly arrive ordered).
template <class List, class Less>
void sortStably(List& list, Less less) {
  if (std::is_sorted(list.begin(), list.end(), less)) return;
  std::stable_sort(list.begin(), list.end(), less);
}

}  // namespace

// Sorts every list in place. Each ranked list falls back on texts when ranks tie, so the order
// does not hang on the enum's numbering.
void orderReportLists(TokenAnalyticsReport& report) {
  sortStably(report.trend,
             [](const TokenDayPoint& a, const TokenDayPoint& b) { return a.day < b.day; });

  sortStably(report.kinds, [](const TokenKindSlice& a, const TokenKindSlice& b) {
    auto ra = rankOf(a.measures), rb = rankOf(b.measures);
    // The larger rank comes first, while the tie-break below runs ascending.
    if (ra != rb) return ra > rb;
    return toString(a.kind) < toString(b.kind);
  });

  auto byText = [](AgentKind a, AgentKind b) { return toString(a) < toString(b); };
  for (auto& slice : report.models) sortStably(slice.kinds, byText);
  sortStably(report.models, [](const TokenModelSlice& a, const TokenModelSlice& b) {
    auto ra = rankOf(a.measures), rb = rankOf(b.measures);
    if (ra != rb) return ra > rb;
    return a.label < b.label;
  });

  sortStably(report.sessions, [](const TokenSessionSlice& a, const TokenSessionSlice& b) {
    auto ra = rankOf(a.measures), rb = rankOf(b.measures);
    if (ra != rb) return ra > rb;
    // The source tag comes last, to separate sessions of one kind that have the same id in
    // different storage roots.
    return std::forward_as_tuple(toString(a.kind), a.sessionID, a.sourceTag) <
           std::forward_as_tuple(toString(b.kind), b.sessionID, b.sourceTag);
  });

  sortStably(report.details, [](const TokenDetailRow& a, const TokenDetailRow& b) {
    if (a.day.has_value() != b.day.has_value()) return a.day.has_value();  // undated rows last
    // Past the check above, both rows have a day or neither has. Rows of the same day, and undated
    // ones, go on to the text comparison.
    if (a.day && *a.day != *b.day) return *a.day < *b.day;
    return std::forward_as_tuple(toString(a.kind), a.sessionID, a.sourceTag, a.modelLabel) <
           std::forward_as_tuple(toString(b.kind), b.sessionID, b.sourceTag, b.modelLabel);
  });
}

}  // namespace oskel::engine
