// SHA-256 and secure randomness through OpenSSL's libcrypto.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

#include "base/crypto.h"

namespace oskel::base {

Sha256Digest sha256(std::string_view bytes) {
  Sha256Digest digest{};
  unsigned int length = 0;
  // EVP_Digest hashes in one call and answers 1 on success. The length must match too, so a partly
  // filled digest is never returned.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    std::fputs("oskel: SHA-256 failed\n", stderr);
    std::abort();
  }
  return digest;
}

void secureRandomBytes(void* out, std::size_t count) {
  // RAND_bytes answers 1 only on success, so both 0 and -1 end the process.
  if (RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(count)) != 1) {
    std::fputs("oskel: secure random source failed\n", stderr);
    std::abort();
  }
}

}  // namespace oskel::base
