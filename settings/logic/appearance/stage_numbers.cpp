/*
 * Works out in plain numbers how a scaled picture of a desktop, with the island on it, is shown on
 * a stage. Coordinates pass through three spaces: island units times Scale plus the window's root
 * give desktop DIPs, and those times the camera's zoom plus its offset give stage DIPs. Region
 * picks what to frame in desktop DIPs and Aim turns that into a camera. Marks, ContentRects,
 * SetVisibleDesktop, PlaceWords and LightnessUnder all read the stored screen and camera, so
 * SetScreen, SetLastEdge and SetCamera must come before them. PlaceWords also reads the visible
 * desktop and the lightness map, which have to be current by then.
 */
#include "settings/logic/appearance/stage_numbers.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "base/utf8.h"
#include "motion/panel/panel_plan.h"
#include "settings/logic/settings_texts.h"

namespace oskel::settings {
namespace {

using motion::Box;
using motion::Vec;

std::string stageText(std::string_view key) {
  return L10n::TextOf(key);
}

std::string d1(double v) {
  return motion::formatDecimals(v, 1);
}

std::string edgeWord(std::optional<common::ScreenEdge> edge) {
  if (!edge) return "Top";
  return std::string(motion::edgeName(*edge));
}

std::string box(const Box& b) {
  return d1(b.Width) + "x" + d1(b.Height) + " at (" + d1(b.X) + ", " + d1(b.Y) + ")";
}

std::string quoted(const std::string& s) {
  return "\"" + s + "\"";
}

// The size test comes first because the subtraction is unsigned: with a tail longer than the text
// it would wrap to a huge position.
bool endsWith(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// The placement is stored per display key, so the device has to be found before the key and the
// key before the choice. With no device the function returns early, leaving Key empty and Choice
// at its default.
StagePlace StagePlace::Of(const common::OskelSettings& settings,
                          const std::vector<common::DisplayEntry>& displays,
                          const common::DisplayKeyMap& keys) {
  StagePlace place;
  place.Device =
      PlaceChoices::DeviceFor(displays, common::DisplayChoices::Resolve(settings.monitor, keys));
  if (!place.Device) return place;
  place.Key = common::DisplayKeys::KeyOf(keys, *place.Device);
  place.Choice = settings.PlaceFor(place.Key);
  return place;
}

StageScreen StageScreen::Measure(const common::OskelSettings& settings,
                                 const std::vector<common::DisplayEntry>& displays,
                                 const common::DisplayKeyMap& keys) {
  StageScreen screen;
  screen.Place = StagePlace::Of(settings, displays, keys);
  const common::DisplayEntry* entry = nullptr;
  for (const auto& d : displays)
    if (screen.Place.Device && d.Device == *screen.Place.Device) {
      entry = &d;
      break;
    }
  // A device that is not in the list falls back to the first display for the measurements only;
  // Place still holds what StagePlace::Of found.
  if (!entry && !displays.empty()) entry = &displays.front();
  // Width, height and DPI fall back one by one, so a display with a size but no DPI keeps its size
  // and is divided by 1.5. For example 3840 x 2160 at 192 DPI has a pixel scale of 2 and gives a
  // desktop of 1920 x 1080 DIPs.
  double width = entry && entry->Width > 0 ? entry->Width : 2560;
  double height = entry && entry->Height > 0 ? entry->Height : 1600;
  double pixelScale = entry && entry->Dpi > 0 ? entry->Dpi / 96.0 : 1.5;
  screen.DesktopWidth = width / pixelScale;
  screen.DesktopHeight = height / pixelScale;
  auto edge = screen.Place.Edge();
  double factor = common::IslandSize::Factor(settings.size);
  double points = settings.panelBoard ? common::BoardStyle::PointsOf(settings.panelBoard->Width)
                                      : motion::PanelPlan::kWidth;
  // The size setting is held twice, once against the height above the taskbar and once against the
  // width, and the smaller result wins so that both limits are kept. The width needed depends on
  // the board's own width when one is set.
  screen.Scale =
      std::min(common::IslandSize::Held(factor, screen.DesktopHeight - StageNumbers::kTaskbarHeight,
                                        motion::PanelPlan::RoomNeeded(edge)),
               common::IslandSize::Held(factor, screen.DesktopWidth,
                                        motion::PanelPlan::WidthNeeded(edge, points)));
  return screen;
}

IslandPreviewLook StageNumbers::Look(const common::OskelSettings& settings,
                                     std::optional<common::ScreenEdge> edge,
                                     const StageSystem& system) const {
  IslandPreviewLook look;
  // Scale divides below, so a zero or negative one is replaced by 1.
  double dw = DesktopWidth(), scale = Scale() > 0 ? Scale() : 1;
  double room = DesktopHeight() - kTaskbarHeight;
  look.ScreenWidth = dw;
  look.Edge = edge;
  look.Surface = settings.wings;
  look.EdgeSurface = settings.edgeSurface;
  look.EdgeShape = settings.edgeShape;
  look.EdgeShow = settings.edgeShow;
  look.Clarity = settings.glassClarity;
  look.PanelTransparency = settings.panelTransparency;
  look.Board = settings.panelBoard;
  // A capture ignores the system's light theme and transparency switch, so its look does not vary
  // with them; the language is still taken from the system.
  look.Light = system.Capture ? false : system.Light;
  look.TransparencyEffects = system.Capture ? true : system.TransparencyEffects;
  look.Language = system.Language;
  look.Names = settings.names;
  look.ReduceMotion = false;
  // Window sizes are in island units, hence the division by scale; WindowAt multiplies it back in.
  // A window on a side takes the full height above the taskbar, one at the bottom the full width,
  // and one at the top is capped both ways. On a 1706.7 DIP wide desktop at scale 2 the top window
  // is min(880, 853.3) units, which spans the whole desktop.
  if (edge == common::ScreenEdge::Left || edge == common::ScreenEdge::Right) {
    look.WindowWidth = std::min(720.0, dw / scale);
    look.WindowHeight = room / scale;
  } else if (edge == common::ScreenEdge::Bottom) {
    look.WindowWidth = dw / scale;
    look.WindowHeight = std::min(600.0, room / scale);
  } else {
    look.WindowWidth = std::min(880.0, dw / scale);
    look.WindowHeight = std::min(600.0, room / scale);
  }
  return look;
}

// Expects a look made by Look for the same screen, since the size is scaled back here with the
// current Scale. Only the top window is centred: 880 units at scale 1 on a 1706.7 DIP desktop
// start at x 413.3.
Vec StageNumbers::WindowAt(const IslandPreviewLook& look) const {
  double w = look.WindowWidth * Scale(), h = look.WindowHeight * Scale();
  if (look.Edge == common::ScreenEdge::Left) return {0, 0};
  if (look.Edge == common::ScreenEdge::Right) return {DesktopWidth() - w, 0};
  if (look.Edge == common::ScreenEdge::Bottom) return {0, DesktopHeight() - kTaskbarHeight - h};
  return {(DesktopWidth() - w) / 2, 0};
}

Box StageNumbers::ToScreen(const Box& b, Vec root) const {
  double s = Scale();
  return {root.X + b.X * s, root.Y + b.Y * s, b.Width * s, b.Height * s};
}

// Goes through desktop DIPs first and applies the camera second. StageToWindow is the inverse and
// must change along with this.
Box StageNumbers::WindowToStage(const Box& b, Vec root) const {
  double s = Scale(), z = CameraZoom();
  Vec o = CameraOffset();
  return {(b.X * s + root.X) * z + o.X, (b.Y * s + root.Y) * z + o.Y, b.Width * s * z,
          b.Height * s * z};
}

// Undoes WindowToStage in reverse order: offset, zoom, root, scale. With scale 2, root x 400, zoom
// 0.5 and offset 10, island x 100 maps to (200 + 400) * 0.5 + 10 = 310, and 310 comes back as 300
// / 0.5 = 600, less 400, halved to 100. Zero factors are replaced by 1 to keep the divisions
// finite.
Vec StageNumbers::StageToWindow(Vec p, Vec root) const {
  double s = Scale() > 0 ? Scale() : 1, z = CameraZoom() > 0 ? CameraZoom() : 1;
  Vec o = CameraOffset();
  return {((p.X - o.X) / z - root.X) / s, ((p.Y - o.Y) / z - root.Y) / s};
}

double StageNumbers::RenderScale(double rasterization) const {
  return rasterization * std::clamp(CameraZoom(), 0.5, 1.7) * Scale();
}

double StageNumbers::BoardLeastText(double shown) const {
  double z = Zoom();
  // Written as a negated comparison so that a NaN zoom is caught along with zero and negative
  // ones.
  if (!(z > 0)) return shown;
  double need = kSmallestText / z;
  // Never under the board's own 11: set, it also has the names measured as
  // they are drawn, so that none is cut.
  if (need <= kSmallestText) return kSmallestText;
  // The band keeps size and zoom from chasing each other, because a new text size changes the
  // panel and so the next camera. At zoom 0.5 the need is 22, and anything from 22 to 25.3 is left
  // alone.
  if (shown >= need && shown <= need * 1.15) return shown;
  // Adds 4 % and rounds up to a quarter unit: a need of 22 gives 22.88 and then 23, which falls
  // inside the band above, so the next call at the same zoom keeps it.
  return std::ceil(need * 1.04 * 4) / 4;
}

FocusRegion StageNumbers::Region(AppearancePart part, const Box& pill, const Box& team,
                                 const std::optional<Box>& panel, Vec root) const {
  double a = DesktopWidth(), b = DesktopHeight();
  // The edge comes from the stored state and not from an argument, so SetLastEdge has to be called
  // before this.
  auto edge = lastEdge_;
  FocusRegion r;
  // The whole desktop is framed with 35 DIPs to spare at each side and 25 above and below. Whole
  // also tells Aim to skip the zoom cap and the edge clamping.
  if (part == AppearancePart::Place) {
    r.Whole = true;
    r.Centre = {a / 2, b / 2};
    r.Size = {a + 70, b + 50};
    return r;
  }
  if (part == AppearancePart::Open) {
    // With no panel box yet, a box of 524 x 300 island units, centred at the top of the desktop,
    // is framed, whatever the edge is.
    Box q = panel ? ToScreen(*panel, root)
                  : Box{a / 2 - 262 * Scale(), 0, 524 * Scale(), 300 * Scale()};
    r.MaxZoom = 1.0;
    r.PadLeft = edge == common::ScreenEdge::Left || edge == common::ScreenEdge::Bottom ? 72 : 0;
    r.PadRight = edge == common::ScreenEdge::Right ? 72 : 0;
    r.PadBottom = edge == common::ScreenEdge::Bottom ? 26 : 0;
    r.Top = !edge;
    r.Centre = {q.X + q.Width / 2, q.Y + q.Height / 2};
    // The frame is at least 640 DIPs wide, so a narrow panel is not enlarged to fill the stage.
    r.Size = {std::max(640.0, q.Width + 150), q.Height + 50};
    return r;
  }
  if (!edge) {
    Box p = ToScreen(pill, root);
    // The frame's height and centre follow from its width alone, not from the pill's height. A
    // pill up to 290 DIPs wide gives g = 460: a frame 193.2 high centred at y 78.2, which starts
    // 18.4 above the desktop's top edge.
    double g = std::max(460.0, p.Width + 170);
    r.Top = true;
    r.Centre = {p.X + p.Width / 2, g * 0.17};
    r.Size = {g, g * 0.42};
    return r;
  }
  // A team box without area is replaced by a small one at the left, a third of the way down, so
  // the cases below still have something to centre on.
  Box tb = team.Width > 0 && team.Height > 0 ? ToScreen(team, root) : Box{0, b / 3, 30, 30};
  if (*edge == common::ScreenEdge::Bottom) {
    r.PadBottom = 26;
    // The vertical centre is tied to the taskbar, not to the team box: the 240 DIP frame reaches
    // from 210 above the taskbar's top to 30 below it.
    r.Centre = {tb.X + tb.Width / 2 + 40, b - kTaskbarHeight - 90};
    r.Size = {std::max(520.0, tb.Width + 260), 240};
    return r;
  }
  bool left = *edge == common::ScreenEdge::Left;
  r.PadLeft = left ? 26 : 0;
  r.PadRight = left ? 0 : 26;
  // Horizontally the frame is fixed to the display's edge: at the left it runs from -60 to 360.
  // Only its vertical place follows the team box.
  r.Centre = {left ? 150 : a - 150, tb.Y + tb.Height / 2};
  r.Size = {420, std::max(300.0, tb.Height + 160)};
  return r;
}

StageCamera StageNumbers::Aim(double width, double height, AppearancePart part,
                              const FocusRegion& region) const {
  // Both sides are kept at 1 or more so that a stage not yet laid out still gives a positive zoom.
  // Outside the Place part 30 DIPs of the height are left out of the fit.
  double a = std::max(1.0, width);
  double b = std::max(1.0, part == AppearancePart::Place ? height : height - 30);
  // The smaller ratio is the largest zoom at which the whole region is visible. Both region sizes
  // are divided by, so they must be above zero.
  double z = std::min(a / region.Size.X, b / region.Size.Y);
  if (!region.Whole) z = std::min(z, region.MaxZoom);
  // Puts the region's centre in the middle of the stage; for parts other than Place the clamping
  // below may then shift it.
  double x = a / 2 - region.Centre.X * z;
  double y = b / 2 - region.Centre.Y * z;
  if (!region.Whole) {
    double w = z * DesktopWidth();
    // A desktop narrower than the stage is centred. A wider one may leave no more than PadLeft or
    // PadRight bare beside it. On a 1000 x 330 stage, a 420 x 300 region centred at x 150 gets
    // zoom 1 and wants x = 350; with a PadLeft of 26 it ends at 26, so the display's left edge
    // stays near the stage's.
    x = a >= w ? (a - w) / 2 : std::min(region.PadLeft, std::max(x, a - w - region.PadRight));
    double h = z * DesktopHeight();
    y = b >= h ? (b - h) / 2
               : std::min(region.Top ? 26.0 : 0.0, std::max(y, b - h - region.PadBottom));
  }
  // The camera's offset is held in single precision, as composition does.
  return {z, {static_cast<float>(x), static_cast<float>(y)}};
}

std::vector<PlaceMark> StageNumbers::Marks() const {
  double room = DesktopHeight() - kTaskbarHeight;
  // On a low display the side marks end above the bottom one.
  double side = std::max(60.0, std::min(300.0, room - 88 - 12 - (room / 3 - 30)));
  struct Raw {
    std::optional<common::ScreenEdge> edge;
    const char* key;
    Box rect;
  };
  // These boxes are in desktop DIPs. Their order is a contract with SetMarkWordWidths: the index
  // picks the measured width, so reordering the rows would pair words with the wrong widths.
  const Raw raws[] = {
      {std::nullopt, "place.top", {DesktopWidth() / 2 - 300, 46, 600, 70}},
      {common::ScreenEdge::Left, "place.left", {4, room / 3 - 30, 84, side}},
      {common::ScreenEdge::Right, "place.right", {DesktopWidth() - 88, room / 3 - 30, 84, side}},
      {common::ScreenEdge::Bottom, "place.bottom", {30, room - 88, 420, 84}},
  };
  double z = CameraZoom();
  Vec o = CameraOffset();
  std::vector<PlaceMark> marks;
  for (std::size_t i = 0; i < std::size(raws); ++i) {
    const Raw& r = raws[i];
    PlaceMark m;
    m.Edge = r.edge;
    m.Text = stageText(r.key);
    m.Rect = {o.X + r.rect.X * z, o.Y + r.rect.Y * z, r.rect.Width * z, r.rect.Height * z};
    m.CornerRadius = 22 * z;
    m.StrokeThickness = 3 * z;
    // A missing or non-positive measurement counts as not measured and leads to the estimate
    // below.
    double em = i < markWords_.size() && markWords_[i] > 0 ? markWords_[i] : 0;
    if (em == 0) {
      bool latin = std::all_of(m.Text.begin(), m.Text.end(),
                               [](char c) { return static_cast<unsigned char>(c) < 0x80; });
      // Widths per character at font size 1. Pure ASCII text counts 0.62 for each, any other text
      // 1.05 for each UTF-16 unit, so "Left" is estimated at 4 * 0.62 = 2.48.
      em = (latin ? 0.62 : 1.05) * static_cast<double>(base::utf16Length(m.Text));
    }
    // Room for the word inside the stroke, with a little air on each side.
    double inside = m.Rect.Width - 2 * m.StrokeThickness - 6;
    m.FontSize = std::max(kSmallestText, 30 * z);
    // A side mark is narrow: its word shrinks to fit, down to the smallest
    // text.
    if (r.edge == common::ScreenEdge::Left || r.edge == common::ScreenEdge::Right)
      m.FontSize = std::max(kSmallestText, std::min(m.FontSize, inside / em));
    // A mark too small for its word at that size grows to hold it: a side
    // mark from the screen's edge inward, the others about their middle.
    double wide = em * m.FontSize + 2 * m.StrokeThickness + 6;
    if (m.Rect.Width < wide) {
      // At zoom 0.3 the left mark is 25.2 wide with a 0.9 stroke. "Left" at size 11 takes 27.3,
      // and with strokes and air 35.1, so the mark grows by 9.9. X moves by the whole amount at
      // the right edge, by half for the top and bottom marks, and not at all at the left.
      double more = wide - m.Rect.Width;
      if (r.edge == common::ScreenEdge::Right)
        m.Rect.X -= more;
      else if (r.edge != common::ScreenEdge::Left)
        m.Rect.X -= more / 2;
      m.Rect.Width = wide;
    }
    double high = m.FontSize * 1.4 + 2 * m.StrokeThickness;
    if (m.Rect.Height < high) {
      m.Rect.Y -= (high - m.Rect.Height) / 2;
      m.Rect.Height = high;
    }
    // For the top both sides are empty optionals, which compare equal, so no special case is
    // needed.
    m.Chosen = r.edge == lastEdge_;
    marks.push_back(std::move(m));
  }
  return marks;
}

bool StageNumbers::ShowsCorner(const StageCamera& camera, double width, double height) const {
  // Takes the camera as an argument, so a camera can be tested before it is stored. Each corner is
  // treated as a square with the zoomed radius as its side.
  const double z = camera.Zoom, r = z * kDesktopCorner;
  const double left = camera.Offset.X, top = camera.Offset.Y;
  const double right = left + z * DesktopWidth(), bottom = top + z * DesktopHeight();
  auto shown = [&](double x, double y) {
    // The comparisons are strict: a corner square that merely touches the stage's border does not
    // count as shown.
    return x < width && x + r > 0 && y < height && y + r > 0;
  };
  return shown(left, top) || shown(right - r, top) || shown(left, bottom - r) ||
         shown(right - r, bottom - r);
}

void StageNumbers::SetVisibleDesktop(double width, double height) {
  double z = CameraZoom();
  Vec o = CameraOffset();
  // The desktop's rectangle under the current camera, cut to the stage. It is a snapshot: after a
  // new camera or stage size it has to be taken again, or PlaceWords works with the old area.
  double x0 = std::max(0.0, o.X), y0 = std::max(0.0, o.Y);
  double right = std::min(width, o.X + z * DesktopWidth());
  double bottom = std::min(height, o.Y + z * DesktopHeight());
  if (right - x0 > 200 && bottom - y0 > 100)
    visible_ = {x0, y0, right - x0, bottom - y0};
  else
    visible_ = {0, 0, width, height};
}

std::string StageNumbers::Caption(bool sample) {
  std::string caption = stageText("stage.sample");
  if (!sample) return caption;
  // The sample desktop is a landscape drawn in code on every system, not a
  // photograph, so the caption says so.
  std::string photo = stageText("stage.samplePhoto.drawn");
  // Loops because the text may end in several stops of either kind. The ideographic stop is more
  // than one byte in UTF-8, so its whole length is removed; a single pop_back would leave a broken
  // character.
  for (;;) {
    if (endsWith(photo, "."))
      photo.pop_back();
    else if (endsWith(photo, "。"))
      photo.resize(photo.size() - std::string_view("。").size());
    else
      break;
  }
  return caption + " · " + photo;
}

namespace {

// The margin widens the test, so boxes less than that far apart count as overlapping. With a
// margin of 0, boxes that only touch do not.
bool overlaps(const Box& a, const Box& b, double margin) {
  return a.X < b.X + b.Width + margin && b.X < a.X + a.Width + margin &&
         a.Y < b.Y + b.Height + margin && b.Y < a.Y + a.Height + margin;
}

}  // namespace

Box StageNumbers::WordRect(const StageWord& word, Vec size) {
  double shown = std::min(size.X, word.MaxWidth);
  // A word that wraps takes what its first line cannot hold onto a second.
  double lines = word.Lines > 1 && size.X > word.MaxWidth ? word.Lines : 1;
  return {word.X, word.Y, shown, size.Y * lines};
}

std::vector<Box> StageNumbers::ContentRects(AppearancePart part, const Box& pill, const Box& team,
                                            const std::optional<Box>& panel, Vec root) const {
  std::vector<Box> rects;
  // Marks are computed afresh for the current camera and are already in stage DIPs, whereas the
  // island's boxes below still need converting.
  if (part == AppearancePart::Place) {
    for (const auto& m : Marks()) rects.push_back(m.Rect);
    return rects;
  }
  for (const Box& b : {pill, team})
    if (!b.IsEmpty()) rects.push_back(WindowToStage(b, root));
  if (part == AppearancePart::Open && panel && !panel->IsEmpty())
    rects.push_back(WindowToStage(*panel, root));
  return rects;
}

std::vector<StageWord> StageNumbers::PlaceWords(double width, double height, const StageView& view,
                                                bool sample, const std::vector<Vec>& sizes,
                                                const std::vector<Box>& content,
                                                const WrapHeight& wrapped) const {
  // Until SetVisibleDesktop has been called the area is empty, and the whole stage is used
  // instead.
  Box area = visible_.Width > 0 && visible_.Height > 0 ? visible_ : Box{0, 0, width, height};
  double x0 = area.X, y0 = area.Y, w = area.Width, h = area.Height, half = w / 2;
  std::string tip1 = view.Tip, tip2;
  if (auto cut = view.Tip.find('\n'); cut != std::string::npos) {
    tip1 = view.Tip.substr(0, cut);
    tip2 = view.Tip.substr(cut + 1);
  }
  std::vector<StageWord> words(5);
  const std::string texts[5] = {view.Title, view.Line, tip1, tip2, Caption(sample)};
  // Sets a word's starting place; the passes below may shorten, move or hide it. A right-aligned
  // word is placed so that its drawn text ends at x + maxWidth: with x 500, room 484 and a desired
  // width of 200, X becomes 784 and the text ends at 984.
  auto at = [&](std::size_t i, double x, double y, double maxWidth, bool right) {
    StageWord& word = words[i];
    word.Text = texts[i];
    Vec desired = i < sizes.size() ? sizes[i] : Vec{};
    word.MaxWidth = std::max(0.0, maxWidth);
    double shown = std::min(desired.X, word.MaxWidth);
    word.X = right ? x + word.MaxWidth - shown : x;
    word.Y = y;
    word.Right = right;
    // A word longer than its room wraps onto more lines, never cut short.
    word.Lines = desired.X > word.MaxWidth ? 2 : 1;
  };
  if (view.Part == AppearancePart::Place) {
    at(0, x0 + 16, y0 + 12, half, false);
    at(1, x0 + 16, y0 + 38, half, false);
    at(4, x0 + half, y0 + 14, half - 16, true);
  } else if (lastEdge_ == common::ScreenEdge::Bottom) {
    at(0, x0 + half, y0 + 12, half - 16, true);
    at(1, x0 + half, y0 + 38, half - 16, true);
    at(4, x0 + 16, y0 + h - 26, half - 16, false);
  } else {
    at(0, x0 + 16, y0 + h - 54, half, false);
    at(1, x0 + 16, y0 + h - 28, half, false);
    at(4, x0 + half, y0 + 12, half - 16, true);
  }
  double tipWidth = std::max(120.0, half);
  double tipX = x0 + w - 16 - tipWidth;
  // The first tip drops to the lower row when there is no second one.
  at(2, tipX, tip2.empty() ? y0 + h - 29 : y0 + h - 45, tipWidth, true);
  at(3, tipX, y0 + h - 29, tipWidth, true);
  words[3].Visible = !tip2.empty();

  auto sizeOf = [&sizes](std::size_t i) { return i < sizes.size() ? sizes[i] : Vec{}; };
  // A word's box; one that wraps is as high as its lines at its width.
  auto rectOf = [&](std::size_t i, const StageWord& word) {
    Vec size = sizeOf(i);
    Box r = WordRect(word, size);
    // The positive MaxWidth is needed for the division. Without a measuring callback the lines are
    // estimated by width: 500 in a room of 200 counts as three lines.
    if (word.Lines > 1 && size.X > word.MaxWidth && word.MaxWidth > 0)
      r.Height = wrapped ? std::max(size.Y, wrapped(i, word.MaxWidth))
                         : size.Y * std::ceil(size.X / word.MaxWidth);
    return r;
  };
  // Clear of `boxes` and of the other words shown.
  auto clearOf = [&](const Box& r, std::size_t self, const std::vector<Box>& boxes) {
    // Content is given 2 DIPs of air, while words may touch each other. Hidden and empty words
    // block nothing, which the later passes rely on when they hide words in turn.
    for (const Box& c : boxes)
      if (overlaps(r, c, 2)) return false;
    for (std::size_t j = 0; j < words.size(); ++j)
      if (j != self && words[j].Visible && !words[j].Text.empty() &&
          overlaps(r, rectOf(j, words[j]), 0))
        return false;
    return true;
  };
  auto clear = [&](const Box& r, std::size_t self) { return clearOf(r, self, content); };
  // The tips, at the bottom on the right, stop short of what they would run
  // into on their left (the Bottom mark on a low stage), taking a second line
  // above for the rest; the line below them stays where it was.
  {
    double bottom = y0 + h - 29;
    // The lower tip goes first because its final top decides where the upper one may end.
    for (std::size_t i : {std::size_t{3}, std::size_t{2}}) {
      StageWord& word = words[i];
      Vec size = sizeOf(i);
      if (!word.Visible || word.Text.empty()) continue;
      // A tip that wraps grows upward from its line.
      word.Y = bottom - (rectOf(i, word).Height - size.Y);
      bottom = word.Y - 16;
      if (clear(rectOf(i, word), i)) continue;
      // The drawn text's right end stays fixed while the room is cut from the left. Only content
      // ending more than 60 DIPs left of that end can push the limit.
      double edge = word.X + std::min(size.X, word.MaxWidth), left = x0 + 16;
      for (const Box& c : content)
        if (overlaps(rectOf(i, word), c, 2) && c.X + c.Width < edge - 60)
          left = std::max(left, c.X + c.Width + 10);
      StageWord cut = word;
      cut.MaxWidth = std::max(0.0, edge - left);
      cut.X = edge - std::min(size.X, cut.MaxWidth);
      cut.Lines = 2;
      if (size.X > cut.MaxWidth) cut.Y -= size.Y;
      // The shortened copy replaces the word only if it has a usable width, stays inside the area
      // and is clear. Otherwise the tip is left as it was, for the last pass to judge.
      if (cut.MaxWidth >= 60 && cut.Y >= y0 && clear(rectOf(i, cut), i)) {
        word = cut;
        bottom = cut.Y - 16;
      }
    }
  }
  // The title and the line stop short of what they would run into, and
  // take a second line for the rest.
  for (std::size_t i : {std::size_t{0}, std::size_t{1}}) {
    StageWord& word = words[i];
    Vec size = sizeOf(i);
    if (word.Text.empty() || clear(rectOf(i, word), i)) continue;
    double left = word.X, right = word.X + std::min(size.X, word.MaxWidth);
    // The fixed end of the word, from which the 120 DIPs of minimum room are counted. Content
    // closer than that is not worth stopping short of, so it does not change the limit and the
    // word fails the final check.
    double edge = word.Right ? word.X + word.MaxWidth : word.X;
    for (const Box& c : content) {
      if (!overlaps(rectOf(i, word), c, 2)) continue;
      if (!word.Right && c.X > edge + 120) right = std::min(right, c.X - 10);
      if (word.Right && c.X + c.Width < edge - 120) left = std::max(left, c.X + c.Width + 10);
    }
    StageWord cut = word;
    cut.MaxWidth = std::max(0.0, word.Right ? edge - left : right - word.X);
    cut.X = word.Right ? edge - std::min(size.X, cut.MaxWidth) : word.X;
    cut.Lines = 2;
    if (cut.MaxWidth >= 120 && clear(rectOf(i, cut), i)) word = cut;
  }
  // Still in the way (a mark too near the corner to stop short of): the
  // title and its line move together below what they met, beside anything
  // at their left.
  auto hit = [&](std::size_t i) {
    return !words[i].Text.empty() && !clear(rectOf(i, words[i]), i);
  };
  if (hit(0) || hit(1)) {
    // Candidates lie under each content box, first at the left margin and then just right of every
    // box. Four marks give 4 * 5 = 20 spots, and the first that works is taken.
    std::vector<Vec> spots;
    for (const Box& below : content) {
      double y = below.Y + below.Height + 6;
      spots.push_back({x0 + 16, y});
      for (const Box& beside : content) spots.push_back({beside.X + beside.Width + 12, y});
    }
    // hit reads the shared words, so each trial is written straight into them. The saved pair
    // restores both if no spot works.
    auto saved = std::pair{words[0], words[1]};
    bool placed = false;
    for (Vec spot : spots) {
      double room = std::min(half, x0 + w - 16 - spot.X);
      // Narrows the room to stop 10 short of any box to the right that crosses the 60 DIPs of
      // height reserved for the title and its line.
      for (const Box& c : content)
        if (c.X > spot.X && c.Y < spot.Y + 60 && spot.Y < c.Y + c.Height)
          room = std::min(room, c.X - 10 - spot.X);
      if (room < 120 || spot.Y + 60 > y0 + h) continue;
      for (std::size_t i : {std::size_t{0}, std::size_t{1}}) {
        words[i].X = spot.X;
        words[i].Y = spot.Y + (i ? 26 : 0);
        words[i].MaxWidth = room;
        words[i].Right = false;
        words[i].Lines = i ? 2 : 1;
      }
      if (!hit(0) && !hit(1)) {
        placed = true;
        break;
      }
    }
    if (!placed) std::tie(words[0], words[1]) = saved;
  }
  // The caption goes to the first free corner of the visible desktop.
  {
    StageWord& word = words[4];
    Vec size = sizeOf(4);
    if (!word.Text.empty() && !clear(rectOf(4, word), 4)) {
      // The right-hand corners use the width actually drawn, so a short caption ends 16 DIPs from
      // the edge.
      double shown = std::min(size.X, half - 16);
      // The corners, then a row inward from each.
      const Vec corners[] = {{x0 + 16, y0 + 14},
                             {x0 + w - 16 - shown, y0 + 14},
                             {x0 + 16, y0 + h - 26},
                             {x0 + w - 16 - shown, y0 + h - 26},
                             {x0 + w - 16 - shown, y0 + 40},
                             {x0 + w - 16 - shown, y0 + h - 47},
                             {x0 + 16, y0 + h - 47},
                             {x0 + 16, y0 + 40}};
      bool moved = false;
      for (Vec corner : corners) {
        StageWord there = word;
        there.MaxWidth = half - 16;
        there.X = corner.X;
        there.Y = corner.Y;
        if (clear(rectOf(4, there), 4)) {
          word = there;
          moved = true;
          break;
        }
      }
      // A stage too full for it does without the caption.
      if (!moved) word.Visible = false;
    }
  }
  // Where the words ended up, each too long for its room wraps.
  for (std::size_t i = 0; i < words.size(); ++i)
    words[i].Lines = sizeOf(i).X > words[i].MaxWidth ? std::max(2, words[i].Lines) : 1;
  // Last, what is still in the way or runs off the drawn screen gives way,
  // the least needed first: the caption, the tips, the line. The title then
  // looks for a free place of its own (a corner, or beside or under what is
  // shown), and only a stage with none does without it.
  auto fits = [&](std::size_t i, const StageWord& word) {
    // A word must lie inside the visible desktop and be clear. The half DIP allowed at the right
    // and bottom absorbs rounding in the sums.
    Box r = rectOf(i, word);
    bool inside =
        r.X >= x0 && r.Y >= y0 && r.X + r.Width <= x0 + w + 0.5 && r.Y + r.Height <= y0 + h + 0.5;
    return inside && clear(r, i);
  };
  // The order matters: a word hidden here stops blocking, so a later and more important one may
  // fit after all.
  for (std::size_t i : {std::size_t{4}, std::size_t{3}, std::size_t{2}, std::size_t{1}}) {
    StageWord& word = words[i];
    if (word.Visible && !word.Text.empty() && !fits(i, word)) word.Visible = false;
  }
  if (StageWord& title = words[0]; title.Visible && !title.Text.empty() && !fits(0, title)) {
    Vec size = sizeOf(0);
    std::vector<Vec> spots{{x0 + 16, y0 + 12},
                           {x0 + w - 16 - size.X, y0 + 12},
                           {x0 + 16, y0 + h - 8 - size.Y},
                           {x0 + w - 16 - size.X, y0 + h - 8 - size.Y}};
    for (const Box& c : content) {
      spots.push_back({x0 + 16, c.Y + c.Height + 6});
      spots.push_back({c.X + c.Width + 10, c.Y + c.Height - size.Y});
      spots.push_back({c.X - 10 - size.X, c.Y + c.Height - size.Y});
    }
    bool placed = false;
    for (Vec spot : spots) {
      StageWord there = title;
      there.X = spot.X;
      there.Y = spot.Y;
      // The title is tried only at its full width on one line, so a spot too narrow for it fails
      // the fit test.
      there.MaxWidth = std::max(size.X, 0.0);
      there.Right = false;
      there.Lines = 1;
      if (fits(0, there)) {
        title = there;
        placed = true;
        break;
      }
    }
    if (!placed) title.Visible = false;
  }
  // A desktop with no room left for the title and its line (a low stage
  // zoomed out to show a whole open panel, as on a display at 200 %, where
  // the desktop is short in DIPs and the panel fills it): the two go beside
  // the desktop, on the stage's own ground at their side of it, rather than
  // give way. They move together, and only where both are whole.
  auto lost = [&](std::size_t i) { return !words[i].Text.empty() && !words[i].Visible; };
  if (lost(0) || lost(1)) {
    std::vector<Box> keepClear = content;
    if (view.Arrows)
      for (Vec arrow : {PreviousArrow(height), NextArrow(width, height)})
        keepClear.push_back({arrow.X, arrow.Y, 44, 44});
    // The title's alignment tells which side of the desktop the pair belongs to.
    const bool right = words[0].Right;
    const bool top = view.Part == AppearancePart::Place || lastEdge_ == common::ScreenEdge::Bottom;
    // The 26 is a 16 DIP margin at the stage's border plus a gap of 10 to the desktop. With the
    // desktop starting at x 200 the room is 174, and a left-hand text runs from 16 to at most 190.
    const double room = right ? width - (x0 + w) - 26 : x0 - 26;
    if (room >= 120) {
      const auto saved = std::pair{words[0], words[1]};
      for (std::size_t i : {std::size_t{0}, std::size_t{1}}) {
        StageWord& word = words[i];
        const double shown = std::min(sizeOf(i).X, room);
        word.X = right ? x0 + w + 10 + room - shown : 16;
        word.MaxWidth = room;
        word.Right = right;
        word.Lines = sizeOf(i).X > room ? 2 : 1;
        word.Visible = true;
      }
      // The line grows downward from under the title at the top, and
      // upward to its usual bottom below.
      words[0].Y = top ? y0 + 12 : 0;
      // When the pair sits at the bottom the line is placed first, from its wrapped height, and
      // the title's Y is then derived from it.
      words[1].Y = top ? y0 + 38 : y0 + h - 12 - rectOf(1, words[1]).Height;
      if (!top) words[0].Y = words[1].Y - 26;
      auto whole = [&](std::size_t i) {
        if (words[i].Text.empty()) return true;
        Box r = rectOf(i, words[i]);
        return r.X >= 0 && r.Y >= 0 && r.X + r.Width <= width + 0.5 &&
               r.Y + r.Height <= height + 0.5 && clearOf(r, i, keepClear);
      };
      // The saved copies include Visible, so a pair that does not fit goes back to being hidden as
      // before.
      if (!whole(0) || !whole(1)) std::tie(words[0], words[1]) = saved;
    }
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    StageWord& word = words[i];
    // Comes last because the ink depends on what lies under the word's final rectangle.
    word.Dark = !word.Text.empty() && LightnessUnder(rectOf(i, word)) >= 200;
  }
  return words;
}

void StageNumbers::SetLightness(std::vector<std::uint8_t> map, int rows, bool topAligned) {
  // A map whose size does not match is ignored and the previous one stays. LightnessUnder relies
  // on this check when it indexes the map by row and column.
  if (rows <= 0 || map.size() != static_cast<std::size_t>(rows) * kMapWidth) return;
  map_ = std::move(map);
  rows_ = rows;
  top_ = topAligned;
  mapReady_ = true;
}

std::uint8_t StageNumbers::Lightness(int r, int g, int b) {
  double v = std::round(0.2126 * r + 0.7152 * g + 0.0722 * b);
  return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

int StageNumbers::MapRows(int width, int height) {
  // Keeps the picture's proportions: 1920 x 1080 gives 1080 * 160 / 1920 = 90 rows. The product is
  // computed in double so a large height cannot overflow, and the cap is applied before the
  // conversion to int.
  double rows =
      std::round(static_cast<double>(std::max(0, height)) * kMapWidth / std::max(1, width));
  return std::max(1, static_cast<int>(std::min<double>(rows, kMaxPictureSide)));
}

double StageNumbers::LightnessUnder(const Box& rect) const {
  double z = CameraZoom();
  // Without a map the result is 0, which PlaceWords turns into light ink.
  if (!mapReady_ || !(z > 0)) return 0;
  Vec o = CameraOffset();
  double dw = DesktopWidth(), dh = DesktopHeight();
  // DIPs per map cell, using the larger ratio so that the picture covers the desktop and the
  // excess is cropped. For 90 rows on 1920 x 1200 that is max(13.33, 12) = 13.33, so the picture
  // is 2133.3 wide and starts at -106.7.
  double f = std::max(dh / rows_, dw / kMapWidth);
  if (!(f > 0)) return 0;
  double left = (dw - kMapWidth * f) / 2;
  double top = top_ ? 0 : (dh - rows_ * f) / 2;
  double sum = 0;
  // Averages 32 points at the centres of an 8 x 4 grid over the rectangle.
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 8; ++i) {
      double sx = rect.X + (i + 0.5) * rect.Width / 8;
      double sy = rect.Y + (j + 0.5) * rect.Height / 4;
      double dx = (sx - o.X) / z, dy = (sy - o.Y) / z;
      // Points beside the desktop count as the stage's dark ground. The negated form also sends
      // NaN coordinates here, before they could be cast to an index.
      if (!(dx >= 0 && dy >= 0 && dx < dw && dy < dh)) {
        sum += kStageBackground;
        continue;
      }
      int column = std::clamp(static_cast<int>(std::trunc((dx - left) / f)), 0, kMapWidth - 1);
      int row = std::clamp(static_cast<int>(std::trunc((dy - top) / f)), 0, rows_ - 1);
      double value = map_[static_cast<std::size_t>(row) * kMapWidth + column];
      // Darkens the taskbar strip. Even white becomes 255 * 0.25 + 21 = 84.75, so a word lying
      // wholly on the strip stays below the 200 needed for dark ink.
      if (dy >= dh - kTaskbarHeight) value = value * 0.25 + 21;
      sum += value;
    }
  return sum / 32;
}

std::optional<int> StageNumbers::Wheel(double delta, double nowMs) {
  // Input during the lock is dropped, not saved up, so the sum starts from zero when the lock
  // ends.
  if (nowMs < lockedUntil_) return std::nullopt;
  // An infinite or NaN delta is skipped because it would stay in the running sum. Opposite deltas
  // cancel out: 30 and then -30 leave nothing.
  if (std::isfinite(delta)) wheel_ += delta;
  if (std::abs(wheel_) <= kWheelStep) return std::nullopt;
  int direction = wheel_ > 0 ? 1 : -1;
  // The whole sum is cleared, so a single delta of 500 still gives one step. Two deltas of 25
  // reach exactly 50 and give none.
  wheel_ = 0;
  lockedUntil_ = nowMs + kWheelLockMs;
  return direction;
}

// Mixes two sources: the desktop, place, scale and camera come from the stored state, the rest
// from the caller's facts. Both should describe the same moment.
std::string StageNumbers::Describe(const Facts& f) const {
  std::string s = "stage " + d1(f.ElementWidth) + "x" + d1(f.ElementHeight) + " (root height " +
                  (f.RootHeight ? d1(*f.RootHeight) : std::string("NaN")) + "); display " +
                  d1(DesktopWidth()) + "x" + d1(DesktopHeight()) + " DIP; place " +
                  edgeWord(lastEdge_) + "; size " + motion::formatDecimals(Scale(), 2) + "; ";
  if (camera_)
    s += "camera x" + motion::formatDecimals(camera_->Zoom, 3) + " at (" + d1(camera_->Offset.X) +
         ", " + d1(camera_->Offset.Y) + ")";
  else
    s += "no camera";
  s += "; ";
  // With a preview, a missing pill or team is written as a box of zeros, while a missing panel is
  // written as closed.
  if (f.Preview)
    s += "pill " + box(f.Pill.value_or(Box{})) + "; team " + box(f.Team.value_or(Box{})) +
         "; panel " + (f.Panel ? box(*f.Panel) : std::string("closed"));
  else
    s += "no island";
  s += "; island [" + f.Stage + "]; marks ";
  if (!f.MarksVisible) {
    s += "none";
  } else {
    for (std::size_t i = 0; i < f.Marks.size(); ++i) {
      const auto& m = f.Marks[i];
      if (i) s += ", ";
      s += m.Text + " " + motion::formatDecimals(m.Rect.Width, 0) + "x" +
           motion::formatDecimals(m.Rect.Height, 0) + " at (" +
           motion::formatDecimals(m.Rect.X, 0) + ", " + motion::formatDecimals(m.Rect.Y, 0) + ")";
    }
  }
  s += "; title " + quoted(f.Title) + "; line " + quoted(f.Line) + "; tip " +
       quoted(f.Tip2.empty() ? f.Tip1 : f.Tip1 + " / " + f.Tip2) + "; caption " +
       quoted(f.Caption) + "; arrows " + (f.Arrows ? "shown" : "hidden");
  return s;
}

}  // namespace oskel::settings
