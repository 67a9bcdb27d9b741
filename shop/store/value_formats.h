#pragma once
// The small value formats the shop reads everywhere: pack ids, program
// versions, strict JSON documents and two fixed text shapes.
//
// JSON documents keep every member of an object in order, repeated names
// included: some rules look at each occurrence (a price object whose first
// "USD" is a number is refused even when a later "USD" is a string).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oskel::shop {

struct PackId {
  // 1 to 80 characters, each a-z, 0-9 or "-".
  static bool Valid(std::string_view text);
};

struct AppVersion {
  std::int64_t Major = 0, Minor = 0, Patch = 0;
  bool operator==(const AppVersion&) const = default;
  // Two or three dot-separated runs of ASCII digits, each at most 2^53 - 1.
  static std::optional<AppVersion> Parse(std::string_view text);
  // Version order: major, then minor, then patch.
  bool AtMost(const AppVersion& other) const;
};

inline constexpr std::int64_t kMaxSafeInteger = 9007199254740991;  // 2^53 - 1

struct JsonMember;

// One parsed JSON value. Objects keep their members in order, repeats too.
class JsonValue {
 public:
  enum class Kind { Null, Bool, Integral, Number, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  // Integral: written without fraction or exponent and fits 64 signed bits.
  std::int64_t integral = 0;
  double number = 0;  // every number, integral ones too
  std::string text;
  std::vector<JsonValue> items;
  // A named struct rather than a pair of the class being defined, which
  // some standard libraries cannot instantiate before the class is complete.
  std::vector<JsonMember> members;

  bool IsObject() const { return kind == Kind::Object; }
  bool IsArray() const { return kind == Kind::Array; }
  bool IsString() const { return kind == Kind::String; }
  bool IsIntegral() const { return kind == Kind::Integral; }
  bool IsNumber() const { return kind == Kind::Integral || kind == Kind::Number; }
  bool IsNull() const { return kind == Kind::Null; }

  // The last member of that name, or none.
  const JsonValue* Find(std::string_view name) const;
  // The member's value when it is an integral number / a string.
  std::optional<std::int64_t> Integer(std::string_view name) const;
  const std::string* StringMember(std::string_view name) const;
};

struct JsonMember {
  std::string name;
  JsonValue value;
};

struct Json {
  static constexpr int kMaxDepth = 32;
  // Strict UTF-8, one document, nesting at most 32, no comments or trailing
  // commas; nothing otherwise. Every number JSON allows is read: an integer
  // past 64 bits as a double (a number, not an integral one), and one past
  // the range of a double refuses the document, as simdjson refuses it.
  static std::optional<JsonValue> Parse(std::string_view bytes);
  // (found, text) of a string member; a null is not a string.
  static std::pair<bool, std::string> String(const JsonValue& object, std::string_view name);
  // (found, value) of a true or false member.
  static std::pair<bool, bool> Bool(const JsonValue& object, std::string_view name);
  // The bytes as text when they are strict UTF-8.
  static std::optional<std::string> Utf8(std::string_view bytes);
};

// "Traced-" + 20 lower-case hex digits + ".webp" or ".png"; one final line
// feed is also matched, as a "$" anchor does.
bool TextureName(std::string_view text);
// yyyy-MM-ddTHH:mm:ss[.fraction]Z, digits ASCII only; one final line feed
// is also matched.
bool IssuedPattern(std::string_view text);

}  // namespace oskel::shop
