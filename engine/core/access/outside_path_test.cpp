#include "engine/core/access/outside_path.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

TEST(OutsidePath, OnlyPlainAbsolutePaths) {
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"/work/app", true},
      {"/work/caf\xC3\xA9", true},
      {"C:/work", true},
      {"work/app", false},
      {"", false},
      {std::string("/a\0b", 4), false},
      {"/a\nb", false},
      {"/a\x7f", false},
      {"/a\xE2\x80\xAE"
       "b",
       false},  // right-to-left override
      {"/a\xC2\x85", false},
      {"/a\xff", false},
      // Windows shapes: a drive or a share is absolute, a drive's current
      // folder ("C:x") or the current drive's root ("\x") is not.
      {"c:\\work", true},
      {"//server/share/x", true},
      {"\\\\server\\share", true},
      {"C:work", false},
      {"\\work", false},
      {"C:/a\tb", false},
  };
  for (const auto& c : cases) EXPECT_EQ(OutsidePath::isAbsolute(c.text), c.accepted) << c.text;
  EXPECT_EQ(OutsidePath::absolute(std::nullopt), std::nullopt);
  EXPECT_EQ(OutsidePath::absolute(std::string("/x")), "/x");
  EXPECT_EQ(OutsidePath::absolute(std::string("C:\\work\\app")), "C:/work/app");
}

}  // namespace
}  // namespace oskel::engine
