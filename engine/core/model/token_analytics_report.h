#pragma once
// A request for token analytics over a range of local days, and the report
// that answers it: totals, a daily trend, slices by kind, model and session,
// and one detail row per bucket. The report builder fills these; the rules
// here fix the labels, the normalised input and the order of the lists.

#include <compare>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/model/agent_kind.h"
#include "engine/core/model/json_coding.h"
#include "engine/core/model/token_analytics.h"
#include "engine/core/model/token_keys.h"

namespace oskel::engine {

struct TokenAnalyticsQuery {
  enum class Preset { today, last7Days, last30Days, custom, all };

  Preset preset = Preset::today;
  std::optional<std::string> customStartDay;  // "yyyy-MM-dd", only with `custom`
  std::optional<std::string> customEndDay;
  std::optional<std::set<AgentKind>> kinds;       // absent: every kind counts
  std::optional<std::set<TokenModelKey>> models;  // absent: every model counts
  // Identifier of the zone in which days are cut and named. Days are cut with
  // the machine's local calendar, so this names the machine's zone.
  std::string timeZone;
  Instant asOf;
  double staleAfter = 0;  // seconds

  struct DayRange {
    std::string startDay;
    std::string endDay;
    bool operator==(const DayRange&) const = default;
  };

  // Both custom days are real calendar days written "yyyy-MM-dd" and the
  // start is not after the end.
  bool hasValidCustomRange() const;
  // First and last day covered; absent for `all` and for an invalid custom range.
  std::optional<DayRange> rangeDays() const;

  bool operator==(const TokenAnalyticsQuery&) const = default;
};

std::string_view toString(TokenAnalyticsQuery::Preset v);
std::optional<TokenAnalyticsQuery::Preset> parseTokenAnalyticsPreset(std::string_view text);
Json toJson(TokenAnalyticsQuery::Preset v);
void fromJson(const Json& j, TokenAnalyticsQuery::Preset& out);

// Exactly ten characters "yyyy-MM-dd" naming a real day of the Gregorian calendar.
bool isCalendarDayText(std::string_view text);

// A sum of one figure over many buckets, with what kept it from being exact.
struct TokenFieldMeasure {
  std::optional<std::int64_t> value;
  std::int64_t missing = 0;
  std::int64_t excluded = 0;
  bool overflowed = false;  // `value` then holds the largest 64-bit value

  bool isExact() const { return value.has_value() && missing == 0 && excluded == 0 && !overflowed; }
  bool operator==(const TokenFieldMeasure&) const = default;
};

struct TokenMeasureSet {
  TokenFieldMeasure input;  // normalised: the cache included
  TokenFieldMeasure output;
  TokenFieldMeasure cacheRead;
  TokenFieldMeasure cacheWrite;
  TokenFieldMeasure total;
  TokenFieldMeasure records;
  std::int64_t partialBuckets = 0;
  std::int64_t bucketCount = 0;
  bool operator==(const TokenMeasureSet&) const = default;
};

struct TokenDayPoint {
  std::string day;
  TokenMeasureSet measures;
  bool operator==(const TokenDayPoint&) const = default;
};

struct TokenKindSlice {
  AgentKind kind = AgentKind::unknown;
  TokenMeasureSet measures;
  std::int64_t sessionCount = 0;
  bool operator==(const TokenKindSlice&) const = default;
};

struct TokenModelSlice {
  TokenModelKey model;
  std::string label;
  std::vector<AgentKind> kinds;  // ascending by text
  TokenMeasureSet measures;
  std::int64_t sessionCount = 0;
  bool operator==(const TokenModelSlice&) const = default;
};

// The tag that tells apart sessions of one identifier under different
// storage roots: at most sixteen bytes, held in the row itself. A report has
// one per session and detail row, and sixteen characters are one more than
// a string keeps without allocating. A longer text is cut at sixteen bytes;
// the tags the report makes are always exactly sixteen hex digits.
class TokenSourceTag {
 public:
  static constexpr std::size_t kCapacity = 16;
  constexpr TokenSourceTag() = default;
  // Implicit, so that a tag reads like the text it holds.
  TokenSourceTag(std::string_view text) {
    std::memcpy(bytes_, text.data(), text.size() < kCapacity ? text.size() : kCapacity);
  }
  TokenSourceTag(const char* text) : TokenSourceTag(std::string_view(text)) {}

  // Unused bytes are zero, so the text ends at the first of them.
  std::string_view view() const {
    const void* end = std::memchr(bytes_, 0, kCapacity);
    return {bytes_,
            end ? static_cast<std::size_t>(static_cast<const char*>(end) - bytes_) : kCapacity};
  }
  operator std::string_view() const { return view(); }
  explicit operator std::string() const { return std::string(view()); }

  bool operator==(const TokenSourceTag& o) const {
    return std::memcmp(bytes_, o.bytes_, kCapacity) == 0;
  }
  std::strong_ordering operator<=>(const TokenSourceTag& o) const {
    return view().compare(o.view()) <=> 0;
  }

 private:
  char bytes_[kCapacity] = {};
};

// The texts of rows are shared: a session's identifier and label, and a
// model's label, are one copy each between all the rows that show them.
struct TokenSessionSlice {
  AgentKind kind = AgentKind::unknown;
  SharedText sessionID;
  TokenSourceTag sourceTag;
  SharedText label;
  TokenMeasureSet measures;
  std::optional<std::string> firstDay;
  std::optional<std::string> lastDay;
  std::optional<std::string> rankBasis;  // "total", "output" or "input"
  bool operator==(const TokenSessionSlice&) const = default;
};

struct TokenDetailRow {
  std::optional<std::string> day;
  AgentKind kind = AgentKind::unknown;
  SharedText sessionID;
  TokenSourceTag sourceTag;
  SharedText sessionLabel;
  TokenModelKey model;
  SharedText modelLabel;
  RecordedTokens tokens;
  std::optional<std::int64_t> normalizedInput;
  TokenInputSemantics inputSemantics = TokenInputSemantics::unknown;
  std::optional<std::int64_t> recordCount;
  bool isComplete = false;
  bool operator==(const TokenDetailRow&) const = default;
};

struct TokenAnalyticsReport {
  TokenAnalyticsQuery::Preset preset = TokenAnalyticsQuery::Preset::today;
  std::string timeZoneIdentifier;
  std::optional<std::string> rangeStartDay;
  std::optional<std::string> rangeEndDay;
  Instant asOf;
  TokenMeasureSet measures;
  TokenMeasureSet undated;
  bool undatedIncluded = false;
  std::vector<TokenDayPoint> trend;
  std::vector<TokenKindSlice> kinds;
  std::vector<TokenModelSlice> models;
  std::vector<TokenSessionSlice> sessions;
  std::vector<TokenDetailRow> details;
  std::vector<std::string> coverage;
  std::optional<Instant> lastCollectedAt;
  std::int64_t sourcesReporting = 0;
  std::int64_t sourcesTotal = 0;
  bool operator==(const TokenAnalyticsReport&) const = default;
};

// "provider/model", "model", "provider/(unknown model)" or "unknown model";
// identifiers trimmed of spaces and tabs, an empty one counting as absent.
std::string tokenModelLabel(const TokenModelKey& model);

// The input with the cache included, by the bucket's semantics; absent for
// unknown semantics, a needed count absent or negative, or a sum beyond 64 bits.
std::optional<std::int64_t> normalizedInput(const RecordedTokens& tokens,
                                            TokenInputSemantics semantics);

// Sixteen lower-case hex digits of the FNV-1a 64 hash of the storage root.
TokenSourceTag tokenSourceTag(std::string_view storageRoot);

// The session identifier, followed by "·" and the source tag when more than
// one session of the report shares the identifier.
std::string tokenSessionLabel(std::string_view sessionID, std::string_view sourceTag,
                              bool identifierShared);

// The figure a slice ranks by: total, else output, else input; the smallest
// 64-bit value when it has none of them.
std::int64_t tokenRankFigure(const TokenMeasureSet& measures);
// "total", "output" or "input": which figure `tokenRankFigure` rests on.
std::optional<std::string> tokenRankBasis(const TokenMeasureSet& measures);

// Sorts the report's lists (stably) into the order they are shown in: slices
// by rank, highest first, where a slice ranked on its total comes before one
// ranked on its output, and that before one ranked on its input.
void orderReportLists(TokenAnalyticsReport& report);

}  // namespace oskel::engine
