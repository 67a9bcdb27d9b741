/*
 * Prepares nothing and returns an empty string, with no folder named.
 */
#include "rig/gfx/fonts/font_setup.h"

namespace oskel::rig::gfx {

std::string PrepareTextFonts() {
  return {};
}

}  // namespace oskel::rig::gfx
