#include "engine/sources/tail/transcript_line.h"

#include "base/internet_date_time.h"
#include "base/json.h"
#include "base/utf8.h"

namespace oskel::engine {

std::optional<Json> decodeTranscriptObject(std::string_view line) {
  if (line.size() > kMaxTranscriptLineBytes) return std::nullopt;
  const base::JsonLimits limits{kMaxTranscriptLineBytes, kMaxTranscriptLineDepth};
  auto parsed = base::parseJson(line, limits);
  if (!parsed && !base::isValidUtf8(line)) {
    const std::string clean = base::sanitizeUtf8(line);
    parsed = base::parseJson(clean, base::JsonLimits{clean.size(), kMaxTranscriptLineDepth});
  }
  if (!parsed || !parsed.value().is_object()) return std::nullopt;
  return std::move(parsed).value();
}

const Json* recordMember(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> recordText(const Json& object, const char* key) {
  const Json* v = recordMember(object, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<base::Instant> recordTimestamp(const Json& record) {
  const Json* ts = recordMember(record, "timestamp");
  if (ts == nullptr || !ts->is_string()) return std::nullopt;
  return base::parseInternetDateTimeEither(ts->get_ref<const std::string&>());
}

}  // namespace oskel::engine
