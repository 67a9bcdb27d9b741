/*
 * Pins down the text that groups and scenes turn into, and what makes two scenes equal. One helper
 * builds labels that differ only in text and colour, so a changed signature can be traced to the
 * field a test altered. Signatures and descriptions are compared with exact strings, so a change
 * in number format or field order shows up here. Equality is checked apart from text, since it
 * follows the identity of the lists.
 */
#include "motion/panel/panel_scene.h"

#include <gtest/gtest.h>

namespace oskel::motion {
namespace {

PanelLabel label(std::string text, std::optional<PanelColour> colour = std::nullopt) {
  return PanelLabel{std::move(text),
                    {34, 12, 456, 16},
                    11,
                    0.46,
                    PanelFont::Regular,
                    PanelAlign::Centre,
                    1,
                    colour,
                    false};
}

TEST(PanelScene, GroupSignatureFollowsEveryPrimitiveButNotTheKey) {
  PanelGroup empty;
  EXPECT_EQ(empty.Signature(), "");

  PanelGroup plain{"0", emptyList<PanelBlock>(), emptyList<PanelRounded>(),
                   shareList(std::vector{label("Hi")})};
  PanelGroup white = plain;
  white.Labels = shareList(std::vector{label("Hi", PanelColour::White())});
  // Same ink, but the colour field changed: the drawer must repaint.
  EXPECT_EQ(white.Labels->front().Ink(), plain.Labels->front().Ink());
  EXPECT_NE(white.Signature(), plain.Signature());

  // Two changes that must leave the signature alone: a new key, and a shift of 0.001 that is lost
  // when the frame is written as text.
  PanelGroup moved = plain;
  moved.Key = "7";
  PanelLabel nudged = label("Hi");
  nudged.Frame = nudged.Frame.Offset(0.001, 0);
  moved.Labels = shareList(std::vector{nudged});
  EXPECT_EQ(moved.Signature(), plain.Signature());

  PanelGroup mixed;
  mixed.Blocks = shareList(std::vector{PanelBlock{{1, 2, 3, 4}, PanelColour::Accent(), 0.5, 1.5}});
  mixed.Dots = shareList(std::vector{PanelDots{{0, 0, 28, 14}}});
  EXPECT_EQ(mixed.Signature(),
            "PanelBlock { Frame = [1,2 3x4], Colour = PanelColour { R = 231, G = 254, B = 85 }, "
            "Opacity = 0.5, "
            "Radius = 1.5 }\nPanelDots { Frame = [0,0 28x14] }");
}

TEST(PanelScene, DescribeListsLabelsGroupsAndPlaces) {
  PanelScene scene;
  EXPECT_EQ(scene.Describe(), "");

  PanelPlace place;
  place.Key = "t1";
  place.State = RigState::Think;
  place.Centre = {44, 56.25};
  place.Size = 37.25;
  PanelGroup group{"3", emptyList<PanelBlock>(), emptyList<PanelRounded>(),
                   shareList(std::vector{label("a")})};
  scene.Labels = shareList(std::vector{label("say \"hi\"")});
  scene.Groups = shareList(std::vector{group});
  scene.Places = shareList(std::vector{place});
  // 56.25 and 37.25 come out as 56.3 and 37.3, with halves rounded up. Quotes inside the label
  // text are written without escapes.
  EXPECT_EQ(scene.Describe(),
            "\"say \"hi\"\" [34,12 456x16] 11 0.46 Regular Centre\n"
            "group 3: " +
                group.Signature() +
                "\n"
                "place t1 Think 44,56.3 37.3");
}

TEST(PanelScene, ScenesCompareListsByIdentity) {
  auto make = [] {
    PanelScene s;
    s.Labels = shareList(std::vector{label("x")});
    return s;
  };
  PanelScene a = make();
  PanelScene b = make();
  // Each make() call shares a new list, so equal contents still compare unequal, while a copy
  // holds the same list.
  EXPECT_NE(a, b);
  EXPECT_EQ(a.Describe(), b.Describe());
  PanelScene copy = a;
  EXPECT_EQ(copy, a);
}

}  // namespace
}  // namespace oskel::motion
