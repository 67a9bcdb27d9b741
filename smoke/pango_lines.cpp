// Lays out an English and a Chinese line with pango over cairo and checks
// that every glyph was found in a font: a character no font has would be
// drawn as the font's missing-glyph box. Bold Chinese must be bold: its face
// has no bold of its own, and fontconfig emboldens it where bold is asked
// for. On Windows the fonts come from the "fonts" folder beside the program,
// as in the windowed programs (--bundled-fonts: fail when there is none).
//
// Usage: smoke_pango_lines [--bundled-fonts] [out.png]

#include <pango/pangocairo.h>

#include <iostream>
#include <string>

#include "rig/gfx/fonts/font_setup.h"
#include "smoke/smoke_check.h"

namespace {

struct Line {
  const char* Text;
  int Characters;
};

// The glyphs that stand for a character no font covers: pango's unknown
// glyphs, and glyph 0, a font's own missing-glyph glyph.
int MissingGlyphs(PangoLayout* layout, std::string& fonts) {
  int missing = 0;
  PangoLayoutIter* it = pango_layout_get_iter(layout);
  do {
    PangoLayoutRun* run = pango_layout_iter_get_run_readonly(it);
    if (run == nullptr) continue;
    PangoFontDescription* d = pango_font_describe(run->item->analysis.font);
    fonts += std::string(fonts.empty() ? "" : ", ") + pango_font_description_get_family(d);
    pango_font_description_free(d);
    for (int i = 0; i < run->glyphs->num_glyphs; ++i) {
      PangoGlyph g = run->glyphs->glyphs[i].glyph;
      if ((g & PANGO_GLYPH_UNKNOWN_FLAG) != 0 || g == 0) ++missing;
    }
  } while (pango_layout_iter_next_run(it));
  pango_layout_iter_free(it);
  return missing;
}

// The share of a picture that a line in `font` inks.
double LineInk(const char* text, const char* font) {
  cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 360, 40);
  cairo_t* cr = cairo_create(picture);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* description = pango_font_description_from_string(font);
  pango_layout_set_font_description(layout, description);
  pango_font_description_free(description);
  pango_layout_set_text(layout, text, -1);
  cairo_move_to(cr, 6, 6);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_flush(picture);
  double ink = oskel::smoke::InkShare(cairo_image_surface_get_data(picture), 360, 40,
                                      cairo_image_surface_get_stride(picture));
  cairo_surface_destroy(picture);
  return ink;
}

}  // namespace

int main(int argc, char** argv) {
  using oskel::smoke::Fail;
  int next = 1;
  bool bundled = argc > next && std::string(argv[next]) == "--bundled-fonts";
  next += bundled;
  if (oskel::rig::gfx::PrepareTextFonts().empty() && bundled)
    return Fail("no fonts folder with its fonts.conf beside the program");
  cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 360, 80);
  cairo_t* cr = cairo_create(picture);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* sans = pango_font_description_from_string("Sans 16");
  pango_layout_set_font_description(layout, sans);
  pango_font_description_free(sans);

  const Line lines[] = {{"Agents at work: 3", 17}, {"三个智能体正在工作", 9}};
  int result = 0, y = 6;
  for (const Line& line : lines) {
    pango_layout_set_text(layout, line.Text, -1);
    std::string fonts;
    int missing = MissingGlyphs(layout, fonts);
    int unknown = pango_layout_get_unknown_glyphs_count(layout);
    std::cout << line.Text << ": " << fonts << "\n";
    if (missing != 0 || unknown != 0)
      result = Fail(std::string("\"") + line.Text + "\": " + std::to_string(missing) +
                    " missing glyphs (" + fonts + ")");
    PangoRectangle ink, logical;
    pango_layout_get_pixel_extents(layout, &ink, &logical);
    // Each character needs some width: a line of boxes or nothing is narrow.
    if (ink.width < line.Characters * 6)
      result = Fail(std::string("\"") + line.Text + "\" is " + std::to_string(ink.width) +
                    " pixels wide");
    cairo_move_to(cr, 6, y);
    pango_cairo_show_layout(cr, layout);
    y += 36;
  }
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_flush(picture);
  if (oskel::smoke::InkShare(cairo_image_surface_get_data(picture), 360, 80,
                             cairo_image_surface_get_stride(picture)) < 0.02)
    result = Fail("the lines left no ink");
  if (argc > next) cairo_surface_write_to_png(picture, argv[next]);
  cairo_surface_destroy(picture);

  // A regular face drawn for bold inks alike; emboldened, a good part more.
  double regular = LineInk(lines[1].Text, "Sans 16"), bold = LineInk(lines[1].Text, "Sans Bold 16");
  std::cout << "bold Chinese inks " << bold / regular << " times the regular\n";
  if (!(bold > 1.2 * regular)) result = Fail("bold Chinese is drawn regular");
  return result;
}

// Fontconfig (under pango) keeps its font lists until the process ends and
// never frees them; they are not ours to report.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
