#pragma once
// What the settings texts' tests share: a language for a scope, a table of
// texts checked in both languages, the login row's line and the credits'
// licence of a component.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/displays/login_row.h"
#include "common/text/l10n.h"
#include "settings/logic/settings_texts.h"

namespace oskel::settings::testing {

// The current language for the scope; English after it.
class InLanguage {
 public:
  explicit InLanguage(common::Language language) { common::L10n::SetCurrent(language); }
  ~InLanguage() { common::L10n::SetCurrent(common::Language::English); }
  InLanguage(const InLanguage&) = delete;
  InLanguage& operator=(const InLanguage&) = delete;
};

struct TextRow {
  std::function<std::string()> text;
  std::string english, chinese;
};

inline void ExpectBothLanguages(const std::vector<TextRow>& rows) {
  for (const auto& row : rows) {
    {
      InLanguage english(common::Language::English);
      EXPECT_EQ(row.text(), row.english);
    }
    InLanguage chinese(common::Language::SimplifiedChinese);
    EXPECT_EQ(row.text(), row.chinese) << row.english;
  }
}

// The licence credited to the first component whose name starts with
// `name`; "missing" when none does.
inline std::string LicenceOf(const std::vector<ThirdPartySoftware::Row>& rows,
                             const std::string& name) {
  for (const auto& [component, licence] : rows)
    if (component.rfind(name, 0) == 0) return licence;
  return "missing";
}

// The login row's line for a user who has chosen before.
inline std::string LoginDetail(common::LoginItemStatus status) {
  return common::LoginRow::From(status, true, false).Detail;
}

}  // namespace oskel::settings::testing
