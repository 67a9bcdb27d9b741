/*
 * Turns counts, time distances and task texts into short strings for display. Numbers go through
 * plain arithmetic and unit thresholds. Texts are first split into characters, each a view into
 * the caller's string with its first code point, and trimming, cutting and counting then work on
 * index ranges over that list, so a cut cannot fall inside a character. The chosen range is joined
 * into a new string at the end, and no state lasts between calls.
 */
#include "engine/core/frames/display_format.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "base/utf8.h"

namespace oskel::engine::DisplayFormat {
namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

// One user-perceived character and the code point it starts with, which is
// what decides its class.
struct Character {
  std::string_view text;
  char32_t first;
};

// The views point into text, so the list must not outlive it. One byte of 0x80 or more sends the
// whole text through the cluster search; pure ASCII does without it.
std::vector<Character> characters(std::string_view text) {
  std::vector<Character> out;
  out.reserve(text.size());
  bool ascii = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    // In ASCII only CR LF joins two code points into one character.
    for (std::size_t i = 0; i < text.size(); ++i) {
      std::size_t len = (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
      out.push_back({text.substr(i, len), static_cast<char32_t>(text[i])});
      i += len - 1;
    }
    return out;
  }
  for (std::string_view cluster : base::graphemeClusters(text)) {
    out.push_back({cluster, base::decodeUtf8Scalar(cluster, 0).codePoint});
  }
  return out;
}

bool isSpaceSeparator(char32_t c) {
  return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// CR LF arrives as one character whose first code point is CR, so it counts as a single break.
bool isLineBreak(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Unicode White_Space, which is also the full trim set.
bool isWhitespace(char32_t c) {
  return isSpaceSeparator(c) || isLineBreak(c) || c == 0x09;
}

bool isSpaceTrim(char32_t c) {
  return isSpaceSeparator(c) || c == 0x09;
}

using Span = std::pair<std::size_t, std::size_t>;  // [begin, end) over characters

// Narrows the range from both ends; when every character matches, begin meets end and the range is
// empty.
template <class Pred>
Span trimmed(const std::vector<Character>& chars, Span span, Pred trim) {
  auto [b, e] = span;
  while (b < e && trim(chars[b].first)) ++b;
  while (e > b && trim(chars[e - 1].first)) --e;
  return {b, e};
}

std::string joinText(const std::vector<Character>& chars, Span span) {
  std::string out;
  for (std::size_t i = span.first; i < span.second; ++i) out += chars[i].text;
  return out;
}

}  // namespace

std::string tokens(std::int64_t count) {
  // A range test needs no absolute value, which would overflow for the smallest 64-bit number.
  if (count >= -999 && count <= 999) return std::to_string(count);
  double x = static_cast<double>(count) / 1000.0;
  const char* unit = "K";
  // From 999.95 on, one decimal would round to 1000.0, so the next unit takes over: 999949 gives
  // 999.9K, 999950 gives 1M. Billions are the last unit and may exceed 1000.
  if (std::fabs(x) >= 999.95) {
    x /= 1000.0;
    unit = "M";
    if (std::fabs(x) >= 999.95) {
      x /= 1000.0;
      unit = "B";
    }
  }
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", x);
  std::string text(buffer);
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
  return text + unit;
}

std::string duration(base::Instant since, base::Instant now) {
  double distance = now - since;
  std::int64_t c = 0;
  // Not a number or negative counts as no time; beyond 64 bits counts as the most.
  if (std::isfinite(distance) && distance > 0) {
    // The bound lies just under 2^63, because casting a double beyond the 64-bit range is
    // undefined. The cast drops fractions, so 59.9 counts as 59.
    c = distance >= 9.2e18 ? std::numeric_limits<std::int64_t>::max()
                           : static_cast<std::int64_t>(distance);
  } else if (distance > 0) {
    // Only positive infinity gets here; NaN fails both comparisons and leaves zero.
    c = std::numeric_limits<std::int64_t>::max();
  }
  if (c < 60) return std::to_string(c) + "s";
  if (c < 3600) return std::to_string(c / 60) + "m";
  if (c < 86400) {
    std::int64_t h = c / 3600, m = (c / 60) % 60;
    return m == 0 ? std::to_string(h) + "h" : std::to_string(h) + "h " + std::to_string(m) + "m";
  }
  // Minutes are dropped from one day on: 90000 seconds are 25 hours, and 25 % 24 leaves 1, giving
  // 1d 1h.
  std::int64_t d = c / 86400, h = (c / 3600) % 24;
  return h == 0 ? std::to_string(d) + "d" : std::to_string(d) + "d " + std::to_string(h) + "h";
}

std::optional<std::string> taskTitle(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto chars = characters(*text);
  std::size_t start = 0;
  while (start < chars.size() && isWhitespace(chars[start].first)) ++start;
  // Leading blanks are already skipped and use up none of the limit. For blank text start equals
  // the size, so the difference is 0 and the empty range below gives no title.
  if (chars.size() - start > taskTitleLimit) {
    std::size_t cut = start + taskTitleLimit;
    std::string out = joinText(chars, trimmed(chars, {start, cut}, isWhitespace));
    // The ellipsis stands for lost visible text, so a tail of blanks alone adds none.
    for (std::size_t i = cut; i < chars.size(); ++i) {
      if (!isWhitespace(chars[i].first)) {
        out += kEllipsis;
        break;
      }
    }
    return out;
  }
  Span kept = trimmed(chars, {start, chars.size()}, isWhitespace);
  if (kept.first == kept.second) return std::nullopt;
  return joinText(chars, kept);
}

std::optional<std::string> taskLine(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto chars = characters(*text);
  std::size_t i = 0;
  while (i < chars.size()) {
    // One line: up to the next line break.
    std::size_t lineEnd = i;
    while (lineEnd < chars.size() && !isLineBreak(chars[lineEnd].first)) ++lineEnd;

    // Its words joined by single spaces, as characters.
    std::vector<Character> joined;
    std::size_t j = i;
    while (j < lineEnd) {
      while (j < lineEnd && isWhitespace(chars[j].first)) ++j;
      if (j == lineEnd) break;
      if (!joined.empty()) joined.push_back({" ", U' '});
      while (j < lineEnd && !isWhitespace(chars[j].first)) joined.push_back(chars[j++]);
    }
    if (!joined.empty()) {
      // The limit applies after collapsing, so long runs of blanks do not use it up.
      if (joined.size() <= taskLineLimit) return joinText(joined, {0, joined.size()});
      // The cut can fall right after a joining space, which must not stand before the ellipsis.
      std::string out = joinText(joined, trimmed(joined, {0, taskLineLimit}, isSpaceTrim));
      return out + std::string(kEllipsis);
    }
    // Steps over the break; after the last line this passes the size, which ends the loop.
    i = lineEnd + 1;
  }
  return std::nullopt;
}

}  // namespace oskel::engine::DisplayFormat
