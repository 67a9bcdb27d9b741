/*
 * Checks both directions against fixed pairs with no, one and two padding characters, and decoding
 * also against malformed texts.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace oskel::base {
namespace {

TEST(Base64, DecodesStrictTextOnly) {
  EXPECT_EQ(decodeBase64(""), "");
  EXPECT_EQ(decodeBase64("TQ=="), "M");
  EXPECT_EQ(decodeBase64("TWE="), "Ma");
  EXPECT_EQ(decodeBase64("TWFu"), "Man");
  // The values 62, 63, 62, 63 pack into 0xFB 0xFF 0xBF.
  EXPECT_EQ(decodeBase64("+/+/"), std::string("\xfb\xff\xbf"));
  EXPECT_EQ(decodeBase64("TWFuTWE="), "ManMa");
  // "TW-uTWFu" reaches the check in the loop over whole groups, "TWFuTW-u" the one on the last
  // group.
  for (const char* bad : {"TWF", "TW=u", "T===", "TWFu\n", "TW-u", "=TWF", "TQ==TWFu", "TW-uTWFu",
                          "TWFuTW-u", "TWFu===="})
    EXPECT_EQ(decodeBase64(bad), std::nullopt) << bad;
}

TEST(Base64, EncodesPaddedAndRoundTrips) {
  EXPECT_EQ(encodeBase64(""), "");
  EXPECT_EQ(encodeBase64("M"), "TQ==");
  EXPECT_EQ(encodeBase64("Ma"), "TWE=");
  EXPECT_EQ(encodeBase64("Man"), "TWFu");
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(decodeBase64(encodeBase64(all)), all);
}

}  // namespace
}  // namespace oskel::base
