/*
 * Converts hourly output records to and from JSON and computes how much of a total the hours
 * account for. A partition stores only its total and hours; the attributed and unattributed parts
 * are computed on demand. The coverage records, by contrast, carry both parts as stored numbers,
 * which pass through unchanged.
 */
#include "engine/core/model/hourly_output.h"

namespace oskel::engine {
namespace {
using B = OutputTimestampBasis;
// These names are the JSON form, so renaming one would make records written earlier unreadable.
constexpr std::array<base::EnumText<B>, 10> kTimestampBasisTexts{{
    {B::assistantMessage, "assistantMessage"},
    {B::tokenCountEvent, "tokenCountEvent"},
    {B::bareUsageEvent, "bareUsageEvent"},
    {B::lastAcceptedTokenEventFallback, "lastAcceptedTokenEventFallback"},
    {B::responseMetrics, "responseMetrics"},
    {B::nodeCreatedFallback, "nodeCreatedFallback"},
    {B::messageCreated, "messageCreated"},
    {B::messageUpdatedFallback, "messageUpdatedFallback"},
    {B::messageCreatedColumnFallback, "messageCreatedColumnFallback"},
    {B::cachedEventBasisUnavailable, "cachedEventBasisUnavailable"},
}};

// Signed overflow is undefined behaviour in C++, so the sum is made in unsigned arithmetic, which
// wraps. The largest value plus 1 becomes the smallest.
std::int64_t wrappingAdd(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t wrappingSub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
}  // namespace

std::string_view toString(OutputTimestampBasis v) {
  return base::enumToText(v, kTimestampBasisTexts);
}
std::optional<OutputTimestampBasis> parseOutputTimestampBasis(std::string_view t) {
  return base::enumFromText(t, kTimestampBasisTexts);
}
Json toJson(OutputTimestampBasis v) {
  return Json(std::string(toString(v)));
}
void fromJson(const Json& j, OutputTimestampBasis& out) {
  out = base::enumFromJson(j, kTimestampBasisTexts, "timestamp basis");
}

// `bases` has its own encoding here and must be read with the matching fromJsonAlternating.
// ClientHourlyCoverage writes its `bases` as a plain field, so the two forms are not
// interchangeable.
Json toJson(const TokenOutputHour& v) {
  return JsonObjectWriter()
      .field("start", v.start)
      .field("model", v.model)
      .field("output", v.output)
      .raw("bases", toJsonAlternating(v.bases))
      .take();
}

void fromJson(const Json& j, TokenOutputHour& out) {
  JsonObjectReader r(j, "an output hour");
  r.required("start", out.start);
  r.required("model", out.model);
  r.required("output", out.output);
  r.requiredWith("bases", [&](const Json& v) { fromJsonAlternating(v, out.bases); });
}

// No hours give 0. The sum wraps on overflow and raises no error.
std::int64_t TokenOutputPartition::attributed() const {
  std::int64_t sum = 0;
  for (const auto& h : hours) sum = wrappingAdd(sum, h.output);
  return sum;
}

// Without a total the remainder is unknown, not zero. The result is not clamped: a total of 500
// with hours adding up to 700 gives -200, so callers must expect negative values.
std::optional<std::int64_t> TokenOutputPartition::unattributed() const {
  if (!total) return std::nullopt;
  return wrappingSub(*total, attributed());
}

Json toJson(const TokenOutputPartition& v) {
  return JsonObjectWriter().optional("total", v.total).field("hours", v.hours).take();
}

// The total and the hours are not checked against each other on reading.
void fromJson(const Json& j, TokenOutputPartition& out) {
  JsonObjectReader r(j, "an output partition");
  r.optional("total", out.total);
  r.required("hours", out.hours);
}

Json toJson(const DayHourlyOutput& v) {
  return JsonObjectWriter()
      .field("day", v.day)
      .field("timeZoneID", v.timeZoneID)
      .field("model", v.model)
      .field("partition", v.partition)
      .take();
}

void fromJson(const Json& j, DayHourlyOutput& out) {
  JsonObjectReader r(j, "a day's hourly output");
  r.required("day", out.day);
  r.required("timeZoneID", out.timeZoneID);
  r.required("model", out.model);
  r.required("partition", out.partition);
}

// Both optional numbers are written only when present, so a reader can tell an unreported output
// from a reported zero.
Json toJson(const ClientHourlyCoverage& v) {
  return JsonObjectWriter()
      .field("client", v.client)
      .field("attributionAvailable", v.attributionAvailable)
      .optional("reportedOutput", v.reportedOutput)
      .field("attributedOutput", v.attributedOutput)
      .optional("unattributedOutput", v.unattributedOutput)
      .field("bases", v.bases)
      .take();
}

// Takes unattributedOutput as given and does not recompute it from the reported and attributed
// amounts.
void fromJson(const Json& j, ClientHourlyCoverage& out) {
  JsonObjectReader r(j, "a client's hourly coverage");
  r.required("client", out.client);
  r.required("attributionAvailable", out.attributionAvailable);
  r.optional("reportedOutput", out.reportedOutput);
  r.required("attributedOutput", out.attributedOutput);
  r.optional("unattributedOutput", out.unattributedOutput);
  r.required("bases", out.bases);
}

Json toJson(const DayHourlyCoverage& v) {
  return JsonObjectWriter()
      .field("attributedOutput", v.attributedOutput)
      .optional("unattributedOutput", v.unattributedOutput)
      .field("clients", v.clients)
      .field("timeZoneRebucketExact", v.timeZoneRebucketExact)
      .field("persisted", v.persisted)
      .optional("observedThrough", v.observedThrough)
      .take();
}

// `clients` must be present even when the list is empty, whereas a missing observedThrough is
// accepted and stays unset.
void fromJson(const Json& j, DayHourlyCoverage& out) {
  JsonObjectReader r(j, "a day's hourly coverage");
  r.required("attributedOutput", out.attributedOutput);
  r.optional("unattributedOutput", out.unattributedOutput);
  r.required("clients", out.clients);
  r.required("timeZoneRebucketExact", out.timeZoneRebucketExact);
  r.required("persisted", out.persisted);
  r.optional("observedThrough", out.observedThrough);
}

}  // namespace oskel::engine
