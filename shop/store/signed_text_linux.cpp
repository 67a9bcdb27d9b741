// The signature check and the SHA-256 stream over OpenSSL's libcrypto.
#include <openssl/evp.h>

#include <cstdlib>
#include <memory>

#include "base/crypto.h"
#include "shop/store/signed_text.h"

namespace oskel::shop {
namespace {

const unsigned char* bytesOf(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

// The library is told the key has 32 bytes whatever publicKey.size() says, so the caller must have
// checked the length; a shorter view would be read past its end.
bool Ed25519::VerifyChecked(std::string_view publicKey, std::string_view message,
                            std::string_view signature) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytesOf(publicKey), 32),
      &EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  // Ed25519 hashes the message itself, so no digest is named here and the whole message goes to
  // EVP_DigestVerify in one call.
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return false;
  // A mismatch gives 0 and other errors may give a negative value; comparing with 1 keeps a
  // negative from counting as true.
  return EVP_DigestVerify(context.get(), bytesOf(signature), signature.size(), bytesOf(message),
                          message.size()) == 1;
}

Sha256Stream::Sha256Stream() : context_(EVP_MD_CTX_new()) {
  if (context_ == nullptr ||
      EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr) != 1)
    std::abort();
}

Sha256Stream::~Sha256Stream() {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_));
}

void Sha256Stream::Add(std::string_view bytes) {
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), bytes.data(), bytes.size()) != 1)
    std::abort();
}

std::string Sha256Stream::FinishHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // For SHA-256 length becomes 32, hence 64 hexadecimal digits. Nothing may be added to the
  // context after this.
  if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest, &length) != 1) std::abort();
  return base::hexLower(digest, length);
}

}  // namespace oskel::shop
