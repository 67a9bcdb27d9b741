#pragma once
// Flat shapes and text for the island's bubbles, labels and boards: rounded
// rectangles (one radius, or one per corner), filled polygons and text set
// with pango. Text is measured the same way it is drawn. A face that is not
// named uses the system's sans face (DejaVu here, with WenQuanYi for
// Chinese through fontconfig).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rig/comp/values.h"

typedef struct _cairo cairo_t;

namespace oskel::rig::gfx {

struct Ink {
  float R = 0, G = 0, B = 0, A = 1;
  bool operator==(const Ink& o) const;  // exact, NaN equal to NaN
  std::string toString() const;
};

struct TextStyle {
  double Size = 12;
  int Weight = 400;
  std::string Language = "en-us";
  bool Centre = false;
  bool Wrap = false;
  bool Trailing = false;
  std::optional<std::string> Face;
  bool Trim = false;
  bool operator==(const TextStyle&) const = default;
};

struct TextMetrics {
  // One line's width in DIPs, trailing white space included; 0 for no text.
  static double Width(std::string_view text, const TextStyle& style);
  // The height of the text wrapped at `width` (at least 1) DIPs; an empty
  // text is one line high.
  static double Height(std::string_view text, const TextStyle& style, double width);
};

// A context of the calling thread for measuring text and paths, never
// painted with; leave it with the identity matrix and no path.
cairo_t* MeasureContext();

class Canvas {
 public:
  // Draws on `cr`, whose units are DIPs.
  explicit Canvas(cairo_t* cr) : cr_(cr) {}

  void RoundedRectangle(double x, double y, double width, double height, double radius,
                        const Ink& ink);
  void RoundedCorners(double x, double y, double width, double height, double topLeft,
                      double topRight, double bottomRight, double bottomLeft, const Ink& ink);
  void Polygon(const std::vector<comp::Vector2>& points, const Ink& ink);
  void Text(std::string_view text, const TextStyle& style, double x, double y, double width,
            double height, const Ink& ink);
  void Release() {}

 private:
  cairo_t* cr_;
};

}  // namespace oskel::rig::gfx
