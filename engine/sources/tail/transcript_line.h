#pragma once
// Decoding one line of another program's transcript or rollout. The lines
// are outside input: a line larger than `kMaxTranscriptLineBytes` or nested
// deeper than `kMaxTranscriptLineDepth` is not decoded (the reader passes
// over it), and ill-formed UTF-8 is read as U+FFFD rather than losing the
// whole record.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"
#include "engine/core/model/json_coding.h"

namespace oskel::engine {

inline constexpr std::size_t kMaxTranscriptLineBytes = 4 * 1024 * 1024;
inline constexpr int kMaxTranscriptLineDepth = 64;

// The line's JSON object; absent for anything else.
std::optional<Json> decodeTranscriptObject(std::string_view line);

// A member of a decoded record; null when it is missing or `object` is no
// object.
const Json* recordMember(const Json& object, const char* key);
// A text member; absent when missing or of another type.
std::optional<std::string> recordText(const Json& object, const char* key);
// An array whose every element is an object; null for anything else.
const Json* objectArray(const Json* value);
// The record's "timestamp", an internet date-time with or without a fraction.
std::optional<base::Instant> recordTimestamp(const Json& record);

// The host of a URL text ("https://user@host:8080/x" gives "host"); absent
// without a scheme or a host.
std::optional<std::string> urlHost(std::string_view url);

// Whether `needle` occurs in `haystack`; an empty needle always does.
inline bool bytesContain(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

}  // namespace oskel::engine
