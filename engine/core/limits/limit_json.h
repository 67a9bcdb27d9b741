#pragma once
// A small JSON reader for documents other programs write (rate-limit state
// files, rollout lines, transcript records). The caller names the members
// worth keeping with a schema; the reader validates the whole text, keeps
// only those members, skips the rest without building anything, and bounds
// nesting depth, kept text sizes and kept array elements. Numbers are kept as
// their source text and converted only on request.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.h"

namespace oskel::engine {

// What to keep of a value: an object's named members, every element of an
// array, or a scalar (string, number, true, false, null).
class LimitJSONSchema {
 public:
  enum class Kind { object, array, scalar };
  using Member = std::pair<std::string, LimitJSONSchema>;

  static LimitJSONSchema scalar() { return LimitJSONSchema(Kind::scalar); }
  static LimitJSONSchema array(LimitJSONSchema element);
  static LimitJSONSchema object(std::initializer_list<Member> members);
  static LimitJSONSchema object(const std::vector<Member>& members);

  Kind kind() const { return kind_; }
  // The member's schema, looked up by the raw bytes of its name; nullptr when
  // the schema does not name it (or is not an object).
  const LimitJSONSchema* member(std::string_view rawName) const;
  // The element schema of an array; nullptr otherwise.
  const LimitJSONSchema* element() const { return element_.get(); }

 private:
  explicit LimitJSONSchema(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::vector<std::pair<std::string, std::shared_ptr<const LimitJSONSchema>>> members_;
  std::shared_ptr<const LimitJSONSchema> element_;
};

struct LimitJSONValue {
  enum class Kind { object, array, string, number, boolean, null };

  Kind kind = Kind::null;
  std::string text;  // a string's decoded text, or a number's source text
  bool boolean = false;
  std::vector<LimitJSONValue> elements;
  std::map<std::string, LimitJSONValue, std::less<>> members;

  // The member of an object; nullptr when absent or not an object.
  const LimitJSONValue* operator[](std::string_view name) const;
  // A string's text; absent for every other kind.
  std::optional<std::string_view> string() const;
  // A number as a double: absent when not a number, when it overflows, or
  // when a non-zero mantissa underflows to zero.
  std::optional<double> number() const;
  // A number written as a plain integer that fits 64 bits ("300", not
  // "300.0" or "3e2").
  std::optional<std::int64_t> integer() const;
  bool isNull() const { return kind == Kind::null; }
};

struct LimitJSON {
  enum class Failure {
    malformed,  // not JSON, a kept value of the wrong shape, or a repeated kept member
    bound,  // deeper than 64, a kept string over 1,024 bytes, a kept number over 128, over 2,048
            // kept elements
  };

  static constexpr int kMaxDepth = 64;
  static constexpr std::size_t kMaxStringToken = 1024;  // quotes and escapes included, as written
  static constexpr std::size_t kMaxNumberText = 128;
  static constexpr std::int64_t kMaxKeptElements = 2048;

  std::string_view data;                // the caller keeps the bytes alive during `decode`
  std::int64_t decodedScalarCount = 0;  // kept scalars of the last successful decode

  // The kept value, absent when the document is valid but keeps nothing at
  // the top ("null" under an object schema).
  base::Expected<std::optional<LimitJSONValue>, Failure> decode(const LimitJSONSchema& schema);
};

}  // namespace oskel::engine
