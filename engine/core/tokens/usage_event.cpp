/*
 * Folds usage events into running sums per session and per model, and converts events and sums to
 * and from JSON. SessionAccum::add passes an event to the session's sums and to those of its
 * model, then moves the latest times forward; modelRecords reads the result out, sorted. Repeated
 * events are not filtered here, so a caller that adds one usage twice counts it twice.
 */
#include "engine/core/tokens/usage_event.h"

#include <algorithm>

#include "base/utf8.h"
#include "engine/core/access/scan_work.h"
#include "engine/core/tokens/token_arithmetic.h"

namespace oskel::engine {

Json toJson(const UsageEvent& v) {
  return JsonObjectWriter()
      .field("sessionID", v.sessionID)
      .field("dedupKey", v.dedupKey)
      .optional("input", v.input)
      .optional("output", v.output)
      .optional("reasoning", v.reasoning)
      .optional("cacheRead", v.cacheRead)
      .optional("cacheWrite", v.cacheWrite)
      .optional("total", v.total)
      .optional("eventAt", v.eventAt)
      .field("model", v.model)
      .optional("hourlyBasis", v.hourlyBasis)
      .take();
}

void fromJson(const Json& j, UsageEvent& out) {
  JsonObjectReader r(j, "a usage event");
  r.required("sessionID", out.sessionID);
  r.required("dedupKey", out.dedupKey);
  r.optional("input", out.input);
  r.optional("output", out.output);
  r.optional("reasoning", out.reasoning);
  r.optional("cacheRead", out.cacheRead);
  r.optional("cacheWrite", out.cacheWrite);
  r.optional("total", out.total);
  r.optional("eventAt", out.eventAt);
  r.required("model", out.model);
  r.optional("hourlyBasis", out.hourlyBasis);
}

void UsageTotals::fold(std::optional<std::int64_t>& field, std::optional<std::int64_t> value,
                       int index) {
  // An absent figure leaves the sum and its count as they were, while a reported 0 counts. After 5
  // and then absent, the sum is 5, its count 1 and eventCount 2.
  if (!value) return;
  addWrapping(field, *value);
  ++reportedCounts[index];
}

void UsageTotals::add(const UsageEvent& event) {
  ++eventCount;
  fold(input, event.input, 0);
  fold(output, event.output, 1);
  fold(cacheRead, event.cacheRead, 2);
  fold(cacheWrite, event.cacheWrite, 3);
  fold(total, event.total, 4);
}

// A figure that no event reported has no entry, and so is not partial. With three events, a count
// of 3 is complete and a count of 2 is partial.
bool UsageTotals::partialCoverage() const {
  if (eventCount < 1) return false;
  return std::any_of(reportedCounts.begin(), reportedCounts.end(),
                     [&](const auto& p) { return p.second >= 1 && p.second <= eventCount - 1; });
}

RecordedTokens UsageTotals::recorded() const {
  return RecordedTokens(input, output, cacheRead, cacheWrite, total);
}

Json toJson(const UsageTotals& v) {
  Json counts = Json::object();
  for (const auto& [index, count] : v.reportedCounts) counts[std::to_string(index)] = count;
  return JsonObjectWriter()
      .optional("input", v.input)
      .optional("output", v.output)
      .optional("cacheRead", v.cacheRead)
      .optional("cacheWrite", v.cacheWrite)
      .optional("total", v.total)
      .field("eventCount", v.eventCount)
      .raw("reportedCounts", std::move(counts))
      .take();
}

void fromJson(const Json& j, UsageTotals& out) {
  JsonObjectReader r(j, "usage totals");
  r.optional("input", out.input);
  r.optional("output", out.output);
  r.optional("cacheRead", out.cacheRead);
  r.optional("cacheWrite", out.cacheWrite);
  r.optional("total", out.total);
  r.required("eventCount", out.eventCount);
  std::map<std::string, std::int64_t> counts;
  r.required("reportedCounts", counts);
  // Cleared so that entries already in out do not survive the decode.
  out.reportedCounts.clear();
  for (const auto& [text, count] : counts) {
    // Exactly one digit from 0 to 4 passes: "04" and "7" are rejected. The sums in out are already
    // overwritten by then, so a failed decode leaves it half read.
    if (text.size() != 1 || text[0] < '0' || text[0] > '4')
      base::throwDecode("reported count index out of range");
    out.reportedCounts[text[0] - '0'] = count;
  }
}

TokenModelEventOrder::Key TokenModelEventOrder::key(Instant at, const TokenModelKey& model) {
  return {at, model.providerID.value_or("").str(), model.modelID.value_or("").str()};
}

// The tuple's own < would compare bytes, so an accented letter and its decomposed spelling would
// differ; here they tie.
bool TokenModelEventOrder::less(const Key& a, const Key& b) {
  if (std::get<0>(a) != std::get<0>(b)) return std::get<0>(a) < std::get<0>(b);
  if (int c = base::compareNfcCodePoints(std::get<1>(a), std::get<1>(b)); c != 0) return c < 0;
  return base::compareNfcCodePoints(std::get<2>(a), std::get<2>(b)) < 0;
}

void SessionAccum::add(const UsageEvent& event, bool outputActivityEnabled) {
  ScanWork::add(ScanWork::Counter::sessionsFolded, 1);
  if (outputActivityEnabled) {
    if (!outputActivity) outputActivity.emplace();
    outputActivity->add(event.output, event.eventAt, event.hourlyBasis, false);
  }
  totals.add(event);
  // An event naming no model still gets an entry, under the key with both ids absent.
  byModel[event.model].add(event);
  // An undated event is in the sums by now but cannot move either time below.
  if (!event.eventAt) return;
  if (!lastEventAt || *lastEventAt < *event.eventAt) lastEventAt = event.eventAt;
  if (!event.model.providerID && !event.model.modelID) return;
  // At equal times the greater provider, then model, wins, so arrival order matters only between
  // ids that compare equal, where the first stays.
  if (!latestModelEvent ||
      TokenModelEventOrder::less(
          TokenModelEventOrder::key(latestModelEvent->at, latestModelEvent->model),
          TokenModelEventOrder::key(*event.eventAt, event.model))) {
    latestModelEvent = ModelEvent{*event.eventAt, event.model};
  }
}

std::optional<std::vector<ModelTokenRecord>> SessionAccum::modelRecords(bool parentComplete) const {
  if (byModel.empty()) return std::nullopt;
  std::vector<ModelTokenRecord> records;
  records.reserve(byModel.size());
  for (const auto& [model, sums] : byModel) {
    // A model with a partial figure stays incomplete even when the caller passes true for the
    // parent.
    records.push_back(
        ModelTokenRecord{model, sums.recorded(), parentComplete && !sums.partialCoverage()});
  }
  // Descending by (total, provider, model).
  std::stable_sort(records.begin(), records.end(),
                   [](const ModelTokenRecord& a, const ModelTokenRecord& b) {
                     // -1 puts an absent total after a reported 0.
                     const std::int64_t ta = a.tokens.total.value_or(-1);
                     const std::int64_t tb = b.tokens.total.value_or(-1);
                     if (ta != tb) return ta > tb;
                     if (int c = base::compareNfcCodePoints(a.model.providerID.value_or(""),
                                                            b.model.providerID.value_or(""));
                         c != 0) {
                       return c > 0;
                     }
                     // Models that still tie, such as an absent and an empty id, keep the order of
                     // byModel.
                     return base::compareNfcCodePoints(a.model.modelID.value_or(""),
                                                       b.model.modelID.value_or("")) > 0;
                   });
  return records;
}

}  // namespace oskel::engine
