#pragma once
// Digests and secure randomness. Platforms implement sha256 and
// secureRandomBytes in crypto_linux.cpp (OpenSSL libcrypto) and
// crypto_win32.cpp (BCrypt); the rest lives in crypto.cpp.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace oskel::base {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view bytes);
// Lower-case hexadecimal of the digest.
std::string sha256Hex(std::string_view bytes);
std::string hexLower(const std::uint8_t* bytes, std::size_t count);

// Fills `out` from the system's secure random source. Aborts the process if
// the source fails: no caller can continue safely without randomness.
void secureRandomBytes(void* out, std::size_t count);
std::uint64_t secureRandomUInt64();

// A random (version 4) UUID as upper-case text, 8-4-4-4-12.
std::string randomUuidString();

}  // namespace oskel::base
