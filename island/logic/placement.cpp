/*
 * Turns displays, a preference and size settings into a window rectangle, a scale and a readable
 * reason. Place picks the display through Choose, replaces unusable sizes, and then either hands
 * over to OnEdge or works out a top placement itself. Both ways take the scale from FitScale and
 * let AddSize finish the reason. Changed compares two decisions so that a different explanation
 * alone does not count.
 */
#include "island/logic/placement.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/lowercase.h"
#include "base/utf8.h"
#include "motion/panel/panel_plan.h"
#include "motion/vocabulary/geometry.h"

namespace oskel::island {
namespace {

using common::ScreenEdge;

// Sizes before scaling: multiplied by the scale they give pixels, then the available room caps
// them. Side windows have no height here and bottom ones no width, because they span the whole
// area in that direction.
constexpr double kTopWidth = 880, kTopHeight = 600, kSideWidth = 720, kBottomHeight = 600;

std::string Number(double v) {
  return motion::formatNumber(v);
}

// Rounded half away from zero to a whole number.
std::string Whole(double v) {
  return motion::formatDecimals(v, 0);
}

std::string Bool(bool b) {
  return b ? "True" : "False";
}

std::string EdgeName(std::optional<ScreenEdge> e) {
  if (!e) return "";
  switch (*e) {
    case ScreenEdge::Left:
      return "Left";
    case ScreenEdge::Right:
      return "Right";
    case ScreenEdge::Bottom:
      return "Bottom";
  }
  return "";
}

std::string Lower(std::string_view s) {
  return base::asciiLowercased(s);
}

// A whole number with an optional sign; the text is already trimmed.
std::optional<long long> WholeNumber(const std::string& s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // Empty text or a lone sign is no number, so Choose goes on to compare it with the device names.
  if (i == s.size()) return std::nullopt;
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    // Tested before the multiplication, so v never exceeds 10^13 + 9 and cannot overflow.
    if (v > 1'000'000'000'000LL) return std::nullopt;  // beyond any display count
    v = v * 10 + (s[i] - '0');
  }
  return negative ? -v : v;
}

// Halves round away from zero. The cast needs a value within 32 bits, so callers first cap v by
// the width or height available.
std::int32_t Pixels(double v) {
  return static_cast<std::int32_t>(std::round(v));
}

std::string DisplayPart(const DisplayInfo& d, const RectI& area) {
  return d.Device + (d.IsPrimary ? " (primary)" : "") + " " + d.Bounds.Text() + " work " +
         area.Text() + " " + std::to_string(d.Dpi) + " dpi";
}

std::string PreferencePart(const std::optional<std::string>& preference, bool fellBack) {
  if (fellBack) return "preference '" + preference.value_or("") + "' not found, primary instead";
  return "preference '" +
         (preference && !preference->empty() ? *preference : std::string("primary")) + "'";
}

std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "; ") + p;
  return out;
}

}  // namespace

std::string DisplayInfo::Text() const {
  return "DisplayInfo { Device = " + Device + ", Bounds = " + Bounds.Text() +
         ", Work = " + Work.Text() + ", Dpi = " + std::to_string(Dpi) +
         ", IsPrimary = " + Bool(IsPrimary) + ", AutoHideTop = " + Bool(AutoHideTop) +
         ", Scale = " + Number(Scale()) + " }";
}

std::string PlacementDecision::Text() const {
  return "PlacementDecision { Display = " + Display.Text() + ", Scale = " + Number(Scale) +
         ", Window = " + Window.Text() + ", WidthDip = " + Number(WidthDip) +
         ", HeightDip = " + Number(HeightDip) + ", FellBack = " + Bool(FellBack) +
         ", Reason = " + Reason + ", Size = " + Number(Size) + ", Edge = " + EdgeName(Edge) + " }";
}

// Tries the primary display, then a number, then a device name. The flag is true only when a
// preference was given but matched nothing, so an empty one yields the primary display without
// counting as a fallback.
std::pair<std::optional<DisplayInfo>, bool> Placement::Choose(
    const std::vector<DisplayInfo>& displays, const std::optional<std::string>& preference) {
  if (displays.empty()) return {std::nullopt, false};
  // Stands in when no display is flagged as primary.
  const DisplayInfo* primary = &displays.front();
  for (const auto& d : displays)
    if (d.IsPrimary) {
      primary = &d;
      break;
    }
  std::string key(base::trimWhitespaceAndNewlines(preference.value_or("")));
  if (key.empty() || Lower(key) == "primary") return {*primary, false};
  // Numbers come before names, so a device named just "2" cannot be chosen by its name.
  if (auto n = WholeNumber(key)) {
    auto ordered = Ordered(displays);
    // Checked before the subtraction and the cast to an unsigned index, which 0 or a negative
    // number would turn into a huge value.
    if (*n < 1 || *n > static_cast<long long>(ordered.size())) return {*primary, true};
    return {ordered[static_cast<std::size_t>(*n - 1)], false};
  }
  for (const auto& d : displays)
    if (Lower(d.Device) == Lower(key)) return {d, false};
  return {*primary, true};
}

// Sorts by left edge, then by top edge. Displays with equal corners keep their input order, so the
// numbering is the same for the same list.
std::vector<DisplayInfo> Placement::Ordered(std::vector<DisplayInfo> displays) {
  std::stable_sort(displays.begin(), displays.end(),
                   [](const DisplayInfo& a, const DisplayInfo& b) {
                     if (a.Bounds.Left != b.Bounds.Left) return a.Bounds.Left < b.Bounds.Left;
                     return a.Bounds.Top < b.Bounds.Top;
                   });
  return displays;
}

// Dividing the room by the display's scale puts it in the same units as the panel's needs. Height
// and width are held separately, the tighter result wins, and the last multiplication returns to
// pixels per unit. At 96 dpi, size 2 in 800 pixels of height gives 800 / 489, about 1.636.
double Placement::FitScale(const DisplayInfo& display, double size, double roomHeight,
                           double roomWidth, std::optional<ScreenEdge> edge, double panelWidth) {
  double s = display.Scale();
  double byHeight =
      common::IslandSize::Held(size, roomHeight / s, motion::PanelPlan::RoomNeeded(edge));
  double byWidth = common::IslandSize::Held(size, roomWidth / s,
                                            motion::PanelPlan::WidthNeeded(edge, panelWidth));
  return std::min(byHeight, byWidth) * s;
}

void Placement::AddSize(std::vector<std::string>& parts, const DisplayInfo& display, double size,
                        double scale) {
  if (size != 1) parts.push_back("size " + Whole(size * 100) + "%");
  // The margin keeps floating-point noise from the division and multiplication in FitScale from
  // being reported as a hold.
  if (scale < display.Scale() * size - 1e-9)
    parts.push_back("held to " + Whole(scale / display.Scale() * 100) +
                    "% so the opened panel fits");
}

PlacementDecision Placement::OnEdge(const DisplayInfo& display, const RectI& area, double size,
                                    ScreenEdge edge, bool fellBack,
                                    const std::optional<std::string>& preference,
                                    double panelWidth) {
  double scale = FitScale(display, size, area.Height(), area.Width(), edge, panelWidth);
  RectI window;
  if (edge == ScreenEdge::Bottom) {
    // At scale 1.5 the height is 600 × 1.5 = 900, so in an area ending at 1040 the window starts
    // at 140.
    std::int32_t height =
        Pixels(std::min(scale * kBottomHeight, static_cast<double>(area.Height())));
    window = {area.Left, area.Bottom - height, area.Right, area.Bottom};
  } else {
    std::int32_t width = Pixels(std::min(scale * kSideWidth, static_cast<double>(area.Width())));
    // Uses the rounded width, so a window on the right ends exactly at the area's right edge: 1920
    // - 720 = 1200.
    std::int32_t left = edge == ScreenEdge::Left ? area.Left : area.Right - width;
    window = {left, area.Top, left + width, area.Bottom};
  }
  std::vector<std::string> parts{DisplayPart(display, area), PreferencePart(preference, fellBack),
                                 Lower(EdgeName(edge)) + " edge"};
  AddSize(parts, display, size, scale);
  return {display,     scale, window, window.Width() / scale, window.Height() / scale, fellBack,
          Join(parts), size,  edge};
}

// Returns nothing only when there are no displays; an unmatched preference still gives a
// placement, with FellBack set.
std::optional<PlacementDecision> Placement::Place(const std::vector<DisplayInfo>& displays,
                                                  const std::optional<std::string>& preference,
                                                  double size, const EdgeOf& edgeOf,
                                                  double panelWidth) {
  auto [chosen, fellBack] = Choose(displays, preference);
  if (!chosen) return std::nullopt;
  const DisplayInfo& display = *chosen;
  // Zero, negative, infinite and NaN values are replaced here, before any scale is computed from
  // them.
  if (!(std::isfinite(size) && size > 0)) size = 1;
  if (!(std::isfinite(panelWidth) && panelWidth > 0)) panelWidth = 524;
  RectI area =
      display.Work.Width() >= 1 && display.Work.Height() >= 1 ? display.Work : display.Bounds;
  // Calling an empty std::function throws, hence the first test. A callback that returns no edge
  // leads on to the top placement.
  if (edgeOf)
    if (auto edge = edgeOf(display))
      return OnEdge(display, area, size, *edge, fellBack, preference, panelWidth);

  // A gap of up to 2 pixels does not count as a bar. With an auto-hide bar the window goes to the
  // display's own top, even if the work area starts lower.
  bool dockedBar = area.Top - display.Bounds.Top > 2 && !display.AutoHideTop;
  std::int32_t topLine = dockedBar ? area.Top : display.Bounds.Top;
  // Measured from topLine rather than area.Top, so the room includes the strip above the work area
  // when the window starts there.
  double roomHeight = static_cast<double>(area.Bottom) - topLine;
  double scale = FitScale(display, size, roomHeight, area.Width(), std::nullopt, panelWidth);
  std::int32_t width = Pixels(std::min(scale * kTopWidth, static_cast<double>(area.Width())));
  std::int32_t height = Pixels(std::min(scale * kTopHeight, roomHeight));
  // Centred in the work area, not the display: 0 + 1920 / 2 - 880 / 2 = 520.
  std::int32_t left = area.Left + area.Width() / 2 - width / 2;
  RectI window{left, topLine, left + width, topLine + height};

  std::vector<std::string> parts{DisplayPart(display, area), PreferencePart(preference, fellBack)};
  parts.push_back(dockedBar             ? "top below a docked bar"
                  : display.AutoHideTop ? "top edge (auto-hide bar at top)"
                                        : "top edge");
  AddSize(parts, display, size, scale);
  return PlacementDecision{display,  scale,       window, width / scale, height / scale,
                           fellBack, Join(parts), size,   std::nullopt};
}

// The display is compared as a whole, so a new DPI counts even if the rectangle stays the same.
// Reason, Size, FellBack and the Dip sizes are left out.
bool Placement::Changed(const std::optional<PlacementDecision>& old, const PlacementDecision& now) {
  if (!old) return true;
  return old->Window != now.Window || !(old->Display == now.Display) || old->Edge != now.Edge ||
         std::abs(old->Scale - now.Scale) > 1e-9;
}

}  // namespace oskel::island
