// The island pictures' costs: our PNG writer on a rendered island picture
// (1920 × 600, mostly transparent around the pill and its characters), our
// GIF writer on a 10 s recording (300 frames of 440 × 120), and the
// compositing and cut that every recorded frame goes through.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "island/pictures/gif.h"
#include "island/pictures/picture.h"
#include "island/pictures/recording.h"
#include "rig/comp/retained_tree.h"
#include "rig/gfx/cairo_renderer.h"

namespace {

using namespace oskel;
using namespace oskel::rig::comp;

// Builds the shape but attaches it to nothing: the caller inserts it, and so decides what it
// covers. The colour runs from `inner` at the centre to `outer` at the rim.
ObjectRef Ellipse(Compositor& c, Vector2 centre, Vector2 radius, Color inner, Color outer) {
  auto geometry = c.Create(ObjectKind::EllipseGeometry);
  geometry->Set(prop::Center, centre);
  geometry->Set(prop::Radius, radius);
  auto brush = c.Create(ObjectKind::RadialGradientBrush);
  // The pair type is spelled out because a braced list in a range-for needs one deducible element
  // type. Offset 0 goes in before offset 1.
  for (auto [offset, colour] : {std::pair<double, Color>{0, inner}, {1, outer}}) {
    auto stop = c.Create(ObjectKind::ColorStop);
    stop->Set(prop::Offset, offset);
    stop->Set(prop::Color, colour);
    brush->InsertAtTop(stop);
  }
  auto shape = c.Create(ObjectKind::SpriteShape);
  shape->Set(prop::Geometry, geometry);
  shape->Set(prop::FillBrush, brush);
  return shape;
}

// The island as the window shows it: a dark pill hanging from the top with
// ten round characters, each with a soft halo, and transparent around it.
// `shift` moves the characters (a frame of a recording).
Pixels Island(int width, int height, double scale, double shift) {
  RetainedCompositor c;
  auto root = c.Create(ObjectKind::ContainerVisual);
  root->Set(prop::Size, Vector2{static_cast<float>(width), static_cast<float>(height)});
  auto content = c.Create(ObjectKind::ShapeVisual);
  // The content is laid out in unscaled units and enlarged by its own Scale: at 1920 × 600 and
  // scale 2 it measures 960 × 300. Positions below are in these units, so one layout serves each
  // scale.
  content->Set(prop::Size,
               Vector2{static_cast<float>(width / scale), static_cast<float>(height / scale)});
  content->Set(prop::Scale, Vector3{static_cast<float>(scale), static_cast<float>(scale), 1});
  root->InsertAtTop(content);
  float w = static_cast<float>(width / scale);
  auto pill = c.Create(ObjectKind::RoundedRectangleGeometry);
  // The margins of 0.225 on both sides and the width of 0.55 add up to 1, which centres the pill.
  // For w = 960 it runs from 216 to 744. The corner radius of 32 is half the height, so the ends
  // are round.
  pill->Set(prop::Size, Vector2{w * 0.55f, 64});
  pill->Set(prop::Offset, Vector2{w * 0.225f, 0});
  pill->Set(prop::CornerRadius, Vector2{32, 32});
  auto ink = c.Create(ObjectKind::ColorBrush);
  ink->Set(prop::Color, Color::FromArgb(235, 12, 12, 14));
  auto pillShape = c.Create(ObjectKind::SpriteShape);
  pillShape->Set(prop::Geometry, pill);
  pillShape->Set(prop::FillBrush, ink);
  content->InsertAtTop(pillShape);
  for (int i = 0; i < 10; ++i) {
    // For w = 960 and no shift the centres run from 280 to 712 in steps of 48, so the last halo,
    // 26 wide on each side, ends at 738, inside the pill.
    float x = w * 0.25f + 40 + static_cast<float>(i) * w * 0.05f + static_cast<float>(shift);
    // The largest value is 40 + 9 * 20 = 220, which fits the byte; a few more characters would
    // wrap it.
    auto hue = static_cast<std::uint8_t>(40 + i * 20);
    // The halo goes in first so that the body, inserted on top of it, isn't tinted by it. Its
    // alpha falls from 90 to 0, which leaves no hard rim.
    content->InsertAtTop(Ellipse(c, {x, 34}, {26, 26}, Color::FromArgb(90, 255, 230, hue),
                                 Color::FromArgb(0, 255, 200, hue)));
    content->InsertAtTop(Ellipse(c, {x, 32}, {16, 18}, Color::FromArgb(255, 255, hue, 80),
                                 Color::FromArgb(255, 200, 60, hue)));
  }
  return rig::gfx::CairoRenderer::Render(*root, 0, width, height, 1);
}

void PngOfAnIslandPicture(benchmark::State& state) {
  Pixels picture = Island(1920, 600, 2, 0);
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The Straight step is inside the loop, so its cost is counted with the encoding.
    std::string file = island::Picture::EncodePng(island::Picture::Straight(picture));
    bytes = file.size();
    benchmark::DoNotOptimize(file.data());
  }
  // Throughput is measured on the raw pixels, 4 bytes each, not on the compressed file. The cast
  // comes first so that the product is computed in 64 bits.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1920 * 600 * 4);
  state.counters["file KiB"] = static_cast<double>(bytes) / 1024;
}
BENCHMARK(PngOfAnIslandPicture)->Unit(benchmark::kMillisecond);

std::vector<Pixels> Recording() {
  std::vector<Pixels> frames;
  for (int i = 0; i < 300; ++i) {
    // The sine keeps the shift within 20 units either way, and a full swing takes about 94 frames,
    // so neighbouring frames differ slightly.
    Pixels frame = Island(880, 120, 1, std::sin(i / 15.0) * 20);
    // The cut is centred: 220 + 440 + 220 = 880. The ground is laid under the frame before the
    // cut.
    frames.push_back(island::Picture::Crop(island::Picture::Over(frame, island::kFilmGround), 220,
                                           0, 440, 120, island::kFilmGround));
  }
  return frames;
}

void GifOfATenSecondRecording(benchmark::State& state) {
  // The library may call this function several times while it settles the iteration count. Being
  // static, the 300 frames are rendered once, on the first call and outside the timed loop.
  static const std::vector<Pixels> frames = Recording();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string file = island::Gif::Encode(frames, 30);
    bytes = file.size();
    benchmark::DoNotOptimize(file.data());
  }
  state.counters["file KiB"] = static_cast<double>(bytes) / 1024;
}
BENCHMARK(GifOfATenSecondRecording)->Unit(benchmark::kMillisecond);

void OverAndCropOfOneFrame(benchmark::State& state) {
  Pixels frame = Island(1920, 240, 2, 0);
  for (auto _ : state) {
    // The cut is centred again (500 + 920 + 500 = 1920), but Over works on the whole frame first,
    // which is why the throughput below counts 1920 × 240 pixels.
    Pixels cut = island::Picture::Crop(island::Picture::Over(frame, island::kFilmGround), 500, 0,
                                       920, 180, island::kFilmGround);
    benchmark::DoNotOptimize(cut.Bgra->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1920 * 240 * 4);
}
BENCHMARK(OverAndCropOfOneFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
