/*
 * Turns the raw output of `sha256` and `secureRandomBytes` into hexadecimal text, an integer or a
 * UUID, keeping no state between calls.
 */
#include "base/crypto.h"

namespace oskel::base {

std::string hexLower(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0xF];
  }
  return out;
}

std::string sha256Hex(std::string_view bytes) {
  Sha256Digest d = sha256(bytes);
  return hexLower(d.data(), d.size());
}

std::uint64_t secureRandomUInt64() {
  std::uint64_t v = 0;
  secureRandomBytes(&v, sizeof v);
  return v;
}

std::string randomUuidString() {
  std::uint8_t b[16];
  secureRandomBytes(b, sizeof b);
  // The high half of byte 6 becomes the version digit 4. The top two bits of byte 8 become 10, so
  // its first digit is 8, 9, A or B.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0xF];
  }
  return out;
}

}  // namespace oskel::base
