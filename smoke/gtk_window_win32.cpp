// Opens a GTK 4 window with a label, a button and an entry (English and
// Chinese), waits until it has drawn, takes a picture of it through the
// window's renderer and checks that the picture is not blank and that the
// label found a glyph for every character.
//
// Usage: smoke_gtk_window <out.png>

#include <gtk/gtk.h>

#include <string>

#include "rig/gfx/fonts/font_setup.h"
#include "smoke/smoke_check.h"

namespace {

struct Run {
  GtkWidget* Window = nullptr;
  GtkWidget* Label = nullptr;
  const char* Out = nullptr;
  int Result = 1;
  bool Painted = false;
  bool Done = false;
  std::string Failure = "the window did not draw";
};

int Snapshot(Run& run) {
  using oskel::smoke::Fail;
  int w = gtk_widget_get_width(run.Window), h = gtk_widget_get_height(run.Window);
  if (w <= 0 || h <= 0) return Fail("the window has no size");
  GdkPaintable* paintable = gtk_widget_paintable_new(run.Window);
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snapshot), w, h);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  g_object_unref(paintable);
  if (node == nullptr) return Fail("the window's snapshot is empty");
  GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(run.Window));
  graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, float(w), float(h));
  GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &bounds);
  gsk_render_node_unref(node);
  int result = 0;
  if (!gdk_texture_save_to_png(texture, run.Out))
    result = Fail(std::string("cannot write ") + run.Out);
  int tw = gdk_texture_get_width(texture), th = gdk_texture_get_height(texture);
  std::string pixels(std::size_t(tw) * std::size_t(th) * 4, '\0');
  gdk_texture_download(texture, reinterpret_cast<guchar*>(pixels.data()), std::size_t(tw) * 4);
  g_object_unref(texture);
  double ink =
      oskel::smoke::InkShare(reinterpret_cast<const unsigned char*>(pixels.data()), tw, th, tw * 4);
  g_print("picture %dx%d, %.1f %% of it ink\n", tw, th, ink * 100);
  if (ink < 0.01) result = Fail("the window's picture is blank");
  int unknown = pango_layout_get_unknown_glyphs_count(gtk_label_get_layout(GTK_LABEL(run.Label)));
  if (unknown != 0)
    result = Fail("the label has " + std::to_string(unknown) + " characters without a glyph");
  return result;
}

gboolean AfterDraw(gpointer data) {
  Run& run = *static_cast<Run*>(data);
  run.Result = Snapshot(run);
  run.Failure.clear();
  run.Done = true;
  return G_SOURCE_REMOVE;
}

void OnAfterPaint(GdkFrameClock*, gpointer data) {
  Run& run = *static_cast<Run*>(data);
  if (run.Painted) return;
  run.Painted = true;
  g_idle_add(AfterDraw, data);
}

// The picture is taken from the idle after the first paint of the mapped
// window, when its widgets have their sizes.
void OnMapped(GtkWidget* window, gpointer data) {
  g_signal_connect(gtk_widget_get_frame_clock(window), "after-paint", G_CALLBACK(OnAfterPaint),
                   data);
}

gboolean GiveUp(gpointer data) {
  static_cast<Run*>(data)->Done = true;
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  using oskel::smoke::Fail;
  if (argc != 2) return Fail("usage: smoke_gtk_window <out.png>");
  if (oskel::rig::gfx::PrepareTextFonts().empty())
    return Fail("no fonts folder with its fonts.conf");
  if (!gtk_init_check()) return Fail("GTK cannot start (no display?)");
  Run run;
  run.Out = argv[1];
  run.Window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(run.Window), "Oskel smoke");
  gtk_window_set_default_size(GTK_WINDOW(run.Window), 320, 160);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_widget_set_margin_start(box, 12);
  gtk_widget_set_margin_end(box, 12);
  gtk_widget_set_margin_top(box, 12);
  gtk_widget_set_margin_bottom(box, 12);
  run.Label = gtk_label_new("Agents at work · 智能体正在工作");
  gtk_box_append(GTK_BOX(box), run.Label);
  gtk_box_append(GTK_BOX(box), gtk_button_new_with_label("Open settings 打开设置"));
  GtkWidget* entry = gtk_entry_new();
  gtk_editable_set_text(GTK_EDITABLE(entry), "Claude Code 中文");
  gtk_box_append(GTK_BOX(box), entry);
  gtk_window_set_child(GTK_WINDOW(run.Window), box);
  g_signal_connect(run.Window, "map", G_CALLBACK(OnMapped), &run);
  gtk_window_present(GTK_WINDOW(run.Window));
  // A generous ceiling for a busy machine; a window draws in about a second.
  g_timeout_add_seconds(120, GiveUp, &run);
  while (!run.Done) g_main_context_iteration(nullptr, TRUE);
  gtk_window_destroy(GTK_WINDOW(run.Window));
  if (!run.Failure.empty()) return Fail(run.Failure);
  return run.Result;
}
