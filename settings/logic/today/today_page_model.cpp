/*
 * Turns a TodayView and a few remembered values into plain data for a page to draw: texts, keys,
 * sizes, columns, a panel and a timer interval. The functions are static and the file holds no
 * mutable state, so whatever must survive between renders (last ids, last columns, the panel's
 * name, the current minimum height, the watch) is passed in by the caller. TextsFor and Describe
 * take the playing flag ready-made, and Playing is what works it out from a view, the seam and the
 * watch.
 */
#include "settings/logic/today/today_page_model.h"

#include <algorithm>
#include <cmath>

#include "rig/cast_rules.h"
#include "settings/logic/settings_texts.h"
#include "settings/logic/today/today_ui.h"

namespace oskel::settings {
namespace {

constexpr std::int64_t kHourMs = 3600000;

std::string todayPageText(std::string_view key) {
  return L10n::TextOf(key);
}

const char* flag(bool value) {
  return value ? "True" : "False";
}

}  // namespace

TodayPageModel::Texts TodayPageModel::TextsFor(const TodayView& view, bool playing) {
  Texts t;
  switch (view.Kind) {
    case TodayKind::NotRunning:
      t.Headline = todayPageText("today.notRunning");
      t.Line = todayPageText("today.notRunningLine");
      t.StartButton = true;
      // Returning here skips the assignment after the switch, so DemonstrationRow stays false even
      // when playing is true.
      return t;
    case TodayKind::EngineUnavailable:
      t.Line = todayPageText("agents.cantLook");
      break;
    case TodayKind::Empty:
      t.Headline = view.Headline;
      // While playing, the line and the play button both go; the sleepers stay.
      if (!playing) t.Line = todayPageText("today.emptyLine");
      t.Sleepers = true;
      t.PlayButton = !playing;
      break;
    case TodayKind::Teams:
      t.Headline = view.Headline;
      break;
  }
  t.DemonstrationRow = playing;
  return t;
}

bool TodayPageModel::Playing(const TodayView& view, bool seamPlaying, DemonstrationWatch& watch,
                             DemonstrationWatch::Time now) {
  // Decided before the watch is consulted, so a view without an island leaves the watch untouched.
  if (view.Kind == TodayKind::NotRunning) return false;
  return watch.Playing(view.Demo || seamPlaying, now);
}

TodayPageModel::Dress TodayPageModel::Worn(const common::OskelSettings& settings,
                                           const common::PackCatalogue& catalogue) {
  auto dress = rig::CastRules::DressFor(settings);
  Dress out;
  // Taken from the settings' choice, not from the lookup below: an unknown tried-on pack yields
  // "gradient" with Worn false.
  out.Worn = dress.Own;
  if (const auto* info = catalogue[dress.PackId])
    out.Pack = info->Id;
  else if (const auto* fallback = catalogue["gradient"])
    out.Pack = fallback->Id;
  return out;
}

std::vector<int> TodayPageModel::SleeperIndexes(std::int32_t characters) {
  // At least 1, or the modulo would divide by zero. Five characters give 0, 1, 4; three give 0, 1,
  // 1.
  int n = std::max(1, characters);
  return {0 % n, 1 % n, 4 % n};
}

double TodayPageModel::SleeperSize(double bodyFill) {
  // A fill of 0, a negative one or NaN also takes the plain 60, so the division never sees them.
  return bodyFill > 0 && bodyFill < 1 ? std::nearbyint(kSleeperSize / bodyFill) : kSleeperSize;
}

double TodayPageModel::MarginFor(double size, double slot) {
  return -(size - slot) / 2;
}

std::string TodayPageModel::SleepersKey(const std::string& pack, bool worn) {
  return pack + flag(worn);
}

std::optional<std::string> TodayPageModel::FigureKey(const std::optional<std::string>& pack,
                                                     std::optional<std::int32_t> ordinal,
                                                     bool worn) {
  if (!pack || !ordinal) return std::nullopt;
  return *pack + ":" + std::to_string(*ordinal) + ":" + flag(worn);
}

std::string TodayPageModel::Badge(std::int32_t agents) {
  if (agents < 2) return "";
  return "+" + std::to_string(static_cast<std::int64_t>(agents) - 1);
}

std::int32_t TodayPageModel::Columns(std::int32_t teams, double viewerWidth) {
  double width = viewerWidth - kContentPadding;
  // Written as a negation so that NaN becomes 0 too, as does a viewer narrower than the paddings.
  if (!(width > 0)) width = 0;
  return TodayModel::Columns(teams, width);
}

bool TodayPageModel::NeedsLayOut(const std::vector<std::string>& lastIds, std::int32_t lastColumns,
                                 const std::vector<std::string>& ids, std::int32_t columns) {
  // The id comparison minds order: the same teams in another order are laid out again.
  return columns != lastColumns || ids != lastIds;
}

std::optional<double> TodayPageModel::StretchTarget(double viewport, double contentHeight,
                                                    double bandHeight, double currentMinimum) {
  // With viewport 700, content 500 and band 300, the other bands take 200 and the target is 500.
  double target = std::max(0.0, viewport - (contentHeight - bandHeight));
  // Stops an infinite viewport. NaN doesn't get this far: std::max keeps its first argument, 0.0,
  // when the comparison is false.
  if (!std::isfinite(target)) return std::nullopt;
  if (std::abs(currentMinimum - target) <= 1) return std::nullopt;
  return target;
}

TodayPageModel::Panel TodayPageModel::PanelFor(const TodayView& view,
                                               const std::optional<std::string>& selected,
                                               bool open,
                                               const std::optional<std::string>& lastName) {
  Panel panel;
  panel.LastName = lastName;
  panel.Visible = open && selected.has_value();
  // Without a selection the title, label and members stay empty, but the remembered name is still
  // handed back.
  if (!selected) return panel;
  const TodayTeam* found = nullptr;
  for (const auto& team : view.Teams)
    if (team.Id == *selected) {
      found = &team;
      break;
    }
  // Must precede the title: a found team refreshes the name, a vanished one leaves the name passed
  // in.
  if (found) panel.LastName = found->Name;
  panel.Title = panel.LastName.value_or("");
  if (found) panel.Members = found->Members;
  panel.Label =
      TodayUi::Caps(Text::Today::AtWorkCount(static_cast<std::int64_t>(panel.Members.size())));
  return panel;
}

std::optional<std::int64_t> TodayPageModel::TimerIntervalMs(const TodayView& view, bool pending,
                                                            std::int64_t now) {
  std::optional<std::int64_t> due = view.NextChange;
  if (pending) {
    // Near the top of the range now + 1000 would overflow, so it stops at INT64_MAX.
    std::int64_t soon = now > INT64_MAX - 1000 ? INT64_MAX : now + 1000;
    due = due ? std::min(*due, soon) : soon;
  }
  if (!due) return std::nullopt;
  // Both times may come from another program: the difference saturates.
  std::int64_t wait = 0;
  // On overflow the wrapped difference is useless, so the order of the two times picks an hour or
  // 0.
  if (__builtin_sub_overflow(*due, now, &wait)) wait = *due > now ? kHourMs : 0;
  // Capped before the 50 is added, otherwise a huge wait would overflow in the next line.
  if (wait > kHourMs) wait = kHourMs;
  // The extra 50 ms lets the timer fire after the change, not just before it: 1200 ms away gives
  // 1250, and a time already past gives 50.
  return std::clamp<std::int64_t>(wait + 50, 50, kHourMs);
}

const char* TodayPageModel::KindName(TodayKind kind) {
  switch (kind) {
    case TodayKind::NotRunning:
      return "NotRunning";
    case TodayKind::EngineUnavailable:
      return "EngineUnavailable";
    case TodayKind::Empty:
      return "Empty";
    case TodayKind::Teams:
      return "Teams";
  }
  return "NotRunning";
}

std::string TodayPageModel::Describe(const std::optional<TodayView>& view, bool playing,
                                     std::int32_t columns, bool panelOpen,
                                     const std::string& cast) {
  if (!view) return "nothing yet";
  // The last two count fields that are present, even if their text is empty.
  std::size_t finished = 0, members = 0, elapsed = 0, titled = 0;
  for (const auto& team : view->Teams) {
    if (team.Finished) ++finished;
    members += team.Members.size();
    for (const auto& m : team.Members) {
      if (m.Elapsed) ++elapsed;
      if (m.Title) ++titled;
    }
  }
  std::string line = KindName(view->Kind);
  if (playing) line += ", demonstration";
  line += "; headline \"" + (view->Headline ? TodayModel::Plain(*view->Headline) : "") + "\"; ";
  line += std::to_string(view->Teams.size()) + " teams in " + std::to_string(columns) +
          " columns (" + std::to_string(finished) + " finishing), " + std::to_string(members) +
          " members, " + std::to_string(elapsed) + " with elapsed time, " + std::to_string(titled) +
          " with a title; panel " + (panelOpen ? "open" : "closed") + "; " + cast;
  return line;
}

}  // namespace oskel::settings
