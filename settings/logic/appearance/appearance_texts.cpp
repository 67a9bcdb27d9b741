#include "settings/logic/appearance/appearance_texts.h"

namespace oskel::settings {
namespace {

std::string t(std::string_view key, common::Language language) {
  return std::string(common::L10n::T(key, language));
}

// "m-number" → "mNumber": each hyphen makes the next letter upper case.
std::string camel(std::string_view id) {
  std::string out;
  bool up = false;
  for (char c : id) {
    if (c == '-') {
      up = true;
      continue;
    }
    out += up && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    up = false;
  }
  return out;
}

std::string_view sizeKey(common::WidgetSize size) {
  switch (size) {
    case common::WidgetSize::S:
      return "board.small";
    case common::WidgetSize::L:
      return "board.large";
    case common::WidgetSize::M:
      break;
  }
  return "board.medium";
}

// The text key of a widget's name: its kind's name, which its stored word
// ("bubbles", "spot", ...) need not be.
std::string widgetKey(common::WidgetKind kind) {
  static constexpr const char* kKeys[] = {
      "board.stage",     "board.desks",      "board.list",   "board.chat",      "board.timeline",
      "board.spotlight", "board.number",     "board.rhythm", "board.headcount", "board.sentence",
      "board.teamCards", "board.modelShare", "board.ticker"};
  auto i = static_cast<std::size_t>(kind);
  return i < std::size(kKeys) ? kKeys[i] : "board.stage";
}

}  // namespace

std::string BoardNames::Widget(common::Language language, common::WidgetKind kind) {
  return t(widgetKey(kind), language);
}

std::string BoardNames::WidgetLine(common::Language language, common::WidgetKind kind) {
  return t(widgetKey(kind) + "Line", language);
}

std::string BoardNames::Size(common::Language language, common::WidgetSize size) {
  return t(sizeKey(size), language);
}

std::string BoardNames::ShortSize(common::Language language, common::WidgetSize size) {
  if (language == common::Language::SimplifiedChinese) return Size(language, size);
  return std::string(common::toString(size));
}

std::string BoardNames::Ready(common::Language language, std::string_view id) {
  return t("board.ready." + camel(id), language);
}

std::string BoardNames::ReadyLine(common::Language language, std::string_view id) {
  return t("board.ready." + camel(id) + "Line", language);
}

}  // namespace oskel::settings
