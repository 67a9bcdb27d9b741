/*
 * Builds the widgets that settings pages are made of and turns finished widgets back into text for
 * dumps. A page is a scroller around a column with its own layout functions, and sections of cards
 * go into the body inside it. Names, help texts and widths hang on the widgets as GObject data,
 * written while building and read back by the describing methods, so they last as long as their
 * widget. Callbacks are moved to the heap and belong to their signal connection. The describing
 * methods read current allocations, so boxes and line heights mean something only after layout.
 */
#include "settings/gtk/ui.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

#include "common/text/l10n.h"
#include "settings/gtk/looks.h"
#include "settings/gtk/ui_guard.h"
#include "settings/logic/ui_dumps.h"

namespace oskel::settings::gtk {
namespace {

constexpr const char* kWidthKey = "oskel-content-width";
constexpr const char* kNameKey = "oskel-name";
constexpr const char* kHelpKey = "oskel-help";

// Falls back to 680 for a column that carries no width of its own.
double contentWidthOf(GtkWidget* column) {
  auto* w = static_cast<double*>(g_object_get_data(G_OBJECT(column), kWidthKey));
  return w ? *w : 680;
}

// The page column: as wide as the viewer, at most the content width plus
// its paddings, centred.
void measureColumn(GtkWidget* column, GtkOrientation orientation, int forSize, int* minimum,
                   int* natural, int* minimumBaseline, int* naturalBaseline) {
  *minimum = *natural = 0;
  *minimumBaseline = *naturalBaseline = -1;
  GtkWidget* child = gtk_widget_get_first_child(column);
  if (!child) return;
  // 56 is the body's start and end margins from Page, 28 each; change them together. A content
  // width of 680 gives a column of 736.
  double most = contentWidthOf(column) + 56;
  if (orientation == GTK_ORIENTATION_HORIZONTAL) {
    int min = 0, nat = 0;
    gtk_widget_measure(child, orientation, -1, &min, &nat, nullptr, nullptr);
    *minimum = min;
    *natural = std::max(min, static_cast<int>(most));
  } else {
    // GTK passes a negative size when the width is still open, so the full width is assumed then.
    // Otherwise the width must be worked out as in allocateColumn, or the height would be measured
    // for text wrapped at another width.
    int width = forSize < 0 ? static_cast<int>(most)
                            : static_cast<int>(UiDumps::PageBodyWidth(forSize, most - 56));
    int min = 0, nat = 0;
    gtk_widget_measure(child, GTK_ORIENTATION_HORIZONTAL, -1, &min, &nat, nullptr, nullptr);
    // The child is never measured for less than its own minimum width, the same floor that
    // allocateColumn applies.
    gtk_widget_measure(child, orientation, std::max(width, min), minimum, natural, nullptr,
                       nullptr);
  }
}

// Gives the child its capped width and splits the rest evenly: a child of 736 in a column of 1000
// starts at 132.
void allocateColumn(GtkWidget* column, int width, int height, int) {
  GtkWidget* child = gtk_widget_get_first_child(column);
  if (!child) return;
  int min = 0, nat = 0;
  gtk_widget_measure(child, GTK_ORIENTATION_HORIZONTAL, -1, &min, &nat, nullptr, nullptr);
  int w = std::max(min, static_cast<int>(UiDumps::PageBodyWidth(width, contentWidthOf(column))));
  // When the child's minimum is wider than the column, the offset stays at 0, so the overflow
  // falls at the end and not on both sides.
  GtkAllocation box{std::max(0, (width - w) / 2), 0, w, height};
  gtk_widget_size_allocate(child, &box, -1);
}

// A start-aligned label; a null css adds no class.
GtkWidget* label(const std::string& text, const char* css) {
  GtkWidget* l = gtk_label_new(text.c_str());
  gtk_label_set_xalign(GTK_LABEL(l), 0);
  if (css) gtk_widget_add_css_class(l, css);
  return l;
}

// Names a GTK role for the dumps. A switch counts as a button, and a role not listed here comes
// out as "Group".
std::string roleName(GtkAccessibleRole role) {
  switch (role) {
    case GTK_ACCESSIBLE_ROLE_BUTTON:
    case GTK_ACCESSIBLE_ROLE_SWITCH:
      return "Button";
    case GTK_ACCESSIBLE_ROLE_LABEL:
      return "Text";
    case GTK_ACCESSIBLE_ROLE_CHECKBOX:
      return "CheckBox";
    case GTK_ACCESSIBLE_ROLE_COMBO_BOX:
      return "ComboBox";
    case GTK_ACCESSIBLE_ROLE_SLIDER:
      return "Slider";
    case GTK_ACCESSIBLE_ROLE_IMG:
      return "Image";
    case GTK_ACCESSIBLE_ROLE_LINK:
      return "Hyperlink";
    default:
      return "Group";
  }
}

// Reads a string kept by Name or Help; a widget without one gives an empty string. The key must
// hold text, since the pointer is cast unchecked.
std::string dataText(GtkWidget* widget, const char* key) {
  auto* text = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), key));
  return text ? text : "";
}

}  // namespace

// None and an empty text both hide the line, so it takes neither height nor box spacing and the
// header is centred alone.
void Card::SetDetail(const std::optional<std::string>& detail) const {
  std::string text = detail.value_or("");
  gtk_label_set_text(GTK_LABEL(Line), text.c_str());
  gtk_widget_set_visible(Line, !text.empty());
}

// Returns the viewer, to be placed in the window, and the body, to be filled with the page's
// content.
std::pair<GtkWidget*, GtkWidget*> Ui::Page(const std::string& name, double contentWidth) {
  GtkWidget* body = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_widget_set_margin_start(body, 28);
  gtk_widget_set_margin_end(body, 28);
  gtk_widget_set_margin_top(body, 8);
  gtk_widget_set_margin_bottom(body, 40);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // The column owns this copy of the width; it is deleted when the column is destroyed or the key
  // is set again.
  g_object_set_data_full(
      G_OBJECT(column), kWidthKey, new double(contentWidth),
      +[](gpointer p) { delete static_cast<double*>(p); });
  // Replaces the box's own layout. Both layout functions handle just the first child, so further
  // content belongs in the body.
  gtk_widget_set_layout_manager(column,
                                gtk_custom_layout_new(nullptr, measureColumn, allocateColumn));
  gtk_box_append(GTK_BOX(column), body);
  GtkWidget* viewer = gtk_scrolled_window_new();
  // Without horizontal scrolling the viewer takes on the column's minimum width, and content has
  // to wrap to get narrower.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(viewer), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(viewer), column);
  gtk_widget_set_vexpand(viewer, TRUE);
  gtk_widget_set_hexpand(viewer, TRUE);
  Name(viewer, name);
  return {viewer, body};
}

GtkWidget* Ui::Section(const std::optional<std::string>& title,
                       const std::vector<GtkWidget*>& rows) {
  GtkWidget* section = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  if (title) {
    GtkWidget* heading = label(*title, Looks::kBodyStrong);
    gtk_widget_set_margin_bottom(heading, 2);
    gtk_widget_set_margin_top(heading, 16);
    gtk_accessible_update_property(GTK_ACCESSIBLE(heading), GTK_ACCESSIBLE_PROPERTY_LEVEL, 2, -1);
    gtk_box_append(GTK_BOX(section), heading);
  }
  // Lines go between rows, not around them: three rows get two, a single row none.
  bool first = true;
  for (GtkWidget* row : rows) {
    if (!first) gtk_box_append(GTK_BOX(section), Hairline());
    first = false;
    gtk_box_append(GTK_BOX(section), row);
  }
  return section;
}

// The control may be null, which leaves a card of texts alone. The texts expand, and so push the
// control to the far edge.
Card Ui::MakeCard(const std::string& title, const std::optional<std::string>& detail,
                  GtkWidget* control) {
  Card card;
  GtkWidget* grid = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  card.Texts = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_widget_set_valign(card.Texts, GTK_ALIGN_CENTER);
  gtk_widget_set_hexpand(card.Texts, TRUE);
  card.Header = label(title, Looks::kBody);
  gtk_label_set_wrap(GTK_LABEL(card.Header), TRUE);
  gtk_box_append(GTK_BOX(card.Texts), card.Header);
  card.Line = Secondary("");
  // Caps the natural width, so a long detail wraps instead of asking for one wide line.
  gtk_label_set_max_width_chars(GTK_LABEL(card.Line), 60);
  gtk_widget_set_halign(card.Line, GTK_ALIGN_START);
  gtk_box_append(GTK_BOX(card.Texts), card.Line);
  card.SetDetail(detail);
  gtk_box_append(GTK_BOX(grid), card.Texts);
  if (control) {
    gtk_widget_set_margin_start(control, 16);
    gtk_widget_set_valign(control, GTK_ALIGN_CENTER);
    gtk_widget_set_halign(control, GTK_ALIGN_END);
    gtk_box_append(GTK_BOX(grid), control);
  }
  gtk_widget_set_margin_top(grid, 10);
  gtk_widget_set_margin_bottom(grid, 10);
  // Margins are not part of the size request, so a row takes at least 24 + 10 + 10 = 44 in height.
  gtk_widget_set_size_request(grid, -1, 24);
  card.Root = grid;
  return card;
}

// The state is set before the caller can connect a handler, so building the switch reports no
// change.
GtkWidget* Ui::Switch(bool on, const std::string& name) {
  GtkWidget* s = gtk_switch_new();
  gtk_switch_set_active(GTK_SWITCH(s), on ? TRUE : FALSE);
  Name(s, name);
  return s;
}

GtkWidget* Ui::Button(const std::string& text, bool accent, std::function<void()> click) {
  GtkWidget* b = gtk_button_new_with_label(text.c_str());
  if (accent) gtk_widget_add_css_class(b, "suggested-action");
  Name(b, text);
  // The copy outlives this call and is freed by the closure's notify when the handler is
  // disconnected or the button goes away.
  auto* action = new std::function<void()>(std::move(click));
  g_signal_connect_data(
      b, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
        auto* f = static_cast<std::function<void()>*>(data);
        // Calling an empty std::function would throw, so a button made without an action ignores
        // its click.
        if (*f) UiGuard::Call("button click", *f);
      }),
      action, +[](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
      GConnectFlags(0));
  return b;
}

GtkWidget* Ui::Secondary(const std::string& text) {
  GtkWidget* l = label(text, Looks::kSecondaryCaption);
  gtk_label_set_wrap(GTK_LABEL(l), TRUE);
  return l;
}

// Unlike Secondary it does not wrap, so its whole text counts towards the minimum width.
GtkWidget* Ui::Quiet(const std::string& text) {
  GtkWidget* l = label(text, Looks::kSecondaryBody);
  gtk_widget_set_valign(l, GTK_ALIGN_CENTER);
  return l;
}

GtkWidget* Ui::Footer(const std::string& text) {
  GtkWidget* l = Secondary(text);
  gtk_widget_set_margin_start(l, 1);
  gtk_widget_set_margin_top(l, 8);
  return l;
}

GtkWidget* Ui::Hairline() {
  GtkWidget* line = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_widget_add_css_class(line, "oskel-hairline");
  return line;
}

// Keeps a copy on the widget besides telling the accessibility layer, because NameOf reads the
// name back from there. Naming again frees the former copy.
void Ui::Name(GtkWidget* widget, const std::string& name) {
  g_object_set_data_full(G_OBJECT(widget), kNameKey, g_strdup(name.c_str()), g_free);
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 name.c_str(), -1);
}

// The name given by Name wins, then a label's text, then a button's label. A button whose child is
// not a plain label has none, which gives an empty string.
std::string Ui::NameOf(GtkWidget* widget) {
  std::string name = dataText(widget, kNameKey);
  if (name.empty() && GTK_IS_LABEL(widget)) return gtk_label_get_text(GTK_LABEL(widget));
  if (name.empty() && GTK_IS_BUTTON(widget)) {
    const char* text = gtk_button_get_label(GTK_BUTTON(widget));
    return text ? text : "";
  }
  return name;
}

void Ui::Help(GtkWidget* widget, const std::string& help) {
  g_object_set_data_full(G_OBJECT(widget), kHelpKey, g_strdup(help.c_str()), g_free);
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                 help.c_str(), -1);
  gtk_widget_set_tooltip_text(widget, help.c_str());
}

// Swapping puts the data first, so this one handler fits signals with different arguments, which
// it ignores. It returns nothing, so the signal must not expect a result.
void Ui::Connect(void* object, const char* signal, std::function<void()> action) {
  auto* f = new std::function<void()>(std::move(action));
  g_signal_connect_data(
      object, signal, G_CALLBACK(+[](gpointer data) {
        UiGuard::Call("signal", *static_cast<std::function<void()>*>(data));
      }),
      f, +[](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
      G_CONNECT_SWAPPED);
}

std::string Ui::Box(GtkWidget* element, GtkWidget* reference) {
  graphene_point_t at = GRAPHENE_POINT_INIT(0, 0), out;
  // The point cannot be computed when the two widgets share no ancestor; the position is then
  // given as 0, 0.
  if (!gtk_widget_compute_point(element, reference, &at, &out)) out = at;
  return UiDumps::Box(gtk_widget_get_width(element), gtk_widget_get_height(element), out.x, out.y);
}

// Pango keeps the font size in points times PANGO_SCALE; at 96 dpi, 10.5 points become 14 pixels.
// A hidden label counts with height 0.
std::string Ui::Lines(GtkWidget* label) {
  double fontSize = 14;
  if (PangoContext* context = gtk_widget_get_pango_context(label))
    if (auto* font = pango_context_get_font_description(context))
      fontSize = pango_font_description_get_size(font) / static_cast<double>(PANGO_SCALE) * 96 / 72;
  double height = gtk_widget_get_visible(label) ? gtk_widget_get_height(label) : 0;
  return UiDumps::Lines(height, fontSize, 0);
}

std::string Ui::Automation(GtkWidget* element) {
  if (!element) return "[no automation peer]";
  return UiDumps::Automation(roleName(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(element))),
                             NameOf(element), dataText(element, kHelpKey),
                             gtk_widget_get_focusable(element) && gtk_widget_is_sensitive(element));
}

// Every box is relative to the card's root, so the root's own box starts at 0, 0.
std::string Ui::Describe(const Card& card, GtkWidget* control) {
  return "card " + Box(card.Root, card.Root) + "; icon none; header " +
         Box(card.Header, card.Root) + " " + Lines(card.Header) + "; line " +
         Box(card.Line, card.Root) + " " + Lines(card.Line) + "; control " +
         Box(control, card.Root) + " " + Automation(control);
}

// A widget counts as inside itself, and a null element is inside nothing.
bool Ui::IsInside(GtkWidget* element, GtkWidget* ancestor) {
  for (GtkWidget* w = element; w; w = gtk_widget_get_parent(w))
    if (w == ancestor) return true;
  return false;
}

// Walks the real keyboard focus through the root, so it drops the window's present focus and
// leaves it moved. A root that is not in a window gives an empty string.
std::string Ui::TabOrder(GtkWidget* root) {
  GtkRoot* top = gtk_widget_get_root(root);
  if (!top) return "";
  gtk_root_set_focus(top, nullptr);
  std::string text;
  GtkWidget* last = nullptr;
  for (int i = 0; i < UiDumps::kTabOrderLimit; ++i) {
    if (!gtk_widget_child_focus(root, GTK_DIR_TAB_FORWARD)) break;
    GtkWidget* focus = gtk_root_get_focus(top);
    // Stops when focus is gone, stays on the same widget or leaves the root; the limit on the loop
    // ends a walk that cycles through several widgets.
    if (!focus || focus == last || !IsInside(focus, root)) break;
    // A button's label takes no focus of its own: the stop is the control.
    text += (text.empty() ? "" : " -> ") + Automation(focus);
    last = focus;
  }
  return text;
}

namespace {
constexpr const char* kDecodedWidthKey = "oskel-decoded-width";

// Collects depth first, a parent before its children. Missing data reads as 0, so widgets without
// a noted width are skipped.
void decodedWidths(GtkWidget* widget, std::vector<std::int32_t>& widths) {
  if (auto width = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), kDecodedWidthKey));
      width > 0)
    widths.push_back(width);
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
       child = gtk_widget_get_next_sibling(child))
    decodedWidths(child, widths);
}
}  // namespace

void Ui::NoteDecodedWidth(GtkWidget* picture, int width) {
  // The number is stored in the pointer itself, so nothing has to be freed. A negative width
  // becomes 0, which reads as not noted.
  g_object_set_data(G_OBJECT(picture), kDecodedWidthKey, GINT_TO_POINTER(std::max(0, width)));
}

// A null root is passed on as an empty list.
std::string Ui::DecodedWidths(GtkWidget* root) {
  std::vector<std::int32_t> widths;
  if (root) decodedWidths(root, widths);
  return UiDumps::DecodedWidths(std::move(widths));
}

}  // namespace oskel::settings::gtk
