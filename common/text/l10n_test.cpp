/*
 * Checks the language choice, table parsing, the shipped table, pattern filling and the text
 * accessors built on them. Most tests pass their language and inputs in directly, so the machine's
 * own settings do not sway them. The shipped table is read from the embedded resource, and the
 * last test alone changes the process-wide language, which it puts back.
 */
#include "common/text/l10n.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "base/json.h"
#include "common/resources/embedded_resources.h"
#include "common/text/text_accessors.h"

namespace oskel::common {
namespace {

// The cases run from a single deciding tag to lists where several candidates are passed over; the
// name is printed with a failure to tell which case broke.
TEST(L10nChoose, CandidatesAndFallThrough) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    std::optional<std::string_view> override;
    std::optional<std::string_view> oskelLang;
    V preferred;
    Language expected;
  };
  const Case cases[] = {
      {"OSKEL_LANG zh_CN", std::nullopt, "zh_CN", {}, Language::SimplifiedChinese},
      {"OSKEL_LANG zh-TW is the only candidate",
       std::nullopt,
       "zh-TW",
       {"zh-CN"},
       Language::English},
      {"blank OSKEL_LANG does not consult the system",
       std::nullopt,
       "   ",
       {"zh-CN"},
       Language::English},
      {"system list falls through",
       std::nullopt,
       std::nullopt,
       {"fr-FR", "zh-Hant-TW", "zh-CN"},
       Language::SimplifiedChinese},
      {"empty override ignores OSKEL_LANG", "", "zh_CN", {"en-US", "zh-CN"}, Language::English},
      {"override beats OSKEL_LANG", "zh-Hans", "en", {}, Language::SimplifiedChinese},
      {"Hans wins over a region",
       std::nullopt,
       std::nullopt,
       {"zh-Hans-HK"},
       Language::SimplifiedChinese},
      {"Hant never", std::nullopt, std::nullopt, {"zh-Hant-HK", "ja-JP"}, Language::English},
      {"Japanese then English",
       std::nullopt,
       std::nullopt,
       {"ja-JP", "en-GB", "zh-CN"},
       Language::English},
      {"bare zh, trimmed and lowered", std::nullopt, " ZH ", {}, Language::SimplifiedChinese},
      {"nothing decides", std::nullopt, std::nullopt, {"", "de", "zh-MO"}, Language::English},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(L10n::Choose(c.override, c.oskelLang, c.preferred), c.expected) << c.name;
  }
}

TEST(L10nTable, ParsingRules) {
  L10n::Table table = L10n::Table::Parse(R"({
    "_comment": "skipped",
    "a": {"en": "A", "zh-Hans": "甲", "extra": 1},
    "b": {"en": "B"},
    "c": {"en": "C", "zh-Hans": 5},
    "a2": {"en": "first"},
    "a2": {"en": "second"},
    "list": [1, 2]
  })");
  // Counts a, b, c and a2: the string and the array are no entries, and the repeated a2 is held
  // once.
  EXPECT_EQ(table.Size(), 4u);
  EXPECT_EQ(table.T("a", Language::SimplifiedChinese), "甲");
  EXPECT_EQ(table.T("b", Language::SimplifiedChinese), "B");
  // The number 5 is not a text, so the Chinese side reads as empty and English answers.
  EXPECT_EQ(table.T("c", Language::SimplifiedChinese), "C");
  EXPECT_EQ(table.T("a2", Language::English), "second");
  EXPECT_EQ(table.T("A", Language::English), "A")
      << "keys are case-sensitive; an unknown key is its own text";
  EXPECT_EQ(table.T("no.such.key", Language::English), "no.such.key");
  EXPECT_THROW(L10n::Table::Parse("[]"), std::invalid_argument);
  EXPECT_THROW(L10n::Table::Parse("{"), std::invalid_argument);
}

// Every shipped entry speaks both languages with the same placeholders, so a
// Chinese text never drops or invents a number.
TEST(L10nTable, ShippedTableIsComplete) {
  const L10n::Table& table = L10n::Builtin();
  // The resource is parsed a second time, apart from the table, so an entry that the table lost
  // would show up here.
  base::Json root = *base::parseJson(*EmbeddedResources::Find("strings.json"));
  std::size_t entries = 0;
  const std::regex placeholder(R"(\{\d+\})");
  auto placeholders = [&](const std::string& text) {
    // A set ignores order and repeats, since a translation may move a number or name it twice:
    // "{0} of {1}" matches "{1}: {0}".
    std::set<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), placeholder), end; it != end; ++it)
      found.insert(it->str());
    return found;
  };
  for (const auto& [key, value] : root.items()) {
    if (!value.is_object()) continue;
    ++entries;
    const L10n::Entry* entry = table.Find(key);
    // Has to stop the test on failure, because the lines below read through the pointer.
    ASSERT_NE(entry, nullptr) << key;
    EXPECT_FALSE(entry->English.empty()) << key;
    EXPECT_FALSE(entry->Chinese.empty()) << key;
    EXPECT_EQ(placeholders(entry->English), placeholders(entry->Chinese)) << key;
    // The island's pill-shaped strip is a capsule in a Chinese interface,
    // never a medicine pill.
    if (std::regex_search(entry->English, std::regex(R"(\b[Pp]ill\b)"))) {
      EXPECT_NE(entry->Chinese.find("胶囊"), std::string::npos) << key << ": " << entry->Chinese;
    }
    EXPECT_EQ(entry->Chinese.find("药丸"), std::string::npos) << key << ": " << entry->Chinese;
  }
  // Pins the size of the shipped table, so adding or removing an entry means changing this number
  // as well.
  EXPECT_EQ(entries, 426u);
  EXPECT_EQ(L10n::T("startup.failed", Language::English), "Oskel could not start.");
}

TEST(L10nFormat, Placeholders) {
  EXPECT_EQ(L10n::Format("{1} and {0}", {"a", "b"}), "b and a");
  // The doubled braces are taken first, leaving a literal "{0}"; only the second placeholder
  // receives the argument.
  EXPECT_EQ(L10n::Format("{{0}} {0}", {"x"}), "{0} x");
  // Three ways to stay unfilled: index 2 with a single argument, a letter in place of digits, and
  // a brace that is never closed.
  EXPECT_EQ(L10n::Format("{2} {x} {", {"a"}), "{2} {x} {");
}

TEST(TextAccessors, ChoicesAndFormatting) {
  IslandText island(Language::English);
  EXPECT_EQ(island.MoreAgents(1), "1 more agent");
  EXPECT_EQ(island.MoreAgents(2), "2 more agents");
  EXPECT_EQ(island.MoreProjects(1), "1 more project");
  // Negative and very large values are written out as they are, neither clamped nor carried from
  // minutes into hours.
  EXPECT_EQ(island.HoursMinutes(-3, 2147483647), "-3h 2147483647m");
  EXPECT_EQ(IslandText(Language::SimplifiedChinese).HoursMinutes(1, 2), "1小时2分");

  PanelText panel(Language::English);
  EXPECT_EQ(panel.Command(std::nullopt), "Running");
  EXPECT_EQ(panel.Command("npm test"), "Running npm test");
  // An empty command is not the same as none: the pattern is still filled, which leaves the
  // trailing space.
  EXPECT_EQ(panel.Command(""), "Running ");
  EXPECT_EQ(panel.WaitingFor(std::nullopt), "Waiting");
  EXPECT_EQ(BoardText(Language::English).OnTheTeamLongest(3, "1h 2m"),
            "3 on the team · longest 1h 2m");

  // Numbered takes no language, so the process-wide one is set for these checks. The expectations
  // do not end the test when they fail, so the restore below is still reached.
  Language before = L10n::Current();
  L10n::SetCurrent(Language::English);
  EXPECT_EQ(Text::Display::Numbered(2, 2560, 1440, 150, true),
            "Display 2 (primary): 2560 × 1440, 150%");
  EXPECT_EQ(Text::Display::Numbered(1, 1920, 1080, 100, false), "Display 1: 1920 × 1080, 100%");
  L10n::SetCurrent(before);
}

}  // namespace
}  // namespace oskel::common
