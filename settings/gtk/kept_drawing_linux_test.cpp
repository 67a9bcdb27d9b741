// The kept drawing on a private X server (GTK's cairo renderer): its child
// is drawn once into a picture while a sibling is drawn at every frame,
// again when the child changes, and it shows what the child shows.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <vector>

#include "settings/gtk/kept_drawing.h"

// Last: it brings Xlib, whose macros clash with our names.
#include "settings/gtk/display_linux_test_support.h"

namespace oskel::settings::gtk {
namespace {

using testing::Display;

// The widget as a paintable draws it, in an image of its size.
std::vector<unsigned char> Drawn(GtkWidget* widget) {
  int w = gtk_widget_get_width(widget), h = gtk_widget_get_height(widget);
  GdkPaintable* paintable = gtk_widget_paintable_new(widget);
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snapshot, w, h);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (node) {
    cairo_t* cr = cairo_create(image);
    gsk_render_node_draw(node, cr);
    cairo_destroy(cr);
    gsk_render_node_unref(node);
  }
  cairo_surface_flush(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  std::vector<unsigned char> bytes(data, data + cairo_image_surface_get_stride(image) * h);
  cairo_surface_destroy(image);
  g_object_unref(paintable);
  return bytes;
}

TEST(KeptDrawing, DrawsItsChildOnceWhileASiblingMovesAndAgainWhenItChanges) {
  OSKEL_NEED_DISPLAY();
  GtkWidget* window = gtk_window_new();
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  GtkWidget* controls = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  GtkWidget* label = gtk_label_new("Surface");
  gtk_box_append(GTK_BOX(controls), label);
  gtk_box_append(GTK_BOX(controls), gtk_button_new_with_label("Restore default"));
  gtk_box_append(GTK_BOX(controls), gtk_switch_new());
  GtkWidget* kept = KeptDrawing::Around(controls);
  // The stage beside it: drawn anew at every frame.
  GtkWidget* stage = gtk_drawing_area_new();
  gtk_widget_set_size_request(stage, 200, 60);
  static long stageDrawn = 0;
  stageDrawn = 0;
  gtk_drawing_area_set_draw_func(
      GTK_DRAWING_AREA(stage),
      +[](GtkDrawingArea*, cairo_t* cr, int w, int h, gpointer) {
        cairo_set_source_rgb(cr, 0.1 * (++stageDrawn % 10), 0.3, 0.6);
        cairo_rectangle(cr, 0, 0, w, h);
        cairo_fill(cr);
      },
      nullptr, nullptr);
  gtk_widget_add_tick_callback(
      stage,
      +[](GtkWidget* w, GdkFrameClock*, gpointer) -> gboolean {
        gtk_widget_queue_draw(w);
        return G_SOURCE_CONTINUE;
      },
      nullptr, nullptr);
  gtk_box_append(GTK_BOX(column), stage);
  gtk_box_append(GTK_BOX(column), kept);
  gtk_window_set_child(GTK_WINDOW(window), column);
  gtk_window_present(GTK_WINDOW(window));
  ASSERT_TRUE(
      Display::Until([&] { return stageDrawn > 3 && KeptDrawing::PicturesMade(kept) > 0; }));
  ASSERT_TRUE(GSK_IS_CAIRO_RENDERER(gtk_native_get_renderer(GTK_NATIVE(window))));

  long made = KeptDrawing::PicturesMade(kept), drawn = stageDrawn;
  ASSERT_TRUE(Display::Until([&] { return stageDrawn > drawn + 10; }));
  EXPECT_EQ(KeptDrawing::PicturesMade(kept), made) << "drawn again while only its sibling moved";

  EXPECT_EQ(Drawn(kept), Drawn(controls)) << "the picture shows other pixels than its child";
  made = KeptDrawing::PicturesMade(kept);
  gtk_label_set_text(GTK_LABEL(label), "Surface, changed");
  ASSERT_TRUE(Display::Until([&] { return KeptDrawing::PicturesMade(kept) > made; }));
  EXPECT_EQ(Drawn(kept), Drawn(controls));
  gtk_window_destroy(GTK_WINDOW(window));
}

}  // namespace
}  // namespace oskel::settings::gtk
