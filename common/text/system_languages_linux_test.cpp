/*
 * Checks that environment variables become an ordered language list and that the language choice
 * follows it, reading from a map instead of the process environment.
 */
#include <gtest/gtest.h>

#include <map>

#include "common/text/l10n.h"
#include "common/text/system_languages.h"

namespace oskel::common {
namespace {

EnvironmentLookup Environment(std::map<std::string, std::string> values) {
  // The map is captured by copy, so the lookup can outlive the argument.
  return [values](const char* name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(SystemLanguages, ReadLikeGettext) {
  using V = std::vector<std::string>;
  struct Case {
    std::map<std::string, std::string> environment;
    V expected;
  };
  // LC_ALL outranks LANG, but an empty LC_ALL gives way to LC_MESSAGES. LANGUAGE entries go before
  // the locale, "C" among them is dropped, and a C locale turns LANGUAGE off.
  const Case cases[] = {
      {{{"LANG", "zh_CN.UTF-8"}}, {"zh_CN"}},
      {{{"LANG", "en_US.UTF-8"}, {"LC_ALL", "zh_TW.Big5"}}, {"zh_TW"}},
      {{{"LANG", "de_DE.UTF-8"}, {"LC_ALL", ""}, {"LC_MESSAGES", "sr_RS@latin"}}, {"sr_RS"}},
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "zh_TW:C:zh_CN"}}, {"zh_TW", "zh_CN", "en_US"}},
      {{{"LANG", "C.UTF-8"}, {"LANGUAGE", "zh_CN"}}, {}},
      {{{"LC_ALL", "POSIX"}}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SystemPreferredLanguages(Environment(c.environment)), c.expected);
  }
}

TEST(SystemLanguages, ChineseLocaleChoosesChinese) {
  std::vector<std::string> preferred =
      SystemPreferredLanguages(Environment({{"LANG", "zh_CN.UTF-8"}}));
  EXPECT_EQ(L10n::Choose(std::nullopt, std::nullopt, preferred), Language::SimplifiedChinese);
}

}  // namespace
}  // namespace oskel::common
