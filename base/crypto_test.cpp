/*
 * Compares the hashes with fixed values and checks the form of random UUIDs.
 */
#include "base/crypto.h"

#include <gtest/gtest.h>

#include <regex>

#include "base/hash.h"

namespace oskel::base {
namespace {

TEST(Crypto, KnownDigests) {
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Evaluated while compiling, so `fnv1a64` has to stay constexpr.
  static_assert(fnv1a64("") == 0xcbf29ce484222325ULL);
  static_assert(fnv1a64("a") == 0xaf63dc4c8601ec8cULL);
  std::uint64_t state = 0;
  EXPECT_EQ(splitMix64(state), 0xe220a8397b1dcdafULL);
}

TEST(Crypto, RandomUuidsAreVersion4AndDistinct) {
  // The literal 4 is the version digit; [89AB] are the digits whose top two bits are 10.
  std::regex shape("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
  std::string a = randomUuidString();
  std::string b = randomUuidString();
  EXPECT_TRUE(std::regex_match(a, shape)) << a;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace oskel::base
