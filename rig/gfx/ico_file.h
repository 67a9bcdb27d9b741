#pragma once
// Windows icon files (.ico): one picture per size, as the shell and
// LoadImage pick from. Pictures up to 255 pixels a side are kept as 32-bit
// bitmaps with their transparency mask, which every reader of icons takes;
// a 256-pixel picture as PNG, as Windows stores its large icons.

#include <string>
#include <vector>

#include "base/expected.h"
#include "rig/comp/values.h"

namespace oskel::rig::gfx {

// The bytes of an icon holding `pictures` (premultiplied BGRA, each square,
// 1 to 256 pixels a side, no two of one size), in the order given.
base::Expected<std::string> EncodeIco(const std::vector<comp::Pixels>& pictures);
base::Status WriteIco(const std::vector<comp::Pixels>& pictures, const std::string& path);

}  // namespace oskel::rig::gfx
