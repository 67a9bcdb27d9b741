#pragma once
// The settings window's page words, on top of the shared lists: which page a
// request shows, where back leads and the heading over each page.

#include <optional>
#include <string>
#include <string_view>

#include "common/settings/settings_values.h"

namespace oskel::settings {

struct WindowPages : common::WindowPages {
  // One of "today", "recruit", "appearance", "general" (exact).
  static bool IsPage(std::optional<std::string_view> word);
  // The page to show for a requested word: "settings" goes to the last
  // settings pane (else "appearance"), a page word to itself, anything else
  // to "today".
  static std::string Resolve(std::optional<std::string_view> requested,
                             std::optional<std::string_view> lastSettingsPane);
  // Where the back button leads: none from "today", else "today".
  static std::optional<std::string> Back(std::string_view page);
  // The heading above a page in the current language; none for Today.
  static std::optional<std::string> Header(std::string_view page);
};

}  // namespace oskel::settings
