/*
 * Checks how today's members are shown: label capitals and spacing by language, the lines of a
 * member's row in its two layouts, the clock text, and the size and place of an agent's mark. The
 * row cases come from one builder and are compared whole, so a change in any line shows up. The
 * current language belongs to the process, so tests that depend on it set it first.
 */
#include "settings/logic/today/today_ui.h"

#include <gtest/gtest.h>

#include "settings/logic/settings_texts.h"

namespace oskel::settings {
namespace {

// The offset is in seconds: 3600 moves the start from 09:05 UTC to 10:05, so a clock that ignored
// the zone would fail.
const base::TimeZone kZone = base::TimeZone::Fixed("test", 3600);
// 2026-01-01 09:05 UTC, 10:05 on the test zone's clock.
constexpr std::int64_t kStart = 1767258300000;

// Start and elapsed time come as a pair: without `since` neither is set, which is why rows without
// a start expect no "12m" in their full text.
TodayMember member(std::optional<std::string> title, std::optional<std::string> word,
                   std::optional<std::int64_t> since, bool approximate = false) {
  TodayMember m{"m-1", "claude", "Claude Code"};
  m.Title = std::move(title);
  m.Word = std::move(word);
  m.Approximate = approximate;
  if (since) {
    m.Since = since;
    m.Elapsed = "12m";
  }
  return m;
}

TEST(TodayUi, LabelsInCapitalsByTheTextsLanguage) {
  common::L10n::SetCurrent(common::Language::English);
  std::string label = Text::Today::AtWorkCount(2);
  EXPECT_EQ(TodayUi::Caps(label, common::Language::English), "AT WORK NOW \xc2\xb7 2");
  EXPECT_EQ(TodayUi::LabelSpacing(common::Language::English), 120);
  common::L10n::SetCurrent(common::Language::SimplifiedChinese);
  std::string chinese = Text::Today::AtWorkCount(2);
  // Chinese has no capitals, so the label comes back unchanged; it also gets no extra spacing,
  // against 120 for English.
  EXPECT_EQ(TodayUi::Caps(chinese), chinese);
  EXPECT_EQ(TodayUi::LabelSpacing(common::Language::SimplifiedChinese), 0);
  // Puts the process-wide language back so that later tests do not inherit Chinese.
  common::L10n::SetCurrent(common::Language::English);
  // Letters beyond ASCII are upper-cased too, whatever the process locale.
  EXPECT_EQ(TodayUi::Caps("caf\xc3\xa9", common::Language::English), "CAF\xc3\x89");
}

TEST(TodayUi, MemberRows) {
  common::L10n::SetCurrent(common::Language::English);
  using L = TodayUi::MemberLines;
  const std::string dot = " \xc2\xb7 ";
  struct Case {
    const char* what;
    TodayMember m;
    bool compact;
    L want;
  } cases[] = {
      {"title, word and start",
       member("Tidy the layout", "editing", kStart),
       true,
       {"Tidy the layout", "10:05\xe2\x80\x93now",
        "Claude Code" + dot + "Tidy the layout" + dot + "editing" + dot + "12m"}},
      {"approximate without a title",
       member(std::nullopt, "editing", std::nullopt, true),
       true,
       {"Claude Code", "editing", "Claude Code" + dot + "editing"}},
      {"approximate with a title",
       member("Tidy", "editing", std::nullopt, true),
       true,
       {"Tidy", "Claude Code" + dot + "editing", "Claude Code" + dot + "Tidy" + dot + "editing"}},
      {"nothing but the brand",
       member(std::nullopt, std::nullopt, std::nullopt),
       true,
       {"Claude Code", std::nullopt, "Claude Code"}},
      {"the panel's row",
       member("Tidy", "editing", kStart),
       false,
       {"Claude Code", "Tidy", "Claude Code" + dot + "Tidy" + dot + "editing" + dot + "12m"}},
  };
  // `what` is printed on a mismatch, since the loop gives each case the same source line.
  for (const auto& c : cases) EXPECT_EQ(TodayUi::LinesFor(c.m, c.compact, kZone), c.want) << c.what;
}

TEST(TodayUi, ClockAndMarks) {
  EXPECT_EQ(TodayUi::Clock(kStart, kZone), "10:05");
  EXPECT_EQ(TodayUi::Clock(kStart, base::TimeZone::Fixed("utc", 0)), "09:05");
  // codex draws its maker's mark; copilot has none.
  EXPECT_EQ(AgentMarks::For("codex"), AgentMarks::ByKey("openai"));
  EXPECT_EQ(AgentMarks::For("copilot"), std::nullopt);
  // The box starts at (2, 4) and is 24 by 24. Fitted to 14 the scale is 14/24, about 0.583, and
  // the offsets of about -1.17 and -2.33 bring its corner back to the origin.
  AgentMarks::Mark box{2, 4, 24, 24, "M0 0Z", std::nullopt};
  auto place = TodayUi::PlaceMark(box, 14);
  EXPECT_DOUBLE_EQ(place.Scale, 14.0 / 24);
  EXPECT_DOUBLE_EQ(place.X, -2 * 14.0 / 24);
  EXPECT_DOUBLE_EQ(place.Y, -4 * 14.0 / 24);
}

}  // namespace
}  // namespace oskel::settings
