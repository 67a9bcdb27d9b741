// oskel-rig-still --pack <dir> [--state all|<word>] [--time 1.1] [--size 92] [--scale 1] --out
// <dir> oskel-rig-still --pack <dir> --inspect
//
// Draws every character of a pack, frozen at a time, one PNG per character,
// state and variant; or lists each performance's name, length, what it
// could not draw and the approximations it used.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/json_writer.h"
#include "rig/comp/retained_tree.h"
#include "rig/gfx/cairo_renderer.h"
#include "rig/gfx/graphics.h"
#include "rig/pack.h"
#include "rig/traced/traced_scene.h"

namespace {

using namespace oskel;

// Returns 2, which main passes on as the exit status, so a caller can tell bad arguments from the
// 1 of a failed load or drawing.
int Usage() {
  std::fprintf(stderr,
               "usage: oskel-rig-still --pack <dir> [--state all|<word>] [--time 1.1] [--size 92] "
               "[--scale 1] --out <dir>\n"
               "       oskel-rig-still --pack <dir> --inspect\n");
  return 2;
}

// Gives "a; b" for two items and "-" for none, so that a column of the inspect listing is never
// blank.
std::string Join(const std::vector<std::string>& items) {
  std::string s;
  for (const auto& i : items) s += (s.empty() ? "" : "; ") + i;
  return s.empty() ? "-" : s;
}

}  // namespace

int main(int argc, char** argv) {
  std::string packDir, out, state = "all";
  double time = 1.1, size = 92, scale = 1;
  bool inspect = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument and moves `i` past it, so it is not read as an option. At the end of
    // the line it gives an empty string, which leaves --pack empty and turns --size into 0; both
    // are refused below.
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--pack")
      packDir = value();
    else if (a == "--out")
      out = value();
    else if (a == "--state")
      state = value();
    else if (a == "--time")
      time = std::atof(value().c_str());
    else if (a == "--size")
      size = std::atof(value().c_str());
    else if (a == "--scale")
      scale = std::atof(value().c_str());
    else if (a == "--inspect")
      inspect = true;
    else
      return Usage();
  }
  // The ranges are written as negated conditions so that a NaN, which atof accepts, is refused
  // too. An output directory is needed only for drawing.
  if (packDir.empty() || (!inspect && out.empty()) || !(size > 0 && size <= 2048) ||
      !(scale > 0 && scale <= 8))
    return Usage();

  std::shared_ptr<rig::Pack> pack;
  try {
    pack = rig::Pack::Load(packDir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pack '%s' did not load: %s\n", packDir.c_str(), e.what());
    return 1;
  }
  if (!inspect) {
    if (auto made = base::createDirectories(out); !made.ok()) {
      std::fprintf(stderr, "%s: %s\n", out.c_str(), made.error().message.c_str());
      return 1;
    }
  }
  // Declared before the graphics, which are built on it, and so destroyed after them.
  rig::comp::RetainedCompositor compositor;
  rig::gfx::Graphics graphics(compositor);
  rig::traced::ScenePack scenePack{pack->Folder, pack->Rig};
  int failures = 0, drawn = 0;
  for (int index = 0; index < static_cast<int>(pack->Characters.size()); ++index) {
    // The catalog runs parallel to the characters, by index, and gives each state word its number
    // of variants.
    for (const auto& [word, variants] : pack->Catalog[static_cast<std::size_t>(index)].States) {
      if (state != "all" && state != word) continue;
      auto parsed = rig::ParseState(word);
      // A word that names no known state is passed over and does not count as a failure.
      if (!parsed) continue;
      for (int variant = 0; variant < variants; ++variant) {
        std::string name = pack->PerformanceName(index, *parsed, variant);
        // The try covers a single variant: a bad one is reported and counted, and the rest are
        // still drawn.
        try {
          auto bytes =
              base::readFileLimited(pack->Folder + "/" + name, rig::Pack::kPerformanceFileLimit);
          // Results that carry an error are turned into exceptions here and below, so every
          // failure reaches the one handler that counts it.
          if (!bytes) throw std::runtime_error(bytes.error().message);
          auto performance = rig::traced::Performance::Load(*bytes);
          rig::traced::SceneOptions options;
          options.Size = size;
          options.Scale = scale;
          options.Time = time;
          // Inspecting builds the scene as well, because the unsupported parts and the notes are
          // read from the built scene.
          auto scene =
              rig::traced::TracedScene::Build(graphics, nullptr, scenePack, *performance, options);
          if (inspect) {
            std::printf("%s\t%s\t%.3f s%s\tUnsupported: %s\tNotes: %s\n", name.c_str(),
                        scene->Name.c_str(), scene->Duration, scene->Once ? " once" : "",
                        Join(scene->Unsupported).c_str(), Join(scene->Notes).c_str());
          } else {
            // Rounded up so that a part of a pixel at the right or bottom edge is not cut off:
            // 92.3 wide at scale 1.5 is 138.45, which gives 139 pixels.
            int w = static_cast<int>(std::ceil(scene->Size.X * scale)),
                h = static_cast<int>(std::ceil(scene->Size.Y * scale));
            auto pixels = rig::gfx::CairoRenderer::Render(*scene->Visual, 0, w, h, scale);
            // A frame stopped at its budget shows only part of the drawing.
            if (rig::gfx::LastFrameCost().Overran)
              throw std::runtime_error("the frame takes more than " +
                                       base::formatShortestDouble(rig::gfx::kFrameSeconds) +
                                       " s of processor time");
            // For pack "p", the second character, state "s" and its first variant this gives
            // p-1-s-0.png; index and variant both count from 0.
            std::string file = out + "/" + pack->Id + "-" + std::to_string(index) + "-" + word +
                               "-" + std::to_string(variant) + ".png";
            if (auto written = rig::gfx::WritePng(pixels, file); !written.ok())
              throw std::runtime_error(written.error().message);
            ++drawn;
          }
          // The scene goes before the performance it was built from.
          scene->Release();
          performance->Dispose();
        } catch (const std::exception& e) {
          ++failures;
          std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
        }
      }
    }
  }
  if (!inspect) std::printf("%d pictures in %s, %d failed\n", drawn, out.c_str(), failures);
  // One failed variant is enough for status 1, even though the other pictures have been written.
  return failures == 0 ? 0 : 1;
}
