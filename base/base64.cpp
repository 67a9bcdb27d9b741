/*
 * Converts between base64 text and bytes, packing each group into the low 24 bits of an unsigned.
 * Decoding looks characters up in a table built at compile time, collects bad ones in a single
 * sign flag instead of leaving the loop, and treats the last group apart because only that one may
 * hold padding.
 */
#include "base/base64.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace oskel::base {
namespace {

// The value of each byte in the alphabet, -1 for any other byte: one load
// per character, as long texts (stored binary columns) are decoded.
constexpr std::array<std::int8_t, 256> kValues = [] {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return values;
}();

}  // namespace

std::optional<std::string> decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return std::string();
  std::size_t padding = 0;
  // At most two "=" count as padding. In "T===" the second character is then looked up as data,
  // gives -1 and the text is refused.
  if (text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  // "TWFuTWE=" has 8 characters and one "=", so 8 / 4 * 3 - 1 = 5 bytes.
  std::string out(text.size() / 4 * 3 - padding, '\0');
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  // Every group but the last holds no padding; a byte outside the alphabet
  // turns the or of the values negative.
  const std::size_t whole = text.size() - 4;
  int bad = 0;
  for (std::size_t i = 0; i < whole; i += 4, o += 3) {
    const int a = kValues[in[i]], b = kValues[in[i + 1]], c = kValues[in[i + 2]],
              d = kValues[in[i + 3]];
    bad |= a | b | c | d;
    // A -1 yields meaningless bytes here, but the shifts are on unsigned values and so defined,
    // and the result is dropped at the sign test below.
    const auto block = static_cast<unsigned>(a) << 18 | static_cast<unsigned>(b) << 12 |
                       static_cast<unsigned>(c) << 6 | static_cast<unsigned>(d);
    o[0] = static_cast<unsigned char>(block >> 16);
    o[1] = static_cast<unsigned char>(block >> 8);
    o[2] = static_cast<unsigned char>(block);
  }
  const unsigned char* last = in + whole;
  const int a = kValues[last[0]], b = kValues[last[1]];
  // Padded places count as 0, since looking up "=" would give -1.
  const int c = padding == 2 ? 0 : kValues[last[2]];
  const int d = padding >= 1 ? 0 : kValues[last[3]];
  if ((bad | a | b | c | d) < 0) return std::nullopt;
  const auto block = static_cast<unsigned>(a) << 18 | static_cast<unsigned>(b) << 12 |
                     static_cast<unsigned>(c) << 6 | static_cast<unsigned>(d);
  o[0] = static_cast<unsigned char>(block >> 16);
  if (padding < 2) o[1] = static_cast<unsigned char>(block >> 8);
  if (padding < 1) o[2] = static_cast<unsigned char>(block);
  return out;
}

std::string encodeBase64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    unsigned block = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      // The cast keeps bytes above 0x7F from sign-extending over the block; absent bytes are zero
      // bits.
      block = block << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      // n bytes fill n + 1 characters: "M" gives the block 0x4D0000, indices 19 and 16, hence "TQ"
      // and then "==".
      out.push_back(k <= n ? kAlphabet[(block >> (18 - 6 * k)) & 63] : '=');
    }
  }
  return out;
}

}  // namespace oskel::base
