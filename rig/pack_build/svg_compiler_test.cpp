/*
 * Checks the SVG compiler and its parser by feeding them small drawings and comparing the JSON
 * performance, path strings, matrices or errors that come back. Many drawings are fragments that
 * one helper wraps in an svg root with a fixed view box and clip before parsing and compiling;
 * another helper then picks a node out of the result by its tag. The first test goes further and
 * loads the compiled document through the rig's own reader. Refusals expect SvgError, which parser
 * and compiler share.
 */
#include "rig/pack_build/svg_compiler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "base/json_writer.h"
#include "rig/traced/performance.h"

namespace oskel::rig::packbuild {
namespace {

using Json = base::Json;

Json Compile(const std::string& body, double duration = 2) {
  // Filled in the field order of ClipInfo; the last four values are what the key
  // "gradient:3:think:1" is checked against.
  ClipInfo clip{"test", duration, false, "gradient", 3, "think", 1};
  return SvgCompiler::Compile(
      SvgDocument::Parse("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 100 50'>" + body +
                         "</svg>"),
      clip);
}

// Only nodes with a matching tag use up skip, as the decrement runs after the tag test succeeds: 0
// gives the first match, 1 the second. The result refers into doc, so doc must outlive it.
const Json& NodeTagged(const Json& doc, const std::string& tag, int skip = 0) {
  for (const Json& n : doc["nodes"])
    if (n["tag"] == tag && skip-- == 0) return n;
  throw std::runtime_error("no " + tag);
}

// What the compiler writes is what the rig reads: the document loads as a
// performance, with its key, view box, tree and anchors.
TEST(SvgCompiler, WritesAPerformanceTheRigLoads) {
  Json doc = Compile("<g id='a' opacity='0.5'><circle cx='0' cy='0' r='2'/></g><use href='#a'/>");
  auto p = traced::Performance::Load(traced::Performance::Deflate(base::writeJsonOrThrow(doc)));
  EXPECT_EQ(p->Key, "gradient:3:think:1");
  EXPECT_EQ(p->ViewW, 100);
  EXPECT_EQ(p->ViewH, 50);
  EXPECT_EQ(p->Duration, 2);
  // Four nodes in depth-first order: svg, g, circle, use. The circle belongs to g, which leaves
  // the root two children. ASSERT ends the test on a wrong count, before the indexing below.
  ASSERT_EQ(p->Nodes.size(), 4u);
  EXPECT_EQ(p->Nodes[0]->Tag, "svg");
  EXPECT_EQ(p->Nodes[0]->Children.size(), 2u);
  EXPECT_EQ(p->Nodes[1]->Num("opacity", 1), 0.5);
  EXPECT_EQ(*p->Nodes[2]->Attr("cx"), "0");  // the rig's gaze rule reads the attribute as written
  EXPECT_EQ(p->Reference("url(#a)"), p->Nodes[1].get());
  EXPECT_EQ(*p->Nodes[3]->Text("href"), "#a");
}

TEST(SvgCompiler, BasicShapesBecomePathData) {
  // The first rect's far corner is 1 + 10 = 11 and 2 + 4 = 6. With rx alone, ry takes the same
  // value, so each corner is a 1 by 1 arc. The circle is two half arcs, from 5 - 2 = 3 to 7 and
  // back, since an SVG arc whose ends coincide draws nothing. A polygon is closed with Z, a line
  // or polyline is not, and a path's d comes back unchanged.
  struct Case {
    const char* element;
    const char* path;
  } cases[] = {
      {"<rect x='1' y='2' width='10' height='4'/>", "M1 2H11V6H1Z"},
      {"<rect x='0' y='0' width='10' height='4' rx='1'/>",
       "M1 0H9A1 1 0 0 1 10 1V3A1 1 0 0 1 9 4H1A1 1 0 0 1 0 3V1A1 1 0 0 1 1 0Z"},
      {"<circle cx='5' cy='5' r='2'/>", "M3 5A2 2 0 1 0 7 5A2 2 0 1 0 3 5Z"},
      {"<ellipse cx='5' cy='5' rx='3' ry='1'/>", "M2 5A3 1 0 1 0 8 5A3 1 0 1 0 2 5Z"},
      {"<line x1='0' y1='1' x2='2' y2='3'/>", "M0 1L2 3"},
      {"<polygon points='0,0 4,0 2,3'/>", "M0 0L4 0L2 3Z"},
      {"<polyline points='0 0 4 0'/>", "M0 0L4 0"},
      {"<path d='M0 0 L5 5'/>", "M0 0 L5 5"},
  };
  for (const auto& c : cases) {
    SvgElement e = SvgDocument::Parse(std::string("<svg>") + c.element + "</svg>");
    EXPECT_EQ(SvgCompiler::ShapePath(*e.Children[0]), c.path) << c.element;
  }
}

TEST(SvgCompiler, InheritedPaintLandsOnTheShapes) {
  Json doc = Compile(
      "<g fill='#112233' stroke-width='3'><g style='stroke: #ffffff'><path d='M0 0H1' "
      "fill='#445566'/>"
      "<rect width='1' height='1'/></g></g>");
  const Json& path = NodeTagged(doc, "path");
  const Json& rect = NodeTagged(doc, "rect");
  // The path's own fill beats the outer group's. The rect sets neither fill nor stroke, so it
  // takes fill from the outer group and stroke from the inner group's style.
  EXPECT_EQ(path["props"]["fill"], "#445566");
  EXPECT_EQ(rect["props"]["fill"], "#112233");
  EXPECT_EQ(rect["attrs"]["fill"], "#112233");  // the soft rig's eye rule reads the attribute
  EXPECT_EQ(rect["props"]["stroke"], "#ffffff");
  // A stroke width is held as a list of numbers, even when there is one value.
  EXPECT_EQ(rect["props"]["stroke-width"], Json::array({3.0}));
}

TEST(SvgCompiler, TransformListsCompose) {
  // Compared with a tolerance because the cosine of 90 degrees, computed in radians, comes out
  // near 6e-17 rather than 0.
  auto near = [](const std::array<double, 6>& a, const std::array<double, 6>& b) {
    for (int i = 0; i < 6; ++i)
      if (std::fabs(a[static_cast<std::size_t>(i)] - b[static_cast<std::size_t>(i)]) > 1e-9)
        return false;
    return true;
  };
  // The rightmost transform acts on points first, so the offset stays 10 20; composing the other
  // way round would give 20 40.
  EXPECT_TRUE(near(SvgCompiler::Transform("translate(10 20) scale(2)"), {2, 0, 0, 2, 10, 20}));
  EXPECT_TRUE(near(SvgCompiler::Transform("rotate(90)"), {0, 1, -1, 0, 0, 0}));
  // A turn about 5 5 moves that point to the origin, turns, and moves it back: the offset is 5 -
  // (-1 * 5) = 10 on both axes.
  EXPECT_TRUE(near(SvgCompiler::Transform("rotate(180 5 5)"), {-1, 0, 0, -1, 10, 10}));
  EXPECT_TRUE(near(SvgCompiler::Transform("matrix(1,2,3,4,5,6)"), {1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(near(SvgCompiler::Transform(""), {1, 0, 0, 1, 0, 0}));
  for (const char* bad : {"translate(1 2", "spin(3)", "scale(a)", "translate(1 2 3)"})
    EXPECT_THROW(SvgCompiler::Transform(bad), SvgError) << bad;
}

TEST(SvgCompiler, AnimationsBecomeTracks) {
  Json doc = Compile(
      "<g transform='translate(10 0)'>"
      "  <animateTransform attributeName='transform' type='translate' values='0 0;0 -4' "
      "keyTimes='0;1'/>"
      "  <animate attributeName='opacity' values='1;0.5;1'/>"
      "  <animate attributeName='present' values='1;0' keyTimes='0;0.5'/>"
      "  <path d='M0 0H1'><animate attributeName='d' values='M0 0H1;M0 0H2'/>"
      "    <animate attributeName='fill' values='#ff0000;#00ff00' calcMode='discrete'/></path>"
      "</g>");
  const Json& g = NodeTagged(doc, "g");
  const Json& move = g["tracks"]["transform"];
  EXPECT_EQ(move["times"], Json::parse("[0, 1]"));
  EXPECT_EQ(move["values"][1],
            Json::parse("[1, 0, 0, 1, 10, -4]"));  // the element's own transform first
  EXPECT_EQ(move["discrete"], false);
  // Without keyTimes, three values are spread evenly over the clip.
  EXPECT_EQ(g["tracks"]["opacity"]["times"], Json::parse("[0, 0.5, 1]"));
  EXPECT_EQ(g["tracks"]["opacity"]["values"][1], Json::parse("[0.5]"));
  // These values stay text and the track steps although no calcMode asks for it; its last key may
  // lie before 1, here at 0.5.
  EXPECT_EQ(g["tracks"]["present"]["values"], Json::parse(R"(["1", "0"])"));
  EXPECT_EQ(g["tracks"]["present"]["discrete"], true);
  const Json& path = NodeTagged(doc, "path");
  EXPECT_EQ(path["tracks"]["path"]["discrete"],
            true);  // path data always steps: the rig cannot blend it
  EXPECT_EQ(path["tracks"]["fill"]["values"][1], "#00ff00");
}

// A turn is cut into steps of at most 0.2 rad: every key frame of a full
// spin stays a rotation of the unchanged drawing, so blending neighbours
// keeps its size.
TEST(SvgCompiler, SpinsAreCutIntoSmallTurns) {
  Json doc =
      Compile("<g><animateTransform attributeName='transform' type='rotate' values='0;360'/></g>");
  const Json& track = NodeTagged(doc, "g")["tracks"]["transform"];
  // A full turn is about 6.283 rad, and 6.283 / 0.2 = 31.4, so it takes at least 32 steps and
  // therefore 33 keys.
  ASSERT_GE(track["times"].size(), 33u);
  for (std::size_t i = 0; i + 1 < track["values"].size(); ++i) {
    const Json& a = track["values"][i];
    const Json& b = track["values"][i + 1];
    double turn = std::atan2(b[1].get<double>(), b[0].get<double>()) -
                  std::atan2(a[1].get<double>(), a[0].get<double>());
    // atan2 jumps from pi to -pi during the spin. Going from 3.1 to -3.1 reads as -6.2, which the
    // remainder brings back to the real step of about 0.08.
    turn = std::remainder(turn, 2 * std::numbers::pi);
    EXPECT_LE(std::fabs(turn), 0.2 + 1e-6) << i;
    // The first column of a pure rotation has length 1. Halfway between two keys 0.2 rad apart the
    // blended column has length cos(0.1), about 0.995, so the drawing shrinks by less than one
    // percent.
    double mixed = std::hypot((a[0].get<double>() + b[0].get<double>()) / 2,
                              (a[1].get<double>() + b[1].get<double>()) / 2);
    EXPECT_GT(mixed, 0.99) << i;
  }
  EXPECT_EQ(track["times"].back(), 1);
}

TEST(SvgCompiler, RefusesWhatTheRigCouldNotPlayAsWritten) {
  // Keep each body well-formed XML: the parser throws the same SvgError, so a broken body would
  // pass here without reaching the compiler.
  const char* bad[] = {
      "<g><animate attributeName='width' values='1;2'/></g>",  // not a property the rig animates
      "<g><animate attributeName='opacity' values='1;2' keyTimes='0;0.5;1'/></g>",  // counts differ
      "<g><animate attributeName='opacity' values='1;2' keyTimes='0.2;1'/></g>",  // does not start
                                                                                  // at 0
      "<g><animate attributeName='opacity' values='1;2;3' keyTimes='0;0.8;0.4'/></g>",
      "<g><animate attributeName='opacity' values='1;x'/></g>",
      "<g><animate attributeName='opacity' values='1;0'/><animate attributeName='opacity' "
      "values='0;1'/></g>",
      "<g><animateTransform attributeName='transform' type='rotate' values='0;1 2'/></g>",
      "<rect width='wide' height='1'/>",
      "<polygon points='1 2 3'/>",
      "<g transform='turn(1)'/>",
  };
  for (const char* body : bad) EXPECT_THROW(Compile(body), SvgError) << body;  // NOLINT
  EXPECT_THROW(SvgCompiler::Compile(SvgDocument::Parse("<svg/>"), ClipInfo{}),
               SvgError);  // no view box
}

TEST(SvgDocument, RefusesBrokenAndDeepText) {
  EXPECT_THROW(SvgDocument::Parse("<svg><g></svg>"), SvgError);
  EXPECT_THROW(SvgDocument::Parse("<g/>"), SvgError);
  EXPECT_THROW(SvgDocument::Parse(""), SvgError);
  // Tags are balanced, so depth is the sole fault: the root and 70 groups make 71 levels against a
  // limit of 64.
  std::string deep = "<svg>";
  for (int i = 0; i < 70; ++i) deep += "<g>";
  for (int i = 0; i < 70; ++i) deep += "</g>";
  EXPECT_THROW(SvgDocument::Parse(deep + "</svg>"), SvgError);
  try {
    SvgDocument::Parse("<svg>\n\n<g a='1' a='2'/></svg>");
    FAIL();
  } catch (const SvgError& e) {
    EXPECT_NE(std::string(e.what()).find("line 3"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace oskel::rig::packbuild
