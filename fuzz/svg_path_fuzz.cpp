// SVG path data. Property: an outline read and written out reads back as
// the same outline (written, it gives the same text again), and the shape
// helpers take whatever was read.

#include <cmath>

#include "fuzz/fuzz_check.h"
#include "rig/gfx/svg_path.h"

using namespace oskel;
using namespace oskel::rig;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.size() > 16 * 1024) return 0;
  gfx::PathData path;
  try {
    path = gfx::SvgPath::Read(text);
  } catch (const gfx::PathFormatError&) {
    return 0;
  }
  auto figures = gfx::PathShape::Cubics(path);
  std::vector<std::size_t> counts;
  for (const auto& f : figures) counts.push_back(f.Cubics.size() + 1);
  gfx::PathShape::Padded(figures, counts);
  gfx::PathShape::Structure(path);

  bool finite = true;
  for (const auto& s : path.Segments)
    for (auto p : {s.A, s.B, s.C}) finite = finite && std::isfinite(p.X) && std::isfinite(p.Y);
  if (!finite) return 0;
  std::string written = path.toString();
  gfx::PathData again;
  try {
    again = gfx::SvgPath::Read(written);
  } catch (const gfx::PathFormatError&) {
    fuzz::Check(false, "a written outline reads back");
  }
  fuzz::Check(again.toString() == written, "a written outline reads back as itself");
  return 0;
}
