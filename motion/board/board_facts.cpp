/*
 * Turns one panel input into what a board shows: teams with their members at steady desks, and a
 * row of hourly bars with caption and key. Make groups the agents by project, gets desks from
 * BoardSlots, places helpers behind the agent that called them, and counts each team. The caller
 * passes the same BoardSlots from one build to the next, which is what keeps an agent at its desk;
 * everything else is built anew. The remaining methods turn members and teams into texts, with
 * empty text or no value when there is nothing to show.
 */
#include "motion/board/board_facts.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "base/hash.h"
#include "base/text_hash.h"
#include "base/utf8.h"
#include "common/text/text_form.h"
#include "motion/panel/panel_format.h"
#include "motion/vocabulary/team_faces.h"

namespace oskel::motion {
namespace {

using common::TextForm;

// A start equal to now counts as begun; a missing one does not.
bool notAfter(const std::optional<std::int64_t>& start, std::int64_t now) {
  return start && *start <= now;
}

// Stops at 2147483647, where a plain cast of a larger count could turn negative.
std::int32_t count32(std::size_t n) {
  return static_cast<std::int32_t>(
      std::min<std::size_t>(n, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

std::string BoardMember::toString() const {
  return TextForm("BoardMember")
      .field("Id", Id)
      .field("TeamId", TeamId)
      .field("Agent", Agent.toString())
      .flag("IsHelper", IsHelper)
      .optionalNumber("Drawing", Drawing)
      .field("State", motion::toString(State))
      .number("Depth", Depth)
      .optionalNumber("Start", Start)
      .optionalText("Caller", Caller)
      .number("Slot", Slot)
      .flag("Waiting", Waiting())
      .optionalNumber("Seed", Seed)
      .done();
}

// Picks the lowest desk among the agents. Helpers carry their caller's desk number and so have to
// be left out. On equal desks the earlier member wins, and a team without agents has no lead. The
// pointer leads into the team's own list.
const BoardMember* BoardTeam::Lead() const {
  const BoardMember* lead = nullptr;
  for (const BoardMember& member : itemsOf(Members))
    if (!member.IsHelper && (lead == nullptr || member.Slot < lead->Slot)) lead = &member;
  return lead;
}

std::string BoardTeam::toString() const {
  const BoardMember* lead = Lead();
  return TextForm("BoardTeam")
      .field("Project", Project.toString())
      .field("Name", Name)
      .list("Members", itemsOf(Members).size())
      .number("AtWork", AtWork)
      .number("Waiting", Waiting)
      .field("Lead", lead ? lead->toString() : std::string())
      .done();
}

std::string BoardHour::toString() const {
  return TextForm("BoardHour")
      .optionalRecord("Value", Value)
      .list("Blocks", Blocks.size())
      .flag("Current", Current)
      .flag("Missed", Missed)
      .optionalText("Mark", Mark)
      .done();
}

// Agents still present keep their desks, and newcomers fill the lowest free ones. With A at 0, B
// at 1 and C at 2, if B leaves while D and then E arrive, D gets 1 and E gets 3. The result refers
// to the kept table, so it ends when Forget drops the team.
const BoardSlots::Desks& BoardSlots::Assign(std::string_view teamKey,
                                            const std::vector<const PanelAgent*>& agents) {
  auto found = teams_.find(teamKey);
  if (found == teams_.end()) found = teams_.emplace(std::string(teamKey), Desks{}).first;
  Desks& desks = found->second;
  base::TextSet present;
  for (const PanelAgent* agent : agents) present.insert(agent->Id);
  // Clears the desks of those who left before anyone is seated, so a newcomer can take one in the
  // same call.
  std::erase_if(
      desks, [&](const auto& entry) { return !present.contains(std::string_view(entry.first)); });
  std::vector<const PanelAgent*> newcomers;
  for (const PanelAgent* agent : agents)
    if (!desks.contains(agent->Id)) newcomers.push_back(agent);
  // Earlier starts sit first and the id settles ties, so the seating does not depend on the order
  // of the input.
  std::stable_sort(newcomers.begin(), newcomers.end(),
                   [](const PanelAgent* a, const PanelAgent* b) {
                     if (a->StartedAt != b->StartedAt)
                       return startsBefore(a->StartedAt, b->StartedAt);
                     return common::compareOrdinal(a->Id, b->Id) < 0;
                   });
  std::set<std::int32_t> taken;
  for (const auto& [id, desk] : desks) taken.insert(desk);
  // Only moves up, since every lower number is taken by then. With 0 and 2 taken, the first
  // newcomer gets 1; the search then passes 1 and 2 and stops at 3.
  std::int32_t next = 0;
  for (const PanelAgent* agent : newcomers) {
    if (desks.contains(agent->Id)) continue;  // a duplicate id keeps its first desk
    while (taken.contains(next)) ++next;
    desks.emplace(agent->Id, next);
    taken.insert(next);
  }
  return desks;
}

// A team missing from one build loses its desks and is seated afresh when it returns.
void BoardSlots::Forget(const std::vector<std::string>& shown) {
  std::set<std::string_view, common::OrdinalLess> keep(shown.begin(), shown.end());
  std::erase_if(teams_, [&](const auto& entry) { return !keep.contains(entry.first); });
}

// Any language but Simplified Chinese falls back to English, for panel and board texts alike. The
// measure is kept by address, so it has to outlive these facts.
BoardFacts::BoardFacts(const PanelInput& input, common::Language language,
                       const ITextMeasure& measure)
    : input_(input),
      panelText_(language == common::Language::SimplifiedChinese
                     ? common::Language::SimplifiedChinese
                     : common::Language::English),
      boardText_(panelText_.language()),
      measure_(&measure) {}

BoardFacts BoardFacts::Make(const PanelInput& input, const PackInfo& pack, BoardSlots& slots,
                            common::Language language, const ITextMeasure& measure) {
  BoardFacts facts(input, language, measure);
  // Holds pointers to the input's agents, not copies. Only listed projects are looked up later, so
  // an agent whose project is not listed does not appear.
  base::TextMap<std::vector<const PanelAgent*>> byProject;
  for (const PanelAgent& agent : input.AgentItems()) byProject[agent.ProjectId].push_back(&agent);
  // Agents that have a row of their own. A helper with the same id is left out below, so nobody is
  // shown twice. Helpers are listed only when faces are given, hence the test.
  base::TextSet known;
  if (input.Faces)
    for (const PanelAgent& agent : input.AgentItems()) known.insert(agent.Id);

  // Serves twice: it catches a project listed again, and it tells Forget which teams to keep.
  std::vector<std::string> shown;
  for (const PanelProject& project : input.ProjectItems()) {
    auto group = byProject.find(std::string_view(project.Id));
    if (group == byProject.end() || group->second.empty()) continue;
    // A project listed twice is one team.
    if (std::find(shown.begin(), shown.end(), project.Id) != shown.end()) continue;
    const BoardSlots::Desks& desks = slots.Assign(project.Id, group->second);
    std::vector<std::pair<std::int32_t, const PanelAgent*>> ordered;
    // Agents with the same id share a desk; the stable sort keeps them in input order.
    for (const PanelAgent* agent : group->second) ordered.emplace_back(desks.at(agent->Id), agent);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    std::vector<BoardMember> members;
    for (const auto& [slot, agent] : ordered) {
      BoardMember member;
      member.Id = agent->Id;
      member.TeamId = project.Id;
      member.Agent = *agent;
      member.Depth = 0;
      member.Start = agent->StartedAt;
      member.Slot = slot;
      RigState pose = PanelFormat::State(agent->Activity);
      // Without faces the drawing follows from team and desk, and the loop moves on before any
      // helpers are listed.
      if (!input.Faces) {
        member.Drawing = Face(project, slot, pack);
        member.State = agent->Waiting ? RigState::Idle : pose;
        members.push_back(std::move(member));
        continue;
      }
      // A project without an ordinal gets no faces: drawing and seed stay empty for its agents and
      // helpers.
      const PanelFace* face = project.Ordinal ? input.FaceOf(agent->Id) : nullptr;
      if (face) {
        member.Drawing = face->Drawing;
        member.Seed = face->Seed;
      }
      // With faces given, Idle is kept for agents that wait. One that works but whose activity has
      // no livelier pose is shown thinking.
      member.State = agent->Waiting           ? RigState::Idle
                     : pose == RigState::Idle ? RigState::Think
                                              : pose;
      // The member is moved away here, so the helper rows below read from agent instead.
      members.push_back(std::move(member));

      std::vector<const PanelHelper*> helpers;
      for (const PanelHelper& helper : agent->CalledItems())
        if (!known.contains(std::string_view(helper.Id))) helpers.push_back(&helper);
      // The same order as for newcomers at the desks: by start, then by id.
      std::stable_sort(helpers.begin(), helpers.end(),
                       [](const PanelHelper* a, const PanelHelper* b) {
                         if (a->StartedAt != b->StartedAt)
                           return startsBefore(a->StartedAt, b->StartedAt);
                         return common::compareOrdinal(a->Id, b->Id) < 0;
                       });
      for (const PanelHelper* helper : helpers) {
        BoardMember row;
        row.Id = helper->Id;
        row.TeamId = project.Id;
        row.Agent.Id = helper->Id;
        row.Agent.ProjectId = project.Id;
        // Taken from the caller, so Maker names the caller's client for the helper too.
        row.Agent.Client = agent->Client;
        row.Agent.StartedAt = helper->StartedAt;
        row.IsHelper = true;
        if (const PanelFace* helperFace = project.Ordinal ? input.FaceOf(helper->Id) : nullptr) {
          row.Drawing = helperFace->Drawing;
          row.Seed = helperFace->Seed;
        }
        row.State = RigState::Idle;
        row.Depth = 1;
        row.Start = helper->StartedAt;
        row.Caller = agent->Id;
        // The caller's desk, not one of its own: helpers take no number from BoardSlots.
        row.Slot = slot;
        members.push_back(std::move(row));
      }
    }
    // Counted over agents and helpers alike, and before the list is moved into the team.
    std::size_t waiting = 0;
    for (const BoardMember& member : members) waiting += member.Waiting() ? 1 : 0;
    BoardTeam team;
    team.Project = project;
    team.Name = project.Shown(input.Names);
    team.AtWork = count32(members.size() - waiting);
    team.Waiting = count32(waiting);
    team.Members = shareList(std::move(members));
    facts.teams_.push_back(std::move(team));
    shown.push_back(project.Id);
  }
  // Runs after the last team was seated, because shown must be complete or desks still in use
  // would be dropped.
  slots.Forget(shown);
  Rhythm rhythm = HoursOf(input, facts.panelText_);
  facts.hours_ = std::move(rhythm.Hours);
  facts.hoursCaption_ = std::move(rhythm.Caption);
  facts.hoursKey_ = std::move(rhythm.Key);
  // Collected last, when all teams are in place, because the pointers lead into their lists. The
  // order is team by team, then by desk, with helpers right after their caller.
  for (const BoardTeam& team : facts.teams_)
    for (const BoardMember& member : itemsOf(team.Members)) {
      facts.members_.push_back(&member);
      if (!member.IsHelper) facts.agents_.push_back(&member);
    }
  return facts;
}

std::optional<PanelAmount> BoardFacts::Tokens24h() const {
  const auto& output = input_.Today().Output;
  // A negative amount counts as unknown, while zero is a real answer.
  if (output && output->Value >= 0) return output;
  return std::nullopt;
}

std::optional<std::string> BoardFacts::Money() const {
  std::string text = PanelFormat::Money(input_.Today().ApiValue, panelText_);
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> BoardFacts::Peak() const {
  const PanelDay& today = input_.Today();
  // The same rule as for the tokens: a peak below zero is treated as missing.
  if (!today.Peak || today.Peak->Value < 0) return std::nullopt;
  return PanelFormat::Qualified(PanelFormat::Digits(today.Peak->Value), today.Peak->Quality,
                                today.CoverageComplete, panelText_);
}

std::string BoardFacts::T(std::string_view key) const {
  return std::string(common::L10n::T(key, Language()));
}

double BoardFacts::Width(std::string_view text, double size, int weight) const {
  if (text.empty()) return 0;
  // Rounded up with one unit to spare: a measured 41.2 becomes 43. Empty text returns 0 above,
  // without the extra unit.
  return std::ceil(measure_->width(text, size, weight)) + 1;
}

const BoardTeam* BoardFacts::TeamOf(std::string_view teamId) const {
  for (const BoardTeam& team : teams_)
    if (team.Project.Id == teamId) return &team;
  return nullptr;
}

// Falls back step by step: the task's text, then the current operation, then the client's name, so
// an agent without a task still gets a line.
std::string BoardFacts::Title(const BoardMember& member) const {
  if (member.IsHelper) return T("board.helper");
  if (auto task = member.Agent.TaskText()) return std::string(*task);
  std::string operation =
      PanelFormat::Operation(member.Agent.Activity, member.Agent.Object, panelText_);
  return operation.empty() ? Maker(member) : operation;
}

// The second line beside Title. Without a task Title already tells the operation, so this stays
// empty rather than say it twice.
std::string BoardFacts::Doing(const BoardMember& member) const {
  if (member.IsHelper) return Maker(member);
  if (!member.Agent.TaskText()) return {};
  return PanelFormat::Operation(member.Agent.Activity, member.Agent.Object, panelText_);
}

std::string BoardFacts::Maker(const BoardMember& member) {
  return PanelFormat::Capitalised(member.Agent.Client);
}

std::string BoardFacts::Elapsed(const BoardMember& member) const {
  // Without a start, or with one still ahead of now, there is no time to tell.
  if (!notAfter(member.Start, input_.Now)) return {};
  return PanelFormat::Elapsed(member.Start, input_.Now, panelText_);
}

// Minutes alone below one hour, hours and minutes from then on: 125 minutes give "2:05". Hours do
// not roll over into days, so 1500 minutes give "25:00".
std::string BoardFacts::Clock(const BoardMember& member) const {
  if (!notAfter(member.Start, input_.Now)) return {};
  // Times are in milliseconds. Subtracting as doubles avoids an integer overflow when the start is
  // extremely far back.
  double minutes =
      std::floor((static_cast<double>(input_.Now) - static_cast<double>(*member.Start)) / 60000);
  if (minutes < 60) return panelText_.ShortMinutes(static_cast<std::int32_t>(minutes));
  // Casting a double beyond the 64-bit range is undefined, so the value is capped just below that
  // limit.
  auto whole = minutes >= 9.2e18 ? std::numeric_limits<std::int64_t>::max()
                                 : static_cast<std::int64_t>(minutes);
  // The minutes are padded to two digits: 5 becomes "05".
  std::string rest = std::to_string(whole % 60);
  if (rest.size() < 2) rest.insert(0, "0");
  return std::to_string(whole / 60) + ":" + rest;
}

// A count of zero is left out, and the dot appears only between two parts. A team with neither
// gives empty text.
std::string BoardFacts::TeamCount(const BoardTeam& team) const {
  std::string out;
  if (team.AtWork > 0) out = boardText_.AtWork(team.AtWork);
  if (team.Waiting > 0) {
    if (!out.empty()) out += " · ";
    out += boardText_.Waiting(team.Waiting);
  }
  return out;
}

// There is no drawing without an ordinal or with an empty pack. The seed comes from the project's
// id and the desk, so an agent that keeps its desk is drawn from the same seed in each build.
std::optional<std::int32_t> BoardFacts::Face(const PanelProject& project, std::int32_t slot,
                                             const PackInfo& pack) {
  if (!project.Ordinal || pack.Count <= 0) return std::nullopt;
  int own = pack.Drawing(*project.Ordinal);
  // Desk 0 wears the team's own drawing; the other desks run through the
  // others in a shuffled order seeded per team and desk.
  std::uint64_t state =
      Seed(project.Id) + static_cast<std::uint64_t>(static_cast<std::int64_t>(slot));
  return TeamFaces::Drawing(static_cast<std::uint64_t>(own), state, slot, pack.Count);
}

std::uint64_t BoardFacts::Seed(std::string_view text) {
  // Hashes UTF-16 units, not UTF-8 bytes. Switching to bytes would change the seed, and with it
  // the drawings, for ids beyond ASCII.
  return base::fnv1a64Units(base::utf8ToUtf16(text));
}

std::uint64_t BoardFacts::SplitMix(std::uint64_t& state) {
  return base::splitMix64(state);
}

// Works in passes: decide which hours have a value, find the most common quality, find the current
// hour, then build bars, caption and key. The quality must be known before the bars, because a
// mark shows where a bar departs from it.
BoardFacts::Rhythm BoardFacts::HoursOf(const PanelInput& input, const common::PanelText& texts) {
  const PanelDay& today = input.Today();
  bool rolling = today.Rolling;
  // A copy, so sorting by start leaves the input as it was.
  std::vector<PanelHour> hours = today.HourItems();
  std::stable_sort(hours.begin(), hours.end(),
                   [](const PanelHour& a, const PanelHour& b) { return a.Start < b.Start; });
  if (hours.empty()) return {};
  std::vector<std::optional<PanelAmount>> values;
  bool any = false;
  for (const PanelHour& hour : hours) {
    const auto& out = hour.Output;
    // Absent are hours still to come and those with no or a negative output. Outside a rolling day
    // a zero counts only when it is exact; in a rolling day every zero stands.
    bool absent = hour.Start > input.Now || !out || out->Value < 0 ||
                  (!rolling && out->Value <= 0 && out->Quality != PanelQuality::Exact);
    values.push_back(absent ? std::nullopt : out);
    any = any || !absent;
  }
  // With no known hour at all there are no bars, no caption and no key.
  if (!any) return {};
  std::size_t counts[3] = {0, 0, 0};
  double max = 0;
  for (const auto& value : values)
    if (value) {
      // Uses the quality's number as index, so the enum's values have to stay within 0 to 2.
      ++counts[static_cast<int>(value->Quality)];
      max = std::max(max, static_cast<double>(value->Value));
    }
  int best = 0;
  // Only a larger count wins, so on a tie the quality with the lower number stays.
  for (int q = 1; q < 3; ++q)
    if (counts[q] > counts[best]) best = q;
  auto dominant = static_cast<PanelQuality>(best);
  std::optional<std::size_t> current;
  // The start belongs to the hour and the end does not: at exactly 11:00 the hour from 10 to 11 is
  // over. If hours overlap, the last match wins.
  for (std::size_t i = 0; i < hours.size(); ++i)
    if (hours[i].Start <= input.Now && input.Now < hours[i].End) current = i;
  // When now lies in none of a rolling day's hours, the latest one stands for the present.
  if (!current && rolling) current = hours.size() - 1;

  Rhythm rhythm;
  std::set<PanelQuality> marked;
  for (std::size_t i = 0; i < hours.size(); ++i) {
    BoardHour bar;
    bar.Value = values[i];
    // The highest hour fills six blocks. With a maximum of 1200, a value of 500 gives 2.5, so the
    // blocks are 1, 1, 0.5, 0, 0, 0. The test of max avoids dividing by zero when all values are
    // zero.
    double height = values[i] && max > 0 ? static_cast<double>(values[i]->Value) / max * 6 : 0;
    for (int j = 0; j < 6; ++j)
      bar.Blocks[static_cast<std::size_t>(j)] = std::clamp(height - j, 0.0, 1.0);
    if (values[i]) {
      PanelQuality q = values[i]->Quality;
      // Only exact zeros get this far outside a rolling day. The mark tells such an hour from one
      // without a value, as both have empty blocks, and it gets no entry in the key.
      if (!rolling && values[i]->Value == 0) {
        bar.Mark = "0";
      } else if (q != dominant || (rolling && dominant == PanelQuality::AtLeast)) {
        // Marks the bars whose quality differs from the caption's. In a rolling day that is mostly
        // "at least", those bars are marked as well.
        bar.Mark = q == PanelQuality::AtLeast ? "≥" : q == PanelQuality::About ? "≈" : "=";
        marked.insert(q);
      }
    }
    bar.Current = current == i;
    // Only hours that have begun can be missed; those still to come have no value either but are
    // not flagged.
    bar.Missed = hours[i].Start <= input.Now && !values[i];
    rhythm.Hours.push_back(std::move(bar));
  }
  common::Language language = texts.language();
  rhythm.Caption =
      std::string(common::L10n::T(dominant == PanelQuality::AtLeast ? "panel.byHourAtLeast"
                                  : dominant == PanelQuality::About ? "panel.byHourAbout"
                                                                    : "panel.byHour",
                                  language));
  // Goes through the qualities in a fixed order and explains only signs that some bar carries, so
  // the key is empty when no such sign was used.
  for (auto [quality, key] : {std::pair{PanelQuality::Exact, "panel.keyRecorded"},
                              std::pair{PanelQuality::AtLeast, "panel.keyAtLeast"},
                              std::pair{PanelQuality::About, "panel.keyAbout"}}) {
    if (!marked.contains(quality)) continue;
    if (!rhythm.Key.empty()) rhythm.Key += " · ";
    rhythm.Key += common::L10n::T(key, language);
  }
  return rhythm;
}

}  // namespace oskel::motion
