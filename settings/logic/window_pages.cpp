/*
 * Turns a requested word into a page the settings window can show, and gives that page's heading
 * and back target. Resolve cleans the word first, while the other functions compare it exactly as
 * given.
 */
#include "settings/logic/window_pages.h"

#include "base/lowercase.h"
#include "base/utf8.h"
#include "common/text/l10n.h"

namespace oskel::settings {

bool WindowPages::IsPage(std::optional<std::string_view> word) {
  if (!word) return false;
  for (const auto& page : Pages())
    if (page == *word) return true;
  return false;
}

std::string WindowPages::Resolve(std::optional<std::string_view> requested,
                                 std::optional<std::string_view> lastSettingsPane) {
  std::string word =
      requested ? base::lowercased(base::trimWhitespaceAndNewlines(*requested)) : std::string();
  // Tested before IsPage because "settings" is no page itself. A remembered word that is no
  // settings pane, such as "today", gives "appearance".
  if (word == "settings")
    return lastSettingsPane && IsSettingsPane(*lastSettingsPane) ? std::string(*lastSettingsPane)
                                                                 : "appearance";
  // A missing request has become the empty word and falls through to "today".
  if (IsPage(word)) return word;
  return "today";
}

std::optional<std::string> WindowPages::Back(std::string_view page) {
  if (page == "today") return std::nullopt;
  return "today";
}

std::optional<std::string> WindowPages::Header(std::string_view page) {
  auto language = common::L10n::Current();
  if (page == "recruit") return std::string(common::L10n::T("nav.recruit", language));
  if (page == "appearance" || page == "general")
    return std::string(common::L10n::T("settings", language));
  return std::nullopt;
}

}  // namespace oskel::settings
