/*
 * Scales body and eye boxes from box units to DIPs and works out how much of a head shows past a
 * screen edge.
 */
#include "motion/stage/body_shape.h"

#include <algorithm>
#include <cmath>

namespace oskel::motion {

double BodyShape::Larger() const {
  // The floor keeps the result positive even for an empty body.
  return std::max(0.05, std::max(Body.Width, Body.Height));
}

Box BodyShape::Scale(const Box& box, double factor) {
  return {box.X * factor, box.Y * factor, box.Width * factor, box.Height * factor};
}

BodyShape BodyShape::At(double size) const {
  BodyShape out{Scale(Body, size), std::nullopt};
  if (Eyes) out.Eyes = Scale(*Eyes, size);
  return out;
}

BodyShape BodyShape::Fallback(double fill) {
  if (!(fill > 0 && fill <= 1)) fill = 0.704;
  // Splits the rest evenly: a fill of 0.704 leaves 0.148 on each side.
  double margin = (1 - fill) * 0.5;
  return {Box{margin, margin, fill, fill}, std::nullopt};
}

std::string BodyShape::toString() const {
  return "BodyShape { Body = " + Body.toString() + ", Eyes = " + (Eyes ? Eyes->toString() : "") +
         ", Larger = " + formatNumber(Larger()) + " }";
}

double EdgeMetrics::Reveal(const Box& body, const std::optional<Box>& eyes,
                           common::ScreenEdge edge) {
  bool bottom = edge == common::ScreenEdge::Bottom;
  double e = bottom ? body.Height : body.Width;
  // Written as a negation so that NaN gives 0 too.
  if (!(e > 0)) return 0;
  if (eyes && eyes->Width > 0) {
    if (bottom) {
      // From the body's top to below the eyes, plus 4. A body at Y 2, 20 high, with eyes at Y 6, 4
      // high, needs 12, within the limits 9 and 17.
      double need = eyes->Y + eyes->Height - body.Y + 4;
      return std::min(0.85 * e, std::max(0.45 * e, need));
    }
    double need = body.X + body.Width - eyes->X + 2;
    return std::min(0.65 * e, std::max(0.4 * e, need));
  }
  return 0.5 * e;
}

}  // namespace oskel::motion

std::size_t std::hash<oskel::motion::BodyShape>::operator()(
    const oskel::motion::BodyShape& s) const noexcept {
  std::size_t h = std::hash<oskel::motion::Box>{}(s.Body);
  // A shape without eyes hashes as its body alone; equal shapes get equal hashes.
  if (s.Eyes)
    h ^= std::hash<oskel::motion::Box>{}(*s.Eyes) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}
