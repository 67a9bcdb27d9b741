#include "shop/store/value_formats.h"

#include <simdjson.h>

#include <algorithm>

#include "base/per_thread.h"
#include "base/utf8.h"

namespace oskel::shop {
namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isLowerHex(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f');
}

// Copies a parsed document into our tree; repeated members stay.
JsonValue convert(simdjson::dom::element element) {
  JsonValue v;
  switch (element.type()) {
    case simdjson::dom::element_type::ARRAY: {
      v.kind = JsonValue::Kind::Array;
      for (simdjson::dom::element item : simdjson::dom::array(element))
        v.items.push_back(convert(item));
      break;
    }
    case simdjson::dom::element_type::OBJECT: {
      v.kind = JsonValue::Kind::Object;
      for (auto field : simdjson::dom::object(element))
        v.members.push_back(JsonMember{std::string(field.key), convert(field.value)});
      break;
    }
    case simdjson::dom::element_type::INT64:
      v.kind = JsonValue::Kind::Integral;
      v.integral = std::int64_t(element);
      v.number = static_cast<double>(v.integral);
      break;
    case simdjson::dom::element_type::UINT64:
      // Above the signed range: a number, not an integral one.
      v.kind = JsonValue::Kind::Number;
      v.number = static_cast<double>(std::uint64_t(element));
      break;
    case simdjson::dom::element_type::DOUBLE:
      v.kind = JsonValue::Kind::Number;
      v.number = double(element);
      break;
    case simdjson::dom::element_type::STRING:
      v.kind = JsonValue::Kind::String;
      v.text = std::string(std::string_view(element));
      break;
    case simdjson::dom::element_type::BOOL:
      v.kind = JsonValue::Kind::Bool;
      v.boolean = bool(element);
      break;
    case simdjson::dom::element_type::NULL_VALUE:
      break;
  }
  return v;
}

// Whether the digits of an integer (no sign, no leading zero) name one
// past 64 bits: above 2^63 for a negative one, above 2^64 - 1 otherwise.
bool past64Bits(std::string_view digits, bool negative) {
  std::string_view most = negative ? "9223372036854775808" : "18446744073709551615";
  return digits.size() > most.size() || (digits.size() == most.size() && digits > most);
}

// The text with ".0" after each integer past 64 bits, which the parser
// reads as the double it is; none when the text holds none. Only numbers
// outside strings are touched, so a text that was not JSON stays so.
std::optional<std::string> widenBigIntegers(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  bool changed = false, inString = false;
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    if (inString) {
      std::size_t n = c == '\\' && i + 1 < text.size() ? 2 : 1;
      out.append(text.substr(i, n));
      if (c == '"') inString = false;
      i += n;
      continue;
    }
    if (c == '"') inString = true;
    if (c != '-' && !isDigit(c)) {
      out += c;
      ++i;
      continue;
    }
    std::size_t start = i;
    if (c == '-') ++i;
    std::size_t first = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    std::string_view digits = text.substr(first, i - first);
    bool plain = i == text.size() || (text[i] != '.' && text[i] != 'e' && text[i] != 'E');
    // A fraction or exponent belongs to the number: its digits are no
    // integer of their own.
    while (i < text.size() && (isDigit(text[i]) || text[i] == '.' || text[i] == 'e' ||
                               text[i] == 'E' || text[i] == '+' || text[i] == '-'))
      ++i;
    out.append(text.substr(start, i - start));
    if (plain && !digits.empty() && digits[0] != '0' && past64Bits(digits, c == '-')) {
      out += ".0";
      changed = true;
    }
  }
  if (!changed) return std::nullopt;
  return out;
}

std::optional<std::int64_t> parseVersionPart(std::string_view part) {
  if (part.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : part) {
    if (!isDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > kMaxSafeInteger) return std::nullopt;
  }
  return value;
}

// The text without the one line feed that a "$" anchor lets end it.
std::string_view anchored(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return text;
}

}  // namespace

bool PackId::Valid(std::string_view text) {
  if (text.empty() || text.size() > 80) return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || isDigit(c) || c == '-')) return false;
  return true;
}

std::optional<AppVersion> AppVersion::Parse(std::string_view text) {
  std::vector<std::int64_t> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    auto part =
        parseVersionPart(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (!part || parts.size() == 3) return std::nullopt;
    parts.push_back(*part);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() < 2) return std::nullopt;
  return AppVersion{parts[0], parts[1], parts.size() == 3 ? parts[2] : 0};
}

bool AppVersion::AtMost(const AppVersion& other) const {
  if (Major != other.Major) return Major < other.Major;
  if (Minor != other.Minor) return Minor < other.Minor;
  return Patch <= other.Patch;
}

const JsonValue* JsonValue::Find(std::string_view name) const {
  for (auto it = members.rbegin(); it != members.rend(); ++it)
    if (it->name == name) return &it->value;
  return nullptr;
}

std::optional<std::int64_t> JsonValue::Integer(std::string_view name) const {
  const JsonValue* v = Find(name);
  if (v == nullptr || !v->IsIntegral()) return std::nullopt;
  return v->integral;
}

const std::string* JsonValue::StringMember(std::string_view name) const {
  const JsonValue* v = Find(name);
  return v != nullptr && v->IsString() ? &v->text : nullptr;
}

std::optional<JsonValue> Json::Parse(std::string_view bytes) {
  // The parser validates UTF-8 strictly, refuses trailing content and caps
  // the nesting depth before it builds anything.
  // Small documents reuse the thread's parser; a large one gets its own, so
  // that its buffers go with it.
  auto& reused = base::PerThread<struct ReusedParser, simdjson::dom::parser>();
  simdjson::dom::parser own;
  simdjson::dom::parser& parser = bytes.size() <= (1u << 20) ? reused : own;
  if (parser.allocate(std::max<std::size_t>(bytes.size(), 64), kMaxDepth) != simdjson::SUCCESS)
    return std::nullopt;
  simdjson::dom::element root;
  if (parser.parse(bytes.data(), bytes.size(), true).get(root) == simdjson::SUCCESS)
    return convert(root);
  // The parser refuses integers past 64 bits, which JSON allows: they are
  // read again as doubles.
  auto widened = widenBigIntegers(bytes);
  if (!widened) return std::nullopt;
  if (parser.allocate(std::max<std::size_t>(widened->size(), 64), kMaxDepth) != simdjson::SUCCESS ||
      parser.parse(widened->data(), widened->size(), true).get(root) != simdjson::SUCCESS)
    return std::nullopt;
  return convert(root);
}

std::pair<bool, std::string> Json::String(const JsonValue& object, std::string_view name) {
  const std::string* text = object.StringMember(name);
  if (text == nullptr) return {false, std::string()};
  return {true, *text};
}

std::pair<bool, bool> Json::Bool(const JsonValue& object, std::string_view name) {
  const JsonValue* v = object.Find(name);
  if (v == nullptr || v->kind != JsonValue::Kind::Bool) return {false, false};
  return {true, v->boolean};
}

std::optional<std::string> Json::Utf8(std::string_view bytes) {
  if (!base::isValidUtf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

bool TextureName(std::string_view text) {
  text = anchored(text);
  constexpr std::string_view prefix = "Traced-";
  if (text.substr(0, prefix.size()) != prefix) return false;
  text.remove_prefix(prefix.size());
  if (text.size() < 20) return false;
  for (char c : text.substr(0, 20))
    if (!isLowerHex(c)) return false;
  text.remove_prefix(20);
  return text == ".webp" || text == ".png";
}

bool IssuedPattern(std::string_view text) {
  text = anchored(text);
  constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd";
  if (text.size() < shape.size() + 1) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd' ? !isDigit(text[i]) : text[i] != shape[i]) return false;
  }
  std::string_view rest = text.substr(shape.size());
  if (rest.back() != 'Z') return false;
  rest.remove_suffix(1);
  if (rest.empty()) return true;
  if (rest.front() != '.' || rest.size() < 2) return false;
  for (char c : rest.substr(1))
    if (!isDigit(c)) return false;
  return true;
}

}  // namespace oskel::shop
