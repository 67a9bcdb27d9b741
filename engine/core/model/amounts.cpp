/*
 * Turns token figures and their quality marks into JSON and back. Each enum has one table of texts
 * behind all its conversions, so writing and reading can't drift apart. Structs are written by a
 * chained JsonObjectWriter that ends in take() and read through a JsonObjectReader under the same
 * keys. A key read with required must be present, while one read with optional may be missing or
 * null.
 */
#include "engine/core/model/amounts.h"

namespace oskel::engine {
namespace {
// These texts are the stored form and are matched whole: "complete" is refused where
// "completeRecorded" is accepted. Renaming one makes JSON written with the earlier text
// unreadable.
constexpr std::array<base::EnumText<MeasureQuality>, 3> kQualityTexts{{
    {MeasureQuality::completeRecorded, "completeRecorded"},
    {MeasureQuality::lowerBound, "lowerBound"},
    {MeasureQuality::estimate, "estimate"},
}};
constexpr std::array<base::EnumText<InputSemantics>, 3> kSemanticsTexts{{
    {InputSemantics::includesCache, "includesCache"},
    {InputSemantics::excludesCache, "excludesCache"},
    {InputSemantics::unknown, "unknown"},
}};
}  // namespace

std::string_view toString(MeasureQuality v) {
  return base::enumToText(v, kQualityTexts);
}
std::optional<MeasureQuality> parseMeasureQuality(std::string_view t) {
  return base::enumFromText(t, kQualityTexts);
}
Json toJson(MeasureQuality v) {
  return Json(std::string(toString(v)));
}
void fromJson(const Json& j, MeasureQuality& out) {
  out = base::enumFromJson(j, kQualityTexts, "measure quality");
}

std::string_view toString(InputSemantics v) {
  return base::enumToText(v, kSemanticsTexts);
}
std::optional<InputSemantics> parseInputSemantics(std::string_view t) {
  return base::enumFromText(t, kSemanticsTexts);
}
Json toJson(InputSemantics v) {
  return Json(std::string(toString(v)));
}
void fromJson(const Json& j, InputSemantics& out) {
  out = base::enumFromJson(j, kSemanticsTexts, "input semantics");
}

Json toJson(const Amount& v) {
  return JsonObjectWriter().field("value", v.value).field("quality", v.quality).take();
}

// A number without its quality is refused rather than given the struct's default,
// completeRecorded.
void fromJson(const Json& j, Amount& out) {
  JsonObjectReader r(j, "an amount");
  r.required("value", out.value);
  r.required("quality", out.quality);
}

// Unknown figures leave no key, so an all-default value becomes {"inputSemantics":"unknown"}. A
// known 0 is still written, which keeps it apart from "not known".
Json toJson(const TokenAmounts& v) {
  return JsonObjectWriter()
      .optional("input", v.input)
      .optional("output", v.output)
      .optional("cacheRead", v.cacheRead)
      .optional("cacheWrite5m", v.cacheWrite5m)
      .optional("cacheWrite1h", v.cacheWrite1h)
      .optional("cacheWriteUnsplit", v.cacheWriteUnsplit)
      .optional("reasoningOutput", v.reasoningOutput)
      .optional("reportedTotal", v.reportedTotal)
      .field("inputSemantics", v.inputSemantics)
      .take();
}

void fromJson(const Json& j, TokenAmounts& out) {
  JsonObjectReader r(j, "token amounts");
  r.optional("input", out.input);
  r.optional("output", out.output);
  r.optional("cacheRead", out.cacheRead);
  r.optional("cacheWrite5m", out.cacheWrite5m);
  r.optional("cacheWrite1h", out.cacheWrite1h);
  r.optional("cacheWriteUnsplit", out.cacheWriteUnsplit);
  r.optional("reasoningOutput", out.reasoningOutput);
  r.optional("reportedTotal", out.reportedTotal);
  // Required although the struct has a default: unknown has to be stated in the JSON, not inferred
  // from a gap.
  r.required("inputSemantics", out.inputSemantics);
}

// JSON has no number for infinity, so encoding a rate with an infinite outputPerMinute fails.
Json toJson(const TokenRate& v) {
  return JsonObjectWriter()
      .field("outputPerMinute", v.outputPerMinute)
      .field("interval", v.interval)
      .field("quality", v.quality)
      .field("expiresAt", v.expiresAt)
      .take();
}

void fromJson(const Json& j, TokenRate& out) {
  JsonObjectReader r(j, "a token rate");
  r.required("outputPerMinute", out.outputPerMinute);
  r.required("interval", out.interval);
  r.required("quality", out.quality);
  r.required("expiresAt", out.expiresAt);
}

}  // namespace oskel::engine
