/*
 * Fits one character into a GTK box by swapping what the box holds: a composition view with a live
 * visual, a decoded picture or a styled disc. The calls that show something first go through
 * Empty, then put in their content and name it in `showing_`. Without fill, sizes come from size
 * requests; with fill they come from the allocation, which allocateHost turns into child boxes and
 * hands to Allocated for the live character's scale. The layout callbacks are plain functions that
 * find their host through a pointer stored on the box.
 */
#include "settings/gtk/figure_host.h"

#include <gtk/gtk.h>

#include <cmath>

#include "rig/gfx/cairo_renderer.h"
#include "settings/gtk/desktop_picture.h"
#include "settings/gtk/ui.h"

namespace oskel::settings::gtk {
namespace {

// Bounds the width and the scaled height in Decode; at four bytes a pixel, 4096 × 4096 takes 64
// MiB.
constexpr int kMostPixels = 4096;
constexpr const char* kHostKey = "oskel-figure-host";

// Null once the destructor has cleared the key, so callers check it.
FigureHost* hostOf(GtkWidget* widget) {
  return static_cast<FigureHost*>(g_object_get_data(G_OBJECT(widget), kHostKey));
}

// One child at a time, centred in the square.
void measureHost(GtkWidget* widget, GtkOrientation orientation, int, int* minimum, int* natural,
                 int* minimumBaseline, int* naturalBaseline) {
  // The size request alone decides, so a large child cannot make the host grow. An unset request
  // is -1, which becomes 0 below.
  int w = 0, h = 0;
  gtk_widget_get_size_request(widget, &w, &h);
  *minimum = *natural = std::max(0, orientation == GTK_ORIENTATION_HORIZONTAL ? w : h);
  *minimumBaseline = *naturalBaseline = -1;
}

void allocateHost(GtkWidget* widget, int width, int height, int) {
  auto* host = hostOf(widget);
  const bool fill = host && host->Filling();
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
       child = gtk_widget_get_next_sibling(child)) {
    int w = 0, h = 0;
    gtk_widget_get_size_request(child, &w, &h);
    if (fill) {
      // Filling: what shows takes the whole square, a disc its share of it.
      double share = host->Showing() == "disc" && host->Size() > 0
                         ? std::min(1.0, host->Disc() / host->Size())
                         : 1.0;
      // A disc of 100 in a host drawn at 200 has a share of 0.5: in a 300 × 260 allocation it gets
      // 130 × 130.
      w = h = static_cast<int>(std::lround(std::min(width, height) * share));
    }
    // A child without a size request gets the whole allocation.
    if (w <= 0) w = width;
    if (h <= 0) h = height;
    GtkAllocation box{(width - w) / 2, (height - h) / 2, w, h};
    gtk_widget_size_allocate(child, &box, -1);
  }
  // The live character's scale depends on this size, so it is set anew after each layout.
  if (host) host->Allocated(width, height);
}

// A slot keeps its own size; its children are centred over it, a floor
// (a child with that style) lies along its bottom edge instead.
void measureSlot(GtkWidget* widget, GtkOrientation orientation, int, int* minimum, int* natural,
                 int* minimumBaseline, int* naturalBaseline) {
  int w = 0, h = 0;
  gtk_widget_get_size_request(widget, &w, &h);
  *minimum = *natural = std::max(0, orientation == GTK_ORIENTATION_HORIZONTAL ? w : h);
  *minimumBaseline = *naturalBaseline = -1;
}

void allocateSlot(GtkWidget* widget, int width, int height, int) {
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (!gtk_widget_get_visible(child)) continue;
    int w = 0, h = 0;
    gtk_widget_measure(child, GTK_ORIENTATION_HORIZONTAL, -1, &w, nullptr, nullptr, nullptr);
    // The height is asked for the width just measured, as wrapped content grows taller when
    // narrower.
    gtk_widget_measure(child, GTK_ORIENTATION_VERTICAL, w, &h, nullptr, nullptr, nullptr);
    GtkAllocation box;
    // In a 100 × 100 slot a floor 12 high starts at x 10, y 94, and so reaches 6 below the slot.
    // Another child 140 wide starts at x -20, spilling over evenly on both sides.
    if (gtk_widget_has_css_class(child, "oskel-today-floor"))
      box = {static_cast<int>(std::lround(width * 0.1)), height - h + 6, w, h};
    else
      box = {(width - w) / 2, (height - h) / 2, w, h};
    gtk_widget_size_allocate(child, &box, -1);
  }
}

// Takes `widget` out of its parent the way the parent expects: a container
// that holds its child in a property of its own (a flow box's child, a
// button, a frame) must let go of it there, or it keeps a pointer to a
// widget that is gone and unparents it again when it is destroyed.
void LeaveParent(GtkWidget* widget) {
  GtkWidget* parent = gtk_widget_get_parent(widget);
  if (!parent) return;
  if (GTK_IS_BOX(parent)) return gtk_box_remove(GTK_BOX(parent), widget);
  GParamSpec* child = g_object_class_find_property(G_OBJECT_GET_CLASS(parent), "child");
  // A "child" property that is read-only or holds something else cannot let go of the widget;
  // plain unparenting is used then.
  if (child && G_PARAM_SPEC_VALUE_TYPE(child) == GTK_TYPE_WIDGET &&
      (child->flags & G_PARAM_WRITABLE)) {
    GtkWidget* held = nullptr;
    g_object_get(parent, "child", &held, nullptr);
    // g_object_get added a reference. The parent still holds its own, so the pointer stays good
    // for the comparison.
    if (held) g_object_unref(held);
    if (held == widget) return g_object_set(parent, "child", nullptr, nullptr);
  }
  gtk_widget_unparent(widget);
}

}  // namespace

FigureHost::FigureHost(rig::comp::Compositor* compositor, GlibQueue* queue)
    : compositor_(compositor), queue_(queue) {
  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // The host owns a reference of its own, so the box outlives being taken out of its page.
  g_object_ref_sink(box_);
  gtk_widget_set_layout_manager(box_, gtk_custom_layout_new(nullptr, measureHost, allocateHost));
  // Clicks pass through to whatever lies under the character.
  gtk_widget_set_can_target(box_, FALSE);
  gtk_widget_set_overflow(box_, GTK_OVERFLOW_VISIBLE);
  g_object_set_data(G_OBJECT(box_), kHostKey, this);
}

FigureHost::~FigureHost() {
  // The order matters: a layout from here on finds no host, the children leave while the view
  // still exists, and the box gives up its last reference of ours at the end.
  g_object_set_data(G_OBJECT(box_), kHostKey, nullptr);
  alive_.reset();
  Empty();
  if (view_ && gtk_widget_get_parent(view_->Widget())) gtk_widget_unparent(view_->Widget());
  view_.reset();
  LeaveParent(box_);
  g_object_unref(box_);
}

void FigureHost::SetSize(double size) {
  size_ = size;
  // Only the widget's side is rounded and clamped; `size_` keeps the exact value.
  int side = static_cast<int>(std::lround(std::clamp(size, 0.0, 4096.0)));
  gtk_widget_set_size_request(box_, side, side);
  if (view_) gtk_widget_set_size_request(view_->Widget(), side, side);
}

GtkWidget* FigureHost::Slot(double side) {
  GtkWidget* slot = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_layout_manager(slot, gtk_custom_layout_new(nullptr, measureSlot, allocateSlot));
  gtk_widget_set_overflow(slot, GTK_OVERFLOW_VISIBLE);
  int s = static_cast<int>(std::lround(side));
  gtk_widget_set_size_request(slot, s, s);
  return slot;
}

void FigureHost::SetFill(double drawn) {
  fill_ = true;
  // Allocated divides by this, so zero or less becomes 1. Call this before Show, which puts the
  // visual into the scaled container only when filling.
  size_ = drawn > 0 ? drawn : 1;
  scaled_ = 0;
  gtk_widget_set_overflow(box_, GTK_OVERFLOW_HIDDEN);
  gtk_widget_queue_allocate(box_);
}

void FigureHost::Allocated(int width, int height) {
  // A live character's square, drawn at its size, scaled to the host's.
  if (!fill_ || !fit_ || !view_ || width <= 0 || height <= 0) return;
  // Drawn at 200 in a 300 × 260 box, the character is scaled by 260 / 200 = 1.3, so the shorter
  // side decides.
  auto k = static_cast<float>(std::min(width, height) / size_);
  if (k == scaled_) return;
  scaled_ = k;
  fit_->Set(rig::comp::prop::Scale, rig::comp::Vector3{k, k, 1});
  view_->Invalidate();
}

void FigureHost::Empty() {
  if (child_) {
    // The box held the only lasting reference, so the child may be gone after this and the pointer
    // is cleared.
    gtk_widget_unparent(child_);
    child_ = nullptr;
  }
  // The view stays for the next live character; only its content goes. The visual is also taken
  // out of `fit_`, so that neither container keeps it.
  if (view_) view_->Host().Content()->RemoveAll();
  if (fit_) fit_->RemoveAll();
  showing_ = "nothing";
}

void FigureHost::Show(const rig::comp::ObjectRef& visual) {
  Empty();
  if (!compositor_ || !queue_ || !visual) return;
  if (!view_) view_ = std::make_unique<CompositionView>(*compositor_, *queue_);
  int side = static_cast<int>(std::lround(size_));
  // SetSize may have run before there was a view, so the side is requested again here.
  if (!fill_) gtk_widget_set_size_request(view_->Widget(), side, side);
  if (!gtk_widget_get_parent(view_->Widget())) gtk_widget_set_parent(view_->Widget(), box_);
  // A disc or picture shown earlier has hidden the view.
  gtk_widget_set_visible(view_->Widget(), TRUE);
  if (fill_) {
    // Filling: the character's square in a container scaled to the host
    // (the view's content keeps the device scale).
    if (!fit_) fit_ = compositor_->Create(rig::comp::ObjectKind::ContainerVisual);
    fit_->RemoveAll();
    fit_->InsertAtTop(visual);
    view_->Host().Content()->InsertAtTop(fit_);
  } else {
    view_->Host().Content()->InsertAtTop(visual);
  }
  view_->Invalidate();
  showing_ = "live";
  // No new layout need follow when the box keeps its size, so the scale is applied now. Zero never
  // equals a real scale and forces it; before the first layout the width is 0 and Allocated waits.
  scaled_ = 0;
  Allocated(gtk_widget_get_width(box_), gtk_widget_get_height(box_));
}

void FigureHost::ShowPlaceholder(double diameter) {
  Empty();
  if (view_) gtk_widget_set_visible(view_->Widget(), FALSE);
  child_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  disc_ = std::clamp(diameter, 0.0, 4096.0);
  int d = static_cast<int>(std::lround(disc_));
  // When filling, allocateHost works out the side from `disc_` and `size_` instead.
  if (!fill_) gtk_widget_set_size_request(child_, d, d);
  gtk_widget_add_css_class(child_, "oskel-figure-disc");
  gtk_widget_set_parent(child_, box_);
  showing_ = "disc";
}

std::optional<rig::comp::Pixels> FigureHost::Decode(const std::string& file, int pixels) {
  auto read = rig::gfx::ReadPng(file);
  if (!read || read->Width <= 0 || read->Height <= 0) return std::nullopt;
  int width = std::clamp(pixels, 1, kMostPixels);
  if (width == read->Width) return *read;
  // A 512 × 640 file asked for at 128 wide becomes 160 high. The floor of 1 keeps a very flat
  // picture from losing its height.
  int height = std::max(
      1, static_cast<int>(std::lround(static_cast<double>(read->Height) * width / read->Width)));
  if (height > kMostPixels) return std::nullopt;
  auto out = rig::comp::Pixels::Make(width, height);
  // Both surfaces borrow the pixel buffers without copying, so `read` and `out` must outlive them.
  cairo_surface_t* from = cairo_image_surface_create_for_data(
      read->Bgra->data(), CAIRO_FORMAT_ARGB32, read->Width, read->Height, read->Width * 4);
  cairo_surface_t* to = cairo_image_surface_create_for_data(out.Bgra->data(), CAIRO_FORMAT_ARGB32,
                                                            width, height, width * 4);
  cairo_t* cr = cairo_create(to);
  cairo_scale(cr, static_cast<double>(width) / read->Width,
              static_cast<double>(height) / read->Height);
  cairo_set_source_surface(cr, from, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_destroy(cr);
  // Finishes pending drawing into the buffer of `out` before it is returned.
  cairo_surface_flush(to);
  cairo_surface_destroy(to);
  cairo_surface_destroy(from);
  return out;
}

void FigureHost::ShowPicture(const std::string& file, double size, int pixels) {
  Empty();
  if (view_) gtk_widget_set_visible(view_->Widget(), FALSE);
  auto decoded = Decode(file, pixels);
  if (!decoded) return;  // a missing or broken picture leaves the place empty
  // `size` sets the place and `pixels` the detail: 192 pixels in a place of 96 give two for each
  // unit of the side.
  GdkPaintable* picture = DesktopPicture::AtScale(*decoded, 1);
  child_ = gtk_picture_new_for_paintable(picture);
  // The picture widget holds its own reference.
  g_object_unref(picture);
  gtk_picture_set_can_shrink(GTK_PICTURE(child_), TRUE);
  gtk_picture_set_content_fit(GTK_PICTURE(child_), GTK_CONTENT_FIT_CONTAIN);
  int side = static_cast<int>(std::lround(std::clamp(size, 0.0, 4096.0)));
  if (!fill_) gtk_widget_set_size_request(child_, side, side);
  gtk_widget_set_can_target(child_, FALSE);
  Ui::NoteDecodedWidth(child_, decoded->Width);
  gtk_widget_set_parent(child_, box_);
  // Names the width really decoded, after clamping, such as "picture 192px".
  showing_ = "picture " + std::to_string(decoded->Width) + "px";
}

void FigureHost::Clear() {
  Empty();
}

bool FigureHost::Loaded() const {
  // Mapped means that the box and all its ancestors are shown, not merely that it has a parent.
  return gtk_widget_get_mapped(box_);
}

void FigureHost::WhenLoaded(std::function<void()> loaded) {
  WhenMapped(box_, std::move(loaded));
}

std::string FigureHost::Showing() const {
  return showing_;
}

}  // namespace oskel::settings::gtk
