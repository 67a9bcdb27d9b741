/*
 * Turns typed arguments into finished phrases by looking up a table key in a language and filling
 * in the arguments. Nearly all methods are one-line bindings of a key to a signature; the work is
 * done by Fill, with Count on top of it for a single number and Verb for phrases with an optional
 * object. The instance classes pass the language they hold, while the static functions ask for the
 * current one at each call. Nothing is cached.
 */
#include "common/text/text_accessors.h"

namespace oskel::common {
namespace {

// For integers std::to_string ignores the locale: 1234567 stays "1234567" in every language.
std::string Number(std::int32_t value) {
  return std::to_string(value);
}

// The arguments are views, and the strings made by Number are temporaries of the caller's
// expression. They live until Format has returned its own string, so pass the braced list
// directly; a list kept in a variable first would hold views of destroyed strings.
std::string Fill(Language language, std::string_view key,
                 std::initializer_list<std::string_view> args) {
  return L10n::Format(L10n::T(key, language), args);
}

std::string Count(Language language, std::string_view key, std::int32_t count) {
  return Fill(language, key, {Number(count)});
}

}  // namespace

std::string IslandText::Ended(std::int32_t count) const {
  return Count(language_, "island.ended", count);
}
// Nothing is carried over: 1 and 75 are written as they are, so the caller splits the minutes
// beforehand.
std::string IslandText::HoursMinutes(std::int32_t hours, std::int32_t minutes) const {
  return Fill(language_, "island.hoursMinutes", {Number(hours), Number(minutes)});
}
std::string IslandText::Minutes(std::int32_t minutes) const {
  return Count(language_, "island.minutes", minutes);
}
std::string IslandText::Seconds(std::int32_t seconds) const {
  return Count(language_, "island.seconds", seconds);
}
std::string IslandText::Agents(std::int32_t count) const {
  return Count(language_, "island.agents", count);
}
// Only a count of exactly 1 takes the singular key; 0 and 2 take the plural one. The number is
// passed to both, so either entry can show it.
std::string IslandText::MoreProjects(std::int32_t count) const {
  return Count(language_, count == 1 ? "island.moreProject" : "island.moreProjects", count);
}
std::string IslandText::MoreAgents(std::int32_t count) const {
  return Count(language_, count == 1 ? "island.moreAgent" : "island.moreAgents", count);
}
std::string IslandText::DemoTeam(std::int32_t number) const {
  return Count(language_, "island.demoTeam", number);
}

// The test is for presence, not for content. Reading without an object returns the "panel.reading"
// entry as it is, with no formatting; Reading with "a.txt" formats "panel.readingObject" with that
// text.
std::string PanelText::Verb(std::string_view bare, std::string_view withObject,
                            std::optional<std::string_view> object) const {
  if (!object) return std::string(L10n::T(bare, language_));
  return Fill(language_, withObject, {*object});
}

// The text arrives finished, for instance from Minutes or HoursMinutes; nothing here translates
// it, so the caller must build it in the same language.
std::string PanelText::Running(std::string_view text) const {
  return Fill(language_, "panel.running", {text});
}
std::string PanelText::Waiting(std::int32_t count) const {
  return Count(language_, "panel.waiting", count);
}
std::string PanelText::Ended(std::string_view text) const {
  return Fill(language_, "panel.ended", {text});
}
std::string PanelText::AsOf(std::string_view text) const {
  return Fill(language_, "panel.asOf", {text});
}
std::string PanelText::AtLeast(std::string_view text) const {
  return Fill(language_, "panel.atLeast", {text});
}
std::string PanelText::About(std::string_view text) const {
  return Fill(language_, "panel.about", {text});
}
// Uses the island's entry, as do HoursMinutes and Agents below. A change to one of those table
// entries shows in both classes.
std::string PanelText::Minutes(std::int32_t minutes) const {
  return Count(language_, "island.minutes", minutes);
}
std::string PanelText::HoursMinutes(std::int32_t hours, std::int32_t minutes) const {
  return Fill(language_, "island.hoursMinutes", {Number(hours), Number(minutes)});
}
std::string PanelText::Thinking(std::optional<std::string_view> object) const {
  return Verb("panel.thinking", "panel.thinkingObject", object);
}
std::string PanelText::Reading(std::optional<std::string_view> object) const {
  return Verb("panel.reading", "panel.readingObject", object);
}
std::string PanelText::Editing(std::optional<std::string_view> object) const {
  return Verb("panel.editing", "panel.editingObject", object);
}
std::string PanelText::Command(std::optional<std::string_view> object) const {
  return Verb("panel.command", "panel.commandObject", object);
}
std::string PanelText::Searching(std::optional<std::string_view> object) const {
  return Verb("panel.searching", "panel.searchingObject", object);
}
std::string PanelText::Fetching(std::optional<std::string_view> object) const {
  return Verb("panel.fetching", "panel.fetchingObject", object);
}
// The bare key is "panel.waitingVerb" because "panel.waiting" already belongs to the counted
// phrase in Waiting.
std::string PanelText::WaitingFor(std::optional<std::string_view> object) const {
  return Verb("panel.waitingVerb", "panel.waitingObject", object);
}
std::string PanelText::NoOutput(std::int32_t minutes) const {
  return Count(language_, "panel.noOutput", minutes);
}
std::string PanelText::ShortMinutes(std::int32_t minutes) const {
  return Count(language_, "panel.shortMinutes", minutes);
}
std::string PanelText::MinutesAgo(std::int32_t minutes) const {
  return Count(language_, "panel.minutesAgo", minutes);
}
std::string PanelText::Agents(std::int32_t count) const {
  return Count(language_, "island.agents", count);
}
std::string PanelText::HelpersStarted(std::int32_t count) const {
  return Count(language_, "panel.helpersStarted", count);
}
// One key serves every count here, 1 included, unlike the method of the same name in IslandText.
// The same holds for MoreProjects.
std::string PanelText::MoreAgents(std::int32_t count) const {
  return Count(language_, "panel.moreAgents", count);
}
std::string PanelText::MoreProjects(std::int32_t count) const {
  return Count(language_, "panel.moreProjects", count);
}
std::string PanelText::LastEnded(std::string_view text) const {
  return Fill(language_, "panel.lastEnded", {text});
}
std::string PanelText::MoreModels(std::int32_t count) const {
  return Count(language_, "panel.moreModels", count);
}
std::string PanelText::EndedInTheLast24Hours(std::string_view text) const {
  return Fill(language_, "panel.endedInTheLastDay", {text});
}
std::string PanelText::AgentTime(std::string_view text) const {
  return Fill(language_, "panel.agentTime", {text});
}
std::string PanelText::Longest(std::string_view text) const {
  return Fill(language_, "panel.longest", {text});
}

std::string BoardText::More(std::int32_t count) const {
  return Count(language_, "board.more", count);
}
std::string BoardText::AtWork(std::int32_t count) const {
  return Count(language_, "board.atWork", count);
}
std::string BoardText::Waiting(std::int32_t count) const {
  return Count(language_, "board.waiting", count);
}
std::string BoardText::OnTheTeam(std::int32_t count) const {
  return Count(language_, "board.onTheTeam", count);
}
// Arguments carry no names, only positions: the count is first and the text second. Swapping them
// here would need a matching change in every language's entry.
std::string BoardText::OnTheTeamLongest(std::int32_t count, std::string_view text) const {
  return Fill(language_, "board.onTheTeamLongest", {Number(count), text});
}
std::string BoardText::EndedInTheDay(std::string_view text) const {
  return Fill(language_, "board.endedInTheDay", {text});
}

// Current is read at call time, so after a language switch the next call already uses the new
// language. The result is a copy the caller owns.
std::string Text::StartupFailed() {
  return std::string(L10n::T("startup.failed", L10n::Current()));
}
std::string Text::StartupLogAt() {
  return std::string(L10n::T("startup.logAt", L10n::Current()));
}
std::string Text::ElevatedCopy() {
  return std::string(L10n::T("instance.elevated", L10n::Current()));
}

// The flag chooses the key only; both entries get the same four values in the same order. Display
// 2 at 1920 by 1080 and 150 percent, not primary, fills "display.numbered" with "2", "1920",
// "1080" and "150".
std::string Text::Display::Numbered(std::int32_t number, std::int32_t width, std::int32_t height,
                                    std::int32_t percent, bool primary) {
  return Fill(L10n::Current(), primary ? "display.numberedPrimary" : "display.numbered",
              {Number(number), Number(width), Number(height), Number(percent)});
}

}  // namespace oskel::common
