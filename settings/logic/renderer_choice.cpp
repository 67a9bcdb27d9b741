/*
 * Tests its two optional inputs in a fixed order, the user's value, a missing GL name, then a
 * software match, and the first that applies decides both fields.
 */
#include "settings/logic/renderer_choice.h"

#include <algorithm>
#include <cctype>

namespace oskel::settings {

bool RendererChoice::Software(std::string_view gl) {
  std::string lower(gl);
  // Each byte is taken as unsigned char because std::tolower is undefined for negative values.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Mesa's llvmpipe, softpipe and swrast ("Software Rasterizer"), and the
  // GL 1.1 driver Windows has without a vendor's.
  for (std::string_view name :
       {"llvmpipe", "softpipe", "swrast", "software rasterizer", "gdi generic"})
    if (lower.find(name) != std::string::npos) return true;
  return false;
}

RendererChoice RendererChoice::For(const std::optional<std::string>& user,
                                   const std::optional<std::string>& gl) {
  // An empty value falls through to the GL tests: "" with "softpipe" still asks for cairo.
  if (user && !user->empty()) return {std::nullopt, "renderer: GSK_RENDERER=" + *user + ", as set"};
  if (!gl) return {"cairo", "renderer: no GL here: cairo"};
  if (Software(*gl)) return {"cairo", "renderer: GL is drawn in software (" + *gl + "): cairo"};
  return {std::nullopt, "renderer: GL on " + *gl + ": GTK's own choice"};
}

}  // namespace oskel::settings
