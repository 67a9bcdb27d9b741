/*
 * Compares the text forms with exact strings, including rounding and negative coordinates.
 */
#include "island/logic/pointer_text.h"

#include <gtest/gtest.h>

namespace oskel::island {
namespace {

TEST(PointerText, RecordForms) {
  EXPECT_EQ(ToText(HitTarget{3, {10, 20, 30.456, 40}, true}),
            "HitTarget { Id = 3, Bounds = [10,20 30.46x40], Hand = True }");
  EXPECT_EQ(ToText(PointerEvent{PointerKind::Click, 5, 1.5, -2}),
            "PointerEvent { Kind = Click, Id = 5, X = 1.5, Y = -2 }");
  // Shows sizes, not far edges: 9 - (-1) = 10.
  EXPECT_EQ((RectI{-1, 2, 9, 12}).Text(), "[-1,2 10x10]");
}

}  // namespace
}  // namespace oskel::island
