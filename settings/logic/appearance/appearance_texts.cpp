/*
 * Turns widget kinds, sizes and ready-made board ids into text keys that start with "board." and
 * looks them up in the given language. The helpers above the public methods build the key, and
 * languageText does the lookup and returns an owned string. Nothing is kept between calls, so the
 * methods can be called in any order.
 */
#include "settings/logic/appearance/appearance_texts.h"

namespace oskel::settings {
namespace {

std::string languageText(std::string_view key, common::Language language) {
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
    // Only a to z change, so a digit after a hyphen stays and uses up the pending capital:
    // "top-10-list" gives "top10List". A trailing hyphen just vanishes.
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
      // M shares the fallback below with values outside the enum.
      break;
  }
  return "board.medium";
}

// The text key of a kind: "board." and the kind's name, first letter small.
std::string widgetKey(common::WidgetKind kind) {
  // The kind's number is the index here, so the order must match the enum's. A number past the end
  // gives "stage".
  static constexpr std::string_view kNames[] = {
      "stage",  "desks",     "list",     "chat",      "timeline",   "spotlight", "number",
      "rhythm", "headcount", "sentence", "teamCards", "modelShare", "ticker"};
  auto i = static_cast<std::size_t>(kind);
  return "board." + std::string(i < std::size(kNames) ? kNames[i] : kNames[0]);
}

}  // namespace

std::string BoardNames::Widget(common::Language language, common::WidgetKind kind) {
  return languageText(widgetKey(kind), language);
}

std::string BoardNames::WidgetLine(common::Language language, common::WidgetKind kind) {
  return languageText(widgetKey(kind) + "Line", language);
}

std::string BoardNames::Size(common::Language language, common::WidgetSize size) {
  return languageText(sizeKey(size), language);
}

std::string BoardNames::ShortSize(common::Language language, common::WidgetSize size) {
  if (language == common::Language::SimplifiedChinese) return Size(language, size);
  return std::string(common::toString(size));
}

std::string BoardNames::Ready(common::Language language, std::string_view id) {
  return languageText("board.ready." + camel(id), language);
}

std::string BoardNames::ReadyLine(common::Language language, std::string_view id) {
  return languageText("board.ready." + camel(id) + "Line", language);
}

}  // namespace oskel::settings
