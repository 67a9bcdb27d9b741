/*
 * Reads and writes the window's remembered place and works out where the window opens on the
 * displays connected now. Load passes the file's text to Parse, which yields a place only if Valid
 * accepts it. Restore fits that place to the display it overlaps most, or falls back to a centred
 * default. Sizes given in DIPs are multiplied by a display's scale to get pixels, and edges are
 * summed in 64 bits so that large coordinates can't overflow.
 */
#include "settings/logic/window_place.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/json.h"
#include "base/json_writer.h"
#include "common/settings/oskel_settings.h"
#include "common/state/small_file.h"

namespace oskel::settings {
namespace {

// None for a missing key, a non-number, a fraction or a value outside 32 bits, so a bad number is
// refused and not cut down to fit.
std::optional<std::int32_t> int32Of(const base::Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  if (it->is_number_integer()) {
    // Unsigned values are compared as such, since one above the signed 64-bit range would turn
    // negative if read as signed.
    if (it->is_number_unsigned()) {
      auto v = it->get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        return std::nullopt;
      return static_cast<std::int32_t>(v);
    }
    auto v = it->get<std::int64_t>();
    if (v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max())
      return std::nullopt;
    return static_cast<std::int32_t>(v);
  }
  return std::nullopt;  // 1280.5 is no pixel count
}

// The lower bound is applied last, so `lo` wins if the bounds cross.
std::int32_t clampTo(std::int64_t v, std::int64_t lo, std::int64_t hi) {
  return static_cast<std::int32_t>(std::max(lo, std::min(v, hi)));
}

}  // namespace

std::string PixelRect::Text() const {
  return std::to_string(Width) + " x " + std::to_string(Height) + " at (" + std::to_string(X) +
         ", " + std::to_string(Y) + ")";
}

// Intersects the two rectangles: 10 x 10 at (0, 0) and at (5, 5) share left 5 to right 10 in both
// directions, an area of 25.
std::int64_t PixelRect::Overlap(const PixelRect& other) const {
  std::int64_t left = std::max<std::int64_t>(X, other.X);
  std::int64_t top = std::max<std::int64_t>(Y, other.Y);
  std::int64_t right =
      std::min<std::int64_t>(std::int64_t{X} + Width, std::int64_t{other.X} + other.Width);
  std::int64_t bottom =
      std::min<std::int64_t>(std::int64_t{Y} + Height, std::int64_t{other.Y} + other.Height);
  if (right <= left || bottom <= top) return 0;
  return (right - left) * (bottom - top);
}

// Shared edges count as inside, so a rectangle contains itself.
bool PixelRect::Contains(const PixelRect& other) const {
  return other.X >= X && other.Y >= Y &&
         std::int64_t{other.X} + other.Width <= std::int64_t{X} + Width &&
         std::int64_t{other.Y} + other.Height <= std::int64_t{Y} + Height;
}

// The lower limit on Scale also keeps Restore from dividing by zero, and the finite check turns
// away NaN and infinity.
bool WindowPlace::Valid() const {
  auto within = [](std::int64_t v, std::int64_t lo, std::int64_t hi) { return v >= lo && v <= hi; };
  return within(Bounds.Width, 1, 100'000) && within(Bounds.Height, 1, 100'000) &&
         within(Bounds.X, -1'000'000, 1'000'000) && within(Bounds.Y, -1'000'000, 1'000'000) &&
         std::isfinite(Scale) && Scale >= 0.5 && Scale <= 8;
}

std::optional<WindowPlace> WindowPlace::Parse(std::string_view text) {
  auto parsed = base::parseJson(
      text, base::JsonLimits{common::SmallFile::kLimit, common::OskelSettings::kMaxDepth,
                             common::SmallFile::kKeptLimit});
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto& root = *parsed;
  auto x = int32Of(root, "x"), y = int32Of(root, "y");
  auto w = int32Of(root, "width"), h = int32Of(root, "height");
  auto scale = root.find("scale");
  // These five values are required. "maximised" is optional: missing or not a boolean, it counts
  // as false. "version" is not looked at.
  if (!x || !y || !w || !h || scale == root.end() || !scale->is_number()) return std::nullopt;
  auto maximised = root.find("maximised");
  WindowPlace place{PixelRect{*x, *y, *w, *h}, scale->get<double>(),
                    maximised != root.end() && maximised->is_boolean() && maximised->get<bool>()};
  if (!place.Valid()) return std::nullopt;
  return place;
}

// Lines end in CRLF with an indent of two; the keys must match those Parse looks up.
std::string WindowPlace::ToJson() const {
  base::Json root = base::Json::object();
  root["version"] = 1;
  root["x"] = Bounds.X;
  root["y"] = Bounds.Y;
  root["width"] = Bounds.Width;
  root["height"] = Bounds.Height;
  root["scale"] = Scale;
  root["maximised"] = Maximised;
  auto options = base::JsonWriteOptions::pretty(2);
  options.newline = "\r\n";
  return base::writeJsonOrThrow(root, options);
}

std::optional<WindowPlace> WindowPlace::Load(const std::string& stateRoot) {
  std::string bytes;
  if (common::SmallFile::TryRead(stateRoot + "/" + kFileName, bytes) != common::SmallRead::Read)
    return std::nullopt;
  return Parse(common::SmallFile::Text(bytes));
}

base::Status WindowPlace::Save(const WindowPlace& place, const std::string& stateRoot) {
  return common::SmallFile::WriteAtomic(stateRoot + "/" + kFileName, place.ToJson());
}

WindowPlacement::Size WindowPlacement::Minimum(double scale, const PixelRect& work) {
  auto cap = [](double wanted, std::int32_t room) {
    double limit = std::max<std::int32_t>(room, 1);
    return static_cast<std::int32_t>(std::min(std::ceil(wanted), limit));
  };
  return {cap(760 * scale, work.Width), cap(540 * scale, work.Height)};
}

PixelRect WindowPlacement::Default(const std::vector<WindowMonitor>& monitors, double width,
                                   double height) {
  const WindowMonitor* m = Nearest(monitors, std::nullopt);
  // Without a display there is no scale to apply, so the DIPs are used as pixels at the origin.
  if (!m)
    return PixelRect{0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
  return Centred(*m, width, height);
}

// The result points into `monitors`, so it must not outlive that vector. On equal overlap the
// earlier display wins, because only a larger area replaces the best.
const WindowMonitor* WindowPlacement::Nearest(const std::vector<WindowMonitor>& monitors,
                                              const std::optional<PixelRect>& window) {
  const WindowMonitor* best = nullptr;
  std::int64_t most = 0;
  if (window)
    for (const auto& m : monitors)
      if (auto overlap = m.Work.Overlap(*window); overlap > most) most = overlap, best = &m;
  if (best) return best;
  for (const auto& m : monitors)
    if (m.Primary) return &m;
  return monitors.empty() ? nullptr : &monitors.front();
}

// At scale 2 in a 2560 x 1400 work area starting at (1920, 0), 1100 x 720 becomes 2200 x 1440, cut
// to 2200 x 1400. The spare 360 pixels are split, giving x = 1920 + 180 = 2100.
PixelRect WindowPlacement::Centred(const WindowMonitor& m, double width, double height) {
  auto side = [&](double wanted, double least, std::int32_t room) {
    return static_cast<std::int32_t>(std::min(std::max(wanted, least) * m.Scale, double(room)));
  };
  std::int32_t w = side(width, 760, m.Work.Width);
  std::int32_t h = side(height, 540, m.Work.Height);
  return PixelRect{m.Work.X + (m.Work.Width - w) / 2, m.Work.Y + (m.Work.Height - h) / 2, w, h};
}

WindowPlacement::Opening WindowPlacement::Restore(const std::optional<WindowPlace>& place,
                                                  const std::vector<WindowMonitor>& monitors) {
  Opening fallback{false, Default(monitors, 1100, 720)};
  if (!place || !place->Valid() || monitors.empty()) return fallback;
  // Does its own search instead of calling Nearest, which would pick the primary display for a
  // place that lies on none; here that case must give the default.
  const WindowMonitor* best = nullptr;
  std::int64_t most = 0;
  for (const auto& m : monitors) {
    auto overlap = m.Work.Overlap(place->Bounds);
    if (overlap > most) most = overlap, best = &m;
  }
  if (!best) return fallback;
  // Keeps the size in DIPs: 1650 pixels noted at 1.5 become 1100 on a display at 1. Only the size
  // is scaled; the position is already in pixels of the virtual screen.
  double ratio = best->Scale / place->Scale;
  // Halves round to the even neighbour.
  auto scaled = [&](std::int32_t v) {
    return static_cast<std::int64_t>(std::nearbyint(static_cast<double>(v) * ratio));
  };
  auto least = Minimum(best->Scale, best->Work);
  const PixelRect& work = best->Work;
  // The size is settled before the position, which needs it. The work area is applied last and so
  // beats the minimum.
  std::int64_t w = std::min<std::int64_t>(
      std::max<std::int64_t>(scaled(place->Bounds.Width), least.Width), work.Width);
  std::int64_t h = std::min<std::int64_t>(
      std::max<std::int64_t>(scaled(place->Bounds.Height), least.Height), work.Height);
  // Moves the window in from the left edge, then back from the right. With a width of 1000 in a
  // 1920 work area, x = 1500 becomes 920. Since the width never exceeds the work area, the second
  // step can't push it past the left edge again.
  std::int64_t x = clampTo(std::max<std::int64_t>(place->Bounds.X, work.X), INT32_MIN,
                           std::int64_t{work.X} + work.Width - w);
  std::int64_t y = clampTo(std::max<std::int64_t>(place->Bounds.Y, work.Y), INT32_MIN,
                           std::int64_t{work.Y} + work.Height - h);
  return Opening{place->Maximised,
                 PixelRect{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                           static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)}};
}

// Entries carry the whole display area, whereas Monitors passes on the work area, the part a
// window is fitted into.
std::vector<common::DisplayEntry> Displays::Current(const std::vector<Found>& found) {
  std::vector<common::DisplayEntry> out;
  for (const auto& f : found)
    out.push_back(common::DisplayEntry{f.Device, f.Bounds.X, f.Bounds.Y, f.Bounds.Width,
                                       f.Bounds.Height, f.Dpi, f.Primary});
  return out;
}

std::vector<WindowMonitor> Displays::Monitors(const std::vector<Found>& found) {
  std::vector<WindowMonitor> out;
  // Dividing by 96.0 keeps the fraction: 144 DPI gives 1.5, where whole-number division would give
  // 1.
  for (const auto& f : found) out.push_back(WindowMonitor{f.Work, f.Dpi / 96.0, f.Primary});
  return out;
}

}  // namespace oskel::settings
