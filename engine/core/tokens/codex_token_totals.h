#pragma once
// The counts of a Codex "token_count" line and the arithmetic that keeps
// them honest: cumulative totals repeat when a line is written twice, go
// backwards when lines arrive out of order or a rollout replays an older
// state, restart on resume or fork, and may disagree with the per-request
// counts. `CodexTokenAccumulator` folds a sequence of such lines into
// counted totals. All arithmetic is on 64-bit counts without undefined
// overflow: differences and sums that a hostile line could push past the
// range wrap or are compared in wider integers.

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/core/model/json_coding.h"

namespace oskel::engine {

struct CodexTokenTotals {
  std::int64_t input = 0;
  std::int64_t cached = 0;
  std::int64_t output = 0;
  std::optional<std::int64_t> reasoning;
  bool operator==(const CodexTokenTotals&) const = default;
};
Json toJson(const CodexTokenTotals& v);
void fromJson(const Json& j, CodexTokenTotals& out);

struct CodexTokenMath {
  CodexTokenMath() = delete;

  // Equal three counts (reasoning not compared); both absent is equal.
  static bool totalsEqual(const std::optional<CodexTokenTotals>& a,
                          const std::optional<CodexTokenTotals>& b);
  // `current` is lower than `previous` but close enough to be a stale or
  // repeated line rather than a reset.
  static bool looksLikeStaleRegression(const CodexTokenTotals& current,
                                       const CodexTokenTotals& previous,
                                       const CodexTokenTotals& last);
  static bool shouldPreferTotalDelta(const std::optional<CodexTokenTotals>& rawBaseline,
                                     const CodexTokenTotals& currentTotal,
                                     const CodexTokenTotals& totalDelta,
                                     const CodexTokenTotals& lastDelta, bool sawDivergentTotals);
  static CodexTokenTotals totalDelta(const std::optional<CodexTokenTotals>& from,
                                     const CodexTokenTotals& to);
  static CodexTokenTotals divergentTotalDelta(
      const std::optional<CodexTokenTotals>& rawBaseline,
      const std::optional<CodexTokenTotals>& countedBaseline, const CodexTokenTotals& current);
  static CodexTokenTotals containedTotalDelta(const std::optional<CodexTokenTotals>& watermark,
                                              const std::optional<CodexTokenTotals>& counted,
                                              const CodexTokenTotals& current);
};

struct CodexTotalsTracker {
  static constexpr std::size_t kSeenLimit = 64;

  std::optional<CodexTokenTotals> watermark;
  std::vector<CodexTokenTotals> seenRawTotals;  // oldest first
  bool sawInterleavedTotals = false;

  bool isSeen(const CodexTokenTotals& totals) const;
  void raiseWatermark(const CodexTokenTotals& to);
  void commitObserved(const CodexTokenTotals& totals);
  bool operator==(const CodexTotalsTracker&) const = default;
};
Json toJson(const CodexTotalsTracker& v);
void fromJson(const Json& j, CodexTotalsTracker& out);

struct CodexTokenAccumulator {
  std::optional<CodexTokenTotals> countedTotals;
  std::optional<CodexTokenTotals> rawTotalsBaseline;
  bool sawDivergentTotals = false;
  CodexTotalsTracker tracker;

  // One token-count line: the last request's counts and the cumulative
  // total, either of which may be missing. Returns the counted totals.
  CodexTokenTotals apply(const std::optional<CodexTokenTotals>& last,
                         const std::optional<CodexTokenTotals>& total);
};

}  // namespace oskel::engine
