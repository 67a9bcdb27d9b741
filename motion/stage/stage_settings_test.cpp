/*
 * Checks the plain values around the stage: a pack's sizes and drawing numbers, the equality, hash
 * and text form of the settings, and the text of pointer targets. The expected sizes and strings
 * are written out in full, so a changed default or a reworded field shows up here first.
 */
#include "motion/stage/stage_settings.h"

#include <gtest/gtest.h>

#include "motion/stage/pointer_target.h"

namespace oskel::motion {
namespace {

// Answers the same for every index. Two instances therefore behave alike and differ only in
// identity, which is what the equality test needs.
class FixedShapes final : public IEdgeShapes {
 public:
  std::optional<BodyShape> Shape(int) const override { return BodyShape::Fallback(0.5); }
};

TEST(PackInfo, SizesAndDrawings) {
  PackInfo pack = PackInfo::Default();
  EXPECT_EQ(pack.CharacterSize(), 20);
  EXPECT_EQ(pack.HoveredSize(), 43);
  EXPECT_EQ(pack.Stride(), 24);
  // A fill of 1 or more, NaN, zero and a negative fill all give the same sizes, those of a pack
  // whose body fills its drawing. In these cases, as for the default pack, the stride is the size
  // plus 4: 17 -> 21 and 20 -> 24.
  for (double fill : {1.0, 1.5, std::nan(""), 0.0, -0.3}) {
    PackInfo full{"full", fill, 3, false};
    EXPECT_EQ(full.CharacterSize(), 17) << fill;
    EXPECT_EQ(full.HoveredSize(), 30) << fill;
    EXPECT_EQ(full.Stride(), 21) << fill;
  }
  // Drawing numbers wrap in both directions. The results fit 22 drawings: -1 -> 21, 45 - 44 = 1,
  // and -45 + 66 = 21.
  EXPECT_EQ(pack.Drawing(-1), 21);
  EXPECT_EQ(pack.Drawing(45), 1);
  EXPECT_EQ(pack.Drawing(-45), 21);
  // A count of zero or less has nothing to wrap around, so the answer is drawing 0.
  EXPECT_EQ((PackInfo{"empty", 0.7, 0, false}).Drawing(5), 0);
  EXPECT_EQ((PackInfo{"bad", 0.7, -3, false}).Drawing(5), 0);
  // Only the pack with the face flag set gets a box that is not square; the default pack keeps 30
  // by 30.
  EXPECT_NEAR((PackInfo{"face", 0.7, 4, true}).Box(30).second, 32.41935, 1e-5);
  EXPECT_EQ(pack.Box(30), std::make_pair(30.0, 30.0));
  EXPECT_EQ(PackInfo::Scripted().toString(),
            "PackInfo { Id = gradient2, BodyFill = 0.704, Count = 14, FaceRig = False, "
            "CharacterSize = 20, "
            "HoveredSize = 43, Stride = 24 }");
}

TEST(StageSettings, EqualityFollowsBoardTextAndProviderIdentity) {
  StageSettings a;
  StageSettings b;
  EXPECT_EQ(a, b);
  EXPECT_TRUE(a.Animates());
  a.Board = common::BoardStyle{};
  b.Board = common::BoardStyle{};
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<StageSettings>{}(a), std::hash<StageSettings>{}(b));
  b.Measure =
      std::make_shared<ApproximateMeasure>();  // another approximate measurer measures alike
  EXPECT_EQ(a, b);
  // Separate providers make the settings unequal although they return the same shape; sharing one
  // pointer makes them equal again.
  a.Shapes = std::make_shared<FixedShapes>();
  b.Shapes = std::make_shared<FixedShapes>();
  EXPECT_NE(a, b);
  b.Shapes = a.Shapes;
  // NaN differs from itself under plain `==`, so settings with an unknown width would never match.
  // Both the comparison and the hash have to treat two NaNs as the same number.
  b.ScreenWidth = std::nan("");
  a.ScreenWidth = std::nan("");
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<StageSettings>{}(a), std::hash<StageSettings>{}(b));

  StageSettings reduced;
  reduced.ReduceMotion = true;
  StageSettings hidden;
  hidden.Visible = false;
  EXPECT_FALSE(reduced.Animates());
  EXPECT_FALSE(hidden.Animates());
  EXPECT_NE(reduced, StageSettings{});
}

TEST(StageSettings, TextForm) {
  StageSettings s;
  s.Edge = common::ScreenEdge::Bottom;
  std::string text = s.toString();
  // `rfind` from position 0 is a prefix check. The comma after "gradient" matters, since
  // "gradient2" is also a pack id.
  EXPECT_EQ(text.rfind("StageSettings { Pack = PackInfo { Id = gradient,", 0), 0u) << text;
  EXPECT_NE(
      text.find(
          ", Motion = Accents, Arrangement = BothSides, ScreenWidth = 1706.67, WindowWidth = 880,"
          " WindowHeight = 150, Edge = Bottom, EdgeStrip = , OneHead = False, Board = , Shapes = "
          ","),
      std::string::npos)
      << text;
  EXPECT_NE(
      text.find("Language = English, WorkingState = Idle, DrawsTotals = True, PerAgent = False, "
                "Measure = ApproximateMeasure }"),
      std::string::npos)
      << text;
}

// When a character target carries a third field, that one is worded instead of the second. A kind
// outside the enumerators reads as "nothing".
TEST(PointerTarget, Text) {
  struct Case {
    PointerTarget target;
    const char* text;
  } cases[] = {
      {{PointerTargetKind::Character, "t-1", std::nullopt}, "character t-1"},
      {{PointerTargetKind::Character, "t-1", "a-9"}, "character a-9"},
      {PointerTarget::Overflow(), "+n"},
      {PointerTarget::Middle(), "the middle"},
      {PointerTarget::Panel(), "the panel"},
      {{PointerTargetKind::PanelTab, std::nullopt, std::nullopt, PanelTab::Hours}, "tab Hours"},
      {{PointerTargetKind::PanelTeam, "t-2"}, "row t-2"},
      {{PointerTargetKind::PanelCharacter, "k"}, "panel character k"},
      {PointerTarget::None(), "nothing"},
      {{static_cast<PointerTargetKind>(99)}, "nothing"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.target.toString(), c.text);
  // Ids are compared with regard to case.
  EXPECT_NE((PointerTarget{PointerTargetKind::Character, "a"}),
            (PointerTarget{PointerTargetKind::Character, "A"}));
}

}  // namespace
}  // namespace oskel::motion
