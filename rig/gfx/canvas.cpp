/*
 * Fills flat shapes and sets text on a cairo context, and measures text without drawing it.
 * Rounded boxes and polygons are built as a path and handed to one fill routine. Drawn and
 * measured text goes through the same layout routine, so font options, wrapping and trimming agree
 * between the two. Measuring borrows a small context that belongs to the calling thread, while
 * drawing uses the one the canvas was given. A layout belongs to whoever asked for it and must be
 * unreferenced after use.
 */
#include "rig/gfx/canvas.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "base/json_writer.h"
#include "base/per_thread.h"
#include "rig/comp/path_data.h"
#include "rig/gfx/cairo_renderer.h"
#include "rig/gfx/fonts/font_setup.h"

namespace oskel::rig::gfx {

namespace {

constexpr const char* kDefaultFace = "DejaVu Sans";

// NaN never equals itself under ==, so without the second test an ink holding NaN would differ
// from its own copy.
bool Same(float a, float b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}

// A pango layout for the style in a box, on `cr` (or on a private context
// for measuring).
PangoLayout* Layout(cairo_t* cr, std::string_view text, const TextStyle& style, double width,
                    double height) {
  // Pango picks its font map at its first layout: the fonts are chosen
  // before, once, whichever program draws text first.
  static const bool fontsChosen = (PrepareTextFonts(), true);
  (void)fontsChosen;
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoContext* context = pango_layout_get_context(layout);
  cairo_font_options_t* options = cairo_font_options_create();
  // Unhinted metrics leave glyph advances unrounded, so a width measured on one context also holds
  // on another. Pango copies the options, which is why they can be destroyed straight after.
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
  pango_context_set_language(context, pango_language_from_string(style.Language.c_str()));
  // The layout was made before its context was altered, so it has to be told to drop anything
  // computed from the old settings.
  pango_layout_context_changed(layout);

  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, style.Face ? style.Face->c_str() : kDefaultFace);
  pango_font_description_set_weight(font,
                                    static_cast<PangoWeight>(std::clamp(style.Weight, 100, 1000)));
  // An absolute size is in the context's own units, not points, so 12 means 12 DIPs whatever the
  // font resolution. A negative size becomes 0.
  pango_font_description_set_absolute_size(font, std::max(0.0, style.Size) * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);

  // Only wrapping or trimming gives the layout a width; a single line is
  // aligned in its box by its caller.
  bool boxed = style.Wrap || style.Trim;
  // Pango counts in 1/PANGO_SCALE units, and -1 means no width at all. A box 0.2 wide is raised to
  // 1 DIP.
  pango_layout_set_width(layout, boxed ? static_cast<int>(std::max(1.0, width) * PANGO_SCALE) : -1);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  // With wrapping, a positive height lets in the lines that fit before the ellipsis; -1 holds each
  // paragraph to a single line.
  if (style.Trim)
    pango_layout_set_height(
        layout, style.Wrap ? static_cast<int>(std::max(1.0, height) * PANGO_SCALE) : -1);
  pango_layout_set_ellipsize(layout, style.Trim ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE);
  // Centre wins when Trailing is set too.
  pango_layout_set_alignment(layout, style.Centre     ? PANGO_ALIGN_CENTER
                                     : style.Trailing ? PANGO_ALIGN_RIGHT
                                                      : PANGO_ALIGN_LEFT);
  // The length is passed because a string_view need not end in a null byte.
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  return layout;
}

// Save and restore protect the caller's colour and fill rule, but cairo keeps the current path
// outside that state. Any leftover path is therefore dropped first, and cairo_fill uses up the new
// one.
void Fill(cairo_t* cr, const comp::PathData& path, const Ink& ink) {
  cairo_save(cr);
  cairo_new_path(cr);
  AppendPath(cr, path);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  cairo_set_source_rgba(cr, ink.R, ink.G, ink.B, ink.A);
  cairo_fill(cr);
  cairo_restore(cr);
}

}  // namespace

bool Ink::operator==(const Ink& o) const {
  return Same(R, o.R) && Same(G, o.G) && Same(B, o.B) && Same(A, o.A);
}

std::string Ink::toString() const {
  return base::formatShortestDouble(R) + ", " + base::formatShortestDouble(G) + ", " +
         base::formatShortestDouble(B) + ", " + base::formatShortestDouble(A);
}

double TextMetrics::Width(std::string_view text, const TextStyle& style) {
  if (text.empty()) return 0;
  TextStyle plain = style;
  // With these flags off the layout gets no width, so the box sizes passed below have no effect.
  // The logical extents are read, not the ink ones, because ink leaves out white space at the
  // ends.
  plain.Centre = plain.Wrap = plain.Trailing = plain.Trim = false;
  PangoLayout* layout = Layout(MeasureContext(), text, plain, 100000, 10000);
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  g_object_unref(layout);
  return static_cast<double>(logical.width) / PANGO_SCALE;
}

// Wrapping is forced on, but Trim is kept, and only then does the 10000 limit count. Empty text is
// measured as a space to get one line's height.
double TextMetrics::Height(std::string_view text, const TextStyle& style, double width) {
  TextStyle wrapped = style;
  wrapped.Wrap = true;
  PangoLayout* layout = Layout(MeasureContext(), text.empty() ? std::string_view(" ") : text,
                               wrapped, std::max(1.0, width), 10000);
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  g_object_unref(layout);
  return static_cast<double>(logical.height) / PANGO_SCALE;
}

void Canvas::RoundedRectangle(double x, double y, double width, double height, double radius,
                              const Ink& ink) {
  RoundedCorners(x, y, width, height, radius, radius, radius, radius, ink);
}

void Canvas::RoundedCorners(double x, double y, double w, double h, double tl, double tr, double br,
                            double bl, const Ink& ink) {
  // Written as a negated test so that a NaN size is refused as well.
  if (!(w > 0) || !(h > 0)) return;
  // No radius may pass half the shorter side, or neighbouring curves would overlap: a 40 by 20 box
  // caps them at 10.
  double most = std::min(w, h) / 2;
  tl = std::clamp(tl, 0.0, most);
  tr = std::clamp(tr, 0.0, most);
  br = std::clamp(br, 0.0, most);
  bl = std::clamp(bl, 0.0, most);
  // Share of the radius between a curve's end and its control point, which brings the cubic close
  // to a quarter circle. With x = y = 0, w = 20 and tr = 10, the top right curve leaves (10, 0),
  // is pulled by (15.523, 0) and (20, 4.477), and lands on (20, 10).
  const double k = 0.5523;
  auto P = [](double px, double py) {
    return comp::Vector2{static_cast<float>(px), static_cast<float>(py)};
  };
  comp::PathData p;
  // The outline runs along the top, then down the right side and round. Each line stops where the
  // next curve starts, so a zero radius just skips its curve and leaves a square corner.
  p.Move(P(x + tl, y));
  p.Line(P(x + w - tr, y));
  if (tr > 0) p.Cubic(P(x + w - tr + k * tr, y), P(x + w, y + tr - k * tr), P(x + w, y + tr));
  p.Line(P(x + w, y + h - br));
  if (br > 0)
    p.Cubic(P(x + w, y + h - br + k * br), P(x + w - br + k * br, y + h), P(x + w - br, y + h));
  p.Line(P(x + bl, y + h));
  if (bl > 0) p.Cubic(P(x + bl - k * bl, y + h), P(x, y + h - bl + k * bl), P(x, y + h - bl));
  p.Line(P(x, y + tl));
  if (tl > 0) p.Cubic(P(x, y + tl - k * tl), P(x + tl - k * tl, y), P(x + tl, y));
  p.Close();
  Fill(cr_, p, ink);
}

void Canvas::Polygon(const std::vector<comp::Vector2>& points, const Ink& ink) {
  // Fewer than three points enclose no area. The path is closed here, so callers need not repeat
  // the first point.
  if (points.size() < 3) return;
  comp::PathData p;
  p.Move(points[0]);
  for (std::size_t i = 1; i < points.size(); ++i) p.Line(points[i]);
  p.Close();
  Fill(cr_, p, ink);
}

void Canvas::Text(std::string_view text, const TextStyle& style, double x, double y, double width,
                  double height, const Ink& ink) {
  if (text.empty()) return;
  // The height only matters when Wrap and Trim are both set; otherwise text may run below the box,
  // as nothing is clipped.
  PangoLayout* layout = Layout(cr_, text, style, std::max(1.0, width), std::max(1.0, height));
  if (!style.Wrap && !style.Trim && (style.Centre || style.Trailing)) {
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    // Text 40 wide in a box of 100 leaves 60 spare: centred it moves right by 30, trailing by 60.
    // Text wider than the box gives a negative spare and starts left of x.
    double spare = std::max(1.0, width) - static_cast<double>(logical.width) / PANGO_SCALE;
    x += style.Centre ? spare / 2 : spare;
  }
  cairo_save(cr_);
  cairo_move_to(cr_, x, y);
  cairo_set_source_rgba(cr_, ink.R, ink.G, ink.B, ink.A);
  pango_cairo_show_layout(cr_, layout);
  cairo_restore(cr_);
  g_object_unref(layout);
}

// The holder keeps ownership, so callers must not destroy the context. One pixel is enough because
// layouts need a context, not room to paint.
cairo_t* MeasureContext() {
  struct Holder {
    // The surface must stay declared before the context, since members are initialised in that
    // order and the context is created from it.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* cr = cairo_create(s);
    Holder() = default;
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    ~Holder() {
      cairo_destroy(cr);
      cairo_surface_destroy(s);
    }
  };
  return base::PerThread<struct MeasureContextTag, Holder>().cr;
}

}  // namespace oskel::rig::gfx
