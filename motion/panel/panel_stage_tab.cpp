// The stage tab: up to five big characters in a front row with their names,
// lines and helpers, every further item as a small character in a grid of up
// to eight columns behind them, and a glow behind the one active last.
#include <algorithm>
#include <cmath>
#include <limits>

#include "common/text/ordinal_order.h"
#include "motion/panel/panel_format.h"
#include "motion/panel/panel_plan.h"

namespace oskel::motion {
namespace {

constexpr std::size_t kFront = 5;
// A double, so that dividing the back count by it keeps the fraction that std::ceil needs: 45
// items give 5.625 and so six rows.
constexpr double kColumns = 8;
constexpr PanelColour kStageTabWhite = PanelColour::White();

// Where the stage's items stand: up to five in front, the rest in a grid of
// up to eight columns, as many rows as the room under the head allows.
struct StageGrid {
  double top = 0;
  double m = 0;  // the front block's height with the line offset
  double lineOffset = 0;
  std::size_t front = 0;
  std::size_t cols = 0;
  double columnWidth = 456;
  double shownRows = 0;
  std::size_t shown = 0;  // front and back items drawn

  // Settles how many rows fit before anything is drawn. If the rows do not all fit, 48 is set
  // aside: the 18 that Used() adds for a grid and the 30 that Height() adds for the line counting
  // hidden items. The clamp keeps the row count from going negative when the front block alone
  // fills the room.
  StageGrid(double contentTop, double f, double offset, std::size_t items)
      : top(contentTop), lineOffset(offset) {
    m = f + offset;
    front = std::min(items, kFront);
    std::size_t back = items - front;
    double room = PanelPlan::kLargestHeight - top - PanelPlan::kFooterHeight;
    double rows = std::ceil(static_cast<double>(back) / kColumns);
    if (room >= m + 18 + 44 * rows)
      shownRows = rows;
    else
      shownRows = std::clamp(std::floor((room - m - 48) / 44), 0.0, rows);
    // The last row may be partly filled, so the slots are capped by the items: 10 back items in
    // two rows are 10, not 16. With 45 back items and three rows, 5 + 24 = 29 are shown.
    shown =
        front + static_cast<std::size_t>(std::min(kColumns * shownRows, static_cast<double>(back)));
    // Fewer than eight back items share the full 456 between them. With none, cols stays 0 and the
    // division is skipped.
    cols = std::min<std::size_t>(back, 8);
    if (cols > 0) columnWidth = 456.0 / static_cast<double>(cols);
  }
  double Used() const { return m + (shownRows > 0 ? 44 * shownRows + 18 : 0); }
  // Hidden items win over sleep: their line needs its 30 even when the panel is asleep. The fixed
  // 44 applies only when nothing is hidden.
  double Height(bool anyHidden, bool asleep) const {
    return anyHidden ? Used() + 30 : asleep ? 44 : Used();
  }
  double EmptyY() const { return shown > 0 ? top + Used() + 8 : top + 10; }
  // Leaves 8 between neighbouring names, up to 86 wide: eight columns of 57 give 49, four columns
  // of 114 give 86.
  double LabelWidth() const { return cols > 0 ? std::min(86.0, columnWidth - 8) : 86; }
  // Valid for i below shown. A back index exists only when cols is at least 1, so the modulo and
  // the division below have a divisor.
  Vec Centre(std::size_t i) const {
    // The front row is centred on 262 with steps of 94: five items start at 262 - 2 * 94 = 74, two
    // at 262 - 47 = 215.
    if (i < front)
      return {262 + (static_cast<double>(i) - (static_cast<double>(front) - 1) / 2) * 94, top + 45};
    // Back items fill row by row, each centred in its column. With eight columns the first stands
    // at 34 + 28.5 = 62.5, and item 28 has k = 23, which is column 7 of the third row.
    std::size_t k = i - front;
    return {static_cast<double>(k % cols) * columnWidth + columnWidth / 2 + 34,
            top + m + 28 + static_cast<double>(k / cols) * 44};
  }
};

// Narrows a count for the text functions: a negative value becomes 0 and one too large becomes the
// int32 maximum instead of wrapping.
std::int32_t toInt32(std::int64_t value) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(value, 0, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

// An empty result also steers the layout: if no front item has a line, the stage reserves no line
// offset.
std::string PanelPlan::Builder::StageLine(const Project& project) const {
  if (Asleep() || project.Recent == nullptr) return {};
  return std::string(project.Recent->TaskText().value_or(""));
}

std::string PanelPlan::Builder::StageLine(const Session& session) const {
  if (Asleep() || session.Agent == nullptr) return {};
  return std::string(session.Agent->TaskText().value_or(""));
}

// Writes the text under a character whose centre is given. A small character gets its name only,
// and both lines are ignored. The hit area covers the name, not the lines below it.
void PanelPlan::Builder::StageLabel(const PanelProject& project, Vec centre, bool small,
                                    double width, double lineOffset, std::string_view line1,
                                    std::string_view line2) {
  double left = centre.X - width / 2;
  double labelTop = small ? centre.Y + 13 : centre.Y + 38;
  Text(Name(project), left, labelTop, width, 10.5, 0.8, PanelAlign::Centre, PanelFont::Regular);
  if (!small) {
    Text(line1, left, labelTop + 15, width, 10, 0.6, PanelAlign::Centre, PanelFont::Regular, 2);
    // With an offset of 0 this line moves up to where line1 would stand; with 28 it clears the
    // room kept for line1.
    Text(line2, left, labelTop + 16 + lineOffset, width, 10, 0.46, PanelAlign::Centre,
         PanelFont::Number);
  }
  Hit(PanelHitKind::Team, {left, labelTop, width, 15}, project.Id);
}

// Draws one character per project and returns the height of the content. The front row is measured
// first, because one block height and one line offset serve the whole row: a single project with
// helpers makes room under each of them.
double PanelPlan::Builder::Stage(double top) {
  const std::vector<Project>& items = Cast();
  std::size_t front = std::min(items.size(), kFront);
  bool anyHelpers = false, anyElapsed = false, anyLine = false;
  for (std::size_t i = 0; i < front; ++i) {
    anyHelpers = anyHelpers || items[i].Helpers > 0;
    anyElapsed = anyElapsed || !PanelFormat::Elapsed(items[i].Start, input_.Now, texts_).empty();
    anyLine = anyLine || !StageLine(items[i]).empty();
  }
  // The tallest need wins: helpers take 158 whether or not a time is shown.
  double f = anyHelpers ? 158 : anyElapsed ? 114 : front > 0 ? 98 : 0;
  StageGrid grid(top, f, anyLine ? 28 : 0, items.size());
  std::size_t shown = grid.shown;
  std::size_t hidden = items.size() - shown;
  double height = grid.Height(hidden > 0, Asleep());
  double emptyY = grid.EmptyY();
  auto centreOf = [&](std::size_t i) { return grid.Centre(i); };

  if (!Asleep()) {
    const Project* latest = nullptr;
    std::size_t latestIndex = 0;
    // Only shown projects compete for the glow. The strict comparison keeps the earlier project on
    // a tie, and one without a recent activity time is passed over.
    for (std::size_t i = 0; i < shown; ++i) {
      const PanelAgent* recent = items[i].Recent;
      if (recent == nullptr || !recent->LastActivityAt) continue;
      if (latest == nullptr || *recent->LastActivityAt > *latest->Recent->LastActivityAt) {
        latest = &items[i];
        latestIndex = i;
      }
    }
    if (latest != nullptr) Glow(centreOf(latestIndex));
  }

  for (std::size_t i = 0; i < front; ++i) {
    const Project& project = items[i];
    Vec c = centreOf(i);
    Character(project, c, 50, true);
    StageLabel(
        *project.P, c, false, 84, grid.lineOffset, StageLine(project),
        Join({PanelFormat::Elapsed(project.Start, input_.Now, texts_),
              PanelFormat::ShortModel(project.Recent ? project.Recent->Model : std::nullopt)}));
    if (project.P->Ordinal) Badge(c, 50, static_cast<std::int64_t>(project.Agents.size()));
    if (project.Helpers > 0 && project.P->Ordinal) {
      Block(c.X - 0.5, c.Y + 73 + grid.lineOffset, 1, 6, kStageTabWhite, 0.28, 0);
      // At most four helpers are drawn, 18 apart and centred under the character: four stand at
      // -27, -9, 9 and 27. The text below still gives the full number.
      int k = std::min(project.Helpers, 4);
      for (int j = 0; j < k; ++j)
        Helper(project, j, {(j - (k - 1) / 2.0) * 18 + c.X, c.Y + 86 + grid.lineOffset}, 15);
      Text(texts_.HelpersStarted(project.Helpers), c.X - 43, c.Y + 98 + grid.lineOffset, 86, 10,
           0.46, PanelAlign::Centre, PanelFont::Number);
    }
    Hit(PanelHitKind::Character, {c.X - 25, c.Y - 25, 50, 50}, project.P->Id);
  }
  double labelWidth = grid.LabelWidth();
  for (std::size_t i = front; i < shown; ++i) {
    const Project& project = items[i];
    Vec c = centreOf(i);
    Character(project, c, 20, false);
    StageLabel(*project.P, c, true, labelWidth, grid.lineOffset, {}, {});
    if (project.P->Ordinal) Badge(c, 20, static_cast<std::int64_t>(project.Agents.size()));
    Hit(PanelHitKind::Character, {c.X - 10, c.Y - 10, 20, 20}, project.P->Id);
  }
  // Widened before adding, since two int32 counts near their maximum would overflow. When idle,
  // the hidden count moves 18 down, clear of the empty line's place at emptyY.
  bool idle = static_cast<std::int64_t>(input_.Running) + input_.Waiting == 0;
  if (ShowsEmpty())
    Text(EmptyLine(), 34, emptyY, 456, 11, 0.46, PanelAlign::Centre, PanelFont::Regular);
  if (hidden > 0)
    Text(texts_.MoreProjects(toInt32(static_cast<std::int64_t>(hidden))), 34,
         idle ? emptyY + 18 : emptyY, 456, 11, 0.46, PanelAlign::Centre, PanelFont::Number);
  return height;
}

// The per-agent counterpart of Stage(): one character per session, with its own helpers below. It
// uses the same grid and measures, but its hidden count also takes in helpers.
double PanelPlan::Builder::AgentStage(double top) {
  const std::vector<Session>& items = Members();
  std::size_t front = std::min(items.size(), kFront);
  bool anyHelpers = false, anyElapsed = false, anyLine = false;
  for (std::size_t i = 0; i < front; ++i) {
    anyHelpers = anyHelpers || !items[i].Helpers.empty();
    anyElapsed = anyElapsed || !Elapsed(items[i]).empty();
    anyLine = anyLine || !StageLine(items[i]).empty();
  }
  double f = anyHelpers ? 158 : anyElapsed ? 114 : front > 0 ? 98 : 0;
  StageGrid grid(top, f, anyLine ? 28 : 0, items.size());
  std::size_t shown = grid.shown;
  std::int64_t hidden = static_cast<std::int64_t>(items.size() - shown);
  // Front sessions draw up to four helpers and the others none, so what is left over joins the
  // hidden count. Two front sessions, one with six helpers, give 0 + 2, and the line appears
  // although both sessions are drawn.
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto helpers = static_cast<std::int64_t>(items[i].Helpers.size());
    hidden += i < front ? std::max<std::int64_t>(0, helpers - 4) : helpers;
  }
  double height = grid.Height(hidden > 0, Asleep());
  double emptyY = grid.EmptyY();
  auto centreOf = [&](std::size_t i) { return grid.Centre(i); };

  if (!Asleep()) {
    std::optional<std::size_t> latest;
    // Searches hidden sessions too, unlike Stage(). If the latest one is hidden there is no glow,
    // rather than one behind the runner-up.
    for (std::size_t i = 0; i < items.size(); ++i) {
      const PanelAgent* agent = items[i].Agent;
      if (agent == nullptr || !agent->LastActivityAt) continue;
      if (!latest) {
        latest = i;
        continue;
      }
      // Agent is not null here, because latest is set only after the check above. Equal times go
      // to the smaller key, so the choice does not hang on the order of the items.
      std::int64_t best = *items[*latest].Agent->LastActivityAt;
      if (*agent->LastActivityAt > best ||
          (*agent->LastActivityAt == best &&
           common::compareOrdinal(items[i].Key, items[*latest].Key) < 0))
        latest = i;
    }
    if (latest && *latest < shown) Glow(centreOf(*latest));
  }

  for (std::size_t i = 0; i < front; ++i) {
    const Session& session = items[i];
    Vec c = centreOf(i);
    Character(session, c, 50, true);
    StageLabel(*session.P, c, false, 84, grid.lineOffset, StageLine(session),
               Join({Elapsed(session), PanelFormat::ShortModel(session.Agent->Model)}));
    if (!session.Helpers.empty()) {
      Block(c.X - 0.5, c.Y + 73 + grid.lineOffset, 1, 6, kStageTabWhite, 0.28, 0);
      std::size_t k = std::min<std::size_t>(session.Helpers.size(), 4);
      for (std::size_t j = 0; j < k; ++j)
        Helper(session, *session.Helpers[j],
               {(static_cast<double>(j) - (static_cast<double>(k) - 1) / 2) * 18 + c.X,
                c.Y + 86 + grid.lineOffset},
               15);
      Text(texts_.HelpersStarted(toInt32(static_cast<std::int64_t>(session.Helpers.size()))),
           c.X - 43, c.Y + 98 + grid.lineOffset, 86, 10, 0.46, PanelAlign::Centre,
           PanelFont::Number);
    }
    Hit(PanelHitKind::Character, {c.X - 25, c.Y - 25, 50, 50}, session.P->Id);
  }
  double labelWidth = grid.LabelWidth();
  for (std::size_t i = front; i < shown; ++i) {
    const Session& session = items[i];
    Vec c = centreOf(i);
    Character(session, c, 20, false);
    StageLabel(*session.P, c, true, labelWidth, grid.lineOffset, {}, {});
    Hit(PanelHitKind::Character, {c.X - 10, c.Y - 10, 20, 20}, session.P->Id);
  }
  bool idle = static_cast<std::int64_t>(input_.Running) + input_.Waiting == 0;
  if (ShowsEmpty())
    Text(EmptyLine(), 34, emptyY, 456, 11, 0.46, PanelAlign::Centre, PanelFont::Regular);
  if (hidden > 0)
    Text(texts_.MoreAgents(toInt32(hidden)), 34, idle ? emptyY + 18 : emptyY, 456, 11, 0.46,
         PanelAlign::Centre, PanelFont::Number);
  return height;
}

}  // namespace oskel::motion
