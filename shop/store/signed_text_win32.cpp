// The SHA-256 stream through the system's BCrypt provider. The system's
// cryptography has no Ed25519: every signature is refused, so the shop
// stays offline on Windows, as it does without a trust key (the build
// refuses a trust key for Windows rather than ship a shop that can never
// verify).
#include <windows.h>
// The system header below uses the types windows.h declares.
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/crypto.h"
#include "shop/store/signed_text.h"

namespace oskel::shop {
namespace {

[[noreturn]] void fail() {
  std::fputs("oskel: SHA-256 failed\n", stderr);
  std::abort();
}

BCRYPT_ALG_HANDLE provider() {
  static BCRYPT_ALG_HANDLE const handle = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
      return BCRYPT_ALG_HANDLE{nullptr};
    return h;
  }();
  return handle;
}

}  // namespace

bool Ed25519::VerifyChecked(std::string_view, std::string_view, std::string_view) {
  return false;
}

Sha256Stream::Sha256Stream() : context_(nullptr) {
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (provider() == nullptr ||
      !BCRYPT_SUCCESS(BCryptCreateHash(provider(), &hash, nullptr, 0, nullptr, 0, 0)))
    fail();
  context_ = hash;
}

Sha256Stream::~Sha256Stream() {
  if (context_ != nullptr) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(context_));
}

void Sha256Stream::Add(std::string_view bytes) {
  // BCryptHashData counts in 32 bits: large inputs go in pieces.
  while (!bytes.empty()) {
    ULONG piece = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!BCRYPT_SUCCESS(BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(context_),
                                       reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                                       piece, 0)))
      fail();
    bytes.remove_prefix(piece);
  }
}

std::string Sha256Stream::FinishHex() {
  unsigned char digest[32];
  if (!BCRYPT_SUCCESS(
          BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(context_), digest, sizeof digest, 0)))
    fail();
  return base::hexLower(digest, sizeof digest);
}

}  // namespace oskel::shop
