#include "motion/vocabulary/pack_info.h"

#include <cmath>

#include "motion/vocabulary/geometry.h"

namespace oskel::motion {
namespace {

// The sizes follow the body fill when it is a real fraction. A fill of 1 or
// more, NaN, or one of 0 or less (which would make boxes infinite or
// negative) takes the full-body sizes.
bool partialFill(double fill) {
  return fill > 0 && fill < 1;
}

}  // namespace

double PackInfo::CharacterSize() const {
  return partialFill(BodyFill) ? std::round(14 / BodyFill) : 17;
}

double PackInfo::HoveredSize() const {
  return partialFill(BodyFill) ? std::round(30 / BodyFill) : 30;
}

double PackInfo::Stride() const {
  return partialFill(BodyFill) ? 24 : 21;
}

std::pair<double, double> PackInfo::Box(double width) const {
  return {width, FaceRig ? width * 3.35 / 3.1 : width};
}

int PackInfo::Drawing(long long index) const {
  if (Count <= 0) return 0;
  return static_cast<int>(((index % Count) + Count) % Count);
}

PackInfo PackInfo::Default() {
  return {"gradient", 0.704, 22, false};
}
PackInfo PackInfo::Scripted() {
  return {"gradient2", 0.704, 14, false};
}

bool PackInfo::operator==(const PackInfo& o) const {
  return Id == o.Id && sameNumber(BodyFill, o.BodyFill) && Count == o.Count && FaceRig == o.FaceRig;
}

std::string PackInfo::toString() const {
  return "PackInfo { Id = " + Id + ", BodyFill = " + formatNumber(BodyFill) +
         ", Count = " + std::to_string(Count) + ", FaceRig = " + (FaceRig ? "True" : "False") +
         ", CharacterSize = " + formatNumber(CharacterSize()) +
         ", HoveredSize = " + formatNumber(HoveredSize()) + ", Stride = " + formatNumber(Stride()) +
         " }";
}

}  // namespace oskel::motion

std::size_t std::hash<oskel::motion::PackInfo>::operator()(
    const oskel::motion::PackInfo& p) const noexcept {
  std::size_t h = std::hash<std::string>{}(p.Id);
  h ^= std::hash<oskel::motion::Num>{}(p.BodyFill) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h ^= static_cast<std::size_t>(p.Count) * 31 + (p.FaceRig ? 1 : 0) + (h << 6) + (h >> 2);
  return h;
}
