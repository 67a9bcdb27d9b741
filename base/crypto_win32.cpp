// SHA-256 and secure randomness through the system's BCrypt providers. The
// providers are opened once and kept for the life of the process (mingw's
// headers lack the pseudo-handles that would spare the open).
#include <windows.h>
// The system headers below use the types windows.h declares.
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/crypto.h"

namespace oskel::base {

namespace {

[[noreturn]] void fail(const char* what) {
  std::fputs(what, stderr);
  std::abort();
}

BCRYPT_ALG_HANDLE openProvider(const wchar_t* algorithm) {
  BCRYPT_ALG_HANDLE handle = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, 0))) return nullptr;
  return handle;
}

BCRYPT_ALG_HANDLE sha256Provider() {
  static BCRYPT_ALG_HANDLE const handle = openProvider(BCRYPT_SHA256_ALGORITHM);
  return handle;
}

BCRYPT_ALG_HANDLE randomProvider() {
  static BCRYPT_ALG_HANDLE const handle = openProvider(BCRYPT_RNG_ALGORITHM);
  return handle;
}

}  // namespace

Sha256Digest sha256(std::string_view bytes) {
  BCRYPT_ALG_HANDLE provider = sha256Provider();
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (provider == nullptr ||
      !BCRYPT_SUCCESS(BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0))) {
    fail("oskel: SHA-256 failed\n");
  }
  bool ok = true;
  // BCryptHashData counts in 32 bits: feed large inputs in pieces.
  std::size_t done = 0;
  while (ok && done < bytes.size()) {
    const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data() + done));
    ok = BCRYPT_SUCCESS(BCryptHashData(hash, data, piece, 0));
    done += piece;
  }
  Sha256Digest digest{};
  ok = ok &&
       BCRYPT_SUCCESS(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
  BCryptDestroyHash(hash);
  if (!ok) fail("oskel: SHA-256 failed\n");
  return digest;
}

void secureRandomBytes(void* out, std::size_t count) {
  BCRYPT_ALG_HANDLE provider = randomProvider();
  if (provider == nullptr) fail("oskel: secure random source failed\n");
  auto* bytes = static_cast<PUCHAR>(out);
  while (count > 0) {
    const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(count, 1u << 30));
    if (!BCRYPT_SUCCESS(BCryptGenRandom(provider, bytes, piece, 0))) {
      fail("oskel: secure random source failed\n");
    }
    bytes += piece;
    count -= piece;
  }
}

}  // namespace oskel::base
