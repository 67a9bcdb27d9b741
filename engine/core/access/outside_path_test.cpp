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
      {"/work/app", true},          {"/work/caf\xC3\xA9", true},      {"C:/work", false},
      {"work/app", false},          {"", false},                      {std::string("/a\0b", 4), false},
      {"/a\nb", false},             {"/a\x7f", false},                {"/a\xE2\x80\xAE" "b", false},  // right-to-left override
      {"/a\xC2\x85", false},        {"/a\xff", false},
  };
  for (const auto& c : cases) EXPECT_EQ(OutsidePath::isAbsolute(c.text), c.accepted) << c.text;
  EXPECT_EQ(OutsidePath::absolute(std::nullopt), std::nullopt);
  EXPECT_EQ(OutsidePath::absolute(std::string("/x")), "/x");
}

}  // namespace
}  // namespace oskel::engine
