/*
 * Decides which key the shop's texts must be signed with and checks them against it. ShopTrust
 * settles the key from the build or, in a test setup, from the environment. VerifySignedText then
 * splits "tag.payload.signature", decodes the two encoded parts and lets Ed25519 check the
 * signature before it returns the payload. Failures come back as an empty result without a reason;
 * only the hash stream ends the program when the library fails.
 */
#include "shop/store/signed_text.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "base/base64.h"
#include "base/crypto.h"
#include "base/file_io.h"
#include "base/utf8.h"
#include "common/install/app_version.h"
#include "common/install/startup_guard.h"
#include "common/state/state_root.h"

#ifndef OSKEL_SHOP_TRUST_KEY
// A build sets the key by defining this as text. It passes through Hex::Key, so only 64 hex digits
// yield a key.
#define OSKEL_SHOP_TRUST_KEY ""
#endif

namespace oskel::shop {
namespace {

// The catalogue limit counts UTF-8 bytes, the manifest limit counts UTF-16 units, so the two are
// tested differently in VerifySignedText.
constexpr std::size_t kCatalogueLimitBytes = 4194304;
constexpr std::size_t kManifestLimitUnits = 8388608;

// The group order L, little-endian.
constexpr std::array<std::uint8_t, 32> kOrder = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

const std::uint8_t* bytesOf(std::string_view s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

// Compares two 32-byte little-endian numbers: <0, 0, >0.
int compareLittleEndian(const std::uint8_t* a, const std::uint8_t* b) {
  // The highest byte comes last in this order, so the search for the first difference starts at
  // index 31.
  for (int i = 31; i >= 0; --i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// The y of an encoded point as 32 little-endian bytes, sign bit cleared.
std::array<std::uint8_t, 32> yOf(std::string_view key) {
  // The caller must pass at least 32 bytes; Verify checks the size before it gets here.
  std::array<std::uint8_t, 32> y{};
  for (int i = 0; i < 32; ++i) y[i] = bytesOf(key)[i];
  y[31] &= 0x7f;
  return y;
}

// p - k for a small k, little-endian.
std::array<std::uint8_t, 32> primeMinus(std::uint8_t k) {
  std::array<std::uint8_t, 32> v{};
  v.fill(0xff);
  v[31] = 0x7f;
  // p is 2^255 - 19, whose lowest byte is 0xed. Taking k from that byte alone is right only while
  // k is at most 0xed, as nothing is borrowed from the next byte.
  v[0] = static_cast<std::uint8_t>(0xed - k);
  return v;
}

// The key checks the library leaves out: y must be reduced (below p), and
// a key whose x is zero (y = 1 or y = p - 1) must not carry the sign bit.
bool keyBytesAcceptable(std::string_view key) {
  auto y = yOf(key);
  static const auto p = primeMinus(0);
  static const auto pMinusOne = primeMinus(1);
  // Without this, y and y + p could both stand for the same point, giving one key two spellings.
  if (compareLittleEndian(y.data(), p.data()) >= 0) return false;
  bool sign = (bytesOf(key)[31] & 0x80) != 0;
  if (!sign) return true;
  std::array<std::uint8_t, 32> one{};
  one[0] = 1;
  // Zero has no negative, so with x = 0 the sign bit would only be a second spelling of the same
  // point.
  return y != one && y != pMinusOne;
}

bool hexDigit(char c, int& value) {
  if (c >= '0' && c <= '9')
    value = c - '0';
  else if (c >= 'a' && c <= 'f')
    value = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    value = c - 'A' + 10;
  else
    return false;
  return true;
}

}  // namespace

std::optional<std::string> Base64Url::Decode(std::string_view text) {
  // Everything from the first "=" on counts as padding, so a letter after it refuses the text.
  std::size_t eq = text.find('=');
  std::string_view content = text.substr(0, eq);
  std::string_view padding = eq == std::string_view::npos ? std::string_view() : text.substr(eq);
  for (char c : padding)
    if (c != '=') return std::nullopt;
  // Padding may be left out, but if present it must be complete: "QQ" and "QQ==" both give "A",
  // while "QQ=" is refused.
  std::size_t need = (4 - content.size() % 4) % 4;
  if (!padding.empty() && padding.size() != need) return std::nullopt;
  // One character left over holds six bits, too few for a byte, so no encoder produces that
  // length. Empty content is refused as well.
  if (content.empty() || content.size() % 4 == 1) return std::nullopt;
  // Built once, on first use. The value -1 marks characters outside the alphabet, among them "+"
  // and "/" of ordinary base64.
  static const auto table = [] {
    std::array<std::int8_t, 256> t{};
    t.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    for (int i = 0; i < 64; ++i)
      t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return t;
  }();
  std::string bytes(content.size() / 4 * 3 + 2, '\0');
  std::size_t out = 0;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : content) {
    int v = table[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    // Four characters of six bits make three bytes. Clearing bits and count here leaves only an
    // unfinished group for the code after the loop.
    if (++count == 4) {
      bytes[out++] = static_cast<char>(bits >> 16);
      bytes[out++] = static_cast<char>((bits >> 8) & 0xff);
      bytes[out++] = static_cast<char>(bits & 0xff);
      bits = 0;
      count = 0;
    }
  }
  bytes.resize(out);
  // The bits of the last character that complete no byte must be zero, so
  // that every byte string has one accepted spelling.
  if (count == 2) {
    // "QQ" leaves the 12 bits 0x410: the low four are zero and the rest is 0x41, "A". "QR" leaves
    // 0x411 and is refused.
    if ((bits & 0x0f) != 0) return std::nullopt;
    bytes += static_cast<char>(bits >> 4);
  } else if (count == 3) {
    // Three characters hold 18 bits, two bytes and two spare bits.
    if ((bits & 0x03) != 0) return std::nullopt;
    bytes += static_cast<char>(bits >> 10);
    bytes += static_cast<char>((bits >> 2) & 0xff);
  }
  return bytes;
}

std::string Base64Url::Encode(std::string_view bytes) {
  // Takes ordinary base64, drops its padding and swaps the two characters that differ, so Decode
  // reads the result back.
  std::string text = base::encodeBase64(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+')
      c = '-';
    else if (c == '/')
      c = '_';
  }
  return text;
}

bool Ed25519::Verify(std::string_view publicKey, std::string_view message,
                     std::string_view signature) {
  if (publicKey.size() != 32 || signature.size() != 64) return false;
  // The second half of the signature is a number that must be below L. Otherwise adding L to it
  // would give another signature for the same message.
  if (compareLittleEndian(bytesOf(signature) + 32, kOrder.data()) >= 0) return false;
  if (!keyBytesAcceptable(publicKey)) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytesOf(publicKey), 32),
      &EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  // Ed25519 takes no separate digest, so none is named, and the message is verified in one call.
  // Only a result of 1 counts as valid; the library uses other values for a mismatch or an error.
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return false;
  return EVP_DigestVerify(context.get(), bytesOf(signature), signature.size(), bytesOf(message),
                          message.size()) == 1;
}

bool Hex::IsSha256(std::string_view text) {
  static const auto lowerHex = [] {
    std::array<bool, 256> t{};
    for (char c : std::string_view("0123456789abcdef")) t[static_cast<unsigned char>(c)] = true;
    return t;
  }();
  if (text.size() != 64) return false;
  bool ok = true;
  // Upper-case digits are refused here, so a digest has one spelling and can be compared as text.
  // Hex::Key accepts both cases.
  for (char c : text) ok &= lowerHex[static_cast<unsigned char>(c)];
  return ok;
}

std::optional<std::string> Hex::Key(const std::optional<std::string>& text) {
  if (!text || text->size() != 64) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < 64; i += 2) {
    int high = 0, low = 0;
    if (!hexDigit((*text)[i], high) || !hexDigit((*text)[i + 1], low)) return std::nullopt;
    // Each pair of digits makes one byte: "ff" is 15 * 16 + 15 = 255. The result is 32 raw bytes.
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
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
  // This closes the hash: no bytes may be added afterwards, and it is to be called once.
  if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest, &length) != 1) std::abort();
  return base::hexLower(digest, length);
}

std::string_view ShopTrust::BuiltInKey() {
  return OSKEL_SHOP_TRUST_KEY;
}

ShopTrust ShopTrust::FromEnvironment(const Lookup& lookup, std::string_view builtInKey,
                                     bool versionedBuild, const std::string& defaultStateRoot) {
  auto stateRoot = lookup("OSKEL_STATE_ROOT");
  ShopTrust trust;
  // An override that is unset or empty means the user's real state, which counts as production.
  trust.Production = !stateRoot || stateRoot->empty();
  if (!trust.Production) {
    // An override naming the default folder is the user's real state.
    auto canonical = [](const std::string& path) {
      // Resolving both paths lets different spellings of the default folder compare equal. A path
      // that cannot be resolved, for instance because it does not exist yet, falls back to its
      // full form.
      auto real = base::realPath(path);
      return real ? *real : common::StateRoot::FullPath(path);
    };
    if (canonical(*stateRoot) == canonical(defaultStateRoot)) trust.Production = true;
  }
  std::optional<std::string> keyText = std::string(builtInKey);
  // The test key is looked up only outside production and in a build without a version, so the
  // environment cannot replace the key of a released program.
  if (!trust.Production && !versionedBuild) {
    // A test key that is set replaces the built-in one even when it is malformed. There is no
    // fallback then: Key stays empty and VerifySignedText refuses every text.
    if (auto testKey = lookup("OSKEL_PACKS_TEST_KEY")) keyText = testKey;
  }
  if (auto bytes = Hex::Key(keyText)) {
    std::array<std::uint8_t, 32> key{};
    for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>((*bytes)[i]);
    trust.Key = key;
  }
  return trust;
}

ShopTrust ShopTrust::FromProcess() {
  auto read = [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  // A test build's version does not end its trust in a test key.
  bool versioned = common::AppVersionInfo::Released();
  std::string note;
  auto vetted = common::StartupGuard::StateOverride(read("OSKEL_STATE_ROOT"), std::nullopt,
                                                    std::nullopt, versioned, note);
  auto lookup = [&](const std::string& name) -> std::optional<std::string> {
    // Answers with the vetted override, not the raw variable, so the trust decision rests on what
    // StartupGuard let through. Other names are read directly.
    if (name == "OSKEL_STATE_ROOT") return vetted;
    return read(name);
  };
  return FromEnvironment(lookup, BuiltInKey(), versioned,
                         common::StateRoot::LocalAppDataFolder() + "/Oskel");
}

std::optional<std::string> VerifySignedText(std::string_view text, std::string_view tag,
                                            const ShopTrust& trust) {
  // Without a key nothing can be verified, so every text is refused.
  if (!trust.Key) return std::nullopt;
  // UTF-16 never takes more units than UTF-8 takes bytes: only a longer
  // text needs counting.
  if (tag == "AC1"
          ? text.size() > kCatalogueLimitBytes
          : text.size() > kManifestLimitUnits && base::utf16Length(text) > kManifestLimitUnits)
    return std::nullopt;
  std::size_t first = text.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  // The text must have exactly two dots. With a third, it would be unclear where the signed part
  // ends.
  std::size_t second = text.find('.', first + 1);
  if (second == std::string_view::npos || text.find('.', second + 1) != std::string_view::npos)
    return std::nullopt;
  // The tag is part of the signed bytes, so a text signed under another tag cannot pass as this
  // kind.
  if (text.substr(0, first) != tag) return std::nullopt;
  auto payload = Base64Url::Decode(text.substr(first + 1, second - first - 1));
  auto signature = Base64Url::Decode(text.substr(second + 1));
  if (!payload || !signature) return std::nullopt;
  std::string_view key(reinterpret_cast<const char*>(trust.Key->data()), 32);
  // The signature covers the text up to the second dot as it was sent, tag and encoding included.
  // The payload is returned only after this check passes.
  if (!Ed25519::Verify(key, text.substr(0, second), *signature)) return std::nullopt;
  return payload;
}

}  // namespace oskel::shop
