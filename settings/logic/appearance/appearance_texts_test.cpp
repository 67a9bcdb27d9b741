#include "settings/logic/appearance/appearance_texts.h"

#include <gtest/gtest.h>

namespace oskel::settings {
namespace {

// Every widget kind has a name and a line of its own in both languages; a
// stored word that differs from the kind's name ("bubbles" for Chat) still
// finds its text.
TEST(BoardNames, EveryWidgetKindHasItsTexts) {
  for (auto language : {common::Language::English, common::Language::SimplifiedChinese})
    for (int k = 0; k < common::BoardWidgets::kKindCount; ++k) {
      auto kind = static_cast<common::WidgetKind>(k);
      std::string name = BoardNames::Widget(language, kind);
      std::string line = BoardNames::WidgetLine(language, kind);
      EXPECT_EQ(name.rfind("board.", 0), std::string::npos) << k << " " << name;
      EXPECT_EQ(line.rfind("board.", 0), std::string::npos) << k << " " << line;
      EXPECT_NE(name, line) << k;
    }
  EXPECT_EQ(BoardNames::Widget(common::Language::English, common::WidgetKind::Chat), "Chat");
}

}  // namespace
}  // namespace oskel::settings
