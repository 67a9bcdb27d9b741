/*
 * Decodes JSON against a schema in one pass, keeping what the schema asks for and still checking
 * the syntax of what it skips. Walker moves a single cursor over the bytes: walk looks at the
 * first character and hands over to the string, array, object or literal reader, and the container
 * readers call walk again one level deeper. An empty result means either a skipped value or a
 * failure, and only failure_ tells which, so it is tested after each nested walk. Numbers are kept
 * as text until an accessor converts them.
 */
#include "engine/core/limits/limit_json.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "base/json.h"

namespace oskel::engine {

// ---- schema ---------------------------------------------------------------

LimitJSONSchema LimitJSONSchema::array(LimitJSONSchema element) {
  LimitJSONSchema s(Kind::array);
  s.element_ = std::make_shared<const LimitJSONSchema>(std::move(element));
  return s;
}

LimitJSONSchema LimitJSONSchema::object(std::initializer_list<Member> members) {
  return object(std::vector<Member>(members));
}

LimitJSONSchema LimitJSONSchema::object(const std::vector<Member>& members) {
  LimitJSONSchema s(Kind::object);
  for (const auto& [name, child] : members) {
    if (s.member(name)) continue;  // a name is kept once; the first schema given wins
    s.members_.emplace_back(name, std::make_shared<const LimitJSONSchema>(child));
  }
  return s;
}

// Names are compared byte for byte with what stands between the quotes, so a name written with
// escapes does not match its plain spelling.
const LimitJSONSchema* LimitJSONSchema::member(std::string_view rawName) const {
  for (const auto& [name, child] : members_)
    if (name == rawName) return child.get();
  return nullptr;
}

// ---- value accessors --------------------------------------------------------

const LimitJSONValue* LimitJSONValue::operator[](std::string_view name) const {
  if (kind != Kind::object) return nullptr;
  // The pointer returned below leads into this value's own members, so it must not outlive them.
  auto it = members.find(name);
  return it == members.end() ? nullptr : &it->second;
}

std::optional<std::string_view> LimitJSONValue::string() const {
  if (kind != Kind::string) return std::nullopt;
  return std::string_view(text);
}

std::optional<double> LimitJSONValue::number() const {
  if (kind != Kind::number) return std::nullopt;
  double v = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  auto [end, ec] = std::from_chars(first, last, v);
  // The whole text must be consumed and the result finite.
  if (ec != std::errc() || end != last || !std::isfinite(v)) return std::nullopt;
  if (v == 0) {
    // A zero from a mantissa with a non-zero digit is an underflow, not a zero.
    for (char c : text) {
      // Digits of the exponent do not count: 0e5 is a true zero, while 1e-999 is not.
      if (c == 'e' || c == 'E') break;
      if (c >= '1' && c <= '9') return std::nullopt;
    }
  }
  return v;
}

std::optional<std::int64_t> LimitJSONValue::integer() const {
  if (kind != Kind::number) return std::nullopt;
  std::int64_t v = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  auto [end, ec] = std::from_chars(first, last, v);
  // A number written as 1.0 or 1e3 stops the conversion early and is refused, as is one beyond 64
  // bits.
  if (ec != std::errc() || end != last) return std::nullopt;
  return v;
}

// ---- decoding -----------------------------------------------------------------

namespace {

using Failure = LimitJSON::Failure;

// The cursor of one decode. Errors travel as the first failure recorded;
// every step returns early once one is set.
class Walker {
 public:
  explicit Walker(std::string_view bytes) : b_(bytes) {}

  // Reads the one value at the cursor. Without a schema the value is checked and dropped. Depth is
  // 0 at the top, and a value at kMaxDepth itself is still read.
  std::optional<LimitJSONValue> walk(const LimitJSONSchema* schema, int depth) {
    if (depth > LimitJSON::kMaxDepth) return fail(Failure::bound);
    whitespace();
    if (atEnd()) return fail(Failure::malformed);
    const char c = b_[pos_];
    if (schema) {
      switch (schema->kind()) {
        case LimitJSONSchema::Kind::object:
          // The 'n' lets null stand where an object or array is expected. literalOrNumber then
          // drops it, because the schema is not scalar, and the member counts as absent.
          if (c != '{' && c != 'n') return fail(Failure::malformed);
          break;
        case LimitJSONSchema::Kind::array:
          if (c != '[' && c != 'n') return fail(Failure::malformed);
          break;
        case LimitJSONSchema::Kind::scalar:
          if (c == '[' || c == '{') return fail(Failure::malformed);
          break;
      }
    }
    if (c == '"') return stringToken(schema);
    if (c == '[') return array(schema, depth);
    if (c == '{') return object(schema, depth);
    return literalOrNumber(schema);
  }

  void whitespace() {
    while (pos_ < b_.size()) {
      const char c = b_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  bool atEnd() const { return pos_ >= b_.size(); }
  std::optional<Failure> failure() const { return failure_; }
  std::int64_t keptScalars() const { return keptScalars_; }

 private:
  // Returns nullopt so that any reader can record a failure and leave in one statement. The first
  // failure is kept and later ones are ignored.
  std::nullopt_t fail(Failure f) {
    if (!failure_) failure_ = f;
    return std::nullopt;
  }

  static bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  // The byte range of one string token, quotes included; empty on failure.
  std::optional<std::string_view> stringRange() {
    whitespace();
    if (atEnd() || b_[pos_] != '"') return fail(Failure::malformed);
    // The view returned below starts at this quote and points into the input; nothing is copied.
    const std::size_t open = pos_++;
    for (;;) {
      if (atEnd()) return fail(Failure::malformed);
      const auto c = static_cast<unsigned char>(b_[pos_++]);
      if (c == '"') return b_.substr(open, pos_ - open);
      // Raw control characters are not allowed inside a JSON string; they have to be escaped.
      if (c < 0x20) return fail(Failure::malformed);
      if (c != '\\') continue;
      if (atEnd()) return fail(Failure::malformed);
      const char e = b_[pos_++];
      if (e == 'u') {
        // The cursor never passes the end, so the subtraction cannot wrap. Only the four digits
        // are checked here; surrogate pairing is left to the full reader, which sees kept strings
        // only.
        if (b_.size() - pos_ < 4) return fail(Failure::malformed);
        for (int i = 0; i < 4; ++i)
          if (!isHex(b_[pos_++])) return fail(Failure::malformed);
      } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' &&
                 e != 'r' && e != 't') {
        return fail(Failure::malformed);
      }
    }
  }

  std::optional<LimitJSONValue> stringToken(const LimitJSONSchema* schema) {
    auto token = stringRange();
    if (!token) return std::nullopt;
    if (!schema || schema->kind() != LimitJSONSchema::Kind::scalar) return std::nullopt;
    // Placed after the drop above, so the bound applies to kept strings alone and a skipped one
    // may be longer. The size includes the quotes and counts escapes as written.
    if (token->size() > LimitJSON::kMaxStringToken) return fail(Failure::bound);
    LimitJSONValue v;
    v.kind = LimitJSONValue::Kind::string;
    const std::string_view inner = token->substr(1, token->size() - 2);
    bool plain = true;
    // Without a backslash or a byte from 0x80 up, the text between the quotes is already the
    // value, and the full reader can be passed by.
    for (char c : inner)
      if (c == '\\' || static_cast<unsigned char>(c) >= 0x80) {
        plain = false;
        break;
      }
    if (plain) {
      v.text.assign(inner);
    } else {
      // Escapes and UTF-8 go through the full JSON reader, which refuses
      // ill-formed UTF-8 and unpaired surrogates.
      auto parsed =
          base::Json::parse(token->begin(), token->end(), nullptr, /*allow_exceptions=*/false);
      if (!parsed.is_string()) return fail(Failure::malformed);
      v.text = parsed.get<std::string>();
    }
    ++keptScalars_;
    return v;
  }

  std::optional<LimitJSONValue> array(const LimitJSONSchema* schema, int depth) {
    ++pos_;  // '['
    // In a skipped array the element schema is null too, so the whole subtree is skipped.
    const LimitJSONSchema* element = schema ? schema->element() : nullptr;
    LimitJSONValue out;
    out.kind = LimitJSONValue::Kind::array;
    whitespace();
    if (!atEnd() && b_[pos_] == ']') {
      ++pos_;
      return schema ? std::optional<LimitJSONValue>(std::move(out)) : std::nullopt;
    }
    for (;;) {
      auto item = walk(element, depth + 1);
      // An empty item alone is no error, as it may just have been dropped.
      if (failure_) return std::nullopt;
      // Dropped items leave no gap: for an array of objects, [null,{}] yields one element. The
      // count below runs over the whole decode, not over one array.
      if (item) {
        if (++keptElements_ > LimitJSON::kMaxKeptElements) return fail(Failure::bound);
        out.elements.push_back(std::move(*item));
      }
      whitespace();
      if (!atEnd() && b_[pos_] == ']') {
        ++pos_;
        return schema ? std::optional<LimitJSONValue>(std::move(out)) : std::nullopt;
      }
      if (atEnd() || b_[pos_] != ',') return fail(Failure::malformed);
      // A value must follow the comma: in "[1,]" the next walk meets the bracket and fails.
      ++pos_;
    }
  }

  std::optional<LimitJSONValue> object(const LimitJSONSchema* schema, int depth) {
    ++pos_;  // '{'
    LimitJSONValue out;
    out.kind = LimitJSONValue::Kind::object;
    whitespace();
    if (!atEnd() && b_[pos_] == '}') {
      ++pos_;
      return schema ? std::optional<LimitJSONValue>(std::move(out)) : std::nullopt;
    }
    // Holds only names the schema knows, so it never grows beyond the schema's members, and
    // repeated unknown names pass.
    std::vector<std::string_view> seen;
    for (;;) {
      auto name = stringRange();
      if (!name) return std::nullopt;
      const std::string_view raw = name->substr(1, name->size() - 2);
      const LimitJSONSchema* child = schema ? schema->member(raw) : nullptr;
      whitespace();
      if (atEnd() || b_[pos_] != ':') return fail(Failure::malformed);
      ++pos_;
      if (!child) {
        // The result is always empty without a schema, so only failure_ matters.
        walk(nullptr, depth + 1);
        if (failure_) return std::nullopt;
      } else {
        for (auto s : seen)
          if (s == raw) return fail(Failure::malformed);
        // Recorded before the value is read, because a dropped null leaves nothing in members by
        // which a repeat could be noticed.
        seen.push_back(raw);
        auto value = walk(child, depth + 1);
        if (failure_) return std::nullopt;
        if (value) out.members.emplace(std::string(raw), std::move(*value));
      }
      whitespace();
      if (!atEnd() && b_[pos_] == '}') {
        ++pos_;
        return schema ? std::optional<LimitJSONValue>(std::move(out)) : std::nullopt;
      }
      if (atEnd() || b_[pos_] != ',') return fail(Failure::malformed);
      ++pos_;
    }
  }

  std::optional<LimitJSONValue> literalOrNumber(const LimitJSONSchema* schema) {
    const bool keep = schema && schema->kind() == LimitJSONSchema::Kind::scalar;
    struct Literal {
      std::string_view text;
      LimitJSONValue::Kind kind;
      bool value;
    };
    static constexpr Literal kLiterals[] = {{"true", LimitJSONValue::Kind::boolean, true},
                                            {"false", LimitJSONValue::Kind::boolean, false},
                                            {"null", LimitJSONValue::Kind::null, false}};
    for (const auto& lit : kLiterals) {
      // The text after the literal is not looked at here: in "truex" the x is left at the cursor,
      // where the enclosing container or decode refuses it.
      if (b_.substr(pos_, lit.text.size()) != lit.text) continue;
      pos_ += lit.text.size();
      if (!keep) return std::nullopt;
      ++keptScalars_;
      LimitJSONValue v;
      v.kind = lit.kind;
      v.boolean = lit.value;
      return v;
    }

    const std::size_t start = pos_;
    if (b_[pos_] == '-') ++pos_;
    if (atEnd()) return fail(Failure::malformed);
    // A leading zero stands alone. For "01" the 1 stays at the cursor and is refused by whoever
    // reads on.
    if (b_[pos_] == '0') {
      ++pos_;
    } else if (b_[pos_] >= '1' && b_[pos_] <= '9') {
      while (!atEnd() && isDigit(b_[pos_])) ++pos_;
    } else {
      return fail(Failure::malformed);
    }
    if (!atEnd() && b_[pos_] == '.') {
      ++pos_;
      if (atEnd() || !isDigit(b_[pos_])) return fail(Failure::malformed);
      while (!atEnd() && isDigit(b_[pos_])) ++pos_;
    }
    if (!atEnd() && (b_[pos_] == 'e' || b_[pos_] == 'E')) {
      ++pos_;
      if (!atEnd() && (b_[pos_] == '+' || b_[pos_] == '-')) ++pos_;
      if (atEnd() || !isDigit(b_[pos_])) return fail(Failure::malformed);
      while (!atEnd() && isDigit(b_[pos_])) ++pos_;
    }
    if (!keep) return std::nullopt;
    // Like the string bound, this holds for kept numbers only.
    if (pos_ - start > LimitJSON::kMaxNumberText) return fail(Failure::bound);
    ++keptScalars_;
    LimitJSONValue v;
    v.kind = LimitJSONValue::Kind::number;
    // The digits are kept as written, so a large integer does not lose precision by passing
    // through a double.
    v.text.assign(b_.substr(start, pos_ - start));
    return v;
  }

  // A view of the caller's bytes, which must outlive the walker.
  std::string_view b_;
  std::size_t pos_ = 0;
  std::int64_t keptElements_ = 0;
  std::int64_t keptScalars_ = 0;
  std::optional<Failure> failure_;
};

}  // namespace

base::Expected<std::optional<LimitJSONValue>, LimitJSON::Failure> LimitJSON::decode(
    const LimitJSONSchema& schema) {
  Walker w(data);
  auto value = w.walk(&schema, 0);
  // Tested before the value is used, because an empty value without a failure is a valid outcome:
  // null at the top of an object schema.
  if (auto f = w.failure()) return *f;
  w.whitespace();
  // Only whitespace may follow the top-level value.
  if (!w.atEnd()) return Failure::malformed;
  // Set on success only; a failed decode leaves the earlier count in place.
  decodedScalarCount = w.keptScalars();
  return value;
}

}  // namespace oskel::engine
