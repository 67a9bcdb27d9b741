/*
 * Turns settings values, counts and names into the words the pages show. Nearly every text goes
 * through the two helpers below, which look a key up in the language current at the moment of the
 * call, so a result kept across a language change stays in the old one. Beside the texts stand the
 * choice lists, the lookup of a display for a stored setting and the small state that decides
 * whether the demonstration shows as playing.
 */
#include "settings/logic/settings_texts.h"

#include <filesystem>

#include "base/lowercase.h"
#include "base/utf8.h"
#include "common/text/invariant_number.h"
#include "common/text/platform_texts.h"
#include "common/text/text_accessors.h"

namespace oskel::settings {
namespace {

using common::EdgeShape;
using common::EdgeShow;
using common::IslandSurface;

std::string t(std::string_view key) {
  return std::string(common::L10n::T(key, common::L10n::Current()));
}

std::string number(std::int64_t n) {
  return std::to_string(n);
}

// The arguments are views, often into temporaries such as number(n); those live until the caller's
// full expression ends, which is long enough because the result is a string of its own.
std::string format(std::string_view key, std::initializer_list<std::string_view> args) {
  return common::L10n::Format(common::L10n::T(key, common::L10n::Current()), args);
}

// Only Simplified Chinese is passed on; whatever else is current gives the English island text.
common::IslandText islandText() {
  return common::IslandText(common::L10n::Current() == common::Language::SimplifiedChinese
                                ? common::Language::SimplifiedChinese
                                : common::Language::English);
}

}  // namespace

// Built on the first call and kept for the life of the process, so callers may hold the reference.
const std::vector<IslandSurface>& IslandSurfaces::All() {
  static const std::vector<IslandSurface> all{IslandSurface::Black, IslandSurface::Frosted,
                                              IslandSurface::Clear};
  return all;
}

std::string IslandSurfaces::Label(IslandSurface surface) {
  switch (surface) {
    case IslandSurface::Frosted:
      return t("surface.frosted");
    case IslandSurface::Clear:
      return t("surface.clear");
    // Black also answers for a value outside the enum, such as a cast 9.
    default:
      return t("surface.black");
  }
}

// The same three surfaces as IslandSurfaces::All, but in an order of their own: clear comes first
// here, black there.
const std::vector<IslandSurface>& EdgeLooks::Surfaces() {
  static const std::vector<IslandSurface> all{IslandSurface::Clear, IslandSurface::Black,
                                              IslandSurface::Frosted};
  return all;
}

const std::vector<EdgeShape>& EdgeLooks::Shapes() {
  static const std::vector<EdgeShape> all{EdgeShape::Attached, EdgeShape::Pill};
  return all;
}

const std::vector<EdgeShow>& EdgeLooks::Shows() {
  static const std::vector<EdgeShow> all{EdgeShow::Team, EdgeShow::One};
  return all;
}

std::string EdgeLooks::Label(EdgeShape shape) {
  return t(shape == EdgeShape::Pill ? "edge.shape.pill" : "edge.shape.attached");
}

std::string EdgeLooks::Label(EdgeShow show) {
  return t(show == EdgeShow::One ? "edge.show.one" : "edge.show.team");
}

std::string PlaceChoices::Label(const common::PlaceChoice& choice) {
  auto edge = choice.Edge();
  // A choice without an edge is the top; it has to be answered before the edge is read.
  if (!edge) return t("place.top");
  switch (*edge) {
    case common::ScreenEdge::Left:
      return t("place.left");
    case common::ScreenEdge::Right:
      return t("place.right");
    default:
      return t("place.bottom");
  }
}

// Tries the setting as the primary preference, then as a number, then as a name. Whatever matches
// nothing falls back to the primary display, so the result is empty only when there are no
// displays.
std::optional<std::string> PlaceChoices::DeviceFor(
    const std::vector<common::DisplayEntry>& displays, const std::optional<std::string>& monitor) {
  if (displays.empty()) return std::nullopt;
  // The first entry stands in when no display is marked primary.
  const common::DisplayEntry* fallback = &displays.front();
  for (const auto& d : displays)
    if (d.IsPrimary) {
      fallback = &d;
      break;
    }
  // Also takes care of an unset monitor, which the dereference on the next line relies on.
  if (common::DisplayChoices::IsPrimaryPreference(monitor)) return fallback->Device;
  std::string_view wanted = base::trimWhitespaceAndNewlines(*monitor);
  // A number is never tried as a name: with two displays "3" gives the fallback, even if a device
  // were called "3".
  if (auto n = common::InvariantNumber::Integer(wanted)) {
    auto ordered = common::DisplayChoices::Ordered(displays);
    // Counted from 1 in the ordered list, not in the order given: with A at x 0 and B at x -1920,
    // "1" is B.
    if (*n >= 1 && *n <= static_cast<long long>(ordered.size())) return ordered[*n - 1].Device;
    return fallback->Device;
  }
  std::string lowered = base::lowercased(wanted);
  for (const auto& d : displays)
    if (base::lowercased(d.Device) == lowered) return d.Device;
  return fallback->Device;
}

std::string L10n::TextOf(std::string_view key) {
  return std::string(T(common::PlatformTexts::Key(key), Current()));
}

// Joins all but the last item with the separator, then lets the language's own pattern attach the
// last: A, B, C becomes the head "A, B" and then "A, B and C". Two items never use the separator,
// and none or one skip the pattern.
std::string L10n::List(const std::vector<std::string>& items,
                       std::optional<common::Language> language) {
  if (items.empty()) return "";
  if (items.size() == 1) return items.front();
  auto lang = language.value_or(Current());
  std::string head;
  std::string_view separator = T("list.separator", lang);
  // Written as i + 1 < size so that the last item is left for the pattern.
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    if (i) head += separator;
    head += items[i];
  }
  return Format(T("list.last", lang), {head, items.back()});
}

std::string AppVersionInfo::AboutLine(const std::optional<std::string>& version) {
  return version ? Text::About::Version(*version) : t("about.developmentBuild");
}

std::vector<ThirdPartySoftware::Row> ThirdPartySoftware::In(const std::string& folder) {
  auto rows = Components();
  // With an error code the check doesn't throw; a folder that can't be examined counts as not
  // having the library.
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::path(folder) / "WinSparkle.dll", ec))
    rows.emplace_back("WinSparkle", t("licence.mit"));
  return rows;
}

DemonstrationRow DemonstrationRow::For(bool playing) {
  return DemonstrationRow{t("demo.title"), t(playing ? "demo.playingLine" : "demo.line"),
                          t(playing ? "demo.stop" : "demo.play"), playing};
}

// Changes state as well as answering. The island's own signal ends the wait, so when it later
// stops, the next call says false at once rather than waiting out the grace.
bool DemonstrationWatch::Playing(bool islandPlays, Time now) {
  if (islandPlays) {
    Pending = false;
    Since.reset();
    return true;
  }
  // The limit itself is outside: 4999 ms after the press is still playing, 5000 ms is not. Pending
  // without a start time counts as expired.
  if (Pending && Since && now - *Since < kGrace) return true;
  Pending = false;
  Since.reset();
  return false;
}

std::string Text::Today::AtWorkNow(std::int64_t n) {
  return format("today.atWorkNow", {number(n)});
}
std::string Text::Today::AtWorkCount(std::int64_t n) {
  return format("today.atWorkCount", {number(n)});
}
std::string Text::Today::SinceNow(std::string_view start) {
  return format("today.sinceNow", {start});
}
std::string Text::Appearance::Wearing(std::string_view name) {
  return format("appearance.wearing", {name});
}
std::string Text::Stage::WidgetLine(std::string_view a, std::string_view b) {
  return format("stage.widgetLine", {a, b});
}
std::string Text::Stage::StartsFrom(std::string_view name) {
  return format("stage.startsFrom", {name});
}
std::string Text::Stage::AtMost(std::int64_t n) {
  return format("stage.atMost", {number(n)});
}
// The one text here put together without the table, so it reads the same in each language.
std::string Text::Size::Choice(std::int64_t n) {
  return number(n) + "%";
}
std::string Text::Size::DefaultChoice(std::int64_t n) {
  return format("size.defaultChoice", {number(n)});
}
std::string Text::About::Version(std::string_view v) {
  return format("about.version", {v});
}
std::string Text::Agents::RunningCount(std::int64_t n) {
  return format("agents.runningCount", {number(n)});
}
std::string Text::Agents::AlsoKnowsOne(std::string_view name) {
  return format("agents.alsoKnowsOne", {name});
}
std::string Text::Agents::AlsoKnowsFew(std::string_view names) {
  return format("agents.alsoKnowsFew", {names});
}
std::string Text::Agents::AlsoKnowsMany(std::string_view names, std::int64_t more) {
  return format("agents.alsoKnowsMany", {names, number(more)});
}
std::string Text::Update::Downloading(std::string_view what) {
  return format("update.downloading", {what});
}
std::string Text::Update::Available(std::string_view version) {
  return format("update.available", {version});
}
std::string Text::Update::Ready(std::string_view version) {
  return format("update.ready", {version});
}
std::string Text::Pack::Hire(std::string_view price) {
  return format("pack.hire", {price});
}
std::string Text::Pack::CantHireYet(std::string_view name) {
  return format("pack.cantHireYet", {name});
}
// A refusal outranks the poses: when both are given, the poses aren't mentioned.
std::string Text::Pack::Verdict(std::string_view name, const std::optional<std::string>& refusal,
                                const std::map<std::string, std::string>& poses, bool fallback) {
  if (refusal)
    return format(fallback ? "pack.refusedWhole" : "pack.refusedDefault", {name, *refusal});
  if (poses.empty()) return {};
  // The map is sorted by file name, so the pose named is the first by name, not the first found.
  const auto& [file, reason] = *poses.begin();
  if (poses.size() == 1) return format("pack.drawnAsRest", {file, reason});
  // The count leaves out the pose already named: three poses give one name and 2 more.
  return format("pack.drawnAsRestMore",
                {file, reason, number(static_cast<std::int64_t>(poses.size() - 1))});
}
std::string Text::Recruit::Characters(std::int64_t n) {
  return format("recruit.characters", {number(n)});
}
std::string Text::Recruit::ButtonFor(std::string_view title, std::string_view name) {
  return format("recruit.buttonFor", {title, name});
}
// The island texts come from the shared IslandText rather than from keys here.
std::string Text::Island::HoursMinutes(std::int32_t h, std::int32_t m) {
  return islandText().HoursMinutes(h, m);
}
std::string Text::Island::Minutes(std::int32_t m) {
  return islandText().Minutes(m);
}
std::string Text::Island::DemoTeam(std::int32_t n) {
  return islandText().DemoTeam(n);
}

}  // namespace oskel::settings
