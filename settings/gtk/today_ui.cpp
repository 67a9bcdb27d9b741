/*
 * Builds the small widgets of the Today page (headline, labels, buttons, agent marks, member rows)
 * and the style sheet that gives them their look. The builders mostly set CSS classes and leave
 * colours and type sizes to the sheet, so InstallSheet has to run before they look right, and
 * again after a switch between light and dark. The installed sheet and the mode it was made for
 * are shared by the whole process. A member row is put together from the label and mark builders
 * here, with its words coming from LinesFor.
 */
#include "settings/gtk/today_ui.h"

#include <gtk/gtk.h>

#include <cmath>
#include <memory>
#include <vector>

#include "rig/gfx/cairo_renderer.h"
#include "rig/gfx/svg_path.h"
#include "settings/gtk/looks.h"
#include "settings/gtk/ui.h"
#include "settings/gtk/ui_guard.h"
#include "settings/logic/agents/agent_marks.h"
#include "settings/logic/settings_log.h"

namespace oskel::settings::gtk {
namespace {

// Returned by reference so that InstallSheet can replace the pointer. While set, it holds the one
// reference this code owns.
GtkCssProvider*& todayProvider() {
  static GtkCssProvider* p = nullptr;
  return p;
}

// -1 means no sheet yet, 0 light and 1 dark; -1 equals neither mode, so the first InstallSheet is
// not skipped.
int& installedFor() {
  static int dark = -1;
  return dark;
}

// A missing value gives an empty label, to be filled in later. Alignment 0 keeps the text at the
// start when the label is given more width than it needs.
GtkWidget* todayLabel(const std::optional<std::string>& value, const char* css) {
  GtkWidget* l = gtk_label_new(value.value_or("").c_str());
  gtk_label_set_xalign(GTK_LABEL(l), 0);
  gtk_widget_add_css_class(l, css);
  return l;
}

// Ellipsizing lets the label shrink below the width of its text, so a very long name can't push
// the page wider.
void oneLine(GtkWidget* label) {
  gtk_label_set_wrap(GTK_LABEL(label), FALSE);
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
  gtk_label_set_single_line_mode(GTK_LABEL(label), TRUE);
}

void connectClick(GtkWidget* button, std::function<void()> action) {
  // The signal takes a bare pointer, so the action moves to the heap. The connection owns it and
  // deletes it when the handler goes, at the latest with the button.
  auto* f = new std::function<void()>(std::move(action));
  g_signal_connect_data(
      button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
        auto* a = static_cast<std::function<void()>*>(data);
        // An empty action makes the click do nothing.
        if (*a) UiGuard::Call("today button", *a);
      }),
      f, +[](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
      GConnectFlags(0));
}

// A mark's layers, parsed once when the row is built.
struct MarkDrawing {
  // Painted in this order, so a faint layer lies over the main one.
  std::vector<std::pair<rig::comp::PathData, double>> layers;  // outline, opacity
  settings::TodayUi::MarkPlace place;
};

void drawMark(GtkDrawingArea* area, cairo_t* cr, int, int, gpointer data) {
  const auto& drawing = *static_cast<MarkDrawing*>(data);
  GdkRGBA colour{0.5f, 0.5f, 0.5f, 1.0f};
  // The colour is read at each drawing, so a mark follows the sheet's light or dark ink without
  // being built again.
  gtk_style_context_get_color(gtk_widget_get_style_context(GTK_WIDGET(area)), &colour);
  // Moving comes before scaling, so X and Y count in widget pixels. With X 2 and Scale 0.5, a
  // point at 10 lands on 2 + 5 = 7; the other order would give 6.
  cairo_translate(cr, drawing.place.X, drawing.place.Y);
  cairo_scale(cr, drawing.place.Scale, drawing.place.Scale);
  for (const auto& [outline, opacity] : drawing.layers) {
    cairo_new_path(cr);
    rig::gfx::AppendPath(cr, outline);
    // Layer opacity multiplies the ink's own alpha: a 0.4 layer in the light ink of 0.6 is painted
    // at 0.24.
    cairo_set_source_rgba(cr, colour.red, colour.green, colour.blue, colour.alpha * opacity);
    cairo_fill(cr);
  }
}

}  // namespace

// Depends on the flag alone and touches no widget. Class names here must match those the builders
// add, since a misspelt class fails silently.
std::string TodayUi::Sheet(bool dark) {
  std::string ink = dark ? "#f2f2f2" : "#1a1a1a";
  std::string ink2 = dark ? "rgba(255,255,255,0.62)" : "rgba(0,0,0,0.6)";
  std::string card = dark ? "rgba(255,255,255,0.055)" : "#ffffff";
  std::string edge = dark ? "rgba(255,255,255,0.07)" : "rgba(0,0,0,0.06)";
  std::string panel = dark ? "#2a2a2a" : "#fbfbfb";
  std::string floor = dark ? "rgba(255,255,255,0.10)" : "rgba(0,0,0,0.08)";
  std::string shadow = dark ? "0 1px 2px rgba(0,0,0,0.3)" : "0 1px 3px rgba(0,0,0,0.07)";
  // Letter spacing is in pixels and tied to the font size beside it: -0.78 is -0.03 of 26, and
  // 1.32 is 0.12 of 11. Change both together.
  return ".oskel-ink { color: " + ink + "; }\n.oskel-ink2 { color: " + ink2 +
         "; }\n"
         ".oskel-today-headline { font-size: 26px; font-weight: 700; letter-spacing: -0.78px; "
         "color: " +
         ink +
         "; }\n"
         ".oskel-today-body { font-size: 14px; font-weight: 500; color: " +
         ink2 +
         "; }\n"
         ".oskel-today-name { font-size: 15px; font-weight: 600; color: " +
         ink +
         "; }\n"
         ".oskel-today-meta { font-size: 12px; font-weight: 500; color: " +
         ink2 +
         "; }\n"
         ".oskel-today-meta.strong { font-weight: 600; }\n"
         ".oskel-today-meta.small { font-size: 11px; font-feature-settings: \"tnum\"; }\n"
         ".oskel-today-title { font-size: 12px; font-weight: 600; color: " +
         ink +
         "; }\n"
         ".oskel-today-brand { font-size: 13px; font-weight: 600; color: " +
         ink +
         "; }\n"
         ".oskel-today-label { font-size: 11px; font-weight: 600; letter-spacing: 1.32px; "
         "color: " +
         ink2 +
         "; }\n"
         ".oskel-today-label.zh { letter-spacing: 0; }\n"
         ".oskel-today-card { background: " +
         card + "; border: 1px solid " + edge + "; border-radius: 12px; box-shadow: " + shadow +
         "; padding: 12px 12px 14px 12px; }\n"
         ".oskel-today-panel { background: " +
         panel + "; border-left: 1px solid " + edge +
         "; }\n"
         ".oskel-today-floor { background: " +
         floor +
         "; border-radius: 50%; }\n"
         ".oskel-mark { color: " +
         ink2 +
         "; }\n"
         ".oskel-figure-disc { background: " +
         floor +
         "; border-radius: 9999px; }\n"
         "button.oskel-today-plain, button.oskel-today-plain:hover, "
         "button.oskel-today-plain:active { background: transparent; border: none; box-shadow: "
         "none; padding: 0; }\n"
         ".oskel-today-round { min-width: 44px; min-height: 44px; padding: 0; color: " +
         ink2 + "; }\n";
}

void TodayUi::InstallSheet() {
  int dark = Looks::Dark() ? 1 : 0;
  // Cheap to call often: the sheet is built again only when the mode has changed.
  if (installedFor() == dark) return;
  GdkDisplay* display = gdk_display_get_default();
  // Without a display nothing is recorded, so a later call tries again.
  if (!display) return;
  // The old sheet leaves the display first; otherwise one more would pile up with each change of
  // mode.
  if (todayProvider()) {
    gtk_style_context_remove_provider_for_display(display, GTK_STYLE_PROVIDER(todayProvider()));
    g_object_unref(todayProvider());
  }
  todayProvider() = gtk_css_provider_new();
  std::string sheet = Sheet(dark == 1);
  gtk_css_provider_load_from_data(todayProvider(), sheet.c_str(),
                                  static_cast<gssize>(sheet.size()));
  // The raised priority lets these rules win over sheets added at plain application priority,
  // however specific their selectors are.
  gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(todayProvider()),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 2);
  installedFor() = dark;
}

GtkWidget* TodayUi::Headline() {
  GtkWidget* l = todayLabel(std::nullopt, "oskel-today-headline");
  gtk_label_set_wrap(GTK_LABEL(l), TRUE);
  // Tells assistive tools this is a first-level heading; the -1 ends the property list.
  gtk_accessible_update_property(GTK_ACCESSIBLE(l), GTK_ACCESSIBLE_PROPERTY_LEVEL, 1, -1);
  return l;
}

void TodayUi::SetHeadline(GtkWidget* headline, const std::optional<std::string>& value) {
  // No value hides the headline and also clears it, so no old text stays behind in the hidden
  // label.
  gtk_widget_set_visible(headline, value.has_value());
  if (!value) {
    gtk_label_set_text(GTK_LABEL(headline), "");
    return;
  }
  std::string markup;
  for (const auto& run : TodayModel::Parts(*value)) {
    // Runs can hold names from outside, and a bare ampersand or angle bracket would make the
    // markup invalid and leave the label unset.
    char* escaped = g_markup_escape_text(run.Text.c_str(), -1);
    markup +=
        std::string("<span weight=\"") + (run.Bold ? "800" : "700") + "\">" + escaped + "</span>";
    g_free(escaped);
  }
  gtk_label_set_markup(GTK_LABEL(headline), markup.c_str());
  // The accessible name gets the plain form, without the split into runs.
  Ui::Name(headline, TodayModel::Plain(*value));
}

GtkWidget* TodayUi::Body(const std::optional<std::string>& value) {
  GtkWidget* l = todayLabel(value, "oskel-today-body");
  gtk_label_set_wrap(GTK_LABEL(l), TRUE);
  return l;
}

GtkWidget* TodayUi::Name() {
  GtkWidget* l = todayLabel(std::nullopt, "oskel-today-name");
  oneLine(l);
  return l;
}

// Cut to one line; a caller that wants more lines must undo that, as MemberRow does for titles.
GtkWidget* TodayUi::Meta(const std::optional<std::string>& value, bool strong) {
  GtkWidget* l = todayLabel(value, "oskel-today-meta");
  if (strong) gtk_widget_add_css_class(l, "strong");
  oneLine(l);
  return l;
}

GtkWidget* TodayUi::Label() {
  GtkWidget* l = todayLabel(std::nullopt, "oskel-today-label");
  // The language is read once, here, so a label built before a change of language keeps its old
  // spacing.
  if (LabelSpacing(common::L10n::Current()) == 0) gtk_widget_add_css_class(l, "zh");
  return l;
}

// The width is rounded, so 61.5 becomes 62. With the sheet's 50% radius the 10px strip becomes a
// flat ellipse, and clicks pass through it to what lies beneath.
GtkWidget* TodayUi::Floor(double width) {
  GtkWidget* floor = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_add_css_class(floor, "oskel-today-floor");
  gtk_widget_set_size_request(floor, static_cast<int>(std::lround(width)), 10);
  gtk_widget_set_valign(floor, GTK_ALIGN_END);
  gtk_widget_set_halign(floor, GTK_ALIGN_START);
  gtk_widget_set_can_target(floor, FALSE);
  return floor;
}

// A real button rather than a click handler on the content, so the keyboard reaches it too.
GtkWidget* TodayUi::Plain(GtkWidget* content, std::function<void()> action) {
  GtkWidget* b = gtk_button_new();
  gtk_button_set_child(GTK_BUTTON(b), content);
  gtk_widget_add_css_class(b, "flat");
  gtk_widget_add_css_class(b, "oskel-today-plain");
  gtk_widget_set_hexpand(b, TRUE);
  connectClick(b, std::move(action));
  return b;
}

// Shows only an icon, so the label serves as both tooltip and accessible name. The 44px size is
// also in the sheet's round class; keep them equal.
GtkWidget* TodayUi::Round(const std::string& icon, const std::string& label,
                          std::function<void()> action) {
  GtkWidget* image = gtk_image_new_from_icon_name(icon.c_str());
  gtk_image_set_pixel_size(GTK_IMAGE(image), 15);
  GtkWidget* b = gtk_button_new();
  gtk_button_set_child(GTK_BUTTON(b), image);
  Looks::Glass(b, 44);
  gtk_widget_add_css_class(b, "oskel-today-round");
  gtk_widget_set_size_request(b, 44, 44);
  gtk_widget_set_halign(b, GTK_ALIGN_START);
  gtk_widget_set_valign(b, GTK_ALIGN_CENTER);
  gtk_widget_set_tooltip_text(b, label.c_str());
  Ui::Name(b, label);
  connectClick(b, std::move(action));
  return b;
}

// Returns null for a client without a mark, so callers must check before appending.
GtkWidget* TodayUi::Mark(const std::string& client, double size) {
  auto mark = AgentMarks::For(client);
  if (!mark) return nullptr;
  auto drawing = std::make_unique<MarkDrawing>();
  drawing->place = PlaceMark(*mark, size);
  // A layer that is not path data is left out, with those after it.
  try {
    // If reading fails, the widget is still made with the layers read so far, perhaps none, and
    // keeps its place in the row.
    drawing->layers.emplace_back(rig::gfx::SvgPath::Read(mark->Path), 1.0);
    if (mark->Faint) drawing->layers.emplace_back(rig::gfx::SvgPath::Read(*mark->Faint), 0.4);
  } catch (...) {
    Log::Error("agent mark " + client, std::current_exception());
  }
  GtkWidget* area = gtk_drawing_area_new();
  int side = static_cast<int>(std::lround(size));
  gtk_drawing_area_set_content_width(GTK_DRAWING_AREA(area), side);
  gtk_drawing_area_set_content_height(GTK_DRAWING_AREA(area), side);
  gtk_widget_set_size_request(area, side, side);
  gtk_widget_add_css_class(area, "oskel-mark");
  gtk_widget_set_can_target(area, FALSE);
  // The area takes over the drawing and deletes it when it ends or gets another draw function.
  gtk_drawing_area_set_draw_func(
      GTK_DRAWING_AREA(area), drawMark, drawing.release(),
      +[](gpointer data) { delete static_cast<MarkDrawing*>(data); });
  return area;
}

GtkWidget* TodayUi::MemberRow(const TodayMember& member, bool compact) {
  // The words are worked out once, in local time. A row doesn't update itself; a changed member
  // needs a new one.
  auto lines = LinesFor(member, compact, base::TimeZone::Local());
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  GtkWidget* stack = gtk_box_new(GTK_ORIENTATION_VERTICAL, compact ? 1 : 2);
  gtk_widget_set_hexpand(stack, TRUE);
  // Compact rows put the mark beside both lines; full rows put a smaller one inside the first
  // line, so the title below starts at the row's edge.
  if (compact) {
    if (GtkWidget* mark = Mark(member.Client, 14)) {
      // Held at the top, the mark stays level with the first line when there is a second.
      gtk_widget_set_valign(mark, GTK_ALIGN_START);
      gtk_widget_set_margin_top(mark, 1);
      gtk_box_append(GTK_BOX(row), mark);
    }
    GtkWidget* first = todayLabel(lines.First, "oskel-today-title");
    oneLine(first);
    gtk_box_append(GTK_BOX(stack), first);
    if (lines.Second) {
      GtkWidget* second = Meta(lines.Second, false);
      gtk_widget_add_css_class(second, "small");
      gtk_box_append(GTK_BOX(stack), second);
    }
  } else {
    GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    if (GtkWidget* mark = Mark(member.Client, 11)) {
      gtk_widget_set_valign(mark, GTK_ALIGN_CENTER);
      gtk_box_append(GTK_BOX(header), mark);
    }
    GtkWidget* brand = todayLabel(lines.First, "oskel-today-brand");
    oneLine(brand);
    gtk_box_append(GTK_BOX(header), brand);
    gtk_box_append(GTK_BOX(stack), header);
    if (lines.Second) {
      GtkWidget* title = Meta(lines.Second, false);
      // Undoes the single line set by Meta. The limit of two lines works only with wrapping and
      // ellipsizing both on, and breaking inside words keeps a long unbroken title from being cut
      // after one line.
      gtk_label_set_single_line_mode(GTK_LABEL(title), FALSE);
      gtk_label_set_wrap(GTK_LABEL(title), TRUE);
      gtk_label_set_wrap_mode(GTK_LABEL(title), PANGO_WRAP_WORD_CHAR);
      gtk_label_set_lines(GTK_LABEL(title), 2);
      gtk_label_set_ellipsize(GTK_LABEL(title), PANGO_ELLIPSIZE_END);
      gtk_box_append(GTK_BOX(stack), title);
    }
    gtk_widget_set_margin_top(row, 3);
    gtk_widget_set_margin_bottom(row, 3);
  }
  gtk_box_append(GTK_BOX(row), stack);
  // The visible lines may be cut short, so the tooltip text is also given to assistive tools as
  // the row's name.
  gtk_widget_set_tooltip_text(row, lines.Tooltip.c_str());
  Ui::Name(row, lines.Tooltip);
  return row;
}

}  // namespace oskel::settings::gtk
