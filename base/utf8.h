#pragma once
// UTF-8 text helpers. Text is UTF-8 everywhere; ill-formed input becomes
// U+FFFD. Normalisation and grapheme clusters come from utf8proc.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace oskel::base {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

struct DecodedScalar {
  char32_t codePoint;
  std::size_t length;  // bytes consumed, at least 1
};

// Decodes the scalar starting at `offset` (< text.size()). An ill-formed
// sequence yields U+FFFD and consumes its maximal valid prefix (at least one byte).
DecodedScalar decodeUtf8Scalar(std::string_view text, std::size_t offset);

void appendUtf8(std::string& out, char32_t codePoint);

bool isValidUtf8(std::string_view text);

// The text with every ill-formed sequence replaced by U+FFFD.
std::string sanitizeUtf8(std::string_view text);

std::u16string utf8ToUtf16(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);

// Number of UTF-16 code units the text takes.
std::size_t utf16Length(std::string_view text);

// Canonical composition (NFC). Ill-formed input is sanitised first.
std::string nfc(std::string_view text);

// Orders texts by the Unicode code points of their NFC forms (for ASCII this
// is byte order). Returns <0, 0 or >0.
int compareNfcCodePoints(std::string_view a, std::string_view b);

// The text split into extended grapheme clusters.
std::vector<std::string_view> graphemeClusters(std::string_view text);
std::size_t graphemeCount(std::string_view text);

// Unicode white space and line breaks (separators Zs, tab, the C0 line
// breaks, NEL, LINE and PARAGRAPH SEPARATOR).
bool isWhitespaceOrNewline(char32_t c);

// Unicode general categories Cc (control) and Cf (format).
bool isControlOrFormat(char32_t c);

// Whether the text holds a scalar of the general categories Cc (controls,
// NUL included) or Cf (format characters such as bidirectional overrides);
// ill-formed sequences count as such.
bool hasControlOrFormatScalar(std::string_view text);

// `text` without leading and trailing white space and line breaks.
std::string_view trimWhitespaceAndNewlines(std::string_view text);
// `text` without leading and trailing tabs and space separators (Zs); line
// breaks stay.
std::string_view trimWhitespace(std::string_view text);

// The first `maxClusters` grapheme clusters of `text`.
std::string_view prefixGraphemes(std::string_view text, std::size_t maxClusters);

}  // namespace oskel::base
