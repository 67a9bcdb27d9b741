/*
 * Stacks three child widgets inside one box whose custom layout gives the first child the height
 * the other two leave. Measuring and allocating both start from the same width rule and the same
 * gaps, so the height asked for fits the places given out. The layout callbacks get only the
 * widget, so they find their object through a pointer kept on it, and do nothing once that is
 * cleared.
 */
#include "settings/gtk/recruit_layout.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

namespace oskel::settings::gtk {
namespace {

constexpr const char* kLayoutKey = "oskel-recruit-layout";
constexpr double kGap = 12;

RecruitLayout* layoutOf(GtkWidget* widget) {
  return static_cast<RecruitLayout*>(g_object_get_data(G_OBJECT(widget), kLayoutKey));
}

struct Children {
  GtkWidget* stage = nullptr;
  GtkWidget* header = nullptr;
  GtkWidget* cards = nullptr;
};

// The children are told apart by order alone, so a widget added before or between them would shift
// the roles. With fewer than three, `cards` stays null, which the callers test.
Children childrenOf(GtkWidget* widget) {
  Children c;
  c.stage = gtk_widget_get_first_child(widget);
  c.header = c.stage ? gtk_widget_get_next_sibling(c.stage) : nullptr;
  c.cards = c.header ? gtk_widget_get_next_sibling(c.header) : nullptr;
  return c;
}

int heightFor(GtkWidget* child, int width) {
  int min = 0, nat = 0;
  gtk_widget_measure(child, GTK_ORIENTATION_VERTICAL, width, &min, &nat, nullptr, nullptr);
  return nat;
}

// No child may be measured or allocated below its minimum width, so the widest of the three
// minimums is the floor for all of them.
int widestMinimum(const Children& c) {
  int most = 0;
  for (GtkWidget* child : {c.stage, c.header, c.cards}) {
    int min = 0, nat = 0;
    gtk_widget_measure(child, GTK_ORIENTATION_HORIZONTAL, -1, &min, &nat, nullptr, nullptr);
    most = std::max(most, min);
  }
  return most;
}

void measure(GtkWidget* widget, GtkOrientation orientation, int forSize, int* minimum, int* natural,
             int* minimumBaseline, int* naturalBaseline) {
  *minimumBaseline = *naturalBaseline = -1;
  *minimum = *natural = 0;
  auto* layout = layoutOf(widget);
  Children c = childrenOf(widget);
  if (!layout || !c.cards) return;
  int least = widestMinimum(c);
  if (orientation == GTK_ORIENTATION_HORIZONTAL) {
    *minimum = least;
    *natural = std::max(least, 900);
    return;
  }
  // An unbounded width measures as 900.
  int width = std::max(least, forSize < 0 ? 900 : forSize);
  double rest = heightFor(c.header, width) + heightFor(c.cards, width) + 2 * kGap;
  // With a header of 40 and cards of 300, `rest` is 40 + 300 + 24 = 364, and the stage's height is
  // worked out from that. The sum is rounded up so that no fraction of a pixel is missing at the
  // bottom.
  double stage = layout->StageHeight(rest);
  *minimum = *natural = static_cast<int>(std::ceil(stage + rest));
}

void allocateLayout(GtkWidget* widget, int width, int, int) {
  auto* layout = layoutOf(widget);
  Children c = childrenOf(widget);
  if (!layout || !c.cards) return;
  int w = std::max(width, widestMinimum(c));
  int hH = heightFor(c.header, w), cH = heightFor(c.cards, w);
  int stage = static_cast<int>(layout->StageHeight(hH + cH + 2 * kGap));
  GtkAllocation s{0, 0, w, stage};
  gtk_widget_size_allocate(c.stage, &s, -1);
  GtkAllocation h{0, stage + static_cast<int>(kGap), w, hH};
  gtk_widget_size_allocate(c.header, &h, -1);
  GtkAllocation g{0, stage + static_cast<int>(2 * kGap) + hH, w, cH};
  gtk_widget_size_allocate(c.cards, &g, -1);
}

}  // namespace

RecruitLayout::RecruitLayout(GtkWidget* stage, GtkWidget* header, GtkWidget* cards) {
  widget_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  g_object_ref_sink(widget_);
  g_object_set_data(G_OBJECT(widget_), kLayoutKey, this);
  gtk_widget_set_layout_manager(
      widget_,
      gtk_custom_layout_new(
          +[](GtkWidget*) { return GTK_SIZE_REQUEST_HEIGHT_FOR_WIDTH; }, measure, allocateLayout));
  for (GtkWidget* child : {stage, header, cards}) gtk_widget_set_parent(child, widget_);
}

RecruitLayout::~RecruitLayout() {
  // Cleared before the children go, so that a late layout call finds no object instead of a
  // destroyed one.
  g_object_set_data(G_OBJECT(widget_), kLayoutKey, nullptr);
  while (GtkWidget* child = gtk_widget_get_first_child(widget_)) gtk_widget_unparent(child);
  g_object_unref(widget_);
}

void RecruitLayout::SetColumn(double column) {
  // Only a change the column reports as real asks for a new layout.
  if (column_.SetColumn(column)) {
    gtk_widget_queue_resize(widget_);
  }
}

}  // namespace oskel::settings::gtk
