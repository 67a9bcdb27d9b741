// The "24 hours" tab: a bar chart of tokens written per hour with its hour
// axis, the share of output per model, and the day's ended sessions. A
// rolling window draws buckets of their true length; a fixed day equal ones.
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "motion/panel/panel_format.h"
#include "motion/panel/panel_plan.h"

namespace oskel::motion {
namespace {

constexpr PanelColour kHoursWhite = PanelColour::White();
constexpr PanelColour kAccent = PanelColour::Accent();
// The drawing runs from x = 34 to x = 490; the clamps further down keep labels between these
// edges.
constexpr double kDrawingWidth = 456;
constexpr std::size_t kLegendModels = 6;

std::string_view markOf(PanelQuality quality) {
  switch (quality) {
    case PanelQuality::AtLeast:
      return "≥";
    case PanelQuality::About:
      return "≈";
    default:
      return "=";
  }
}

// The quality most figures have; a tie goes to the surer one.
PanelQuality mainQuality(const std::vector<std::optional<PanelAmount>>& points) {
  // The quality itself is the index, so its values must stay 0, 1 and 2 with the surest first. A
  // fourth quality would need a longer array.
  std::size_t counts[3] = {0, 0, 0};
  for (const auto& point : points)
    if (point) ++counts[static_cast<int>(point->Quality)];
  int best = 0;
  // The strict comparison is what lets the lower value win a tie. Without any points the result is
  // the quality with value 0.
  for (int q = 1; q < 3; ++q)
    if (counts[q] > counts[best]) best = q;
  return static_cast<PanelQuality>(best);
}

std::optional<std::string> vendorOf(const std::string& client) {
  if (client == "claude") return "anthropic";
  if (client == "codex") return "openai";
  // With no vendor to go by, PanelFormat::Provider ends up at white.
  return std::nullopt;
}

}  // namespace

// Stacks chart, model shares and ended sessions from `top` downwards and returns the height used.
// Each part returns its own height, which places the next one; a part with nothing to show adds
// none.
double PanelPlan::Builder::Hours(double top) {
  const PanelDay& today = input_.Today();
  // Sorts a copy. Chart and Axis pair hours, points and widths by index, so the order is fixed
  // here before the points are built.
  std::vector<PanelHour> hours = today.HourItems();
  std::stable_sort(hours.begin(), hours.end(),
                   [](const PanelHour& a, const PanelHour& b) { return a.Start < b.Start; });
  bool rolling = today.Rolling;
  std::vector<std::optional<PanelAmount>> points;
  points.reserve(hours.size());
  bool anyPoint = false;
  for (const PanelHour& hour : hours) {
    const auto& out = hour.Output;
    // An hour counts once it has begun and has a figure of zero or more. On a fixed day a zero
    // counts only when exact, since "at least 0" or "about 0" says nothing; such an hour is drawn
    // as a gap. A rolling window accepts a zero of any quality.
    bool counts = hour.Start <= input_.Now && out && out->Value >= 0 &&
                  (rolling || out->Value > 0 || out->Quality == PanelQuality::Exact);
    points.push_back(counts ? out : std::nullopt);
    anyPoint = anyPoint || counts;
  }
  double y = top;
  // Without a single counting hour the chart is skipped along with its title and axis, and no
  // stretch is hatched.
  if (anyPoint) y = top + Chart(top, hours, points, rolling);
  std::vector<const PanelModelShare*> models;
  // Only shares above zero pass, so the total that Models divides by is positive.
  for (const PanelModelShare& model : today.ModelItems())
    if (model.Output && model.Output->Value > 0) models.push_back(&model);
  if (!models.empty()) y += Models(y, models, rolling);
  // Ended draws at y and returns its own height; the rest is what the parts above it used.
  double height = Ended(y) + y - top;
  // A day with nothing to chart, share or count would leave the tab a bare
  // black area; the line says that nothing happened rather than nothing drawn.
  if (height <= 0) {
    Text(T("panel.hoursEmpty"), 34, top + 12, 456, 11, 0.46, PanelAlign::Centre,
         PanelFont::Regular);
    return 44;
  }
  return height;
}

// Draws the bars, marks, gaps, title and key, then the axis through Axis, and returns the height
// of it all. `points` runs parallel to `hours`, with nullopt where an hour does not count.
double PanelPlan::Builder::Chart(double top, const std::vector<PanelHour>& hours,
                                 const std::vector<std::optional<PanelAmount>>& points,
                                 bool rolling) {
  bool anyPositive =
      std::any_of(points.begin(), points.end(), [](const auto& p) { return p && p->Value > 0; });
  // When all figures are zero there are no bars, so everything hung from `base` moves up by 44,
  // and the returned height shrinks by the same 44.
  double base = anyPositive ? top : top - 44;
  PanelQuality main = mainQuality(points);
  double max = 0;
  for (const auto& point : points)
    if (point) max = std::max(max, static_cast<double>(point->Value));
  // At least 1, so that buckets without length cannot cause a division by zero.
  double span = hours.empty() ? 1
                              : std::max(1.0, static_cast<double>(hours.back().End) -
                                                  static_cast<double>(hours.front().Start));
  std::vector<double> widths;
  widths.reserve(hours.size());
  // A rolling bucket gets its share of the span; a fixed day splits evenly. With 24 equal hours
  // both give 456 / 24 = 19.
  for (const PanelHour& hour : hours)
    widths.push_back(rolling ? (static_cast<double>(hour.End) - static_cast<double>(hour.Start)) *
                                   kDrawingWidth / span
                             : kDrawingWidth / static_cast<double>(hours.size()));
  std::optional<std::size_t> current;
  for (std::size_t i = 0; i < hours.size(); ++i)
    if (hours[i].Start <= input_.Now && input_.Now < hours[i].End) current = i;
  // `now` may lie just past the newest rolling bucket, which then still counts as the current one.
  // A fixed day without a match has no current hour.
  if (!current && rolling && !hours.empty()) current = hours.size() - 1;

  // Collects the qualities that were actually marked above a bar, so the key explains only signs
  // that can be seen.
  std::set<PanelQuality> keyed;
  std::vector<std::pair<double, double>> gaps;
  double x = 34;
  for (std::size_t i = 0; i < hours.size(); ++i) {
    double w = widths[i];
    bool isCurrent = current == i;
    PanelColour colour = isCurrent ? kAccent : kHoursWhite;
    // The slot less a space of 3, and at least 1 wide. For a slot of 19 both this and the rolling
    // form below give 16; the rolling one scales the space with the slot.
    double labelWidth = std::max(1.0, w - 3);
    double barWidth = rolling ? w * 16 / 19 : labelWidth;
    if (points[i]) {
      double v = static_cast<double>(points[i]->Value);
      PanelQuality q = points[i]->Quality;
      // The largest figure fills six blocks. With a maximum of 1200, a value of 850 gives 4.25:
      // four full blocks and a fifth, dimmer one for the remainder. A maximum below 1 would divide
      // by zero, so the level is 0.
      double level = max < 1 ? 0 : v / max * 6;
      int highest = -1;
      for (int k = 0; k < 6; ++k) {
        double fill = std::clamp(level - k, 0.0, 1.0);
        if (fill <= 0) continue;
        // Blocks are 8 high at a pitch of 10 and grow upwards from base + 86. A partly filled
        // block keeps its size and shows at half strength.
        Block(x, base + 86 - 10.0 * k, barWidth, 8, colour, fill == 1 ? 0.92 : 0.46, 1.5);
        highest = k;
      }
      std::string_view mark;
      // The title already names the main quality, so only bars that differ from it get a sign. A
      // zero on a fixed day shows as "0" instead. In a rolling window a lower bound is marked even
      // when lower bounds are the rule.
      if (!rolling && points[i]->Value == 0)
        mark = "0";
      else if (q != main ||
               (rolling && q == PanelQuality::AtLeast && main == PanelQuality::AtLeast))
        mark = markOf(q);
      // The "0" is a figure, not a sign of quality, and needs no entry in the key.
      if (!mark.empty() && mark != "0") keyed.insert(q);
      // The sign sits 14 above the top of the highest block, or near the foot when no block was
      // drawn.
      Text(mark, x, highest < 0 ? base + 80 : base + 72 - 10.0 * highest, labelWidth, 11, 0.92,
           PanelAlign::Centre, PanelFont::Regular, 1,
           isCurrent ? std::optional<PanelColour>(kAccent) : std::nullopt);
    } else if (hours[i].Start > input_.Now) {
      // Not begun: an empty slot, not a gap in the data.
    } else if (!gaps.empty() && std::fabs(gaps.back().first + gaps.back().second - x) <= 0.01) {
      // Adjoining gaps become one hatched stretch. Slot edges are running sums of fractions, hence
      // the tolerance of 0.01 in the test.
      gaps.back().second += w;
    } else {
      gaps.emplace_back(x, w);
    }
    // Advances for empty slots too, so later bars keep their place on the axis.
    x += w;
  }
  for (const auto& [gx, gw] : gaps) Hatch({gx, base + 86, std::max(1.0, gw - 3), 8});
  std::string_view title = main == PanelQuality::AtLeast ? "panel.byHourAtLeast"
                           : main == PanelQuality::About ? "panel.byHourAbout"
                                                         : "panel.byHour";
  Text(T(title), 34, top + 8, 260, 10.5, 0.66, PanelAlign::Left, PanelFont::Regular);
  std::string key =
      Join({keyed.contains(PanelQuality::Exact) ? T("panel.keyRecorded") : std::string(),
            keyed.contains(PanelQuality::AtLeast) ? T("panel.keyAtLeast") : std::string(),
            keyed.contains(PanelQuality::About) ? T("panel.keyAbout") : std::string()});
  // With gaps the key ends at 410, which leaves room for the hatch sample at 419 and its label.
  double right = gaps.empty() ? 490 : 410;
  double keyWidth = std::ceil(Measure(key, 10.5, PanelFont::Regular)) + 1;
  Text(key, right - keyWidth, top + 8, keyWidth, 10.5, 0.66, PanelAlign::Right, PanelFont::Regular);
  if (!gaps.empty()) {
    Hatch({419, top + 11, 12, 7});
    Text(T("panel.notKnown"), 437, top + 8, 53, 10.5, 0.66, PanelAlign::Right, PanelFont::Regular);
  }
  // Axis returns only the extra height it needs beyond the fixed 142 or 120.
  return Axis(base, hours, widths, current, rolling, points) + (rolling ? 142 : 120) -
         (anyPositive ? 0 : 44);
}

// Labels the slots under the bars. A rolling window names the hour of each bucket and the date
// where the day changes; a fixed day names only the first and last hours with output, and marks
// the current one.
double PanelPlan::Builder::Axis(double base, const std::vector<PanelHour>& hours,
                                const std::vector<double>& widths,
                                std::optional<std::size_t> current, bool rolling,
                                const std::vector<std::optional<PanelAmount>>& points) {
  std::vector<double> lefts(hours.size());
  double left = 34;
  for (std::size_t i = 0; i < hours.size(); ++i) {
    lefts[i] = left;
    left += widths[i];
  }
  if (rolling) {
    std::size_t n = hours.size();
    std::vector<double> p(n);
    for (std::size_t i = 0; i < n; ++i)
      p[i] = std::clamp(lefts[i] + widths[i] / 2 - 6, 34.0, 478.0);
    // Labels 12 wide must stay at least 14 apart. This pass pushes crowded ones to the right; the
    // next one pulls them back from the right edge. Wished positions 470 and 478 become 470 and
    // 484, then 464 and 478. Up to 32 labels fit between 34 and 478 this way.
    for (std::size_t i = 1; i < n; ++i) p[i] = std::max(p[i], p[i - 1] + 14);
    for (std::size_t i = n; i-- > 0;) {
      p[i] = std::min(p[i], 478 - 14.0 * static_cast<double>(n - 1 - i));
      if (i + 1 < n) p[i] = std::min(p[i], p[i + 1] - 14);
    }
    std::optional<base::LocalDateTime> previous;
    for (std::size_t i = 0; i < n; ++i) {
      base::LocalDateTime local = Zone().ToLocal(hours[i].Start);
      Text(base::formatLocalDateTime(local, "HH"), p[i], base + 102, 12, 9, 0.46,
           PanelAlign::Centre, PanelFont::Regular, 1,
           current == i ? std::optional<PanelColour>(kAccent) : std::nullopt);
      // The date goes under the first bucket of each new local day. The very first bucket gets
      // none, as there is no earlier day to compare it with.
      if (previous && (previous->year != local.year || previous->month != local.month ||
                       previous->day != local.day))
        Text(DateLabel(local), std::clamp(p[i], 34.0, 436.0), base + 119, 54, 9.5, 0.66,
             PanelAlign::Left, PanelFont::Regular);
      previous = local;
    }
    // The 142 that Chart adds for a rolling window already covers the date row.
    return 0;
  }
  std::vector<std::size_t> positive;
  for (std::size_t i = 0; i < hours.size(); ++i)
    if (points[i] && points[i]->Value > 0) positive.push_back(i);
  std::vector<std::size_t> ends;
  if (!positive.empty()) {
    ends.push_back(positive.front());
    // A single hour with output must not be labelled twice.
    if (positive.back() != positive.front()) ends.push_back(positive.back());
  }
  std::vector<Box> boxes;
  for (std::size_t i : ends) {
    // The current hour gets the "now" label instead of its hour.
    if (current == i) continue;
    double d = std::clamp(lefts[i] + widths[i] / 2 - 30, 34.0, 430.0);
    Text(HourLabel(hours[i].Start), d, base + 102, 60, 9.5, 0.46, PanelAlign::Centre,
         PanelFont::Regular);
    boxes.push_back({d, base + 102, 60, 14});
  }
  if (!current) return 0;
  double d = std::clamp(lefts[*current] + widths[*current] / 2 - 17.5, 34.0, 455.0);
  // Both label kinds share one row, so only their horizontal ranges are compared; labels that
  // merely touch do not overlap. On an overlap "now" drops by 16, and the caller learns of the
  // extra height.
  bool overlaps = std::any_of(boxes.begin(), boxes.end(), [d](const Box& box) {
    return d + 35 > box.X && box.X + box.Width > d;
  });
  Text(T("panel.now"), d, base + 102 + (overlaps ? 16 : 0), 35, 9.5, 0.66, PanelAlign::Centre,
       PanelFont::Regular);
  return overlaps ? 16 : 0;
}

// Draws one bar of 48 cells split by share, then a legend of at most six models and a line
// counting the others. The bar itself includes every model.
double PanelPlan::Builder::Models(double top, const std::vector<const PanelModelShare*>& models,
                                  bool rolling) {
  Text(T("panel.byModel"), 34, top, 160, 10.5, 0.66, PanelAlign::Left, PanelFont::Regular);
  Text(T("panel.shareOfOutput"), 260, top, 230, 10.5, 0.46, PanelAlign::Right, PanelFont::Regular);
  double total = 0;
  for (const PanelModelShare* model : models) total += static_cast<double>(model->Output->Value);
  auto colourOf = [](const PanelModelShare& model) {
    return PanelFormat::Provider(std::nullopt,
                                 model.Vendor ? model.Vendor : vendorOf(model.Client));
  };
  double s = 0;
  for (std::size_t i = 0; i < models.size(); ++i) {
    // s and e are a model's start and end in cells. Outputs of 3000 and 1000 cover 0 to 36 and 36
    // to 48.
    double e = s + static_cast<double>(models[i]->Output->Value) / total * 48;
    PanelColour colour = colourOf(*models[i]);
    double opacity = PanelFormat::ShareOpacity(static_cast<std::int32_t>(i % 3));
    // The cap at 48 stops a rounding error in the running sum from opening a 49th cell.
    for (double c = std::floor(s); c < std::min(48.0, std::ceil(e)); ++c) {
      // A cell on a border is shared. If one model ends at 10.25, it fills the first quarter of
      // cell 10, 1.875 of its 7.5 width, and the next model starts right there.
      double t = std::max(c, s), u = std::min(c + 1, e);
      if (u > t)
        Block(34 + 9.5 * c + 7.5 * (t - c), top + 18, 7.5 * (u - t), 8, colour, opacity, 1.5);
    }
    s = e;
  }
  std::size_t n = std::min(models.size(), kLegendModels);
  std::size_t cols = rolling ? 2 : 3;
  double cw = kDrawingWidth / static_cast<double>(cols);
  for (std::size_t j = 0; j < n; ++j) {
    const PanelModelShare& model = *models[j];
    double x = 34 + static_cast<double>(j % cols) * cw;
    double rowY = top + 34 + 20.0 * static_cast<double>(j / cols);
    double opacity = PanelFormat::ShareOpacity(static_cast<std::int32_t>(j));
    Block(x, rowY + 4, 5, 5, colourOf(model), opacity, 2.5);
    std::string name = model.Name.empty() ? T("panel.unattributed") : model.Name;
    // The name takes at most the column less 100, which leaves the figure at least 84 after the
    // dot and spacing.
    double nw = std::min(cw - 100, std::ceil(Measure(name, 10.5, PanelFont::Regular)) + 1);
    Text(name, x + 10, rowY, nw, 10.5, 0.66, PanelAlign::Left, PanelFont::Regular);
    // Passed as exact so that Tokens puts no sign in front; the next step adds the wording for any
    // other quality.
    std::string tokens = PanelFormat::Tokens(PanelAmount{model.Output->Value, PanelQuality::Exact});
    if (model.Output->Quality != PanelQuality::Exact) tokens = texts_.AtLeast(tokens);
    Text(tokens, x + 16 + nw, rowY, cw - 16 - nw, 10.5, 0.92, PanelAlign::Left, PanelFont::Number);
  }
  // Rounded up for a part-filled last row: four models in three columns take two rows.
  double rows = std::ceil(static_cast<double>(n) / static_cast<double>(cols));
  bool more = models.size() > n;
  if (more)
    Text(texts_.MoreModels(
             static_cast<std::int32_t>(std::min<std::size_t>(models.size() - n, INT32_MAX))),
         34, top + 34 + 20 * rows, 456, 10.5, 0.46, PanelAlign::Left, PanelFont::Regular);
  return 20 * rows + 42 + (more ? 18 : 0);
}

// Shows the number of ended sessions, then a line with agent time and the longest session. Returns
// 0 when it draws nothing, which Hours relies on to detect an empty day.
double PanelPlan::Builder::Ended(double top) {
  const PanelDay& today = input_.Today();
  std::int64_t e = today.Ended ? today.Ended->Value : 0;
  double y = top;
  if (e >= 1) {
    std::string x = PanelFormat::Digits(e);
    if (today.Ended->Quality != PanelQuality::Exact) x = texts_.AtLeast(x);
    Text(texts_.EndedInTheLast24Hours(x), 34, top, 456, 10.5, 0.66, PanelAlign::Left,
         PanelFont::Number);
    y = top + 22;
  }
  auto qualifiedDuration = [&](const PanelAmount& amount) {
    return PanelFormat::Qualified(PanelFormat::Duration(static_cast<double>(amount.Value), texts_),
                                  amount.Quality, today.CoverageComplete, texts_);
  };
  std::string agentTime, longest;
  if (today.AgentSeconds && today.AgentSeconds->Value >= 0)
    agentTime = texts_.AgentTime(qualifiedDuration(*today.AgentSeconds));
  // The longest run is shown only when at least one session ended; agent time does not depend on
  // that.
  if (e > 0 && today.LongestSeconds && today.LongestSeconds->Value >= 0)
    longest = texts_.Longest(qualifiedDuration(*today.LongestSeconds));
  std::string line = Join({agentTime, longest});
  if (!line.empty()) {
    Text(line, 34, y, 456, 10.5, 0.46, PanelAlign::Left, PanelFont::Number);
    y += 20;
  } else if (e >= 1) {
    // A count with nothing under it reads as the head of a list that is
    // missing: no tab lists the ended runs (the island is given their
    // number only), and the line says so.
    Text(T("panel.endedNotListed"), 34, y, 456, 10.5, 0.46, PanelAlign::Left, PanelFont::Regular);
    y += 20;
  }
  return y - top;
}

// The hour is taken in the panel's time zone. Simplified Chinese puts its own sign after the plain
// number, so 15 gives "15时".
std::string PanelPlan::Builder::HourLabel(std::int64_t unixMillis) const {
  base::LocalDateTime local = Zone().ToLocal(unixMillis);
  if (language_ == common::Language::SimplifiedChinese) return std::to_string(local.hour) + "时";
  return base::formatLocalDateTime(local, "htt");
}

std::string PanelPlan::Builder::DateLabel(const base::LocalDateTime& local) const {
  return base::formatLocalDateTime(
      local, language_ == common::Language::SimplifiedChinese ? "M月d日" : "MMM d");
}

}  // namespace oskel::motion
