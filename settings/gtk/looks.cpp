#include "settings/gtk/looks.h"

#include <gtk/gtk.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "common/text/l10n.h"
#include "motion/vocabulary/geometry.h"
#include "rig/gfx/pixel_filters.h"
#include "settings/logic/capsule_tabs.h"

namespace oskel::settings::gtk {
namespace {

bool& darkNow() {
  static bool dark = false;
  return dark;
}

GtkCssProvider*& provider() {
  static GtkCssProvider* p = nullptr;
  return p;
}

std::string number(double v) {
  return motion::formatDecimals(v, 3);
}

}  // namespace

std::string Looks::Sheet(bool dark) {
  VuzColours c = VuzColours::For(dark);
  auto sizes = [](bool compact) { return CapsuleTabsModel::SizesFor(compact); };
  std::string text =
      dark ? "@define-color oskel_text #f2f2f2;\n@define-color oskel_ground #202020;\n"
             "@define-color oskel_secondary rgba(255,255,255,0.62);\n"
             "@define-color oskel_hairline rgba(255,255,255,0.09);\n"
           : "@define-color oskel_text #1a1a1a;\n@define-color oskel_ground #f3f3f3;\n"
             "@define-color oskel_secondary rgba(0,0,0,0.6);\n"
             "@define-color oskel_hairline rgba(0,0,0,0.08);\n";
  // Text without a size of its own (buttons, drop-downs, expanders) takes
  // the window's: GTK's default comes from the system (10 pt on X11, the
  // message font on Windows, 8 pt under Wine), so the sheet sets one size for
  // both systems, the one the Linux build has always shown.
  text += "window { font-size: 10pt; }\n";
  text +=
      "window.oskel-render-ground, .oskel-render-ground { background-color: @oskel_ground; color: "
      "@oskel_text; }\n"
      "headerbar { background: @oskel_ground; box-shadow: none; border: none; min-height: 48px; }\n"
      // Without a compositor the theme rings the window's resize border
      // with an inner line that the header bar covers: the line then
      // started under the header. The outer border alone frames it.
      "window.solid-csd, window.solid-csd:backdrop { box-shadow: none; }\n"
      ".oskel-secondary-caption { font-size: 12px; color: @oskel_secondary; }\n"
      ".oskel-secondary-body { font-size: 14px; color: @oskel_secondary; }\n"
      ".oskel-body { font-size: 14px; }\n"
      ".oskel-page-name { font-size: 13px; font-weight: 600; margin-left: 4px; }\n"
      "separator.oskel-hairline { background: @oskel_hairline; min-height: 1px; }\n"
      "expander-widget > box > title > expander { margin-right: 6px; }\n"
      ".oskel-notice { background: alpha(@warning_color, 0.16); padding: 8px 16px; font-size: "
      "13px; border-bottom: 1px solid alpha(@warning_color, 0.4); }\n";
  // Chinese faces come in regular and bold only: a semibold heading would
  // fall back to regular.
  text += std::string(".oskel-body-strong { font-size: 14px; font-weight: ") +
          (common::L10n::Current() == common::Language::SimplifiedChinese ? "700" : "600") +
          "; }\n";
  text += ".oskel-capsule { background: " + c.Track.Css() + "; padding: 2px; }\n";
  for (bool compact : {false, true}) {
    auto s = sizes(compact);
    std::string form = compact ? ".oskel-capsule.compact" : ".oskel-capsule.regular";
    text += form + " { border-radius: " + number(s.Height / 2) +
            "px; min-height: " + number(s.Height - 4) + "px; }\n";
    text += form + " button { font-size: " + number(s.FontSize) +
            "px; padding: " + number(s.PadTop) + "px " + number(s.PadRight) + "px " +
            number(s.PadBottom) + "px " + number(s.PadLeft) +
            "px; min-width: " + number(s.MinWidth - s.PadLeft - s.PadRight) +
            "px; min-height: " + number(s.TabHeight) +
            "px; border-radius: " + number(s.TabHeight / 2) + "px; }\n";
    text += form + " > .oskel-thumb { border-radius: " + number(s.TabHeight / 2) + "px; }\n";
  }
  // The thumb lies under the chosen tab, which stays transparent over it;
  // its border is drawn as a shadow, so that it takes no room.
  text +=
      ".oskel-capsule button { background: transparent; border: none; box-shadow: none; "
      "color: @oskel_text; }\n"
      ".oskel-thumb { background: " +
      c.Thumb.Css() + "; box-shadow: inset 0 0 0 0.5px " + c.ThumbBorder.Css() +
      ", 0 1px 3px rgba(0,0,0,0.16); }\n";
  text += ".oskel-glass { background: " + c.Fill.Css() + "; border: 1px solid " + c.Border.Css() +
          "; padding: 4px 16px 6px 16px; box-shadow: none; color: @oskel_text; }\n"
          ".oskel-glass:hover { background: " +
          c.FillHover.Css() + "; }\n.oskel-glass:active { background: " + c.FillPressed.Css() +
          "; }\n";
  text += ".oskel-popup > button { background: " + c.Fill.Css() + "; border: 1px solid " +
          c.Border.Css() +
          "; border-radius: 16px; min-height: 32px; padding: 4px 8px 6px 14px; }\n"
          ".oskel-popup > button:hover { background: " +
          c.FillHover.Css() + "; }\n";
  text +=
      ".oskel-prominent { padding: 4px 16px 6px 16px; }\n"
      ".oskel-round-32 { border-radius: 16px; min-height: 32px; }\n"
      ".oskel-round-44 { border-radius: 22px; min-height: 44px; }\n"
      ".oskel-bare, .oskel-bare:hover, .oskel-bare:active, .oskel-bare:checked { background: "
      "transparent; border: none; box-shadow: none; }\n";
  text += PageSheet(dark);
  return text;
}

std::string Looks::PageSheet(bool dark) {
  // The Recruit page: a raised surface for its stage and cards, the floor
  // under a character (a soft ellipse of shadow), its header, pill and
  // bubble.
  std::string text =
      dark ? "@define-color oskel_card #2b2b2b;\n@define-color oskel_card_edge "
             "rgba(255,255,255,0.07);\n"
             "@define-color oskel_floor rgba(0,0,0,0.45);\n"
           : "@define-color oskel_card #ffffff;\n@define-color oskel_card_edge rgba(0,0,0,0.06);\n"
             "@define-color oskel_floor rgba(0,0,0,0.16);\n";
  text +=
      ".oskel-recruit-surface { background: @oskel_card; border-radius: 18px; box-shadow: 0 0 0 "
      "1px @oskel_card_edge, 0 2px 6px rgba(0,0,0,0.08); }\n"
      ".oskel-floor { background: radial-gradient(ellipse closest-side, @oskel_floor, "
      "transparent); }\n";
  text +=
      ".oskel-recruit-stage { border-radius: 18px; }\n"
      ".oskel-recruit-header { font-size: 11px; font-weight: 600; letter-spacing: 1.32px; color: "
      "@oskel_secondary; }\n"
      ".oskel-recruit-card { border: 2.5px solid transparent; }\n"
      ".oskel-recruit-card.selected { border-color: @theme_selected_bg_color; }\n"
      "button.oskel-recruit-card-button { padding: 0; }\n"
      ".oskel-recruit-card-name { font-size: 15px; font-weight: 600; color: @oskel_text; }\n"
      ".oskel-recruit-card-status { font-size: 12px; font-weight: 500; color: @oskel_secondary; }\n"
      ".oskel-recruit-card-status-on { font-size: 12px; font-weight: 500; color: @oskel_text; }\n"
      ".oskel-recruit-pill { border-radius: 24px; min-height: 48px; padding: 8px 8px 8px 16px; "
      "border-style: solid; border-width: 0.5px; }\n"
      ".oskel-recruit-pill.quiet { padding-right: 16px; }\n"
      ".oskel-recruit-pill-name { font-size: 17px; font-weight: 700; letter-spacing: -0.17px; "
      "color: @oskel_text; }\n"
      ".oskel-recruit-pill-trying { font-size: 12px; font-weight: 500; color: @oskel_secondary; "
      "}\n"
      ".oskel-recruit-pill-quiet { font-size: 14px; color: @oskel_secondary; }\n"
      ".oskel-recruit-bubble { min-height: 28px; padding: 5px 12px; border-radius: 14px; "
      "border-style: solid; border-width: 0.5px; }\n"
      ".oskel-recruit-bubble-text { font-size: 13px; font-weight: 600; color: #ffffff; }\n"
      ".oskel-recruit-notice { font-size: 15px; font-weight: 600; color: @oskel_secondary; }\n";
  text += dark ? ".oskel-recruit-pill { background: rgba(26,26,27,0.88); border-color: "
                 "rgba(255,255,255,0.149); }\n"
                 ".oskel-recruit-bubble { background: rgb(58,58,60); border-color: "
                 "rgba(255,255,255,0.141); }\n"
               : ".oskel-recruit-pill { background: rgba(244,244,244,0.86); border-color: "
                 "rgba(0,0,0,0.078); }\n"
                 ".oskel-recruit-bubble { background: rgba(18,18,18,0.92); border-color: "
                 "transparent; }\n";
  return text;
}

bool Looks::Dark() {
  return darkNow();
}

void Looks::Install(bool dark) {
  darkNow() = dark;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  if (GtkSettings* settings = gtk_settings_get_for_display(display))
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
  if (provider()) {
    gtk_style_context_remove_provider_for_display(display, GTK_STYLE_PROVIDER(provider()));
    g_object_unref(provider());
  }
  provider() = gtk_css_provider_new();
  std::string sheet = Sheet(dark);
  gtk_css_provider_load_from_data(provider(), sheet.c_str(), static_cast<gssize>(sheet.size()));
  gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider()),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void Looks::AddSheet(const char* css) {
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1);
  gtk_style_context_add_provider_for_display(gdk_display_get_default(),
                                             GTK_STYLE_PROVIDER(provider),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  g_object_unref(provider);
}

GtkWidget* Looks::Glass(GtkWidget* control, double height) {
  gtk_widget_add_css_class(control, "oskel-glass");
  gtk_widget_set_size_request(control, -1, static_cast<int>(height));
  gtk_widget_add_css_class(control, height >= 44 ? "oskel-round-44" : "oskel-round-32");
  return control;
}

GtkWidget* Looks::Prominent(GtkWidget* button, double height) {
  gtk_widget_add_css_class(button, "suggested-action");
  gtk_widget_add_css_class(button, "oskel-prominent");
  gtk_widget_add_css_class(button, height >= 44 ? "oskel-round-44" : "oskel-round-32");
  gtk_widget_set_size_request(button, -1, static_cast<int>(height));
  return button;
}

GtkWidget* Looks::Popup(GtkWidget* combo) {
  gtk_widget_add_css_class(combo, "oskel-popup");
  return combo;
}

GtkWidget* Looks::Bare(GtkWidget* control) {
  gtk_widget_add_css_class(control, "flat");
  gtk_widget_add_css_class(control, "oskel-bare");
  return control;
}

namespace {

// A label's drop shadow, drawn by a drawing area beneath it from the
// label's own text layout and kept until what the label shows changes. A
// CSS text shadow would do the same, but GTK 4.8's cairo renderer blurs one
// again on every frame it draws the window, over all it draws, whatever
// moved: on a page with moving characters that was most of each frame.
struct Shadow {
  GtkWidget* label = nullptr;
  GtkWidget* area = nullptr;
  double blur = 0, offset = 0;
  bool shown = true;
  std::string drawnFor;  // the key of the picture kept
  cairo_surface_t* picture = nullptr;
  ~Shadow() {
    if (picture) cairo_surface_destroy(picture);
  }
  // The room the shadow takes beyond the label on each side, in DIPs.
  int Pad() const { return static_cast<int>(std::ceil(blur + std::abs(offset))) + 2; }
  // What the picture depends on: the text as laid out, its font, where it
  // lies and the scale.
  std::string Key() const {
    PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(label));
    int x = 0, y = 0, w = 0, h = 0;
    gtk_label_get_layout_offsets(GTK_LABEL(label), &x, &y);
    pango_layout_get_pixel_size(layout, &w, &h);
    char* font = pango_font_description_to_string(
        pango_layout_get_font_description(layout)
            ? pango_layout_get_font_description(layout)
            : pango_context_get_font_description(pango_layout_get_context(layout)));
    std::string key = std::string(pango_layout_get_text(layout)) + '\n' + font + '\n' +
                      std::to_string(x) + ' ' + std::to_string(y) + ' ' + std::to_string(w) + ' ' +
                      std::to_string(h) + ' ' + std::to_string(pango_layout_get_width(layout)) +
                      ' ' + std::to_string(gtk_widget_get_width(label)) + ' ' +
                      std::to_string(gtk_widget_get_height(label)) + ' ' +
                      std::to_string(gtk_widget_get_scale_factor(area));
    g_free(font);
    return key;
  }
  void Draw(cairo_t* cr, int width, int height) {
    if (!shown || width <= 0 || height <= 0) return;
    std::string key = Key();
    if (key != drawnFor || !picture) Make(width, height, key);
    if (!picture) return;
    cairo_set_source_surface(cr, picture, 0, 0);
    cairo_paint(cr);
  }
  void Make(int width, int height, const std::string& key) {
    if (picture) cairo_surface_destroy(picture);
    picture = nullptr;
    drawnFor = key;
    int scale = std::max(1, gtk_widget_get_scale_factor(area));
    int pw = width * scale, ph = height * scale;
    // The text's ink, where the label draws it.
    cairo_surface_t* ink = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
    if (cairo_surface_status(ink) != CAIRO_STATUS_SUCCESS) {
      // Too large to draw: the text goes without its shadow.
      cairo_surface_destroy(ink);
      return;
    }
    cairo_t* icr = cairo_create(ink);
    cairo_scale(icr, scale, scale);
    int x = 0, y = 0;
    gtk_label_get_layout_offsets(GTK_LABEL(label), &x, &y);
    cairo_translate(icr, Pad() + x, Pad() + y);
    cairo_set_source_rgb(icr, 0, 0, 0);
    pango_cairo_show_layout(icr, gtk_label_get_layout(GTK_LABEL(label)));
    cairo_destroy(icr);
    cairo_surface_flush(ink);
    picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
    cairo_t* out = cairo_create(picture);
    // The wide shadow (the given blur, `offset` down) under the tight one
    // (blur 2, half a pixel down), in the colour of a night sky; a CSS
    // blur radius is twice the deviation.
    struct Layer {
      double radius, down, alpha;
    };
    for (const Layer& layer : {Layer{blur, offset, 0.5}, Layer{2, 0.5, 0.32}}) {
      std::vector<std::uint8_t> alpha;
      auto box = rig::gfx::BlurAlpha(cairo_image_surface_get_data(ink), pw, ph,
                                     static_cast<std::size_t>(cairo_image_surface_get_stride(ink)),
                                     layer.radius / 2 * scale, alpha);
      int bw = box.Right - box.X, bh = box.Bottom - box.Y;
      if (bw <= 0 || bh <= 0) continue;
      cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, bw, bh);
      int stride = cairo_image_surface_get_stride(mask);
      unsigned char* bytes = cairo_image_surface_get_data(mask);
      for (int row = 0; row < bh; ++row)
        std::memcpy(bytes + static_cast<std::size_t>(row) * stride,
                    alpha.data() + static_cast<std::size_t>(row) * bw,
                    static_cast<std::size_t>(bw));
      cairo_surface_mark_dirty(mask);
      cairo_set_source_rgba(out, 0, 0, 41 / 255.0, layer.alpha);
      cairo_mask_surface(out, mask, box.X, box.Y + layer.down * scale);
      cairo_surface_destroy(mask);
    }
    cairo_destroy(out);
    cairo_surface_destroy(ink);
    cairo_surface_set_device_scale(picture, scale, scale);
  }
};

constexpr const char* kShadowKey = "oskel-shadow";

Shadow* shadowOf(GtkWidget* holder) {
  return static_cast<Shadow*>(g_object_get_data(G_OBJECT(holder), kShadowKey));
}

}  // namespace

GtkWidget* Looks::Shadowed(GtkWidget* label, double blur, double offset) {
  GtkWidget* holder = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_can_target(holder, FALSE);
  auto* shadow = new Shadow;
  shadow->label = label;
  shadow->blur = blur;
  shadow->offset = offset;
  shadow->area = gtk_drawing_area_new();
  gtk_widget_set_can_target(shadow->area, FALSE);
  gtk_drawing_area_set_draw_func(
      GTK_DRAWING_AREA(shadow->area),
      +[](GtkDrawingArea*, cairo_t* cr, int w, int h, gpointer data) {
        static_cast<Shadow*>(data)->Draw(cr, w, h);
      },
      shadow, nullptr);
  g_object_set_data_full(
      G_OBJECT(holder), kShadowKey, shadow,
      +[](gpointer data) { delete static_cast<Shadow*>(data); });
  // The holder measures as its label; the shadow lies under it, wider by
  // its blur on every side.
  gtk_widget_set_layout_manager(
      holder,
      gtk_custom_layout_new(
          nullptr,
          +[](GtkWidget* w, GtkOrientation o, int forSize, int* min, int* nat, int* mb, int* nb) {
            *min = *nat = 0;
            *mb = *nb = -1;
            if (auto* s = shadowOf(w)) gtk_widget_measure(s->label, o, forSize, min, nat, mb, nb);
          },
          +[](GtkWidget* w, int width, int height, int baseline) {
            auto* s = shadowOf(w);
            if (!s) return;
            GtkAllocation text{0, 0, width, height};
            gtk_widget_size_allocate(s->label, &text, baseline);
            int pad = s->Pad();
            GtkAllocation under{-pad, -pad, width + 2 * pad, height + 2 * pad};
            gtk_widget_size_allocate(s->area, &under, -1);
            // A change of text or font that keeps the sizes draws again.
            if (s->shown && s->Key() != s->drawnFor) gtk_widget_queue_draw(s->area);
          }));
  gtk_box_append(GTK_BOX(holder), shadow->area);
  gtk_widget_add_css_class(label, "oskel-shadowed");
  gtk_box_append(GTK_BOX(holder), label);
  return holder;
}

void Looks::ShowShadow(GtkWidget* holder, bool shown) {
  auto* s = shadowOf(holder);
  if (!s || s->shown == shown) return;
  s->shown = shown;
  gtk_widget_queue_draw(s->area);
}

}  // namespace oskel::settings::gtk
