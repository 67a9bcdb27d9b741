/*
 * Runs a table of user and GL values through the choice, then checks one log line word for word.
 */
#include "settings/logic/renderer_choice.h"

#include <gtest/gtest.h>

namespace oskel::settings {
namespace {

using Opt = std::optional<std::string>;

TEST(RendererChoice, SoftwareGlAndNoGlDrawWithCairoAndTheUsersChoiceAlwaysStands) {
  struct Case {
    Opt user, gl, ask;
  };
  // The radeonsi row holds "LLVM" but not "llvmpipe", so it fails if the match is ever loosened to
  // the shorter word.
  const Case cases[] = {
      {std::nullopt, "llvmpipe (LLVM 15.0.6, 256 bits)", "cairo"},
      {"", "softpipe", "cairo"},
      {std::nullopt, "Software Rasterizer", "cairo"},
      {std::nullopt, "GDI Generic", "cairo"},
      {std::nullopt, std::nullopt, "cairo"},
      {std::nullopt, "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", std::nullopt},
      {std::nullopt, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", std::nullopt},
      // The user's own, whatever GL is.
      {"gl", "llvmpipe (LLVM 15.0.6, 256 bits)", std::nullopt},
      {"cairo", "NVIDIA GeForce RTX 3060/PCIe/SSE2", std::nullopt},
      {"vulkan", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto choice = RendererChoice::For(c.user, c.gl);
    EXPECT_EQ(choice.Ask, c.ask) << c.user.value_or("(unset)") << " / " << c.gl.value_or("no GL");
    // rfind from position 0 can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(choice.Reason.rfind("renderer: ", 0), 0u) << choice.Reason;
  }
  // With no GL either, the line still gives the user's value as the reason.
  EXPECT_EQ(RendererChoice::For("ngl", std::nullopt).Reason, "renderer: GSK_RENDERER=ngl, as set");
}

}  // namespace
}  // namespace oskel::settings
