/*
 * Swaps the few keys whose text differs on Linux for their ".linux" variants; other keys pass
 * through.
 */
#include <utility>

#include "common/text/platform_texts.h"

namespace oskel::common {

std::string_view PlatformTexts::Key(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> kLinux[] = {
      {"about.licencesLine", "about.licencesLine.linux"},
      {"about.readsOnly", "about.readsOnly.linux"},
      {"agents.title", "agents.title.linux"},
      {"login.askOnce", "login.askOnce.linux"},
      {"login.on", "login.on.linux"},
      {"login.proposed", "login.proposed.linux"},
      {"login.taskManager", "login.taskManager.linux"},
      {"today.notRunningLine", "today.notRunningLine.linux"},
  };
  for (auto [windows, here] : kLinux)
    if (key == windows) return here;
  // This is the caller's own view and lives only as long as its text, while the replacements above
  // are literals that last.
  return key;
}

}  // namespace oskel::common
