// oskel-icon-build --pack <dir> [--character 0] [--state idle] [--time 1.1] --out <file.ico>...
//
// Draws one character of a built pack, frozen at a time, at every size the
// Windows shell asks of a program's icon (16, 20, 24, 32, 48 and 256
// pixels) and writes the pictures as an icon file to each --out: the
// programs' icon resource and the tray's icon files are that picture.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "rig/comp/retained_tree.h"
#include "rig/gfx/cairo_renderer.h"
#include "rig/gfx/graphics.h"
#include "rig/gfx/ico_file.h"
#include "rig/pack.h"
#include "rig/traced/traced_scene.h"

namespace {

using namespace oskel;

// The pictures reach WriteIco in this order, smallest first.
constexpr int kSides[] = {16, 20, 24, 32, 48, 256};

// Gives exit status 2 for a command line that can't be used, so main can return its result
// directly; a failure while loading, drawing or writing gives 1 instead.
int Usage() {
  std::fprintf(stderr,
               "usage: oskel-icon-build --pack <dir> [--character 0] [--state idle] [--time 1.1] "
               "--out <file.ico>...\n");
  return 2;
}

// The character drawn to fill a square of `side` pixels, centred.
rig::comp::Pixels Draw(rig::gfx::Graphics& graphics, const rig::traced::ScenePack& scenePack,
                       rig::traced::Performance& performance, double time, int side) {
  rig::traced::SceneOptions options;
  options.Size = side;
  options.Scale = 1;
  options.Time = time;
  auto scene = rig::traced::TracedScene::Build(graphics, nullptr, scenePack, performance, options);
  // The scene's size may be fractional, so it is rounded up; otherwise the last partly covered row
  // or column would be cut off.
  int w = static_cast<int>(std::ceil(scene->Size.X)),
      h = static_cast<int>(std::ceil(scene->Size.Y));
  // The picture has to be rendered before Release, while the scene still holds its visual; from
  // here on only the pixels are used.
  auto drawn = rig::gfx::CairoRenderer::Render(*scene->Visual, 0, w, h, 1);
  scene->Release();
  auto square = rig::comp::Pixels::Make(side, side);
  // Integer division rounds toward zero: with side 48, a width of 40 gives left 4, a width of 49
  // gives 0 and a width of 51 gives -1. The range checks below drop whatever falls outside the
  // square, so a negative offset can't write before a row.
  const int left = (side - w) / 2, top = (side - h) / 2;
  for (int y = 0; y < h; ++y) {
    const int to = top + y;
    if (to < 0 || to >= side) continue;
    for (int x = 0; x < w; ++x) {
      const int across = left + x;
      if (across < 0 || across >= side) continue;
      // A pixel is four bytes in both pictures, hence the factor of 4 on each x.
      std::copy_n(drawn.Row(y) + x * 4, 4, square.Row(to) + across * 4);
    }
  }
  return square;
}

}  // namespace

int main(int argc, char** argv) {
  std::string packDir, state = "idle";
  std::vector<std::string> outs;
  double time = 1.1;
  int character = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Steps i past the value it takes, so the loop doesn't read that value as an option. An option
    // at the end of the line gets an empty string, which for --pack leads to the usage text.
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--pack")
      packDir = value();
    else if (a == "--out")
      outs.push_back(value());
    else if (a == "--state")
      state = value();
    else if (a == "--time")
      time = std::atof(value().c_str());
    else if (a == "--character")
      character = std::atoi(value().c_str());
    else
      return Usage();
  }
  auto parsed = rig::ParseState(state);
  // Written as a negation so that NaN, which atof can return, is refused along with negative
  // times.
  if (packDir.empty() || outs.empty() || !parsed || !(time >= 0)) return Usage();
  try {
    auto pack = rig::Pack::Load(packDir);
    // Checked here because PerformanceName wraps its index: in a pack of three characters, 3 would
    // quietly draw character 0.
    if (character < 0 || character >= static_cast<int>(pack->Characters.size()))
      throw std::runtime_error("the pack has no character " + std::to_string(character));
    std::string name = pack->PerformanceName(character, *parsed, 0);
    auto bytes = base::readFileLimited(pack->Folder + "/" + name, rig::Pack::kPerformanceFileLimit);
    if (!bytes) throw std::runtime_error(name + ": " + bytes.error().message);
    auto performance = rig::traced::Performance::Load(*bytes);
    rig::comp::RetainedCompositor compositor;
    rig::gfx::Graphics graphics(compositor);
    rig::traced::ScenePack scenePack{pack->Folder, pack->Rig};
    std::vector<rig::comp::Pixels> pictures;
    // Every size is drawn before the first file is written, so a drawing that fails leaves all the
    // outputs untouched. The performance is disposed of after the last Draw, since each one builds
    // its scene from it.
    for (int side : kSides) pictures.push_back(Draw(graphics, scenePack, *performance, time, side));
    performance->Dispose();
    for (const auto& out : outs)
      if (auto written = rig::gfx::WriteIco(pictures, out); !written.ok())
        throw std::runtime_error(out + ": " + written.error().message);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "oskel-icon-build: %s\n", e.what());
    return 1;
  }
  return 0;
}
