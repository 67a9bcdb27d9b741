#pragma once
// The names the Appearance page and its stage give boards and widgets, in a
// given language: a widget kind's name and line, a size's name and its
// short form, a ready-made board's name and line.

#include <string>
#include <string_view>

#include "common/settings/board_style.h"
#include "common/text/l10n.h"

namespace oskel::settings {

struct BoardNames {
  static std::string Widget(common::Language language, common::WidgetKind kind);
  static std::string WidgetLine(common::Language language, common::WidgetKind kind);
  static std::string Size(common::Language language, common::WidgetSize size);
  // "S", "M", "L" in English; the size's name in Simplified Chinese.
  static std::string ShortSize(common::Language language, common::WidgetSize size);
  // "m-number" → the text "board.ready.mNumber".
  static std::string Ready(common::Language language, std::string_view id);
  static std::string ReadyLine(common::Language language, std::string_view id);
};

}  // namespace oskel::settings
