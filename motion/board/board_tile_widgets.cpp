// The widgets that draw the cast as groups and tiles: Stage, Desks and
// TeamCards. They can shrink: asked again with a height limit, each shows as
// much as fits and counts the rest.
#include <algorithm>
#include <cmath>

#include "motion/board/board_widgets.h"
#include "motion/panel/panel_format.h"

namespace oskel::motion {
namespace {

using common::BoardWidth;
using common::WidgetSize;

constexpr double kGroupGap = 28;
constexpr double kLineGap = 16;
// The 8 gap above the counting line and the 15 of the line itself.
constexpr double kCountingLine = 23;

// Index into the three-entry tables below; a width that is neither Small nor Large counts as
// Medium.
int widthIndex(BoardWidth width) {
  return width == BoardWidth::Small ? 0 : width == BoardWidth::Large ? 2 : 1;
}

// Columns (and tile limits) per board width: Small, Medium, Large.
constexpr double kDeskColumnsS[] = {5, 7, 9};
constexpr double kDeskColumnsM[] = {1, 2, 3};
constexpr double kDeskMostM[] = {6, 10, 12};
constexpr double kDeskColumnsL[] = {2, 3, 4};
constexpr double kCardColumns[] = {2, 3, 4};

// Gaps lie only between columns, so three at L take 3 * 86 + 2 * 6 = 270. Needs n of at least 1,
// since 0 would give a negative width.
double rowWidth(std::size_t n, const StageWidget::Metrics& m) {
  return static_cast<double>(n) * m.Column + (static_cast<double>(n) - 1) * m.Gap;
}

constexpr double kNameSize = 11;
constexpr double kNameLine = 15;

// The line box of a team name: 15 at the board's own 11, growing with it.
double nameLine(double size) {
  return kNameLine * size / kNameSize;
}

// Splits a team into rows of perRow, stops after mostRows, and measures the result. Layout calls
// it first with all the rows a team needs and again with fewer when height runs short. The group
// keeps pointers to the team and its members, so the facts must outlive it.
StageWidget::Group makeGroup(const BoardFacts& facts, const BoardTeam& team, std::size_t perRow,
                             std::size_t mostRows, const StageWidget::Metrics& m, WidgetSize size,
                             double W, double nameSize, bool leastSet) {
  StageWidget::Group group;
  group.Team = &team;
  const auto& members = itemsOf(team.Members);
  for (std::size_t i = 0; i < members.size() && group.Rows.size() <= mostRows; i += perRow) {
    if (group.Rows.size() == mostRows) break;
    std::vector<const BoardMember*> row;
    for (std::size_t j = i; j < members.size() && j < i + perRow; ++j) row.push_back(&members[j]);
    group.Rows.push_back(std::move(row));
  }
  double widest = 0;
  for (const auto& row : group.Rows) widest = std::max(widest, rowWidth(row.size(), m));
  double band = m.NameBand;
  if (m.TeamNames && leastSet) {
    // A least size set, the name takes the room it needs to stay whole: its
    // width measured as it is drawn, and a line that grows with it.
    widest = std::max(widest, facts.Width(team.Name, nameSize, 600));
    band += nameLine(nameSize) - kNameLine;
  } else if (size == WidgetSize::M) {
    widest = std::max(widest, facts.Width(team.Name, kNameSize, 400));
  }
  // Capped at the board's width, so a long name cannot push a group past the edge.
  group.Width = std::min(W, widest);
  auto rows = static_cast<double>(group.Rows.size());
  // At M, two rows come to 2 * 38 + 9 + 22 = 107, the 22 being the band for the name.
  group.Height = rows * m.RowHeight + (rows - 1) * m.Gap + band;
  return group;
}

// Rounds up: seven members at three a row need three rows. perRow must not be 0.
std::size_t rowsNeeded(std::size_t members, std::size_t perRow) {
  return (members + perRow - 1) / perRow;
}

}  // namespace

// Counts the members in the rows the group kept, so a shortened group reports only what it shows.
std::size_t StageWidget::Group::MemberCount() const {
  std::size_t n = 0;
  for (const auto& row : Rows) n += row.size();
  return n;
}

// At L a row's 83 is the 46 face plus two lines of text: the second starts 24 below the face and
// is 13 high. Changing the face or the text offsets in Layout means changing the row height here.
StageWidget::Metrics StageWidget::Of(WidgetSize size) {
  switch (size) {
    case WidgetSize::S:
      return {26, 26, 26, 9, false, false, 0};
    case WidgetSize::L:
      return {46, 86, 83, 6, true, true, 28};
    default:
      return {38, 38, 38, 9, true, false, 22};
  }
}

// Packs the teams into lines across the width, takes lines from the top while they fit, then draws
// them centred. Groups are measured once and drawn from the same measurements, so the name size
// must be settled before the first group is made.
std::optional<WidgetLayout> StageWidget::Layout(const BoardContext& context, double limit) const {
  const BoardFacts& facts = *context.Facts;
  if (facts.Teams().empty()) return std::nullopt;
  Metrics m = Of(context.Size);
  double W = context.Width;
  // A least size can only raise the name above 11, never lower it. Zero means none is set.
  double nameSize = std::max(kNameSize, context.LeastText);
  bool leastSet = context.LeastText > 0;
  // One gap is added to the width because the last column has none after it. At M a width of 320
  // gives 329 / 47 = 7, which fills it exactly. At least one column is kept, since 0 would divide
  // by zero in rowsNeeded.
  auto perRow =
      static_cast<std::size_t>(std::max(1.0, std::floor((W + m.Gap) / (m.Column + m.Gap))));
  std::size_t all = facts.Members().size();

  // Lines of whole groups.
  std::vector<std::vector<Group>> lines;
  double lineWidth = 0;
  for (const BoardTeam& team : facts.Teams()) {
    Group group = makeGroup(facts, team, perRow, rowsNeeded(itemsOf(team.Members).size(), perRow),
                            m, context.Size, W, nameSize, leastSet);
    // Starts a new line when the group and the gap before it would pass W.
    if (lines.empty() || lines.back().empty() || lineWidth + kGroupGap + group.Width > W) {
      lines.emplace_back();
      lineWidth = group.Width;
    } else {
      lineWidth += kGroupGap + group.Width;
    }
    lines.back().push_back(std::move(group));
  }

  // Fit from the top; the first line that does not fit may still fit with fewer rows.
  std::vector<std::vector<Group>> taken;
  std::size_t shownMembers = 0;
  // The 8 is the space around the content, 6 above and 2 below, which the drawing pass adds
  // separately.
  double y = 8;
  for (const auto& line : lines) {
    double tallest = 0;
    std::size_t members = 0;
    for (const Group& g : line) {
      tallest = std::max(tallest, g.Height);
      members += g.MemberCount();
    }
    double next = y + tallest + (taken.empty() ? 0 : kLineGap);
    bool leftAfter = shownMembers + members < all;
    if (next + (leftAfter ? kCountingLine : 0) <= limit) {
      taken.push_back(line);
      shownMembers += members;
      y = next;
      continue;
    }
    // Only a line holding a single group is shortened. A line shared by several teams is shown
    // whole or left out, and a single row has nothing to give up.
    if (line.size() == 1 && line[0].Rows.size() >= 2) {
      for (std::size_t rows = line[0].Rows.size() - 1; rows >= 1; --rows) {
        Group fewer =
            makeGroup(facts, *line[0].Team, perRow, rows, m, context.Size, W, nameSize, leastSet);
        double fewerNext = y + fewer.Height + (taken.empty() ? 0 : kLineGap);
        // Fewer rows always leave someone out, so the counting line is reserved without a check.
        if (fewerNext + kCountingLine <= limit) {
          shownMembers += fewer.MemberCount();
          taken.push_back({std::move(fewer)});
          break;
        }
      }
    }
    // Stops at the first line that does not fit whole, so a smaller team further down is not moved
    // up into the space.
    break;
  }
  // 31 is the 8 of space around the content and the 23 of the counting line, enough to show the
  // count alone.
  if (taken.empty() && limit < 31) return std::nullopt;

  WidgetLayout layout;
  layout.Hidden = static_cast<std::int32_t>(std::min<std::size_t>(all - shownMembers, INT32_MAX));
  y = 6;
  for (std::size_t l = 0; l < taken.size(); ++l) {
    const auto& line = taken[l];
    if (l > 0) y += kLineGap;
    double total = 0, tallest = 0;
    for (const Group& g : line) {
      total += g.Width;
      tallest = std::max(tallest, g.Height);
    }
    // Centres the line as a whole: the groups and the gaps between them.
    double gx = (W - (total + kGroupGap * (static_cast<double>(line.size()) - 1))) / 2;
    for (const Group& g : line) {
      for (std::size_t r = 0; r < g.Rows.size(); ++r) {
        const auto& row = g.Rows[r];
        // A last row with fewer members is centred within its group.
        double x0 = gx + (g.Width - rowWidth(row.size(), m)) / 2;
        double y0 = y + static_cast<double>(r) * (m.RowHeight + m.Gap);
        for (const BoardMember* member : row) {
          layout.Face(*member, {x0 + m.Column / 2, y0 + m.Face / 2}, helperFace(*member, m.Face),
                      false);
          // The target keeps the full face size and the same centre, whatever size helperFace
          // draws.
          layout.Target(x0 + m.Column / 2 - m.Face / 2, y0, m.Face, m.Face, true, member->TeamId);
          if (m.RichNames) {
            layout.Text(facts.Title(*member), x0, y0 + m.Face + 7, 86, 15, 11, 0.96, 500,
                        PanelAlign::Centre);
            std::string doing = facts.Doing(*member);
            // Helpers show their elapsed time here, and so does a member with nothing to report.
            std::string under = member->IsHelper || doing.empty() ? facts.Elapsed(*member) : doing;
            layout.Text(under, x0, y0 + m.Face + 24, 86, 13, 10, 0.42, 400, PanelAlign::Centre,
                        member->IsHelper);
          }
          x0 += m.Column + m.Gap;
        }
      }
      if (m.TeamNames) {
        double line = nameLine(nameSize);
        // The name sits at the bottom of its own group. Groups in a line share a top edge, so
        // names under shorter groups stand higher.
        double ny = y + g.Height - line;
        bool rich = m.RichNames;
        // Full ink and semibold at every size: the names are small on the
        // board, and smaller still in its pictures, where a faint thin name
        // drew as dark grey on the black.
        layout.Text(g.Team->Name, gx, ny, g.Width, line, nameSize, 0.96, 600, PanelAlign::Centre);
        if (rich) layout.Fill(gx, ny - 6, g.Width, 1, 0.12, 0);
        layout.Target(gx, ny, g.Width, line, false, g.Team->Project.Id);
      }
      gx += g.Width + kGroupGap;
    }
    y += tallest;
  }
  if (layout.Hidden > 0) {
    moreLine(layout, facts, layout.Hidden, 0, y + 8, W, PanelAlign::Centre);
    y += kCountingLine;
  }
  layout.Height = y + 2;
  return layout;
}

// Fills a fixed grid, with the columns set by the board's width and the number of tiles by the
// size and the height limit. When members are left over, the last tile holds their count instead
// of a member.
std::optional<WidgetLayout> DesksWidget::Layout(const BoardContext& context, double limit) const {
  const BoardFacts& facts = *context.Facts;
  const auto& members = facts.Members();
  if (members.empty()) return std::nullopt;
  int wi = widthIndex(context.PanelWidth);
  double columns, most, gap, face, tileHeight;
  switch (context.Size) {
    case WidgetSize::S:
      columns = kDeskColumnsS[wi], most = 99, gap = 6, face = 28, tileHeight = 61;
      break;
    case WidgetSize::L:
      columns = kDeskColumnsL[wi], most = 3 * columns, gap = 8, face = 46, tileHeight = 128;
      break;
    default:
      columns = kDeskColumnsM[wi], most = kDeskMostM[wi], gap = 8, face = 32, tileHeight = 50;
      break;
  }
  double W = context.Width;
  double tw = (W - (columns - 1) * gap) / columns;
  auto count = static_cast<double>(members.size());
  bool finite = std::isfinite(limit);
  // The added gap makes up for the missing one after the last row. At M a limit of 170 gives 178 /
  // 58, so three rows, which take 166.
  double rowsFit = finite ? std::floor((limit + gap) / (tileHeight + gap)) : 0;
  WidgetLayout layout;
  // Not even one row fits, but a flat tile 44 high can still carry the count of the whole cast.
  if (finite && rowsFit < 1) {
    if (limit < 44) return std::nullopt;
    layout.Fill(0, 0, tw, 44, 0.075, 12);
    moreLine(layout, facts, static_cast<std::int64_t>(members.size()), 4, 14.5, tw - 8,
             PanelAlign::Centre);
    layout.Hidden = static_cast<std::int32_t>(std::min<std::size_t>(members.size(), INT32_MAX));
    layout.Height = 44;
    return layout;
  }
  // With no limit, or with more rows to spare than there are members, height cannot bind and only
  // the size's own maximum applies.
  double capacity = !finite || count < rowsFit ? most : std::min(rowsFit * columns, most);
  // The counting tile takes a place of its own. Twelve members with room for ten show nine, and
  // the tenth tile counts the other three.
  double shown = capacity < count ? capacity - 1 : count;
  double tiles = capacity < count ? capacity : count;
  auto shownCount = static_cast<std::size_t>(std::max(0.0, shown));
  layout.Hidden =
      static_cast<std::int32_t>(std::min<std::size_t>(members.size() - shownCount, INT32_MAX));
  auto cols = static_cast<std::size_t>(columns);
  for (std::size_t i = 0; i < static_cast<std::size_t>(tiles); ++i) {
    double x = static_cast<double>(i % cols) * (tw + gap);
    double y = static_cast<double>(i / cols) * (tileHeight + gap);
    layout.Fill(x, y, tw, tileHeight, 0.075, 12);
    if (i >= shownCount) {
      moreLine(layout, facts, layout.Hidden, x + 4, y + tileHeight / 2 - 7.5, tw - 8,
               PanelAlign::Centre);
      continue;
    }
    const BoardMember& member = *members[i];
    const BoardTeam* team = facts.TeamOf(member.TeamId);
    std::string teamName = team ? team->Name : std::string();
    Vec centre;
    if (context.Size == WidgetSize::S) {
      layout.Text(facts.Clock(member), x + 2, y + 42, tw - 4, 13, 10, 0.42, 400, PanelAlign::Centre,
                  true);
      centre = {x + tw / 2, y + 23};
    } else if (context.Size == WidgetSize::M) {
      centre = {x + 27, y + tileHeight / 2};
      double v = centre.Y;
      // The text's right edge, moved left past the elapsed time when there is one, so the title
      // and the line under it stop before it.
      double r = x + tw - 11;
      std::string elapsed = facts.Elapsed(member);
      if (!elapsed.empty()) {
        double ew = facts.Width(elapsed, 11, 400);
        layout.Text(elapsed, r - ew, v - 7.5, ew, 15, 11, 0.62, 400, PanelAlign::Right, true);
        r -= ew + 9;
      }
      double room = std::max(0.0, r - x - 54);
      layout.Text(facts.Title(member), x + 54, v - 16, room, 17, 12.5, 0.96, 600);
      layout.Text(BoardWidget::Join({teamName, facts.Doing(member)}), x + 54, v + 1, room, 15, 11,
                  0.42, 400);
    } else {
      centre = {x + tw / 2, y + 37};
      layout.Text(facts.Title(member), x + 8, y + 70, tw - 16, 16, 12, 0.96, 600,
                  PanelAlign::Centre);
      // The next free text line. It moves down only when an activity is drawn, so for helpers and
      // idle members the team line takes its place.
      double line = y + 88;
      if (!member.IsHelper) {
        std::string doing = facts.Doing(member);
        if (!doing.empty()) {
          layout.Text(doing, x + 8, line, tw - 16, 14, 10.5, 0.42, 400, PanelAlign::Centre);
          line += 16;
        }
      }
      std::string who = BoardWidget::Join({teamName, facts.Elapsed(member)});
      if (!who.empty())
        layout.Text(who, x + 8, line, tw - 16, 14, 10.5, 0.42, 400, PanelAlign::Centre, true);
    }
    layout.Face(member, centre, helperFace(member, face), false);
    layout.Target(x, y, tw, tileHeight, false, member.TeamId);
    layout.Target(centre.X - face / 2, centre.Y - face / 2, face, face, true, member.TeamId);
  }
  double rowsUsed = std::ceil(tiles / columns);
  layout.Height = rowsUsed * tileHeight + (rowsUsed - 1) * gap;
  return layout;
}

// Tries all the teams first, then one fewer each time, and returns the first layout within the
// limit. Each try is laid out in full, because wrapping makes the height hard to predict from the
// number of teams.
std::optional<WidgetLayout> TeamCardsWidget::Layout(const BoardContext& context,
                                                    double limit) const {
  std::size_t teams = context.Facts->Teams().size();
  if (teams == 0) return std::nullopt;
  // Counts down through 0, where only the count of teams is drawn. Testing before the decrement
  // keeps the unsigned counter from wrapping inside the loop.
  for (std::size_t shown = teams + 1; shown-- > 0;) {
    std::optional<WidgetLayout> layout = Lay(context, shown, teams - shown);
    if (layout && layout->Height <= limit) return layout;
  }
  return std::nullopt;
}

// Lays out the first shownTeams teams and, if leftOut is not 0, one more item that counts the
// others. S flows pills of varying width; the other sizes use a grid of equal cards. The height
// limit is left to the caller.
std::optional<WidgetLayout> TeamCardsWidget::Lay(const BoardContext& context,
                                                 std::size_t shownTeams, std::size_t leftOut) {
  if (shownTeams == 0 && leftOut == 0) return std::nullopt;
  const BoardFacts& facts = *context.Facts;
  const auto& teams = facts.Teams();
  double W = context.Width;
  WidgetLayout layout;
  std::size_t hidden = 0;
  // Hidden counts members of the teams left out, while the text drawn counts teams. Members behind
  // a shown team's own + count are not included.
  for (std::size_t i = shownTeams; i < teams.size(); ++i)
    hidden += itemsOf(teams[i].Members).size();
  layout.Hidden = static_cast<std::int32_t>(std::min<std::size_t>(hidden, INT32_MAX));
  std::string counting =
      facts.BoardText().More(static_cast<std::int32_t>(std::min<std::size_t>(leftOut, INT32_MAX)));

  if (context.Size != WidgetSize::S) {
    double columns = kCardColumns[widthIndex(context.PanelWidth)];
    auto cols = static_cast<std::size_t>(columns);
    double k = (W - 8 * (columns - 1)) / columns;
    std::size_t cards = shownTeams + (leftOut > 0 ? 1 : 0);
    for (std::size_t i = 0; i < cards; ++i) {
      double x = (k + 8) * static_cast<double>(i % cols);
      // Cards are 93 high and 8 apart, so rows start every 101. The height below uses the same
      // figures.
      double y = 101 * static_cast<double>(i / cols);
      layout.Fill(x, y, k, 93, 0.075, 14);
      if (i >= shownTeams) {
        layout.Text(counting, x + 4, y + 39, k - 8, 15, 11, 0.42, 400, PanelAlign::Centre, true);
        continue;
      }
      const BoardTeam& team = teams[i];
      Faces(layout, facts, team, x + 12, y + 27, k - 24, 24, 4, 4);
      layout.Text(team.Name, x + 12, y + 51, k - 24, 17, 13, 0.96, 600);
      auto count =
          static_cast<std::int32_t>(std::min<std::size_t>(itemsOf(team.Members).size(), INT32_MAX));
      // The earliest start in the team gives its longest running time. If it is missing or still
      // ahead, the line shows the member count alone.
      std::optional<std::int64_t> earliest;
      for (const BoardMember& member : itemsOf(team.Members))
        if (member.Start && (!earliest || *member.Start < *earliest)) earliest = member.Start;
      std::string elapsed =
          earliest && *earliest <= facts.Input().Now
              ? PanelFormat::Elapsed(earliest, facts.Input().Now, facts.PanelText())
              : std::string();
      layout.Text(elapsed.empty() ? facts.BoardText().OnTheTeam(count)
                                  : facts.BoardText().OnTheTeamLongest(count, elapsed),
                  x + 12, y + 68, k - 24, 15, 11, 0.42, 400, PanelAlign::Left, true);
      layout.Target(x, y, k, 93, false, team.Project.Id);
    }
    double rows = std::ceil(static_cast<double>(cards) / columns);
    layout.Height = rows * 93 + (rows - 1) * 8;
    return layout;
  }

  double x = 0, y = 0;
  bool any = false;
  // Gives the next free spot and wraps when the pill would pass the edge, with half a unit spared
  // for rounding. The first pill never wraps, so one as wide as the board does not leave an empty
  // row above it.
  auto place = [&](double width) {
    if (any && x + width > W + 0.5) {
      x = 0;
      y += 40;
    }
    any = true;
    Vec at{x, y};
    x += width + 6;
    return at;
  };
  for (std::size_t i = 0; i < shownTeams; ++i) {
    const BoardTeam& team = teams[i];
    std::size_t members = itemsOf(team.Members).size();
    std::size_t u = std::min<std::size_t>(3, members);
    double tail = members > u ? facts.Width("+" + std::to_string(members - u), 11, 400) + 2 : 0;
    // Each face takes 23, and the 29 is 9 before the faces, 8 before the name and 12 after it. A
    // name 60 wide, three faces and a tail of 14 make 172, which leaves the name its full 60.
    double width =
        std::min(W, facts.Width(team.Name, 12, 600) + 23 * static_cast<double>(u) + tail + 29);
    Vec at = place(width);
    layout.Fill(at.X, at.Y, width, 34, 0.075, 17);
    // Starting the name where the faces really ended lets it follow when Faces drops some; on a
    // capped pill the name takes what is left.
    double end = Faces(layout, facts, team, at.X + 9, at.Y + 17, width - 21, 18, 3, 2);
    double nameX = end + 8;
    layout.Text(team.Name, nameX, at.Y + 9, std::max(0.0, at.X + width - 12 - nameX), 16, 12, 0.96,
                600);
    layout.Target(at.X, at.Y, width, 34, false, team.Project.Id);
  }
  if (leftOut > 0) {
    double width = std::min(W, facts.Width(counting, 11, 400) + 24);
    Vec at = place(width);
    layout.Text(counting, at.X + 4, at.Y + 9.5, width - 8, 15, 11, 0.42, 400, PanelAlign::Centre,
                true);
  }
  layout.Height = any ? y + 34 : 0;
  return layout;
}

// Draws up to most faces from x, then a + count for the other members, and returns where the next
// item may start. Cards ignore the result; pills place the name after it.
double TeamCardsWidget::Faces(WidgetLayout& layout, const BoardFacts& facts, const BoardTeam& team,
                              double x, double centreY, double room, double face, std::size_t most,
                              double gap) {
  const auto& members = itemsOf(team.Members);
  double step = face + 5;
  std::size_t n = std::min(members.size(), most);
  // Measured again for each number of faces, because dropping one can add or lengthen the tail.
  // With room 110, a step of 29, a gap of 4 and six members, four faces need 116 before any tail.
  // Three with a tail of 16 need 103, so three are drawn. One face is kept however narrow the
  // room.
  auto tailWidth = [&](std::size_t shown) {
    return members.size() > shown
               ? facts.Width("+" + std::to_string(members.size() - shown), 11, 400) + gap
               : 0;
  };
  while (n > 1 && room + 2 < static_cast<double>(n) * step + tailWidth(n)) --n;
  for (std::size_t i = 0; i < n; ++i) {
    layout.Face(members[i], {x + face / 2, centreY}, helperFace(members[i], face), false);
    layout.Target(x, centreY - face / 2, face, face, true, members[i].TeamId);
    x += step;
  }
  if (members.size() > n) {
    std::string more = "+" + std::to_string(members.size() - n);
    double width = facts.Width(more, 11, 400);
    layout.Text(more, x + gap, centreY - 7.5, width, 15, 11, 0.42, 400, PanelAlign::Left, true);
    // The returned edge includes the tail, or the space after the last face when there is none.
    x += gap + width;
  }
  return x;
}

}  // namespace oskel::motion
