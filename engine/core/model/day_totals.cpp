/*
 * Converts money, hourly, per-model, daily and fleet figures to and from JSON. The types nest:
 * FleetTotals holds a DayTotals, which holds the hour and model entries and an optional APIValue
 * with its Money, so one bad value deep inside makes the whole read fail. The writer and the
 * reader of a type must agree on each key, or a required field fails to read and an optional one
 * does not come back.
 */
#include "engine/core/model/day_totals.h"

namespace oskel::engine {

// The parts are written unscaled. 1.5 USD held as 1500000 with exponent 6 keeps both numbers and
// reads back as an equal Money, which dividing out the exponent would prevent.
Json toJson(const Money& v) {
  return JsonObjectWriter()
      .field("minorUnits", v.minorUnits)
      .field("currency", v.currency)
      .field("exponent", v.exponent)
      .take();
}

void fromJson(const Json& j, Money& out) {
  JsonObjectReader r(j, "an amount of money");
  r.required("minorUnits", out.minorUnits);
  r.required("currency", out.currency);
  r.required("exponent", out.exponent);
}

Json toJson(const APIValue& v) {
  return JsonObjectWriter()
      .field("pricedValue", v.pricedValue)
      .field("priceTableID", v.priceTableID)
      .field("pricedOutput", v.pricedOutput)
      .field("unpricedOutput", v.unpricedOutput)
      .field("quality", v.quality)
      .optional("priceDate", v.priceDate)
      .take();
}

void fromJson(const Json& j, APIValue& out) {
  JsonObjectReader r(j, "an API value");
  r.required("pricedValue", out.pricedValue);
  r.required("priceTableID", out.priceTableID);
  r.required("pricedOutput", out.pricedOutput);
  // Needed to judge pricedValue: with 900 priced and 100 unpriced, a tenth of the output is
  // missing from the price.
  r.required("unpricedOutput", out.unpricedOutput);
  r.required("quality", out.quality);
  r.optional("priceDate", out.priceDate);
}

Json toJson(const HourOutput& v) {
  return JsonObjectWriter().field("interval", v.interval).optional("output", v.output).take();
}

void fromJson(const Json& j, HourOutput& out) {
  JsonObjectReader r(j, "an hour's output");
  r.required("interval", out.interval);
  // No key means the hour's output is not known; an hour known to have produced nothing carries an
  // Amount of 0.
  r.optional("output", out.output);
}

Json toJson(const ModelOutput& v) {
  return JsonObjectWriter().optional("model", v.model).optional("output", v.output).take();
}

// Both keys may be absent, so {} reads as an unknown amount from an unknown model.
void fromJson(const Json& j, ModelOutput& out) {
  JsonObjectReader r(j, "a model's output");
  r.optional("model", out.model);
  r.optional("output", out.output);
}

// Both lists are written even when empty, as [], because the reader requires their keys.
Json toJson(const DayTotals& v) {
  return JsonObjectWriter()
      .field("interval", v.interval)
      .field("timeZoneID", v.timeZoneID)
      .field("tokens", v.tokens)
      .field("hourlyOutput", v.hourlyOutput)
      .field("modelOutput", v.modelOutput)
      .field("completedRuns", v.completedRuns)
      .field("startedRuns", v.startedRuns)
      .optional("agentSeconds", v.agentSeconds)
      .optional("longestRunSeconds", v.longestRunSeconds)
      .optional("peakConcurrentRuns", v.peakConcurrentRuns)
      .field("intervalCoverageComplete", v.intervalCoverageComplete)
      .optional("apiValue", v.apiValue)
      .optional("runCoverage", v.runCoverage)
      .optional("agentTimeClock", v.agentTimeClock)
      .optional("hourlyCoverage", v.hourlyCoverage)
      .take();
}

// Eight keys are required and seven are optional. completedRuns and startedRuns have no form for
// "not known" and must be present, whereas the seconds and the peak may be missing.
void fromJson(const Json& j, DayTotals& out) {
  JsonObjectReader r(j, "a day's totals");
  r.required("interval", out.interval);
  r.required("timeZoneID", out.timeZoneID);
  r.required("tokens", out.tokens);
  r.required("hourlyOutput", out.hourlyOutput);
  r.required("modelOutput", out.modelOutput);
  r.required("completedRuns", out.completedRuns);
  r.required("startedRuns", out.startedRuns);
  r.optional("agentSeconds", out.agentSeconds);
  r.optional("longestRunSeconds", out.longestRunSeconds);
  r.optional("peakConcurrentRuns", out.peakConcurrentRuns);
  r.required("intervalCoverageComplete", out.intervalCoverageComplete);
  r.optional("apiValue", out.apiValue);
  r.optional("runCoverage", out.runCoverage);
  r.optional("agentTimeClock", out.agentTimeClock);
  r.optional("hourlyCoverage", out.hourlyCoverage);
}

Json toJson(const FleetTotals& v) {
  return JsonObjectWriter()
      .field("runningAgents", v.runningAgents)
      .field("waitingAgents", v.waitingAgents)
      .optional("pendingShortRuns", v.pendingShortRuns)
      .field("today", v.today)
      .take();
}

void fromJson(const Json& j, FleetTotals& out) {
  JsonObjectReader r(j, "fleet totals");
  r.required("runningAgents", out.runningAgents);
  r.required("waitingAgents", out.waitingAgents);
  // Optional so that a missing count stays apart from a count of 0.
  r.optional("pendingShortRuns", out.pendingShortRuns);
  r.required("today", out.today);
}

}  // namespace oskel::engine
