/*
 * Folds token-count lines into counted totals so that repeated or stale lines add nothing. The
 * accumulator first drops such lines, then picks a delta rule by whether totals have interleaved
 * or diverged, adds the delta and records the raw total. The tracker supplies the highest count
 * seen in each field and a window of recent totals, which may stay as stored bytes until first
 * read. Lines must be applied in file order, because each result depends on the state left by
 * those before.
 */
#include "engine/core/tokens/codex_token_totals.h"

#include <algorithm>

#include "engine/core/tokens/token_arithmetic.h"

namespace oskel::engine {
namespace {

__extension__ typedef __int128 Wide;  // sums of four 64-bit counts, times 100

// Gives a - b held within 0 and INT64_MAX. The subtraction is done in 128 bits because INT64_MAX -
// INT64_MIN does not fit in 64.
std::int64_t clampedDifference(std::int64_t a, std::int64_t b) {
  const Wide d = static_cast<Wide>(a) - b;
  if (d <= 0) return 0;
  return d > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(d);
}

// Serves only to judge how close two totals are; it is not a reported count.
Wide sum(const CodexTokenTotals& t) {
  return static_cast<Wide>(t.input) + t.output + t.cached + t.reasoning.value_or(0);
}

// One lower count is enough, so two totals can each be below the other: {1, 5, 0} and {2, 4, 0}. A
// caller that means "nowhere higher" has to test both directions.
bool totalsBelowIn3(const CodexTokenTotals& a, const CodexTokenTotals& b) {
  return a.input < b.input || a.cached < b.cached || a.output < b.output;
}

// The delta functions bind references to this when a baseline is absent, so it must outlive their
// calls.
const CodexTokenTotals kZero{};

}  // namespace

Json toJson(const CodexTokenTotals& v) {
  return JsonObjectWriter()
      .field("input", v.input)
      .field("cached", v.cached)
      .field("output", v.output)
      .optional("reasoning", v.reasoning)
      .take();
}

void fromJson(const Json& j, CodexTokenTotals& out) {
  JsonObjectReader r(j, "Codex token totals");
  r.required("input", out.input);
  r.required("cached", out.cached);
  r.required("output", out.output);
  r.optional("reasoning", out.reasoning);
}

bool CodexTokenMath::totalsEqual(const std::optional<CodexTokenTotals>& a,
                                 const std::optional<CodexTokenTotals>& b) {
  if (!a || !b) return !a && !b;
  return a->input == b->input && a->cached == b->cached && a->output == b->output;
}

bool CodexTokenMath::looksLikeStaleRegression(const CodexTokenTotals& c, const CodexTokenTotals& p,
                                              const CodexTokenTotals& l) {
  // Reasoning takes part only when both totals have it; an absent one is neither lower nor higher.
  const bool bothReasoning = c.reasoning && p.reasoning;
  const bool lower = totalsBelowIn3(c, p) || (bothReasoning && *c.reasoning < *p.reasoning);
  // A repeated or older line is nowhere above the previous total: one above
  // it in any count is a line of its own, however close its sum. Taken for
  // a stale one, a single count too large in one line (a damaged count, or
  // reasoning read up to its output) would make every later line that is
  // lower in that count look stale, and the rest of the file would be lost.
  const bool higher = totalsBelowIn3(p, c) || (bothReasoning && *p.reasoning < *c.reasoning);
  if (!lower || higher) return false;
  const Wide sc = sum(c), sp = sum(p), sl = sum(l);
  // A line without last-request counts arrives with sl = 0 and is therefore never stale, however
  // small its drop.
  if (sp <= 0 || sc <= 0 || sl <= 0) return false;
  // The 98 % test in whole numbers. A larger drop is still stale when twice the last request
  // covers it: from 1000 to 900 needs a last sum of at least 50.
  if (100 * sc >= 98 * sp) return true;
  return sc + 2 * sl >= sp;
}

bool CodexTokenMath::shouldPreferTotalDelta(const std::optional<CodexTokenTotals>& rawBaseline,
                                            const CodexTokenTotals& currentTotal,
                                            const CodexTokenTotals& totalDelta,
                                            const CodexTokenTotals& lastDelta,
                                            bool sawDivergentTotals) {
  if (sawDivergentTotals || !rawBaseline || totalsBelowIn3(currentTotal, *rawBaseline))
    return false;
  // The total's growth wins when the last request covers it in all three counts. With baseline
  // 100, total 120 and last 30, the line adds 20, not 30; with last 15 it adds 15.
  return lastDelta.input >= totalDelta.input && lastDelta.cached >= totalDelta.cached &&
         lastDelta.output >= totalDelta.output;
}

CodexTokenTotals CodexTokenMath::totalDelta(const std::optional<CodexTokenTotals>& from,
                                            const CodexTokenTotals& to) {
  const CodexTokenTotals& p = from ? *from : kZero;
  CodexTokenTotals d{clampedDifference(to.input, p.input), clampedDifference(to.cached, p.cached),
                     clampedDifference(to.output, p.output), std::nullopt};
  // Without a baseline the whole total is new, reasoning included. With one, reasoning needs a
  // value on both sides, or the difference would be unknown.
  if (!from) {
    d.reasoning = to.reasoning;
  } else if (to.reasoning && from->reasoning) {
    d.reasoning = clampedDifference(*to.reasoning, *from->reasoning);
  }
  return d;
}

CodexTokenTotals CodexTokenMath::divergentTotalDelta(
    const std::optional<CodexTokenTotals>& rawBaseline,
    const std::optional<CodexTokenTotals>& countedBaseline, const CodexTokenTotals& x) {
  const CodexTokenTotals& r = rawBaseline ? *rawBaseline : kZero;
  const CodexTokenTotals& k = countedBaseline ? *countedBaseline : kZero;
  // Each field chooses its own baseline. With raw 100 and counted 40, a current 130 adds 30 over
  // the raw baseline, while 70 has dropped below it and adds 30 over the counted one.
  const auto one = [](std::int64_t cur, std::int64_t raw, std::int64_t counted) {
    return cur >= raw ? clampedDifference(cur, raw) : clampedDifference(cur, counted);
  };
  CodexTokenTotals d{one(x.input, r.input, k.input), one(x.cached, r.cached, k.cached),
                     one(x.output, r.output, k.output), std::nullopt};
  if (rawBaseline && countedBaseline && r.reasoning && k.reasoning && x.reasoning)
    d.reasoning = one(*x.reasoning, *r.reasoning, *k.reasoning);
  return d;
}

CodexTokenTotals CodexTokenMath::containedTotalDelta(
    const std::optional<CodexTokenTotals>& watermark,
    const std::optional<CodexTokenTotals>& counted, const CodexTokenTotals& x) {
  const CodexTokenTotals& w = watermark ? *watermark : kZero;
  const CodexTokenTotals& k = counted ? *counted : kZero;
  // Unlike the divergent rule, a count at or above the mark must also exceed what is already
  // counted. With mark 100 and counted 150, a current 160 adds 10, not 60, and 120 adds nothing.
  const auto one = [](std::int64_t cur, std::int64_t mark, std::int64_t count) {
    return cur < mark ? clampedDifference(cur, count)
                      : clampedDifference(cur, std::max(mark, count));
  };
  CodexTokenTotals d{one(x.input, w.input, k.input), one(x.cached, w.cached, k.cached),
                     one(x.output, w.output, k.output), std::nullopt};
  if (watermark && counted && w.reasoning && k.reasoning && x.reasoning)
    d.reasoning = one(*x.reasoning, *w.reasoning, *k.reasoning);
  return d;
}

// Totals that differ only in reasoning count as the same one here.
bool CodexTotalsTracker::isSeen(const CodexTokenTotals& totals) const {
  const auto& seenTotals = seenRawTotals();
  return std::any_of(seenTotals.begin(), seenTotals.end(), [&](const CodexTokenTotals& seen) {
    return CodexTokenMath::totalsEqual(seen, totals);
  });
}

// `rows` must point into the bytes that `owner` holds, since only the view is kept. A null owner
// leaves the list empty, because `settle` runs only while `owner_` is set.
void CodexTotalsTracker::keepStoredRows(TokenStoredBytes owner, std::string_view rows) {
  seen_.clear();
  owner_ = std::move(owner);
  stored_ = rows;
}

// Const, yet it fills `seen_` and releases `owner_`, so the first read of a held tracker has to be
// treated as a write.
void CodexTotalsTracker::settle() const {
  // The local owner keeps the bytes behind `stored_` alive until the scan ends, while the reset
  // member stops later reads from settling again.
  const TokenStoredBytes owner = std::move(owner_);
  owner_.reset();
  // Only rows that the cache file's digest proves this program wrote are
  // kept, and what it writes reads back; rows that did not would leave no
  // seen totals.
  TokenStoredScan scan(stored_);
  if (!readSeenRawRows(scan, seen_) || !scan.atEnd()) seen_.clear();
}

// The array is flat: [1,0,2,null,5,0,3,1] is two totals, the first without reasoning. On failure
// `out` may hold a partly read row, so the caller must discard it.
bool readSeenRawRows(TokenStoredScan& scan, std::vector<CodexTokenTotals>& out) {
  out.clear();
  if (!scan.expect('[')) return false;
  if (scan.take(']')) return true;
  do {
    // Checked before a row is added, so a 65th total fails the read instead of growing the list.
    if (out.size() >= CodexTotalsTracker::kSeenLimit) return scan.fail();
    CodexTokenTotals& row = out.emplace_back();
    if (!scan.integer(row.input) || !scan.expect(',') || !scan.integer(row.cached) ||
        !scan.expect(',') || !scan.integer(row.output) || !scan.expect(','))
      return false;
    // Null must be tried first: `emplace` makes reasoning present even before a number is read
    // into it.
    if (!scan.takeNull() && !scan.integer(row.reasoning.emplace())) return false;
  } while (scan.take(','));
  return scan.expect(']');
}

// Each field rises on its own, so the mark may be a mix that no line carried: {100, 0, 50} and
// then {90, 0, 60} give {100, 0, 60}.
void CodexTotalsTracker::raiseWatermark(const CodexTokenTotals& to) {
  if (!watermark) {
    watermark = to;
    return;
  }
  watermark->input = std::max(watermark->input, to.input);
  watermark->cached = std::max(watermark->cached, to.cached);
  watermark->output = std::max(watermark->output, to.output);
  if (!watermark->reasoning) {
    watermark->reasoning = to.reasoning;
  } else if (to.reasoning) {
    watermark->reasoning = std::max(*watermark->reasoning, *to.reasoning);
  }
}

void CodexTotalsTracker::commitObserved(const CodexTokenTotals& totals) {
  // Raised before the seen check because a total seen before may still bring a higher reasoning
  // count.
  raiseWatermark(totals);
  if (isSeen(totals)) return;
  auto& seen = mutableSeenRawTotals();
  // Makes room for one: at 64 entries it drops the oldest, and a longer list is cut to 63 before
  // the append.
  if (seen.size() >= kSeenLimit)
    seen.erase(seen.begin(),
               seen.begin() + static_cast<std::ptrdiff_t>(seen.size() - kSeenLimit + 1));
  seen.push_back(totals);
}

// The seen totals as four numbers each (reasoning null when absent); older
// caches hold one object each under "seenRawTotals", which reads too.
Json toJson(const CodexTotalsTracker& v) {
  Json rows = Json::array();
  // Reading the list here settles stored rows first.
  for (const CodexTokenTotals& t : v.seenRawTotals()) {
    rows.push_back(t.input);
    rows.push_back(t.cached);
    rows.push_back(t.output);
    rows.push_back(t.reasoning ? Json(*t.reasoning) : Json(nullptr));
  }
  return JsonObjectWriter()
      .optional("watermark", v.watermark)
      .raw("seenRawRows", std::move(rows))
      .field("sawInterleavedTotals", v.sawInterleavedTotals)
      .take();
}

void fromJson(const Json& j, CodexTotalsTracker& out) {
  JsonObjectReader r(j, "a Codex totals tracker");
  r.optional("watermark", out.watermark);
  if (j.is_object() && j.contains("seenRawRows")) {
    if (j.contains("seenRawTotals")) base::throwDecode("seen totals in two forms");
    const Json& rows = j.at("seenRawRows");
    // A length that is not a multiple of four would make the reads below run past the end of the
    // array.
    if (!rows.is_array() || rows.size() % 4 != 0)
      base::throwDecode("seen totals of the wrong width");
    auto& seen = out.mutableSeenRawTotals();
    seen.clear();
    for (std::size_t i = 0; i < rows.size(); i += 4) {
      CodexTokenTotals t;
      t.input = base::readInteger<std::int64_t>(rows[i]);
      t.cached = base::readInteger<std::int64_t>(rows[i + 1]);
      t.output = base::readInteger<std::int64_t>(rows[i + 2]);
      if (!rows[i + 3].is_null()) t.reasoning = base::readInteger<std::int64_t>(rows[i + 3]);
      seen.push_back(t);
    }
  } else {
    r.required("seenRawTotals", out.mutableSeenRawTotals());
  }
  r.required("sawInterleavedTotals", out.sawInterleavedTotals);
  // Applies to both forms; 64 totals pass and 65 are refused.
  if (out.seenRawTotals().size() > CodexTotalsTracker::kSeenLimit)
    base::throwDecode("too many seen totals");
}

CodexTokenTotals CodexTokenAccumulator::apply(const std::optional<CodexTokenTotals>& last,
                                              const std::optional<CodexTokenTotals>& total) {
  CodexTokenTotals base = countedTotals ? *countedTotals : CodexTokenTotals{};
  // Only the first counted line can start reasoning, at 0. The sum below needs it on both sides,
  // so a counted line whose delta lacks reasoning leaves it absent from then on.
  if (!countedTotals && ((last && last->reasoning) || (total && total->reasoning)))
    base.reasoning = 0;

  if (total) {
    if (tracker.isSeen(*total)) return base;
    // Before any watermark exists, a raw baseline that is already set stands in as the previous
    // total.
    const std::optional<CodexTokenTotals> previous =
        tracker.watermark ? tracker.watermark : rawTotalsBaseline;
    if (previous && CodexTokenMath::looksLikeStaleRegression(*total, *previous,
                                                             last ? *last : CodexTokenTotals{}))
      return base;
    // A drop too large to be stale suggests a second counter. Nothing in this method clears the
    // flag, so later lines keep the stricter contained rule.
    if (tracker.watermark && totalsBelowIn3(*total, *tracker.watermark))
      tracker.sawInterleavedTotals = true;
  }
  const std::optional<CodexTokenTotals> baseline =
      tracker.watermark ? tracker.watermark : rawTotalsBaseline;

  CodexTokenTotals x;
  if (total && !last) {
    if (tracker.sawInterleavedTotals) {
      x = CodexTokenMath::containedTotalDelta(baseline, countedTotals, *total);
    } else if (sawDivergentTotals) {
      x = CodexTokenMath::divergentTotalDelta(baseline, countedTotals, *total);
    } else {
      x = CodexTokenMath::totalDelta(baseline, *total);
    }
  } else if (total && last) {
    if (tracker.sawInterleavedTotals) {
      const auto d = CodexTokenMath::containedTotalDelta(baseline, countedTotals, *total);
      // Taking the smaller count per field stops a jump between counters from adding more than the
      // request: a rise from 100 to 500 with a last of 7 adds 7.
      x = CodexTokenTotals{std::min(last->input, d.input), std::min(last->cached, d.cached),
                           std::min(last->output, d.output), std::nullopt};
      if (last->reasoning && d.reasoning) x.reasoning = std::min(*last->reasoning, *d.reasoning);
    } else {
      const auto d = CodexTokenMath::totalDelta(baseline, *total);
      x = CodexTokenMath::shouldPreferTotalDelta(baseline, *total, d, *last, sawDivergentTotals)
              ? d
              : *last;
    }
  } else if (last) {
    x = *last;
  } else {
    return base;
  }

  // Wrapping addition avoids signed overflow, which is undefined in C++.
  CodexTokenTotals counted{wrappingAdd(base.input, x.input), wrappingAdd(base.cached, x.cached),
                           wrappingAdd(base.output, x.output), std::nullopt};
  if (base.reasoning && x.reasoning) counted.reasoning = wrappingAdd(*base.reasoning, *x.reasoning);
  countedTotals = counted;
  if (total) {
    rawTotalsBaseline = *total;
    // A first line with total 1000 and last 10 counts 10, so the two differ and later deltas no
    // longer assume that they agree.
    if (!CodexTokenMath::totalsEqual(*total, counted)) sawDivergentTotals = true;
    // Must come after the delta is worked out; otherwise the watermark would already include this
    // total and its growth would be zero.
    tracker.commitObserved(*total);
  } else {
    // The counted sum stands in for the missing total, so a later total equal to it adds nothing.
    rawTotalsBaseline = counted;
    tracker.raiseWatermark(counted);
  }
  return counted;
}

}  // namespace oskel::engine
