#pragma once
// Effect descriptions for effect factories: hue rotation, luminance (a
// colour matrix), arithmetic composite, gamma transfer and Gaussian blur,
// with their properties by index and the names under which they animate
// (name + "." + property, such as "Blur.BlurAmount").

#include <string>

#include "rig/comp/composition.h"

namespace oskel::rig::gfx {

using comp::EffectRef;
using comp::EffectSource;

struct Effect {
  static EffectRef HueRotation(std::string name, EffectSource source);
  static EffectRef Luminance(std::string name, EffectSource source, float r, float g, float b);
  static EffectRef Arithmetic(std::string name, EffectSource source1, EffectSource source2,
                              float amount1, float amount2);
  static EffectRef Gamma(std::string name, EffectSource source, float exponent);
  static EffectRef Blur(std::string name, EffectSource source);
};

}  // namespace oskel::rig::gfx
