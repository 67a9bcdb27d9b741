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
#include <string_view>
#include <vector>

#include "engine/core/model/json_coding.h"
#include "engine/core/tokens/token_stored_scan.h"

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

// Seen totals restored from a cache file this program wrote may stay as
// their stored bytes until something reads them.
class CodexTotalsTracker {
 public:
  static constexpr std::size_t kSeenLimit = 64;

  std::optional<CodexTokenTotals> watermark;
  bool sawInterleavedTotals = false;

  // Oldest first.
  const std::vector<CodexTokenTotals>& seenRawTotals() const {
    if (owner_) settle();
    return seen_;
  }
  std::vector<CodexTokenTotals>& mutableSeenRawTotals() {
    if (owner_) settle();
    return seen_;
  }
  // Keeps the seen totals as their stored rows `rows` (the array
  // `readSeenRawRows` reads) within `owner` until they are read.
  void keepStoredRows(TokenStoredBytes owner, std::string_view rows);
  bool heldStored() const { return owner_ != nullptr; }

  bool isSeen(const CodexTokenTotals& totals) const;
  void raiseWatermark(const CodexTokenTotals& to);
  void commitObserved(const CodexTokenTotals& totals);
  bool operator==(const CodexTotalsTracker& other) const {
    return watermark == other.watermark && sawInterleavedTotals == other.sawInterleavedTotals &&
           seenRawTotals() == other.seenRawTotals();
  }

 private:
  void settle() const;

  mutable std::vector<CodexTokenTotals> seen_;
  mutable TokenStoredBytes owner_;
  std::string_view stored_;
};
// The stored seen totals: an array of four numbers a totals, the reasoning
// one null when absent, at most `kSeenLimit` totals.
bool readSeenRawRows(TokenStoredScan& scan, std::vector<CodexTokenTotals>& out);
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
