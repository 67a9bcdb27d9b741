#include "base/json.h"

namespace oskel::base {

int jsonNestingDepth(std::string_view text, int stopAbove) {
  int depth = 0;
  int deepest = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > deepest) {
          deepest = depth;
          if (deepest > stopAbove) return deepest;
        }
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

Expected<Json> parseJson(std::string_view text, const JsonLimits& limits) {
  if (text.size() > limits.maxBytes) {
    return Error{"JSON text of " + std::to_string(text.size()) + " bytes exceeds the limit of " +
                 std::to_string(limits.maxBytes)};
  }
  if (jsonNestingDepth(text, limits.maxDepth) > limits.maxDepth) {
    return Error{"JSON nesting deeper than " + std::to_string(limits.maxDepth)};
  }
  // The parser takes a NUL byte for the end of the text and would accept
  // whatever came before it; JSON has no place for a raw NUL, in a string or
  // outside one.
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    return Error{"malformed JSON: NUL byte at offset " + std::to_string(nul)};
  }
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    return Error{std::string("malformed JSON: ") + e.what()};
  }
}

const char* jsonTypeName(const Json& value) { return value.type_name(); }

}  // namespace oskel::base
