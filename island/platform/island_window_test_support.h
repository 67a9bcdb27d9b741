// A one-colour sprite on an island's composition tree, as the window tests
// of both systems draw one.
#pragma once

#include "rig/comp/retained_tree.h"

namespace oskel::island::testing {

inline rig::comp::ObjectRef SolidSprite(rig::comp::RetainedCompositor& compositor,
                                        rig::comp::Color color, rig::comp::Vector2 size) {
  auto sprite = compositor.Create(rig::comp::ObjectKind::SpriteVisual);
  auto brush = compositor.Create(rig::comp::ObjectKind::ColorBrush);
  brush->Set(rig::comp::prop::Color, color);
  sprite->Set(rig::comp::prop::Brush, brush);
  sprite->Set(rig::comp::prop::Size, size);
  return sprite;
}

}  // namespace oskel::island::testing
