/*
 * Computes the glow of a working character: how large and strong it is, how it pulses with a move,
 * how it bursts at the end, and in which three colours. Measure averages a picture into a coarse
 * grid of cells and hands their colours to FromPixels, which derives a base colour and two
 * neighbours in hue. Wherever a picture gives no usable colour, the default palette stands in, so
 * callers get at least three entries. Format and Parse carry a palette to text and back through
 * whole bytes, so fractions are rounded on the way.
 */
#include "rig/working_light.h"

#include <algorithm>
#include <cmath>

#include "base/json_writer.h"

namespace oskel::rig {

namespace {

double Wrapped(double d) {
  if (d > 0.5) return d - 1;
  if (d < -0.5) return d + 1;
  return d;
}

// The list must not be empty, since the sums are divided by its size; FromPixels checks this
// before each call. The cap at 1 matters because Measure can deliver channels above 1.
LightColour Mean(const std::vector<LightColour>& colours) {
  LightColour m;
  for (const auto& c : colours) {
    m.R += c.R;
    m.G += c.G;
    m.B += c.B;
  }
  double n = static_cast<double>(colours.size());
  return {std::min(1.0, m.R / n), std::min(1.0, m.G / n), std::min(1.0, m.B / n)};
}

}  // namespace

double LightColour::Brightness() const {
  return std::max({R, G, B});
}

double LightColour::Saturation() const {
  double max = Brightness();
  if (max <= 0) return 0;
  return (max - std::min({R, G, B})) / max;
}

double LightColour::Hue() const {
  double max = Brightness(), min = std::min({R, G, B}), d = max - min;
  if (d <= 0) return 0;
  double h;
  if (max == R)
    h = std::fmod((G - B) / d, 6.0);
  else if (max == G)
    h = (B - R) / d + 2;
  else
    h = (R - G) / d + 4;
  // With red the largest and blue above green, h is negative here and is moved up by one turn.
  h /= 6;
  return h < 0 ? h + 1 : h;
}

LightColour LightColour::Blended(const LightColour& o, double t) const {
  return {R + (o.R - R) * t, G + (o.G - G) * t, B + (o.B - B) * t};
}

LightColour LightColour::FromHsb(double h, double s, double v) {
  // Taking off the floor lets callers pass hues outside 0..1: -0.035 becomes 0.965, which lies in
  // sector 5 with f 0.79 and gives (1, 0, 0.21) at full saturation and brightness.
  double hh = (h - std::floor(h)) * 6;
  double i = std::floor(hh), f = hh - i;
  double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  // A tiny negative hue can round to exactly one turn, making i 6; the remainder sends it back to
  // the red sector.
  switch (static_cast<int>(i) % 6) {
    case 0:
      return {v, t, p};
    case 1:
      return {q, v, p};
    case 2:
      return {p, v, t};
    case 3:
      return {p, q, v};
    case 4:
      return {t, p, v};
    default:
      return {v, p, q};
  }
}

std::string LightColour::toString() const {
  auto f = base::formatShortestDouble;
  return "LightColour { R = " + f(R) + ", G = " + f(G) + ", B = " + f(B) +
         ", Brightness = " + f(Brightness()) + ", Saturation = " + f(Saturation()) +
         ", Hue = " + f(Hue()) + " }";
}

const std::vector<LightColour>& WorkingLight::DefaultPalette() {
  static const std::vector<LightColour> palette{
      {1, 0.95, 0.82}, {1, 0.86, 0.76}, {0.96, 0.97, 0.86}};
  return palette;
}

// Radii grow with the character's size while opacities do not. Materials without a case here have
// no halo, so callers must test the result.
std::optional<LightLook> WorkingLight::Look(WorkingMaterial material, double size) {
  switch (material) {
    case WorkingMaterial::Light:
      return LightLook{0.09 * size, 0.145 * size, 0.72, 1.0, 0.07 * size, 0.28};
    case WorkingMaterial::Soft:
      return LightLook{0.16 * size, 0.24 * size, 0.66, 0.95, 0.08 * size, 0.2};
    default:
      return std::nullopt;
  }
}

// Each curve has the period and the key times of the same move in WorkingLayers::Move at tempo 1,
// apart from an extra peak in Spin at 0.68 during the turn. Change both together, or the pulse
// drifts away from the movement.
std::optional<EffortCurve> WorkingLight::Effort(WorkingMove move) {
  using M = WorkingMove;
  switch (move) {
    case M::Bounce:
      return EffortCurve{{0, 1, 0, 0.6, 0, 0}, {0, 0.15, 0.3, 0.42, 0.54, 1}, 1.0};
    case M::Hop:
      return EffortCurve{{0, 0.2, 1, 0.3, 0, 0, 0}, {0, 0.1, 0.3, 0.5, 0.56, 0.64, 1}, 1.5};
    case M::Wobble:
      return EffortCurve{
          {0, 0.55, 0.55, 0.35, 0.35, 0, 0}, {0, 0.08, 0.16, 0.24, 0.32, 0.4, 1}, 1.7};
    case M::Squash:
      return EffortCurve{{0, 0.6, 1, 0, 0}, {0, 0.2, 0.4, 0.55, 1}, 0.95};
    case M::Peek:
      return EffortCurve{{0, 0, 0.6, 0.6, 0, 0}, {0, 0.35, 0.45, 0.62, 0.72, 1}, 1.8};
    case M::Tiptoe:
      return EffortCurve{{0, 0.4, 0, 0.4, 0, 0}, {0, 0.18, 0.36, 0.54, 0.72, 1}, 1.4};
    case M::Spin:
      return EffortCurve{{0, 0, 1, 0.3, 0}, {0, 0.55, 0.68, 0.8, 1}, 2.6};
    default:
      return std::nullopt;
  }
}

LightBurst WorkingLight::Finish(const LightLook& look, const std::vector<LightColour>& palette) {
  // Three entries are read below, so a shorter palette is replaced as a whole.
  const auto& p = palette.size() >= 3 ? palette : DefaultPalette();
  double wide = look.RadiusHigh + look.EffortRadius;
  // The burst starts at the halo's high radius and opacity, then swells while fading. For the
  // light material at size 100, wide is 14.5 + 7 = 21.5, so the radius goes from 14.5 through 34.4
  // to 49.45.
  return {{look.OpacityHigh, 1, 0},
          {look.RadiusHigh, wide * 1.6, wide * 2.3},
          {0, 0.18, 1},
          {p[0], p[0].Blended({1, 1, 1}, 0.3), p[1], p[2]},
          {0, 0.18, 0.6, 1},
          1.2};
}

std::vector<LightColour> WorkingLight::Measure(int width, int height, const std::uint8_t* pixels,
                                               std::size_t bytes, bool opaque) {
  // Dividing the byte count instead of multiplying width by height keeps huge sizes from
  // overflowing. A 2 by 2 picture with 4 bytes gives 0 full rows and is refused.
  if (width <= 0 || height <= 0 || !pixels ||
      bytes / 4 / static_cast<std::size_t>(width) < static_cast<std::size_t>(height))
    return DefaultPalette();
  // The grid never has more cells per side than the picture has pixels, so each cell receives at
  // least one.
  int gw = std::min(width, 24), gh = std::min(height, 24);
  struct Cell {
    double R = 0, G = 0, B = 0, A = 0;
    int N = 0;
  };
  std::vector<Cell> cells(static_cast<std::size_t>(gw * gh));
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row =
        pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4;
    int cy = static_cast<int>(static_cast<long long>(gh) * y / height);
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* px = row + static_cast<std::size_t>(x) * 4;
      int cx = static_cast<int>(static_cast<long long>(gw) * x / width);
      Cell& c = cells[static_cast<std::size_t>(cy * gw + cx)];
      double a = px[3] / 255.0, w = opaque ? 1 : a;
      c.R += px[2] / 255.0 * w;
      c.G += px[1] / 255.0 * w;
      c.B += px[0] / 255.0 * w;
      c.A += a;
      ++c.N;
    }
  }
  std::vector<LightColour> colours;
  for (const auto& c : cells) {
    if (c.N <= 0) continue;
    // Dividing by the mean alpha undoes the weighting: three opaque red pixels and a clear one sum
    // to R 3, and 3 / 4 / 0.75 = 1. Cells that are at most half covered are dropped.
    double m = c.A / c.N;
    if (!(m > 0.5)) continue;
    colours.push_back({c.R / c.N / m, c.G / c.N / m, c.B / c.N / m});
  }
  return FromPixels(colours);
}

std::vector<LightColour> WorkingLight::FromPixels(const std::vector<LightColour>& colours) {
  if (colours.empty()) return DefaultPalette();
  LightColour mean = Mean(colours);
  double s = mean.Saturation();
  // A nearly grey mean has no dependable hue to build on.
  if (s < 0.12) return DefaultPalette();
  double hue = mean.Hue(), v = std::max(0.9, mean.Brightness());
  LightColour base = LightColour::FromHsb(hue, std::min(1.0, s * 1.15), v);
  std::vector<LightColour> left, right;
  // Splits the colours by the side of the mean hue they fall on; pale ones and those almost at the
  // mean count for neither side.
  for (const auto& c : colours) {
    if (c.Saturation() < 0.15) continue;
    double d = Wrapped(c.Hue() - hue);
    if (std::fabs(d) < 0.01) continue;
    (d < 0 ? left : right).push_back(c);
  }
  // A side needs at least two colours and about a twelfth of all of them, 48 of 576, before its
  // own hue is believed; otherwise the fixed shift applies.
  std::size_t need = std::max<std::size_t>(2, colours.size() / 12);
  auto side = [&](const std::vector<LightColour>& list, double shift) {
    double h = hue + shift, sat = s;
    if (list.size() >= need) {
      LightColour m = Mean(list);
      // Moves 60 % of the way to the side's mean hue, at most 0.09: a distance of 0.1 gives 0.06,
      // and 0.2 gives 0.09.
      h = hue + std::clamp(Wrapped(m.Hue() - hue) * 0.6, -0.09, 0.09);
      sat = (m.Saturation() + s) * 0.5;
    }
    return LightColour::FromHsb(h, std::min(1.0, sat * 1.15), v);
  };
  return {base, side(left, -0.035), side(right, 0.035)};
}

std::uint8_t WorkingLight::Byte(double x) {
  if (std::isnan(x)) return 0;
  x = std::clamp(x, 0.0, 1.0) * 255;
  // Ties to even, whatever the thread's rounding mode.
  double r = std::round(x);
  // std::round takes ties away from zero, so only an odd result needs correcting: 126.5 becomes
  // 127, then 126, while 127.5 stays at 128.
  if (std::fabs(x - std::trunc(x)) == 0.5 && std::fmod(r, 2) != 0) r -= 1;
  return static_cast<std::uint8_t>(r);
}

std::string WorkingLight::Format(const std::vector<LightColour>& palette) {
  std::string out;
  for (const auto& c : palette) {
    if (!out.empty()) out += ' ';
    out += std::to_string(Byte(c.R)) + "," + std::to_string(Byte(c.G)) + "," +
           std::to_string(Byte(c.B));
  }
  return out;
}

std::optional<std::vector<LightColour>> WorkingLight::Parse(std::string_view line) {
  std::vector<std::string_view> parts;
  for (std::size_t i = 0; i < line.size();) {
    std::size_t end = line.find(' ', i);
    if (end == std::string_view::npos) end = line.size();
    // Empty stretches between spaces are skipped, so repeated spaces do no harm.
    if (end > i) parts.push_back(line.substr(i, end - i));
    i = end + 1;
  }
  if (parts.size() != 3) return std::nullopt;
  std::vector<LightColour> palette;
  for (auto part : parts) {
    double channel[3];
    int n = 0;
    // Running up to and including the size makes a trailing comma yield an empty field, which is
    // refused.
    for (std::size_t i = 0; i <= part.size(); ++n) {
      std::size_t end = part.find(',', i);
      if (end == std::string_view::npos) end = part.size();
      auto field = part.substr(i, end - i);
      if (n >= 3 || field.empty()) return std::nullopt;
      int v = 0;
      for (char ch : field) {
        if (ch < '0' || ch > '9') return std::nullopt;
        v = v * 10 + (ch - '0');
        // Checking after each digit also keeps a long run of digits from overflowing v.
        if (v > 255) return std::nullopt;
      }
      channel[n] = v / 255.0;
      i = end + 1;
    }
    if (n != 3) return std::nullopt;
    palette.push_back({channel[0], channel[1], channel[2]});
  }
  return palette;
}

}  // namespace oskel::rig
