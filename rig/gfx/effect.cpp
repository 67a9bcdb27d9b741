/*
 * Builds effect nodes as data: property values held by index, and a mapping from animatable names
 * to those indexes. A shared helper fills in the name, type and sources, then each factory adds
 * its properties and names. The two go together, so moving a value means changing its mapped index
 * too.
 */
#include "rig/gfx/effect.h"

#include <memory>

namespace oskel::rig::gfx {

using comp::EffectMapping;
using comp::EffectNode;
using comp::EffectType;

namespace {

std::shared_ptr<EffectNode> Node(std::string name, EffectType type,
                                 std::vector<EffectSource> sources) {
  auto n = std::make_shared<EffectNode>();
  n->Name = std::move(name);
  n->Type = type;
  n->Sources = std::move(sources);
  return n;
}

}  // namespace

EffectRef Effect::HueRotation(std::string name, EffectSource source) {
  auto n = Node(std::move(name), EffectType::HueRotation, {std::move(source)});
  n->Properties = {0.0f};
  n->Mapping["Angle"] = {0, EffectMapping::Direct};
  return n;
}

EffectRef Effect::Luminance(std::string name, EffectSource source, float r, float g, float b) {
  auto n = Node(std::move(name), EffectType::ColorMatrix, {std::move(source)});
  // Five rows of four: what red, green, blue and alpha each add to the output, then a constant
  // row. Every colour output becomes r*R + g*G + b*B, so pure red with r = 0.2 gives a grey of
  // 0.2, and alpha passes through.
  n->Properties = {std::vector<float>{r, r, r, 0, g, g, g, 0, b, b, b, 0, 0, 0, 0, 1, 0, 0, 0, 0},
                   1u, false};
  return n;
}

EffectRef Effect::Arithmetic(std::string name, EffectSource source1, EffectSource source2,
                             float amount1, float amount2) {
  auto n = Node(std::move(name), EffectType::ArithmeticComposite,
                {std::move(source1), std::move(source2)});
  // The vector's order follows the names mapped below. The product and offset terms start at 0,
  // leaving amount1 * source1 + amount2 * source2.
  n->Properties = {std::vector<float>{0, amount1, amount2, 0}, true};
  n->Mapping["MultiplyAmount"] = {0, EffectMapping::VectorX};
  n->Mapping["Source1Amount"] = {0, EffectMapping::VectorY};
  n->Mapping["Source2Amount"] = {0, EffectMapping::VectorZ};
  n->Mapping["Offset"] = {0, EffectMapping::VectorW};
  return n;
}

EffectRef Effect::Gamma(std::string name, EffectSource source, float exponent) {
  auto n = Node(std::move(name), EffectType::GammaTransfer, {std::move(source)});
  // Each channel takes four slots: amplitude, exponent, offset and a flag that gets no name. Blue
  // is channel 2, so its exponent sits at 4 * 2 + 1 = 9. Alpha's values leave it unchanged.
  for (int c = 0; c < 3; ++c)
    n->Properties.insert(n->Properties.end(), {1.0f, exponent, 0.0f, false});
  n->Properties.insert(n->Properties.end(), {1.0f, 1.0f, 0.0f, true});
  n->Properties.push_back(true);  // clamp output
  const char* channels[] = {"Red", "Green", "Blue", "Alpha"};
  for (int c = 0; c < 4; ++c) {
    n->Mapping[std::string(channels[c]) + "Amplitude"] = {4 * c, EffectMapping::Direct};
    n->Mapping[std::string(channels[c]) + "Exponent"] = {4 * c + 1, EffectMapping::Direct};
    n->Mapping[std::string(channels[c]) + "Offset"] = {4 * c + 2, EffectMapping::Direct};
  }
  return n;
}

EffectRef Effect::Blur(std::string name, EffectSource source) {
  auto n = Node(std::move(name), EffectType::GaussianBlur, {std::move(source)});
  // Only the first value has a name to animate by; the other two stay as set here.
  n->Properties = {1.0f, 1u, 0u};
  n->Mapping["BlurAmount"] = {0, EffectMapping::Direct};
  return n;
}

}  // namespace oskel::rig::gfx
