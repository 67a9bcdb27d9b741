// The widgets that draw the cast as rows: List, Chat and Timeline. They can
// shrink: asked again with a height limit, each shows as many rows as fit and
// counts the members it left out.
#include <algorithm>
#include <cmath>

#include "motion/board/board_widgets.h"
#include "motion/panel/panel_format.h"

namespace oskel::motion {
namespace {

using common::BoardWidth;
using common::WidgetSize;

// Height of the line that counts the members left out. The layouts below hold it back while
// members remain unshown, so that this line fits within the limit too.
constexpr double kCounting = 15;

// Caps at INT32_MAX, so a huge count cannot turn negative in the 32-bit Hidden field.
std::int32_t clamp32(std::size_t n) {
  return static_cast<std::int32_t>(std::min<std::size_t>(n, INT32_MAX));
}

// A member whose team is not found gets an empty name.
std::string teamNameOf(const BoardFacts& facts, const BoardMember& member) {
  const BoardTeam* team = facts.TeamOf(member.TeamId);
  return team ? team->Name : std::string();
}

}  // namespace

// Works in three passes: list the candidate rows, take from the top those that fit the limit, then
// draw them. The second and third passes add up the same heights separately, so a spacing changed
// in one must change in the other, or the result can outgrow its limit.
std::optional<WidgetLayout> ListWidget::Layout(const BoardContext& context, double limit) const {
  const BoardFacts& facts = *context.Facts;
  if (facts.Teams().empty()) return std::nullopt;
  struct Metrics {
    std::size_t Rows;
    bool Headers;
    double Face, Helper, RowHeight;
    bool TwoLines;
  };
  Metrics m = context.Size == WidgetSize::S   ? Metrics{4, false, 18, 11, 26, false}
              : context.Size == WidgetSize::L ? Metrics{10, true, 26, 16, 44, true}
                                              : Metrics{10, true, 20, 12, 28, false};
  struct Entry {
    const BoardTeam* Team;
    const BoardMember* Member;  // none for a header
  };
  std::vector<Entry> entries;
  std::size_t rows = 0;
  for (const BoardTeam& team : facts.Teams()) {
    // Checked before the header is added, so once the row cap is reached no further team adds one.
    if (rows >= m.Rows) break;
    if (m.Headers) entries.push_back({&team, nullptr});
    for (const BoardMember& member : itemsOf(team.Members)) {
      if (rows >= m.Rows) break;
      entries.push_back({&team, &member});
      ++rows;
    }
  }
  // Counts the whole cast, not the entries, so members cut by the row cap are reported as hidden
  // too. The unsigned subtraction for Hidden needs this to be at least takenRows.
  std::size_t all = facts.Members().size();
  std::vector<Entry> taken;
  std::size_t takenRows = 0;
  double total = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    if (entry.Member == nullptr) {
      // A header comes only with the row after it.
      if (i + 1 >= entries.size() || entries[i + 1].Member == nullptr) continue;
      // The header takes 16 and 3 below it, with 10 above unless it comes first, and its row is
      // added. At M the first team needs 19 + 28 = 47 and a later one 57.
      double need = 19 + (taken.empty() ? 0 : 10) + m.RowHeight;
      bool leftAfter = takenRows + 1 < all;
      if (total + need + (leftAfter ? kCounting : 0) > limit) break;
      taken.push_back(entry);
      taken.push_back(entries[i + 1]);
      takenRows += 1;
      total += need;
      // The row was taken together with its header; without this step it would be taken twice.
      ++i;
      continue;
    }
    bool leftAfter = takenRows + 1 < all;
    // With one team of three at M and a limit of 90, the first row ends at 47 and the second at
    // 75, where 75 + 15 still fits. The third would end at 103, so one member is hidden and the
    // height is 90.
    if (total + m.RowHeight + (leftAfter ? kCounting : 0) > limit) break;
    taken.push_back(entry);
    takenRows += 1;
    total += m.RowHeight;
  }
  // With no row taken, a limit of 15 or more still has room for the counting line alone.
  if (takenRows == 0 && limit < 15) return std::nullopt;

  WidgetLayout layout;
  layout.Hidden = clamp32(all - takenRows);
  double W = context.Width, y = 0;
  for (std::size_t i = 0; i < taken.size(); ++i) {
    const Entry& entry = taken[i];
    if (entry.Member == nullptr) {
      if (i > 0) y += 10;
      // A long team name stops at 60% of the width, which leaves the rest for the member count
      // beside it.
      double n = std::min(0.6 * W, facts.Width(entry.Team->Name, 12, 600));
      layout.Text(entry.Team->Name, 0, y, n, 16, 12, 0.96, 600);
      layout.Text(facts.TeamCount(*entry.Team), n + 8, y + 1, W - n - 8, 16, 11, 0.42, 400,
                  PanelAlign::Left, true);
      layout.Target(0, y, W, 16, false, entry.Team->Project.Id);
      y += 19;
      continue;
    }
    const BoardMember& member = *entry.Member;
    double h = m.RowHeight;
    double f = member.IsHelper ? m.Helper : m.Face;
    // One step of indent whatever the depth, and none where there are no headers to nest under.
    double indent = m.Headers && member.Depth > 0 ? 22 : 0;
    layout.Face(member, {indent + f / 2, y + h / 2}, f, false);
    layout.Target(indent, y, f, h, true, member.TeamId);
    double end = W;
    std::string elapsed = facts.Elapsed(member);
    if (!elapsed.empty()) {
      double ew = facts.Width(elapsed, 12, 400);
      layout.Text(elapsed, W - ew, y + (h - 16) / 2, ew, 16, 12, 0.62, 400, PanelAlign::Right,
                  true);
      end = W - ew - 10;
    }
    double x = indent + f + 10;
    double room = std::max(0.0, end - x);
    std::string title = facts.Title(member);
    std::string doing = facts.Doing(member);
    if (m.TwoLines) {
      layout.Text(title, x, y + 5, room, 18, 13.5, 0.96, 500);
      layout.Text(doing, x, y + 24, room, 15, 11.5, 0.42, 400);
    } else {
      double titleY = y + (h - 17) / 2;
      double tw = std::min(room, facts.Width(title, 13, 500));
      layout.Text(title, x, titleY, tw, 17, 13, 0.96, 500);
      double dx = x + tw + 8;
      // The title takes its width first and the activity gets what is left, if that is more than
      // 24. With end at 250 and x at 30, a title 100 wide leaves 112 and the activity is drawn;
      // one 190 wide leaves 22 and it is dropped.
      if (!doing.empty() && end - dx > 24)
        layout.Text(doing, dx, titleY + 1.5, end - dx, 15, 11.5, 0.42, 400);
    }
    layout.Target(0, y, W, h, false, member.TeamId);
    y += h;
  }
  if (layout.Hidden > 0) {
    moreLine(layout, facts, layout.Hidden, 0, y, W);
    y += kCounting;
  }
  layout.Height = y;
  return layout;
}

// Measures each agent's entry first, with its bubble and the helpers it called, then takes whole
// entries from the top while they fit. An entry is never cut short to fit the height.
std::optional<WidgetLayout> ChatWidget::Layout(const BoardContext& context, double limit) const {
  const BoardFacts& facts = *context.Facts;
  const auto& agents = facts.Agents();
  if (agents.empty()) return std::nullopt;
  std::size_t most = context.Size == WidgetSize::S ? 3 : context.Size == WidgetSize::L ? 9 : 5;
  double W = context.Width;
  std::string called = facts.T("board.called");
  double c = facts.Width(called, 10.5, 400);
  struct Entry {
    const BoardMember* Member;
    std::string Operation;
    bool Thinking;
    bool Bubble;
    std::vector<const BoardMember*> Callees;
    std::size_t Shown;
    double Height;
  };
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < agents.size() && i < most; ++i) {
    const BoardMember& member = *agents[i];
    Entry entry{
        &member,
        PanelFormat::Operation(member.Agent.Activity, member.Agent.Object, facts.PanelText()),
        member.Agent.Activity == PanelActivity::Thinking,
        false,
        {},
        0,
        0};
    entry.Bubble = entry.Thinking || !entry.Operation.empty();
    // Callees are helpers of the same team that name this agent as their caller and are drawing
    // now.
    if (const BoardTeam* team = facts.TeamOf(member.TeamId))
      for (const BoardMember& other : itemsOf(team->Members))
        if (other.IsHelper && other.Caller == member.Id && other.Drawing)
          entry.Callees.push_back(&other);
    // As many 18-wide faces, 24 apart, as fit after the label. With W at 300 and c at 43, 220 / 24
    // gives 9, and the ninth face ends at 296. The clamp turns a negative result on a narrow board
    // into 0.
    double fit = std::floor((W - 37 - c) / 24);
    entry.Shown =
        static_cast<std::size_t>(std::clamp(fit, 0.0, static_cast<double>(entry.Callees.size())));
    // At least 46, because the agent's face starts 18 down and is 28 high. A bubble alone also
    // comes to 14 + 32 = 46; with callees below it the entry is 69 high.
    entry.Height = std::max(46.0, 14.0 + (entry.Bubble ? 32 : 0) + (entry.Shown > 0 ? 23 : 0));
    entries.push_back(std::move(entry));
  }
  std::size_t all = facts.Members().size();
  std::size_t shown = 0, takenCount = 0;
  double end = 0;
  for (const Entry& entry : entries) {
    double next = end + (takenCount > 0 ? 10 : 0) + entry.Height;
    // Callees drawn as small faces count as shown; those that did not fit across stay in the
    // hidden count.
    std::size_t shownAfter = shown + 1 + entry.Shown;
    // The 25 is the 10 gap before the counting line and its own 15.
    if (next + (shownAfter < all ? 25 : 0) > limit) break;
    end = next;
    shown = shownAfter;
    ++takenCount;
  }
  if (takenCount == 0 && limit < 15) return std::nullopt;

  WidgetLayout layout;
  layout.Hidden = clamp32(all - shown);
  double y = 0;
  for (std::size_t i = 0; i < takenCount; ++i) {
    const Entry& entry = entries[i];
    const BoardMember& member = *entry.Member;
    if (i > 0) y += 10;
    layout.Face(member, {14, y + 32}, 28, false);
    layout.Target(0, y + 18, 28, 28, true, member.TeamId);
    auto task = member.Agent.TaskText();
    std::string heading =
        teamNameOf(facts, member) + " · " + (task ? std::string(*task) : BoardFacts::Maker(member));
    std::string elapsed = facts.Elapsed(member);
    double e = elapsed.empty() ? 0 : facts.Width(elapsed, 10.5, 400) + 6;
    // The heading gives way to the elapsed time, whose width and 6 gap are set aside in e.
    double hw = std::min(facts.Width(heading, 10.5, 400), std::max(0.0, W - 37 - e));
    layout.Text(heading, 37, y, hw, 14, 10.5, 0.42, 400);
    layout.Text(elapsed, 37 + hw + 6, y, facts.Width(elapsed, 10.5, 400), 14, 10.5, 0.42, 400,
                PanelAlign::Left, true);
    double b = y + 17;
    if (entry.Bubble) {
      double bw =
          std::min(W - 37, 22 + (entry.Thinking ? 28 : facts.Width(entry.Operation, 12.5, 400)));
      layout.Round(37, b, bw, 29, 0.11, 15, 15, 15, 5);
      if (entry.Thinking)
        layout.Dots.push_back(PanelDots{{48, b + 7.5, 28, 14}});
      else
        layout.Text(entry.Operation, 48, b + 6, bw - 22, 17, 12.5, 0.96, 400);
      b += 29;
    }
    if (entry.Shown > 0) {
      layout.Text(called, 37, b + 7, c, 14, 10.5, 0.42, 400);
      double x = 37 + c + 6;
      for (std::size_t k = 0; k < entry.Shown; ++k) {
        layout.Face(*entry.Callees[k], {x + 9, b + 14}, 18, false);
        layout.Target(x, b + 5, 18, 18, true, member.TeamId);
        x += 24;
      }
    }
    layout.Target(0, y, W, entry.Height, false, member.TeamId);
    y += entry.Height;
  }
  if (layout.Hidden > 0) {
    double at = takenCount > 0 ? y + 10 : 0;
    moreLine(layout, facts, layout.Hidden, 0, at, W);
    y = at + kCounting;
  }
  layout.Height = y;
  return layout;
}

// Draws one row per member on a shared track that covers the last hour and ends at now. Columns
// are sized from the rows the size allows, before the height limit is applied, so they stay put
// when fewer rows are taken.
std::optional<WidgetLayout> TimelineWidget::Layout(const BoardContext& context,
                                                   double limit) const {
  const BoardFacts& facts = *context.Facts;
  const auto& members = facts.Members();
  if (members.empty()) return std::nullopt;
  std::size_t most = context.Size == WidgetSize::L ? 10 : 6;
  std::size_t count = std::min(members.size(), most);
  double W = context.Width;
  double widest = 0;
  std::vector<std::string> clocks;
  for (std::size_t i = 0; i < count; ++i) {
    clocks.push_back(facts.Clock(*members[i]));
    widest = std::max(widest, facts.Width(clocks.back(), 10.5, 400));
  }
  // Clock text starts 31 past the end of the track, after the face, so this column always holds
  // the widest clock whole.
  double cw = std::max(62.0, widest + 31);
  double te = W - cw;
  double nameColumn = context.PanelWidth == BoardWidth::Small   ? 112
                      : context.PanelWidth == BoardWidth::Large ? 220
                                                                : 176;
  // The name column shrinks to leave 60 for the track, but not below 60 itself. On a Small board
  // with te at 150 it becomes 90 instead of 112.
  double nw = std::min(nameColumn, std::max(60.0, te - 60));
  double tw = te - nw - 1;

  std::size_t takenRows = 0;
  double y = 17;
  for (std::size_t i = 0; i < count; ++i) {
    double next = y + 25 + (i > 0 && members[i]->TeamId != members[i - 1]->TeamId ? 6 : 0);
    // Compares with the full member count, so rows cut by the size cap also reserve room for the
    // counting line.
    if (next + (i + 1 < members.size() ? kCounting : 0) > limit) break;
    y = next;
    ++takenRows;
  }
  // 32 is the 17 of axis labels plus the 15 of the counting line, the least this widget can show.
  if (takenRows == 0 && limit < 32) return std::nullopt;

  WidgetLayout layout;
  layout.Hidden = clamp32(members.size() - takenRows);
  std::string ago = facts.PanelText().MinutesAgo(60);
  double agoWidth = std::min(tw / 2, facts.Width(ago, 10.5, 400));
  layout.Text(ago, nw + 1, 0, agoWidth, 13, 10, 0.42, 400);
  double thirty = facts.Width("30", 10, 400);
  double thirtyX = nw + 1 + tw / 2 - thirty / 2;
  // The middle label is left out when it would come within 4 of the label on the left.
  if (thirtyX > nw + 1 + agoWidth + 4)
    layout.Text("30", thirtyX, 0, thirty, 13, 10, 0.42, 400, PanelAlign::Centre, true);
  std::string now = facts.T("panel.now");
  double nowWidth = facts.Width(now, 10, 400);
  layout.Text(now, te - nowWidth, 0, nowWidth, 13, 10, 0.42, 400, PanelAlign::Right);

  y = 17;
  for (std::size_t i = 0; i < takenRows; ++i) {
    const BoardMember& member = *members[i];
    if (i > 0 && member.TeamId != members[i - 1]->TeamId) y += 6;
    double indent = member.IsHelper ? 14 : 0;
    std::string name = member.IsHelper ? facts.T("board.helper") : facts.Title(member);
    layout.Text(name, indent, y + 5, std::max(0.0, nw - 10 - indent), 15, 11.5,
                member.IsHelper ? 0.62 : 0.96, member.IsHelper ? 400 : 500);
    layout.Fill(nw, y, 1, 25, 0.12, 0);
    // Without a start, or with one still ahead of now, the row keeps its name and face but has no
    // bar and no clock.
    if (member.Start && *member.Start <= facts.Input().Now) {
      double s =
          (static_cast<double>(facts.Input().Now) - static_cast<double>(*member.Start)) / 1000;
      // An hour fills the track: 900 seconds on a track 400 wide gives 100. Very recent starts
      // still get 6, so the bar stays visible.
      double length = std::max(6.0, std::min(1.0, s / 3600) * tw);
      // From an hour on the bar fills the track and stops growing, so its different corners are
      // what sets it apart from one just short of the hour.
      if (s >= 3600)
        layout.Round(te - length, y + 9.5, length, 6, 0.2, 0, 3, 3, 0);
      else
        layout.Fill(te - length, y + 9.5, length, 6, 0.2, 3);
      layout.Text(clocks[i], te + 31, y + 5.5, cw - 31, 14, 10.5, 0.62, 400, PanelAlign::Left,
                  true);
    }
    layout.Face(member, {te + 15, y + 12.5}, member.IsHelper ? 12 : 20, false);
    layout.Target(te + 5, y + 2.5, 20, 20, true, member.TeamId);
    layout.Target(0, y, W, 25, false, member.TeamId);
    y += 25;
  }
  if (layout.Hidden > 0) {
    moreLine(layout, facts, layout.Hidden, 0, y, W);
    y += kCounting;
  }
  layout.Height = y;
  return layout;
}

}  // namespace oskel::motion
