#pragma once
// Standard base64 (RFC 4648, with "=" padding).

#include <optional>
#include <string>
#include <string_view>

namespace oskel::base {

// The decoded bytes, or none when the text is not strict base64: a length
// that is a multiple of four, only the standard alphabet, padding only at
// the end.
std::optional<std::string> decodeBase64(std::string_view text);

// The standard base64 text of the bytes, padded.
std::string encodeBase64(std::string_view bytes);

}  // namespace oskel::base
