#include "shop/store/value_formats.h"

#include <nlohmann/json.hpp>

#include "base/utf8.h"

namespace oskel::shop {
namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isLowerHex(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f');
}

// Builds a `JsonValue` tree from the parser's events, refusing nesting deeper
// than the limit before it is built.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::optional<JsonValue> root;

  bool null() override { return put(JsonValue{}); }
  bool boolean(bool value) override {
    JsonValue v;
    v.kind = JsonValue::Kind::Bool;
    v.boolean = value;
    return put(std::move(v));
  }
  bool number_integer(number_integer_t value) override {
    JsonValue v;
    v.kind = JsonValue::Kind::Integral;
    v.integral = value;
    v.number = static_cast<double>(value);
    return put(std::move(v));
  }
  bool number_unsigned(number_unsigned_t value) override {
    JsonValue v;
    v.number = static_cast<double>(value);
    if (value <= static_cast<number_unsigned_t>(INT64_MAX)) {
      v.kind = JsonValue::Kind::Integral;
      v.integral = static_cast<std::int64_t>(value);
    } else {
      v.kind = JsonValue::Kind::Number;
    }
    return put(std::move(v));
  }
  bool number_float(number_float_t value, const string_t&) override {
    JsonValue v;
    v.kind = JsonValue::Kind::Number;
    v.number = value;
    return put(std::move(v));
  }
  bool string(string_t& value) override {
    JsonValue v;
    v.kind = JsonValue::Kind::String;
    v.text = std::move(value);
    return put(std::move(v));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(JsonValue::Kind::Object); }
  bool key(string_t& name) override {
    pendingKey_ = std::move(name);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(JsonValue::Kind::Array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  JsonValue* place(JsonValue&& value) {
    if (stack_.empty()) {
      root = std::move(value);
      return &*root;
    }
    JsonValue* parent = stack_.back();
    if (parent->kind == JsonValue::Kind::Array) {
      parent->items.push_back(std::move(value));
      return &parent->items.back();
    }
    parent->members.emplace_back(std::move(pendingKey_), std::move(value));
    return &parent->members.back().second;
  }
  bool put(JsonValue&& value) {
    place(std::move(value));
    return true;
  }
  bool open(JsonValue::Kind kind) {
    if (static_cast<int>(stack_.size()) >= Json::kMaxDepth) return false;
    JsonValue v;
    v.kind = kind;
    stack_.push_back(place(std::move(v)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  // Pointers stay valid: a container only grows while it is the innermost
  // open one, and its children are placed after it stops growing.
  std::vector<JsonValue*> stack_;
  std::string pendingKey_;
};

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
    if (it->first == name) return &it->second;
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
  if (!base::isValidUtf8(bytes)) return std::nullopt;
  TreeBuilder builder;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &builder,
                                   nlohmann::json::input_format_t::json, true, false);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!ok || !builder.root) return std::nullopt;
  return std::move(builder.root);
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
