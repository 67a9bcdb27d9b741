#include "rig/gfx/svg_path.h"

#include <gtest/gtest.h>

namespace oskel::rig::gfx {
namespace {

using comp::PathSegment;
using comp::PathVerb;

std::string Text(std::string_view path) {
  return SvgPath::Read(path).toString();
}

std::string Error(std::string_view path) {
  try {
    SvgPath::Read(path);
  } catch (const PathFormatError& e) {
    return e.what();
  }
  return "read";
}

TEST(SvgPathTest, ReadsCommandsAndRepeats) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"M10 20 30 40", "M10 20 L30 40"},
      {"m10 20 30 40", "M10 20 L40 60"},
      {"10 20", "M10 20"},
      {"M0 0 h10 v 10 H0 z", "M0 0 L10 0 L10 10 L0 10 Z"},
      {"M0 0 Q10 0 10 10 T20 20", "M0 0 Q10 0 10 10 Q10 20 20 20"},
      {"M10-5", "M10 -5"},
      {"M1.5.5", "M1.5 0.5"},
      {"M0 0 A0 5 0 0 1 10 0", "M0 0 L10 0"},
      {"M3 3 A5 5 0 0 1 3 3", "M3 3 L3 3"},
      {"", ""},
      {"  ,, ", ""},
      {"M0 0 L1 1 Z m1 1 l1 0", "M0 0 L1 1 Z M1 1 L2 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(c.in), c.out) << c.in;
  EXPECT_EQ(SvgPath::Tokens("M10-5,1.5.5e2z"),
            (std::vector<std::string>{"M", "10", "-5", "1.5", ".5e2", "z"}));
}

TEST(SvgPathTest, RefusesWhatItCannotRead) {
  EXPECT_EQ(Error("M0 0 S1 1 2 2"), "Unsupported accepted path command S");
  EXPECT_EQ(Error("M0 0 L5"), "path: number expected at token 5");
  EXPECT_EQ(Error("M0 0 C1 1 2"), "path: number expected at token 7");
  // A number after Z would repeat Z for ever without reading it.
  EXPECT_EQ(Error("M0 0 L1 1 Z 5"), "Unsupported accepted path command 5");
}

TEST(SvgPathTest, ArcsBecomeCubics) {
  PathData half = SvgPath::Read("M0 0 A10 10 0 0 1 20 0");
  ASSERT_EQ(half.Segments.size(), 3u);
  EXPECT_EQ(half.Segments[1].Verb, PathVerb::Cubic);
  EXPECT_NEAR(half.Segments[1].C.X, 10, 1e-4);
  EXPECT_NEAR(half.Segments[1].C.Y, -10, 1e-4) << "sweep 1 turns clockwise on screen";
  EXPECT_NEAR(half.Segments[2].C.X, 20, 1e-4);
  EXPECT_NEAR(half.Segments[2].C.Y, 0, 1e-4);
  // Radii too small for the chord grow until the arc fits.
  PathData grown = SvgPath::Read("M0 0 A1 1 0 0 0 20 0");
  EXPECT_NEAR(grown.Segments.back().C.X, 20, 1e-4);
  // An end point past what a float holds leaves the angle not a number:
  // one piece, with no undefined cast on the way.
  PathData far = SvgPath::Read("M0 0 A3 3 0 0 1 1e39 3");
  EXPECT_EQ(far.Segments.size(), 2u);
  // Flags written together form one number and shift the arc's arguments.
  EXPECT_EQ(Error("M0 0 A10 10 0 01 20 0"), "path: number expected at token 10");
}

TEST(PathShapeTest, StructureCubicsAndPadding) {
  EXPECT_EQ(PathShape::Structure(SvgPath::Read("M0 0L1 1ZM2 2Q3 3 4 4")),
            (std::vector<std::string>{"MLZ", "MQ"}));

  auto figures = PathShape::Cubics(SvgPath::Read("M0 0 L8 0"));
  ASSERT_EQ(figures.size(), 1u);
  PathData padded = PathShape::Padded(figures, {3});
  ASSERT_EQ(padded.Segments.size(), 4u);
  EXPECT_EQ(padded.Segments[1].C.X, 4);
  EXPECT_EQ(padded.Segments[2].C.X, 6);
  EXPECT_EQ(padded.Segments[3].C.X, 8);

  PathData two = PathShape::Padded(figures, {1, 1});
  ASSERT_EQ(two.Segments.size(), 4u);
  EXPECT_EQ(two.Segments[2], (PathSegment{PathVerb::Move, {0, 0}, {}, {}}));
  EXPECT_EQ(two.Segments[3], (PathSegment{PathVerb::Cubic, {0, 0}, {0, 0}, {0, 0}}))
      << "degenerate";

  // A line with no move begins its figure at the current point; a close
  // returns to the figure's start.
  auto open = PathShape::Cubics(SvgPath::Read("L4 0 Z L0 4"));
  ASSERT_EQ(open.size(), 2u);
  EXPECT_TRUE(open[0].Closed);
  EXPECT_EQ(open[1].Start, (comp::Vector2{0, 0}));
  EXPECT_EQ(PathShape::Cubics(SvgPath::Read("M0 0 M1 1")).front().Cubics.size(), 0u);
}

}  // namespace
}  // namespace oskel::rig::gfx
