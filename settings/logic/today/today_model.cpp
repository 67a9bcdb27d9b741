/*
 * Turns a live snapshot into the view the page draws. Build first settles the cases with nothing
 * to show, then makes three passes: working teams, finished teams still listed, and finish entries
 * whose team is no longer listed. A shared set of ids keeps a team from an earlier pass out of the
 * later ones, and each text or team that will expire offers its moment to Next, which keeps the
 * earliest. ActivityMemory is the one state kept between builds; Note must see a snapshot before
 * Build for its changes to count in that view.
 */
#include "settings/logic/today/today_model.h"

#include <array>
#include <cmath>
#include <limits>
#include <set>

#include "base/utf8.h"
#include "common/agents/agent_brands.h"
#include "common/text/l10n.h"
#include "common/text/text_accessors.h"
#include "settings/logic/settings_texts.h"

namespace oskel::settings {
namespace {

using common::LiveActivity;
using common::LiveSnapshot;
constexpr std::int64_t kMinuteMs = 60000;
constexpr std::int64_t kLongest = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kEarliest = std::numeric_limits<std::int64_t>::min();

// The island's clock and the snapshot's times come from another program:
// sums and differences saturate instead of overflowing.
std::int64_t plus(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // A sum overflows only when both numbers have the same sign, so the sign of b tells which end
  // was passed.
  return b > 0 ? kLongest : kEarliest;
}
std::int64_t minus(std::int64_t a, std::int64_t b) {
  std::int64_t difference;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  // A difference overflows only when the signs differ. Taking the earliest time from a positive
  // now gives kLongest, so such a finish counts as long past.
  return b < 0 ? kLongest : kEarliest;
}

// The language is read at each call, so a view keeps the language it was built in until the next
// build.
std::string text(std::string_view key) {
  return std::string(common::L10n::T(key, common::L10n::Current()));
}

// An activity's texts: sentence case, and the word for running text.
struct ActivityKeys {
  std::string_view activity;
  std::string_view word;
};

const ActivityKeys& keysOf(LiveActivity activity) {
  // In the order of LiveActivity.
  static constexpr ActivityKeys kKeys[] = {
      {"island.thinking", "today.word.thinking"},   {"island.reading", "today.word.reading"},
      {"island.editing", "today.word.editing"},     {"island.command", "today.word.command"},
      {"island.searching", "today.word.searching"}, {"island.fetching", "today.word.fetching"},
  };
  // The remainder keeps a value outside the enum inside the table: 6 would take the texts of the
  // first row.
  return kKeys[static_cast<std::size_t>(activity) % std::size(kKeys)];
}

// The earliest moment after now that is offered.
class Next {
 public:
  explicit Next(std::int64_t now) : now_(now) {}
  void Offer(std::int64_t t) {
    // A moment equal to now is refused, so the next change lies strictly ahead and a timer set to
    // it can't fire again at once.
    if (t > now_ && (!at_ || t < *at_)) at_ = t;
  }
  std::optional<std::int64_t> At() const { return at_; }

 private:
  std::int64_t now_;
  std::optional<std::int64_t> at_;
};

// Has no agents and no rows, so it adds nothing to the number at work.
TodayTeam finishedTeam(const std::string& id, const std::string& name,
                       std::optional<std::int32_t> ordinal, std::optional<std::int32_t> face) {
  return TodayTeam{id, name, ordinal, text("island.finished"), 0, true, TodayPose::Done, {}, face};
}

std::string agentsText(std::int32_t agents) {
  // Only one has its own text; zero takes the plural, "0 agents".
  if (agents == 1) return text("today.oneAgent");
  return common::IslandText(common::L10n::Current()).Agents(agents);
}

// Each activity's two texts, looked up once per build.
class ActivityTexts {
 public:
  std::optional<std::string> Activity(std::optional<LiveActivity> activity) {
    return Lookup(activity, activity_, &TodayModel::Activity);
  }
  std::optional<std::string> Word(std::optional<LiveActivity> activity) {
    return Lookup(activity, word_, &TodayModel::Word);
  }

 private:
  using Slots = std::array<std::optional<std::string>, 6>;
  static std::optional<std::string> Lookup(
      std::optional<LiveActivity> activity, Slots& slots,
      std::optional<std::string> (*text)(std::optional<LiveActivity>)) {
    if (!activity) return std::nullopt;
    // There must be a slot for each LiveActivity. With fewer, two activities would share one and
    // the second would get the first one's text.
    auto& slot = slots[static_cast<std::size_t>(*activity) % slots.size()];
    if (!slot) slot = text(activity);
    return slot;
  }
  Slots activity_, word_;
};

// The headline, teams and next change stay unset, so for NotRunning the result equals a default
// TodayView.
TodayView without(TodayKind kind) {
  TodayView view;
  view.Kind = kind;
  return view;
}

}  // namespace

std::int64_t TodayView::AtWork() const {
  std::int64_t total = 0;
  for (const auto& t : Teams)
    if (!t.Finished) total += t.Agents;
  return total;
}

void ActivityMemory::Note(const LiveSnapshot* snapshot, std::int64_t now) {
  // The views point into the snapshot's ids, which outlive this call.
  std::set<std::string_view> present;
  if (snapshot != nullptr) {
    for (const auto& team : snapshot->Teams) {
      for (const auto& m : team.Members) {
        // A member without an activity is left out of present and so forgotten below; when its
        // activity returns, it counts as new even if it is the same one.
        if (m.State != common::LiveMemberState::Working || !m.Activity) continue;
        present.insert(m.Id);
        // The key is the member id alone, so a member keeps its time when it moves to another
        // team.
        auto at = entries_.find(m.Id);
        if (at == entries_.end())
          entries_.emplace(m.Id, std::make_pair(now, *m.Activity));
        else if (at->second.second != *m.Activity)
          at->second = {now, *m.Activity};
      }
    }
  }
  // With a null snapshot present is empty, and everything is forgotten.
  std::erase_if(entries_, [&](const auto& entry) { return !present.contains(entry.first); });
}

std::optional<std::int64_t> ActivityMemory::ChangedAt(const std::string& id) const {
  auto at = entries_.find(id);
  if (at == entries_.end()) return std::nullopt;
  return at->second.first;
}

TodayPose TodayModel::Pose(std::optional<LiveActivity> activity) {
  if (!activity) return TodayPose::Idle;
  // Searching and fetching have no pose of their own and share Idle with a member that has no
  // activity.
  switch (*activity) {
    case LiveActivity::Thinking:
      return TodayPose::Think;
    case LiveActivity::Reading:
      return TodayPose::Read;
    case LiveActivity::Editing:
      return TodayPose::Edit;
    case LiveActivity::Command:
      return TodayPose::Run;
    case LiveActivity::Search:
    case LiveActivity::Fetch:
      break;
  }
  return TodayPose::Idle;
}

std::optional<std::string> TodayModel::Activity(std::optional<LiveActivity> activity) {
  if (!activity) return std::nullopt;
  return text(keysOf(*activity).activity);
}

std::optional<std::string> TodayModel::Word(std::optional<LiveActivity> activity) {
  if (!activity) return std::nullopt;
  return text(keysOf(*activity).word);
}

std::string TodayModel::Elapsed(std::int64_t minutes) {
  if (minutes >= 60) {
    std::int64_t hours = minutes / 60;
    // The minutes are the true remainder even when the hours are capped. 65 minutes give 1 and 5.
    return Text::Island::HoursMinutes(
        static_cast<std::int32_t>(std::min<std::int64_t>(hours, 2147483647)),
        static_cast<std::int32_t>(minutes % 60));
  }
  if (minutes >= 1) return Text::Island::Minutes(static_cast<std::int32_t>(minutes));
  return text("today.underAMinute");
}

std::optional<std::int32_t> TodayModel::Face(const common::LiveTeam& team) {
  // Tests whether a face is present, not its value, so face 0 counts. The member's state doesn't
  // matter, which lets a finished team keep its face while its members are listed.
  for (const auto& m : team.Members)
    if (m.Face) return m.Face;
  return std::nullopt;
}

// The result points into the team and is valid only as long as the team is.
const common::LiveMember* TodayModel::Representative(const common::LiveTeam& team,
                                                     const ActivityMemory* memory) {
  const common::LiveMember* best = nullptr;
  std::int64_t bestAt = kEarliest;
  for (const auto& m : team.Members) {
    if (m.State != common::LiveMemberState::Working || !m.Activity) continue;
    // Without a memory, or for a member it doesn't know, the time is the earliest there is.
    // Members that all lack a time tie, and the smallest id wins.
    std::int64_t at = memory ? memory->ChangedAt(m.Id).value_or(kEarliest) : kEarliest;
    // The null test must come first: the first candidate may itself have the earliest time, and
    // the tie test would then read through a null best.
    if (best == nullptr || at > bestAt || (at == bestAt && m.Id < best->Id)) {
      best = &m;
      bestAt = at;
    }
  }
  return best;
}

TodayView TodayModel::Build(const LiveSnapshot* snapshot, bool islandRunning, std::int64_t now,
                            const ActivityMemory* memory) {
  if (snapshot == nullptr || !islandRunning || snapshot->Closed)
    return without(TodayKind::NotRunning);
  // A demonstration needs no engine, so it is shown even when the engine is unavailable.
  if (snapshot->Engine == common::LiveEngine::Unavailable && !snapshot->Demo)
    return without(TodayKind::EngineUnavailable);

  TodayView view;
  view.Demo = snapshot->Demo;
  Next next(now);
  ActivityTexts texts;
  std::int64_t atWork = 0;
  // Holds views into the snapshot's ids, not into the teams being built, since those are moved
  // into the result.
  std::set<std::string_view> seen;

  for (const auto& live : snapshot->Teams) {
    if (live.State != common::LiveTeamState::Working) continue;
    TodayTeam team;
    team.Id = live.Id;
    team.Name = live.Name;
    team.Ordinal = live.Ordinal;
    team.Face = Face(live);
    for (const auto& m : live.Members) {
      if (m.State != common::LiveMemberState::Working) continue;
      TodayMember row;
      row.Id = m.Id;
      row.Client = m.Client;
      row.Brand = common::AgentBrands::Name(m.Client);
      if (m.Title) {
        auto trimmed = base::trimWhitespaceAndNewlines(*m.Title);
        // A title of nothing but white space counts as no title.
        if (!trimmed.empty()) row.Title = std::string(trimmed);
      }
      row.Activity = texts.Activity(m.Activity);
      row.Word = texts.Word(m.Activity);
      row.Approximate = m.Approximate;
      // A start that is approximate, missing or ahead of now gives neither an elapsed text nor a
      // Since, and offers no moment.
      if (!m.Approximate && m.Since && *m.Since <= now) {
        // Unsigned: the difference of any two 64-bit times fits.
        const std::uint64_t ms =
            static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(*m.Since);
        // With 3599000 ms gone this is 59 minutes, and the remainder of 59000 puts the next change
        // 1000 ms ahead. A remainder of 0 puts it a full minute ahead.
        row.Elapsed = Elapsed(static_cast<std::int64_t>(ms / kMinuteMs));
        row.Since = m.Since;
        // The moment the text ticks over: the next whole minute since the start.
        next.Offer(plus(now, kMinuteMs - static_cast<std::int64_t>(ms % kMinuteMs)));
      }
      team.Members.push_back(std::move(row));
    }
    // The island's count may include agents it doesn't list, so it wins when larger; a count below
    // the listed rows, or below zero, is raised to the number of rows.
    team.Agents =
        std::max(live.Agents,
                 static_cast<std::int32_t>(std::min<std::size_t>(team.Members.size(), 2147483647)));
    // One member gives both the word and the pose, so the text and the figure can't disagree.
    const auto* representative = Representative(live, memory);
    auto word = representative ? texts.Word(representative->Activity) : std::nullopt;
    team.State = agentsText(team.Agents);
    if (word) team.State += " \xc2\xb7 " + *word;
    team.Pose = Pose(representative ? representative->Activity : std::nullopt);
    atWork += team.Agents;
    seen.insert(live.Id);
    view.Teams.push_back(std::move(team));
  }

  for (const auto& live : snapshot->Teams) {
    if (live.State != common::LiveTeamState::Finished) continue;
    // The id is noted before the age is checked, so a team dropped here as too old can't come back
    // through its finish entry below.
    if (!seen.insert(live.Id).second) continue;
    // Used when the team has no finish entry: it then counts as finished when the snapshot was
    // made.
    std::int64_t finished = snapshot->At;
    for (const auto& f : snapshot->Finished) {
      if (f.Id == live.Id) {
        finished = f.At;
        break;
      }
    }
    // At exactly 6000 ms the team is gone, which matches the moment offered on the next line.
    if (minus(now, finished) >= kFinishedShownMs) continue;
    next.Offer(plus(finished, kFinishedShownMs));
    std::optional<std::int32_t> face = Face(live);
    // The finish entry's face is used only when no listed member has one.
    for (const auto& f : snapshot->Finished)
      if (!face && f.Id == live.Id) face = f.Face;
    view.Teams.push_back(finishedTeam(live.Id, live.Name, live.Ordinal, face));
  }

  std::set<std::string_view> teamIds;
  // Takes in teams of every state, so a team that is listed as leaving doesn't show through its
  // finish entry.
  for (const auto& live : snapshot->Teams) teamIds.insert(live.Id);
  std::vector<const common::LiveFinish*> finishes;
  for (const auto& f : snapshot->Finished) finishes.push_back(&f);
  // Oldest first; entries with equal times keep the snapshot's order.
  std::stable_sort(finishes.begin(), finishes.end(),
                   [](const auto* a, const auto* b) { return a->At < b->At; });
  for (const auto* f : finishes) {
    if (seen.contains(f->Id) || teamIds.contains(f->Id)) continue;
    // Keeps finishes less than 6 s old and up to 60 s ahead. One 59 s ahead is shown, and drops
    // out 65 s from now.
    if (minus(now, f->At) >= kFinishedShownMs || f->At > plus(now, kFutureFinishMs)) continue;
    // Noted only once shown, so an entry that is too old doesn't block a newer one with the same
    // id.
    seen.insert(f->Id);
    next.Offer(plus(f->At, kFinishedShownMs));
    view.Teams.push_back(finishedTeam(f->Id, f->Name, f->Ordinal, f->Face));
  }

  if (!view.Teams.empty()) {
    view.Kind = TodayKind::Teams;
    // With only finished teams the kind is Teams, but the headline still says nobody is at work.
    view.Headline = atWork > 0 ? Text::Today::AtWorkNow(atWork) : text("today.nobodyAtWork");
  } else {
    view.Kind = TodayKind::Empty;
    view.Headline = text("today.nobodyAtWork");
  }
  view.NextChange = next.At();
  return view;
}

std::int32_t TodayModel::Columns(std::int32_t count, double width) {
  // n columns need n * 202 - 12: a width of 392 gives two, 391.9 gives one.
  double fit = std::floor((width + 12) / 202);
  std::int32_t c = 0;
  // Converting a NaN or an out-of-range double to an integer is undefined, so these cases are
  // settled before the cast.
  if (std::isnan(fit))
    c = 0;
  else if (fit >= 2147483648.0)
    c = 2147483647;
  else if (fit > 0)
    c = static_cast<std::int32_t>(fit);
  c = std::min(c, 5);
  // No more columns than teams, but a count of zero or less still gives one.
  c = std::min(c, std::max(count, 1));
  return std::max(c, 1);
}

std::vector<TodayRun> TodayModel::Parts(std::string_view text) {
  std::vector<TodayRun> runs;
  bool bold = false;
  while (true) {
    auto mark = text.find("**");
    auto piece = text.substr(0, mark);
    // An empty piece is dropped but the marks around it still switch bold: "a****b**c" gives a and
    // b plain, c bold. After a mark that is never closed, the rest is bold.
    if (!piece.empty()) runs.push_back({std::string(piece), bold});
    if (mark == std::string_view::npos) break;
    text.remove_prefix(mark + 2);
    bold = !bold;
  }
  return runs;
}

std::string TodayModel::Plain(std::string_view text) {
  std::string out;
  for (const auto& run : Parts(text)) out += run.Text;
  return out;
}

}  // namespace oskel::settings
