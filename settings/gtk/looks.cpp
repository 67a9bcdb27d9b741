#include "settings/gtk/looks.h"

#include <gtk/gtk.h>

#include "common/text/l10n.h"
#include "motion/vocabulary/geometry.h"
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
      ".oskel-recruit-bubble { min-height: 28px; padding: 0 12px; border-radius: 14px; "
      "border-style: solid; border-width: 0.5px; }\n"
      ".oskel-recruit-bubble-text { font-size: 13px; font-weight: 600; color: #ffffff; }\n";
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

std::string Looks::ShadowCss(double blur, double offset) {
  // The first shadow listed is drawn on top: the tight one lies above the
  // wide one.
  return "* { text-shadow: 0 0.5px 2px rgba(0,0,41,0.32), 0 " + number(offset) + "px " +
         number(blur) + "px rgba(0,0,41,0.5); }";
}

GtkWidget* Looks::Shadowed(GtkWidget* label, double blur, double offset) {
  GtkWidget* holder = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_can_target(holder, FALSE);
  GtkCssProvider* css = gtk_css_provider_new();
  std::string text = ShadowCss(blur, offset);
  gtk_css_provider_load_from_data(css, text.c_str(), static_cast<gssize>(text.size()));
  // The label's own style holds the provider from here on.
  gtk_style_context_add_provider(gtk_widget_get_style_context(label), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  g_object_unref(css);
  gtk_widget_add_css_class(label, "oskel-shadowed");
  gtk_box_append(GTK_BOX(holder), label);
  return holder;
}

}  // namespace oskel::settings::gtk
