/*
 * Lays out the opened panel as a scene of labels, blocks, badges and hit areas. Make runs a
 * Builder through head, the chosen tab's content, footer and finish; the head's height is where
 * the content starts, and the two together with the footer set the panel's height. The drawing
 * helpers append to lists held by the builder, and Finish moves those lists into the scene, so it
 * has to come last.
 */
#include "motion/panel/panel_plan.h"

#include <algorithm>
#include <cmath>

#include "motion/panel/panel_format.h"

namespace oskel::motion {
namespace {

constexpr PanelColour kWhite = PanelColour::White();

// a − b without overflow; the extremes stand for "very long ago / ahead".
std::int64_t saturatingDifference(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // Subtraction can overflow only when the signs differ, so comparing a with b tells which extreme
  // the true result lay beyond.
  if (__builtin_sub_overflow(a, b, &out))
    return a > b ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  return out;
}

// Reduces the language to the two handled here: anything but Simplified Chinese becomes English.
common::Language chosen(common::Language language) {
  return language == common::Language::SimplifiedChinese ? common::Language::SimplifiedChinese
                                                         : common::Language::English;
}

}  // namespace

// The footer cannot be placed until the content has been laid out, because its position depends on
// the final height. An input with faces gets the per-agent form of the stage and list tabs; the
// hours tab is the same either way.
PanelScene PanelPlan::Make(const PanelInput& input, PanelTab tab, common::Language language,
                           const ITextMeasure& measure) {
  Builder builder(input, language, measure);
  double head = builder.Head();
  double content;
  switch (tab) {
    case PanelTab::Stage:
      content = input.Faces ? builder.AgentStage(head) : builder.Stage(head);
      break;
    case PanelTab::Hours:
      content = builder.Hours(head);
      break;
    default:
      content = input.Faces ? builder.AgentList(head) : builder.List(head);
      break;
  }
  // Short content is raised to kSmallestContent before head and footer are added, and the sum is
  // then clamped. The footer is placed from the clamped height, so it stays at the bottom edge
  // even when the content is taller.
  double height = std::clamp(std::max(kSmallestContent, content) + head + kFooterHeight,
                             kSmallestHeight, kLargestHeight);
  builder.Footer(tab, height - kFooterHeight);
  return builder.Finish(tab, height, head);
}

double PanelPlan::RoomNeeded(std::optional<common::ScreenEdge> edge) {
  if (!edge) return 489;
  return *edge == common::ScreenEdge::Bottom ? 520 : 528;
}

// An absent edge compares unequal to Bottom, so the width is then returned unchanged.
double PanelPlan::WidthNeeded(std::optional<common::ScreenEdge> edge, double width) {
  return edge == common::ScreenEdge::Bottom ? width + 24 : width;
}

// Estimates the width of a grouped number: 25.6 per digit, 8 per separator and 2.8 between
// neighbours. For 1234567, d is 7 and g is 2, giving 179.2 + 16 + 22.4 = 217.6. A minus sign would
// count as a digit, but Head passes no negative values.
double PanelPlan::FigureWidth(std::int64_t value) {
  double d = static_cast<double>(std::max<std::size_t>(1, std::to_string(value).size()));
  double g = std::floor((d - 1) / 3);
  return 25.6 * d + 8 * g + 2.8 * (d + g - 1);
}

Box PanelPlan::TabFrame(int tab, double y) {
  return {20 + 74.0 * tab, y, 72, 32};
}

// texts_ is built from language_, not from the parameter, so it gets the reduced language. Members
// are initialised in declaration order, so language_ must be declared before texts_.
PanelPlan::Builder::Builder(const PanelInput& input, common::Language language,
                            const ITextMeasure& measure)
    : input_(input), language_(chosen(language)), texts_(language_), measure_(measure) {}

std::string PanelPlan::Builder::T(std::string_view key) const {
  return std::string(common::L10n::T(key, language_));
}

// Resolved on first use and kept, so one builder uses the same zone throughout even if the input
// falls back to the local one.
const base::TimeZone& PanelPlan::Builder::Zone() const {
  if (!zone_) zone_ = input_.TimeZone();
  return *zone_;
}

// Callers pass possibly empty strings and widths without checking, relying on this early return;
// the negated test also turns away a NaN width. One line of size 11 gets height 16, and two lines
// get 2 * 14 + 2 = 30.
void PanelPlan::Builder::Text(std::string_view text, double x, double y, double width, double size,
                              double opacity, PanelAlign align, PanelFont font, int lines,
                              std::optional<PanelColour> colour) {
  if (text.empty() || !(width > 0)) return;
  double height = lines > 1 ? lines * (size + 3) + 2 : size + 5;
  labels_.push_back(PanelLabel{
      std::string(text), {x, y, width, height}, size, opacity, font, align, lines, colour, false});
}

void PanelPlan::Builder::Block(double x, double y, double width, double height, PanelColour colour,
                               double opacity, double radius) {
  blocks_.push_back(PanelBlock{{x, y, width, height}, colour, opacity, radius});
}

// Counts below 2 get no badge, so callers need not check. The width grows with the digits, 13 for
// 5 and 17 for 12, while the right edge stays at size / 2 + 5 from the centre: a wider badge grows
// to the left.
void PanelPlan::Builder::Badge(Vec centre, double size, std::int64_t count) {
  if (count < 2) return;
  double digits = static_cast<double>(std::to_string(count).size());
  double w = std::max(13.0, 6 * digits + 5);
  auto shown = static_cast<std::int32_t>(
      std::min<std::int64_t>(count, std::numeric_limits<std::int32_t>::max()));
  badges_.push_back(
      PanelBadge{{centre.X + size / 2 - w + 5, centre.Y + size / 2 - 8, w, 13}, shown});
}

void PanelPlan::Builder::Hit(PanelHitKind kind, const Box& frame,
                             std::optional<std::string> projectId, PanelTab tab) {
  hits_.push_back(PanelHit{kind, frame, std::move(projectId), tab});
}

// Empty parts are skipped before the separator is added, so "a", "", "b" gives "a · b" with no
// stray dots.
std::string PanelPlan::Builder::Join(std::initializer_list<std::string_view> texts) {
  std::string out;
  for (std::string_view text : texts) {
    if (text.empty()) continue;
    if (!out.empty()) out += " · ";
    out += text;
  }
  return out;
}

// Draws the day's figures and returns the height they take. A negative output or peak is treated
// as absent.
double PanelPlan::Builder::Head() {
  const PanelDay& today = input_.Today();
  bool outputShown = today.Output && today.Output->Value >= 0;
  bool peakShown = today.Peak && today.Peak->Value >= 0;
  std::string money = PanelFormat::Money(today.ApiValue, texts_);
  // 142 makes room for the extra line of a rolling day, whether or not that line is drawn below;
  // 112 fits the figures, and 32 is what remains with none.
  double height =
      outputShown ? (today.Rolling ? 142 : 112) : (!money.empty() || peakShown ? 112 : 32);

  if (outputShown) {
    std::int64_t value = today.Output->Value;
    figure_ = PanelFigure{value, {20, 42, std::min(270.0, PanelPlan::FigureWidth(value)), 40}, 1};
    std::string_view caption =
        today.Output->Quality == PanelQuality::AtLeast ? "panel.tokensWrittenAtLeast"
        : today.Output->Quality == PanelQuality::About ? "panel.tokensWrittenAbout"
                                                       : "panel.tokensWritten";
    Text(T(caption), 20, 84, 270, 10.5, 0.46, PanelAlign::Left, PanelFont::Regular);
    Text(T("panel.inTheLastDay"), 20, 98, 270, 10.5, 0.46, PanelAlign::Left, PanelFont::Regular);
    // The time of the count is shown once it is more than 15 seconds behind Now. A stamp ahead of
    // Now gives a negative difference and shows nothing.
    if (today.Rolling && today.TokensAsOf &&
        saturatingDifference(input_.Now, *today.TokensAsOf) > 15000)
      Text(texts_.AsOf(AsOf(*today.TokensAsOf)), 20, 112, 270, 10.5, 0.46, PanelAlign::Left,
           PanelFont::Regular);
  }
  if (!money.empty()) {
    // Reading ApiValue here relies on Money having returned an empty string when there is no
    // value.
    bool plain = today.ApiValue->Quality == PanelQuality::Exact && !today.ApiValue->Unpriced;
    Text(money, 286, 61, 100, plain ? 21 : 13, 0.92, PanelAlign::Right, PanelFont::Number);
    Text(T("panel.apiValue"), 286, 87, 100, 10.5, 0.46, PanelAlign::Right, PanelFont::Regular);
  }
  if (peakShown) {
    Text(PanelFormat::Qualified(PanelFormat::Digits(today.Peak->Value), today.Peak->Quality,
                                today.CoverageComplete, texts_),
         400, 61, 104, 17, 0.92, PanelAlign::Right, PanelFont::Number);
    Text(T("panel.peak"), 391, 87, 113, 10.5, 0.46, PanelAlign::Right, PanelFont::Regular);
  }
  return height;
}

std::string PanelPlan::Builder::AsOf(std::int64_t unixMillis) const {
  base::LocalDateTime local = Zone().ToLocal(unixMillis);
  return base::formatLocalDateTime(local, language_ == common::Language::SimplifiedChinese
                                              ? "M月d日 HH:mm:ss"
                                              : "MMM d, HH:mm:ss");
}

void PanelPlan::Builder::Footer(PanelTab tab, double y) {
  // kStrip and kNames are parallel: the same index gives a tab, its label and its place in the
  // strip.
  static constexpr PanelTab kStrip[] = {PanelTab::List, PanelTab::Stage, PanelTab::Hours};
  static constexpr std::string_view kNames[] = {"panel.list", "panel.stage", "panel.hours"};
  for (int i = 0; i < 3; ++i) {
    bool selected = kStrip[i] == tab;
    double x = 20 + 74.0 * i;
    if (selected) Block(x, y + 9, 69, 25, kWhite, 0.14, 7);
    Text(T(kNames[i]), x, y + 15, 69, 11, selected ? 0.92 : 0.46, PanelAlign::Centre,
         PanelFont::Regular);
    Hit(PanelHitKind::Tab, PanelPlan::TabFrame(i, y), std::nullopt, kStrip[i]);
  }
  Text(Status(), 250, y + 15, 254, 10.5, 0.46, PanelAlign::Right, PanelFont::Number);
}

std::string PanelPlan::Builder::Status() const {
  std::string running = texts_.Running(PanelFormat::Digits(input_.Running));
  std::string waiting = input_.Waiting > 0 ? texts_.Waiting(input_.Waiting) : std::string();
  std::string ended;
  // A count of zero is shown only when it is exact; an uncertain zero would tell the reader
  // nothing and is left out.
  if (const auto& e = input_.Today().Ended;
      e && (e->Value != 0 || e->Quality == PanelQuality::Exact)) {
    std::string x = PanelFormat::Digits(e->Value);
    ended = texts_.Ended(e->Quality == PanelQuality::Exact ? x : texts_.AtLeast(x));
  }
  return Join({running, waiting, ended, T("panel.lastDay")});
}

// Moves the collected lists out of the builder, so it can be called only once and nothing may be
// drawn afterwards. FooterY repeats the y that Make gave to Footer, and both must use
// kFooterHeight.
PanelScene PanelPlan::Builder::Finish(PanelTab tab, double height, double head) {
  PanelScene scene;
  scene.Tab = tab;
  scene.Width = PanelPlan::kWidth;
  scene.Height = height;
  scene.HeadHeight = head;
  scene.FooterY = height - PanelPlan::kFooterHeight;
  scene.Blocks = shareList(std::move(blocks_));
  scene.Hatches = shareList(std::move(hatches_));
  scene.Labels = shareList(std::move(labels_));
  scene.Badges = shareList(std::move(badges_));
  scene.Places = shareList(std::move(places_));
  scene.Glow = glow_;
  scene.Figure = figure_;
  scene.Hits = shareList(std::move(hits_));
  return scene;
}

}  // namespace oskel::motion
