/*
 * Converts between C++ values and Json through overloads of toJson and fromJson; a container or
 * record is handled by calling the overloads for its parts. When reading, the innermost fromJson
 * throws JsonDecodeError, and each container or object reader on the way out puts its own index or
 * key in front, which builds a path such as `values: [1]: expected a number`. Decoded types must
 * be default-constructible, because values are made with `T{}` and then filled.
 */
#pragma once
// Building blocks for the JSON form of records.
//
// A record type `T` gets two free functions in its own namespace:
//   Json toJson(const T&);               // may hold non-finite numbers: writing then fails
//   void fromJson(const Json&, T& out);  // throws JsonDecodeError naming the failing path
// and builds them with JsonObjectWriter / JsonObjectReader, which know the
// house rules: absent optionals are left out; a missing key or null reads as
// absent; a missing or mistyped required key fails the whole read; unknown
// keys are ignored. `decodeJson` / `encodeJson` are the entry points that turn
// those throws into `Expected` values.

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/expected.h"
#include "base/json.h"
#include "base/json_writer.h"
#include "base/shared_text.h"
#include "base/time.h"

namespace oskel::base {

[[noreturn]] inline void throwDecode(std::string message) {
  throw JsonDecodeError(std::move(message));
}

[[noreturn]] inline void throwWrongType(const char* expected, const Json& got) {
  throwDecode(std::string("expected ") + expected + ", found " + got.type_name());
}

// ---- scalars -------------------------------------------------------------

inline Json toJson(bool v) {
  return Json(v);
}
inline Json toJson(std::int32_t v) {
  return Json(static_cast<std::int64_t>(v));
}
inline Json toJson(std::int64_t v) {
  return Json(v);
}
inline Json toJson(std::uint16_t v) {
  return Json(static_cast<std::uint64_t>(v));
}
inline Json toJson(std::uint32_t v) {
  return Json(static_cast<std::uint64_t>(v));
}
inline Json toJson(std::uint64_t v) {
  return Json(v);
}
inline Json toJson(double v) {
  return Json(v);
}
inline Json toJson(const std::string& v) {
  return Json(v);
}
// Without this overload a string literal would pick toJson(bool), since pointer-to-bool is a
// standard conversion and ranks above building a std::string. `v` must not be null.
inline Json toJson(const char* v) {
  return Json(std::string(v));
}
inline Json toJson(const SharedText& v) {
  return Json(v.view());
}
// A point in time is seconds since 2001-01-01T00:00:00Z.
inline Json toJson(Instant v) {
  return Json(v.sinceReference);
}

inline void fromJson(const Json& j, bool& out) {
  if (!j.is_boolean()) throwWrongType("a boolean", j);
  out = j.get<bool>();
}

// Integers accept JSON integers, and numbers with a fraction of zero, that fit.
template <class Int>
requires(std::is_integral_v<Int> && !std::is_same_v<Int, bool>) Int readInteger(const Json& j) {
  // Tested first because is_number_integer is true for unsigned values as well; read as int64,
  // 9223372036854775808 would turn negative.
  if (j.is_number_unsigned()) {
    auto v = j.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
      throwDecode("integer out of range");
    return static_cast<Int>(v);
  }
  if (j.is_number_integer()) {
    auto v = j.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<Int>) {
      // Must come before the cast below: -1 as uint64 is 18446744073709551615, which would pass
      // the range check when Int is 64 bits wide.
      if (v < 0) throwDecode("integer out of range");
      if (static_cast<std::uint64_t>(v) >
          static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
        throwDecode("integer out of range");
    } else {
      if (v < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
          v > static_cast<std::int64_t>(std::numeric_limits<Int>::max()))
        throwDecode("integer out of range");
    }
    return static_cast<Int>(v);
  }
  if (j.is_number_float()) {
    double d = j.get<double>();
    // Infinity equals its own truncation, so it needs the separate finite test; 2.0 passes and 1.5
    // does not.
    if (!std::isfinite(d) || std::trunc(d) != d)
      throwDecode("expected an integer, found a fraction");
    // Bounds as doubles: the maximum of 64-bit types rounds up to 2^63 / 2^64, so compare with >=.
    constexpr double hi = static_cast<double>(std::numeric_limits<Int>::max());
    constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
    // For int32 the limit is 2147483647 + 1, so 2147483647.0 passes and 2147483648.0 fails. For
    // int64 `hi` is already 2^63, one past the real maximum, so nothing is added. The check has to
    // precede the cast, because converting a double that does not fit is undefined behaviour.
    if (d < lo || d >= hi + (sizeof(Int) >= 8 ? 0.0 : 1.0)) throwDecode("integer out of range");
    return static_cast<Int>(d);
  }
  throwWrongType("an integer", j);
}

inline void fromJson(const Json& j, std::int32_t& out) {
  out = readInteger<std::int32_t>(j);
}
inline void fromJson(const Json& j, std::int64_t& out) {
  out = readInteger<std::int64_t>(j);
}
inline void fromJson(const Json& j, std::uint16_t& out) {
  out = readInteger<std::uint16_t>(j);
}
inline void fromJson(const Json& j, std::uint32_t& out) {
  out = readInteger<std::uint32_t>(j);
}
inline void fromJson(const Json& j, std::uint64_t& out) {
  out = readInteger<std::uint64_t>(j);
}

inline void fromJson(const Json& j, double& out) {
  if (!j.is_number()) throwWrongType("a number", j);
  out = j.get<double>();
}

inline void fromJson(const Json& j, std::string& out) {
  if (!j.is_string()) throwWrongType("a string", j);
  out = j.get<std::string>();
}

inline void fromJson(const Json& j, SharedText& out) {
  if (!j.is_string()) throwWrongType("a string", j);
  out = SharedText(j.get_ref<const std::string&>());
}

inline void fromJson(const Json& j, Instant& out) {
  if (!j.is_number()) throwWrongType("a point in time (seconds since 2001)", j);
  out = Instant{j.get<double>()};
}

// ---- containers ------------------------------------------------------------

template <class T>
Json toJson(const std::vector<T>& values);
// These declarations let the bodies below call one another for nested types such as a vector of
// maps. Where only standard types are involved, argument-dependent lookup would not search this
// namespace for an overload declared later.
template <class T>
Json toJson(const std::map<std::string, T>& values);
template <class T>
Json toJson(const std::set<T>& values);
template <class T>
void fromJson(const Json& j, std::vector<T>& out);
template <class T>
void fromJson(const Json& j, std::map<std::string, T>& out);
template <class T>
void fromJson(const Json& j, std::set<T>& out);

template <class T>
Json toJson(const std::vector<T>& values) {
  Json a = Json::array();
  for (const auto& v : values) a.push_back(toJson(v));
  return a;
}

template <class T>
Json toJson(const std::set<T>& values) {
  Json a = Json::array();
  for (const auto& v : values) a.push_back(toJson(v));
  return a;
}

template <class T>
Json toJson(const std::map<std::string, T>& values) {
  Json o = Json::object();
  for (const auto& [k, v] : values) o[k] = toJson(v);
  return o;
}

template <class T>
void fromJson(const Json& j, std::vector<T>& out) {
  if (!j.is_array()) throwWrongType("an array", j);
  // Emptied only after the kind check, so a value of the wrong kind leaves `out` as it was. A bad
  // element leaves those before it: [1,"x"] read as doubles ends with {1}.
  out.clear();
  out.reserve(j.size());
  std::size_t index = 0;
  for (const auto& element : j) {
    T value{};
    try {
      fromJson(element, value);
    } catch (const JsonDecodeError& e) {
      throwDecode("[" + std::to_string(index) + "]: " + e.what());
    }
    out.push_back(std::move(value));
    ++index;
  }
}

// Goes through a vector, which keeps the array index in error messages and leaves `out` untouched
// when decoding fails. Repeated elements are not an error: [2,1,2] becomes {1,2}.
template <class T>
void fromJson(const Json& j, std::set<T>& out) {
  std::vector<T> values;
  fromJson(j, values);
  out = std::set<T>(values.begin(), values.end());
}

template <class T>
void fromJson(const Json& j, std::map<std::string, T>& out) {
  if (!j.is_object()) throwWrongType("an object", j);
  out.clear();
  for (auto it = j.begin(); it != j.end(); ++it) {
    T value{};
    try {
      fromJson(it.value(), value);
    } catch (const JsonDecodeError& e) {
      throwDecode(it.key() + ": " + e.what());
    }
    out.emplace(it.key(), std::move(value));
  }
}

// A map whose key is neither text nor an integer is written as an array that
// alternates key and value.
template <class K, class V, class C>
Json toJsonAlternating(const std::map<K, V, C>& values) {
  Json a = Json::array();
  for (const auto& [k, v] : values) {
    a.push_back(toJson(k));
    a.push_back(toJson(v));
  }
  return a;
}

template <class K, class V, class C>
void fromJsonAlternating(const Json& j, std::map<K, V, C>& out) {
  if (!j.is_array()) throwWrongType("an array of alternating keys and values", j);
  // Checked before clearing; it is also what keeps `j[i + 1]` inside the array in the loop below.
  if (j.size() % 2 != 0) throwDecode("an array of alternating keys and values has an odd length");
  out.clear();
  for (std::size_t i = 0; i < j.size(); i += 2) {
    K key{};
    V value{};
    try {
      fromJson(j[i], key);
      fromJson(j[i + 1], value);
    } catch (const JsonDecodeError& e) {
      // The index is that of the key even if the value failed: a bad value in the second pair is
      // reported as [2].
      throwDecode("[" + std::to_string(i) + "]: " + e.what());
    }
    // A repeated key keeps its last value: ["red",1,"red",2] gives red 2.
    out.insert_or_assign(std::move(key), std::move(value));
  }
}

// ---- enumerations ------------------------------------------------------------

template <class E>
struct EnumText {
  E value;
  std::string_view text;
};

// A value with no row gives an empty text, not an error, so the table needs a row for each
// enumerator that may be written.
template <class E, std::size_t N>
constexpr std::string_view enumToText(E value, const std::array<EnumText<E>, N>& table) {
  for (const auto& entry : table) {
    if (entry.value == value) return entry.text;
  }
  return {};
}

template <class E, std::size_t N>
constexpr std::optional<E> enumFromText(std::string_view text,
                                        const std::array<EnumText<E>, N>& table) {
  for (const auto& entry : table) {
    if (entry.text == text) return entry.value;
  }
  return std::nullopt;
}

// Reads a closed enumeration written as its text; an unknown text fails.
template <class E, std::size_t N>
E enumFromJson(const Json& j, const std::array<EnumText<E>, N>& table, const char* typeName) {
  if (!j.is_string()) throwWrongType(typeName, j);
  const auto& text = j.get_ref<const std::string&>();
  auto value = enumFromText(text, table);
  // The article is added here, so typeName comes without one: `color` and the text blue give
  // `"blue" is not a color`.
  if (!value) throwDecode(std::string("\"") + text + "\" is not a " + typeName);
  return *value;
}

// ---- objects -------------------------------------------------------------------

class JsonObjectWriter {
 public:
  template <class T>
  JsonObjectWriter& field(std::string_view key, const T& value) {
    object_[std::string(key)] = toJson(value);
    return *this;
  }
  // Left out when absent.
  template <class T>
  JsonObjectWriter& optional(std::string_view key, const std::optional<T>& value) {
    if (value) object_[std::string(key)] = toJson(*value);
    return *this;
  }
  // Stores a ready-made Json without conversion, so a null given here is written as null, not left
  // out.
  JsonObjectWriter& raw(std::string_view key, Json value) {
    object_[std::string(key)] = std::move(value);
    return *this;
  }
  // Call last: it moves the object out, so the fields collected so far leave the writer.
  Json take() { return std::move(object_); }

 private:
  Json object_ = Json::object();
};

// Holds a reference, not a copy, so the Json must outlive the reader and the pointers and
// references it hands out; build it from a named value, not a temporary.
class JsonObjectReader {
 public:
  explicit JsonObjectReader(const Json& j, const char* typeName = "an object") : object_(j) {
    if (!j.is_object()) throwWrongType(typeName, j);
  }

  bool has(std::string_view key) const {
    auto it = object_.find(key);
    return it != object_.end() && !it->is_null();
  }

  // The value under `key`, or nullptr when missing or null.
  const Json* find(std::string_view key) const {
    auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return nullptr;
    return &*it;
  }

  // Unlike find, this returns a key that holds null and lets the fromJson of the target type
  // decide: {"count":null} fails as a mistyped integer, not as a missing key.
  const Json& requireValue(std::string_view key) const {
    auto it = object_.find(key);
    if (it == object_.end()) throwDecode("missing required key \"" + std::string(key) + "\"");
    return *it;
  }

  // The missing-key error from requireValue is thrown outside the try, since it already names the
  // key and would otherwise carry it twice.
  template <class T>
  void required(std::string_view key, T& out) const {
    const Json& value = requireValue(key);
    try {
      fromJson(value, out);
    } catch (const JsonDecodeError& e) {
      throwDecode(std::string(key) + ": " + e.what());
    }
  }

  template <class T>
  T required(std::string_view key) const {
    T out{};
    required(key, out);
    return out;
  }

  // Missing or null reads as absent.
  template <class T>
  void optional(std::string_view key, std::optional<T>& out) const {
    const Json* value = find(key);
    if (!value) {
      out.reset();
      return;
    }
    // Decoded into a local first, so `out` keeps its old value if this throws. A present value of
    // the wrong type is an error, not an absent one.
    T parsed{};
    try {
      fromJson(*value, parsed);
    } catch (const JsonDecodeError& e) {
      throwDecode(std::string(key) + ": " + e.what());
    }
    out = std::move(parsed);
  }

  // Reads `key` with a custom reader, prefixing failures with the key.
  template <class F>
  auto requiredWith(std::string_view key, F&& read) const {
    const Json& value = requireValue(key);
    try {
      return read(value);
    } catch (const JsonDecodeError& e) {
      throwDecode(std::string(key) + ": " + e.what());
    }
  }

  // `read` is not called for a missing or null key. If it returns an optional itself, the result
  // is nested, and the outer level tells whether the key held a value.
  template <class F>
  auto optionalWith(std::string_view key, F&& read) const
      -> std::optional<decltype(read(std::declval<const Json&>()))> {
    const Json* value = find(key);
    if (!value) return std::nullopt;
    try {
      return read(*value);
    } catch (const JsonDecodeError& e) {
      throwDecode(std::string(key) + ": " + e.what());
    }
  }

  const Json& json() const { return object_; }

 private:
  const Json& object_;
};

// ---- entry points ----------------------------------------------------------------

template <class T>
Expected<T> decodeJsonValue(const Json& j) {
  // A fromJson may call the Json library directly, so the library's own exceptions become an Error
  // too. Unrelated ones, such as std::bad_alloc, still leave this function.
  try {
    T out{};
    fromJson(j, out);
    return out;
  } catch (const JsonDecodeError& e) {
    return Error{e.what()};
  } catch (const Json::exception& e) {
    return Error{e.what()};
  }
}

template <class T>
Expected<T> decodeJson(std::string_view text, const JsonLimits& limits = {}) {
  auto parsed = parseJson(text, limits);
  // Text that parseJson refuses stops here, before any fromJson runs.
  if (!parsed) return parsed.error();
  return decodeJsonValue<T>(*parsed);
}

// Fails when any double inside the value is not finite.
template <class T>
Expected<std::string> encodeJson(const T& value, const JsonWriteOptions& options = {}) {
  return writeJson(toJson(value), options);
}

}  // namespace oskel::base
