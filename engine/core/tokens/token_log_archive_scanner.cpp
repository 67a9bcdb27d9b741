/*
 * Locates the value of each cache entry as a byte range, without building a tree for it. `Scanner`
 * is a hand-written recursive descent over one cursor, `pos_`, which its methods share; a failed
 * step returns false or nothing and ends the scan. `envelope` walks all the bytes, while `lines`
 * trusts the line layout and uses a fresh `Scanner` only to read the key of each line. The ranges
 * are offsets into the caller's bytes and mean nothing without them. The load diagnostic at the
 * end is independent of the scanning.
 */
#include "engine/core/tokens/token_log_archive_scanner.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "base/json.h"
#include "base/utf8.h"
#include "engine/core/access/scan_performance.h"

namespace oskel::engine {
namespace {

// Exactly the four whitespace bytes JSON allows; `std::isspace` would also accept vertical tab and
// form feed.
bool isWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Bytes a scan must stop at: inside a string its end, an escape or a
// control byte; between strings a bracket or the start of a string.
struct ByteClasses {
  // Both tables are indexed by byte value, so a `char` must be cast to `unsigned char` first:
  // where `char` is signed, a byte of 0x80 or more would give a negative index.
  bool inString[256] = {};
  bool inContainer[256] = {};
  constexpr ByteClasses() {
    for (int c = 0; c < 0x20; ++c) inString[c] = true;
    inString[static_cast<unsigned char>('"')] = true;
    inString[static_cast<unsigned char>('\\')] = true;
    for (const char c : {'[', '{', ']', '}', '"'})
      inContainer[static_cast<unsigned char>(c)] = true;
  }
};
constexpr ByteClasses kBytes;

// Holds only a view, so the bytes must outlive it. `envelope` starts from the initial cursor and
// is meant for a fresh object, while `entryLine` sets the cursor itself.
class Scanner {
 public:
  explicit Scanner(std::string_view bytes) : b_(bytes) {}

  // One entry line that starts at `start`: its path and the range of its
  // value, which runs to the end of the bytes given.
  std::optional<std::pair<std::string, TokenByteRange>> entryLine(std::size_t start) {
    pos_ = start;
    auto name = key();
    if (!name || !consume(':')) return std::nullopt;
    skipWhitespace();
    if (pos_ >= b_.size()) return std::nullopt;
    // The value is not looked at; its end is simply the end of the view, so the caller must cut
    // the view where the value stops.
    return std::pair{std::move(*name), TokenByteRange{static_cast<std::int64_t>(pos_),
                                                      static_cast<std::int64_t>(b_.size())}};
  }

  std::optional<std::map<std::string, TokenByteRange>> envelope() {
    if (!consume('{')) return std::nullopt;
    std::optional<std::int64_t> version;
    std::optional<std::map<std::string, TokenByteRange>> entryMap;
    std::set<std::string> seen;
    auto name = key();
    if (!name) return std::nullopt;
    // A key is required before the loop and after each comma, which rejects both `{}` and a
    // trailing comma.
    while (true) {
      // Names are compared after decoding, so a member repeated with an escaped spelling is still
      // a duplicate.
      if (!seen.insert(*name).second || !consume(':')) return std::nullopt;
      if (*name == "version") {
        skipWhitespace();
        const std::size_t start = pos_;
        // Depth 1 stands for the outer object, which is already open.
        if (!value(1)) return std::nullopt;
        const base::Json parsed = base::Json::parse(b_.substr(start, pos_ - start), nullptr, false);
        // Only a whole number that fits a signed 64-bit integer is a version.
        const bool fits = parsed.is_number_integer() &&
                          (!parsed.is_number_unsigned() ||
                           parsed.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX));
        // A version of the wrong type, such as `"2"`, does not fail here; it leaves `version`
        // empty and is turned down by the check after the loop.
        version = fits ? std::optional<std::int64_t>(parsed.get<std::int64_t>()) : std::nullopt;
      } else if (*name == "entries") {
        entryMap = entries();
        if (!entryMap) return std::nullopt;
      } else {
        return std::nullopt;
      }
      if (!consume(',')) break;
      name = key();
      if (!name) return std::nullopt;
    }
    // An empty optional also differs from 2, so this covers a missing version as well as a wrong
    // one. The two members may come in either order.
    if (!consume('}') || version != 2 || !entryMap) return std::nullopt;
    skipWhitespace();
    if (pos_ != b_.size()) return std::nullopt;
    return entryMap;
  }

 private:
  void skipWhitespace() {
    while (pos_ < b_.size() && isWhitespace(b_[pos_])) ++pos_;
  }
  bool atEnd() const { return pos_ >= b_.size(); }
  // Moves the cursor past whitespace even when the answer is false, and so does `consume`. Callers
  // may therefore try one byte after another without skipping again.
  bool peekAfterWhitespace(char c) {
    skipWhitespace();
    return !atEnd() && b_[pos_] == c;
  }

  bool consume(char c) {
    if (!peekAfterWhitespace(c)) return false;
    ++pos_;
    return true;
  }

  bool digits() {
    const std::size_t start = pos_;
    while (pos_ < b_.size() && b_[pos_] >= '0' && b_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }

  // Follows the JSON number grammar. After a leading 0 no further digit is taken, so for `01` this
  // succeeds with the cursor on the 1, and the caller then fails to find its comma or bracket.
  bool number() {
    if (!atEnd() && b_[pos_] == '-') ++pos_;
    if (atEnd()) return false;
    if (b_[pos_] == '0') {
      ++pos_;
    } else if (!digits()) {
      return false;
    }
    if (!atEnd() && b_[pos_] == '.') {
      ++pos_;
      if (!digits()) return false;
    }
    if (!atEnd() && (b_[pos_] == 'e' || b_[pos_] == 'E')) {
      ++pos_;
      if (!atEnd() && (b_[pos_] == '+' || b_[pos_] == '-')) ++pos_;
      if (!digits()) return false;
    }
    return true;
  }

  // The range includes both quotes. Escapes and control bytes are checked here, but not the UTF-8,
  // which `key` looks at for names.
  std::optional<TokenByteRange> stringRange() {
    skipWhitespace();
    const std::size_t start = pos_;
    if (!consume('"')) return std::nullopt;
    while (pos_ < b_.size()) {
      while (pos_ < b_.size() && !kBytes.inString[static_cast<unsigned char>(b_[pos_])]) ++pos_;
      if (pos_ >= b_.size()) break;
      const char c = b_[pos_];
      if (c == '"') {
        ++pos_;
        return TokenByteRange{static_cast<std::int64_t>(start), static_cast<std::int64_t>(pos_)};
      }
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c == '\\') {
        if (pos_ + 1 >= b_.size()) return std::nullopt;
        const char e = b_[pos_ + 1];
        if (e == 'u') {
          if (pos_ + 6 > b_.size()) return std::nullopt;
          for (std::size_t k = 2; k < 6; ++k) {
            if (!isHex(b_[pos_ + k])) return std::nullopt;
          }
          pos_ += 6;
          continue;
        }
        if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) return std::nullopt;
        pos_ += 2;
        continue;
      }
      ++pos_;
    }
    return std::nullopt;
  }

  std::optional<std::string> key() {
    auto range = stringRange();
    if (!range) return std::nullopt;
    // Strips the quotes: for `"ab"` at 5 to 9 the content starts at 6 and is 9 - 5 - 2 = 2 bytes
    // long.
    const std::string_view content =
        b_.substr(static_cast<std::size_t>(range->start + 1),
                  static_cast<std::size_t>(range->end - range->start - 2));
    if (content.find('\\') == std::string_view::npos) {
      if (!base::isValidUtf8(content)) return std::nullopt;
      return std::string(content);
    }
    const base::Json parsed =
        base::Json::parse(b_.substr(static_cast<std::size_t>(range->start),
                                    static_cast<std::size_t>(range->end - range->start)),
                          nullptr, false);
    if (!parsed.is_string()) return std::nullopt;
    return parsed.get<std::string>();
  }

  // Matches a prefix only; for `truex` the leftover `x` makes the caller's next `consume` fail.
  bool literal() {
    for (std::string_view word : {"true", "false", "null"}) {
      if (b_.substr(pos_, word.size()) == word) {
        pos_ += word.size();
        return true;
      }
    }
    return false;
  }

  // Checks a value against the full grammar, including duplicate names in objects. `depth` is the
  // number of brackets already open around it; testing it before each recursion bounds the stack,
  // so a value started at depth 1 may nest 63 levels.
  bool value(std::int64_t depth) {
    skipWhitespace();
    if (atEnd()) return false;
    const char c = b_[pos_];
    if (c == '"') return stringRange().has_value();
    if (c == '[') {
      if (depth >= TokenLogArchiveScanner::kMaxDepth) return false;
      ++pos_;
      if (consume(']')) return true;
      if (!value(depth + 1)) return false;
      while (consume(',')) {
        if (!value(depth + 1)) return false;
      }
      return consume(']');
    }
    if (c == '{') {
      if (depth >= TokenLogArchiveScanner::kMaxDepth) return false;
      ++pos_;
      if (consume('}')) return true;
      std::set<std::string> seen;
      while (true) {
        auto name = key();
        if (!name || !seen.insert(*name).second || !consume(':') || !value(depth + 1)) return false;
        if (!consume(',')) return consume('}');
      }
    }
    if (c == 't' || c == 'f' || c == 'n') return literal();
    return number();
  }

  // The quick counterpart of `value` for entry values. Strings and scalars are checked, but in a
  // container only strings and bracket depth are: the kinds of brackets are not matched, nor are
  // commas, colons or numbers examined. An accepted container can still fail to parse later.
  bool skipValue(std::int64_t depth) {
    skipWhitespace();
    if (atEnd()) return false;
    const char c = b_[pos_];
    if (c == '"') return stringRange().has_value();
    if (c == '[' || c == '{') {
      // From depth 2 the first bracket raises the counter to 3, and the value ends when it is back
      // at 2. With a limit of 64 that leaves room for 62 nested levels.
      std::int64_t counter = depth;
      while (pos_ < b_.size()) {
        while (pos_ < b_.size() && !kBytes.inContainer[static_cast<unsigned char>(b_[pos_])])
          ++pos_;
        if (pos_ >= b_.size()) break;
        const char d = b_[pos_];
        if (d == '[' || d == '{') {
          if (counter >= TokenLogArchiveScanner::kMaxDepth) return false;
          ++counter;
          ++pos_;
        } else if (d == ']' || d == '}') {
          --counter;
          ++pos_;
          if (counter == depth) return true;
        } else if (d == '"') {
          // Most strings here are short and plain: run to their end in
          // place, and leave escapes and control bytes to the full check.
          const std::size_t start = pos_++;
          while (pos_ < b_.size() && !kBytes.inString[static_cast<unsigned char>(b_[pos_])]) ++pos_;
          if (pos_ < b_.size() && b_[pos_] == '"') {
            ++pos_;
            continue;
          }
          // Back to the opening quote, because `stringRange` must start there to check the string
          // from its beginning.
          pos_ = start;
          if (!stringRange()) return false;
        } else {
          ++pos_;
        }
      }
      return false;
    }
    if (c == 't' || c == 'f' || c == 'n') return literal();
    return number();
  }

  std::optional<std::map<std::string, TokenByteRange>> entries() {
    if (!consume('{')) return std::nullopt;
    std::map<std::string, TokenByteRange> out;
    if (consume('}')) return out;
    while (true) {
      auto name = key();
      if (!name || out.contains(*name) || !consume(':')) return std::nullopt;
      skipWhitespace();
      const std::size_t start = pos_;
      // Depth 2 counts the outer object and the entries object. The cursor stops right after the
      // value, so whitespace before the next comma is not in the range.
      if (!skipValue(2)) return std::nullopt;
      out.emplace(std::move(*name), TokenByteRange{static_cast<std::int64_t>(start),
                                                   static_cast<std::int64_t>(pos_)});
      if (!consume(',')) break;
    }
    if (!consume('}')) return std::nullopt;
    return out;
  }

  std::string_view b_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<std::map<std::string, TokenByteRange>> TokenLogArchiveScanner::envelope(
    std::string_view bytes) {
  return Scanner(bytes).envelope();
}

std::optional<std::map<std::string, TokenByteRange>> TokenLogArchiveScanner::lines(
    std::string_view bytes) {
  // Head and tail take 24 + 2 = 26 bytes. A file of just these has no entries and gives an empty
  // map, which is different from giving nothing.
  if (bytes.size() < kHead.size() + kTail.size() || !bytes.starts_with(kHead) ||
      !bytes.ends_with(kTail))
    return std::nullopt;
  const std::size_t end = bytes.size() - kTail.size();
  std::map<std::string, TokenByteRange> out;
  std::size_t pos = kHead.size();
  while (pos < end) {
    // At the top of each round `pos` must be on the line break that opens an entry.
    if (bytes[pos] != '\n') return std::nullopt;
    ++pos;
    const std::size_t next = bytes.find('\n', pos);
    const bool last = next == std::string_view::npos || next >= end;
    const std::size_t lineEnd = last ? end : next;
    std::size_t valueEnd = lineEnd;
    if (!last) {
      // Each line but the last must end in a comma, which is cut off the value. On the last line a
      // comma stays in the range and is left for the value's own parse to reject.
      if (lineEnd == pos || bytes[lineEnd - 1] != ',') return std::nullopt;
      --valueEnd;
    }
    // The view is cut at the end only, so offsets still count from the start of the file. In head,
    // `\n"/a":1,\n"/b":2}}` the first line starts at 25, its comma is at 31, and the value range
    // is 30 to 31.
    auto entry = Scanner(bytes.substr(0, valueEnd)).entryLine(pos);
    if (!entry || !out.insert(std::move(*entry)).second) return std::nullopt;
    pos = lineEnd;
  }
  return out;
}

bool TokenCacheLoadDiagnostic::enabled() {
  // Read once on first use; changing the variable later in the process has no effect.
  static const bool on = [] {
    const char* v = std::getenv("ORMLET_SCAN_WORK");
    return v && std::string_view(v) == "1";
  }();
  return on;
}

// The clock counts the CPU time of the calling thread, so `begin` and `end` must run on the same
// thread for the difference to mean anything.
std::optional<std::uint64_t> TokenCacheLoadDiagnostic::begin() {
  if (!enabled()) return std::nullopt;
  return clock_gettime_nsec_np(kClockThreadCputimeId);
}

void TokenCacheLoadDiagnostic::end(std::optional<std::uint64_t> start,
                                   const std::optional<std::string>& file, std::int64_t entries) {
  // No start means the diagnostic was off at `begin`, and nothing is written.
  if (!start) return;
  const std::uint64_t elapsed = clock_gettime_nsec_np(kClockThreadCputimeId) - *start;
  std::string name = "none";
  if (file) {
    // Only the last path component is printed; without a file the name is `none`.
    const auto slash = file->rfind('/');
    name = slash == std::string::npos ? *file : file->substr(slash + 1);
  }
  std::fprintf(stderr, "cache-load %s {\"threadCPUNanos\":%llu,\"entries\":%lld}\n", name.c_str(),
               static_cast<unsigned long long>(elapsed), static_cast<long long>(entries));
}

}  // namespace oskel::engine
