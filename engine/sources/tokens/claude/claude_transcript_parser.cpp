#include "engine/sources/tokens/claude/claude_transcript_parser.h"

#include <simdjson.h>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "base/per_thread.h"
#include "base/utf8.h"
#include "engine/core/tokens/claude_token_views.h"
#include "engine/core/tokens/token_arithmetic.h"
#include "engine/core/tokens/token_symbols.h"
#include "engine/core/tokens/token_usage_timestamp.h"

namespace oskel::engine {
namespace {

using Value = simdjson::dom::element;
using simdjson::dom::element_type;

constexpr std::string_view kTypeAssistant = R"("type":"assistant")";
constexpr std::string_view kUsage = R"("usage")";
constexpr double kLargestLenientCount = 9'000'000'000'000'000.0;

const ClaudeLineNeedle& typeAssistant() {
  static const ClaudeLineNeedle needle(kTypeAssistant);
  return needle;
}

const ClaudeLineNeedle& usageKey() {
  static const ClaudeLineNeedle needle(kUsage);
  return needle;
}

// Tab or a Unicode space separator at the start of `text`: its length, or 0.
std::size_t blankAt(std::string_view text, std::size_t i) {
  if (i >= text.size()) return 0;
  const auto scalar = base::decodeUtf8Scalar(text, i);
  const char32_t c = scalar.codePoint;
  const bool blank = c == U'\t' || c == U' ' || c == 0xA0 || c == 0x1680 ||
                     (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000;
  return blank ? scalar.length : 0;
}

std::string_view trimBlanks(std::string_view text) {
  std::size_t start = 0;
  while (std::size_t n = blankAt(text, start)) start += n;
  text.remove_prefix(start);
  // Trailing blanks: step back over whole scalars.
  while (!text.empty()) {
    std::size_t lead = text.size() - 1;
    while (lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    if (blankAt(text, lead) != text.size() - lead) break;
    text.remove_suffix(text.size() - lead);
  }
  return text;
}

std::optional<std::int64_t> parseDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (magnitude >
        (std::numeric_limits<std::uint64_t>::max() - static_cast<unsigned>(c - '0')) / 10)
      return std::nullopt;
    magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
  }
  if (negative) {
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
      return std::nullopt;
    return magnitude == 0 ? 0 : -1;  // only the sign of a negative value matters here
  }
  if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

// Counts as agents write them: integers, integral numbers, decimal text.
std::optional<std::int64_t> claudeNonNegativeInt(const std::optional<Value>& value) {
  if (!value) return std::nullopt;
  switch (value->type()) {
    case element_type::INT64: {
      const std::int64_t v = value->get_int64().value_unsafe();
      return v >= 0 ? std::optional<std::int64_t>(v) : std::nullopt;
    }
    case element_type::DOUBLE: {
      const double d = value->get_double().value_unsafe();
      if (!std::isfinite(d) || d < 0 || d > kLargestLenientCount || std::round(d) != d)
        return std::nullopt;
      return static_cast<std::int64_t>(d);
    }
    case element_type::STRING: {
      const auto text = trimBlanks(value->get_string().value_unsafe());
      if (text.empty()) return std::nullopt;
      const auto parsed = parseDecimal(text);
      if (!parsed || *parsed < 0) return std::nullopt;
      return parsed;
    }
    default:  // null, booleans, too-large integers, objects, arrays
      return std::nullopt;
  }
}

// Only a JSON integer of at least zero.
std::optional<std::int64_t> structuralNonNegativeInteger(const std::optional<Value>& value) {
  if (!value || value->type() != element_type::INT64) return std::nullopt;
  const std::int64_t v = value->get_int64().value_unsafe();
  return v >= 0 ? std::optional<std::int64_t>(v) : std::nullopt;
}

bool claudeBool(const std::optional<Value>& value) {
  if (!value) return false;
  switch (value->type()) {
    case element_type::BOOL:
      return value->get_bool().value_unsafe();
    case element_type::INT64:
      return value->get_int64().value_unsafe() != 0;
    case element_type::UINT64:
      return true;
    case element_type::DOUBLE:
      return value->get_double().value_unsafe() != 0;
    default:
      return false;
  }
}

// The one-hour part of a cache creation, from the usage block's
// "cache_creation_input_tokens" and "cache_creation" values.
std::optional<std::int64_t> cacheCreation1h(const std::optional<Value>& created,
                                            const std::optional<Value>& split) {
  const auto total = structuralNonNegativeInteger(created);
  if (!total || !split || !split->is_object()) return std::nullopt;
  const auto [fiveValue, hourValue] = ClaudeJSONObject(*split).values<2>(
      {"ephemeral_5m_input_tokens", "ephemeral_1h_input_tokens"});
  const auto five = structuralNonNegativeInteger(fiveValue);
  const auto hour = structuralNonNegativeInteger(hourValue);
  if (!five || !hour) return std::nullopt;
  std::int64_t sum = 0;
  if (__builtin_add_overflow(*five, *hour, &sum) || sum != *total) return std::nullopt;
  return hour;
}

// How often a byte turns up in transcript text, roughly: JSON punctuation
// and blanks most, then letters in the order of their English frequency,
// then digits, then everything else.
int byteCommonness(char c) {
  static constexpr std::string_view kPunctuation = "\"\\:,{}[] ";
  static constexpr std::string_view kLetters = "etaoinshrdlcumwfgypbvkjxqz";
  if (kPunctuation.find(c) != std::string_view::npos) return 100;
  const auto letter = kLetters.find(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  if (letter != std::string_view::npos) return 90 - static_cast<int>(letter);
  return c >= '0' && c <= '9' ? 50 : 0;
}

std::optional<std::string_view> textOf(const std::optional<Value>& value) {
  if (!value || value->type() != element_type::STRING) return std::nullopt;
  return value->get_string().value_unsafe();
}

std::optional<std::string> stringOf(const std::optional<Value>& value) {
  const auto text = textOf(value);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// The session id inside a "metadata" value, when it is an object holding one.
std::optional<std::string> metadataSessionId(const std::optional<Value>& metadata) {
  if (!metadata || !metadata->is_object()) return std::nullopt;
  return stringOf(ClaudeJSONObject(*metadata)["sessionId"]);
}

// Whether the digits of an integer (no sign) name a value past what the
// parser reads as an integer of its sign.
bool pastIntegers(std::string_view digits, bool negative) {
  const std::string_view largest = negative ? "9223372036854775808" : "18446744073709551615";
  if (digits.size() != largest.size()) return digits.size() > largest.size();
  return digits > largest;
}

// The line with every integer outside strings that no 64-bit integer holds
// written as a number with a fraction, which the parser reads as a double;
// nothing when the line has none. Such integers stand in tool inputs the
// line is not read for, and a count that large reads as out of range either
// way.
std::optional<std::string> withHugeIntegersAsDoubles(std::string_view line) {
  std::string out;
  std::size_t copied = 0;
  bool inString = false, escaped = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
      continue;
    }
    const bool negative = c == '-';
    if (!negative && !(c >= '0' && c <= '9')) continue;
    std::size_t start = negative ? i + 1 : i, end = start;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
    const bool fraction =
        end < line.size() && (line[end] == '.' || line[end] == 'e' || line[end] == 'E');
    if (!fraction && pastIntegers(line.substr(start, end - start), negative)) {
      out.append(line.substr(copied, end - copied));
      out.append(".0");
      copied = end;
    }
    // Whatever else belongs to the number is passed over.
    while (end < line.size() &&
           (std::isdigit(static_cast<unsigned char>(line[end])) || line[end] == '.' ||
            line[end] == 'e' || line[end] == 'E' || line[end] == '+' || line[end] == '-'))
      ++end;
    i = end - 1;
  }
  if (copied == 0) return std::nullopt;
  out.append(line.substr(copied));
  return out;
}

simdjson::dom::parser& threadParser() {
  return base::PerThread<struct TranscriptParser, simdjson::dom::parser>();
}

std::uint32_t intern(const std::string& text) {
  return TokenSymbols::identifiers().intern(text);
}

// Which text an event's symbol names, for the per-thread memo below.
enum class Interned { day, session, model };

// `intern` for the texts of an event: a transcript repeats its session, day
// and model line after line, and a symbol never changes once issued, so the
// text asked for last in each role keeps its symbol on this thread.
std::uint32_t internEventText(const std::string& text, Interned role) {
  struct Memo {
    std::string text;
    std::uint32_t symbol = 0;
  };
  auto& memos = base::PerThread<struct RoleMemos, std::array<Memo, 3>>();
  Memo& memo = memos[static_cast<std::size_t>(role)];
  if (memo.symbol != 0 && memo.text == text) return memo.symbol;
  memo.symbol = intern(text);
  memo.text = text;
  return memo.symbol;
}

std::string textOf(std::uint32_t symbol) {
  return TokenSymbols::identifiers().text(symbol);
}

bool sameSymbol(std::uint32_t a, std::uint32_t b) {
  return a == b || (a != 0 && b != 0 && TokenSymbols::identifiers().equal(a, b));
}

}  // namespace

namespace {

// Whether the bytes at `at` are the needle, with no call that would make
// the search loops around it keep their vectors in memory.
inline bool startsWith(const char* at, std::string_view needle) {
  for (std::size_t j = 0; j < needle.size(); ++j) {
    if (at[j] != needle[j]) return false;
  }
  return true;
}

}  // namespace

#if defined(__SSE2__)
namespace {

// The 32-byte form of the block loop in `ClaudeLineNeedle::find`, for
// processors that have it: true on a match, with `i` at it, else `i` is
// left at the first start not yet tested. Loads end by p + lastStart + 31 + max(first, second)
// as long as i + 31 <= lastStart, so inside the line.
__attribute__((target("avx2"))) bool wideBlocksMatch(const char* p, std::size_t lastStart,
                                                     std::string_view needle, std::size_t first,
                                                     std::size_t second, std::size_t& i) {
  // Locals and a call-free loop keep everything in registers.
  const __m256i wantA = _mm256_set1_epi8(needle[first]);
  const __m256i wantB = _mm256_set1_epi8(needle[second]);
  const char* atFirst = p + first;
  const char* atSecond = p + second;
  std::size_t at = i;
  // Two blocks a turn, tested together: most turns find nothing.
  for (; at + 64 <= lastStart + 1; at += 64) {
    const __m256i low = _mm256_and_si256(
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(atFirst + at)),
                          wantA),
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(atSecond + at)),
                          wantB));
    const __m256i high = _mm256_and_si256(
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(atFirst + at + 32)),
                          wantA),
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(atSecond + at + 32)),
                          wantB));
    const __m256i either = _mm256_or_si256(low, high);
    if (_mm256_testz_si256(either, either)) continue;
    auto mask = static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(low))) |
                static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(high)))
                    << 32;
    while (mask != 0) {
      const std::size_t match = at + static_cast<std::size_t>(__builtin_ctzll(mask));
      if (startsWith(p + match, needle)) {
        i = match;
        return true;
      }
      mask &= mask - 1;
    }
  }
  for (; at + 32 <= lastStart + 1; at += 32) {
    const __m256i atA = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(atFirst + at));
    const __m256i atB = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(atSecond + at));
    const __m256i both =
        _mm256_and_si256(_mm256_cmpeq_epi8(atA, wantA), _mm256_cmpeq_epi8(atB, wantB));
    auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(both));
    while (mask != 0) {
      const std::size_t match = at + static_cast<std::size_t>(__builtin_ctz(mask));
      if (startsWith(p + match, needle)) {
        i = match;
        return true;
      }
      mask &= mask - 1;
    }
  }
  i = at;
  return false;
}

bool haveWideBlocks() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

// The 32-byte form of the block loop in `claudeLastOfEither`: true when a
// block holds `a` or `b`, with `end` at the last of them, else `end` is
// left below 32 with the bytes from it on looked at.
__attribute__((target("avx2"))) bool wideLastOfEither(const char* p, char a, char b,
                                                      std::size_t& end) {
  const __m256i wantA = _mm256_set1_epi8(a);
  const __m256i wantB = _mm256_set1_epi8(b);
  for (; end >= 32; end -= 32) {
    const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + end - 32));
    const __m256i either =
        _mm256_or_si256(_mm256_cmpeq_epi8(at, wantA), _mm256_cmpeq_epi8(at, wantB));
    const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(either));
    if (mask != 0) {
      end = end - 32 + 31 - static_cast<std::size_t>(__builtin_clz(mask));
      return true;
    }
  }
  return false;
}

}  // namespace
#endif

ClaudeLineNeedle::ClaudeLineNeedle(std::string_view needle) : needle_(needle) {
  for (std::size_t i = 1; i < needle.size(); ++i) {
    if (byteCommonness(needle[i]) < byteCommonness(needle[first_])) first_ = i;
  }
  second_ = first_;
  for (std::size_t i = 0; i < needle.size(); ++i) {
    if (i == first_ || needle[i] == needle[first_]) continue;
    if (second_ == first_ || byteCommonness(needle[i]) < byteCommonness(needle[second_]))
      second_ = i;
  }
}

std::size_t ClaudeLineNeedle::find(std::string_view line, std::size_t from) const {
  constexpr std::size_t kNone = std::string_view::npos;
  const std::size_t n = needle_.size();
  if (from > line.size()) return kNone;
  if (n == 0) return from;
  if (line.size() - from < n) return kNone;
  const char* p = line.data();
  const std::size_t lastStart = line.size() - n;
  const char a = needle_[first_];
  const char b = needle_[second_];
  std::size_t i = from;
#if defined(__SSE2__)
  static const bool wide = haveWideBlocks();
  if (wide && wideBlocksMatch(p, lastStart, needle_, first_, second_, i)) return i;
  // Every load ends at or before p + lastStart + 15 + max(first_, second_),
  // which is inside the line while i + 15 <= lastStart.
  const __m128i wantA = _mm_set1_epi8(a);
  const __m128i wantB = _mm_set1_epi8(b);
  for (; i + 16 <= lastStart + 1; i += 16) {
    const __m128i atA = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + first_));
    const __m128i atB = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + second_));
    const __m128i both = _mm_and_si128(_mm_cmpeq_epi8(atA, wantA), _mm_cmpeq_epi8(atB, wantB));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(both));
    while (mask != 0) {
      const std::size_t match = i + static_cast<std::size_t>(__builtin_ctz(mask));
      if (startsWith(p + match, needle_)) return match;
      mask &= mask - 1;
    }
  }
#endif
  for (; i <= lastStart; ++i) {
    if (p[i + first_] == a && p[i + second_] == b && startsWith(p + i, needle_)) return i;
  }
  return kNone;
}

std::size_t claudeLastOfEither(std::string_view bytes, char a, char b) {
  const char* p = bytes.data();
  std::size_t end = bytes.size();  // the bytes from here on are looked at
#if defined(__SSE2__)
  static const bool wide = haveWideBlocks();
  if (wide && wideLastOfEither(p, a, b, end)) return end;
  const __m128i wantA = _mm_set1_epi8(a);
  const __m128i wantB = _mm_set1_epi8(b);
  for (; end >= 16; end -= 16) {
    const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + end - 16));
    const __m128i either = _mm_or_si128(_mm_cmpeq_epi8(at, wantA), _mm_cmpeq_epi8(at, wantB));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(either));
    if (mask != 0) return end - 16 + 31 - static_cast<std::size_t>(__builtin_clz(mask));
  }
#endif
  while (end > 0) {
    --end;
    if (p[end] == a || p[end] == b) return end;
  }
  return std::string_view::npos;
}

namespace {

bool isJsonBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// x with each bit the parity of itself and the bits below it: a text's
// bytes, from its opening quote to the byte before its closing one.
inline std::uint64_t prefixParity(std::uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// The walk of `ClaudeTopLevelText::of` between blocks: what the block
// before left open (an escape, a text), the bracket depth, and whether a
// member name comes next at the outer level.
class TopLevelWalk {
 public:
  TopLevelWalk(std::string_view line, std::string_view name) : line_(line), name_(name) {}

  // A block's quote and backslash bits in: the bits of its bytes outside
  // texts out, with the quotes that open a text kept for `events`.
  std::uint64_t strings(std::uint64_t quote, std::uint64_t backslash) {
    std::uint64_t escaped = escapeCarry_;
    if (backslash != 0) {
      // Each run of backslashes escapes every other byte from its second
      // on; a run that starts escaped starts one byte later. The odd runs
      // are told from the even by where an addition of their starts
      // carries to.
      constexpr std::uint64_t kEven = 0x5555555555555555ULL;
      backslash &= ~escapeCarry_;
      const std::uint64_t follows = (backslash << 1) | escapeCarry_;
      const std::uint64_t oddStarts = backslash & ~kEven & ~follows;
      std::uint64_t evenRuns = 0;
      escapeCarry_ = __builtin_add_overflow(oddStarts, backslash, &evenRuns) ? 1 : 0;
      escaped = (kEven ^ (evenRuns << 1)) & follows;
    } else {
      escapeCarry_ = 0;
    }
    const std::uint64_t real = quote & ~escaped;
    std::uint64_t inside = stringCarry_;
    if (real != 0) inside ^= prefixParity(real);
    stringCarry_ = static_cast<std::uint64_t>(static_cast<std::int64_t>(inside) >> 63);
    openings_ = real & inside;
    return ~inside;
  }

  bool opensText() const { return openings_ != 0; }

  // The block at `at`, with its brackets and commas outside texts:
  // true once the answer is known.
  bool events(std::size_t at, std::uint64_t structure) {
    for (std::uint64_t bits = structure | openings_; bits != 0; bits &= bits - 1) {
      const std::size_t i = at + static_cast<std::size_t>(__builtin_ctzll(bits));
      switch (line_[i]) {
        case '{':
          if (++depth_ == 1) nameNext_ = true;
          break;
        case '[':
          ++depth_;
          break;
        case '}':
        case ']':
          if (--depth_ == 0) return settle(ClaudeTopLevelText::Found::none);
          break;
        case ',':
          if (depth_ == 1) nameNext_ = true;
          break;
        case '"':  // it opens a text
          if (depth_ == 1 && nameNext_) {
            nameNext_ = false;
            if (member(i)) return true;
          }
          break;
      }
    }
    return false;
  }

  // The line's end reached inside the outer object: a line cut short,
  // which does not decode.
  void end() { settle(ClaudeTopLevelText::Found::none); }

  ClaudeTopLevelText answer;

 private:
  bool settle(ClaudeTopLevelText::Found found, std::string_view text = {}) {
    answer.found = found;
    answer.text = text;
    return true;
  }

  std::size_t plainTextEnd(std::size_t from) const {
    while (from < line_.size() && line_[from] != '"' && line_[from] != '\\') ++from;
    return from;
  }

  std::size_t afterBlanks(std::size_t from) const {
    while (from < line_.size() && isJsonBlank(line_[from])) ++from;
    return from;
  }

  // The member whose name opens at `open`: true with the answer when it is
  // the one asked for, or when its name has an escape that might spell it.
  bool member(std::size_t open) {
    const std::size_t close = plainTextEnd(open + 1);
    if (close >= line_.size() || line_[close] == '\\')
      return settle(ClaudeTopLevelText::Found::unsure);
    if (line_.substr(open + 1, close - open - 1) != name_) return false;
    std::size_t value = afterBlanks(close + 1);
    if (value >= line_.size() || line_[value] != ':')
      return settle(ClaudeTopLevelText::Found::unsure);
    value = afterBlanks(value + 1);
    if (value >= line_.size() || line_[value] != '"')
      return settle(ClaudeTopLevelText::Found::unsure);
    const std::size_t valueEnd = plainTextEnd(value + 1);
    if (valueEnd >= line_.size() || line_[valueEnd] == '\\')
      return settle(ClaudeTopLevelText::Found::unsure);
    return settle(ClaudeTopLevelText::Found::text, line_.substr(value + 1, valueEnd - value - 1));
  }

  std::string_view line_;
  std::string_view name_;
  std::uint64_t escapeCarry_ = 0;  // 1: the block's first byte is escaped
  std::uint64_t stringCarry_ = 0;  // all ones: the block starts inside a text
  std::uint64_t openings_ = 0;
  int depth_ = 0;
  bool nameNext_ = false;
};

#if defined(__SSE2__)
struct QuoteBits {
  std::uint64_t quote = 0;
  std::uint64_t backslash = 0;
};

inline std::uint64_t laneBits(__m128i bytes, int lane) {
  return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(bytes))) << (16 * lane);
}

inline QuoteBits narrowQuoteBits(const char* p) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  QuoteBits bits;
  for (int lane = 0; lane < 4; ++lane) {
    const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * lane));
    bits.quote |= laneBits(_mm_cmpeq_epi8(at, quote), lane);
    bits.backslash |= laneBits(_mm_cmpeq_epi8(at, backslash), lane);
  }
  return bits;
}

// Brackets and commas: '[' and ']' are '{' and '}' without 0x20.
inline std::uint64_t narrowStructureBits(const char* p) {
  const __m128i fold = _mm_set1_epi8(0x20);
  const __m128i open = _mm_set1_epi8('{');
  const __m128i close = _mm_set1_epi8('}');
  const __m128i comma = _mm_set1_epi8(',');
  std::uint64_t bits = 0;
  for (int lane = 0; lane < 4; ++lane) {
    const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * lane));
    const __m128i folded = _mm_or_si128(at, fold);
    const __m128i brackets =
        _mm_or_si128(_mm_cmpeq_epi8(folded, open), _mm_cmpeq_epi8(folded, close));
    bits |= laneBits(_mm_or_si128(brackets, _mm_cmpeq_epi8(at, comma)), lane);
  }
  return bits;
}

__attribute__((target("avx2"))) inline std::uint64_t wideBits(__m256i low, __m256i high) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(low))) |
         static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(high))) << 32;
}

// Brackets and commas, as `narrowStructureBits` finds them.
__attribute__((target("avx2"))) inline __m256i wideMarks(__m256i at) {
  const __m256i folded = _mm256_or_si256(at, _mm256_set1_epi8(0x20));
  const __m256i brackets = _mm256_or_si256(_mm256_cmpeq_epi8(folded, _mm256_set1_epi8('{')),
                                           _mm256_cmpeq_epi8(folded, _mm256_set1_epi8('}')));
  return _mm256_or_si256(brackets, _mm256_cmpeq_epi8(at, _mm256_set1_epi8(',')));
}

// The whole blocks from `at` on, 32 bytes a load: true once the answer is
// known, else `at` is left at the first byte not walked.
__attribute__((target("avx2"))) bool wideTopLevelWalk(TopLevelWalk& walk, const char* p,
                                                      std::size_t size, std::size_t& at) {
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  for (; at + 64 <= size; at += 64) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at + 32));
    const std::uint64_t outside = walk.strings(
        wideBits(_mm256_cmpeq_epi8(low, quote), _mm256_cmpeq_epi8(high, quote)),
        wideBits(_mm256_cmpeq_epi8(low, backslash), _mm256_cmpeq_epi8(high, backslash)));
    if (outside == 0 && !walk.opensText()) continue;
    const std::uint64_t structure =
        outside != 0 ? wideBits(wideMarks(low), wideMarks(high)) & outside : 0;
    if (walk.events(at, structure)) return true;
  }
  return false;
}
#endif

}  // namespace

ClaudeTopLevelText ClaudeTopLevelText::of(std::string_view line, std::string_view name) {
  std::size_t start = 0;
  while (start < line.size() && isJsonBlank(line[start])) ++start;
  if (start == line.size() || line[start] != '{') return ClaudeTopLevelText{};
  TopLevelWalk walk(line, name);
  const char* p = line.data();
  std::size_t at = 0;
#if defined(__SSE2__)
  static const bool wide = haveWideBlocks();
  if (wide && wideTopLevelWalk(walk, p, line.size(), at)) return walk.answer;
#endif
  // The rest, and a last block made whole with blanks, which hold nothing.
  char last[64];
  for (; at < line.size(); at += 64) {
    const char* block = p + at;
    if (line.size() - at < 64) {
      std::memset(last, ' ', sizeof last);
      std::memcpy(last, block, line.size() - at);
      block = last;
    }
#if defined(__SSE2__)
    const QuoteBits bits = narrowQuoteBits(block);
    const std::uint64_t outside = walk.strings(bits.quote, bits.backslash);
    if (outside == 0 && !walk.opensText()) continue;
    const std::uint64_t structure = outside != 0 ? narrowStructureBits(block) & outside : 0;
#else
    std::uint64_t quote = 0, backslash = 0, marks = 0;
    for (std::size_t k = 0; k < 64; ++k) {
      const char c = block[k];
      quote |= static_cast<std::uint64_t>(c == '"') << k;
      backslash |= static_cast<std::uint64_t>(c == '\\') << k;
      const char folded = static_cast<char>(c | 0x20);
      marks |= static_cast<std::uint64_t>(folded == '{' || folded == '}' || c == ',') << k;
    }
    const std::uint64_t structure = walk.strings(quote, backslash) & marks;
#endif
    if (walk.events(at, structure)) return walk.answer;
  }
  walk.end();
  return walk.answer;
}

namespace {

constexpr std::string_view kJsonBlanks = " \t\r\n";

// Whether the line is written with blanks around its colons, as some
// writers do ("type": "assistant"): told by its first key alone, so that a
// compact line costs a few bytes of looking.
bool spacedStyle(std::string_view line) {
  std::size_t i = line.find_first_not_of(kJsonBlanks);
  if (i == std::string_view::npos || line[i] != '{') return false;
  i = line.find_first_not_of(kJsonBlanks, i + 1);
  if (i == std::string_view::npos || line[i] != '"') return false;
  const std::size_t close = line.find('"', i + 1);
  if (close == std::string_view::npos || close + 2 >= line.size()) return false;
  const std::size_t colon = line.find_first_not_of(kJsonBlanks, close + 1);
  if (colon == std::string_view::npos || line[colon] != ':') return false;
  return colon != close + 1 || kJsonBlanks.find(line[colon + 1]) != std::string_view::npos;
}

// "type" : "assistant" with any blanks around the colon.
bool spacedAssistantType(std::string_view line) {
  constexpr std::string_view kKey = "\"type\"";
  constexpr std::string_view kValue = "\"assistant\"";
  for (std::size_t at = line.find(kKey); at != std::string_view::npos;
       at = line.find(kKey, at + 1)) {
    std::size_t j = line.find_first_not_of(kJsonBlanks, at + kKey.size());
    if (j == std::string_view::npos || line[j] != ':') continue;
    j = line.find_first_not_of(kJsonBlanks, j + 1);
    if (j != std::string_view::npos && line.substr(j, kValue.size()) == kValue) return true;
  }
  return false;
}

}  // namespace

bool ClaudeTranscriptParser::mayCarryUsage(std::string_view line) {
  if (!typeAssistant().in(line) && !(spacedStyle(line) && spacedAssistantType(line))) return false;
  return usageKey().in(line);
}

std::optional<ClaudeJSONObject> ClaudeTranscriptParser::decode(std::string_view line) {
  Value root;
  auto error = threadParser().parse(line.data(), line.size(), true).get(root);
  if (error == simdjson::SUCCESS) return ClaudeJSONObject(root);
  // The parser keeps its own copy of what it parsed, so the repaired and
  // widened texts below may go once it has them.
  std::string repaired;
  std::string_view text = line;
  if (error == simdjson::UTF8_ERROR) {
    // One stray byte in a text must not cost the line its usage: the
    // ill-formed bytes become U+FFFD and the line is read again.
    repaired = base::sanitizeUtf8(line);
    text = repaired;
    error = threadParser().parse(text.data(), text.size(), true).get(root);
    if (error == simdjson::SUCCESS) return ClaudeJSONObject(root);
  }
  // The parser refuses integers past 64 bits; the rest of the line still counts.
  const auto widened = withHugeIntegersAsDoubles(text);
  if (!widened ||
      threadParser().parse(widened->data(), widened->size(), true).get(root) != simdjson::SUCCESS)
    return std::nullopt;
  return ClaudeJSONObject(root);
}

std::optional<ClaudeUsageEvent> ClaudeTranscriptParser::event(std::string_view line,
                                                              const std::string& fallbackSessionID,
                                                              const TokenCalendar& calendar) {
  if (!mayCarryUsage(line)) return std::nullopt;
  const auto top = decode(line);
  if (!top) return std::nullopt;
  return event(*top, fallbackSessionID, calendar);
}

std::optional<ClaudeUsageEvent> ClaudeTranscriptParser::event(const ClaudeJSONObject& top,
                                                              const std::string& fallbackSessionID,
                                                              const TokenCalendar& calendar) {
  // Each object is walked once for all the keys read from it.
  const auto [type, messageValue, timestamp, sessionId, snakeSessionId, metadata, requestId,
              sidechain] = top.values<8>({"type", "message", "timestamp", "sessionId", "session_id",
                                          "metadata", "requestId", "isSidechain"});
  if (textOf(type) != "assistant" || !messageValue || !messageValue->is_object())
    return std::nullopt;
  const ClaudeJSONObject message(*messageValue);
  const auto [usageValue, id, model, innerMetadata] =
      message.values<4>({"usage", "id", "model", "metadata"});
  if (!usageValue || !usageValue->is_object()) return std::nullopt;
  const auto [input, created, read, output, split] =
      ClaudeJSONObject(*usageValue)
          .values<5>({"input_tokens", "cache_creation_input_tokens", "cache_read_input_tokens",
                      "output_tokens", "cache_creation"});

  ClaudeUsageEvent e;
  e.input = claudeNonNegativeInt(input);
  e.cacheCreate = claudeNonNegativeInt(created);
  e.cacheRead = claudeNonNegativeInt(read);
  e.output = claudeNonNegativeInt(output);
  if (!e.input && !e.cacheCreate && !e.cacheRead && !e.output) return std::nullopt;

  if (const auto stamp = textOf(timestamp)) {
    if (auto parsed = TokenUsageTimestamp::timestampAndDayKey(*stamp, calendar)) {
      e.timestamp = parsed->date;
      e.dayKey = std::move(parsed->dayKey);
    }
  }

  if (auto given = stringOf(sessionId)) {
    e.sessionId = std::move(given);
  } else if (auto snake = stringOf(snakeSessionId)) {
    e.sessionId = std::move(snake);
  } else if (auto outer = metadataSessionId(metadata)) {
    e.sessionId = std::move(outer);
  } else if (auto inner = metadataSessionId(innerMetadata)) {
    e.sessionId = std::move(inner);
  } else {
    e.sessionId = fallbackSessionID;
  }

  e.messageId = stringOf(id);
  e.requestId = stringOf(requestId);
  if (const auto name = textOf(model)) {
    const auto trimmed = base::trimWhitespaceAndNewlines(*name);
    if (!trimmed.empty()) e.model = std::string(trimmed);
  }
  e.isSidechain = claudeBool(sidechain);
  e.cacheCreate1h = cacheCreation1h(created, split);
  return e;
}

std::optional<ClaudeRowKey> ClaudeTranscriptParser::canonicalRowKey(const ClaudeUsageEvent& event) {
  if (!event.messageId) return std::nullopt;
  if (event.requestId)
    return ClaudeRowKey{ClaudeRowKey::Request{*event.messageId, *event.requestId}};
  if (base::trimWhitespaceAndNewlines(*event.messageId).empty() || !event.sessionId ||
      base::trimWhitespaceAndNewlines(*event.sessionId).empty())
    return std::nullopt;
  return ClaudeRowKey{ClaudeRowKey::Session{*event.sessionId, *event.messageId}};
}

TokenClaimHash ClaudeRowKey::claimHash() const {
  if (const auto* r = std::get_if<Request>(&value)) {
    return TokenClaimHash{std::string_view("request"), std::string_view(r->messageId),
                          std::string_view(r->requestId)};
  }
  const auto& s = std::get<Session>(value);
  return TokenClaimHash{std::string_view("session"), std::string_view(s.sessionId),
                        std::string_view(s.messageId)};
}

Json toJson(const ClaudeRowKey& v) {
  Json o = Json::object();
  if (const auto* r = std::get_if<ClaudeRowKey::Request>(&v.value)) {
    o["request"] =
        JsonObjectWriter().field("messageId", r->messageId).field("requestId", r->requestId).take();
  } else {
    const auto& s = std::get<ClaudeRowKey::Session>(v.value);
    o["session"] =
        JsonObjectWriter().field("sessionId", s.sessionId).field("messageId", s.messageId).take();
  }
  return o;
}

void fromJson(const Json& j, ClaudeRowKey& out) {
  if (!j.is_object()) base::throwWrongType("a row key", j);
  if (j.size() != 1) base::throwDecode("Invalid number of keys found, expected one.");
  if (auto it = j.find("request"); it != j.end()) {
    JsonObjectReader r(*it, "a request key");
    out.value = ClaudeRowKey::Request{r.required<std::string>("messageId"),
                                      r.required<std::string>("requestId")};
  } else if (auto it2 = j.find("session"); it2 != j.end()) {
    JsonObjectReader r(*it2, "a session key");
    out.value = ClaudeRowKey::Session{r.required<std::string>("sessionId"),
                                      r.required<std::string>("messageId")};
  } else {
    base::throwDecode("not a row key case");
  }
}

Json toJson(const ClaudeUsageEvent& v) {
  return JsonObjectWriter()
      .field("dayKey", v.dayKey)
      .field("timestamp", v.timestamp)
      .optional("sessionId", v.sessionId)
      .optional("messageId", v.messageId)
      .optional("requestId", v.requestId)
      .optional("model", v.model)
      .field("isSidechain", v.isSidechain)
      .optional("input", v.input)
      .optional("cacheRead", v.cacheRead)
      .optional("cacheCreate", v.cacheCreate)
      .optional("cacheCreate1h", v.cacheCreate1h)
      .optional("output", v.output)
      .take();
}

void fromJson(const Json& j, ClaudeUsageEvent& out) {
  JsonObjectReader r(j, "a Claude usage event");
  ClaudeUsageEvent e;
  r.required("dayKey", e.dayKey);
  r.required("timestamp", e.timestamp);
  r.optional("sessionId", e.sessionId);
  r.optional("messageId", e.messageId);
  r.optional("requestId", e.requestId);
  r.optional("model", e.model);
  r.required("isSidechain", e.isSidechain);
  r.optional("input", e.input);
  r.optional("cacheRead", e.cacheRead);
  r.optional("cacheCreate", e.cacheCreate);
  r.optional("cacheCreate1h", e.cacheCreate1h);
  r.optional("output", e.output);
  out = std::move(e);
}

ClaudeCompactEvent::ClaudeCompactEvent(const ClaudeUsageEvent& event,
                                       const std::string& fallbackSessionID)
    : timestamp(event.timestamp),
      dayKeySymbol(internEventText(event.dayKey, Interned::day)),
      sessionIdSymbol(internEventText(event.sessionId ? *event.sessionId : fallbackSessionID,
                                      Interned::session)),
      modelSymbol(event.model ? internEventText(*event.model, Interned::model) : 0) {
  const auto put = [this](const std::optional<std::int64_t>& count, std::int64_t& slot,
                          std::uint8_t bit) {
    if (!count) return;
    slot = *count;
    presence |= bit;
  };
  put(event.input, inputValue, kInput);
  put(event.cacheRead, cacheReadValue, kCacheRead);
  put(event.cacheCreate, cacheCreateValue, kCacheCreate);
  put(event.cacheCreate1h, cacheCreate1hValue, kCacheCreate1h);
  put(event.output, outputValue, kOutput);
  if (event.isSidechain) presence |= kSidechain;
}

RecordedTokens ClaudeCompactEvent::recordedTokens() const {
  RecordedTokens t;
  if (has(kInput)) t.input = inputValue;
  if (has(kOutput)) t.output = outputValue;
  if (has(kCacheRead)) t.cacheRead = cacheReadValue;
  if (has(kCacheCreate)) t.cacheWrite = cacheCreateValue;
  if (has(kCacheCreate) && has(kCacheCreate1h)) t.cacheWriteKnownSplit = cacheCreateValue;
  if (has(kCacheCreate1h)) t.cacheWrite1h = cacheCreate1hValue;
  if (presence & (kInput | kCacheRead | kCacheCreate | kOutput)) {
    t.total = wrappingAdd(wrappingAdd(t.input.value_or(0), t.output.value_or(0)),
                          wrappingAdd(t.cacheRead.value_or(0), t.cacheWrite.value_or(0)));
  }
  return t;
}

bool ClaudeCompactEvent::operator==(const ClaudeCompactEvent& o) const {
  return timestamp == o.timestamp && presence == o.presence && inputValue == o.inputValue &&
         cacheReadValue == o.cacheReadValue && cacheCreateValue == o.cacheCreateValue &&
         cacheCreate1hValue == o.cacheCreate1hValue && outputValue == o.outputValue &&
         sameSymbol(dayKeySymbol, o.dayKeySymbol) &&
         sameSymbol(sessionIdSymbol, o.sessionIdSymbol) && sameSymbol(modelSymbol, o.modelSymbol);
}

Json toJson(const ClaudeCompactEvent& v) {
  JsonObjectWriter w;
  w.field("dayKey", textOf(v.dayKeySymbol))
      .field("timestamp", v.timestamp)
      .field("sessionId", textOf(v.sessionIdSymbol));
  if (v.modelSymbol != 0) w.field("model", textOf(v.modelSymbol));
  w.field("isSidechain", v.has(ClaudeCompactEvent::kSidechain));
  if (v.has(ClaudeCompactEvent::kInput)) w.field("input", v.inputValue);
  if (v.has(ClaudeCompactEvent::kCacheRead)) w.field("cacheRead", v.cacheReadValue);
  if (v.has(ClaudeCompactEvent::kCacheCreate)) w.field("cacheCreate", v.cacheCreateValue);
  if (v.has(ClaudeCompactEvent::kCacheCreate1h)) w.field("cacheCreate1h", v.cacheCreate1hValue);
  if (v.has(ClaudeCompactEvent::kOutput)) w.field("output", v.outputValue);
  if (v.workspaceTag != 0) w.field("workspaceTag", static_cast<std::int64_t>(v.workspaceTag));
  return w.take();
}

void fromJson(const Json& j, ClaudeCompactEvent& out) {
  JsonObjectReader r(j, "a Claude compact event");
  ClaudeCompactEvent e;
  const auto day = r.required<std::string>("dayKey");
  r.required("timestamp", e.timestamp);
  const auto session = r.required<std::string>("sessionId");
  std::optional<std::string> model;
  r.optional("model", model);
  if (r.required<bool>("isSidechain")) e.presence |= ClaudeCompactEvent::kSidechain;
  const auto read = [&](std::string_view key, std::int64_t& slot, std::uint8_t bit) {
    std::optional<std::int64_t> value;
    r.optional(key, value);
    if (!value) return;
    slot = *value;
    e.presence |= bit;
  };
  read("input", e.inputValue, ClaudeCompactEvent::kInput);
  read("cacheRead", e.cacheReadValue, ClaudeCompactEvent::kCacheRead);
  read("cacheCreate", e.cacheCreateValue, ClaudeCompactEvent::kCacheCreate);
  read("cacheCreate1h", e.cacheCreate1hValue, ClaudeCompactEvent::kCacheCreate1h);
  read("output", e.outputValue, ClaudeCompactEvent::kOutput);
  std::optional<std::uint16_t> tag;
  r.optional("workspaceTag", tag);
  e.workspaceTag = tag.value_or(0);
  e.dayKeySymbol = intern(day);
  e.sessionIdSymbol = intern(session);
  e.modelSymbol = model ? intern(*model) : 0;
  out = e;
}

}  // namespace oskel::engine
