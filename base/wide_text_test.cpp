/*
 * Checks path conversion in both directions, including the inputs that must be refused and the
 * long-path prefix.
 */
#include "base/wide_text.h"

#include <gtest/gtest.h>

namespace oskel::base {
namespace {

TEST(WideText, PathsTakeTheSystemsFormAndComeBackInTheEngines) {
  EXPECT_EQ(widePath("/C:/Users/x/file.json"), std::wstring(L"C:\\Users\\x\\file.json"));
  EXPECT_EQ(widePath("C:\\Users\\x"), std::wstring(L"C:\\Users\\x"));
  EXPECT_EQ(widePath("//server/share/x"), std::wstring(L"\\\\server\\share\\x"));
  EXPECT_EQ(widePath(""), std::nullopt);
  EXPECT_EQ(widePath("C:/bad\xff"), std::nullopt);
  // The explicit length of 6 keeps the NUL and the "b" in the view; a plain literal would end at
  // "C:/a".
  EXPECT_EQ(widePath(std::string_view("C:/a\0b", 6)), std::nullopt);

  const std::string longDrive = "C:/" + std::string(300, 'a');
  ASSERT_TRUE(widePath(longDrive));
  // Four characters of prefix and three of drive make seven.
  EXPECT_EQ(widePath(longDrive)->substr(0, 7), L"\\\\?\\C:\\");
  const std::string longShare = "//server/" + std::string(300, 'a');
  ASSERT_TRUE(widePath(longShare));
  // A share path of the same kind of length keeps its plain form.
  EXPECT_EQ(widePath(longShare)->substr(0, 3), L"\\\\s");

  EXPECT_EQ(enginePath(L"\\\\?\\C:\\work\\x"), "C:/work/x");
  EXPECT_EQ(enginePath(L"\\\\?\\UNC\\server\\share"), "//server/share");
  EXPECT_EQ(enginePath(L"C:\\\u00e9"), "C:/\xc3\xa9");
}

}  // namespace
}  // namespace oskel::base
