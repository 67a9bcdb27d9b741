#pragma once
// Direct JSON coding for the parse states that token log caches store.
//
// A cache file holds tens of thousands of small records; building a JSON
// tree for each on every write and read costs more than reading the
// transcripts did. `TokenJsonAppender` writes the bytes the system's JSON
// writer writes for the same tree (members in the order given, "/" as it
// is, shortest round-trip doubles), so a state coded either way gives the
// same file. The `TokenStoredJson` readers take simdjson values and follow
// the JSON coder's rules: integers may be written with a zero fraction but
// must fit, a missing or null optional member is absent, and a required
// member of the wrong type fails the whole record.

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "base/json_writer.h"
#include "engine/core/tokens/token_claim_hash.h"
#include "engine/core/tokens/token_field_totals.h"
#include "engine/core/tokens/token_log_file_signature.h"

namespace oskel::engine {

class TokenJsonAppender {
 public:
  explicit TokenJsonAppender(std::string& out) : out_(out) {}

  void beginObject() { open('{'); }
  void endObject() { close('}'); }
  void beginArray() { open('['); }
  void endArray() { close(']'); }
  // The member name of the value that follows.
  void key(std::string_view name);

  void value(std::int64_t v);
  void value(std::uint64_t v);
  void value(bool v);
  // A double that is not finite has no JSON form: the appender fails.
  void value(double v);
  void value(std::string_view text);
  // Bytes that already are one JSON value.
  void raw(std::string_view json);

  // False once a value had no JSON form.
  bool ok() const { return ok_; }

 private:
  void separate();
  void open(char bracket);
  void close(char bracket);

  std::string& out_;
  bool needComma_ = false;
  bool ok_ = true;
};

struct TokenStoredJson {
  TokenStoredJson() = delete;
  using Value = simdjson::dom::element;

  // Integers as the JSON coder reads them: a JSON integer, or a number with
  // a zero fraction, within the type's range.
  static bool readInt64(Value v, std::int64_t& out);
  static bool readUInt64(Value v, std::uint64_t& out);
  static bool readUInt16(Value v, std::uint16_t& out);
  static bool readDouble(Value v, double& out);
  static bool readBool(Value v, bool& out);
  static bool readString(Value v, std::string_view& out);
  static bool isNull(Value v) { return v.is_null(); }

  // Calls `member(key, value)` for every member of an object in order,
  // stopping at the first false; false then, or when `v` is no object.
  template <class F>
  static bool forEachMember(Value v, F&& member) {
    simdjson::dom::object object;
    if (v.get_object().get(object) != simdjson::SUCCESS) return false;
    for (const auto field : object)
      if (!member(field.key, field.value)) return false;
    return true;
  }

  // A column of a columnar record set: an array whose every element reads
  // as the element type does alone; false (and `out` of no use) at the
  // first one that does not. Texts view the parsed document.
  static bool readColumn(Value v, std::vector<std::int64_t>& out);
  static bool readColumn(Value v, std::vector<std::uint64_t>& out);
  static bool readColumn(Value v, std::vector<std::uint16_t>& out);
  static bool readColumn(Value v, std::vector<double>& out);
  static bool readColumn(Value v, std::vector<std::string_view>& out);

  // Rare members keep their tree coding: the value is read into a JSON tree
  // and decoded from it, or encoded into one and written as it is.
  template <class T>
  static bool readThroughTree(Value v, T& out) {
    const Json parsed = Json::parse(simdjson::to_string(v), nullptr, false);
    if (parsed.is_discarded()) return false;
    try {
      fromJson(parsed, out);
      return true;
    } catch (const base::JsonDecodeError&) {
      return false;
    } catch (const Json::exception&) {
      return false;
    }
  }
  template <class T>
  static void appendThroughTree(TokenJsonAppender& out, const T& v) {
    out.raw(base::writeJsonOrThrow(toJson(v)));
  }

  // The signature object: every member required.
  static void append(TokenJsonAppender& out, const TokenLogFileSignature& v);
  static bool read(Value v, TokenLogFileSignature& out);
  // The claim hash object: "lo" and "hi", both required.
  static void append(TokenJsonAppender& out, const TokenClaimHash& v);
  static bool read(Value v, TokenClaimHash& out);
  // Field totals: the amounts optional, the event count and both lists of
  // five counts required.
  static void append(TokenJsonAppender& out, const TokenFieldTotals& v);
  static bool read(Value v, TokenFieldTotals& out);
};

// The "strings" column of a columnar record set: each distinct text of the
// process-wide identifier table once, in the order of first use, so that the
// rows name texts by their place in it.
class TokenStoredStrings {
 public:
  // The place of the symbol's text, added when new.
  std::int64_t index(std::uint32_t symbol);
  void append(TokenJsonAppender& out) const;
  const std::vector<std::string>& texts() const { return texts_; }

 private:
  std::vector<std::string> texts_;
  std::unordered_map<std::uint32_t, std::int64_t> bySymbol_;
  std::unordered_map<std::string, std::int64_t> byText_;
};

}  // namespace oskel::engine
