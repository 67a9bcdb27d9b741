#include "rig/gfx/cairo_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <numbers>
#include <thread>
#include <tuple>

#include "base/file_io.h"
#include "base/scratch_folder.h"
#include "rig/comp/retained_tree.h"
#include "rig/gfx/effect.h"
#include "rig/gfx/pixel_filters.h"

namespace oskel::rig::gfx {
namespace {

using namespace comp;

struct Px {
  int B, G, R, A;
};
Px At(const Pixels& p, int x, int y) {
  const std::uint8_t* q = p.Row(y) + x * 4;
  return {q[0], q[1], q[2], q[3]};
}

// The largest channel difference between two pictures of one size, and how
// many channels of the second are not zero.
struct Difference {
  int Most = 0, Lit = 0;
};
Difference Compare(const Pixels& a, const Pixels& b) {
  Difference d;
  for (std::size_t i = 0; i < a.Bgra->size() && i < b.Bgra->size(); ++i) {
    d.Most = std::max(d.Most, std::abs(int((*a.Bgra)[i]) - int((*b.Bgra)[i])));
    d.Lit += (*b.Bgra)[i] != 0;
  }
  return d;
}

ObjectRef Colour(Compositor& c, Color colour) {
  auto b = c.Create(ObjectKind::ColorBrush);
  b->Set(prop::Color, colour);
  return b;
}

ObjectRef Sprite(Compositor& c, Vector3 offset, Vector2 size, ObjectRef brush) {
  auto s = c.Create(ObjectKind::SpriteVisual);
  s->Set(prop::Offset, offset);
  s->Set(prop::Size, size);
  s->Set(prop::Brush, std::move(brush));
  return s;
}

void AddStops(Compositor& c, const ObjectRef& brush,
              std::initializer_list<std::pair<double, Color>> stops) {
  for (auto [o, col] : stops) {
    auto stop = c.Create(ObjectKind::ColorStop);
    stop->Set(prop::Offset, o);
    stop->Set(prop::Color, col);
    brush->InsertAtTop(stop);
  }
}

std::shared_ptr<CompositionPath> Path(std::function<void(PathData&)> f, bool evenOdd = false) {
  auto p = std::make_shared<CompositionPath>();
  f(p->Data);
  p->EvenOdd = evenOdd;
  return p;
}

// A picture of `content` 40 × 40 DIP through a surface brush, and a blur of it.
struct Blurred {
  ObjectRef Source, Brush;
};
Blurred BlurOf(Compositor& c, const ObjectRef& content, double amount) {
  auto surface = c.Create(ObjectKind::VisualSurface);
  surface->Set(prop::SourceVisual, content);
  surface->Set(prop::SourceSize, Vector2{40, 40});
  auto source = c.Create(ObjectKind::SurfaceBrush);
  source->Set(prop::Surface, surface);
  auto blur = std::make_shared<EffectNode>();
  blur->Name = "Blur";
  blur->Type = EffectType::GaussianBlur;
  blur->Properties = {1.0f, 1u, 0u};
  blur->Mapping["BlurAmount"] = {0, EffectMapping::Direct};
  blur->Sources = {std::string("src")};
  auto brush = c.CreateEffectBrush(c.CreateEffectFactory(blur, {"Blur.BlurAmount"}));
  brush->Set("src", source);
  brush->Set("Blur.BlurAmount", amount);
  return {source, brush};
}

ObjectRef EllipseOf(Compositor& c, Vector2 centre, Vector2 radius) {
  auto e = c.Create(ObjectKind::EllipseGeometry);
  e->Set(prop::Center, centre);
  e->Set(prop::Radius, radius);
  return e;
}

ObjectRef RectangleOf(Compositor& c, Vector2 offset, Vector2 size) {
  auto r = c.Create(ObjectKind::RectangleGeometry);
  r->Set(prop::Offset, offset);
  r->Set(prop::Size, size);
  return r;
}

ObjectRef Filled(Compositor& c, ObjectRef geometry, ObjectRef brush) {
  auto shape = c.Create(ObjectKind::SpriteShape);
  shape->Set(prop::Geometry, std::move(geometry));
  shape->Set(prop::FillBrush, std::move(brush));
  return shape;
}

// Starts `visual`'s offset sliding from `from` to `to` over `seconds`.
void StartSlide(const ObjectRef& visual, Vector3 from, Vector3 to, double seconds) {
  auto slide = Animation::KeyFrames(ValueKind::Vector3);
  slide->Insert(0, from);
  slide->Insert(1, to);
  slide->Duration = seconds;
  visual->StartAnimation(prop::Offset, slide);
}

// A curve from `from` to `to` past two control points, stroked 2 wide.
struct StrokedCurve {
  ObjectRef Outline, Curve;
};
StrokedCurve Stroked(Compositor& c, Vector2 from, Vector2 c1, Vector2 c2, Vector2 to,
                     ObjectRef brush) {
  StrokedCurve k;
  k.Outline = c.Create(ObjectKind::PathGeometry);
  k.Outline->Set(prop::Path, PathRef(Path([&](PathData& d) {
                   d.Move(from);
                   d.Cubic(c1, c2, to);
                 })));
  k.Curve = c.Create(ObjectKind::SpriteShape);
  k.Curve->Set(prop::Geometry, k.Outline);
  k.Curve->Set(prop::StrokeBrush, std::move(brush));
  k.Curve->Set(prop::StrokeThickness, 2.0);
  return k;
}

// A thick stroke with mitred joins through `points`, in a container shape at `at`.
ObjectRef MitredStroke(Compositor& c, std::initializer_list<Vector2> points, Vector2 at) {
  auto geometry = c.Create(ObjectKind::PathGeometry);
  geometry->Set(prop::Path, PathRef(Path([&](PathData& d) {
                  d.Move(*points.begin());
                  for (auto p = points.begin() + 1; p < points.end(); ++p) d.Line(*p);
                })));
  auto spike = c.Create(ObjectKind::SpriteShape);
  spike->Set(prop::Geometry, geometry);
  spike->Set(prop::StrokeBrush, Colour(c, {255, 30, 200, 90}));
  spike->Set(prop::StrokeThickness, 5.0);
  spike->Set(prop::StrokeMiterLimit, 20.0);
  auto nested = c.Create(ObjectKind::ContainerShape);
  nested->Set(prop::Offset, at);
  nested->InsertAtTop(spike);
  return nested;
}

// Compares with a golden picture in testdata/golden; OSKEL_UPDATE_GOLDENS=1
// writes the golden instead. Library versions differ a little in edge
// antialiasing: channels may differ by 12 and 1 % of the pixels by more.
void ExpectGolden(const Pixels& actual, const std::string& name) {
  std::string path = std::string(OSKEL_TESTDATA_DIR) + "/testdata/golden/" + name + ".png";
  if (const char* u = std::getenv("OSKEL_UPDATE_GOLDENS"); u && std::string(u) == "1") {
    ASSERT_TRUE(WritePng(actual, path).ok());
    return;
  }
  auto golden = ReadPng(path);
  ASSERT_TRUE(golden.ok()) << golden.error().message;
  ASSERT_EQ(golden->Width, actual.Width);
  ASSERT_EQ(golden->Height, actual.Height);
  std::size_t off = 0;
  for (std::size_t i = 0; i < actual.Bgra->size(); ++i)
    if (std::abs(int((*actual.Bgra)[i]) - int((*golden->Bgra)[i])) > 12) ++off;
  EXPECT_LE(off, actual.Bgra->size() / 100) << name << ": " << off << " channels differ";
}

// Each case's `After` shape, drawn right after its `Before` one on this
// thread (whose kept masks and fills the first drew), and again, paints what
// a thread that drew nothing before paints of it; the two differ unless the
// case says they look the `Same`.
template <class Case, std::size_t N, class Draw>
void ExpectEachPaintsItsOwnAfterTheOther(const Case (&cases)[N], const Draw& draw) {
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    Pixels fresh;
    std::thread([&] { fresh = draw(k.After); }).join();
    Pixels before = draw(k.Before), after = draw(k.After), again = draw(k.After);
    ASSERT_TRUE(fresh.Bgra && after.Bgra && again.Bgra);
    if (!k.Same) {
      EXPECT_NE(*before.Bgra, *fresh.Bgra) << "the two shapes paint alike";
    }
    EXPECT_EQ(*after.Bgra, *fresh.Bgra);
    EXPECT_EQ(*again.Bgra, *fresh.Bgra);
  }
}

// Builds a tree, then takes `steps` one after another (each a time and a
// change made to the tree before drawing at it, or none): a frame renderer
// drawing each step over the one before, at 1.25 pixels a DIP, shows what
// a tree built afresh with the changes so far shows; with `stillsToo`, so
// does a still picture of the changed tree.
template <class Build, class Step, std::size_t N>
void ExpectEachStepShowsAsAFreshTree(const Build& build, const Step (&steps)[N], int width,
                                     int height, bool stillsToo) {
  RetainedCompositor c;
  auto kept = build(c);
  FrameRenderer frames;
  std::vector<decltype(Step::Make)> made;
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << step.What << ", at " << step.T);
    if (step.Make) {
      step.Make(c, kept);
      made.push_back(step.Make);
    }
    frames.Render(*kept.Root, step.T, width, height, 1.25);
    RetainedCompositor other;
    auto fresh = build(other);
    for (const auto& m : made) m(other, fresh);
    Pixels want = CairoRenderer::Render(*fresh.Root, step.T, width, height, 1.25);
    EXPECT_TRUE(*frames.Picture().Bgra == *want.Bgra) << "the frame differs from a fresh tree's";
    if (stillsToo) {
      Pixels drawn = CairoRenderer::Render(*kept.Root, step.T, width, height, 1.25);
      EXPECT_TRUE(*drawn.Bgra == *want.Bgra) << "the picture differs from a fresh tree's";
    }
  }
}

TEST(CairoRendererTest, FillsShapesAndTransforms) {
  RetainedCompositor c;
  auto root = c.Create(ObjectKind::ContainerVisual);
  root->InsertAtTop(Sprite(c, {4, 4, 0}, {24, 24}, Colour(c, {255, 255, 0, 0})));
  // A shape visual drawing a blue triangle, rotated a quarter turn about its centre.
  auto shapes = c.Create(ObjectKind::ShapeVisual);
  shapes->Set(prop::Offset, Vector3{32, 4, 0});
  shapes->Set(prop::Size, Vector2{24, 24});
  shapes->Set(prop::CenterPoint, Vector3{12, 12, 0});
  shapes->Set(prop::RotationAngle, std::numbers::pi / 2);
  auto geometry = c.Create(ObjectKind::PathGeometry);
  geometry->Set(prop::Path, PathRef(Path([](PathData& d) {
                  d.Move({0, 0});
                  d.Line({24, 0});
                  d.Line({0, 24});
                  d.Close();
                })));
  auto sprite = c.Create(ObjectKind::SpriteShape);
  sprite->Set(prop::Geometry, geometry);
  sprite->Set(prop::FillBrush, Colour(c, {255, 0, 0, 255}));
  shapes->InsertAtTop(sprite);
  root->InsertAtTop(shapes);
  // Turned 60° about y: seen from the front, half as wide.
  auto turned = Sprite(c, {4, 32, 0}, {24, 24}, Colour(c, {255, 0, 160, 0}));
  turned->Set(prop::RotationAxis, Vector3{0, 1, 0});
  turned->Set(prop::RotationAngle, std::numbers::pi / 3);
  turned->Set(prop::CenterPoint, Vector3{12, 12, 0});
  root->InsertAtTop(turned);

  Pixels p = CairoRenderer::Render(*root, 0, 64, 64, 1);
  EXPECT_EQ(At(p, 16, 16).R, 255);
  EXPECT_EQ(At(p, 16, 16).A, 255);
  EXPECT_EQ(At(p, 2, 2).A, 0);
  // The quarter turn moves the triangle's free corner from bottom-left to top-left.
  EXPECT_EQ(At(p, 32 + 22, 4 + 2).B, 255);
  EXPECT_EQ(At(p, 32 + 2, 4 + 22).A, 0);
  EXPECT_EQ(At(p, 16, 44).G, 160);
  EXPECT_EQ(At(p, 7, 44).A, 0) << "squashed to the middle half";
  ExpectGolden(p, "fill");

  Pixels doubled = CairoRenderer::Render(*root, 0, 128, 128, 2);
  EXPECT_EQ(At(doubled, 32, 32).R, 255);
}

TEST(CairoRendererTest, Gradients) {
  RetainedCompositor c;
  auto root = c.Create(ObjectKind::ContainerVisual);
  auto linear = c.Create(ObjectKind::LinearGradientBrush);
  linear->Set(prop::MappingMode, static_cast<std::int32_t>(MappingMode::Relative));
  linear->Set(prop::StartPoint, Vector2{0, 0});
  linear->Set(prop::EndPoint, Vector2{1, 0});
  AddStops(c, linear, {{0.0, Color{255, 0, 0, 0}}, {1.0, Color{255, 255, 255, 255}}});
  root->InsertAtTop(Sprite(c, {0, 0, 0}, {64, 16}, linear));
  auto radial = c.Create(ObjectKind::RadialGradientBrush);
  radial->Set(prop::MappingMode, static_cast<std::int32_t>(MappingMode::Relative));
  AddStops(c, radial, {{0.0, Color{255, 255, 0, 0}}, {1.0, Color{0, 255, 0, 0}}});
  root->InsertAtTop(Sprite(c, {16, 24, 0}, {32, 32}, radial));

  Pixels p = CairoRenderer::Render(*root, 0, 64, 64, 1);
  EXPECT_NEAR(At(p, 32, 8).R, 128, 4);
  EXPECT_LT(At(p, 1, 8).R, 8);
  EXPECT_GT(At(p, 32, 40).A, 235) << "nearly opaque red at the centre";
  EXPECT_LT(At(p, 17, 25).A, 8) << "transparent in the corner, beyond the radius";
  ExpectGolden(p, "gradient");
}

TEST(CairoRendererTest, ClipsInsetAndGeometric) {
  RetainedCompositor c;
  auto root = c.Create(ObjectKind::ContainerVisual);
  auto inset = Sprite(c, {0, 0, 0}, {32, 32}, Colour(c, {255, 0, 128, 255}));
  auto ic = c.Create(ObjectKind::InsetClip);
  ic->Set(prop::LeftInset, 8.0);
  ic->Set(prop::TopInset, 8.0);
  inset->Set(prop::Clip, ic);
  root->InsertAtTop(inset);

  auto round = Sprite(c, {32, 0, 0}, {32, 32}, Colour(c, {255, 255, 128, 0}));
  auto ellipse = c.Create(ObjectKind::EllipseGeometry);
  ellipse->Set(prop::Center, Vector2{16, 16});
  ellipse->Set(prop::Radius, Vector2{12, 12});
  auto gc = c.Create(ObjectKind::GeometricClip);
  gc->Set(prop::Geometry, ellipse);
  round->Set(prop::Clip, gc);
  root->InsertAtTop(round);

  Pixels p = CairoRenderer::Render(*root, 0, 64, 32, 1);
  EXPECT_EQ(At(p, 4, 4).A, 0);
  EXPECT_EQ(At(p, 20, 20).A, 255);
  EXPECT_EQ(At(p, 48, 16).A, 255);
  EXPECT_EQ(At(p, 34, 2).A, 0);
  ExpectGolden(p, "clip");
}

// Shapes under a clip that holds a path (a desktop's round corners) are
// filled and stroked through masks of their coverage: what they paint is
// what they paint unclipped, cut by the clip's own coverage, moved, at
// one and two pixels per DIP, for an outline whose edges
// cross each other (filled even-odd), a stroke and a gradient's fill.
TEST(CairoRendererTest, ShapesUnderARoundClipPaintWhatTheyPaintUnclippedCutByIt) {
  for (double scale : {1.0, 2.0}) {
    SCOPED_TRACE(scale);
    RetainedCompositor c;
    auto content = [&] {
      auto shapes = c.Create(ObjectKind::ShapeVisual);
      // Moved by whole pixels, not turned: the shape visual's own bounds,
      // which its shapes reach past, would be a clip cairo cannot keep as
      // pixels for the unclipped picture too.
      shapes->Set(prop::Offset, Vector3{1, 2, 0});
      shapes->Set(prop::Size, Vector2{40, 40});
      // A star of nine points drawn as one outline: every edge crosses others.
      auto star = c.Create(ObjectKind::PathGeometry);
      star->Set(prop::Path, PathRef(Path(
                                [](PathData& d) {
                                  for (int i = 0; i < 9; ++i) {
                                    const double a = i * 4 * 2 * std::numbers::pi / 9;
                                    Vector2 at{static_cast<float>(20 + 22 * std::cos(a)),
                                               static_cast<float>(20 + 22 * std::sin(a))};
                                    i ? d.Line(at) : d.Move(at);
                                  }
                                  d.Close();
                                },
                                true)));
      shapes->InsertAtTop(Filled(c, star, Colour(c, {255, 40, 90, 200})));
      auto ramp = c.Create(ObjectKind::LinearGradientBrush);
      AddStops(c, ramp, {{0.0, Color{255, 255, 0, 0}}, {1.0, Color{128, 0, 255, 0}}});
      shapes->InsertAtTop(Filled(c, RectangleOf(c, {-6, 28}, {30, 14}), ramp));
      shapes->InsertAtTop(MitredStroke(c, {{-4, 4}, {30, 10}, {4, 20}, {44, 34}}, {0, 0}));
      return shapes;
    };
    auto place = [&](bool clipped) {
      auto v = c.Create(ObjectKind::ContainerVisual);
      v->Set(prop::Offset, Vector3{3, 5, 0});
      v->Set(prop::Size, Vector2{40, 40});
      if (clipped) {
        auto round = c.Create(ObjectKind::RoundedRectangleGeometry);
        round->Set(prop::Size, Vector2{40, 40});
        round->Set(prop::CornerRadius, Vector2{14, 14});
        auto clip = c.Create(ObjectKind::GeometricClip);
        clip->Set(prop::Geometry, round);
        v->Set(prop::Clip, clip);
      }
      return v;
    };
    const int side = static_cast<int>(48 * scale);
    auto clipped = place(true), bare = place(false), cover = place(true);
    clipped->InsertAtTop(content());
    bare->InsertAtTop(content());
    cover->InsertAtTop(Sprite(c, {-4, -4, 0}, {48, 48}, Colour(c, {255, 255, 255, 255})));
    Pixels got = CairoRenderer::Render(*clipped, 0, side, side, scale);
    Pixels whole = CairoRenderer::Render(*bare, 0, side, side, scale);
    Pixels cut = CairoRenderer::Render(*cover, 0, side, side, scale);
    int off = 0, lit = 0, most = 0;
    for (std::size_t i = 0; i < got.Bgra->size(); ++i) {
      const int want = ((*whole.Bgra)[i] * (*cut.Bgra)[i | 3] + 127) / 255;
      const int d = std::abs(int((*got.Bgra)[i]) - want);
      most = std::max(most, d);
      off += d > 2;
      lit += want != 0;
    }
    EXPECT_GT(lit, side * side / 2) << "the shapes show";
    // Where an edge of a shape and the clip's cross one pixel, coverage may
    // be counted either way.
    EXPECT_LE(off, side) << "most " << most;
  }
}

// A thread keeps the masks it scans shapes to under a path clip, by what
// they cover: a shape drawn after another whose mask has the same size, and
// which differs only in what the scan reads (fill rule, pen, a move by a
// fraction of a pixel, fill or stroke), paints what it paints on a thread
// that kept nothing, as does the same shape drawn again.
TEST(CairoRendererTest, ShapesUnderAPathClipPaintTheirOwnCoverageAfterOthers) {
  struct Look {
    bool EvenOdd = true, Stroke = false;
    double Width = 3, X = 0;
    StrokeLineJoin Join = StrokeLineJoin::Miter;
  };
  struct Case {
    const char* Name;
    Look Before, After;
    bool Same = false;
  };
  const Case cases[] = {
      {"fill rule", {}, {.EvenOdd = false}},
      {"moved by a fraction of a pixel", {}, {.X = 0.25}},
      {"filled, then stroked", {}, {.Stroke = true}},
      {"stroke width", {.Stroke = true}, {.Stroke = true, .Width = 4}},
      {"stroke join", {.Stroke = true}, {.Stroke = true, .Join = StrokeLineJoin::Round}},
      {"the same shape", {}, {}, true},
  };
  auto scene = [](RetainedCompositor& c, const Look& look) {
    auto v = c.Create(ObjectKind::ContainerVisual);
    v->Set(prop::Size, Vector2{32, 32});
    auto ellipse = c.Create(ObjectKind::EllipseGeometry);
    ellipse->Set(prop::Center, Vector2{16, 16});
    ellipse->Set(prop::Radius, Vector2{15, 13});
    auto clip = c.Create(ObjectKind::GeometricClip);
    clip->Set(prop::Geometry, ellipse);
    v->Set(prop::Clip, clip);
    auto shapes = c.Create(ObjectKind::ShapeVisual);
    shapes->Set(prop::Size, Vector2{32, 32});
    // A star of five points as one outline: even-odd leaves its middle out.
    auto star = c.Create(ObjectKind::PathGeometry);
    star->Set(prop::Path, PathRef(Path(
                              [&](PathData& d) {
                                for (int i = 0; i < 5; ++i) {
                                  const double a = i * 4 * std::numbers::pi / 5;
                                  Vector2 at{static_cast<float>(16 + look.X + 13 * std::cos(a)),
                                             static_cast<float>(16 + 13 * std::sin(a))};
                                  i ? d.Line(at) : d.Move(at);
                                }
                                d.Close();
                              },
                              look.EvenOdd)));
    auto shape = c.Create(ObjectKind::SpriteShape);
    shape->Set(prop::Geometry, star);
    auto colour = Colour(c, {255, 200, 40, 90});
    if (look.Stroke) {
      shape->Set(prop::StrokeBrush, colour);
      shape->Set(prop::StrokeThickness, look.Width);
      shape->Set(prop::StrokeLineJoin, static_cast<int>(look.Join));
    } else {
      shape->Set(prop::FillBrush, colour);
    }
    shapes->InsertAtTop(shape);
    v->InsertAtTop(shapes);
    return v;
  };
  auto draw = [&](const Look& look) {
    RetainedCompositor c;
    return CairoRenderer::Render(*scene(c, look), 0, 64, 64, 2);
  };
  ExpectEachPaintsItsOwnAfterTheOther(cases, draw);
}

TEST(CairoRendererTest, MaskOfAnOffscreenRendering) {
  RetainedCompositor c;
  // Source: a red square rendered off screen through a visual surface.
  auto content = c.Create(ObjectKind::ContainerVisual);
  content->InsertAtTop(Sprite(c, {0, 0, 0}, {32, 32}, Colour(c, {255, 255, 0, 0})));
  auto surface = c.Create(ObjectKind::VisualSurface);
  surface->Set(prop::SourceVisual, content);
  surface->Set(prop::SourceSize, Vector2{32, 32});
  auto source = c.Create(ObjectKind::SurfaceBrush);
  source->Set(prop::Surface, surface);
  // Mask: a horizontal ramp of alpha.
  auto ramp = c.Create(ObjectKind::LinearGradientBrush);
  AddStops(c, ramp, {{0.0, Color{0, 255, 255, 255}}, {1.0, Color{255, 255, 255, 255}}});
  auto mask = c.Create(ObjectKind::MaskBrush);
  mask->Set(prop::Source, source);
  mask->Set(prop::Mask, ramp);
  auto root = Sprite(c, {0, 0, 0}, {32, 32}, mask);

  Pixels p = CairoRenderer::Render(*root, 0, 32, 32, 1);
  EXPECT_LT(At(p, 0, 16).A, 12);
  EXPECT_NEAR(At(p, 16, 16).A, 128, 8);
  EXPECT_GT(At(p, 31, 16).A, 240);
  EXPECT_EQ(At(p, 31, 16).G, 0);
  ExpectGolden(p, "mask");
}

TEST(CairoRendererTest, OpacityAppliesToTheGroup) {
  RetainedCompositor c;
  auto group = c.Create(ObjectKind::ContainerVisual);
  group->Set(prop::Opacity, 0.5);
  group->InsertAtTop(Sprite(c, {0, 0, 0}, {24, 24}, Colour(c, {255, 255, 0, 0})));
  group->InsertAtTop(Sprite(c, {8, 8, 0}, {24, 24}, Colour(c, {255, 0, 0, 255})));
  Pixels p = CairoRenderer::Render(*group, 0, 32, 32, 1);
  // Where they overlap only the top one shows, at half strength: no red through it.
  Px overlap = At(p, 16, 16);
  EXPECT_NEAR(overlap.A, 128, 1);
  EXPECT_EQ(overlap.R, 0);
  EXPECT_NEAR(overlap.B, 128, 1);
  ExpectGolden(p, "opacity");

  // An animated opacity is read at the time asked.
  auto fade = Animation::KeyFrames(ValueKind::Scalar);
  fade->Insert(0, 1.0);
  fade->Insert(1, 0.0);
  fade->Duration = 1;
  group->StartAnimation(prop::Opacity, fade);
  EXPECT_EQ(At(CairoRenderer::Render(*group, 1, 32, 32, 1), 4, 4).A, 0);
  EXPECT_EQ(At(CairoRenderer::Render(*group, 0, 32, 32, 1), 4, 4).A, 255);
}

// A half-opaque group around a single paint is painted as that paint at the
// group's opacity, without a group: the same picture, up to rounding, as
// the group that an empty second child forces.
TEST(CairoRendererTest, LonePaintsShowAsTheirGroupWould) {
  using Build = std::function<ObjectRef(RetainedCompositor&)>;
  const std::pair<const char*, Build> kinds[] = {
      {"turned fill",
       [](RetainedCompositor& c) {
         auto shapes = c.Create(ObjectKind::ShapeVisual);
         shapes->Set(prop::Size, Vector2{4096, 4096});
         shapes->Set(prop::Offset, Vector3{-2048, -2048, 0});
         auto g = c.Create(ObjectKind::EllipseGeometry);
         g->Set(prop::Center, Vector2{2068, 2066});
         g->Set(prop::Radius, Vector2{14, 9});
         auto s = c.Create(ObjectKind::SpriteShape);
         s->Set(prop::Geometry, g);
         s->Set(prop::FillBrush, Colour(c, {200, 240, 120, 140}));
         auto k = c.Create(ObjectKind::ContainerShape);
         k->InsertAtTop(s);
         shapes->InsertAtTop(k);
         auto turn = c.Create(ObjectKind::ContainerVisual);
         turn->Set(prop::RotationAngle, 0.3);
         turn->Set(prop::Offset, Vector3{6, 3, 0});
         turn->InsertAtTop(shapes);
         return turn;
       }},
      {"mitred stroke",
       [](RetainedCompositor& c) {
         auto shapes = c.Create(ObjectKind::ShapeVisual);
         shapes->Set(prop::Size, Vector2{40, 40});
         shapes->InsertAtTop(MitredStroke(c, {{8, 8}, {20, 30}, {32, 8}}, {0, 0}));
         return shapes;
       }},
      {"sprite of a picture, nested at another opacity",
       [](RetainedCompositor& c) {
         auto surface = c.Create(ObjectKind::DrawingSurface);
         Pixels p = Pixels::Make(4, 4);
         for (int i = 0; i < 16; ++i) {
           (*p.Bgra)[i * 4 + 1] = static_cast<std::uint8_t>(i * 15);
           (*p.Bgra)[i * 4 + 3] = 255;
         }
         surface->Set(prop::Pixels, p);
         auto brush = c.Create(ObjectKind::SurfaceBrush);
         brush->Set(prop::Surface, surface);
         auto inner = c.Create(ObjectKind::ContainerVisual);
         inner->Set(prop::Opacity, 0.6);
         inner->InsertAtTop(Sprite(c, {3.5f, 5.25f, 0}, {30, 27}, brush));
         return inner;
       }},
  };
  for (const auto& [name, build] : kinds) {
    SCOPED_TRACE(name);
    RetainedCompositor c;
    auto lone = c.Create(ObjectKind::ContainerVisual);
    lone->Set(prop::Opacity, 0.55);
    lone->InsertAtTop(build(c));
    auto grouped = c.Create(ObjectKind::ContainerVisual);
    grouped->Set(prop::Opacity, 0.55);
    grouped->InsertAtTop(build(c));
    grouped->InsertAtTop(c.Create(ObjectKind::ContainerVisual));
    Pixels a = CairoRenderer::Render(*lone, 0, 40, 40, 1.5);
    Pixels b = CairoRenderer::Render(*grouped, 0, 40, 40, 1.5);
    Difference d = Compare(a, b);
    EXPECT_LE(d.Most, 2);
    EXPECT_GT(d.Lit, 100) << "something was drawn";
  }
}

// A sprite's picture whose rim is clear is painted in one piece rather than
// through its rectangle: turned, shrunk, at an opacity, sampled each way, it
// must show as the same picture with one faint pixel on its rim, which
// keeps the rectangle.
TEST(CairoRendererTest, PicturesWithAClearRimPaintAsTheirRectangle) {
  struct Case {
    const char* Name;
    double Angle, Scale, Opacity;
    int Sampling;  // BitmapInterpolationMode: 0 nearest, 1 smooth
    Stretch Fit;
  };
  const Case cases[] = {
      {"turned, smooth", 0.17, 1.5, 1, 1, Stretch::Fill},
      {"turned, at an opacity", -0.4, 1, 0.6, 1, Stretch::Fill},
      {"shrunk and turned", 0.05, 0.3, 1, 1, Stretch::Fill},
      {"nearest, turned", 0.3, 1.25, 1, 0, Stretch::Fill},
      {"uniform in a wider sprite", 0.1, 1, 1, 1, Stretch::Uniform},
  };
  // 24 × 20 pixels of colour within a clear rim `rim` pixels wide.
  auto picture = [](int rim, bool faint) {
    Pixels p = Pixels::Make(24, 20);
    for (int y = rim; y < 20 - rim; ++y)
      for (int x = rim; x < 24 - rim; ++x) {
        std::uint8_t* q = p.Row(y) + x * 4;
        std::uint8_t a = static_cast<std::uint8_t>(std::min(255, 40 + x * 9 + y * 3));
        q[0] = static_cast<std::uint8_t>(a / 2);
        q[1] = static_cast<std::uint8_t>(a / 3);
        q[2] = a;
        q[3] = a;
      }
    if (faint) p.Row(0)[3] = 1;
    return p;
  };
  for (const Case& k : cases)
    for (int rim = 1; rim <= 4; ++rim) {
      SCOPED_TRACE(std::string(k.Name) + ", rim " + std::to_string(rim));
      auto draw = [&](bool faint) {
        RetainedCompositor c;
        auto surface = c.Create(ObjectKind::DrawingSurface);
        surface->Set(prop::Pixels, picture(rim, faint));
        auto brush = c.Create(ObjectKind::SurfaceBrush);
        brush->Set(prop::Surface, surface);
        brush->Set(prop::BitmapInterpolationMode, k.Sampling);
        brush->Set(prop::Stretch, static_cast<std::int32_t>(k.Fit));
        auto turn = c.Create(ObjectKind::ContainerVisual);
        turn->Set(prop::RotationAngle, k.Angle);
        turn->Set(prop::Offset, Vector3{9.3f, 4.6f, 0});
        turn->Set(prop::Opacity, k.Opacity);
        turn->InsertAtTop(
            Sprite(c, {0.4f, 0.7f, 0}, {k.Fit == Stretch::Fill ? 24.0f : 40.0f, 20}, brush));
        return CairoRenderer::Render(*turn, 0, 64, 48, k.Scale);
      };
      Pixels a = draw(false), b = draw(true);
      Difference d = Compare(a, b);
      EXPECT_LE(d.Most, 1);
      EXPECT_GT(d.Lit, 100) << "something was drawn";
    }
}

// Shapes filled with a pattern go through a mask of their coverage: with a
// gradient of one colour they must show as the same shape filled with that
// colour, which cairo fills itself: turned, with holes, in a group at an
// opacity, at a fractional scale, cut by a clip of whole pixels or by a
// turned one.
TEST(CairoRendererTest, PatternFillsCoverWhatColourFillsDo) {
  struct Case {
    const char* Name;
    double Angle, Scale;
    bool Clipped, TurnedClip;
  };
  const Case cases[] = {
      {"turned, scaled", 0.35, 1.5, false, false},
      {"clipped to whole pixels", 0, 1, true, false},
      {"turned, under a turned clip", 0.35, 1.5, true, true},
  };
  const Color colour{230, 40, 150, 220};
  auto build = [&](RetainedCompositor& c, const Case& k, bool gradient) {
    ObjectRef brush;
    if (gradient) {
      brush = c.Create(ObjectKind::LinearGradientBrush);
      AddStops(c, brush, {{0.0, colour}, {1.0, colour}});
    } else {
      brush = Colour(c, colour);
    }
    auto ring = c.Create(ObjectKind::PathGeometry);
    ring->Set(prop::Path, PathRef(Path(
                              [](PathData& d) {
                                d.Move({2, 3});
                                d.Cubic({30, -4}, {44, 20}, {36, 34});
                                d.Line({4, 30});
                                d.Close();
                                d.Move({12, 12});
                                d.Line({24, 12});
                                d.Line({20, 22});
                                d.Close();
                              },
                              true)));
    auto shape = c.Create(ObjectKind::SpriteShape);
    shape->Set(prop::Geometry, ring);
    shape->Set(prop::FillBrush, brush);
    // As the packs draw: a shape visual far larger than its shapes, which
    // needs no clip of its own.
    auto at = c.Create(ObjectKind::ContainerShape);
    at->Set(prop::Offset, Vector2{2048, 2048});
    at->InsertAtTop(shape);
    auto shapes = c.Create(ObjectKind::ShapeVisual);
    shapes->Set(prop::Size, Vector2{4096, 4096});
    shapes->Set(prop::Offset, Vector3{-2048, -2048, 0});
    shapes->InsertAtTop(at);
    auto turn = c.Create(ObjectKind::ContainerVisual);
    turn->Set(prop::RotationAngle, k.Angle);
    turn->Set(prop::Offset, Vector3{14.3f, 2.6f, 0});
    turn->Set(prop::Size, Vector2{48, 40});
    turn->InsertAtTop(shapes);
    auto clip = c.Create(ObjectKind::InsetClip);
    clip->Set(prop::LeftInset, 20.0);
    clip->Set(prop::TopInset, 16.0);
    auto holder = c.Create(ObjectKind::ContainerVisual);
    holder->Set(prop::Size, Vector2{64, 56});
    holder->InsertAtTop(turn);
    if (k.Clipped) (k.TurnedClip ? turn : holder)->Set(prop::Clip, clip);
    // A second child keeps the group a group rather than one paint.
    auto group = c.Create(ObjectKind::ContainerVisual);
    group->Set(prop::Opacity, 0.7);
    group->InsertAtTop(holder);
    group->InsertAtTop(c.Create(ObjectKind::ContainerVisual));
    return group;
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    RetainedCompositor c;
    Pixels a = CairoRenderer::Render(*build(c, k, true), 0, 96, 84, k.Scale);
    Pixels b = CairoRenderer::Render(*build(c, k, false), 0, 96, 84, k.Scale);
    Difference d = Compare(a, b);
    EXPECT_LE(d.Most, 1);
    EXPECT_GT(d.Lit, 400) << "something was drawn";
  }
}

// A thread keeps the pictures of the gradients it fills through coverage
// masks: a gradient shape drawn after another of the same outline that
// differs in its gradient (a stop, an end, its kind, a move against the
// outline by a fraction of a pixel) or moves with it by whole pixels paints
// what it paints on a thread that kept nothing, as does the same shape
// drawn again.
TEST(CairoRendererTest, GradientFillsPaintTheirOwnGradientAfterOthers) {
  struct Look {
    Color End{255, 40, 90, 230};
    float EndX = 30, GradientX = 0, X = 0;
    bool Radial = false;
  };
  struct Case {
    const char* Name;
    Look Before, After;
    bool Same = false;
  };
  const Case cases[] = {
      {"a stop's colour", {}, {.End = {255, 40, 230, 90}}},
      {"the gradient's end", {}, {.EndX = 24}},
      {"radial for linear", {}, {.Radial = true}},
      {"the gradient moved by a fraction of a pixel", {}, {.GradientX = 0.2f}},
      {"moved with its outline by whole pixels", {}, {.X = 3}},
      {"the same shape", {}, {}, true},
  };
  auto scene = [](RetainedCompositor& c, const Look& look) {
    ObjectRef brush;
    if (look.Radial) {
      brush = c.Create(ObjectKind::RadialGradientBrush);
    } else {
      brush = c.Create(ObjectKind::LinearGradientBrush);
      brush->Set(prop::MappingMode, static_cast<int>(MappingMode::Absolute));
      brush->Set(prop::StartPoint, Vector2{4 + look.GradientX, 4});
      brush->Set(prop::EndPoint, Vector2{look.EndX + look.GradientX, 20});
    }
    AddStops(c, brush, {{0.0, {255, 250, 200, 30}}, {1.0, look.End}});
    auto blob = c.Create(ObjectKind::PathGeometry);
    blob->Set(prop::Path, PathRef(Path([](PathData& d) {
                d.Move({3, 4});
                d.Cubic({20, -3}, {34, 10}, {28, 27});
                d.Line({5, 24});
                d.Close();
              })));
    auto shape = c.Create(ObjectKind::SpriteShape);
    shape->Set(prop::Geometry, blob);
    shape->Set(prop::FillBrush, brush);
    shape->Set(prop::Offset, Vector2{look.X, 0});
    auto shapes = c.Create(ObjectKind::ShapeVisual);
    shapes->Set(prop::Size, Vector2{40, 32});
    shapes->InsertAtTop(shape);
    return shapes;
  };
  auto draw = [&](const Look& look) {
    RetainedCompositor c;
    return CairoRenderer::Render(*scene(c, look), 0, 80, 64, 2);
  };
  ExpectEachPaintsItsOwnAfterTheOther(cases, draw);
}

// What a still visual's own values make of it is kept between frames: every
// change to it, to its parent's size, or an animation started on it shows
// in the next frame as in a tree built afresh with those values.
TEST(CairoRendererTest, KeptVisualFramesFollowEveryChange) {
  struct Look {
    Vector3 Offset{6, 4, 0};
    Vector2 ParentSize{40, 30};
    double Opacity = 1;
    bool Visible = true;
    Color Ink{255, 30, 40, 200};
    Vector2 InkAt{3, 5};
  };
  struct Tree {
    ObjectRef Root, Inner, Dot;
  };
  auto build = [](RetainedCompositor& c, const Look& k) {
    auto root = c.Create(ObjectKind::ContainerVisual);
    root->Set(prop::Size, k.ParentSize);
    auto inner = c.Create(ObjectKind::ContainerVisual);
    inner->Set(prop::RelativeSizeAdjustment, Vector2{0.5f, 0.5f});
    inner->Set(prop::Offset, k.Offset);
    inner->Set(prop::Opacity, k.Opacity);
    inner->Set(prop::IsVisible, k.Visible);
    auto fill = Sprite(c, {0, 0, 0}, {0, 0}, Colour(c, {255, 20, 160, 240}));
    fill->Set(prop::RelativeSizeAdjustment, Vector2{1, 1});
    inner->InsertAtTop(fill);
    auto g = c.Create(ObjectKind::EllipseGeometry);
    g->Set(prop::Center, Vector2{6, 4});
    g->Set(prop::Radius, Vector2{5, 3});
    auto dot = c.Create(ObjectKind::SpriteShape);
    dot->Set(prop::Geometry, g);
    dot->Set(prop::FillBrush, Colour(c, k.Ink));
    dot->Set(prop::Offset, k.InkAt);
    auto shapes = c.Create(ObjectKind::ShapeVisual);
    shapes->Set(prop::Size, Vector2{30, 30});
    shapes->InsertAtTop(dot);
    inner->InsertAtTop(shapes);
    root->InsertAtTop(inner);
    return Tree{root, inner, dot};
  };
  auto fresh = [&](const Look& k) {
    RetainedCompositor c;
    return CairoRenderer::Render(*build(c, k).Root, 0, 64, 48, 1.25);
  };
  RetainedCompositor c;
  Look look;
  Tree kept = build(c, look);
  auto check = [&](const char* what, double t = 0) {
    SCOPED_TRACE(what);
    Pixels a = CairoRenderer::Render(*kept.Root, t, 64, 48, 1.25), b = fresh(look);
    EXPECT_EQ(*a.Bgra, *b.Bgra);
  };
  check("as built");
  check("again");
  look.Offset = {11, 2, 0};
  kept.Inner->Set(prop::Offset, look.Offset);
  check("moved");
  look.ParentSize = {56, 44};
  kept.Root->Set(prop::Size, look.ParentSize);
  check("its parent grew");
  look.Opacity = 0.5;
  kept.Inner->Set(prop::Opacity, look.Opacity);
  check("half transparent");
  look.Ink = {255, 200, 200, 20};
  kept.Dot->Set(prop::FillBrush, Colour(c, look.Ink));
  check("its shape recoloured");
  look.InkAt = {9, 1};
  kept.Dot->Set(prop::Offset, look.InkAt);
  check("its shape moved");
  StartSlide(kept.Inner, {0, 0, 0}, {20, 10, 0}, 1);
  look.Offset = {10, 5, 0};
  check("sliding, half way", 0.5);
  look.Offset = {20, 10, 0};
  check("sliding, at the end", 1);
  kept.Inner->StopAnimation(prop::Offset);
  kept.Inner->Set(prop::IsVisible, false);
  look.Visible = false;
  check("hidden");
}

// A group is cut to what its content can paint: a shape visual far larger
// than its shapes, a thick stroke with sharp miters, a nested sprite. At half
// opacity it must be the same picture as at full opacity, halved.
TEST(CairoRendererTest, GroupsCutToTheirContentLoseNothing) {
  RetainedCompositor c;
  auto group = c.Create(ObjectKind::ContainerVisual);
  auto shapes = c.Create(ObjectKind::ShapeVisual);
  shapes->Set(prop::Size, Vector2{4096, 4096});
  shapes->Set(prop::Offset, Vector3{6.3f, 5.7f, 0});
  shapes->Set(prop::CenterPoint, Vector3{20, 20, 0});
  shapes->Set(prop::RotationAngle, 0.3);
  shapes->InsertAtTop(MitredStroke(c, {{8, 8}, {40, 12}, {10, 16}}, {30, 30}));
  group->InsertAtTop(shapes);
  auto inner = c.Create(ObjectKind::ContainerVisual);
  inner->Set(prop::Offset, Vector3{70.5f, 4, 0});
  inner->Set(prop::Scale, Vector3{1.5f, 1.5f, 1});
  inner->InsertAtTop(Sprite(c, {0, 0, 0}, {10.2f, 7}, Colour(c, {200, 255, 255, 0})));
  group->InsertAtTop(inner);
  // A shadow on a visual of no size is not clipped: it spreads past its content.
  auto shadowed = c.Create(ObjectKind::LayerVisual);
  shadowed->Set(prop::Offset, Vector3{150, 20, 0});
  shadowed->InsertAtTop(Sprite(c, {0, 0, 0}, {8, 8}, Colour(c, {255, 0, 0, 255})));
  auto shadow = c.Create(ObjectKind::DropShadow);
  shadow->Set(prop::BlurRadius, 6.0);
  shadow->Set(prop::Offset, Vector3{10, 6, 0});
  shadowed->Set(prop::Shadow, shadow);
  group->InsertAtTop(shadowed);
  auto expectHalved = [&](const ObjectRef& root, int least) {
    root->Set(prop::Opacity, 1.0);
    Pixels whole = CairoRenderer::Render(*root, 0, 200, 100, 1);
    root->Set(prop::Opacity, 0.5);
    Pixels half = CairoRenderer::Render(*root, 0, 200, 100, 1);
    int painted = 0;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 200; ++x)
        for (int k = 0; k < 4; ++k) {
          int full = whole.Row(y)[x * 4 + k], got = half.Row(y)[x * 4 + k];
          painted += k == 3 && full > 0;
          ASSERT_NEAR(got, full * 128 / 255.0, 1) << x << "," << y << " channel " << k;
        }
    EXPECT_GT(painted, least);
  };
  expectHalved(group, 300);

  // Every kind of geometry, turned, cut to itself: an ellipse, a rounded
  // rectangle, a rectangle of negative size, and a path that starts
  // without a move and whose curve bulges far past its end points.
  auto kinds = c.Create(ObjectKind::ShapeVisual);
  kinds->Set(prop::Size, Vector2{4096, 4096});
  kinds->Set(prop::Offset, Vector3{95.5f, 20.2f, 0});
  kinds->Set(prop::Scale, Vector3{1.2f, 1.1f, 1});
  kinds->Set(prop::RotationAngle, 0.2);
  auto fill = [&](ObjectRef geometry) {
    kinds->InsertAtTop(Filled(c, geometry, Colour(c, {255, 40, 120, 255})));
  };
  fill(EllipseOf(c, {10, 10}, {8, 5}));
  auto rounded = c.Create(ObjectKind::RoundedRectangleGeometry);
  rounded->Set(prop::Offset, Vector2{25, 0});
  rounded->Set(prop::Size, Vector2{12, 10});
  rounded->Set(prop::CornerRadius, Vector2{3, 3});
  fill(rounded);
  fill(RectangleOf(c, {50, 20}, {-10, -8}));
  auto bulge = [](float x) {
    return PathRef(Path([x](PathData& d) {
      d.Line({x + 6, 20});
      d.Cubic({x, 70}, {x + 40, 70}, {x + 30, 20});
      d.Close();
    }));
  };
  auto curve = c.Create(ObjectKind::PathGeometry);
  curve->Set(prop::Path, bulge(0));
  fill(curve);
  expectHalved(kinds, 1000);
  // A new path for the same geometry is measured afresh.
  curve->Set(prop::Path, bulge(45));
  expectHalved(kinds, 1000);

  // A group of nothing paints nothing.
  shapes->Set(prop::IsVisible, false);
  inner->Set(prop::IsVisible, false);
  shadowed->Set(prop::IsVisible, false);
  group->Set(prop::Opacity, 0.5);
  for (auto b : *CairoRenderer::Render(*group, 0, 200, 100, 1).Bgra) ASSERT_EQ(b, 0);
}

// A shape visual cuts its shapes to its rectangle, seen through a turn and
// at fractions of a pixel, as an inset clip of the same rectangle does:
// shapes well inside, a fill across the edge, a stroke whose outline stays
// inside while its width crosses, and a container shape moving one across.
TEST(CairoRendererTest, ShapeVisualsCutWhatCrossesTheirRectangle) {
  RetainedCompositor c;
  auto place = [](const ObjectRef& v) {
    v->Set(prop::Offset, Vector3{20.4f, 14.7f, 0});
    v->Set(prop::Size, Vector2{40, 30});
    v->Set(prop::CenterPoint, Vector3{20, 15, 0});
  };
  auto shapesOn = [&](const ObjectRef& v) {
    auto fill = [&](ObjectRef geometry) {
      v->InsertAtTop(Filled(c, geometry, Colour(c, {255, 40, 120, 255})));
    };
    fill(EllipseOf(c, {12, 12}, {4, 3}));
    fill(RectangleOf(c, {30, 4}, {25, 8}));
    auto gradient = c.Create(ObjectKind::LinearGradientBrush);
    AddStops(c, gradient, {{0, {255, 255, 0, 0}}, {1, {255, 0, 0, 255}}});
    v->InsertAtTop(Filled(c, RectangleOf(c, {-6, 20}, {14, 6}), gradient));
    v->InsertAtTop(MitredStroke(c, {{4, 26}, {20, 27.5f}, {34, 25}}, {0, 0}));
    auto moved = c.Create(ObjectKind::ContainerShape);
    moved->Set(prop::Offset, Vector2{14, -6});
    moved->InsertAtTop(Filled(c, EllipseOf(c, {4, 4}, {5, 5}), Colour(c, {255, 0, 200, 40})));
    v->InsertAtTop(moved);
  };
  auto own = c.Create(ObjectKind::ShapeVisual);
  place(own);
  shapesOn(own);
  auto clipped = c.Create(ObjectKind::ContainerVisual);
  place(clipped);
  clipped->Set(prop::Clip, c.Create(ObjectKind::InsetClip));
  auto loose = c.Create(ObjectKind::ShapeVisual);
  loose->Set(prop::Size, Vector2{4096, 4096});
  loose->Set(prop::Offset, Vector3{-2048, -2048, 0});
  auto back = c.Create(ObjectKind::ContainerShape);
  back->Set(prop::Offset, Vector2{2048, 2048});
  shapesOn(back);
  loose->InsertAtTop(back);
  clipped->InsertAtTop(loose);
  for (double angle : {0.0, 0.3})
    for (double scale : {1.0, 1.5}) {
      own->Set(prop::RotationAngle, angle);
      clipped->Set(prop::RotationAngle, angle);
      int side = static_cast<int>(80 * scale);
      Pixels got = CairoRenderer::Render(*own, 0, side, side, scale);
      Pixels want = CairoRenderer::Render(*clipped, 0, side, side, scale);
      Difference d = Compare(want, got);
      EXPECT_LE(d.Most, 1) << "turned " << angle << " at scale " << scale;
      EXPECT_GT(d.Lit, 400) << "turned " << angle << " at scale " << scale;
    }
}

TEST(CairoRendererTest, BlurEffectAndShadow) {
  RetainedCompositor c;
  auto content = c.Create(ObjectKind::ContainerVisual);
  content->InsertAtTop(Sprite(c, {12, 12, 0}, {16, 16}, Colour(c, {255, 0, 0, 0})));
  auto brush = BlurOf(c, content, 4.0).Brush;
  auto root = c.Create(ObjectKind::ContainerVisual);
  root->InsertAtTop(Sprite(c, {0, 0, 0}, {40, 40}, brush));

  // A layer visual with a drop shadow, beside it.
  auto layer = c.Create(ObjectKind::LayerVisual);
  layer->Set(prop::Offset, Vector3{40, 0, 0});
  layer->Set(prop::Size, Vector2{40, 40});
  layer->InsertAtTop(Sprite(c, {12, 12, 0}, {16, 16}, Colour(c, {255, 255, 255, 255})));
  auto shadow = c.Create(ObjectKind::DropShadow);
  shadow->Set(prop::BlurRadius, 8.0);
  shadow->Set(prop::Color, Color{255, 255, 0, 0});
  layer->Set(prop::Shadow, shadow);
  root->InsertAtTop(layer);

  Pixels p = CairoRenderer::Render(*root, 0, 80, 40, 1);
  EXPECT_GT(At(p, 20, 20).A, 200);
  EXPECT_GT(At(p, 10, 20).A, 10) << "blurred beyond the square's edge";
  EXPECT_LT(At(p, 10, 20).A, 160);
  EXPECT_EQ(At(p, 60, 20).G, 255) << "the content above its shadow";
  EXPECT_GT(At(p, 50, 20).R, 10) << "red shadow around it";
  ExpectGolden(p, "blur");
}

// Effect results, and the pictures of visual surfaces under a plain surface
// brush or an effect that moves on its own.
class KeptPictures : public ::testing::TestWithParam<const char*> {};

TEST_P(KeptPictures, AreKeptOnlyWhileTheirInputsStandStill) {
  const std::string through = GetParam();
  RetainedCompositor c;
  auto square = Sprite(c, {12, 12, 0}, {16, 16}, Colour(c, {255, 0, 0, 255}));
  auto content = c.Create(ObjectKind::ContainerVisual);
  content->InsertAtTop(square);
  auto [source, brush] = BlurOf(c, content, 3.0);
  if (through == "a moving effect") {
    // The blur breathes, so its result is never kept; its source may be.
    auto breathe = Animation::KeyFrames(ValueKind::Scalar);
    breathe->Insert(0, 2.0);
    breathe->Insert(1, 4.0);
    breathe->Duration = 3;
    breathe->Iteration = IterationBehavior::Forever;
    brush->StartAnimation("Blur.BlurAmount", breathe);
  }
  auto root = c.Create(ObjectKind::ContainerVisual);
  root->InsertAtTop(Sprite(c, {0, 0, 0}, {40, 40}, through == "a surface brush" ? source : brush));

  // A moving effect shows the same at the same point of its cycle.
  auto draw = [&](double t) { return *CairoRenderer::Render(*root, t, 40, 40, 1).Bgra; };
  auto still = draw(0);
  EXPECT_EQ(draw(6), still);
  EXPECT_EQ(draw(3), still) << "an earlier time of a still part";
  square->Set(prop::Offset, Vector3{4, 4, 0});
  auto moved = draw(6);
  EXPECT_NE(moved, still) << "a changed value is seen at once";
  auto elsewhere = c.Create(ObjectKind::ContainerVisual);
  elsewhere->InsertAtTop(square);
  auto empty = draw(6);
  EXPECT_EQ(std::count(empty.begin(), empty.end(), 0), static_cast<long>(empty.size()))
      << "the square taken to a part the effect does not draw";
  content->InsertAtTop(square);
  EXPECT_EQ(draw(6), moved) << "and back";

  // While its content moves, every frame is drawn anew.
  StartSlide(square, {0, 0, 0}, {20, 0, 0}, 10);
  auto a = draw(3), b = draw(9);
  EXPECT_NE(a, b);
  EXPECT_EQ(draw(3), a);
  // And after it ended, the still result again.
  EXPECT_EQ(draw(21), draw(30));
  EXPECT_NE(draw(21), a);
}
INSTANTIATE_TEST_SUITE_P(CairoRendererTest, KeptPictures,
                         ::testing::Values("a still effect", "a moving effect", "a surface brush"));

// A process that draws scene after scene (a sheet of previews) keeps the
// still results of the scenes it shows, not of those it let go.
TEST(CairoRendererTest, KeptPicturesAreLetGoWithTheirScenes) {
  auto stillBlurScene = [](Compositor& c) {
    auto content = c.Create(ObjectKind::ContainerVisual);
    content->InsertAtTop(Sprite(c, {10, 10, 0}, {20, 20}, Colour(c, {255, 0, 0, 255})));
    auto [source, brush] = BlurOf(c, content, 3.0);
    auto root = c.Create(ObjectKind::ContainerVisual);
    root->InsertAtTop(Sprite(c, {0, 0, 0}, {40, 40}, brush));
    return root;
  };
  RetainedCompositor first;
  auto shown = stillBlurScene(first);
  CairoRenderer::Render(*shown, 0, 40, 40, 1);
  const std::size_t one = CairoRenderer::KeptPictureBytes();
  ASSERT_GT(one, 0u) << "a still effect's result is kept";
  {
    // Scenes alive together, so none takes the place of another's.
    std::vector<std::unique_ptr<RetainedCompositor>> sheet;
    std::vector<ObjectRef> roots;
    for (int i = 0; i < 20; ++i) {
      sheet.push_back(std::make_unique<RetainedCompositor>());
      roots.push_back(stillBlurScene(*sheet.back()));
      CairoRenderer::Render(*roots.back(), 0, 40, 40, 1);
    }
    EXPECT_EQ(CairoRenderer::KeptPictureBytes(), 21 * one);
  }
  RetainedCompositor next;
  auto after = stillBlurScene(next);
  CairoRenderer::Render(*after, 0, 40, 40, 1);
  EXPECT_EQ(CairoRenderer::KeptPictureBytes(), 2 * one) << "the shown scene's and the new one's";
}

// A shadowed square that moves down and across from frame to frame, drawn
// into the reused picture: each frame matches a fresh rendering byte for
// byte (no stale pixels where it was), and the changed rows and columns
// hold where it was and is.
TEST(FrameRendererTest, ReusedPictureMatchesAFreshOneAsContentMoves) {
  RetainedCompositor c;
  auto root = c.Create(ObjectKind::ContainerVisual);
  auto layer = c.Create(ObjectKind::LayerVisual);
  layer->Set(prop::Size, Vector2{40, 40});
  layer->InsertAtTop(Sprite(c, {12, 12, 0}, {16, 16}, Colour(c, {255, 255, 255, 255})));
  auto shadow = c.Create(ObjectKind::DropShadow);
  shadow->Set(prop::BlurRadius, 6.0);
  shadow->Set(prop::Color, Color{255, 255, 0, 0});
  layer->Set(prop::Shadow, shadow);
  root->InsertAtTop(layer);

  FrameRenderer frames;
  RowSpan before;
  ColumnSpan beforeColumns;
  struct Step {
    float x, y;
    int width;
    bool holdPicture;  // someone keeps the previous frame
  };
  // Past the right edge at x 40 (the shadow reaches 18 pixels beyond the
  // square), back at the left edge, and out of the picture at last.
  for (Step step : {Step{4, 0, 60, false}, Step{40, 50, 60, false}, Step{-10, 100, 60, false},
                    Step{30, 30, 60, true}, Step{12, 60, 60, false}, Step{12, 60, 70, false},
                    Step{12, 300, 70, false}}) {
    SCOPED_TRACE(testing::Message()
                 << "square at " << step.x << ", " << step.y << ", width " << step.width);
    bool resized = frames.Picture().Width != step.width;
    Pixels held = step.holdPicture ? frames.Picture() : Pixels{};
    std::vector<std::uint8_t> heldBytes = held.Bgra ? *held.Bgra : std::vector<std::uint8_t>{};
    layer->Set(prop::Offset, Vector3{step.x, step.y, 0});
    RowSpan changed = frames.Render(*root, 0, step.width, 200, 1);
    Pixels fresh = CairoRenderer::Render(*root, 0, step.width, 200, 1);
    ASSERT_EQ(frames.Picture().Width, step.width);
    ASSERT_EQ(frames.Picture().Height, 200);
    EXPECT_TRUE(*frames.Picture().Bgra == *fresh.Bgra);
    if (held.Bgra) {
      EXPECT_TRUE(*held.Bgra == heldBytes) << "a held frame is never drawn over";
    }

    RowSpan now = ContentRows(fresh);
    ColumnSpan nowColumns = now.Empty() ? ColumnSpan{} : ContentColumns(fresh, now, {0, 200});
    EXPECT_EQ(frames.Content(), now);
    EXPECT_EQ(frames.ContentColumns(), nowColumns);
    if (step.y < 200) {
      EXPECT_LE(now.Top, static_cast<int>(step.y) + 12);
      EXPECT_GE(now.Bottom, std::min(200, static_cast<int>(step.y) + 28));
      EXPECT_LE(nowColumns.Left, std::max(0, static_cast<int>(step.x) + 12));
      EXPECT_GE(nowColumns.Right, std::min(step.width, static_cast<int>(step.x) + 28));
      EXPECT_LT(nowColumns.Right - nowColumns.Left, 60) << "the square's columns, not the width";
    } else {
      EXPECT_TRUE(now.Empty()) << "drawn outside the picture";
      EXPECT_TRUE(nowColumns.Empty());
    }
    EXPECT_EQ(changed, resized ? (RowSpan{0, 200}) : before.Join(now));
    EXPECT_EQ(frames.Columns(),
              resized ? (ColumnSpan{0, step.width}) : beforeColumns.Join(nowColumns));
    before = now;
    beforeColumns = nowColumns;
  }
}

// A frame renderer keeps the masks its shapes under a path clip scan to,
// and lets go of those no frame finds again once many were made: a shape
// moving by fractions of a pixel, back to where it was, on through new
// places (more masks than the renderer keeps) and back again, paints in
// every frame what a fresh picture shows.
TEST(FrameRendererTest, ShapesUnderAPathClipShowAsDrawnWhileTheirMasksComeAndGo) {
  RetainedCompositor c;
  auto root = c.Create(ObjectKind::ContainerVisual);
  root->Set(prop::Size, Vector2{240, 240});
  auto ellipse = c.Create(ObjectKind::EllipseGeometry);
  ellipse->Set(prop::Center, Vector2{120, 120});
  ellipse->Set(prop::Radius, Vector2{115, 100});
  auto clip = c.Create(ObjectKind::GeometricClip);
  clip->Set(prop::Geometry, ellipse);
  root->Set(prop::Clip, clip);
  auto shapes = c.Create(ObjectKind::ShapeVisual);
  shapes->Set(prop::Size, Vector2{240, 240});
  auto star = c.Create(ObjectKind::PathGeometry);
  star->Set(prop::Path, PathRef(Path(
                            [](PathData& d) {
                              for (int i = 0; i < 5; ++i) {
                                const double a = i * 4 * std::numbers::pi / 5;
                                Vector2 at{static_cast<float>(110 + 100 * std::cos(a)),
                                           static_cast<float>(120 + 100 * std::sin(a))};
                                i ? d.Line(at) : d.Move(at);
                              }
                              d.Close();
                            },
                            true)));
  auto shape = c.Create(ObjectKind::SpriteShape);
  shape->Set(prop::Geometry, star);
  shape->Set(prop::FillBrush, Colour(c, {255, 200, 40, 90}));
  shapes->InsertAtTop(shape);
  root->InsertAtTop(shapes);

  // Each mask is some 50 KB: the new places make several times what the
  // renderer keeps.
  std::vector<float> places;
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < 8; ++i) places.push_back(i * 0.125f);
  for (int i = 0; i < 128; ++i) places.push_back(i / 128.0f);
  for (int i = 0; i < 8; ++i) places.push_back(i * 0.125f);
  FrameRenderer frames;
  for (std::size_t i = 0; i < places.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "frame " << i << ", the shape moved by " << places[i]);
    shape->Set(prop::Offset, Vector2{places[i], 0});
    frames.Render(*root, 0, 240, 240, 1);
    Pixels fresh = CairoRenderer::Render(*root, 0, 240, 240, 1);
    ASSERT_TRUE(fresh.Bgra && frames.Picture().Bgra);
    ASSERT_TRUE(*frames.Picture().Bgra == *fresh.Bgra);
  }
}

// Parts that move by expressions and a clock, drawn again at the same time
// after what they read changes, and at later times: each frame is the one
// drawn afresh, the moving part in its new place.
TEST(FrameRendererTest, MovingPartsFollowWhatTheyReadAtTheSameTime) {
  RetainedCompositor c;
  auto root = c.Create(ObjectKind::ContainerVisual);
  auto set = c.Create(ObjectKind::PropertySet);
  set->Set("X", 10.0);
  auto follower = Sprite(c, {0, 10, 0}, {16, 16}, Colour(c, {255, 200, 40, 0}));
  auto follow = Animation::ExpressionOf("s.X");
  follow->Parameters["s"] = set;
  follower->StartAnimation("Offset.X", follow);
  // Turned by a clock, with a shape whose fill fades: its shape's frame and
  // the visual's are read at each time.
  auto turner = c.Create(ObjectKind::ShapeVisual);
  turner->Set(prop::Size, Vector2{40, 40});
  turner->Set(prop::Offset, Vector3{80, 10, 0});
  turner->Set(prop::CenterPoint, Vector3{20, 20, 0});
  auto turn = Animation::KeyFrames(ValueKind::Scalar);
  turn->Insert(0, 0.0);
  turn->Insert(1, 1.5);
  turn->Duration = 2;
  turner->StartAnimation(prop::RotationAngle, turn);
  auto shape = Filled(c, RectangleOf(c, {8, 8}, {24, 24}), Colour(c, {255, 0, 90, 200}));
  auto slide = Animation::KeyFrames(ValueKind::Vector2);
  slide->Insert(0, Vector2{0, 0});
  slide->Insert(1, Vector2{6, 3});
  slide->Duration = 2;
  shape->StartAnimation(prop::Offset, slide);
  turner->InsertAtTop(shape);
  root->InsertAtTop(follower);
  root->InsertAtTop(turner);

  FrameRenderer frames;
  struct Step {
    double T;
    double X;  // what the follower reads
  };
  for (Step step :
       {Step{0.5, 10}, Step{0.5, 40}, Step{0.5, 40}, Step{0.9, 40}, Step{0.9, 25}, Step{1.7, 25}}) {
    SCOPED_TRACE(testing::Message() << "at " << step.T << ", X " << step.X);
    set->Set("X", step.X);
    frames.Render(*root, step.T, 160, 60, 1);
    Pixels fresh = CairoRenderer::Render(*root, step.T, 160, 60, 1);
    EXPECT_TRUE(*frames.Picture().Bgra == *fresh.Bgra) << "differs from the frame drawn afresh";
    // A fresh frame reads the same notes: where the follower shows tells.
    const Pixels& got = frames.Picture();
    for (double x : {10.0, 25.0, 40.0})
      EXPECT_EQ(got.Row(18)[static_cast<int>(x + 8) * 4 + 3], x == step.X ? 255 : 0)
          << "the follower's middle at " << x;
  }
}

// A visual and a shape that move keep the values of theirs that stand
// still from one frame to the next: each change to those (set between two
// frames at the same time or at a later one), an animation started or
// stopped, a component that animates on its own, must show as in a tree
// built afresh with the same changes.
TEST(FrameRendererTest, MovingObjectsShowEveryChangeToTheirStillValues) {
  struct Tree {
    ObjectRef Root, Mover, Shape, Outline;
  };
  auto build = [](Compositor& c) {
    auto root = c.Create(ObjectKind::ContainerVisual);
    auto mover = c.Create(ObjectKind::ShapeVisual);
    mover->Set(prop::Size, Vector2{40, 30});
    mover->Set(prop::CenterPoint, Vector3{20, 15, 0});
    StartSlide(mover, {10, 8, 0}, {70, 20, 0}, 4);
    auto shape = Filled(c, RectangleOf(c, {4, 4}, {20, 14}), Colour(c, {255, 30, 140, 220}));
    auto drift = Animation::KeyFrames(ValueKind::Vector2);
    drift->Insert(0, Vector2{0, 0});
    drift->Insert(1, Vector2{12, 8});
    drift->Duration = 4;
    shape->StartAnimation(prop::Offset, drift);
    mover->InsertAtTop(shape);
    auto [outline, curve] =
        Stroked(c, {2, 20}, {10, 34}, {24, 14}, {36, 26}, Colour(c, {255, 240, 240, 240}));
    mover->InsertAtTop(curve);
    root->InsertAtTop(mover);
    // A still part beside it: the frame is read as parts.
    root->InsertAtTop(Sprite(c, {100, 60, 0}, {12, 12}, Colour(c, {255, 90, 200, 90})));
    return Tree{root, mover, shape, outline};
  };
  using Change = std::function<void(Compositor&, const Tree&)>;
  auto scalar = [](double from, double to) {
    auto a = Animation::KeyFrames(ValueKind::Scalar);
    a->Insert(0, from);
    a->Insert(1, to);
    a->Duration = 4;
    return a;
  };
  struct Step {
    const char* What;
    double T;
    Change Make;
  };
  const Step steps[] = {
      {"as built", 0.5, nullptr},
      {"later", 1, nullptr},
      {"scaled, at the same time", 1,
       [](Compositor&, const Tree& k) {
         k.Mover->Set(prop::Scale, Vector3{1.5f, 0.75f, 1});
       }},
      {"turned about another centre", 1.5,
       [](Compositor&, const Tree& k) {
         k.Mover->Set(prop::CenterPoint, Vector3{0, 0, 0});
         k.Mover->Set(prop::RotationAngle, 0.4);
       }},
      {"fading as well", 2,
       [&](Compositor&, const Tree& k) { k.Mover->StartAnimation(prop::Opacity, scalar(1, 0.2)); }},
      {"its y on its own", 2.5,
       [&](Compositor&, const Tree& k) { k.Mover->StartAnimation("Offset.Y", scalar(5, 40)); }},
      {"a transform", 2.5,
       [](Compositor&, const Tree& k) {
         k.Mover->Set(prop::TransformMatrix, Matrix3x2{1, 0.2f, 0, 1, 3, 0});
       }},
      {"the shape stroked, at the same time", 2.5,
       [](Compositor& c, const Tree& k) {
         k.Shape->Set(prop::StrokeBrush, Colour(c, {255, 250, 220, 10}));
         k.Shape->Set(prop::StrokeThickness, 3.0);
       }},
      {"its curve drawn anew", 2.75,
       [](Compositor&, const Tree& k) {
         k.Outline->Set(prop::Path, PathRef(Path([](PathData& d) {
                          d.Move({30, 2});
                          d.Line({38, 28});
                        })));
       }},
      {"the shape scaled", 3,
       [](Compositor&, const Tree& k) {
         k.Shape->Set(prop::Scale, Vector2{0.5f, 2});
       }},
      {"the shape turning", 3.25,
       [&](Compositor&, const Tree& k) {
         k.Shape->StartAnimation(prop::RotationAngle, scalar(0, 1));
       }},
      {"no longer turning", 3.5,
       [](Compositor&, const Tree& k) { k.Shape->StopAnimation(prop::RotationAngle); }},
      {"its slide stopped", 3.5,
       [](Compositor&, const Tree& k) { k.Mover->StopAnimation(prop::Offset); }},
      {"grown, still fading", 3.75,
       [](Compositor&, const Tree& k) {
         k.Mover->Set(prop::Size, Vector2{60, 50});
       }},
      {"hidden", 3.75, [](Compositor&, const Tree& k) { k.Mover->Set(prop::IsVisible, false); }},
  };
  ExpectEachStepShowsAsAFreshTree(build, steps, 120, 80, /*stillsToo=*/true);
}

// The still pieces of a moving part, each changed in a way that moves its
// paint out of where it painted before, at the same time or later: a frame
// drawn over the one before shows what a fresh tree shows, the part's box
// following its pieces however they changed.
TEST(FrameRendererTest, StillPiecesOfAMovingPartFollowEveryChange) {
  struct Tree {
    ObjectRef Root, Mover, Piece, Dot, Holder, Curve, Outline, Hidden;
  };
  // Each piece paints with a brush that animates, to the colour it has:
  // none is painted from a picture of still visuals (see `PaintLayer`),
  // which shows close to what drawing them shows, not the same.
  auto paint = [](Compositor& c, Color colour) {
    auto brush = Colour(c, colour);
    auto hold = Animation::KeyFrames(ValueKind::Color);
    hold->Insert(0, colour);
    hold->Insert(1, colour);
    hold->Duration = 4;
    brush->StartAnimation(prop::Color, hold);
    return brush;
  };
  auto build = [paint](Compositor& c) {
    Tree k;
    k.Root = c.Create(ObjectKind::ContainerVisual);
    k.Mover = c.Create(ObjectKind::ContainerVisual);
    k.Mover->Set(prop::Size, Vector2{60, 50});
    k.Mover->Set(prop::CenterPoint, Vector3{30, 25, 0});
    StartSlide(k.Mover, {10, 6, 0}, {40, 16, 0}, 4);
    // Two visuals deep: a container of a sprite, and a stroked curve.
    k.Piece = c.Create(ObjectKind::ContainerVisual);
    k.Piece->Set(prop::Offset, Vector3{4, 4, 0});
    k.Dot = Sprite(c, {0, 0, 0}, {10, 8}, paint(c, {255, 30, 140, 220}));
    k.Piece->InsertAtTop(k.Dot);
    k.Mover->InsertAtTop(k.Piece);
    k.Holder = c.Create(ObjectKind::ShapeVisual);
    k.Holder->Set(prop::Size, Vector2{120, 80});
    auto [outline, curve] =
        Stroked(c, {2, 30}, {10, 44}, {24, 24}, {36, 36}, paint(c, {255, 240, 240, 240}));
    k.Outline = outline, k.Curve = curve;
    k.Holder->InsertAtTop(k.Curve);
    k.Mover->InsertAtTop(k.Holder);
    k.Hidden = Sprite(c, {50, 0, 0}, {8, 8}, paint(c, {255, 250, 200, 0}));
    k.Hidden->Set(prop::IsVisible, false);
    k.Mover->InsertAtTop(k.Hidden);
    k.Root->InsertAtTop(k.Mover);
    // A still part beside it: the frame is read as parts.
    k.Root->InsertAtTop(Sprite(c, {150, 70, 0}, {12, 12}, Colour(c, {255, 90, 200, 90})));
    return k;
  };
  using Change = std::function<void(Compositor&, const Tree&)>;
  struct Step {
    const char* What;
    double T;
    Change Make;
  };
  const Step steps[] = {
      {"as built", 0.5, nullptr},
      {"later", 1, nullptr},
      {"its sprite moved, at the same time", 1,
       [](Compositor&, const Tree& k) {
         k.Dot->Set(prop::Offset, Vector3{60, 30, 0});
       }},
      {"its sprite grown, later", 1.5,
       [](Compositor&, const Tree& k) {
         k.Dot->Set(prop::Size, Vector2{30, 20});
       }},
      {"a sprite added to its container", 1.5,
       [](Compositor& c, const Tree& k) {
         k.Piece->InsertAtTop(Sprite(c, {0, 50, 0}, {9, 9}, Colour(c, {255, 0, 90, 250})));
       }},
      {"its container turned", 2,
       [](Compositor&, const Tree& k) { k.Piece->Set(prop::RotationAngle, 0.5); }},
      {"its curve drawn anew", 2,
       [](Compositor&, const Tree& k) {
         k.Outline->Set(prop::Path, PathRef(Path([](PathData& d) {
                          d.Move({70, 2});
                          d.Line({100, 60});
                        })));
       }},
      {"its curve stroked wider", 2.25,
       [](Compositor&, const Tree& k) { k.Curve->Set(prop::StrokeThickness, 9.0); }},
      {"a hidden sprite shown", 2.25,
       [](Compositor&, const Tree& k) { k.Hidden->Set(prop::IsVisible, true); }},
      {"its container sliding on its own", 2.5,
       [](Compositor&, const Tree& k) {
         StartSlide(k.Piece, {4, 4, 0}, {40, 30, 0}, 2);
       }},
      {"later again", 3, nullptr},
      {"its container still again, elsewhere", 3,
       [](Compositor&, const Tree& k) {
         k.Piece->StopAnimation(prop::Offset);
         k.Piece->Set(prop::Offset, Vector3{-20, 40, 0});
       }},
      {"the part's slide stopped, its sprite moved", 3.25,
       [](Compositor&, const Tree& k) {
         k.Mover->StopAnimation(prop::Offset);
         k.Dot->Set(prop::Offset, Vector3{0, 0, 0});
       }},
      {"its sprite taken out", 3.5, [](Compositor&, const Tree& k) { k.Piece->Remove(k.Dot); }},
  };
  ExpectEachStepShowsAsAFreshTree(build, steps, 180, 100, /*stillsToo=*/false);
}

// A face of still parts under a transform that turns and slides from frame
// to frame, with a part that animates between them: the frame renderer
// paints the still parts from a picture of them, which must show as drawing
// them does (channels within 12 but for 1 % of those drawn), keep the
// animated part between them, and follow a still part that is changed.
TEST(FrameRendererTest, StillPartsUnderAMovingTransformShowAsDrawn) {
  RetainedCompositor c;
  auto root = c.Create(ObjectKind::ContainerVisual);
  auto mover = c.Create(ObjectKind::ContainerVisual);
  mover->Set(prop::CenterPoint, Vector3{30, 30, 0});
  root->InsertAtTop(mover);
  auto shapes = [&](std::initializer_list<ObjectRef> parts, double opacity) {
    auto v = c.Create(ObjectKind::ShapeVisual);
    v->Set(prop::Size, Vector2{60, 60});
    v->Set(prop::Opacity, opacity);
    for (const auto& p : parts) v->InsertAtTop(p);
    mover->InsertAtTop(v);
    return v;
  };
  auto cheek = Colour(c, {255, 250, 120, 140});
  shapes({Filled(c, EllipseOf(c, {30, 30}, {22, 20}), Colour(c, {255, 240, 120, 70}))}, 1);
  // Animated: its opacity runs on its own, so it stands in no still run.
  auto glow = Sprite(c, {14, 20, 0}, {32, 14}, Colour(c, {255, 40, 90, 250}));
  auto breathe = Animation::KeyFrames(ValueKind::Scalar);
  breathe->Insert(0, 0.3);
  breathe->Insert(1, 0.8);
  breathe->Duration = 4;
  glow->StartAnimation(prop::Opacity, breathe);
  mover->InsertAtTop(glow);
  shapes({Filled(c, EllipseOf(c, {22, 26}, {2.6f, 3}), Colour(c, {255, 30, 30, 40})),
          Filled(c, EllipseOf(c, {38, 26}, {2.6f, 3}), Colour(c, {255, 30, 30, 40}))},
         1);
  shapes({Filled(c, EllipseOf(c, {18, 36}, {4, 2.5f}), cheek),
          Filled(c, RectangleOf(c, {27, 37}, {6, 1.6f}), Colour(c, {255, 30, 30, 40}))},
         0.55);

  FrameRenderer frames;
  for (int k = 0; k < 12; ++k) {
    SCOPED_TRACE(testing::Message() << "frame " << k);
    double t = k / 30.0;
    mover->Set(prop::RotationAngle, 0.02 * k - 0.1);
    mover->Set(prop::Offset, Vector3{10.0f + 0.37f * k, 8.0f - 0.23f * k, 0});
    if (k == 8) cheek->Set(prop::Color, Color{255, 20, 200, 60});  // a still part changes
    frames.Render(*root, t, 100, 90, 1.5);
    Pixels direct = CairoRenderer::Render(*root, t, 100, 90, 1.5);
    std::size_t off = 0, drawn = 0;
    int most = 0;
    for (std::size_t i = 0; i < direct.Bgra->size(); ++i) {
      int d = std::abs(int((*frames.Picture().Bgra)[i]) - int((*direct.Bgra)[i]));
      most = std::max(most, d);
      off += d > 12;
      drawn += (*direct.Bgra)[i] != 0;
    }
    EXPECT_GT(drawn, 10000u);
    EXPECT_LE(off, drawn / 100) << off << " channels differ by more than 12, at most " << most;
    // Inside the cheek, which changed colour at frame 8, the colour it has now.
    double a = 0.02 * k - 0.1, px = 18 - 30, py = 36 - 30;
    int x = static_cast<int>(1.5 * (std::cos(a) * px - std::sin(a) * py + 30 + 10 + 0.37 * k));
    int y = static_cast<int>(1.5 * (std::sin(a) * px + std::cos(a) * py + 30 + 8 - 0.23 * k));
    Px got = At(frames.Picture(), x, y), want = At(direct, x, y);
    EXPECT_NEAR(got.R, want.R, 12);
    EXPECT_NEAR(got.G, want.G, 12);
    EXPECT_NEAR(got.B, want.B, 12);
  }
}

// A scene under a moving transform that is replaced by the next (a
// figure's next clip) leaves nothing of itself in the frames' keeping: the
// picture of its still run goes at the next frame, with the visuals it
// named. Before, each scene's layer stayed until 512 of them or 32 MiB were
// kept, and a cast at rest grew for minutes.
TEST(FrameRendererTest, TheLayersOfAReplacedSceneGoAtTheNextFrame) {
  RetainedCompositor c;
  auto root = c.Create(ObjectKind::ContainerVisual);
  // A scene whose group moves over its still shapes, as a drawing's does.
  auto scene = [&] {
    auto group = c.Create(ObjectKind::ContainerVisual);
    group->Set(prop::Size, Vector2{60, 60});
    for (int i = 0; i < 3; ++i) {
      auto v = c.Create(ObjectKind::ShapeVisual);
      v->Set(prop::Size, Vector2{60, 60});
      v->InsertAtTop(Filled(c, EllipseOf(c, {20.0f + 10 * i, 30}, {8, 6}),
                            Colour(c, {255, 40, static_cast<std::uint8_t>(80 * i), 200})));
      group->InsertAtTop(v);
    }
    root->InsertAtTop(group);
    return group;
  };
  FrameRenderer frames;
  int k = 0;
  ObjectRef shown = scene();
  auto frame = [&] {
    shown->Set(prop::Offset, Vector3{10.0f + 0.37f * k, 8.0f - 0.23f * k, 0});
    frames.Render(*root, k / 30.0, 100, 90, 1.5);
    ++k;
  };
  for (int i = 0; i < 3; ++i) frame();
  const std::size_t one = CairoRenderer::KeptLayerBytes();
  ASSERT_GT(one, 0u) << "the still shapes under the moving group are drawn from a picture";
  for (int clip = 0; clip < 4; ++clip) {
    // Built while the one shown still stands, as a figure's next scene is.
    auto next = scene();
    root->Remove(shown);
    shown->Dispose();
    shown = next;
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(CairoRenderer::KeptLayerBytes(), one) << "the scene shown's alone, clip " << clip;
  }
}

// The frame renderer looks for content only in the box its paints can
// reach: for every kind of paint, moved through the picture and past its
// edges, the frame and its content's rows and columns match a fresh rendering.
TEST(FrameRendererTest, ContentBoxHoldsEveryKindOfPaint) {
  using Build = std::function<ObjectRef(RetainedCompositor&)>;
  const std::pair<const char*, Build> kinds[] = {
      {"mitred stroke of a spike pointing down",
       [](RetainedCompositor& c) {
         auto shapes = c.Create(ObjectKind::ShapeVisual);
         shapes->Set(prop::Size, Vector2{60, 80});
         shapes->InsertAtTop(
             MitredStroke(c, {{8, 8}, {12, 40}, {16, 8}}, {4, 10}));  // a spike down
         return shapes;
       }},
      {"shadow of a visual of no size, offset",
       [](RetainedCompositor& c) {
         auto layer = c.Create(ObjectKind::LayerVisual);
         layer->InsertAtTop(Sprite(c, {0, 0, 0}, {8, 8}, Colour(c, {255, 0, 0, 255})));
         auto shadow = c.Create(ObjectKind::DropShadow);
         shadow->Set(prop::BlurRadius, 6.0);
         shadow->Set(prop::Offset, Vector3{10, 14, 0});
         layer->Set(prop::Shadow, shadow);
         return layer;
       }},
      {"half-opaque group of a scaled sprite",
       [](RetainedCompositor& c) {
         auto group = c.Create(ObjectKind::ContainerVisual);
         group->Set(prop::Opacity, 0.5);
         auto inner = c.Create(ObjectKind::ContainerVisual);
         inner->Set(prop::Offset, Vector3{10.5f, 3.3f, 0});
         inner->Set(prop::Scale, Vector3{1.5f, 2.5f, 1});
         inner->InsertAtTop(Sprite(c, {0, 0, 0}, {10.2f, 7}, Colour(c, {200, 255, 255, 0})));
         group->InsertAtTop(inner);
         return group;
       }},
      {"blur effect of a visual's picture",
       [](RetainedCompositor& c) {
         auto content = c.Create(ObjectKind::ContainerVisual);
         content->InsertAtTop(Sprite(c, {12, 12, 0}, {16, 16}, Colour(c, {255, 0, 0, 0})));
         return Sprite(c, {0, 0, 0}, {40, 40}, BlurOf(c, content, 4.0).Brush);
       }},
      {"sprite turned about y and z",
       [](RetainedCompositor& c) {
         auto turned = Sprite(c, {4, 4, 0}, {24, 24}, Colour(c, {255, 0, 160, 0}));
         turned->Set(prop::Orientation, Quaternion{0.3f, 0.4f, 0.2f, 0.843f});
         turned->Set(prop::CenterPoint, Vector3{12, 12, 0});
         return turned;
       }},
  };
  for (const auto& [name, build] : kinds) {
    SCOPED_TRACE(name);
    RetainedCompositor c;
    auto root = c.Create(ObjectKind::ContainerVisual);
    auto mover = c.Create(ObjectKind::ContainerVisual);
    mover->InsertAtTop(build(c));
    root->InsertAtTop(mover);
    FrameRenderer frames;
    RowSpan before;
    ColumnSpan beforeColumns;
    for (auto [x, y] : {std::pair{3.0f, 0.0f}, std::pair{21.7f, 37.4f}, std::pair{-15.0f, -20.0f},
                        std::pair{50.0f, 90.0f}, std::pair{3.0f, 150.0f}, std::pair{110.0f, 12.6f},
                        std::pair{3.0f, 12.6f}}) {
      SCOPED_TRACE(testing::Message() << "at " << x << ", " << y);
      mover->Set(prop::Offset, Vector3{x, y, 0});
      RowSpan changed = frames.Render(*root, 0, 90, 120, 1.5);
      Pixels fresh = CairoRenderer::Render(*root, 0, 90, 120, 1.5);
      // A frame paints its pictures through our own loop, whose samples
      // may take the other 1/128 step than cairo's at a tie.
      ASSERT_LE(Compare(frames.Picture(), fresh).Most, 2);
      RowSpan now = ContentRows(fresh);
      ColumnSpan nowColumns = now.Empty() ? ColumnSpan{} : ContentColumns(fresh, now, {0, 90});
      EXPECT_EQ(frames.Content(), now);
      EXPECT_EQ(frames.ContentColumns(), nowColumns);
      if (x == 3 && y == 0) {
        EXPECT_FALSE(now.Empty());
      } else {
        EXPECT_EQ(changed, before.Join(now));
        EXPECT_EQ(frames.Columns(), beforeColumns.Join(nowColumns));
      }
      before = now;
      beforeColumns = nowColumns;
    }
  }
}

// A stage of parts side by side, some of them moving: each frame, drawn
// again only in the boxes of what changed, is the picture that drawing the
// whole frame makes, every pixel outside its boxes is as the frame before left it, and
// the boxes are few and apart.
TEST(FrameRendererTest, PartsDrawnBoxByBoxShowTheWholeFrame) {
  struct Scene {
    const char* Name;
    // Builds the stage's parts; the step moves them for frame k.
    std::function<std::function<void(int)>(RetainedCompositor&, const ObjectRef& stage)> Build;
    std::size_t FewestBoxes;  // in the frames after the first two
    // Device pixels of a still part that no box reaches after them.
    PixelBox Untouched = {};
    // Frames drawn over the kept picture of the still parts under the
    // moving ones, at least.
    long GroundFrames = 0;
  };
  auto shadowed = [](RetainedCompositor& c, Vector3 at) {
    auto layer = c.Create(ObjectKind::LayerVisual);
    layer->Set(prop::Offset, at);
    layer->Set(prop::Size, Vector2{30, 30});
    layer->InsertAtTop(Sprite(c, {6, 6, 0}, {18, 18}, Colour(c, {255, 30, 90, 200})));
    auto shadow = c.Create(ObjectKind::DropShadow);
    shadow->Set(prop::BlurRadius, 5.0);
    shadow->Set(prop::Offset, Vector3{3, 4, 0});
    layer->Set(prop::Shadow, shadow);
    return layer;
  };
  const Scene scenes[] = {
      {"two of six squares in two teams move, one off the edge",
       [](RetainedCompositor& c, const ObjectRef& stage) {
         std::vector<ObjectRef> parts;
         ObjectRef teams[2];
         for (auto& team : teams) {
           team = c.Create(ObjectKind::ContainerVisual);
           stage->InsertAtTop(team);
         }
         teams[1]->Set(prop::Offset, Vector3{0.5f, 0.25f, 0});
         for (int i = 0; i < 6; ++i) {
           parts.push_back(Sprite(c, {8.0f + 45 * i, 20, 0}, {20, 20},
                                  Colour(c, {255, std::uint8_t(40 * i), 120, 200})));
           teams[i / 3]->InsertAtTop(parts.back());
         }
         return [parts](int k) {
           parts[1]->Set(prop::Offset, Vector3{53.0f + 1.3f * k, 20.0f - 0.7f * k, 0});
           parts[5]->Set(prop::Offset, Vector3{233.0f + 9.1f * k, 20, 0});
         };
       },
       2},
      {"a half-clear group passes over a shadowed part, then stops",
       [shadowed](RetainedCompositor& c, const ObjectRef& stage) {
         stage->InsertAtTop(shadowed(c, {60, 10, 0}));
         stage->InsertAtTop(shadowed(c, {200, 40, 0}));
         auto group = c.Create(ObjectKind::ContainerVisual);
         group->Set(prop::Opacity, 0.6);
         group->InsertAtTop(Sprite(c, {0, 0, 0}, {14, 22}, Colour(c, {255, 250, 200, 0})));
         group->InsertAtTop(Sprite(c, {7, 9, 0}, {14, 14}, Colour(c, {255, 0, 200, 250})));
         stage->InsertAtTop(group);
         return [group](int k) {
           float x = 20.0f + 11.3f * std::min(k, 7);
           group->Set(prop::Offset, Vector3{x, 14.5f, 0});
         };
       },
       1},
      {"a spike's stroke turns, a part hides and shows, one is added",
       [](RetainedCompositor& c, const ObjectRef& stage) {
         auto spike = MitredStroke(c, {{8, 8}, {12, 40}, {16, 8}}, {4, 10});
         auto holder = c.Create(ObjectKind::ShapeVisual);
         holder->Set(prop::Size, Vector2{40, 60});
         holder->Set(prop::CenterPoint, Vector3{12, 30, 0});
         holder->InsertAtTop(spike);
         stage->InsertAtTop(holder);
         auto blinker = Sprite(c, {150, 30, 0}, {16, 16}, Colour(c, {255, 0, 0, 0}));
         stage->InsertAtTop(blinker);
         auto still = Sprite(c, {250, 50, 0}, {30, 10}, Colour(c, {255, 90, 90, 90}));
         stage->InsertAtTop(still);
         return [&c, stage, holder, blinker](int k) {
           holder->Set(prop::RotationAngle, 0.1 * k);
           blinker->Set(prop::IsVisible, k % 3 != 1);
           if (k == 5)
             stage->InsertAtTop(Sprite(c, {100, 70, 0}, {12, 12}, Colour(c, {255, 0, 90, 0})));
         };
       },
       1},
      {"a team gains a part and loses one while a part of another stands still",
       [](RetainedCompositor& c, const ObjectRef& stage) {
         ObjectRef teams[2];
         for (auto& team : teams) {
           team = c.Create(ObjectKind::ContainerVisual);
           stage->InsertAtTop(team);
         }
         auto mover = Sprite(c, {10, 10, 0}, {20, 20}, Colour(c, {255, 200, 60, 0}));
         auto leaving = Sprite(c, {40, 50, 0}, {16, 16}, Colour(c, {255, 0, 60, 200}));
         teams[0]->InsertAtTop(mover);
         teams[0]->InsertAtTop(leaving);
         teams[1]->InsertAtTop(Sprite(c, {250, 40, 0}, {20, 20}, Colour(c, {255, 90, 0, 90})));
         return [&c, team = teams[0], mover, leaving](int k) {
           mover->Set(prop::Offset, Vector3{10.0f + 3.7f * k, 10, 0});
           if (k == 3)
             team->InsertAtBottom(Sprite(c, {60, 20, 0}, {14, 14}, Colour(c, {255, 0, 160, 0})));
           if (k == 6) team->Remove(leaving);
         };
       },
       1,
       // (250, 40) to (270, 60) on the stage at (2, 3), at scale 1.5.
       {380, 66, 406, 93}},
      {"a pair moves, rests out of the boxes while another part moves, and moves again",
       [](RetainedCompositor& c, const ObjectRef& stage) {
         auto pair = c.Create(ObjectKind::ContainerVisual);
         pair->Set(prop::Size, Vector2{40, 40});
         // Turned, so that a picture of it painted through its transform
         // shows other edges than the pair drawn as it is.
         pair->Set(prop::RotationAngle, 0.4);
         pair->InsertAtTop(Sprite(c, {0, 0, 0}, {14, 30}, Colour(c, {255, 200, 0, 90})));
         pair->InsertAtTop(Sprite(c, {9, 12, 0}, {20, 11}, Colour(c, {200, 0, 120, 240})));
         stage->InsertAtTop(pair);
         auto far = Sprite(c, {220, 50, 0}, {12, 12}, Colour(c, {255, 30, 30, 30}));
         stage->InsertAtTop(far);
         return [pair, far](int k) {
           bool moving = k < 3 || k >= 6;
           if (moving) pair->Set(prop::Offset, Vector3{10.0f + 4.3f * k, 20.0f + 0.6f * k, 0});
           far->Set(prop::Offset, Vector3{220.0f + 2.1f * k, 50, 0});
         };
       },
       1},
      {"parts move over a still backdrop, a spot that stops painting and a part that paints "
       "nothing until it grows",
       [](RetainedCompositor& c, const ObjectRef& stage) {
         // Shown but of no size: it changes at every frame and paints nothing.
         auto ghost = Sprite(c, {150, 60, 0}, {0, 0}, Colour(c, {255, 250, 250, 0}));
         stage->InsertAtTop(ghost);
         stage->InsertAtTop(Sprite(c, {0, 0, 0}, {300, 95}, Colour(c, {200, 40, 70, 120})));
         auto turned = Sprite(c, {120, 20, 0}, {60, 40}, Colour(c, {160, 240, 200, 60}));
         turned->Set(prop::RotationAngle, 0.3);
         stage->InsertAtTop(turned);
         auto spot = Sprite(c, {108, 36, 0}, {8, 8}, Colour(c, {255, 0, 200, 90}));
         stage->InsertAtTop(spot);
         auto mover = Sprite(c, {100, 30, 0}, {18, 18}, Colour(c, {200, 250, 250, 250}));
         stage->InsertAtTop(mover);
         return [ghost, spot, mover](int k) {
           mover->Set(prop::Offset, Vector3{100.0f + 2.3f * k, 30.0f + 0.9f * k, 0});
           ghost->Set(prop::Offset, Vector3{150.0f + k, 60, 0});
           if (k == 6) spot->Set(prop::Size, Vector2{0, 0});
           if (k == 9) ghost->Set(prop::Size, Vector2{10, 10});
         };
       },
       1,
       {},
       3},
      {"a mover passes a part whose shadow lies two visuals deep",
       [shadowed](RetainedCompositor& c, const ObjectRef& stage) {
         auto part = c.Create(ObjectKind::LayerVisual);
         part->Set(prop::Offset, Vector3{90, 20, 0});
         part->Set(prop::Size, Vector2{60, 60});
         auto inner = c.Create(ObjectKind::ContainerVisual);
         inner->Set(prop::Offset, Vector3{4, 2, 0});
         inner->InsertAtTop(shadowed(c, {0, 0, 0}));
         part->InsertAtTop(inner);
         stage->InsertAtTop(part);
         auto mover = Sprite(c, {40, 30, 0}, {10, 10}, Colour(c, {255, 20, 200, 20}));
         stage->InsertAtTop(mover);
         return [mover](int k) { mover->Set(prop::Offset, Vector3{40.0f + 6.1f * k, 30, 0}); };
       },
       1},
      {"more moving parts than boxes",
       [](RetainedCompositor& c, const ObjectRef& stage) {
         std::vector<ObjectRef> parts;
         for (int i = 0; i < 14; ++i) {
           parts.push_back(Sprite(c, {4.0f + 22 * (i % 7), 8.0f + 60 * (i / 7), 0}, {6, 6},
                                  Colour(c, {255, 200, std::uint8_t(15 * i), 40})));
           stage->InsertAtTop(parts.back());
         }
         return [parts](int k) {
           for (std::size_t i = 0; i < parts.size(); ++i)
             parts[i]->Set(prop::Offset, Vector3{4.0f + 22 * (i % 7), 8.0f + 60 * (i / 7) + k, 0});
         };
       },
       1},
  };
  for (const Scene& scene : scenes) {
    SCOPED_TRACE(scene.Name);
    RetainedCompositor c;
    auto root = c.Create(ObjectKind::ContainerVisual);
    auto stage = c.Create(ObjectKind::ContainerVisual);
    stage->Set(prop::Offset, Vector3{2, 3, 0});
    // A clip off the pixels' edges that cuts the squares off at the right:
    // an inset one, or a rounded box's outline at every other scene.
    stage->Set(prop::Size, Vector2{300, 95});
    ObjectRef clip;
    if ((&scene - scenes) % 2 == 0) {
      clip = c.Create(ObjectKind::InsetClip);
      clip->Set(prop::LeftInset, 1.3);
      clip->Set(prop::TopInset, 0.7);
      clip->Set(prop::RightInset, 11.1);
    } else {
      auto rounded = c.Create(ObjectKind::RoundedRectangleGeometry);
      rounded->Set(prop::Offset, Vector2{1.3f, 0.7f});
      rounded->Set(prop::Size, Vector2{287.6f, 94});
      rounded->Set(prop::CornerRadius, Vector2{12, 12});
      clip = c.Create(ObjectKind::GeometricClip);
      clip->Set(prop::Geometry, rounded);
    }
    stage->Set(prop::Clip, clip);
    root->InsertAtTop(stage);
    auto step = scene.Build(c, stage);
    // The same tree under a layer, which is not a plain container: the
    // renderer reads no parts in it and draws it whole at every frame.
    auto wholeRoot = c.Create(ObjectKind::LayerVisual);
    wholeRoot->Set(prop::Size, Vector2{320, 100});
    wholeRoot->InsertAtTop(root);
    FrameRenderer frames, whole;
    std::vector<std::uint8_t> before;
    for (int k = 0; k < 10; ++k) {
      SCOPED_TRACE(testing::Message() << "frame " << k);
      step(k);
      RowSpan rows = frames.Render(*root, k / 30.0, 480, 150, 1.5);
      const Pixels& got = frames.Picture();
      whole.Render(*wholeRoot, k / 30.0, 480, 150, 1.5);
      // Painted through a turn, a picture's pixels round a level or two
      // apart under a clip of several boxes than under one of the whole.
      const auto& drawnWhole = *whole.Picture().Bgra;
      int most = 0;
      for (std::size_t i = 0; i < drawnWhole.size(); ++i)
        most = std::max(most, std::abs(int{(*got.Bgra)[i]} - int{drawnWhole[i]}));
      ASSERT_LE(most, 2) << "differs from the frame drawn whole";
      const auto& boxes = frames.Boxes();
      EXPECT_LE(boxes.size(), FrameRenderer::kMostBoxes);
      for (std::size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_FALSE(boxes[i].Empty());
        EXPECT_LE(rows.Top, boxes[i].Top);
        EXPECT_GE(rows.Bottom, boxes[i].Bottom);
        for (std::size_t j = i + 1; j < boxes.size(); ++j)
          EXPECT_FALSE(boxes[i].Left < boxes[j].Right && boxes[j].Left < boxes[i].Right &&
                       boxes[i].Top < boxes[j].Bottom && boxes[j].Top < boxes[i].Bottom)
              << "boxes " << i << " and " << j << " overlap";
      }
      if (k >= 2) {
        EXPECT_GE(boxes.size(), scene.FewestBoxes);
        for (const PixelBox& b : boxes)
          EXPECT_FALSE(b.Left < scene.Untouched.Right && scene.Untouched.Left < b.Right &&
                       b.Top < scene.Untouched.Bottom && scene.Untouched.Top < b.Bottom)
              << "a box reaches the still part";
      }
      if (k == 9) {
        EXPECT_GE(frames.GroundFrames(), scene.GroundFrames);
      }
      if (!before.empty()) {
        int outside = 0;
        for (int y = 0; y < got.Height; ++y)
          for (int x = 0; x < got.Width; ++x) {
            bool in = std::any_of(boxes.begin(), boxes.end(), [&](const PixelBox& b) {
              return b.Left <= x && x < b.Right && b.Top <= y && y < b.Bottom;
            });
            auto at = static_cast<std::size_t>(y * got.Width + x) * 4;
            if (!in && std::memcmp(got.Bgra->data() + at, before.data() + at, 4) != 0) ++outside;
          }
        EXPECT_EQ(outside, 0) << "pixels changed outside the boxes";
      }
      before = *got.Bgra;
    }
  }
}

TEST(PixelFiltersTest, BlurKeepsMassAndColourFiltersMatchTheirMatrices) {
  Pixels dot = Pixels::Make(21, 21);
  for (int k = 0; k < 4; ++k) dot.Row(10)[10 * 4 + k] = 255;
  for (double sigma : {1.0, 3.0}) {
    Pixels b = GaussianBlur(dot, sigma);
    double sum = 0;
    for (int y = 0; y < 21; ++y)
      for (int x = 0; x < 21; ++x) sum += b.Row(y)[x * 4 + 3];
    EXPECT_NEAR(sum, 255, 255 * 0.08) << sigma;
    EXPECT_EQ(b.Row(10)[9 * 4 + 3], b.Row(10)[11 * 4 + 3]) << "symmetric";
  }
  Pixels red = Pixels::Make(1, 1);
  (*red.Bgra) = {0, 0, 255, 255};
  float m[20];
  HueRotationMatrix(0, m);
  EXPECT_EQ(*ColourMatrix(red, m).Bgra, *red.Bgra);
  HueRotationMatrix(180, m);
  auto turned = *ColourMatrix(red, m).Bgra;
  EXPECT_LT(turned[2], 60);
  EXPECT_GT(turned[1], 60) << "red turns towards cyan";
}

// Premultiplied pixels of every alpha, in runs of one colour and alone.
Pixels Mottled(int w, int h) {
  Pixels p = Pixels::Make(w, h);
  unsigned seed = 7;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* q = p.Row(y) + x * 4;
      if (x % 9 < 4 && x > 0) {
        std::copy(q - 4, q, q);
        continue;
      }
      seed = seed * 1103515245 + 12345;
      int a = (seed >> 8) % 256;
      if (x % 13 == 0) a = 0;
      q[3] = static_cast<std::uint8_t>(a);
      for (int k = 0; k < 3; ++k)
        q[k] = static_cast<std::uint8_t>(a ? ((seed >> (12 + 5 * k)) % (a + 1)) : 0);
    }
  return p;
}

// The filters' short cuts (kept results per colour and per byte and alpha,
// transparent pixels skipped) against the plain formulas, pixel by pixel.
TEST(PixelFiltersTest, ShortCutsMatchThePlainFormulas) {
  Pixels in = Mottled(61, 17);
  // A picture's colours are looked up once worked out; one row (a palette)
  // runs its colours in blocks; one pixel alone is worked out in full.
  float hue[20], hue2[20];
  HueRotationMatrix(75, hue);
  HueRotationMatrix(-160, hue2);
  float grey[20] = {0.21f, 0.21f, 0.21f, 0, 0.72f, 0.72f, 0.72f, 0, 0.07f, 0.07f,
                    0.07f, 0,     0,     0, 0,     1,     0,     0, 0,     0};
  float lifted[20] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.2f, -0.3f, 0.1f, 0.8f, 0, 0, 0, 0.25f};
  Pixels row{in.Width * in.Height, 1, in.Bgra};
  for (const float(*m)[20] : {&hue, &hue2, &grey, &lifted}) {
    Pixels turned = ColourMatrix(in, *m), inRow = ColourMatrix(row, *m);
    for (int y = 0; y < in.Height; ++y)
      for (int x = 0; x < in.Width; ++x) {
        const std::uint8_t* q = in.Row(y) + x * 4;
        Pixels one = Pixels::Make(1, 1);
        std::copy(q, q + 4, one.Bgra->begin());
        Pixels alone = ColourMatrix(one, *m);
        for (int k = 0; k < 4; ++k) {
          ASSERT_EQ(turned.Row(y)[x * 4 + k], (*alone.Bgra)[k]) << x << "," << y;
          ASSERT_EQ((*inRow.Bgra)[(y * in.Width + x) * 4 + k], (*alone.Bgra)[k]) << x << "," << y;
        }
      }
  }
  // Transfers that move from frame to frame, more than are kept, and back,
  // of a picture held elsewhere too (as a kept one is), whose transfers
  // are kept: the second round finds the first one's.
  Pixels held = in;
  for (int step = 0; step < 24; ++step) {
    SCOPED_TRACE(testing::Message() << "transfer " << step);
    float k = static_cast<float>(step % 12);
    // Every other one linear (a tint), as the characters' flowing colours are.
    const bool linear = step % 2 == 1;
    const float amp[3] = {1, 0.8f + 0.03f * k, 1.2f},
                ex[3] = {linear ? 1 : 2.2f, 1, linear ? 1 : 0.45f + 0.05f * k},
                off[3] = {0, 0.1f, -0.05f};
    // A picture's transfers go through tables of results; a row's (a
    // palette's) colours are each worked out once.
    Pixels gamma = GammaTransfer(in, amp, ex, off), gammaRow = GammaTransfer(row, amp, ex, off);
    for (int y = 0; y < in.Height; ++y)
      for (int x = 0; x < in.Width; ++x) {
        const std::uint8_t* q = in.Row(y) + x * 4;
        const std::uint8_t* r = gammaRow.Bgra->data() + (y * in.Width + x) * 4;
        double a = q[3] / 255.0;
        for (int ch = 0; ch < 3; ++ch) {
          int want = q[2 - ch];
          if (a > 0) {
            double v =
                amp[ch] * std::pow(std::clamp(q[2 - ch] / 255.0 / a, 0.0, 1.0), double(ex[ch])) +
                off[ch];
            want = static_cast<int>(std::nearbyint(std::clamp(v, 0.0, 1.0) * a * 255));
          }
          ASSERT_EQ(gamma.Row(y)[x * 4 + 2 - ch], want) << x << "," << y << " channel " << ch;
          ASSERT_EQ(r[2 - ch], want) << x << "," << y << " channel " << ch << " in a row";
        }
        ASSERT_EQ(gamma.Row(y)[x * 4 + 3], q[3]);
        ASSERT_EQ(r[3], q[3]);
      }
    if (step >= 12) {
      EXPECT_EQ(gamma.Bgra, GammaTransfer(in, amp, ex, off).Bgra) << "kept";
    }
  }
  // The same bytes in a picture of its own are worked out anew.
  Pixels copy = Pixels::Copy(in), alsoCopy = copy;
  const float amp[3] = {1, 1, 1}, ex[3] = {2.2f, 2.2f, 2.2f}, off[3] = {0, 0, 0};
  EXPECT_NE(GammaTransfer(copy, amp, ex, off).Bgra, GammaTransfer(in, amp, ex, off).Bgra);
  EXPECT_EQ(*GammaTransfer(copy, amp, ex, off).Bgra, *GammaTransfer(in, amp, ex, off).Bgra);
}

// The colour filter of the built-in characters: at rest it is its input,
// drawn once; moving, each step as the filters alone compute it.
TEST(PixelFiltersTest, ColourGraphAtRestIsItsInput) {
  auto hue2 = Effect::HueRotation("Hue2", std::string("src2"));
  auto gray = Effect::Luminance("Gray", hue2, 0.2125f, 0.7154f, 0.0721f);
  auto graph = Effect::Gamma(
      "Tr", Effect::Arithmetic("Sat", Effect::HueRotation("Hue0", std::string("src")), gray, 1, 0),
      1);
  Pixels in = Mottled(40, 12);
  std::map<std::string, int> asked;
  auto source = [&](const std::string& name) {
    ++asked[name];
    return in;
  };
  Pixels out = RunEffect(*graph, source, {});
  EXPECT_EQ(out.Bgra, in.Bgra) << "passed through, not copied";
  EXPECT_EQ(asked, (std::map<std::string, int>{{"src", 1}}));

  // Half saturation, a turned hue and a transfer: as the filters compute them,
  // of a picture of many colours and of one of few (which is worked out
  // per colour), each held elsewhere too, as a kept picture is.
  std::map<std::string, double> values{{"Sat.Source1Amount", 0.5},
                                       {"Sat.Source2Amount", 0.5},
                                       {"Hue0.Angle", 40},
                                       {"Hue2.Angle", 40},
                                       {"Tr.RedAmplitude", 0.9}};
  auto property = [&](const std::string& name) -> Value {
    auto it = values.find(name);
    return it == values.end() ? Value{} : Value{it->second};
  };
  Pixels tile = Mottled(5, 3), few = Pixels::Make(40, 12);
  for (int y = 0; y < few.Height; ++y)
    for (int x = 0; x < few.Width; ++x)
      std::copy(tile.Row(y % 3) + x % 5 * 4, tile.Row(y % 3) + x % 5 * 4 + 4, few.Row(y) + x * 4);
  for (const Pixels& picture : {in, few}) {
    Pixels moving = RunEffect(
        *graph, std::map<std::string, Pixels>{{"src", picture}, {"src2", picture}}, property);
    float m[20];
    HueRotationMatrix(40, m);
    Pixels turned = ColourMatrix(picture, m);
    const float lum[20] = {0.2125f, 0.2125f, 0.2125f, 0,       0.7154f, 0.7154f, 0.7154f,
                           0,       0.0721f, 0.0721f, 0.0721f, 0,       0,       0,
                           0,       1,       0,       0,       0,       0};
    const float c4[4] = {0, 0.5f, 0.5f, 0};
    const float amp[3] = {0.9f, 1, 1}, ex[3] = {1, 1, 1}, off[3] = {0, 0, 0};
    Pixels want = GammaTransfer(Arithmetic(turned, ColourMatrix(turned, lum), c4), amp, ex, off);
    EXPECT_EQ(*moving.Bgra, *want.Bgra);
    // Two sources that are different pictures are worked out pixel by pixel.
    Pixels other = Pixels::Copy(picture);
    Pixels mixed = RunEffect(
        *graph, std::map<std::string, Pixels>{{"src", picture}, {"src2", other}}, property);
    EXPECT_EQ(*mixed.Bgra, *want.Bgra);
  }
}

// A graph that is one line of colour steps runs over a kept picture's
// colours in one go: the same bytes as the filters one after another on
// the whole picture, whatever the steps (identities left out, sums clamped,
// transparent pixels lit or not, not a number), and of a picture of many
// colours too, which runs step by step. Where a run tells where its result
// holds anything, every pixel outside that box is clear.
TEST(PixelFiltersTest, ColourLinesMatchTheirStepsOneAfterAnother) {
  auto matrix = [](std::string name, EffectSource source, std::vector<float> m) {
    auto n = std::make_shared<EffectNode>();
    n->Name = std::move(name);
    n->Type = EffectType::ColorMatrix;
    n->Sources = {std::move(source)};
    n->Properties = {std::move(m), 1u, false};
    return EffectRef(n);
  };
  // The characters' filter: linear light, a hue, a saturation, a transfer.
  auto figure = [] {
    auto hue = Effect::HueRotation("Hue", Effect::Gamma("In", std::string("src"), 2.2f));
    auto gray = Effect::Luminance("Gray", Effect::HueRotation("Hue2", std::string("src")), 0.2125f,
                                  0.7154f, 0.0721f);
    auto sat = Effect::Arithmetic("Sat", hue, gray, 1, 0);
    return Effect::Gamma("Out", Effect::Gamma("Tr", sat, 1), 0.45454544f);
  }();
  const std::vector<float> harsh = {2.5f, -1, 0.5f, 0, -0.8f, 1.7f, 0, 0,    0.3f,  0.4f,
                                    -2,   0,  0,    0, 0,     1,    0, 0.2f, -0.1f, 0};
  const std::vector<float> lit = {1, 0, 0, 0,    0, 1,     0,    0,    0, 0,
                                  1, 0, 0, 0.2f, 0, 0.85f, 0.1f, 0.3f, 0, 0.25f};
  float hue40[20], hueNaN[20];
  HueRotationMatrix(40, hue40);
  HueRotationMatrix(std::nan(""), hueNaN);
  const float one[3] = {1, 1, 1}, none[3] = {0, 0, 0}, in22[3] = {2.2f, 2.2f, 2.2f},
              out45[3] = {0.45454544f, 0.45454544f, 0.45454544f};
  using Steps = std::function<Pixels(const Pixels&)>;
  struct Case {
    const char* what;
    EffectRef graph;
    std::map<std::string, double> values;
    Steps want;
  };
  const Case cases[] = {
      {"the figures' filter with its hue turned",
       figure,
       {{"Hue.Angle", 40}, {"Hue2.Angle", 40}},
       [&](const Pixels& p) {
         return GammaTransfer(ColourMatrix(GammaTransfer(p, one, in22, none), hue40), one, out45,
                              none);
       }},
      {"and a tint after it, each channel its own",
       figure,
       {{"Hue.Angle", -75},
        {"Tr.RedAmplitude", 0.8},
        {"Tr.GreenOffset", 0.15},
        {"Tr.BlueAmplitude", 1.3}},
       [&](const Pixels& p) {
         float turned[20];
         HueRotationMatrix(-75, turned);
         const float amp[3] = {0.8f, 1, 1.3f}, off[3] = {0, 0.15f, 0};
         return GammaTransfer(
             GammaTransfer(ColourMatrix(GammaTransfer(p, one, in22, none), turned), amp, one, off),
             one, out45, none);
       }},
      {"at rest, but for the light: transfers alone",
       figure,
       {},
       [&](const Pixels& p) {
         return GammaTransfer(GammaTransfer(p, one, in22, none), one, out45, none);
       }},
      {"a hue alone, over the same colours not in linear light",
       Effect::HueRotation("Hue", std::string("src")),
       {{"Hue.Angle", 40}},
       [&](const Pixels& p) { return ColourMatrix(p, hue40); }},
      {"a hue that is not a number",
       Effect::HueRotation("Hue", std::string("src")),
       {{"Hue.Angle", std::nan("")}},
       [&](const Pixels& p) { return ColourMatrix(p, hueNaN); }},
      {"sums beyond 0 .. 1, clamped, then a power",
       Effect::Gamma("G", matrix("M", std::string("src"), harsh), 0.7f),
       {},
       [&](const Pixels& p) {
         float m[20];
         std::copy(harsh.begin(), harsh.end(), m);
         const float ex[3] = {0.7f, 0.7f, 0.7f};
         return GammaTransfer(ColourMatrix(p, m), one, ex, none);
       }},
      {"an alpha offset lights transparent pixels, twice over",
       matrix("M2", matrix("M1", std::string("src"), lit), lit),
       {},
       [&](const Pixels& p) {
         float m[20];
         std::copy(lit.begin(), lit.end(), m);
         return ColourMatrix(ColourMatrix(p, m), m);
       }},
  };
  Pixels tile = Mottled(7, 5), few = Pixels::Make(35, 20), many = Mottled(40, 12);
  for (int y = 0; y < few.Height; ++y)
    for (int x = 0; x < few.Width; ++x)
      std::copy(tile.Row(y % 5) + x % 7 * 4, tile.Row(y % 5) + x % 7 * 4 + 4, few.Row(y) + x * 4);
  // Few colours within a clear rim, as a figure's part is drawn.
  Pixels framed = Pixels::Make(50, 30);
  for (int y = 0; y < 14; ++y)
    std::copy(few.Row(y) + 3 * 4, few.Row(y) + 30 * 4, framed.Row(y + 9) + 12 * 4);
  auto clearOutside = [](const Pixels& p, const PixelBox& box) {
    for (int y = 0; y < p.Height; ++y)
      for (int x = 0; x < p.Width; ++x)
        if ((x < box.Left || x >= box.Right || y < box.Top || y >= box.Bottom) &&
            (p.Row(y)[x * 4] | p.Row(y)[x * 4 + 1] | p.Row(y)[x * 4 + 2] | p.Row(y)[x * 4 + 3]))
          return false;
    return true;
  };
  int told = 0;
  // A result still held (painted later, or kept) is never written over by
  // the next one, of another graph over the same picture.
  Pixels held;
  std::vector<std::uint8_t> heldBytes;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto property = [&](const std::string& name) -> Value {
      auto it = c.values.find(name);
      return it == c.values.end() ? Value{} : Value{it->second};
    };
    // Each picture held here too, as a kept picture is; twice over, as
    // frames go by.
    for (const Pixels& picture : {few, many, few, framed})
      for (int frame = 0; frame < 2; ++frame) {
        Pixels got = RunEffect(*c.graph, std::map<std::string, Pixels>{{"src", picture}}, property);
        Pixels want = c.want(Pixels::Copy(picture));
        ASSERT_EQ(got.Width, picture.Width);
        ASSERT_EQ(got.Height, picture.Height);
        ASSERT_EQ(*got.Bgra, *want.Bgra) << (picture == few ? "few" : "many") << " colours";
        // A graph drawn frame after frame asks for what it worked out once.
        std::optional<PixelBox> content;
        Pixels again = RunEffect(
            c.graph, [&](const std::string&) { return picture; }, property, &content);
        ASSERT_EQ(*again.Bgra, *want.Bgra) << "planned";
        if (content) {
          EXPECT_TRUE(clearOutside(want, *content)) << content->Left << "," << content->Top << " - "
                                                    << content->Right << "," << content->Bottom;
          told += picture == framed && content->Right - content->Left <= 27 &&
                  content->Bottom - content->Top <= 14;
        }
        if (held.Bgra) {
          ASSERT_EQ(*held.Bgra, heldBytes) << "held from before";
        }
      }
    held = RunEffect(*c.graph, std::map<std::string, Pixels>{{"src", few}}, property);
    heldBytes = *held.Bgra;
  }
  EXPECT_GT(told, 0) << "no run told where a framed picture's result lies";
  // A graph made anew, perhaps where a gone one was, asks for its own names.
  for (const char* name : {"A", "B", "A", "B"}) {
    auto graph = Effect::HueRotation(name, std::string("src"));
    auto property = [](const std::string& n) { return n == "B.Angle" ? Value{40.0} : Value{}; };
    Pixels got = RunEffect(
        graph, [&](const std::string&) { return few; }, property);
    Pixels want = std::string(name) == "B" ? ColourMatrix(Pixels::Copy(few), hue40) : few;
    EXPECT_EQ(*got.Bgra, *want.Bgra) << name;
  }
  // A line whose steps all rest passes the picture through.
  Pixels rest = RunEffect(*Effect::Gamma("T", Effect::HueRotation("H", std::string("src")), 1),
                          std::map<std::string, Pixels>{{"src", few}}, {});
  EXPECT_EQ(rest.Bgra, few.Bgra);
}

TEST(PixelFiltersTest, AlphaBlurIsTheBlurredPicturesAlphaOverItsReach) {
  Pixels p = Pixels::Make(64, 48);
  for (int y = 20; y < 26; ++y)
    for (int x = 30; x < 34; ++x)
      for (int k = 0; k < 4; ++k) p.Row(y)[x * 4 + k] = 180;
  EXPECT_EQ(AlphaBounds(p.Bgra->data(), 64, 48, 64 * 4), (BlurRegion{30, 20, 34, 26}));
  for (double sigma : {0.0, 1.5, 4.0}) {
    std::vector<std::uint8_t> alpha;
    BlurRegion r = BlurAlpha(p.Bgra->data(), 64, 48, 64 * 4, sigma, alpha);
    ASSERT_EQ(alpha.size(), static_cast<std::size_t>((r.Right - r.X) * (r.Bottom - r.Y)));
    Pixels full = GaussianBlur(p, sigma);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        bool inside = x >= r.X && x < r.Right && y >= r.Y && y < r.Bottom;
        int a =
            inside ? alpha[static_cast<std::size_t>((y - r.Y) * (r.Right - r.X) + (x - r.X))] : 0;
        ASSERT_NEAR(a, full.Row(y)[x * 4 + 3], 1) << sigma << " at " << x << "," << y;
      }
  }
  Pixels clear = Pixels::Make(8, 8);
  std::vector<std::uint8_t> none;
  EXPECT_EQ(BlurAlpha(clear.Bgra->data(), 8, 8, 32, 3, none), (BlurRegion{}));
}

// The content's box is found from the pixels alone, whichever byte of a
// pixel is set, at the picture's edges too, and a row or column is read
// only where content may lie.
TEST(PixelFiltersTest, ContentBoxOfAPicture) {
  constexpr int kW = 21, kH = 7;
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> set;  // pixels (x, y) with one byte set
    RowSpan rows;                          // that content may lie in
    ColumnSpan within;
    RowSpan wantRows;
    ColumnSpan wantColumns;
  };
  const Case cases[] = {
      {"nothing", {}, {0, kH}, {0, kW}, {kH, kH}, {}},
      {"one pixel", {{9, 3}}, {0, kH}, {0, kW}, {3, 4}, {9, 10}},
      {"both corners", {{0, 0}, {kW - 1, kH - 1}}, {0, kH}, {0, kW}, {0, kH}, {0, kW}},
      {"a wide row and a narrow one", {{2, 1}, {17, 1}, {8, 5}}, {0, kH}, {0, kW}, {1, 6}, {2, 18}},
      {"rows further out than the rest",
       {{11, 0}, {4, 3}, {15, 6}},
       {0, kH},
       {0, kW},
       {0, kH},
       {4, 16}},
      {"within a box", {{6, 2}, {12, 4}}, {1, 6}, {5, 14}, {2, 5}, {6, 13}},
      {"within a box past the picture", {{20, 6}}, {-4, 40}, {-3, 99}, {6, 7}, {20, 21}},
      {"a box that holds none of it", {}, {1, 6}, {5, 14}, {kH, kH}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Pixels p = Pixels::Make(kW, kH);
    int byte = 0;
    for (auto [x, y] : c.set) p.Row(y)[x * 4 + (byte++ % 4)] = 1;
    RowSpan rows = ContentRows(p, c.rows, c.within);
    EXPECT_EQ(rows, c.wantRows);
    EXPECT_EQ(ContentColumns(p, rows, c.within), c.wantColumns);
    if (c.within == ColumnSpan{0, kW}) {
      EXPECT_EQ(ContentRows(p), c.wantRows);
    }
  }
  Pixels none{4, 2, nullptr};
  EXPECT_EQ(ContentColumns(none, {0, 2}, {0, 4}), ColumnSpan{}) << "no bytes: no content";
}

TEST(PixelFiltersTest, PicturesAreTransparentWhateverTheirBytesHeldBefore) {
  for (int round = 0; round < 3; ++round) {
    Pixels p = Pixels::Make(17, 9);
    for (auto b : *p.Bgra) ASSERT_EQ(b, 0) << round;
    std::fill(p.Bgra->begin(), p.Bgra->end(), 0xAB);  // given back to the pool when dropped
  }
  // A copy takes a pooled buffer without clearing it first: every byte is the source's.
  Pixels source = Mottled(17, 9);
  for (int round = 0; round < 2; ++round) {
    Pixels copy = Pixels::Copy(source);
    EXPECT_NE(copy.Bgra, source.Bgra);
    ASSERT_EQ(*copy.Bgra, *source.Bgra) << round;
    std::fill(copy.Bgra->begin(), copy.Bgra->end(), 0xAB);
  }
  Pixels none{4, 2, nullptr};
  EXPECT_EQ(*Pixels::Copy(none).Bgra, std::vector<std::uint8_t>(32, 0)) << "no bytes: transparent";
  Pixels smaller = Pixels::Make(3, 3);
  EXPECT_EQ(smaller.Bgra->size(), 36u);
  Pixels empty = Pixels::Make(-2, 5);
  EXPECT_TRUE(empty.Bgra->empty());
}

// A thread that let go of its drawing scratch (as the cast's thread does
// after its checks) draws the same pictures as before, from a larger
// picture to a smaller and back, and a picture it held meanwhile still
// comes back to it clear.
TEST(PixelFiltersTest, ScratchLetGoOfDrawsTheSamePictures) {
  std::thread([] {
    RetainedCompositor c;
    auto content = c.Create(ObjectKind::ContainerVisual);
    content->InsertAtTop(Sprite(c, {12, 12, 0}, {16, 16}, Colour(c, {255, 0, 0, 0})));
    auto root = c.Create(ObjectKind::LayerVisual);
    root->Set(prop::Size, Vector2{40, 40});
    root->InsertAtTop(Sprite(c, {0, 0, 0}, {40, 40}, BlurOf(c, content, 4.0).Brush));
    auto shadow = c.Create(ObjectKind::DropShadow);
    shadow->Set(prop::BlurRadius, 8.0);
    root->Set(prop::Shadow, shadow);
    Pixels large = Mottled(96, 80), small = Mottled(21, 13);
    auto draw = [&] {
      std::vector<std::uint8_t> alpha;
      BlurAlpha(large.Bgra->data(), 96, 80, 96 * 4, 3.5, alpha);
      return std::make_tuple(*GaussianBlur(large, 3.5).Bgra, *GaussianBlur(small, 1.2).Bgra, alpha,
                             *CairoRenderer::Render(*root, 0, 48, 48, 1).Bgra);
    };
    const auto first = draw();
    Pixels held = Pixels::Make(17, 9);
    std::fill(held.Bgra->begin(), held.Bgra->end(), 0xAB);
    LetGoOfDrawingScratch();
    held = Pixels();  // back to the pool after it was emptied
    for (auto b : *Pixels::Make(17, 9).Bgra) ASSERT_EQ(b, 0);
    EXPECT_TRUE(draw() == first);
    LetGoOfDrawingScratch();
    LetGoOfDrawingScratch();  // twice, or with nothing made, is nothing
    EXPECT_TRUE(draw() == first);
  }).join();
}

TEST(PngTest, RoundTripsAndRefusesNonsense) {
  Pixels p = Pixels::Make(3, 2);
  (*p.Bgra)[0] = 10;
  (*p.Bgra)[3] = 255;
  base::testing::ScratchFolder folder;
  std::string path = folder / "rig_png_roundtrip.png";
  ASSERT_TRUE(WritePng(p, path).ok());
  auto back = ReadPng(path);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back->Bgra, *p.Bgra);
  EXPECT_FALSE(DecodePng("not a png").ok());
  EXPECT_FALSE(ReadPng(path + ".missing").ok());
}

// The signature and a header chunk alone: what the header says is refused
// before any picture data is looked for.
std::string PngHeaderOnly(std::uint32_t w, std::uint32_t h, int depth, int colour) {
  std::string out("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (std::uint32_t v : {w, h})
    for (int shift : {24, 16, 8, 0}) out += static_cast<char>((v >> shift) & 0xFF);
  out += static_cast<char>(depth);
  out += static_cast<char>(colour);
  out += std::string(3, '\0') + std::string(4, '\0');  // methods, then a CRC
  return out;
}

TEST(PngTest, RefusesByTheHeaderBeforeDecoding) {
  struct Case {
    std::string bytes;
    const char* error;  // null: the header passes (its missing data fails later)
  } cases[] = {
      {"\x89PNG\r\n\x1a\n", "png: no header chunk"},
      {PngHeaderOnly(0, 5, 8, 6), "png: a picture side of 0 or past 2^31 - 1 pixels"},
      {PngHeaderOnly(0x80000000u, 5, 8, 6), "png: a picture side of 0 or past 2^31 - 1 pixels"},
      {PngHeaderOnly(4, 4, 16, 3), "png: bit depth 16 with colour type 3"},
      {PngHeaderOnly(4, 4, 8, 5), "png: unknown colour type 5"},
      {PngHeaderOnly(16385, 1, 1, 0), "png: 16385 x 1 px, more than 16384 px on a side"},
      // The picture of 16,384 pixels a side at one bit each is 32 KB on disk
      // and would be 1 GiB decoded.
      {PngHeaderOnly(16384, 16384, 1, 0), "png: 16384 x 16384 px need more than 64 MiB decoded"},
      {PngHeaderOnly(4096, 4097, 8, 6), "png: 4096 x 4097 px need more than 64 MiB decoded"},
      {PngHeaderOnly(4096, 4096, 8, 6), nullptr},
      {PngHeaderOnly(16384, 1024, 8, 2), nullptr},
  };
  for (const auto& c : cases) {
    auto header = ReadPngHeader(c.bytes);
    auto decoded = DecodePng(c.bytes);
    ASSERT_FALSE(decoded.ok());
    if (c.error) {
      EXPECT_EQ(decoded.error().message, c.error);
    } else {
      ASSERT_TRUE(header.ok()) << header.error().message;
      EXPECT_TRUE(PngFits(*header).ok());
      EXPECT_EQ(decoded.error().message.rfind("png: ", 0), 0u);
    }
  }
  EXPECT_EQ(ReadPngHeader("GIF89a").error().message, "png: not a PNG file");
  auto header = ReadPngHeader(PngHeaderOnly(300, 20, 4, 0));
  ASSERT_TRUE(header.ok());
  EXPECT_EQ(header->Width, 300);
  EXPECT_EQ(header->Height, 20);
  EXPECT_EQ(header->BitDepth, 4);
  EXPECT_EQ(header->ColourType, 0);
}

TEST(PngTest, ScalesDownToTheLimitAsItDecodes) {
  Pixels p = Pixels::Make(40, 20);
  for (std::size_t i = 0; i < p.Bgra->size(); i += 4) (*p.Bgra)[i + 3] = (*p.Bgra)[i] = 255;
  auto bytes = EncodePng(p);
  ASSERT_TRUE(bytes.ok());
  struct Case {
    int limit, width, height;
  } cases[] = {{0, 40, 20}, {40, 40, 20}, {100, 40, 20}, {10, 10, 5}, {1, 1, 1}};
  for (const auto& c : cases) {
    auto decoded = DecodePng(*bytes, c.limit);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->Width, c.width) << c.limit;
    EXPECT_EQ(decoded->Height, c.height) << c.limit;
    EXPECT_EQ((*decoded->Bgra)[0], 255) << c.limit;
  }
}

// An end asked while a frame is drawn cuts the frame short at the next
// shape, and frames after it draw nothing; without it, all is drawn.
TEST(CairoRendererTest, AnEndAskedMidFrameStopsTheDrawing) {
  RetainedCompositor c;
  auto root = c.Create(ObjectKind::ContainerVisual);
  // Eight shapes side by side, drawn left to right.
  for (int i = 0; i < 8; ++i) {
    auto shapes = c.Create(ObjectKind::ShapeVisual);
    shapes->Set(prop::Offset, Vector3{static_cast<float>(i * 8), 0, 0});
    shapes->Set(prop::Size, Vector2{8, 8});
    auto geometry = c.Create(ObjectKind::PathGeometry);
    geometry->Set(prop::Path, PathRef(Path([](PathData& d) {
                    d.Move({0, 0});
                    d.Line({8, 0});
                    d.Line({8, 8});
                    d.Line({0, 8});
                    d.Close();
                  })));
    auto sprite = c.Create(ObjectKind::SpriteShape);
    sprite->Set(prop::Geometry, geometry);
    sprite->Set(prop::FillBrush, Colour(c, {255, 255, 0, 0}));
    shapes->InsertAtTop(sprite);
    root->InsertAtTop(shapes);
  }
  auto drawnShapes = [](const Pixels& p) {
    int n = 0;
    for (int i = 0; i < 8; ++i) n += At(p, i * 8 + 4, 4).A == 255;
    return n;
  };
  struct Reset {
    ~Reset() { StopDrawingWhen(nullptr); }
  } reset;
  // The end comes while the third shape is being reached.
  int looks = 0;
  bool asked = false;
  StopDrawingWhen([&] {
    if (++looks == 7) asked = true;
    return asked;
  });
  Pixels cut = CairoRenderer::Render(*root, 0, 64, 8, 1);
  EXPECT_GT(drawnShapes(cut), 0);
  EXPECT_LT(drawnShapes(cut), 8);
  FrameRenderer frames;
  frames.Render(*root, 0, 64, 8, 1);
  EXPECT_EQ(drawnShapes(frames.Picture()), 0) << "nothing once the end was asked";
  StopDrawingWhen(nullptr);
  EXPECT_EQ(drawnShapes(CairoRenderer::Render(*root, 0, 64, 8, 1)), 8);
}

// What an end cuts short is not kept for later frames: an offscreen picture
// stopped half way, or the effect over it, which is then not run at all.
// Wherever the end comes, the next frame drawn without one is whole.
TEST(CairoRendererTest, WhatAnEndCutsShortIsNotKept) {
  struct Reset {
    ~Reset() { StopDrawingWhen(nullptr); }
  } reset;
  int cut = 0;
  for (int at = 1; at <= 8; ++at) {
    SCOPED_TRACE("the end at look " + std::to_string(at));
    RetainedCompositor c;
    auto content = c.Create(ObjectKind::ContainerVisual);
    content->InsertAtTop(Sprite(c, {10, 10, 0}, {20, 20}, Colour(c, {255, 255, 0, 0})));
    auto root = Sprite(c, {0, 0, 0}, {40, 40}, BlurOf(c, content, 1).Brush);
    int looks = 0;
    StopDrawingWhen([&] { return ++looks >= at; });
    cut += At(CairoRenderer::Render(*root, 0, 40, 40, 1), 20, 20).A == 0;
    StopDrawingWhen(nullptr);
    EXPECT_GT(At(CairoRenderer::Render(*root, 0, 40, 40, 1), 20, 20).A, 200);
  }
  EXPECT_GT(cut, 1) << "the end came after the drawing each time";
}

// A frame that would take seconds stops at its processor budget: between
// shapes, and inside one shape whose gradient alone costs more (cairo adds
// each stop past all those before it). What was drawn before the budget was
// spent stays, the frame says it overran, and the next frame of cheap
// content is drawn whole.
TEST(CairoRendererTest, AFrameStopsAtItsProcessorBudget) {
  struct Case {
    const char* what;
    int columns, stops;
  } cases[] = {{"many shapes", static_cast<int>(400 * kSlowFrames), 4000},
               {"one shape", 1, static_cast<int>(60000 * std::sqrt(kSlowFrames))}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    RetainedCompositor c;
    auto ramp = c.Create(ObjectKind::LinearGradientBrush);
    for (int i = 0; i < k.stops; ++i) {
      auto stop = c.Create(ObjectKind::ColorStop);
      stop->Set(prop::Offset, static_cast<double>(i) / k.stops);
      stop->Set(prop::Color, Color{255, 255, 0, 0});
      ramp->InsertAtTop(stop);
    }
    // One column a pixel wide for each shape, all of one brush.
    auto root = c.Create(ObjectKind::ContainerVisual);
    for (int x = 0; x < k.columns; ++x)
      root->InsertAtTop(Sprite(c, {static_cast<float>(x), 0, 0}, {1, 4}, ramp));
    Pixels p = CairoRenderer::Render(*root, 0, k.columns, 4, 1);
    EXPECT_TRUE(LastFrameCost().Overran);
    EXPECT_EQ(At(p, k.columns - 1, 2).A, 0) << "the last shape is not drawn";
    if (k.columns > 1) {
      EXPECT_EQ(At(p, 0, 2).A, 255) << "the first shape is";
    }
  }
  RetainedCompositor c;
  Pixels whole =
      CairoRenderer::Render(*Sprite(c, {0, 0, 0}, {4, 4}, Colour(c, {255, 0, 0, 255})), 0, 4, 4, 1);
  EXPECT_FALSE(LastFrameCost().Overran);
  EXPECT_EQ(At(whole, 3, 3).A, 255);
}

// A frame that ran out of its budget names the visual it ran out in: one
// shape whose edges cross every row, drawn by cairo in one fill with no look
// at the clock inside it, not the cheap visual after it, whose beginning
// finds the time spent; a frame within its budget names none.
TEST(CairoRendererTest, AFrameOverItsBudgetNamesTheVisualItRanOutIn) {
  RetainedCompositor c;
  // About four times the unoptimised build's budget here.
  const int segments = 30000;
  const float side = 1000;
  auto geometry = c.Create(ObjectKind::PathGeometry);
  geometry->Set(prop::Path, PathRef(Path([&](PathData& d) {
                  d.Move({0, 0});
                  for (int i = 0; i < segments; ++i)
                    d.Line({static_cast<float>(i * 37 % 1000), i % 2 ? 0 : side});
                  d.Close();
                })));
  auto fill = c.Create(ObjectKind::SpriteShape);
  fill->Set(prop::Geometry, geometry);
  fill->Set(prop::FillBrush, Colour(c, {255, 0, 0, 255}));
  auto costly = c.Create(ObjectKind::ShapeVisual);
  costly->Set(prop::Size, Vector2{side, side});
  costly->InsertAtTop(fill);
  auto cheap = Sprite(c, {0, 0, 0}, {4, 4}, Colour(c, {255, 0, 0, 255}));
  auto root = c.Create(ObjectKind::ContainerVisual);
  root->InsertAtTop(costly);
  root->InsertAtTop(cheap);
  (void)CairoRenderer::Render(*root, 0, 1000, 1000, 1);
  auto overrun = LastFrameOverrun();
  ASSERT_TRUE(overrun.has_value());
  EXPECT_EQ(overrun->Visual.get(), costly.get());
  EXPECT_GT(overrun->Seconds, kFrameSeconds);
  {
    // Drawn as a sheet of a hundred frames' worth at once, the same frame
    // keeps within its budget.
    FramesAtOnce sheet(100);
    (void)CairoRenderer::Render(*root, 0, 1000, 1000, 1);
    EXPECT_FALSE(LastFrameOverrun().has_value());
    EXPECT_FALSE(LastFrameCost().Overran);
  }
  root->Remove(costly);
  (void)CairoRenderer::Render(*root, 0, 1000, 1000, 1);
  EXPECT_FALSE(LastFrameOverrun().has_value());
}

}  // namespace
}  // namespace oskel::rig::gfx
