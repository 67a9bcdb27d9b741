#include "base/json_bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace oskel::base {
namespace {

TEST(JsonBytesTest, ContainersAndStrings) {
  struct Case {
    std::string bytes;
    std::size_t end;
    bool skipped;
    std::size_t after;  // where `i` stands afterwards
  };
  const Case cases[] = {
      {R"({"a":[1,"}]"]} tail)", std::string::npos, true, 14},
      {R"([1,{2]} x)", std::string::npos, true, 7},  // one count for both kinds
      {R"({"a":1})", 5, false, 0},                     // cut by `end`: nothing past it is read
      {R"({"a":"\"})", std::string::npos, false, 0},  // the quote is escaped: unclosed
      {R"(})", std::string::npos, false, 0},
  };
  for (const Case& c : cases) {
    std::size_t i = 0;
    EXPECT_EQ(JsonBytes::skipContainer(c.bytes, i, c.end), c.skipped) << c.bytes;
    EXPECT_EQ(i, c.after) << c.bytes;
  }
  std::size_t i = 2;
  const std::string s = R"(x "a\"b" y)";
  EXPECT_EQ(JsonBytes::skipString(s, i, s.size()), 7u);
  EXPECT_EQ(i, 8u);
  const std::string open = R"("ab\)";
  i = 0;
  EXPECT_FALSE(JsonBytes::skipString(open, i, 100));
  EXPECT_EQ(i, open.size());
}

}  // namespace
}  // namespace oskel::base
