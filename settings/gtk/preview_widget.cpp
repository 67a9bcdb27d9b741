#include "settings/gtk/preview_widget.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "settings/gtk/composition_view.h"
#include "settings/gtk/glib_queue.h"
#include "settings/gtk/ui_guard.h"
#include "settings/logic/settings_log.h"

namespace oskel::settings::gtk {
namespace {

constexpr const char* kSelfKey = "oskel-preview-widget";

// The host fills its one child to its own size and asks for nothing.
void measureHost(GtkWidget*, GtkOrientation, int, int* minimum, int* natural, int* minimumBaseline,
                 int* naturalBaseline) {
  *minimum = *natural = 0;
  *minimumBaseline = *naturalBaseline = -1;
}

void allocateHost(GtkWidget* widget, int width, int height, int) {
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
       child = gtk_widget_get_next_sibling(child)) {
    GtkAllocation all{0, 0, width, height};
    gtk_widget_size_allocate(child, &all, -1);
  }
  if (auto* self = static_cast<PreviewWidget*>(g_object_get_data(G_OBJECT(widget), kSelfKey)))
    self->Allocated(width, height);
}

// A whole PNG ends with its IEND chunk; a file cut short (a picture child
// ended while writing) does not, and decoders show what they got of it.
bool endsWhole(const std::string& file) {
  static constexpr unsigned char kEnd[12] = {0,   0,   0,    0,    'I',  'E',
                                             'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in || in.tellg() < static_cast<std::streamoff>(sizeof kEnd)) return false;
  in.seekg(-static_cast<std::streamoff>(sizeof kEnd), std::ios::end);
  unsigned char tail[sizeof kEnd] = {};
  in.read(reinterpret_cast<char*>(tail), sizeof tail);
  return in && std::equal(std::begin(tail), std::end(tail), std::begin(kEnd));
}

void drawDisc(GtkDrawingArea*, cairo_t* cr, int width, int height, gpointer data) {
  double diameter = *static_cast<double*>(data);
  double side = std::min(width, height);
  // The disc keeps its share of the square the preview draws in.
  double d = diameter * side;
  cairo_set_source_rgba(cr, 0.5, 0.5, 0.5, 40 / 255.0);
  cairo_arc(cr, width / 2.0, height / 2.0, d / 2, 0, 2 * M_PI);
  cairo_fill(cr);
}

}  // namespace

PreviewWidget::PreviewWidget(double size, rig::comp::Compositor* compositor, GlibQueue* queue)
    : size_(size > 0 ? size : 1), compositor_(compositor), queue_(queue) {
  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  g_object_ref_sink(box_);
  gtk_widget_set_layout_manager(box_, gtk_custom_layout_new(nullptr, measureHost, allocateHost));
  gtk_widget_set_can_target(box_, FALSE);
  gtk_widget_set_overflow(box_, GTK_OVERFLOW_HIDDEN);
  g_object_set_data(G_OBJECT(box_), kSelfKey, this);
}

PreviewWidget::~PreviewWidget() {
  g_object_set_data(G_OBJECT(box_), kSelfKey, nullptr);
  slot_.reset();
  Put(nullptr);
  view_.reset();
  g_object_unref(box_);
}

void PreviewWidget::Put(GtkWidget* child) {
  while (GtkWidget* old = gtk_widget_get_first_child(box_)) gtk_widget_unparent(old);
  if (child) gtk_widget_set_parent(child, box_);
}

void PreviewWidget::Show(const rig::comp::ObjectRef& visual) {
  if (!compositor_ || !queue_) return Clear();
  if (!view_) {
    view_ = std::make_unique<CompositionView>(*compositor_, *queue_);
    slot_ = view_->Slot(0, 0, size_);
  }
  decoded_ = 0;
  if (gtk_widget_get_parent(view_->Widget()) != box_) Put(view_->Widget());
  slot_->Show(visual);
  scaled_ = 0;
  Allocated(gtk_widget_get_width(box_), gtk_widget_get_height(box_));
}

void PreviewWidget::Allocated(int width, int height) {
  // A live character's square is drawn scaled to the host's size.
  if (!view_ || width <= 0 || height <= 0) return;
  float k = static_cast<float>(std::min(width, height) / size_);
  if (k == scaled_) return;
  scaled_ = k;
  view_->Host().Content()->Set(rig::comp::prop::Scale, rig::comp::Vector3{k, k, 1});
  view_->Invalidate();
}

void PreviewWidget::ShowPlaceholder(double diameter) {
  decoded_ = 0;
  disc_ = diameter / size_;
  GtkWidget* area = gtk_drawing_area_new();
  gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(area), drawDisc, &disc_, nullptr);
  Put(area);
}

void PreviewWidget::ShowPicture(const std::string& file, double, int pixels) {
  // Decoded at the size it shows in device pixels: no larger picture is
  // held, none is scaled up.
  int side = std::max(1, pixels);
  if (!endsWhole(file)) {
    Log::Line("previews: " + file + " is not a whole picture");
    return Clear();
  }
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_scale(file.c_str(), side, side, TRUE, &error);
  // A picture cut short decodes in part and says so: none is shown.
  if (!pixbuf || error) {
    Log::Line("previews: " + file + " could not be read (" +
              std::string(error ? error->message : "no picture") + ")");
    if (error) g_error_free(error);
    if (pixbuf) g_object_unref(pixbuf);
    return Clear();
  }
  GdkTexture* texture = gdk_texture_new_for_pixbuf(pixbuf);
  decoded_ = gdk_pixbuf_get_width(pixbuf);
  g_object_unref(pixbuf);
  GtkWidget* picture = gtk_picture_new_for_paintable(GDK_PAINTABLE(texture));
  g_object_unref(texture);
  gtk_picture_set_can_shrink(GTK_PICTURE(picture), TRUE);
  gtk_picture_set_content_fit(GTK_PICTURE(picture), GTK_CONTENT_FIT_CONTAIN);
  Put(picture);
}

void PreviewWidget::Clear() {
  decoded_ = 0;
  Put(nullptr);
}

bool PreviewWidget::Loaded() const {
  return gtk_widget_get_mapped(box_);
}

void PreviewWidget::WhenLoaded(std::function<void()> loaded) {
  auto* f = new std::function<void()>(std::move(loaded));
  // Runs once: the handler goes with its first call.
  g_signal_connect_data(
      box_, "map", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
        auto run = *static_cast<std::function<void()>*>(data);
        g_signal_handlers_disconnect_by_data(widget, data);
        UiGuard::Call("preview host shown", run);
      }),
      f, +[](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
      GConnectFlags(0));
}

}  // namespace oskel::settings::gtk
