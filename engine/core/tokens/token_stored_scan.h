#pragma once
// A strict reader of the compact JSON the token caches write: reading a
// stored state through a parsed document costs most of a warm start, and
// nearly all of its bytes are integers. It takes only the plain forms the
// cache writer gives: integers without fraction or exponent, texts in
// printable ASCII without escapes, and the JSON blanks between tokens.
// Anything else stops the reader (`ok()` turns false); the caller then
// goes back to a mark and hands the value, as its bytes, to the document
// reader, which decides.

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/tokens/token_log_file_signature.h"

namespace oskel::engine {

// Cache bytes known to be the ones this program wrote (a companion file
// names their digest), shared by the states that keep parts of themselves
// stored in them.
using TokenStoredBytes = std::shared_ptr<const std::string>;

class TokenStoredScan {
 public:
  // `trusted`, when given, holds `text`.
  explicit TokenStoredScan(std::string_view text, TokenStoredBytes trusted = {})
      : text_(text), trusted_(std::move(trusted)) {}

  const TokenStoredBytes& trusted() const { return trusted_; }

  bool ok() const { return ok_; }
  // Only blanks are left.
  bool atEnd();

  // Where the reader is; `rewind` goes back there and clears a stop.
  std::size_t mark() const { return at_; }
  // The bytes from `mark` to here.
  std::string_view since(std::size_t mark) const { return text_.substr(mark, at_ - mark); }
  void rewind(std::size_t mark) {
    at_ = mark;
    ok_ = true;
  }

  // The next token is `c`: taken, true. Otherwise nothing is taken.
  bool take(char c) {
    blanks();
    if (ok_ && at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  // `c` must come next; the reader stops when it does not.
  bool expect(char c) { return take(c) || fail(); }
  // A text in printable ASCII without escapes, quotes not included.
  bool plainText(std::string_view& out);
  // -?(0|[1-9][0-9]*) within 64 bits, not "-0".
  bool integer(std::int64_t& out) {
    blanks();
    const char* p = text_.data() + at_;
    const char* end = text_.data() + text_.size();
    const bool negative = p < end && *p == '-';
    const char* digits = p + (negative ? 1 : 0);
    const char* q = digits;
    std::uint64_t magnitude = 0;
    // Eight characters at a time while eight are left: the digits among
    // them up to the first that is none.
    if (end - digits >= 8) {
      static_assert(std::endian::native == std::endian::little);
      std::uint64_t chunk;
      std::memcpy(&chunk, digits, 8);
      const std::uint64_t values = chunk - 0x3030303030303030ULL;
      // A byte below '0' borrows, one above '9' reaches 0x0a with 0x76 added:
      // either sets its top bit. Bytes after the first such one do not count.
      const std::uint64_t notDigits =
          (values | (values + 0x7676767676767676ULL)) & 0x8080808080808080ULL;
      const int count = notDigits ? __builtin_ctzll(notDigits) / 8 : 8;
      if (count > 0) {
        magnitude = eightDigits(values << (8 * (8 - count)));
        q = digits + count;
      }
      if (count == 8) {
        // Ten more digits cannot overflow; longer numbers take the careful way.
        const char* limit = end - q > 10 ? q + 10 : end;
        for (unsigned d; q < limit && (d = static_cast<unsigned char>(*q) - '0') < 10; ++q)
          magnitude = magnitude * 10 + d;
      }
    } else {
      for (unsigned d; q < end && (d = static_cast<unsigned char>(*q) - '0') < 10; ++q)
        magnitude = magnitude * 10 + d;
    }
    if (q == digits || !ok_) return fail();
    if (q < end && isDigit(*q)) return longInteger(out);
    // A leading zero, "-0", a fraction or an exponent: not the writer's form.
    if ((*digits == '0' && (q - digits > 1 || negative)) ||
        (q < end && (*q == '.' || *q == 'e' || *q == 'E')))
      return fail();
    out = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    at_ = static_cast<std::size_t>(q - text_.data());
    return true;
  }
  // An integer of 0 ... 2^64 - 1 in the same form.
  bool unsignedInteger(std::uint64_t& out);
  // A JSON number, read to the nearest double.
  bool number(double& out);
  // `[` integer (`,` integer)* `]`, appended to `out`.
  template <class Column>
  bool integers(Column& out) {
    if (!expect('[')) return false;
    if (take(']')) return true;
    do {
      if (!integer(out.emplace_back())) return false;
    } while (take(','));
    return expect(']');
  }
  // `[`, then only digits, minus signs and commas, then `]`: the number of
  // elements, which are not read (nor checked as integers).
  bool countIntegers(std::size_t& count);
  // `null`: taken, true; anything else is left.
  bool takeNull() {
    blanks();
    if (!ok_ || at_ >= text_.size() || text_[at_] != 'n' || text_.substr(at_, 4) != "null")
      return false;
    at_ += 4;
    return true;
  }
  bool boolean(bool& out);
  // Any well-nested JSON value, as its bytes (the scalars in it unchecked).
  bool skipValue(std::string_view& out);
  // An array of numbers and literals only, as its bytes (unchecked).
  bool skipFlatArray(std::string_view& out);

  // Reads `{` then each member as "key": value through `member(key)`, which
  // reads the value and returns false to stop; then `}`.
  template <class F>
  bool members(F&& member) {
    if (!expect('{')) return false;
    if (take('}')) return true;
    do {
      std::string_view key;
      if (!plainText(key) || !expect(':') || !member(key)) return fail();
    } while (take(','));
    return expect('}');
  }
  // Reads `[` then each element through `element()`; then `]`.
  template <class F>
  bool elements(F&& element) {
    if (!expect('[')) return false;
    if (take(']')) return true;
    do {
      if (!element()) return fail();
    } while (take(','));
    return expect(']');
  }

  bool fail() {
    ok_ = false;
    return false;
  }

 private:
  static bool isBlank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }
  // The number of eight digit values, the first in the lowest byte.
  static std::uint64_t eightDigits(std::uint64_t v) {
    v = (v * 10) + (v >> 8);
    return (((v & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
            (((v >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
           32;
  }
  void blanks() {
    while (at_ < text_.size() && isBlank(text_[at_])) ++at_;
  }
  bool longInteger(std::int64_t& out);
  bool skip(int depth);

  std::string_view text_;
  TokenStoredBytes trusted_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// The members of one object read so far, one bit each: a member given twice
// is left to the document reader, which counts the last.
struct TokenStoredSeen {
  unsigned bits = 0;
  // True the first time `bit` is asked for.
  bool once(unsigned bit) {
    const bool first = (bits & bit) == 0;
    bits |= bit;
    return first;
  }
};

// The signature object as the caches write it: every member required.
bool scanSignature(TokenStoredScan& scan, TokenLogFileSignature& out);

}  // namespace oskel::engine
