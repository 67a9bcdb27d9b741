/*
 * Declares small immutable-style phrase makers whose results are strings the caller owns. No
 * method changes its object, so calls may come in any order, and another language means another
 * object.
 */
#pragma once
// Finished phrases from the text table: a key and a few numbers or phrases.
// Numbers are written with plain ASCII digits, no group separators.
// `IslandText`, `PanelText` and `BoardText` hold the language they were made
// with; `Text` speaks the process-wide current language.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/text/l10n.h"

namespace oskel::common {

// Holds nothing but a language, so it can be made for a single call. A later change of the current
// language does not reach an existing object.
class IslandText {
 public:
  // Explicit, so that a bare Language never turns silently into one of these classes, which all
  // take the same argument.
  explicit IslandText(Language language) : language_(language) {}
  Language language() const { return language_; }

  std::string Ended(std::int32_t count) const;
  // The caller does the split: 90 minutes are passed as 1 and 30.
  std::string HoursMinutes(std::int32_t hours, std::int32_t minutes) const;
  std::string Minutes(std::int32_t minutes) const;
  std::string Seconds(std::int32_t seconds) const;
  std::string Agents(std::int32_t count) const;
  // The count also selects the table key: one for exactly 1, another for the rest, 0 included.
  std::string MoreProjects(std::int32_t count) const;
  std::string MoreAgents(std::int32_t count) const;
  std::string DemoTeam(std::int32_t number) const;

 private:
  Language language_;
};

// Views passed in are needed only during the call, so a temporary string made in the same
// expression is fine as an argument.
class PanelText {
 public:
  explicit PanelText(Language language) : language_(language) {}
  Language language() const { return language_; }

  std::string Running(std::string_view text) const;
  std::string Waiting(std::int32_t count) const;
  std::string Ended(std::string_view text) const;
  std::string AsOf(std::string_view text) const;
  std::string AtLeast(std::string_view text) const;
  std::string About(std::string_view text) const;
  std::string Minutes(std::int32_t minutes) const;
  std::string HoursMinutes(std::int32_t hours, std::int32_t minutes) const;
  // The verb alone when the object is absent; an empty object still takes
  // the form with an object.
  std::string Thinking(std::optional<std::string_view> object) const;
  std::string Reading(std::optional<std::string_view> object) const;
  std::string Editing(std::optional<std::string_view> object) const;
  std::string Command(std::optional<std::string_view> object) const;
  std::string Searching(std::optional<std::string_view> object) const;
  std::string Fetching(std::optional<std::string_view> object) const;
  std::string WaitingFor(std::optional<std::string_view> object) const;
  std::string NoOutput(std::int32_t minutes) const;
  std::string ShortMinutes(std::int32_t minutes) const;
  std::string MinutesAgo(std::int32_t minutes) const;
  std::string Agents(std::int32_t count) const;
  std::string HelpersStarted(std::int32_t count) const;
  // Uses one key whatever the count, so its table entry has to read well for 1 too.
  std::string MoreAgents(std::int32_t count) const;
  std::string MoreProjects(std::int32_t count) const;
  std::string LastEnded(std::string_view text) const;
  std::string MoreModels(std::int32_t count) const;
  std::string EndedInTheLast24Hours(std::string_view text) const;
  std::string AgentTime(std::string_view text) const;
  std::string Longest(std::string_view text) const;

 private:
  // All seven methods with an optional object go through here, which keeps the choice between the
  // two forms in one place.
  std::string Verb(std::string_view bare, std::string_view withObject,
                   std::optional<std::string_view> object) const;
  Language language_;
};

// Draws only on "board." entries, whereas PanelText shares a few with the island.
class BoardText {
 public:
  explicit BoardText(Language language) : language_(language) {}
  Language language() const { return language_; }

  std::string More(std::int32_t count) const;
  std::string AtWork(std::int32_t count) const;
  std::string Waiting(std::int32_t count) const;
  std::string OnTheTeam(std::int32_t count) const;
  std::string OnTheTeamLongest(std::int32_t count, std::string_view text) const;
  std::string EndedInTheDay(std::string_view text) const;

 private:
  Language language_;
};

// Has no state and needs no instance; the language is looked up anew in each call.
struct Text {
  static std::string StartupFailed();
  static std::string StartupLogAt();
  static std::string ElevatedCopy();

  struct Display {
    // Sizes and percent are whole numbers written as given, such as 150 for percent; primary
    // changes the wording, not the values.
    static std::string Numbered(std::int32_t number, std::int32_t width, std::int32_t height,
                                std::int32_t percent, bool primary);
  };
};

}  // namespace oskel::common
