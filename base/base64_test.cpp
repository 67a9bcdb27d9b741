#include "base/base64.h"

#include <gtest/gtest.h>

namespace oskel::base {
namespace {

TEST(Base64, DecodesStrictTextOnly) {
  EXPECT_EQ(decodeBase64(""), "");
  EXPECT_EQ(decodeBase64("TQ=="), "M");
  EXPECT_EQ(decodeBase64("TWE="), "Ma");
  EXPECT_EQ(decodeBase64("TWFu"), "Man");
  EXPECT_EQ(decodeBase64("+/+/"), std::string("\xfb\xff\xbf"));
  for (const char* bad : {"TWF", "TW=u", "T===", "TWFu\n", "TW-u", "=TWF"}) EXPECT_EQ(decodeBase64(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace oskel::base
