#pragma once
// Which of GTK's renderers the window asks for. GTK's GL renderer on a
// software rasteriser (Mesa's llvmpipe on a machine without a GPU driver,
// a remote X display, Windows' own GDI driver) redraws each frame on all
// cores and holds far more memory than its cairo renderer, for the same
// pictures; so where GL is software, or cannot be made at all, the window
// is drawn with cairo. A GSK_RENDERER the user set is always theirs.

#include <optional>
#include <string>
#include <string_view>

namespace oskel::settings {

struct RendererChoice {
  // The renderer to ask GTK for (its GSK_RENDERER name); none leaves GTK
  // its own choice.
  std::optional<std::string> Ask;
  // The log's line: what was chosen and why.
  std::string Reason;
  bool operator==(const RendererChoice&) const = default;

  // `user`: GSK_RENDERER as the process found it (empty is not set);
  // `gl`: the GL renderer's name (GL_RENDERER), none when no GL context
  // could be made.
  static RendererChoice For(const std::optional<std::string>& user,
                            const std::optional<std::string>& gl);
  // Whether a GL renderer's name is one of the software rasterisers.
  static bool Software(std::string_view gl);
};

}  // namespace oskel::settings
