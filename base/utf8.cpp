/*
 * Walks UTF-8 one scalar at a time and builds validation, UTF-16 conversion, trimming and grapheme
 * splitting on that walk. decodeUtf8Scalar gives a scalar and the bytes it took, callers advance
 * by that length, and appendUtf8 writes scalars back. The length is at least 1 even on ill-formed
 * bytes, which is what makes those loops end. Nothing is kept between calls. Functions that return
 * views point into the caller's text, which must outlive them.
 */
#include "base/utf8.h"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

namespace oskel::base {

// The lead byte fixes how many bytes follow and the first payload bits; each later byte adds six
// more. E2 80 8D starts with 2, becomes 0x80, then 0x200D. The offset must lie inside the text,
// because the first byte is read unchecked.
DecodedScalar decodeUtf8Scalar(std::string_view text, std::size_t offset) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + offset;
  std::size_t left = text.size() - offset;
  unsigned char c = s[0];
  if (c < 0x80) return {c, 1};
  std::size_t need;
  char32_t cp;
  // Only the first continuation byte has a narrowed range. After E0 or F0 the raised lower bound
  // rejects overlong forms, and after F4 the upper bound 8F stops at U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // Stray continuation bytes, C0, C1 and F5 to FF can't start a sequence.
    return {kReplacementCharacter, 1};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (k >= left) return {kReplacementCharacter, k};
    unsigned char b = s[k];
    unsigned char low = (k == 1) ? lo : 0x80;
    unsigned char high = (k == 1) ? hi : 0xBF;
    // The offending byte is not consumed, so it gets decoded afresh: E2 82 41 gives U+FFFD with
    // length 2, then "A".
    if (b < low || b > high) return {kReplacementCharacter, k};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need + 1};
}

void appendUtf8(std::string& out, char32_t cp) {
  // Surrogates and values above U+10FFFF have no UTF-8 form; replacing them here keeps the
  // appended bytes well-formed for whatever number comes in.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementCharacter;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // U+00E9 splits into 3 and 0x29, giving C3 A9.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    DecodedScalar d = decodeUtf8Scalar(text, i);
    // U+FFFD may be genuine text, so the decoder's answer alone doesn't prove an error; only its
    // own three bytes, EF BF BD, are accepted.
    if (d.codePoint == kReplacementCharacter && text.compare(i, 3, "\xEF\xBF\xBD") != 0)
      return false;
    i += d.length;
  }
  return true;
}

std::string sanitizeUtf8(std::string_view text) {
  if (isValidUtf8(text)) return std::string(text);
  std::string out;
  // A single bad byte grows to three, so the result can be longer than the input; the extra room
  // is only a head start.
  out.reserve(text.size() + 8);
  std::size_t i = 0;
  while (i < text.size()) {
    DecodedScalar d = decodeUtf8Scalar(text, i);
    appendUtf8(out, d.codePoint);
    i += d.length;
  }
  return out;
}

std::u16string utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // UTF-16 never needs more units than UTF-8 has bytes (four bytes make two units), so this
  // reservation suffices.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    DecodedScalar d = decodeUtf8Scalar(text, i);
    i += d.length;
    if (d.codePoint >= 0x10000) {
      // U+1F600 leaves 0xF600, whose upper bits give D83D and lower ten bits DE00.
      char32_t v = d.codePoint - 0x10000;
      out += static_cast<char16_t>(0xD800 + (v >> 10));
      out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    } else {
      out += static_cast<char16_t>(d.codePoint);
    }
  }
  return out;
}

std::string utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t u = text[i];
    // The bounds test comes before the look at the next unit, so a high surrogate at the end falls
    // through to the replacement branch.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      u = kReplacementCharacter;
    }
    appendUtf8(out, u);
  }
  return out;
}

std::size_t utf16Length(std::string_view text) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    DecodedScalar d = decodeUtf8Scalar(text, i);
    i += d.length;
    // Counts as utf8ToUtf16 would write, with ill-formed sequences as one unit each, but without
    // building the string.
    units += d.codePoint >= 0x10000 ? 2 : 1;
  }
  return units;
}

static bool isAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string nfc(std::string_view text) {
  // ASCII is already in NFC, so the common case skips utf8proc.
  if (isAscii(text)) return std::string(text);
  std::string clean = sanitizeUtf8(text);
  utf8proc_uint8_t* mapped = nullptr;
  utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(clean.data()),
                   static_cast<utf8proc_ssize_t>(clean.size()), &mapped,
                   static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  // If utf8proc fails, the caller gets the sanitised but uncomposed text rather than an error.
  if (n < 0) return clean;
  // utf8proc allocates the result with malloc, so it must go to free; the owner does that even if
  // building the string throws.
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(mapped, &std::free);
  return std::string(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(n));
}

int compareNfcCodePoints(std::string_view a, std::string_view b) {
  // UTF-8 byte order is code point order, so only normalisation is needed.
  if (isAscii(a) && isAscii(b)) return a.compare(b);
  // std::string compares chars as unsigned bytes, so non-ASCII text sorts after ASCII even where
  // char is signed.
  return nfc(a).compare(nfc(b));
}

std::vector<std::string_view> graphemeClusters(std::string_view text) {
  std::vector<std::string_view> clusters;
  std::size_t start = 0;
  std::size_t i = 0;
  // Carried from one pair to the next, because some breaks depend on more than two scalars:
  // regional indicators pair up into flags, so four in a row make two clusters.
  utf8proc_int32_t state = 0;
  char32_t previous = 0;
  bool havePrevious = false;
  while (i < text.size()) {
    DecodedScalar d = decodeUtf8Scalar(text, i);
    if (havePrevious &&
        utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(previous),
                                         static_cast<utf8proc_int32_t>(d.codePoint), &state)) {
      clusters.push_back(text.substr(start, i - start));
      start = i;
    }
    previous = d.codePoint;
    havePrevious = true;
    i += d.length;
  }
  // The loop closes a cluster only when the next one begins, so the last is added here; empty text
  // yields none.
  if (start < text.size()) clusters.push_back(text.substr(start));
  return clusters;
}

bool isWhitespaceOrNewline(char32_t c) {
  // The range ends at U+200A, leaving out the zero width space U+200B, which is a format
  // character.
  return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
         c == 0x205F || c == 0x3000 || c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x85 ||
         c == 0x2028 || c == 0x2029;
}

bool isControlOrFormat(char32_t c) {
  const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return category == UTF8PROC_CATEGORY_CC || category == UTF8PROC_CATEGORY_CF;
}

namespace {

// The predicate answers true for scalars to remove. The front is trimmed first, and the back never
// moves past it, so text made up wholly of such scalars gives an empty view.
template <class Keep>
std::string_view trimScalars(std::string_view text, Keep isTrimmed) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    DecodedScalar d = decodeUtf8Scalar(text, begin);
    if (!isTrimmed(d.codePoint)) break;
    begin += d.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last scalar.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    DecodedScalar d = decodeUtf8Scalar(text, start);
    // The scalar must end exactly at the current end. In "x", C2 A0, 80 the step back lands on C2,
    // whose scalar is two bytes long, so the stray 80 stops the trimming and stays.
    if (!isTrimmed(d.codePoint) || start + d.length != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace

std::string_view trimWhitespaceAndNewlines(std::string_view text) {
  return trimScalars(text, isWhitespaceOrNewline);
}

std::string_view trimWhitespace(std::string_view text) {
  const auto isLineBreak = [](char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
  };
  return trimScalars(text, [&](char32_t c) { return isWhitespaceOrNewline(c) && !isLineBreak(c); });
}

std::size_t graphemeCount(std::string_view text) {
  return graphemeClusters(text).size();
}

std::string_view prefixGraphemes(std::string_view text, std::size_t maxClusters) {
  // Without this, the index maxClusters - 1 below would wrap around for zero.
  if (maxClusters == 0) return text.substr(0, 0);
  auto clusters = graphemeClusters(text);
  if (clusters.size() <= maxClusters) return text;
  const auto& last = clusters[maxClusters - 1];
  // The clusters are views into this same text, so pointer subtraction gives the byte length up to
  // the end of the last one kept.
  return text.substr(0, static_cast<std::size_t>(last.data() + last.size() - text.data()));
}

bool hasControlOrFormatScalar(std::string_view text) {
  // Ill-formed bytes decode to U+FFFD, which is neither Cc nor Cf, so the loop alone would let
  // them pass.
  if (!isValidUtf8(text)) return true;
  for (std::size_t i = 0; i < text.size();) {
    const auto scalar = decodeUtf8Scalar(text, i);
    if (isControlOrFormat(scalar.codePoint)) return true;
    i += scalar.length;
  }
  return false;
}

}  // namespace oskel::base
