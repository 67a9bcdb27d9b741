/*
 * Implements a GTK widget whose child, under the cairo renderer, is rendered into an image and
 * handed on as one picture. The snapshot function records the child, sizes the image in device
 * pixels, draws it and appends it; with another renderer, or when no picture can be made, the
 * child's own drawing is passed on. The counter rises only when a picture was finished, so it
 * stays at 0 under other renderers.
 */
#include "settings/gtk/kept_drawing.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

struct OskelKeptDrawing {
  GtkWidget parent;
  long made;
};
struct OskelKeptDrawingClass {
  GtkWidgetClass parent;
};

G_DEFINE_TYPE(OskelKeptDrawing, oskel_kept_drawing, GTK_TYPE_WIDGET)

namespace {

// A picture larger than this each way is not worth its memory: the child
// is drawn as it is.
constexpr int kMostSide = 8192;

void keptSnapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
  GtkWidget* child = gtk_widget_get_first_child(widget);
  if (!child) return;
  GtkNative* native = gtk_widget_get_native(widget);
  GskRenderer* renderer = native ? gtk_native_get_renderer(native) : nullptr;
  if (!renderer || !GSK_IS_CAIRO_RENDERER(renderer)) {
    gtk_widget_snapshot_child(widget, child, snapshot);
    return;
  }
  // GTK asks again only when something inside was drawn anew (or moved):
  // the picture is made each time it asks, and shown until the next.
  GtkSnapshot* inner = gtk_snapshot_new();
  gtk_widget_snapshot_child(widget, child, inner);
  GskRenderNode* node = gtk_snapshot_free_to_node(inner);
  // Null when the child draws nothing.
  if (!node) return;
  graphene_rect_t bounds;
  gsk_render_node_get_bounds(node, &bounds);
  const int scale = std::max(1, gtk_widget_get_scale_factor(widget));
  // Rounds outward to whole device pixels so that no edge is cut. At scale 2, an origin of 10.25
  // and a width of 20.5 give x0 = 20 and x1 = 62: 42 pixels, placed at 10 with a width of 21.
  const double x0 = std::floor(bounds.origin.x * scale), y0 = std::floor(bounds.origin.y * scale);
  const double x1 = std::ceil((bounds.origin.x + bounds.size.width) * scale),
               y1 = std::ceil((bounds.origin.y + bounds.size.height) * scale);
  // Tested on the doubles, before the casts to int, so huge bounds do not reach a cast they would
  // overflow.
  const bool fits = x1 - x0 >= 1 && y1 - y0 >= 1 && x1 - x0 <= kMostSide && y1 - y0 <= kMostSide;
  const int width = fits ? static_cast<int>(x1 - x0) : 0,
            height = fits ? static_cast<int>(y1 - y0) : 0;
  cairo_surface_t* picture =
      fits ? cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height) : nullptr;
  if (!picture || cairo_surface_status(picture) != CAIRO_STATUS_SUCCESS) {
    // No picture for it: the child's own drawing is shown.
    if (picture) cairo_surface_destroy(picture);
    gtk_snapshot_append_node(snapshot, node);
    gsk_render_node_unref(node);
    return;
  }
  cairo_t* cr = cairo_create(picture);
  // In this order a point is scaled first and then moved by x0 and y0, which are already in device
  // pixels.
  cairo_translate(cr, -x0, -y0);
  cairo_scale(cr, scale, scale);
  gsk_render_node_draw(node, cr);
  cairo_destroy(cr);
  gsk_render_node_unref(node);
  // Device pixels land one to one on the window's.
  cairo_surface_set_device_scale(picture, scale, scale);
  graphene_rect_t at =
      GRAPHENE_RECT_INIT(static_cast<float>(x0 / scale), static_cast<float>(y0 / scale),
                         static_cast<float>(width) / static_cast<float>(scale),
                         static_cast<float>(height) / static_cast<float>(scale));
  cairo_t* out = gtk_snapshot_append_cairo(snapshot, &at);
  cairo_set_source_surface(out, picture, x0 / scale, y0 / scale);
  cairo_paint(out);
  cairo_destroy(out);
  cairo_surface_destroy(picture);
  ++reinterpret_cast<OskelKeptDrawing*>(widget)->made;
}

}  // namespace

static void oskel_kept_drawing_init(OskelKeptDrawing* self) {
  self->made = 0;
}

static void oskel_kept_drawing_class_init(OskelKeptDrawingClass* klass) {
  GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
  widget->snapshot = keptSnapshot;
  gtk_widget_class_set_layout_manager_type(widget, GTK_TYPE_BIN_LAYOUT);
  // A widget must let go of its children before it is finalized. Dispose can run more than once; a
  // later run finds no child and only chains up.
  G_OBJECT_CLASS(klass)->dispose = +[](GObject* object) {
    while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(object)))
      gtk_widget_unparent(child);
    G_OBJECT_CLASS(oskel_kept_drawing_parent_class)->dispose(object);
  };
}

namespace oskel::settings::gtk {

GtkWidget* KeptDrawing::Around(GtkWidget* child) {
  GtkWidget* holder = GTK_WIDGET(g_object_new(oskel_kept_drawing_get_type(), nullptr));
  // The holder takes over the child's floating reference, so the child must have no parent yet.
  gtk_widget_set_parent(child, holder);
  return holder;
}

long KeptDrawing::PicturesMade(GtkWidget* holder) {
  if (!holder || !G_TYPE_CHECK_INSTANCE_TYPE(holder, oskel_kept_drawing_get_type())) return 0;
  return reinterpret_cast<OskelKeptDrawing*>(holder)->made;
}

}  // namespace oskel::settings::gtk
