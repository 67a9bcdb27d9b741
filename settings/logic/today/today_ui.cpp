/*
 * Builds the short texts of a member row and the placement of a mark. LinesFor draws on ActivityOf
 * and Clock, and join puts the parts together in both the lines and the tooltip.
 */
#include "settings/logic/today/today_ui.h"

#include <cstdio>

#include "base/lowercase.h"
#include "settings/logic/settings_texts.h"

namespace oskel::settings {
namespace {

// Empty parts are skipped, so a missing one leaves no stray separator.
void join(std::string& into, std::string_view part) {
  if (part.empty()) return;
  if (!into.empty()) into += TodayUi::kJoin;
  into += part;
}

}  // namespace

std::string TodayUi::Caps(std::string_view text, common::Language language) {
  if (language == common::Language::SimplifiedChinese) return std::string(text);
  return base::uppercased(text);
}

std::string TodayUi::Caps(std::string_view text) {
  return Caps(text, common::L10n::Current());
}

int TodayUi::LabelSpacing(common::Language language) {
  return language == common::Language::SimplifiedChinese ? 0 : 120;
}

std::string TodayUi::Clock(std::int64_t unixMillis, const base::TimeZone& zone) {
  auto local = zone.ToLocal(unixMillis);
  // Room for the worst case: % 100 limits each number to two digits and a sign, plus the colon and
  // the terminator.
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", local.hour % 100, local.minute % 100);
  return text;
}

TodayUi::MarkPlace TodayUi::PlaceMark(const AgentMarks::Mark& mark, double size) {
  // A width of 0 or less would make the division meaningless, so the scale stays 1.
  double scale = mark.Width > 0 ? size / mark.Width : 1;
  return {scale, -mark.X * scale, -mark.Y * scale};
}

std::string TodayUi::ActivityOf(const TodayMember& member) {
  std::string activity;
  if (member.Word) join(activity, *member.Word);
  if (member.Elapsed) join(activity, *member.Elapsed);
  return activity;
}

TodayUi::MemberLines TodayUi::LinesFor(const TodayMember& member, bool compact,
                                       const base::TimeZone& zone) {
  MemberLines lines;
  std::string activity = ActivityOf(member);
  // The tooltip holds brand, title and activity in either form, including what a compact row
  // leaves out.
  join(lines.Tooltip, member.Brand);
  if (member.Title) join(lines.Tooltip, *member.Title);
  join(lines.Tooltip, activity);
  if (!compact) {
    lines.First = member.Brand;
    lines.Second = member.Title;
    return lines;
  }
  lines.First = member.Title.value_or(member.Brand);
  std::string second;
  // A known start time takes the whole second line, displacing brand and activity.
  if (member.Since) {
    second = Text::Today::SinceNow(Clock(*member.Since, zone));
  } else {
    // Without a title the brand is already the first line and isn't repeated.
    if (member.Title) join(second, member.Brand);
    join(second, activity);
  }
  if (!second.empty()) lines.Second = second;
  return lines;
}

}  // namespace oskel::settings
