// The shop's own JSON reader and its base64url, one chosen by the first
// byte (even: JSON, odd: base64url). Properties: the reader takes exactly
// the JSON texts of at most 32 levels whose numbers a double holds, and
// reads them as nlohmann does (integers, numbers, strings, the last of
// repeated names); base64url text decodes to bytes that encode back to it.

#include <cmath>

#include "base/json.h"
#include "fuzz/fuzz_check.h"
#include "shop/store/signed_text.h"
#include "shop/store/value_formats.h"

using namespace oskel;

namespace {

// The deepest nesting of arrays and objects, strings skipped.
int Depth(std::string_view text) {
  int depth = 0, deepest = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// Whether a \u escape names a surrogate, which the judge reads as a letter.
bool SurrogateEscape(std::string_view text) {
  for (std::size_t at = text.find("\\u"); at != std::string_view::npos && at + 3 < text.size();
       at = text.find("\\u", at + 1))
    if ((text[at + 2] == 'd' || text[at + 2] == 'D') &&
        std::string_view("89abcdefABCDEF").find(text[at + 3]) != std::string_view::npos)
      return true;
  return false;
}

bool Same(const shop::JsonValue& ours, const base::Json& theirs) {
  using Kind = shop::JsonValue::Kind;
  switch (ours.kind) {
    case Kind::Null:
      return theirs.is_null();
    case Kind::Bool:
      return theirs.is_boolean() && theirs.get<bool>() == ours.boolean;
    case Kind::Integral:
      return (theirs.is_number_integer() && !theirs.is_number_unsigned() &&
              theirs.get<std::int64_t>() == ours.integral) ||
             (theirs.is_number_unsigned() &&
              theirs.get<std::uint64_t>() == static_cast<std::uint64_t>(ours.integral) &&
              ours.integral >= 0);
    case Kind::Number:
      if (theirs.is_number_unsigned())
        return static_cast<double>(theirs.get<std::uint64_t>()) == ours.number;
      return theirs.is_number() && theirs.get<double>() == ours.number;
    case Kind::String:
      return theirs.is_string() && theirs.get<std::string>() == ours.text;
    case Kind::Array:
      if (!theirs.is_array() || theirs.size() != ours.items.size()) return false;
      for (std::size_t i = 0; i < ours.items.size(); ++i)
        if (!Same(ours.items[i], theirs[i])) return false;
      return true;
    case Kind::Object:
      if (!theirs.is_object()) return false;
      for (const auto& member : ours.members)
        if (!theirs.contains(member.name)) return false;
      for (const auto& [name, value] : theirs.items()) {
        const shop::JsonValue* mine = ours.Find(name);
        if (!mine || !Same(*mine, value)) return false;
      }
      return true;
  }
  return false;
}

void JsonText(std::string_view text) {
  auto ours = shop::Json::Parse(text);
  bool overflow = false;
  bool json = fuzz::IsJsonText(text, &overflow);
  if (ours) fuzz::Check(json, "only JSON is taken");
  // nlohmann passes over a byte-order mark, which the grammar does not have.
  bool mark = text.substr(0, 3) == "\xEF\xBB\xBF";
  if (json && !overflow && !mark && Depth(text) <= shop::Json::kMaxDepth && !SurrogateEscape(text))
    fuzz::Check(ours.has_value(), "every JSON text within the depth is taken");
  if (!ours) return;
  auto theirs = base::Json::parse(text, nullptr, false);
  // nlohmann refuses escapes of lone surrogates, which the grammar allows.
  if (theirs.is_discarded()) return;
  fuzz::Check(Same(*ours, theirs), "read as nlohmann reads it");
}

void Base64Url(std::string_view text) {
  if (auto bytes = shop::Base64Url::Decode(text)) {
    std::string unpadded(text.substr(0, text.find('=')));
    fuzz::Check(shop::Base64Url::Encode(*bytes) == unpadded, "decoded bytes encode back");
  }
  // An empty text is no base64url here: every signed part holds bytes.
  if (text.empty()) return;
  auto encoded = shop::Base64Url::Encode(text);
  fuzz::Check(shop::Base64Url::Decode(encoded) == std::string(text), "any bytes go and come back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  std::uint8_t selector = in.Byte();
  if (selector % 2 == 0)
    JsonText(in.Rest());
  else
    Base64Url(in.Rest());
  return 0;
}
