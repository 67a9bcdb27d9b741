#pragma once
// Compiles one drawing of our art into a performance: every element becomes
// a node (the root first), basic shapes become path data, presentation
// attributes that SVG inherits are resolved onto the shapes that paint with
// them, and SMIL animation children (<animate>, <animateTransform>) become
// key-frame tracks over the clip, their key times being fractions of it.

#include <array>
#include <string>
#include <string_view>

#include "base/json.h"
#include "rig/pack_build/svg_document.h"

namespace oskel::rig::packbuild {

struct ClipInfo {
  std::string Name;
  double Duration = 1;
  bool Once = false;
  std::string Pack;
  int Index = 0;
  std::string State;
  int Variant = 0;
};

class SvgCompiler {
 public:
  // The performance document. Throws `SvgError` naming the element's line
  // for what the rig could not play as written: an unknown animated
  // attribute, values and key times that disagree, key times that do not
  // run from 0 to 1 in order, a malformed number, transform or view box.
  static base::Json Compile(const SvgElement& root, const ClipInfo& clip);

  // "M x y …" path data of a basic shape, or none for other elements.
  static std::string ShapePath(const SvgElement& e);
  // An SVG transform list as the six numbers a b c d e f.
  static std::array<double, 6> Transform(std::string_view text);
};

}  // namespace oskel::rig::packbuild
