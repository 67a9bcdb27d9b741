#pragma once
// The Today page's builders on GTK: its text blocks, the chrome-less and
// the round glass buttons, the floor under a character, an agent's mark
// drawn with cairo from its path data, and the member rows of the cards
// and the team panel. Colours come from the Today style sheet, one per
// theme, installed once for the display.

#include <functional>
#include <optional>
#include <string>

#include "settings/logic/today/today_model.h"
#include "settings/logic/today/today_ui.h"

typedef struct _GtkWidget GtkWidget;

namespace oskel::settings::gtk {

struct TodayUi : settings::TodayUi {
  static std::string Sheet(bool dark);
  // Installs (or swaps) the sheet for the current theme.
  static void InstallSheet();

  static GtkWidget* Headline();
  // Bold runs extra-bold, the rest bold; hidden for none.
  static void SetHeadline(GtkWidget* headline, const std::optional<std::string>& text);
  static GtkWidget* Body(const std::optional<std::string>& text);
  static GtkWidget* Name();
  static GtkWidget* Meta(const std::optional<std::string>& text, bool strong);
  static GtkWidget* Label();
  static GtkWidget* Floor(double width);
  static GtkWidget* Plain(GtkWidget* content, std::function<void()> action);
  static GtkWidget* Round(const std::string& icon, const std::string& text,
                          std::function<void()> action);
  // None for a client without a mark.
  static GtkWidget* Mark(const std::string& client, double size);
  static GtkWidget* MemberRow(const TodayMember& member, bool compact);
};

}  // namespace oskel::settings::gtk
