/*
 * Reads JSON tokens in place from a borrowed text, moving one shared position forward and setting
 * a stop flag at the first form it does not take. The number readers move past a value only once
 * it has passed whole, leading blanks aside, while plainText and skip move as they go, so a caller
 * that wants a second try takes a mark first and rewinds to it. The texts handed out are views
 * into the input, which must outlive them. scanSignature builds on these reads to fill one record
 * from an object.
 */
#include "engine/core/tokens/token_stored_scan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace oskel::engine {

namespace {

// Deeper than any state the caches write: a deeper value goes to the
// document reader.
constexpr int kMaxDepth = 64;

}  // namespace

bool TokenStoredScan::atEnd() {
  blanks();
  return ok_ && at_ == text_.size();
}

// The view in `out` excludes both quotes and may be empty. On failure `out` is untouched, but the
// position stays at the byte that stopped the read.
bool TokenStoredScan::plainText(std::string_view& out) {
  if (!expect('"')) return false;
  const std::size_t start = at_;
  while (at_ < text_.size()) {
    const auto c = static_cast<unsigned char>(text_[at_]);
    if (c == '"') {
      out = text_.substr(start, at_ - start);
      ++at_;
      return true;
    }
    // A backslash ends the read because the view hands out raw bytes, with nowhere to decode an
    // escape. Bytes from 0x7f up, UTF-8 sequences among them, are refused too.
    if (c == '\\' || c < 0x20 || c >= 0x7f) break;
    ++at_;
  }
  return fail();
}

// `integer` comes here when more digits follow the 18 it adds up unchecked. It has moved at_ over
// blanks only, so the number is read again from its sign, now with overflow checks.
bool TokenStoredScan::longInteger(std::int64_t& out) {
  if (!ok_) return false;
  blanks();
  const bool negative = at_ < text_.size() && text_[at_] == '-';
  std::size_t i = at_ + (negative ? 1 : 0);
  if (i >= text_.size() || !isDigit(text_[i])) return fail();
  std::uint64_t magnitude = 0;
  const std::size_t first = i;
  for (; i < text_.size() && isDigit(text_[i]); ++i) {
    if (__builtin_mul_overflow(magnitude, 10u, &magnitude) ||
        __builtin_add_overflow(magnitude, static_cast<unsigned>(text_[i] - '0'), &magnitude))
      return fail();
  }
  // A leading zero, "-0", a fraction or an exponent: not the writer's form.
  if ((text_[first] == '0' && (i - first > 1 || negative)) ||
      (i < text_.size() && (text_[i] == '.' || text_[i] == 'e' || text_[i] == 'E')))
    return fail();
  // The negative side reaches one further than the positive. A magnitude of 2^63 has no positive
  // int64 to negate, so it is given as INT64_MIN directly.
  constexpr std::uint64_t kMax = 9'223'372'036'854'775'807ULL;
  if (negative) {
    if (magnitude > kMax + 1) return fail();
    out = magnitude == kMax + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  } else {
    if (magnitude > kMax) return fail();
    out = static_cast<std::int64_t>(magnitude);
  }
  at_ = i;
  return true;
}

// Most values fit the signed reader, so that goes first. Its failure sets the stop flag, which the
// rewind clears before the digits are read a second time as unsigned.
bool TokenStoredScan::unsignedInteger(std::uint64_t& out) {
  std::int64_t small = 0;
  const std::size_t start = mark();
  if (integer(small)) {
    if (small < 0) return fail();
    out = static_cast<std::uint64_t>(small);
    return true;
  }
  // Past 2^63 - 1: twenty digits at most, checked as they come.
  rewind(start);
  blanks();
  std::size_t i = at_;
  std::uint64_t magnitude = 0;
  for (; i < text_.size() && isDigit(text_[i]); ++i)
    if (__builtin_mul_overflow(magnitude, 10u, &magnitude) ||
        __builtin_add_overflow(magnitude, static_cast<unsigned>(text_[i] - '0'), &magnitude))
      return fail();
  // The test for no digits comes first, so text_[at_] is looked at only when a digit stands there.
  // A plain 0 was already taken by `integer`; a 0 here starts a form like "012" or "0.5".
  if (i == at_ || text_[at_] == '0' ||
      (i < text_.size() && (text_[i] == '.' || text_[i] == 'e' || text_[i] == 'E')))
    return fail();
  out = magnitude;
  at_ = i;
  return true;
}

bool TokenStoredScan::number(double& out) {
  if (!ok_) return false;
  blanks();
  // The JSON grammar first: from_chars alone would take "1." or "+1".
  std::size_t i = at_;
  // Moves `i` over a run of digits and tells whether there was at least one. The conditions below
  // rely on that side effect, so their order matters.
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < text_.size() && isDigit(text_[i])) ++i;
    return i > start;
  };
  if (i < text_.size() && text_[i] == '-') ++i;
  const std::size_t whole = i;
  // digits() must run before the rest: it proves that text_[whole] exists and moves `i`, so that i
  // - whole is the digit count. "0" passes, "01" does not.
  if (!digits() || (text_[whole] == '0' && i - whole > 1)) return fail();
  const std::size_t wholeDigits = i - whole;
  if (i < text_.size() && text_[i] == '.' && (++i, !digits())) return fail();
  if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
    ++i;
    if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) ++i;
    if (!digits()) return fail();
  }
  // A long integer is the document reader's to judge.
  if (wholeDigits > 18 && i - whole == wholeDigits) return fail();
  // Converts only the range the grammar check passed, and must use all of it. "1e999" has a valid
  // form but is out of range for a double, so it fails here.
  const auto [end, error] = std::from_chars(text_.data() + at_, text_.data() + i, out);
  if (error != std::errc() || end != text_.data() + i || !std::isfinite(out)) return fail();
  at_ = i;
  return true;
}

bool TokenStoredScan::countIntegers(std::size_t& count) {
  if (!expect('[')) return false;
  if (take(']')) {
    count = 0;
    return true;
  }
  // One more element than commas: "[0,-1,22]" has two commas and gives 3. Blanks after the first
  // element stop the count, since only digits, minus signs and commas are let through.
  std::size_t commas = 0, i = at_;
  for (; i < text_.size(); ++i) {
    const char c = text_[i];
    if (c == ',')
      ++commas;
    else if (c == ']')
      break;
    else if (!isDigit(c) && c != '-')
      return fail();
  }
  if (i == text_.size()) return fail();
  count = commas + 1;
  at_ = i + 1;
  return true;
}

bool TokenStoredScan::boolean(bool& out) {
  if (!ok_) return false;
  blanks();
  // substr shortens its result near the end of the text, so cut-off input such as "tru" compares
  // unequal without a length check.
  if (text_.substr(at_, 4) == "true") {
    at_ += 4;
    out = true;
    return true;
  }
  if (text_.substr(at_, 5) == "false") {
    at_ += 5;
    out = false;
    return true;
  }
  return fail();
}

bool TokenStoredScan::skipValue(std::string_view& out) {
  if (!ok_) return false;
  blanks();
  // Taken after the blanks, so the view starts at the value's first byte. skip only returns false;
  // the stop flag is set here, once for the whole nested value.
  const std::size_t start = at_;
  if (!skip(0)) return fail();
  out = text_.substr(start, at_ - start);
  return true;
}

bool TokenStoredScan::skipFlatArray(std::string_view& out) {
  blanks();
  const std::size_t start = at_;
  if (!expect('[')) return false;
  std::size_t i = at_;
  // Refusing texts and nested brackets is what makes the first ']' the end of this array; a ']'
  // inside a text would otherwise cut it short.
  for (; i < text_.size() && text_[i] != ']'; ++i)
    if (text_[i] == '"' || text_[i] == '[' || text_[i] == '{') return fail();
  if (i == text_.size()) return fail();
  at_ = i + 1;
  out = text_.substr(start, at_ - start);
  return true;
}

// Recursive: each nested value adds one to `depth`, and the limit bounds the stack used on deeply
// nested input. The outermost value has depth 0.
bool TokenStoredScan::skip(int depth) {
  blanks();
  if (at_ >= text_.size() || depth > kMaxDepth) return false;
  const char c = text_[at_];
  if (c == '{' || c == '[') {
    const char close = c == '{' ? '}' : ']';
    ++at_;
    if (take(close)) return true;
    do {
      if (c == '{') {
        blanks();
        // The key goes through skip as well, once its first byte is known to be a quote, so keys
        // with escapes pass here though plainText would refuse them.
        if (at_ >= text_.size() || text_[at_] != '"' || !skip(depth + 1) || !take(':'))
          return false;
      }
      if (!skip(depth + 1)) return false;
    } while (take(','));
    // The closer was chosen from the opener, so "[1}" fails here.
    return take(close);
  }
  if (c == '"') {
    for (++at_; at_ < text_.size(); ++at_) {
      if (text_[at_] == '\\') {
        ++at_;
      } else if (text_[at_] == '"') {
        ++at_;
        return true;
      }
    }
    return false;
  }
  // A number or a literal: its characters up to the next separator; the
  // document reader checks them.
  const std::size_t start = at_;
  while (at_ < text_.size() && !isBlank(text_[at_]) && text_[at_] != ',' && text_[at_] != '}' &&
         text_[at_] != ']' && text_[at_] != ':' && text_[at_] != '"' && text_[at_] != '{' &&
         text_[at_] != '[')
    ++at_;
  // An empty run is no value. This refuses "[1,]", where ']' follows the comma at once.
  return at_ > start;
}

bool scanSignature(TokenStoredScan& scan, TokenLogFileSignature& out) {
  // Filled locally and copied at the end, so `out` keeps its old value when the read fails.
  TokenLogFileSignature s;
  TokenStoredSeen seen;
  const bool read = scan.members([&](std::string_view key) {
    // Each key has its own bit, and `once` runs before the read, so a repeated member stops the
    // scan before its value is touched. Members may come in any order.
    if (key == "dev") return seen.once(1) && scan.unsignedInteger(s.dev);
    if (key == "ino") return seen.once(2) && scan.unsignedInteger(s.ino);
    if (key == "size") return seen.once(4) && scan.integer(s.size);
    if (key == "mtimeNS") return seen.once(8) && scan.integer(s.mtimeNS);
    if (key == "headFingerprint") return seen.once(16) && scan.unsignedInteger(s.headFingerprint);
    return false;
  });
  // 31 is 1 + 2 + 4 + 8 + 16, all five members seen. An object with one missing reads without a
  // stop, so fail() has to set it here.
  if (!read || seen.bits != 31) return scan.fail();
  out = s;
  return true;
}

}  // namespace oskel::engine
