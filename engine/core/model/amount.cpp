/*
 * Reads and writes an amount as a JSON object that holds a value together with its measure
 * quality. Both keys are required, so a number never arrives without a statement of how exact it
 * is.
 */
#include "engine/core/model/amount.h"

namespace oskel::engine {
namespace {

// These texts are the stored form, so changing one makes JSON written earlier unreadable.
constexpr std::array<base::EnumText<MeasureQuality>, 3> kQualityTexts{{
    {MeasureQuality::completeRecorded, "completeRecorded"},
    {MeasureQuality::lowerBound, "lowerBound"},
    {MeasureQuality::estimate, "estimate"},
}};

}  // namespace

std::string_view toString(MeasureQuality quality) { return base::enumToText(quality, kQualityTexts); }

std::optional<MeasureQuality> parseMeasureQuality(std::string_view text) {
  return base::enumFromText(text, kQualityTexts);
}

Json toJson(MeasureQuality quality) { return Json(std::string(toString(quality))); }

// An unknown quality fails, as no member could stand for it.
void fromJson(const Json& j, MeasureQuality& out) { out = base::enumFromJson(j, kQualityTexts, "measure quality"); }

Json toJson(const Amount& v) { return JsonObjectWriter().field("value", v.value).field("quality", v.quality).take(); }

void fromJson(const Json& j, Amount& out) {
  JsonObjectReader r(j, "an amount");
  r.required("value", out.value);
  r.required("quality", out.quality);
}

}  // namespace oskel::engine
