// The list tab: one block per project, or one per agent session when the
// input carries faces, each with a small character, a title, what is being
// done, how long it has run, the model and the tokens written.
#include <algorithm>
#include <cmath>

#include "motion/panel/panel_format.h"
#include "motion/panel/panel_plan.h"

namespace oskel::motion {
namespace {

// Height kept free below the rows for the line that counts what was left out.
constexpr double kMoreRoom = 18;
constexpr std::size_t kMostProjectRows = 8;
constexpr std::size_t kMostAgentLines = 4;
// From the title's left edge (84) to 8 DIPs before the time column (448).
constexpr double kTitleRoom = 356;

}  // namespace

// Draws project blocks downwards from top and returns the height used, which Make turns into the
// panel's height. Drawing stops at kMostProjectRows or where the next block would pass
// kContentLimit, whichever comes first. Asleep swaps in an empty list, so no rows appear then.
double PanelPlan::Builder::List(double top) {
  static const std::vector<Project> kNone;
  const std::vector<Project>& items = Asleep() ? kNone : Cast();
  if (ShowsEmpty())
    Text(EmptyLine(), 34, top + 12, 456, 11, 0.46, PanelAlign::Centre, PanelFont::Regular);
  double y = top + 6;
  std::size_t drawn = 0;
  for (std::size_t i = 0; i < items.size() && i < kMostProjectRows; ++i) {
    double h = BlockHeight(items[i]);
    // While more items follow, a block must also leave room for the "more" line; the last item has
    // nothing after it and may use that space itself.
    double reserve = i + 1 < items.size() ? kMoreRoom : 0;
    // The first block is drawn however tall it is, so a non-empty list never shows just a count.
    if (i > 0 && y + h + reserve > kContentLimit) break;
    Row(items[i], y, i < 5);
    y += h;
    ++drawn;
  }
  // Covers both ways of stopping: with 10 projects and 8 drawn, the line reports 2.
  std::size_t hidden = items.size() - drawn;
  if (hidden > 0)
    Text(texts_.MoreProjects(static_cast<std::int32_t>(hidden)), 84, y + 2, 300, 11, 0.46,
         PanelAlign::Left, PanelFont::Number);
  // Fixed height for the case without rows, where y never moved from its start.
  if (items.empty()) return 44;
  return y - top + 4 + (hidden > 0 ? kMoreRoom : 0);
}

// Draws one project in one of two layouts. With at most one agent, the project's name, activity
// and time share a line and the agent's task sits below; with several, a heading is followed by a
// line or two for the first four agents. The character, badge, helpers and hit area are common to
// both.
void PanelPlan::Builder::Row(const Project& project, double y, bool animates) {
  const std::string& name = Name(*project.P);
  // The name is rounded up with one unit to spare and capped at 220. The text after it starts at
  // nameWidth + 92 and is 356 - nameWidth wide, so it ends at 448, where the time column begins: a
  // 220 wide name leaves 312 to 448.
  double nameWidth = std::min(220.0, std::ceil(Measure(name, 12.5, PanelFont::Semibold)) + 1);
  std::size_t count = project.Agents.size();
  double figureY = count <= 1 ? y + 18 : y + 13;
  std::string helpersText =
      project.Helpers > 0 ? texts_.HelpersStarted(project.Helpers) : std::string();
  std::string elapsed = PanelFormat::Elapsed(project.Start, input_.Now, texts_);

  if (count <= 1) {
    const PanelAgent* a = count == 1 ? project.Agents[0] : nullptr;
    Text(name, 84, y + 2, nameWidth, 12.5, 0.92, PanelAlign::Left, PanelFont::Semibold);
    Text(Join({Doing(project), helpersText}), nameWidth + 92, y + 4, std::max(0.0, 356 - nameWidth),
         10.5, 0.46, PanelAlign::Left, PanelFont::Regular);
    Text(elapsed, 448, y + 2, 54, 13, 0.92, PanelAlign::Right, PanelFont::Number);
    if (a != nullptr) {
      Text(a->TaskText().value_or(""), 84, y + 19, 288, 11.5, 0.66, PanelAlign::Left,
           PanelFont::Regular);
      Text(Join({a->Model.value_or(""), PanelFormat::Tokens(a->Tokens)}), 376, y + 20, 126, 10.5,
           0.46, PanelAlign::Right, PanelFont::Number);
    }
  } else {
    Text(name, 84, y + 5, nameWidth, 12.5, 0.92, PanelAlign::Left, PanelFont::Semibold);
    Text(Join({texts_.Agents(static_cast<std::int32_t>(std::min<std::size_t>(count, INT32_MAX))),
               helpersText}),
         nameWidth + 92, y + 7, std::max(0.0, 356 - nameWidth), 10.5, 0.46, PanelAlign::Left,
         PanelFont::Number);
    Text(elapsed, 448, y + 5, 54, 13, 0.92, PanelAlign::Right, PanelFont::Number);
    double l = y + 26;
    for (std::size_t i = 0; i < count && i < kMostAgentLines; ++i) {
      const PanelAgent& agent = *project.Agents[i];
      // Decides the shape of the entry: a task gives two lines, task above operation, and without
      // one the operation moves up to be the single line.
      bool hasTask = agent.Task && !agent.Task->empty();
      Block(73, hasTask ? l + 7 : l + 8, 5, 5, PanelFormat::Provider(agent.Client, agent.Vendor),
            0.92, 2.5);
      std::string operation = PanelFormat::Operation(agent.Activity, agent.Object, texts_);
      if (!hasTask) {
        // With neither task nor operation, the client's name fills the line so that the entry is
        // not blank.
        Text(operation.empty() ? PanelFormat::Capitalised(agent.Client) : operation, 84, l + 3, 260,
             11, 0.5, PanelAlign::Left, PanelFont::Regular);
      } else {
        Text(*agent.Task, 84, l + 1, 260, 11.5, 0.66, PanelAlign::Left, PanelFont::Regular);
        Text(operation, 84, l + 15, 260, 10.5, 0.46, PanelAlign::Left, PanelFont::Regular);
      }
      Text(Join({agent.Model.value_or(""), PanelFormat::Tokens(agent.Tokens),
                 PanelFormat::Elapsed(agent.StartedAt, input_.Now, texts_)}),
           348, hasTask ? l + 2 : l + 4, 154, 10.5, 0.46, PanelAlign::Right, PanelFont::Number);
      // Must match the lines drawn above: 30 for two lines, 22 for one. From y + 26, an agent with
      // a task puts the next at y + 56.
      l += hasTask ? 30 : 22;
    }
    if (count > kMostAgentLines)
      Text(
          texts_.MoreAgents(static_cast<std::int32_t>(std::min<std::size_t>(count - 4, INT32_MAX))),
          84, l + 1, 260, 10.5, 0.46, PanelAlign::Left, PanelFont::Number);
  }
  Character(project, {44, figureY}, 22, animates);
  if (project.P->Ordinal) Badge({44, figureY}, 22, static_cast<std::int64_t>(count));
  // Up to four helpers form a two by two grid beside the character: i = 3 lands at x 74, figureY +
  // 10.
  for (int i = 0; i < std::min(project.Helpers, 4); ++i)
    Helper(project, i, {66 + 8.0 * (i % 2), figureY + 2 + 8.0 * (i / 2)}, 8);
  // The hit area has the same height by which List advances, so neighbouring blocks meet without
  // gap or overlap.
  Hit(PanelHitKind::Team, {20, y, 484, BlockHeight(project)}, project.P->Id);
}

// Works like List, with one row per session and no fixed row limit; only the room above
// kContentLimit ends it.
double PanelPlan::Builder::AgentList(double top) {
  static const std::vector<Session> kNone;
  const std::vector<Session>& items = Asleep() ? kNone : Members();
  if (ShowsEmpty())
    Text(EmptyLine(), 34, top + 12, 456, 11, 0.46, PanelAlign::Centre, PanelFont::Regular);
  double y = top + 6;
  std::size_t drawn = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    double h = BlockHeight(items[i]);
    double reserve = i + 1 < items.size() ? kMoreRoom : 0;
    if (i > 0 && y + h + reserve > kContentLimit) break;
    AgentRow(items[i], y, i < 5);
    y += h;
    ++drawn;
  }
  std::int64_t hidden = 0;
  // A hidden session counts as its agent plus its helpers, so two hidden sessions with 0 and 2
  // helpers are reported as 4.
  for (std::size_t i = drawn; i < items.size(); ++i)
    hidden += 1 + static_cast<std::int64_t>(items[i].Helpers.size());
  if (hidden > 0)
    Text(texts_.MoreAgents(static_cast<std::int32_t>(std::min<std::int64_t>(hidden, INT32_MAX))),
         84, y + 2, 300, 11, 0.46, PanelAlign::Left, PanelFont::Number);
  if (items.empty()) return 44;
  return y - top + 4 + (hidden > 0 ? kMoreRoom : 0);
}

void PanelPlan::Builder::AgentRow(const Session& session, double y, bool animates) {
  double b = y;
  // The first session of a team carries the team's name as a heading, which pushes the row itself
  // down by 20. Contents are placed from b, but the hit area starts at y and so takes in the
  // heading.
  if (session.TeamFirst) {
    Text(Name(*session.P), 64, y + 4, 300, 11, 0.6, PanelAlign::Left, PanelFont::Semibold);
    b = y + 20;
  }
  const PanelAgent& agent = *session.Agent;
  std::string doing = Doing(session);
  std::string title;
  // The title falls back from task to activity to project name, so that a row has a title whenever
  // one of them has text.
  if (agent.Task && !agent.Task->empty()) {
    title = *agent.Task;
  } else if (!doing.empty()) {
    title = std::move(doing);
    // A moved-from string has unspecified contents. Clearing it guarantees that the activity, now
    // the title, is not drawn again on the second line.
    doing.clear();
  } else {
    title = Name(*session.P);
  }
  // The title has the row up to the time at its right for its own.
  Text(title, 84, b + 2, kTitleRoom, 12.5, 0.92, PanelAlign::Left, PanelFont::Semibold);
  Text(Elapsed(session), 448, b + 2, 54, 13, 0.92, PanelAlign::Right, PanelFont::Number);
  Text(doing, 84, b + 19, 288, 10.5, 0.46, PanelAlign::Left, PanelFont::Regular);
  Text(Join({agent.Model.value_or(""), PanelFormat::Tokens(agent.Tokens)}), 376, b + 20, 126, 10.5,
       0.46, PanelAlign::Right, PanelFont::Number);
  Character(session, {44, b + 18}, 22, animates);
  for (std::size_t i = 0; i < session.Helpers.size() && i < 4; ++i) {
    const PanelHelper& helper = *session.Helpers[i];
    // Helper rows are 22 apart from b + 36; the fourth starts at b + 102 and would end at b + 124,
    // just above the "more" line at b + 125.
    double e = b + 36 + 22.0 * static_cast<double>(i);
    Text(T("island.helper"), 112, e + 3, 240, 11, 0.66, PanelAlign::Left, PanelFont::Regular);
    Text(PanelFormat::Elapsed(helper.StartedAt, input_.Now, texts_), 448, e + 3, 54, 10.5, 0.46,
         PanelAlign::Right, PanelFont::Number);
    Helper(session, helper, {92, e + 11}, 13);
  }
  if (session.Helpers.size() > 4)
    Text(texts_.MoreAgents(static_cast<std::int32_t>(
             std::min<std::size_t>(session.Helpers.size() - 4, INT32_MAX))),
         104, b + 125, 260, 10.5, 0.46, PanelAlign::Left, PanelFont::Number);
  Hit(PanelHitKind::Team, {20, y, 484, BlockHeight(session)}, session.P->Id);
}

}  // namespace oskel::motion
