/*
 * Checks that full lowercasing reaches beyond ASCII and repairs bad bytes, while the ASCII variant
 * leaves Ä alone.
 */
#include "base/lowercase.h"

#include <gtest/gtest.h>

namespace oskel::base {
namespace {

TEST(Lowercase, FoldsEveryScriptButAsciiOnlyFoldsAToZ) {
  EXPECT_EQ(lowercased("C:/Tools/KILO.EXE"), "c:/tools/kilo.exe");
  EXPECT_EQ(lowercased("ÄRGER Ω"), "ärger ω");
  // The literal is split because B would otherwise be read as another hex digit.
  EXPECT_EQ(lowercased("a\xff"
                       "B"),
            "a\xEF\xBF\xBD"
            "b");  // ill-formed byte becomes U+FFFD
  EXPECT_EQ(asciiLowercased("ÄRGER"), "Ärger");
  EXPECT_EQ(lowercased(""), "");
}

}  // namespace
}  // namespace oskel::base
