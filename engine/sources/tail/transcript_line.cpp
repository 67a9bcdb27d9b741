#include "engine/sources/tail/transcript_line.h"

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

}  // namespace oskel::engine
