/*
 * Writes token records straight into a JSON text and reads them back from simdjson values, without
 * a tree in between. On the way out, the record writers drive an appender that tracks only whether
 * the next item needs a comma. On the way in, each record reader fills a local copy, marks the
 * required members it met as bits, and assigns the result only when all bits are set, so a refused
 * record leaves the caller's value untouched. The string table at the end gives texts their places
 * while rows are coded, and is then written as an array in that same order.
 */
#include "engine/core/tokens/token_stored_json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/json_writer.h"
#include "engine/core/tokens/token_symbols.h"

namespace oskel::engine {

namespace {

const base::JsonWriteOptions& plainOptions() {
  static const base::JsonWriteOptions options;
  return options;
}

template <class Int>
void appendInteger(std::string& out, Int v) {
  // The longest 64-bit values, such as -9223372036854775808, take 20 characters, so the conversion
  // cannot run out of room and its error code needs no check.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
  out.append(buffer, result.ptr);
}

// The JSON coder's integer rule for a type of at most 64 bits.
template <class Int>
bool readStoredInteger(simdjson::dom::element v, Int& out) {
  using Limits = std::numeric_limits<Int>;
  switch (v.type()) {
    case simdjson::dom::element_type::INT64: {
      const std::int64_t i = v.get_int64().value_unsafe();
      if constexpr (std::is_unsigned_v<Int>) {
        // The sign is tested before the cast: for a 64-bit target, -1 would turn into the largest
        // unsigned value and pass the range test.
        if (i < 0 || static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(Limits::max()))
          return false;
      } else {
        if (i < static_cast<std::int64_t>(Limits::min()) ||
            i > static_cast<std::int64_t>(Limits::max()))
          return false;
      }
      out = static_cast<Int>(i);
      return true;
    }
    // simdjson reports this type only for integers above the signed 64-bit maximum, so a signed
    // target refuses whatever arrives here.
    case simdjson::dom::element_type::UINT64: {
      const std::uint64_t u = v.get_uint64().value_unsafe();
      if (u > static_cast<std::uint64_t>(Limits::max())) return false;
      out = static_cast<Int>(u);
      return true;
    }
    case simdjson::dom::element_type::DOUBLE: {
      const double d = v.get_double().value_unsafe();
      // 2.0 equals its truncation and goes on; 2.5 does not and is refused.
      if (!std::isfinite(d) || std::trunc(d) != d) return false;
      // The 64-bit maxima have no exact double and round up to 2^63 or 2^64, already one past the
      // range, so the test below refuses hi itself. 65535 is exact, so there 1 is added and
      // 65535.0 passes while 65536.0 fails. The test must come before the cast, which is undefined
      // for a value out of range.
      constexpr double hi = static_cast<double>(Limits::max());
      constexpr double lo = static_cast<double>(Limits::min());
      if (d < lo || d >= hi + (sizeof(Int) >= 8 ? 0.0 : 1.0)) return false;
      out = static_cast<Int>(d);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

void TokenJsonAppender::separate() {
  if (needComma_) out_.push_back(',');
}

// The bracket is itself an item of its parent, so it may need a comma before it, but the first
// item inside it must not have one.
void TokenJsonAppender::open(char bracket) {
  separate();
  out_.push_back(bracket);
  needComma_ = false;
}

// A closed container is a finished item of its parent, which is why one flag serves any depth: in
// [[],1] the inner close sets it and the 1 gets its comma.
void TokenJsonAppender::close(char bracket) {
  out_.push_back(bracket);
  needComma_ = true;
}

void TokenJsonAppender::key(std::string_view name) {
  separate();
  base::appendJsonString(out_, name, plainOptions());
  out_.push_back(':');
  // The value after the colon calls separate() too, and must not put a comma there.
  needComma_ = false;
}

void TokenJsonAppender::value(std::int64_t v) {
  separate();
  appendInteger(out_, v);
  needComma_ = true;
}

void TokenJsonAppender::value(std::uint64_t v) {
  separate();
  appendInteger(out_, v);
  needComma_ = true;
}

void TokenJsonAppender::value(bool v) {
  separate();
  out_.append(v ? "true" : "false");
  needComma_ = true;
}

void TokenJsonAppender::value(double v) {
  separate();
  if (!std::isfinite(v)) {
    // The null keeps the text well formed, but nothing sets ok_ back to true, so the caller must
    // look at ok() before using the output.
    ok_ = false;
    out_.append("null");
  } else {
    out_.append(base::formatShortestDouble(v));
  }
  needComma_ = true;
}

void TokenJsonAppender::value(std::string_view text) {
  separate();
  base::appendJsonString(out_, text, plainOptions());
  needComma_ = true;
}

// The text is not checked: an empty one after a key would leave that member without a value.
void TokenJsonAppender::raw(std::string_view json) {
  separate();
  out_.append(json);
  needComma_ = true;
}

// The whole column in one loop, each element read as alone.
template <class T, class Read>
static bool readElements(simdjson::dom::element v, std::vector<T>& out, Read&& read) {
  simdjson::dom::array array;
  if (v.get_array().get(array) != simdjson::SUCCESS) return false;
  out.clear();
  // Only a hint, since simdjson caps the reported size at 0xFFFFFF; the loop still appends every
  // element.
  out.reserve(array.size());
  for (const auto element : array)
    if (!read(element, out.emplace_back())) return false;
  return true;
}

bool TokenStoredJson::readInt64(Value v, std::int64_t& out) {
  return readStoredInteger(v, out);
}
bool TokenStoredJson::readUInt64(Value v, std::uint64_t& out) {
  return readStoredInteger(v, out);
}
bool TokenStoredJson::readUInt16(Value v, std::uint16_t& out) {
  return readStoredInteger(v, out);
}

// Accepts integers as well, since a whole number may be written without a fraction. Those beyond
// 2^53 may be rounded to the nearest double.
bool TokenStoredJson::readDouble(Value v, double& out) {
  switch (v.type()) {
    case simdjson::dom::element_type::INT64:
      out = static_cast<double>(v.get_int64().value_unsafe());
      return true;
    case simdjson::dom::element_type::UINT64:
      out = static_cast<double>(v.get_uint64().value_unsafe());
      return true;
    case simdjson::dom::element_type::DOUBLE:
      out = v.get_double().value_unsafe();
      return true;
    default:
      return false;
  }
}

bool TokenStoredJson::readBool(Value v, bool& out) {
  return v.get_bool().get(out) == simdjson::SUCCESS;
}

// The view points into the parser's own buffer, so it must be copied before that parser reads
// another document or is destroyed.
bool TokenStoredJson::readString(Value v, std::string_view& out) {
  return v.get_string().get(out) == simdjson::SUCCESS;
}

bool TokenStoredJson::readColumn(Value v, std::vector<std::int64_t>& out) {
  return readElements(v, out, [](Value e, std::int64_t& x) { return readStoredInteger(e, x); });
}
bool TokenStoredJson::readColumn(Value v, std::vector<std::uint64_t>& out) {
  return readElements(v, out, [](Value e, std::uint64_t& x) { return readStoredInteger(e, x); });
}
bool TokenStoredJson::readColumn(Value v, std::vector<std::uint16_t>& out) {
  return readElements(v, out, [](Value e, std::uint16_t& x) { return readStoredInteger(e, x); });
}
bool TokenStoredJson::readColumn(Value v, std::vector<double>& out) {
  return readElements(v, out, [](Value e, double& x) { return readDouble(e, x); });
}
bool TokenStoredJson::readColumn(Value v, std::vector<std::string_view>& out) {
  return readElements(v, out, [](Value e, std::string_view& x) { return readString(e, x); });
}

// The member order is part of the format: the result has to equal the tree coding byte for byte.
void TokenStoredJson::append(TokenJsonAppender& out, const TokenLogFileSignature& v) {
  out.beginObject();
  out.key("dev");
  out.value(v.dev);
  out.key("ino");
  out.value(v.ino);
  out.key("size");
  out.value(v.size);
  out.key("mtimeNS");
  out.value(v.mtimeNS);
  out.key("headFingerprint");
  out.value(v.headFingerprint);
  out.endObject();
}

bool TokenStoredJson::read(Value v, TokenLogFileSignature& out) {
  simdjson::dom::object object;
  if (v.get_object().get(object) != simdjson::SUCCESS) return false;
  TokenLogFileSignature s;
  // One bit per required member, 31 when all five were met. Without "ino", for example, the sum is
  // 29 and the record is refused. Unknown members are skipped, and of a repeated member the last
  // one counts.
  unsigned seen = 0;
  for (const auto field : object) {
    const std::string_view key = field.key;
    bool ok = true;
    if (key == "dev") {
      ok = readUInt64(field.value, s.dev), seen |= 1;
    } else if (key == "ino") {
      ok = readUInt64(field.value, s.ino), seen |= 2;
    } else if (key == "size") {
      ok = readInt64(field.value, s.size), seen |= 4;
    } else if (key == "mtimeNS") {
      ok = readInt64(field.value, s.mtimeNS), seen |= 8;
    } else if (key == "headFingerprint") {
      ok = readUInt64(field.value, s.headFingerprint), seen |= 16;
    }
    if (!ok) return false;
  }
  if (seen != 31) return false;
  out = s;
  return true;
}

void TokenStoredJson::append(TokenJsonAppender& out, const TokenClaimHash& v) {
  out.beginObject();
  out.key("lo");
  out.value(v.lo);
  out.key("hi");
  out.value(v.hi);
  out.endObject();
}

bool TokenStoredJson::read(Value v, TokenClaimHash& out) {
  simdjson::dom::object object;
  if (v.get_object().get(object) != simdjson::SUCCESS) return false;
  TokenClaimHash h;
  unsigned seen = 0;
  for (const auto field : object) {
    const std::string_view key = field.key;
    if (key == "lo") {
      if (!readUInt64(field.value, h.lo)) return false;
      seen |= 1;
    } else if (key == "hi") {
      if (!readUInt64(field.value, h.hi)) return false;
      seen |= 2;
    }
  }
  // Both bits, 1 for "lo" and 2 for "hi", must be set.
  if (seen != 3) return false;
  out = h;
  return true;
}

namespace {

// The order must match both amounts() and the field list in append, because names and fields are
// paired by index alone.
constexpr std::string_view kAmountKeys[] = {"input",
                                            "output",
                                            "cacheRead",
                                            "cacheWrite",
                                            "cacheWriteKnownSplit",
                                            "cacheWrite1h",
                                            "cacheWriteSplitEventCount",
                                            "total"};

// The pointers lead into `t` and hold only while it lives.
std::array<TokenFieldTotals::Amount*, 8> amounts(TokenFieldTotals& t) {
  return {&t.input,
          &t.output,
          &t.cacheRead,
          &t.cacheWrite,
          &t.cacheWriteKnownSplit,
          &t.cacheWrite1h,
          &t.cacheWriteSplitEventCount,
          &t.total};
}

bool readFive(simdjson::dom::element v, std::array<std::int64_t, 5>& out) {
  simdjson::dom::array array;
  // The size is checked before the loop, because out[i++] has no bound of its own.
  if (v.get_array().get(array) != simdjson::SUCCESS || array.size() != 5) return false;
  std::size_t i = 0;
  for (const auto element : array)
    if (!TokenStoredJson::readInt64(element, out[i++])) return false;
  return true;
}

}  // namespace

void TokenStoredJson::append(TokenJsonAppender& out, const TokenFieldTotals& v) {
  out.beginObject();
  const std::array<const TokenFieldTotals::Amount*, 8> fields = {&v.input,
                                                                 &v.output,
                                                                 &v.cacheRead,
                                                                 &v.cacheWrite,
                                                                 &v.cacheWriteKnownSplit,
                                                                 &v.cacheWrite1h,
                                                                 &v.cacheWriteSplitEventCount,
                                                                 &v.total};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // An amount that is not set is left out rather than written as null; zero is a set amount and
    // is written.
    if (!*fields[i]) continue;
    out.key(kAmountKeys[i]);
    out.value(**fields[i]);
  }
  out.key("eventCount");
  out.value(v.eventCount);
  const auto five = [&](std::string_view name, const std::array<std::int64_t, 5>& counts) {
    out.key(name);
    out.beginArray();
    for (const std::int64_t c : counts) out.value(c);
    out.endArray();
  };
  five("presentPerField", v.presentPerField);
  five("absentPerField", v.absentPerField);
  out.endObject();
}

bool TokenStoredJson::read(Value v, TokenFieldTotals& out) {
  simdjson::dom::object object;
  if (v.get_object().get(object) != simdjson::SUCCESS) return false;
  TokenFieldTotals t;
  // The slots point into the local record, so amounts read before a failure never reach `out`.
  const auto slots = amounts(t);
  unsigned seen = 0;
  for (const auto field : object) {
    const std::string_view key = field.key;
    if (key == "eventCount") {
      if (!readInt64(field.value, t.eventCount)) return false;
      seen |= 1;
    } else if (key == "presentPerField") {
      if (!readFive(field.value, t.presentPerField)) return false;
      seen |= 2;
    } else if (key == "absentPerField") {
      if (!readFive(field.value, t.absentPerField)) return false;
      seen |= 4;
    } else {
      for (std::size_t i = 0; i < slots.size(); ++i) {
        if (key != kAmountKeys[i]) continue;
        // A null clears the slot, even one that an earlier member of the same name had filled.
        if (field.value.is_null()) {
          slots[i]->reset();
        } else {
          std::int64_t amount = 0;
          if (!readInt64(field.value, amount)) return false;
          *slots[i] = amount;
        }
        break;
      }
    }
  }
  // Only the event count (1) and the two lists (2 and 4) are required; amounts set no bit, so a
  // missing one does not refuse the record.
  if (seen != 7) return false;
  out = t;
  return true;
}

// A symbol seen before is answered without fetching its text. A new symbol is then looked up by
// text, so two symbols with equal texts share one place.
std::int64_t TokenStoredStrings::index(std::uint32_t symbol) {
  if (const auto known = bySymbol_.find(symbol); known != bySymbol_.end()) return known->second;
  std::string text = TokenSymbols::identifiers().text(symbol);
  // The place offered is the current length: 0 for the first text, 1 for the next new one. The map
  // takes a copy of the text, which leaves the original free to be moved into the list.
  const auto [it, added] = byText_.emplace(text, static_cast<std::int64_t>(texts_.size()));
  if (added) texts_.push_back(std::move(text));
  bySymbol_.emplace(symbol, it->second);
  return it->second;
}

void TokenStoredStrings::append(TokenJsonAppender& out) const {
  out.beginArray();
  for (const std::string& text : texts_) out.value(std::string_view(text));
  out.endArray();
}

}  // namespace oskel::engine
