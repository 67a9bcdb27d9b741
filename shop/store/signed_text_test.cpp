/*
 * Checks signed shop texts from the bottom up: base64url, Ed25519 verification, the envelope that
 * joins both, the choice of trust key and the hexadecimal forms. TestSigner supplies valid
 * signatures, and many cases change one detail of a valid input so that the refusal has a single
 * cause. Some Ed25519 cases also ask OpenSSL directly, to show that Verify refuses a key which the
 * library alone would take. The tests share helpers and constant point encodings but no mutable
 * state.
 */
#include "shop/store/signed_text.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "shop/store/shop_test_support.h"

namespace oskel::shop {
namespace {

using testing::fromHex;
using testing::TestSigner;

// Two characters carry 12 bits for one byte, so 4 are left over: "QQ" leaves 0000 and gives "A",
// while "QR" leaves 0001 and is refused. Otherwise several texts would decode to the same bytes.
// Padding may be absent, but a wrong count of "=" is refused.
TEST(Base64Url, DecodesOnlyCanonicalText) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  } cases[] = {{"QR", std::nullopt},    {"QQ", "A"},
               {"QQ==", "A"},           {"QQ=", std::nullopt},
               {"QQ===", std::nullopt}, {"QUFB=", std::nullopt},
               {"QUFB", "AAA"},         {"", std::nullopt},
               {"Q", std::nullopt},     {"-_8", "\xfb\xff"},
               {"+/8", std::nullopt},   {"QQ=x", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(Base64Url::Decode(c.text), c.bytes) << c.text;
  EXPECT_EQ(Base64Url::Encode("\xfb\xff"), "-_8");
}

TEST(Ed25519, Rfc8032Vectors) {
  struct Case {
    const char* key;
    const char* message;
    const char* signature;
  } cases[] = {
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf"
       "9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f"
       "11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984"
       "dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const Case& c : cases) {
    std::string key = fromHex(c.key), message = fromHex(c.message), sig = fromHex(c.signature);
    EXPECT_TRUE(Ed25519::Verify(key, message, sig)) << c.key;
    std::string tampered = message + "x";
    EXPECT_FALSE(Ed25519::Verify(key, tampered, sig));
    // Dropping one byte leaves a 31-byte key here and a 63-byte signature below; both must be
    // refused for their length.
    EXPECT_FALSE(Ed25519::Verify(key.substr(1), message, sig));
    EXPECT_FALSE(Ed25519::Verify(key, message, sig.substr(1)));
  }
}

// Adds the group order L to the 32-byte little-endian S of a signature.
std::string plusOrder(std::string sig, bool replace) {
  static const std::string order = fromHex(
      "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000000"
      "");
  std::string l = order;
  // The hexadecimal text leaves the top byte zero; 0x10 there adds the 2^252 term of L, the last
  // byte being the most significant.
  l[31] = 0x10;
  int carry = 0;
  for (int i = 0; i < 32; ++i) {
    // With replace the old S counts as zero, so the result is L itself.
    int s = replace ? 0 : static_cast<unsigned char>(sig[32 + i]);
    int sum = s + static_cast<unsigned char>(l[i]) + carry;
    sig[32 + i] = static_cast<char>(sum & 0xff);
    // A byte sum is at most 255 + 255 + 1 = 511, so the carry is 0 or 1. For example 0x20 + 0xed =
    // 0x10d stores 0x0d and carries 1. A valid S is below L, so S + L stays below 2^254 and
    // nothing is carried out of the last byte.
    carry = sum >> 8;
  }
  return sig;
}

TEST(Ed25519, RefusesAScalarOfTheGroupOrderOrMore) {
  TestSigner signer;
  std::string sig = signer.Sign("m");
  // Proves the untouched signature good first, so the refusals below come from the changed S
  // alone.
  ASSERT_TRUE(Ed25519::Verify(signer.PublicKey(), "m", sig));
  EXPECT_FALSE(Ed25519::Verify(signer.PublicKey(), "m", plusOrder(sig, true)));  // S = L
  EXPECT_FALSE(
      Ed25519::Verify(signer.PublicKey(), "m", plusOrder(sig, false)));  // S + L, same point
}

// Asks OpenSSL without the byte checks of Ed25519::Verify. The lengths are fixed, so key must hold
// 32 bytes and sig 64.
bool libraryVerifies(const std::string& key, const std::string& message, const std::string& sig) {
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()), 32);
  if (pkey == nullptr) return false;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  bool ok =
      EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, pkey) == 1 &&
      EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(sig.data()), 64,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(pkey);
  return ok;
}

// The identity is the point (0, 1): y = 1 in little-endian is 01 followed by 31 zero bytes, with
// the sign bit clear.
const std::string kIdentity = fromHex("01" + std::string(62, '0'));
// y = p + 1: the identity's y spelled without reduction.
const std::string kIdentityPlusP = fromHex("ee" + std::string(60, 'f') + "7f");

TEST(Ed25519, IdentityKeyAndTheNonCanonicalSpellingOfR) {
  // With S = 0, [S]B - [k]A is the identity whatever k is.
  std::string zeroS(32, '\0');
  EXPECT_TRUE(Ed25519::Verify(kIdentity, "any", kIdentity + zeroS));
  // Both spellings of R reduce to the same point, but only the one with y below p may pass.
  EXPECT_FALSE(Ed25519::Verify(kIdentity, "any", kIdentityPlusP + zeroS));
}

TEST(Ed25519, RefusesKeyShapesTheLibraryAccepts) {
  std::string oneWithSign = kIdentity;
  // Bit 7 of the last byte is the sign of x. The identity has x = 0, which has no negative, so
  // this key is a second spelling of the same point.
  oneWithSign[31] = static_cast<char>(0x80);
  std::string pMinusOneWithSign = fromHex("ec" + std::string(62, 'f'));  // y = p - 1, sign set
  std::string zeroS(32, '\0');
  std::string minusOne = fromHex("ec" + std::string(60, 'f') + "7f");  // the point (0, -1)
  for (const std::string& key : {oneWithSign, kIdentityPlusP, pMinusOneWithSign}) {
    // Find a signature the library accepts for this key: with S = 0 the
    // result is the identity or (0, -1), depending on k.
    bool found = false;
    // The point (0, -1) has order 2, so for that key an even k gives the identity and an odd k
    // gives (0, -1). R is hashed into k, so each R needs its own try and fits about half the time;
    // 64 messages make a complete miss practically impossible.
    for (int i = 0; i < 64 && !found; ++i) {
      std::string message = "m" + std::to_string(i);
      for (const std::string& r : {kIdentity, minusOne}) {
        if (libraryVerifies(key, message, r + zeroS)) {
          found = true;
          EXPECT_FALSE(Ed25519::Verify(key, message, r + zeroS)) << testing::toHex(key);
        }
      }
    }
    // Without an accepted signature the loop would have compared nothing, and the test would pass
    // without showing that Verify is stricter than the library.
    EXPECT_TRUE(found) << "the library refuses this key itself: " << testing::toHex(key);
  }
}

TEST(SignedText, Envelope) {
  TestSigner signer;
  ShopTrust trust = signer.Trust();
  std::string good = signer.SignText("AC1", "{}");
  EXPECT_EQ(VerifySignedText(good, "AC1", trust), "{}");
  std::string payload = Base64Url::Encode("{}");
  // A genuine signature over "AC1.", so that this case is refused for its empty payload and not
  // for a bad signature.
  std::string sigOfEmpty = Base64Url::Encode(signer.Sign("AC1."));
  // "{}" encodes to "e30", which takes exactly one "=" to reach four characters.
  std::string padded = "AM1." + Base64Url::Encode("{}") + "=";
  std::string paddedSigned = padded + "." + Base64Url::Encode(signer.Sign(padded));
  // Signs "AM1.e30" while the text carries "AM1.e30=". The signature covers the text as received,
  // so equal decoded payloads do not help.
  std::string paddedUnsigned =
      padded + "." + Base64Url::Encode(signer.Sign(padded.substr(0, padded.size() - 1)));
  struct Case {
    std::string text, tag;
    bool ok;
  } cases[] = {
      {good, "AM1", false},
      {"ac1" + good.substr(3), "AC1", false},
      {"AC1.." + sigOfEmpty, "AC1", false},
      {good + ".x", "AC1", false},
      {good.substr(0, good.rfind('.')), "AC1", false},
      {paddedSigned, "AM1", true},
      {paddedUnsigned, "AM1", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VerifySignedText(c.text, c.tag, trust).has_value(), c.ok) << c.text;
  // A default ShopTrust holds no key, so even a good text is refused.
  EXPECT_FALSE(VerifySignedText(good, "AC1", ShopTrust{}));
}

TEST(SignedText, SizeLimits) {
  TestSigner signer;
  // The signature part padded ("==") makes the exact byte counts reachable:
  // 3 + 1 + payload part + 1 + 88.
  auto text = [&](std::size_t payloadBytes) {
    // Unpadded base64url never has a length of 1 modulo 4, yet an 86-character signature would
    // need a payload part of 4194213 characters to reach the limit.
    std::string signedPart = "AC1." + Base64Url::Encode(std::string(payloadBytes, 'a'));
    return signedPart + "." + Base64Url::Encode(signer.Sign(signedPart)) + "==";
  };
  // 3145658 bytes encode to 4194211 characters, and 3 + 1 + 4194211 + 1 + 88 = 4194304. One byte
  // more adds one character.
  std::string atLimit = text(3145658), over = text(3145659);
  ASSERT_EQ(atLimit.size(), 4194304u);
  ASSERT_EQ(over.size(), 4194305u);
  EXPECT_TRUE(VerifySignedText(atLimit, "AC1", signer.Trust()));
  EXPECT_FALSE(VerifySignedText(over, "AC1", signer.Trust()));
}

// Production follows the state root alone, so a versioned build under a test root keeps the
// built-in key but is not production. A malformed test key under a test root leaves no key; it
// does not fall back to the built-in one.
TEST(ShopTrust, FromEnvironment) {
  std::string key64(64, 'a'), key62(62, 'a');
  std::string builtIn(64, 'b');
  struct Case {
    std::optional<std::string> root, testKey;
    bool versioned;
    std::optional<std::string> expectKeyHex;
    bool production;
  } cases[] = {
      {"/tmp/test-root", key64, false, key64, false},
      {"/tmp/test-root", key62, false, std::nullopt, false},
      {std::nullopt, key64, false, builtIn, true},
      {"", key64, false, builtIn, true},
      {"/tmp/test-root", key64, true, builtIn, false},  // a versioned build never reads it
      {"/home/u/.local/share/Oskel/", key64, false, builtIn, true},  // the default folder
      {"/tmp/test-root", std::nullopt, false, builtIn, false},
  };
  for (const Case& c : cases) {
    // Stands in for the environment, so the result does not depend on the variables of the process
    // running the test.
    auto lookup = [&](const std::string& name) -> std::optional<std::string> {
      if (name == "OSKEL_STATE_ROOT") return c.root;
      if (name == "OSKEL_PACKS_TEST_KEY") return c.testKey;
      return std::nullopt;
    };
    ShopTrust trust =
        ShopTrust::FromEnvironment(lookup, builtIn, c.versioned, "/home/u/.local/share/Oskel");
    EXPECT_EQ(trust.Production, c.production) << c.root.value_or("-");
    std::optional<std::string> hex;
    if (trust.Key)
      hex = testing::toHex(std::string(reinterpret_cast<const char*>(trust.Key->data()), 32));
    EXPECT_EQ(hex, c.expectKeyHex) << c.root.value_or("-");
  }
  // No key at all: nothing is accepted.
  auto none =
      ShopTrust::FromEnvironment([](const std::string&) { return std::nullopt; }, "", false, "/x");
  EXPECT_FALSE(none.Key);
}

TEST(Hex, Forms) {
  std::string lower(64, 'a'), upper(64, 'A');
  EXPECT_TRUE(Hex::IsSha256(lower));
  // Digests are accepted in lower case only, whereas Key below takes either case.
  EXPECT_FALSE(Hex::IsSha256(upper));
  EXPECT_FALSE(Hex::IsSha256(lower.substr(1)));
  EXPECT_TRUE(Hex::Key(upper));
  EXPECT_FALSE(Hex::Key(std::string(63, 'a')));
  // The length is right here, so the refusal comes from the two characters that are not
  // hexadecimal.
  EXPECT_FALSE(Hex::Key(std::string(62, 'a') + "zz"));
  EXPECT_FALSE(Hex::Key(std::nullopt));
}

}  // namespace
}  // namespace oskel::shop
