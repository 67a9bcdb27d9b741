// The widgets that show one member at a time or one figure of the day:
// Spotlight, Ticker, Number, Rhythm, Headcount, Sentence and ModelShare.
#include <algorithm>
#include <cmath>

#include "common/text/text_form.h"
#include "motion/board/board_widgets.h"
#include "motion/panel/panel_format.h"
#include "motion/panel/panel_plan.h"

namespace oskel::motion {
namespace {

using common::WidgetSize;

constexpr double kRotateSpotlight = 4;
constexpr double kRotateTicker = 3;

// The agents must not be empty, since the index is taken modulo their number; both callers return
// before this when there are none. The turn wraps: with three agents, turn 7 shows agents[1].
// Helpers are not in this list and so never get a turn.
const BoardMember& memberInTurn(const BoardContext& context, double period) {
  const auto& agents = context.Facts->Agents();
  auto index = static_cast<std::size_t>(context.Turn(period)) % agents.size();
  return *agents[index];
}

std::string teamName(const BoardFacts& facts, const BoardMember& member) {
  const BoardTeam* team = facts.TeamOf(member.TeamId);
  return team ? team->Name : std::string();
}

// The smallest size packs doing and elapsed into one second line; larger sizes give them a line
// each and put the team name on top. Empty doing or elapsed texts add no line, so the number of
// lines differs between members and callers must measure with heightOf.
std::vector<SpotlightWidget::TextLine> linesOf(const BoardFacts& facts, const BoardMember& member,
                                               WidgetSize size) {
  std::vector<SpotlightWidget::TextLine> lines;
  std::string doing = facts.Doing(member);
  std::string elapsed = facts.Elapsed(member);
  if (size == WidgetSize::S) {
    lines.push_back({facts.Title(member), 13.5, 0.96, 600, 18, false});
    std::string second = BoardWidget::Join({doing, elapsed});
    if (!second.empty()) lines.push_back({second, 11, 0.62, 400, 15, false});
    return lines;
  }
  lines.push_back({teamName(facts, member), 11, 0.42, 400, 15, false});
  lines.push_back({facts.Title(member), 19, 0.96, 600, 23, false});
  if (!doing.empty()) lines.push_back({doing, 13, 0.62, 400, 17, false});
  if (!elapsed.empty()) lines.push_back({elapsed, 11.5, 0.42, 400, 15, true});
  return lines;
}

// Adds a gap of 2 between lines, the same step Layout uses when it draws them; the two must change
// together or the block is no longer centred. Lines of 18 and 15 give 18 + 15 + 2 = 35. The empty
// case is handled apart because size() - 1 would wrap around.
double heightOf(const std::vector<SpotlightWidget::TextLine>& lines) {
  double height = 0;
  for (const auto& line : lines) height += line.Height;
  return height + 2 * static_cast<double>(lines.empty() ? 0 : lines.size() - 1);
}

// A recorded vendor wins; otherwise the client decides, and an unknown client falls to "other".
PanelColour modelColour(const PanelModelShare& model) {
  std::string vendor = model.Vendor               ? *model.Vendor
                       : model.Client == "claude" ? "anthropic"
                       : model.Client == "codex"  ? "openai"
                                                  : "other";
  return PanelFormat::Provider(std::nullopt, vendor);
}

}  // namespace

// A helper's face is 0.6 of an agent's, rounded to a whole number: 22 gives 13.2, so 13.
double helperFace(const BoardMember& member, double face) {
  return member.IsHelper ? std::round(0.6 * face) : face;
}

void moreLine(WidgetLayout& layout, const BoardFacts& facts, std::int64_t count, double x, double y,
              double width, PanelAlign align) {
  // The count is 64-bit but the text takes 32 bits, so it is clamped first; a negative count
  // becomes 0.
  auto shown = static_cast<std::int32_t>(std::clamp<std::int64_t>(count, 0, INT32_MAX));
  layout.Text(facts.BoardText().More(shown), x, y, width, 15, 11, 0.42, 400, align, true);
}

std::string SpotlightWidget::TextLine::toString() const {
  return common::TextForm("TextLine")
      .field("Text", Text)
      .real("Size", Size)
      .real("Opacity", Opacity)
      .number("Weight", Weight)
      .real("Height", Height)
      .flag("Tabular", Tabular)
      .done();
}

std::optional<WidgetLayout> SpotlightWidget::Layout(const BoardContext& context, double) const {
  const BoardFacts& facts = *context.Facts;
  if (facts.Agents().empty()) return std::nullopt;
  double face = 64, gap = 16, pad = 6;
  if (context.Size == WidgetSize::S) {
    face = 38, gap = 11, pad = 2;
  } else if (context.Size == WidgetSize::M) {
    face = 60;
  }
  // The height comes from the tallest text block among all agents, not from the one on show, so
  // the widget keeps its height as the turn moves on. At size S two lines make 35, the face 38 is
  // larger, and H is 38 + 2 * 2 = 42.
  double tallest = 0;
  for (const BoardMember* agent : facts.Agents())
    tallest = std::max(tallest, heightOf(linesOf(facts, *agent, context.Size)));
  double H = std::max(face, tallest) + 2 * pad;
  double W = context.Width;
  const BoardMember& m = memberInTurn(context, kRotateSpotlight);

  WidgetLayout layout;
  layout.Face(m, {face / 2 + 2, H / 2}, face, true);
  layout.Target(2, H / 2 - face / 2, face, face, true, m.TeamId);
  double x = face + 2 + gap;
  double w = std::max(0.0, W - x - 2);
  std::vector<TextLine> lines = linesOf(facts, m, context.Size);
  // A member with fewer lines than the tallest is centred in the common height.
  double y = (H - heightOf(lines)) / 2;
  for (const TextLine& line : lines) {
    layout.Text(line.Text, x, y, std::min(w, facts.Width(line.Text, line.Size, line.Weight)),
                line.Height, line.Size, line.Opacity, line.Weight, PanelAlign::Left, line.Tabular);
    y += line.Height + 2;
  }
  layout.Target(x, 0, w, H, false, m.TeamId);
  layout.Height = H;
  if (context.Size == WidgetSize::L) {
    // What remains depends on who is in the spotlight, so the space kept is the largest over all
    // agents. The empty callback makes Rest measure without placing anything.
    double rest = 0;
    for (const BoardMember* agent : facts.Agents())
      rest = std::max(rest, Rest(facts, *agent, W, {}));
    if (rest > 0) {
      layout.Fill(0, H + 12, W, 1, 0.12, 0);
      // The same walk again, now placing faces. Its return value is ignored: the height below uses
      // the maximum, so it does not jump between turns.
      Rest(facts, m, W, [&](const BoardMember& member, Vec centre) {
        Vec at{centre.X, centre.Y + H + 24};
        layout.Face(member, at, 22, false);
        layout.Target(at.X - 11, at.Y - 11, 22, 22, true, member.TeamId);
      });
      layout.Height = H + 24 + rest;
    }
  }
  return layout;
}

// Flows the other members' faces into rows, one run per team, and returns the height used, or 0
// when there is none to show. Measuring and drawing share this code so that they cannot disagree;
// place may be empty.
double SpotlightWidget::Rest(const BoardFacts& facts, const BoardMember& spotlight, double width,
                             const std::function<void(const BoardMember&, Vec)>& place) {
  // Faces are 22 wide at a step of 29, so n of them need 29n - 7. A width of 300 holds floor(307 /
  // 29) = 10, which take 283. The minimum of 1 keeps the loop below advancing on a very narrow
  // board.
  auto perRun = static_cast<std::size_t>(std::max(1.0, std::floor((width + 7) / 29)));
  double x = 0, y = 0;
  bool any = false, lineHasRun = false;
  for (const BoardTeam& team : facts.Teams()) {
    std::vector<const BoardMember*> eligible;
    // Members without a drawing are skipped, and helpers with one are included.
    for (const BoardMember& member : itemsOf(team.Members))
      if (&member != &spotlight && member.Id != spotlight.Id && member.Drawing)
        eligible.push_back(&member);
    for (std::size_t start = 0; start < eligible.size(); start += perRun) {
      std::size_t count = std::min(perRun, eligible.size() - start);
      double runWidth = static_cast<double>(count) * 29 - 7;
      // A run moves to the next row whole. At width 300, a team of five takes 138 and the next
      // starts at 156; a team of six needs 167 more, so it wraps and the total height is 40 + 22 =
      // 62. The first run never wraps, which avoids an empty row on top.
      if (lineHasRun && x + runWidth > width) {
        x = 0;
        y += 40;
      }
      if (place)
        for (std::size_t i = 0; i < count; ++i)
          place(*eligible[start + i], {x + 29 * static_cast<double>(i) + 11, y + 11});
      x += runWidth + 18;
      lineHasRun = true;
      any = true;
    }
  }
  return any ? y + 22 : 0;
}

std::optional<WidgetLayout> TickerWidget::Layout(const BoardContext& context, double) const {
  const BoardFacts& facts = *context.Facts;
  if (facts.Agents().empty()) return std::nullopt;
  const BoardMember& m = memberInTurn(context, kRotateTicker);
  std::string name = teamName(facts, m);
  std::string title = facts.Title(m);
  std::string doing = facts.Doing(m);
  WidgetLayout layout;
  layout.Face(m, {11, 13}, 22, false);
  layout.Target(0, 2, 22, 22, true, m.TeamId);
  double e = std::max(0.0, context.Width - 32);
  // The team name may take at most half of the space beside the face, so a long one cannot push
  // out the title.
  double n = std::min(e / 2, facts.Width(name, 13, 600));
  double a = facts.Width(title, 13, 400);
  double d = facts.Width(doing, 11.5, 400);
  double r = e - n - 8 - (d > 0 ? 8 : 0);
  double shownTitle = a, shownDoing = d;
  if (double over = a + d - r; over > 0) {
    // The doing text gives up ten times as much as the title.
    double divisor = 10 * d + a;
    // With a = 100, d = 80 and r = 120 the excess is 60: the cut is 60 * 800 / 900 = 53.3, leaving
    // 26.7 for doing and 93.3 for the title. When the cut exceeds d, doing drops to 0 and the
    // title alone absorbs the rest. The divisor is 0 only when both texts are empty.
    double cut = divisor > 0 ? over * 10 * d / divisor : 0;
    shownDoing = d - std::min(d, cut);
    shownTitle = std::max(0.0, std::min(a, r - shownDoing));
  }
  layout.Text(name, 32, 4.5, n, 17, 13, 0.96, 600);
  layout.Text(title, 32 + n + 8, 4.5, shownTitle, 17, 13, 0.96, 400);
  // A remnant of 12 or less is too narrow to be drawn and is left out.
  if (shownDoing > 12)
    layout.Text(doing, 32 + n + 8 + shownTitle + 8, 6, shownDoing, 15, 11.5, 0.42, 400);
  layout.Target(32, 0, e, 26, false, m.TeamId);
  layout.Height = 26;
  return layout;
}

std::optional<WidgetLayout> NumberWidget::Layout(const BoardContext& context, double) const {
  const BoardFacts& facts = *context.Facts;
  std::optional<PanelAmount> figure = facts.Tokens24h();
  if (!figure) return std::nullopt;
  double W = context.Width;
  bool small = context.Size == WidgetSize::S;
  double s = small ? 0.68 : 1;
  double f = std::ceil(PanelPlan::FigureWidth(figure->Value) * s);
  // A figure wider than the widget is scaled down to fit and measured again. A width of 250 in W =
  // 200 gives s = 0.8 and f = 200, and the height follows as ceil(40 * 0.8) = 32.
  if (f > W && f > 0) {
    s = W / f * s;
    f = std::ceil(PanelPlan::FigureWidth(figure->Value) * s);
  }
  double h = std::ceil(40 * s);
  WidgetLayout layout;
  layout.Figures.push_back(PanelFigure{figure->Value, {0, 0, f, h}, s});
  double c = small ? W : std::min(W, std::max(170.0, f));
  std::string caption =
      facts.T(figure->Quality == PanelQuality::AtLeast ? "panel.tokensWrittenAtLeast"
              : figure->Quality == PanelQuality::About ? "panel.tokensWrittenAbout"
                                                       : "panel.tokensWritten");
  layout.Text(caption, 0, h + 5, c, 15, 10.5, 0.42, 400);
  layout.Text(facts.T("panel.inTheLastDay"), 0, h + 20, c, 15, 10.5, 0.42, 400);
  layout.Height = h + 35;
  if (!small) {
    std::vector<std::pair<std::string, std::string>> sides;
    if (auto money = facts.Money()) sides.emplace_back(*money, facts.T("panel.apiValue"));
    if (auto peak = facts.Peak()) sides.emplace_back(*peak, facts.T("panel.peak"));
    double left = std::max(facts.Width(caption, 10.5, 400), f) + 16;
    double right = W;
    // Goes from the right edge inwards, last entry first, so the peak takes the edge and the money
    // value is the one dropped when space runs short. With left = 166 and two entries 60 wide, W =
    // 320 puts them at 260 and 174; at W = 310 the second would start at 164, so the loop stops.
    for (auto it = sides.rbegin(); it != sides.rend(); ++it) {
      double k = std::max(facts.Width(it->first, 19, 600), facts.Width(it->second, 10.5, 400));
      if (left > right - k) break;
      layout.Text(it->first, right - k, layout.Height - 40, k, 25, 19, 0.96, 600, PanelAlign::Right,
                  true);
      layout.Text(it->second, right - k, layout.Height - 15, k, 15, 10.5, 0.42, 400,
                  PanelAlign::Right);
      right -= k + 26;
    }
  }
  return layout;
}

std::optional<WidgetLayout> RhythmWidget::Layout(const BoardContext& context, double) const {
  const BoardFacts& facts = *context.Facts;
  const std::vector<BoardHour>& hours = facts.Hours();
  double largest = 0;
  bool anyValue = false, anyMark = false;
  for (const BoardHour& hour : hours) {
    if (hour.Value) {
      anyValue = true;
      largest = std::max(largest, static_cast<double>(hour.Value->Value));
    }
    // A mark of "0" is not drawn, so it must not reserve the row above the bars either.
    anyMark = anyMark || (hour.Mark && *hour.Mark != "0");
  }
  // Hours without a single value show nothing at all; an hour with the value 0 does count as a
  // value.
  if (hours.empty() || !anyValue) return std::nullopt;
  bool small = context.Size == WidgetSize::S;
  double W = context.Width;
  double b = small ? 30 : 44, g = small ? 2 : 3;
  auto n = static_cast<double>(hours.size());
  double w = std::max(1.0, (W - (n - 1) * g) / n);
  double t = anyMark ? 10 : 0;
  WidgetLayout layout;
  layout.Height = t + b + 18;
  std::optional<double> nowCentre;
  for (std::size_t i = 0; i < hours.size(); ++i) {
    const BoardHour& hour = hours[i];
    double x = static_cast<double>(i) * (w + g);
    if (hour.Mark && *hour.Mark != "0") {
      double box = std::max(10.0, w);
      // The box is at least 10 wide even over thinner bars, so at the edges it is pushed back
      // inside. The inner max keeps the upper bound from falling below the lower one, which clamp
      // requires.
      double bx = std::clamp(x + w / 2 - box / 2, 0.0, std::max(0.0, W - box));
      layout.Text(*hour.Mark, bx, 0, box, 10, 8, 0.42, 400, PanelAlign::Centre);
    }
    PanelColour colour = hour.Current ? PanelColour::Accent() : PanelColour::White();
    double opacity = hour.Current ? 1 : small ? 0.8 : 0.86;
    if (hour.Value && hour.Value->Value > 0) {
      if (small) {
        // Bars start at 4 so that a tiny positive value remains visible: with b = 30, half of the
        // largest hour gives 4 + 0.5 * 26 = 17 and the largest itself gives 30.
        double bar =
            largest < 1 ? 4 : 4 + static_cast<double>(hour.Value->Value) / largest * (b - 4);
        layout.Fill(x, t + b - bar, w, bar, opacity, 1.5, colour);
      } else {
        // Six blocks, 5 high at a step of 7, stand on the base line: the lowest spans 39 to 44 and
        // the highest begins at 4. A partly filled block keeps its full size and is drawn fainter
        // instead, except in the current hour.
        for (int j = 0; j < 6; ++j) {
          double fraction = hour.Blocks[static_cast<std::size_t>(j)];
          if (fraction <= 0) continue;
          layout.Fill(x, t + 39 - 7.0 * j, w, 5,
                      fraction >= 1  ? opacity
                      : hour.Current ? 1
                                     : 0.46,
                      1.5, colour);
        }
      }
    } else if (hour.Value) {
      // A known zero is a thin line, while a missed hour gets a small dot, so that no value is not
      // mistaken for none written. An hour that is neither leaves its place empty.
      layout.Fill(x, t + b - 2, w, 2, hour.Current ? 1 : 0.24, 1, colour);
    } else if (hour.Missed) {
      layout.Fill(x + w / 2 - 1.5, t + b - 4, 3, 3, 0.24, 1.5);
    }
    if (hour.Current && !nowCentre) nowCentre = x + w / 2;
  }
  double room = W;
  if (nowCentre) {
    std::string now = facts.T("panel.now");
    double nw = facts.Width(now, 10, 400);
    double nx = std::clamp(*nowCentre - nw / 2, 0.0, std::max(0.0, W - nw));
    layout.Text(now, nx, t + b + 5, nw, 13, 10, 0.42, 400, PanelAlign::Centre);
    // The caption ends 8 before the "now" label. If the current hour stands far left this turns
    // negative, hence the max when the caption is drawn.
    room = nx - 8;
  }
  layout.Text(BoardWidget::Join({facts.HoursCaption(), facts.HoursKey()}), 0, t + b + 5,
              std::max(0.0, room), 13, 10, 0.42, 400);
  return layout;
}

// Counts helpers along with agents, as Members() holds both. SentenceWidget uses the same tally,
// so the two widgets show the same numbers.
HeadcountWidget::Tally HeadcountWidget::Counts(const BoardFacts& facts) {
  Tally tally;
  std::size_t waiting = 0;
  for (const BoardMember* member : facts.Members()) waiting += member->Waiting() ? 1 : 0;
  tally.Waiting = static_cast<std::int32_t>(std::min<std::size_t>(waiting, INT32_MAX));
  tally.AtWork =
      static_cast<std::int32_t>(std::min<std::size_t>(facts.Members().size() - waiting, INT32_MAX));
  const PanelDay& today = facts.Input().Today();
  // A count of zero is shown only for a rolling day; otherwise Ended stays unset and its entry
  // disappears.
  if (today.Ended && (today.Ended->Value > 0 || today.Rolling)) {
    std::string digits = PanelFormat::Digits(today.Ended->Value);
    tally.Ended =
        today.Ended->Quality == PanelQuality::Exact ? digits : facts.PanelText().AtLeast(digits);
  }
  return tally;
}

std::optional<WidgetLayout> HeadcountWidget::Layout(const BoardContext& context, double) const {
  const BoardFacts& facts = *context.Facts;
  Tally tally = Counts(facts);
  // Added in 64 bits because each count can be as large as INT32_MAX.
  if (static_cast<std::int64_t>(tally.AtWork) + tally.Waiting == 0 && !tally.Ended)
    return std::nullopt;
  double z = context.Half ? 20 : 24;
  double box = std::ceil(1.1 * z);
  // The at-work entry is there even at 0, for instance when all members are waiting; the other two
  // appear only when they have something to say.
  std::vector<std::pair<std::string, std::string>> entries{
      {PanelFormat::Digits(tally.AtWork), facts.T("board.atWorkLabel")}};
  if (tally.Waiting > 0)
    entries.emplace_back(PanelFormat::Digits(tally.Waiting), facts.T("board.waitingLabel"));
  if (tally.Ended) entries.emplace_back(*tally.Ended, facts.T("board.endedLabel"));
  WidgetLayout layout;
  layout.Height = box + 14;
  double x = 0, W = context.Width;
  for (const auto& [number, label] : entries) {
    // Entries run left to right until the width is used up: the last one that starts inside is
    // narrowed to what is left, and later ones are dropped.
    if (!(x < W)) break;
    double width =
        std::min(std::max(facts.Width(number, z, 600), facts.Width(label, 10.5, 400)), W - x);
    layout.Text(number, x, 0, width, box, z, 0.96, 600, PanelAlign::Left, true);
    layout.Text(label, x, box, width, 14, 10.5, 0.42, 400);
    x += width + (context.Half ? 16 : 26);
  }
  return layout;
}

std::optional<WidgetLayout> SentenceWidget::Layout(const BoardContext& context, double) const {
  const BoardFacts& facts = *context.Facts;
  HeadcountWidget::Tally tally = HeadcountWidget::Counts(facts);
  if (static_cast<std::int64_t>(tally.AtWork) + tally.Waiting == 0 && !tally.Ended)
    return std::nullopt;
  bool small = context.Size == WidgetSize::S;
  double main = small ? 17 : 24, second = small ? 11 : 12;
  double mainBox = std::ceil(1.2 * main);
  WidgetLayout layout;
  layout.Text(facts.BoardText().AtWork(tally.AtWork), 0, 0, context.Width, mainBox, main, 0.96, 600,
              PanelAlign::Left, true);
  std::string line = BoardWidget::Join(
      {tally.Waiting > 0 ? facts.BoardText().Waiting(tally.Waiting) : std::string(),
       tally.Ended ? facts.BoardText().EndedInTheDay(*tally.Ended) : std::string()});
  layout.Height = mainBox;
  // The second line takes height only if somebody waits or an ended count exists. At size S the
  // widget is 21 high without it and 21 + 15 = 36 with it.
  if (!line.empty()) {
    double box = std::ceil(1.3 * second);
    layout.Text(line, 0, mainBox, context.Width, box, second, 0.62, 400, PanelAlign::Left, true);
    layout.Height += box;
  }
  return layout;
}

std::optional<WidgetLayout> ModelShareWidget::Layout(const BoardContext& context, double) const {
  const BoardFacts& facts = *context.Facts;
  std::vector<const PanelModelShare*> models;
  // Only positive outputs are kept, so the total used as a divisor below cannot be 0.
  for (const PanelModelShare& model : facts.Input().Today().ModelItems())
    if (model.Output && model.Output->Value > 0) models.push_back(&model);
  if (models.empty()) return std::nullopt;
  double W = context.Width;
  auto n = static_cast<double>(models.size());
  double room = std::max(0.0, W - 2 * (n - 1));
  double total = 0;
  for (const PanelModelShare* model : models) total += static_cast<double>(model->Output->Value);
  WidgetLayout layout;
  double x = 0;
  for (std::size_t i = 0; i < models.size(); ++i) {
    // The last segment takes what remains, so rounding cannot leave the bar short of the right
    // edge. Outputs 50, 30 and 20 at W = 304 share 300 after two gaps of 2: widths 150 and 90,
    // then 304 - 244 = 60.
    double width = i + 1 == models.size()
                       ? std::max(0.0, W - x)
                       : static_cast<double>(models[i]->Output->Value) * room / total;
    if (width > 0)
      layout.Fill(x, 0, width, 8, PanelFormat::ShareOpacity(static_cast<std::int32_t>(i % 3)), 2,
                  modelColour(*models[i]));
    x += width + 2;
  }
  double fx = 0, fy = 15;
  bool first = true;
  // Returns where an entry of width v goes and moves the cursor on, so it must be called once per
  // entry, in drawing order. At W = 200 two entries of 90 fit, as 106 + 90 = 196; a third starts a
  // new row 30 lower. The first entry stays on the first row even if it is too wide.
  auto place = [&](double v) {
    if (!first && fx + v > W + 0.5) {
      fx = 0;
      fy += 30;
    }
    first = false;
    Vec at{fx, fy};
    fx += std::min(v, W) + 16;
    return at;
  };
  std::size_t shown = std::min<std::size_t>(models.size(), 6);
  for (std::size_t j = 0; j < shown; ++j) {
    const PanelModelShare& model = *models[j];
    std::string name = model.Name.empty() ? facts.T("panel.unattributed") : model.Name;
    std::string tokens = PanelFormat::Tokens(PanelAmount{model.Output->Value, PanelQuality::Exact});
    if (model.Output->Quality != PanelQuality::Exact) tokens = facts.PanelText().AtLeast(tokens);
    double k = facts.Width(tokens, 10.5, 600);
    // The token count is kept and the name gives way. The 15 is made up of 11 from the dot's left
    // edge to the name and 4 between name and tokens.
    double a = std::min(facts.Width(name, 10.5, 400), std::max(0.0, W - 15 - k));
    Vec at = place(a + 15 + k);
    double opacity = PanelFormat::ShareOpacity(static_cast<std::int32_t>(j));
    layout.Fill(at.X, at.Y + 4, 6, 6, opacity, 3, modelColour(model));
    layout.Text(name, at.X + 11, at.Y, a, 14, 10.5, 0.62, 400);
    double tx = at.X + 11 + a + 4;
    layout.Text(tokens, tx, at.Y, std::min(k, std::max(0.0, W - tx)), 14, 10.5, 0.96, 600,
                PanelAlign::Left, true);
  }
  // The bar above still covers all the models; only the legend stops at six, and this entry counts
  // the others.
  if (models.size() > shown) {
    std::string more = facts.PanelText().MoreModels(
        static_cast<std::int32_t>(std::min<std::size_t>(models.size() - shown, INT32_MAX)));
    double v = std::min(W, facts.Width(more, 10.5, 400));
    Vec at = place(v);
    layout.Text(more, at.X, at.Y, v, 14, 10.5, 0.42, 400, PanelAlign::Left, true);
  }
  layout.Height = fy + 14;
  return layout;
}

}  // namespace oskel::motion
