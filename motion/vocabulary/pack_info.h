#pragma once
// The few facts about the worn pack that layout needs.

#include <cstddef>
#include <string>
#include <utility>

namespace oskel::motion {

struct PackInfo {
  std::string Id;
  double BodyFill = 0.704;  // fraction of a character's box its body fills
  int Count = 0;            // drawings in the pack
  bool FaceRig = false;     // face-rig characters: the box is taller than wide

  // Side of a character's box in the closed pill: a 14 DIP body.
  double CharacterSize() const;
  // Side of a hovered character's box.
  double HoveredSize() const;
  // Distance between neighbouring heads in a wing.
  double Stride() const;
  // (width, height) of a character box of the given width.
  std::pair<double, double> Box(double width) const;
  // Any face number mapped onto a drawing of the pack; 0 for an empty pack.
  int Drawing(long long index) const;

  static PackInfo Default();   // "gradient", the fallback with no pack loaded
  static PackInfo Scripted();  // "gradient2", the scripted scenarios' pack

  bool operator==(const PackInfo& o) const;
  std::string toString() const;
};

}  // namespace oskel::motion

template <>
struct std::hash<oskel::motion::PackInfo> {
  std::size_t operator()(const oskel::motion::PackInfo& p) const noexcept;
};
