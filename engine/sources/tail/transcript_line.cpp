/*
 * Turns a line of outside input into a JSON object and reads members from it by type, giving an
 * absent result for a wrong shape. Members and arrays come back as pointers into the decoded
 * value, so that value must outlive them unchanged. The URL helper works on plain text alone.
 */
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
    // Repair is tried only after a failed parse, so well-formed lines pay for one pass. The limit
    // becomes the repaired size because a single bad byte can grow into the three bytes of U+FFFD.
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

const Json* objectArray(const Json* value) {
  if (value == nullptr || !value->is_array()) return nullptr;
  // One element of another type rejects the whole array; an empty array passes.
  for (const auto& e : *value)
    if (!e.is_object()) return nullptr;
  return value;
}

std::optional<base::Instant> recordTimestamp(const Json& record) {
  const Json* ts = recordMember(record, "timestamp");
  if (ts == nullptr || !ts->is_string()) return std::nullopt;
  return base::parseInternetDateTimeEither(ts->get_ref<const std::string&>());
}

std::optional<std::string> urlHost(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return std::nullopt;
  for (char c : url.substr(0, scheme)) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '-' || c == '.';
    if (!ok) return std::nullopt;
  }
  std::string_view authority = url.substr(scheme + 3);
  // The path is cut off first, so an "@" inside it cannot be taken for the end of the user part.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  std::string_view host;
  // An IPv6 address has colons of its own, so it ends at the bracket: "[::1]:80" gives "::1".
  if (authority.starts_with("[")) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  for (char c : host)
    if (static_cast<unsigned char>(c) <= 0x20) return std::nullopt;
  if (host.empty()) return std::nullopt;
  return std::string(host);
}

}  // namespace oskel::engine
