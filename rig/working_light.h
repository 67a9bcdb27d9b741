#pragma once
// The light of working characters: the colour record, the halo's look per
// light material, the effort pulse of each move, the finish burst, and the
// palette of a character measured from its picture with its one-line text
// form (the lines of "light.txt" beside the preview pictures).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rig/working_motion.h"

namespace oskel::rig {

// Red, green and blue fractions 0..1.
struct LightColour {
  double R = 0, G = 0, B = 0;
  bool operator==(const LightColour&) const = default;

  double Brightness() const;
  double Saturation() const;
  double Hue() const;  // [0, 1)
  LightColour Blended(const LightColour& other, double t) const;
  static LightColour FromHsb(double hue, double saturation, double brightness);
  std::string toString() const;
};

struct LightLook {
  double RadiusLow = 0, RadiusHigh = 0, OpacityLow = 0, OpacityHigh = 0, EffortRadius = 0,
         EffortOpacity = 0;
  bool operator==(const LightLook&) const = default;
};

struct LightBurst {
  std::vector<double> Opacity, Radius, Times;
  std::vector<LightColour> Colours;
  std::vector<double> ColourTimes;
  double Seconds = 0;
  bool operator==(const LightBurst&) const = default;
};

struct EffortCurve {
  std::vector<double> Values, Times;
  double Seconds = 0;
};

struct WorkingLight {
  // Base, one side, other side: the warm light of a character with no measured palette.
  static const std::vector<LightColour>& DefaultPalette();
  static inline const std::vector<double> kBreathValues{0, 1, 0}, kBreathTimes{0, 0.5, 1};
  static inline const std::vector<int> kColourOrder{0, 1, 0, 2, 0};
  static inline const std::vector<double> kColourTimes{0, 0.25, 0.5, 0.75, 1};

  static std::optional<LightLook> Look(WorkingMaterial material, double size);
  static std::optional<EffortCurve> Effort(WorkingMove move);
  static LightBurst Finish(const LightLook& look, const std::vector<LightColour>& palette);
  // A picture of rows of 4-byte blue, green, red, alpha pixels; with
  // `opaque` false every colour counts by its alpha.
  static std::vector<LightColour> Measure(int width, int height, const std::uint8_t* pixels,
                                          std::size_t bytes, bool opaque);
  static std::vector<LightColour> FromPixels(const std::vector<LightColour>& colours);
  // "255,242,209 255,219,194 245,247,219".
  static std::string Format(const std::vector<LightColour>& palette);
  // Exactly three colours of three decimal bytes each; anything else is none.
  static std::optional<std::vector<LightColour>> Parse(std::string_view line);
  // Clamped to 0..1, then rounded half to even; NaN gives 0.
  static std::uint8_t Byte(double x);
};

}  // namespace oskel::rig
