#include "settings/gtk/composition_view.h"

#include <gtk/gtk.h>

#include <chrono>
#include <cmath>

#include "rig/comp/retained_tree.h"
#include "settings/gtk/desktop_picture.h"
#include "settings/gtk/ui_guard.h"

namespace oskel::settings::gtk {
namespace {

constexpr const char* kViewKey = "oskel-composition-view";

CompositionView* viewOf(GtkWidget* widget) {
  return static_cast<CompositionView*>(g_object_get_data(G_OBJECT(widget), kViewKey));
}

void measureView(GtkWidget* widget, GtkOrientation orientation, int, int* minimum, int* natural,
                 int* minimumBaseline, int* naturalBaseline) {
  int w = 0, h = 0;
  gtk_widget_get_size_request(widget, &w, &h);
  *minimum = 0;
  *natural = std::max(0, orientation == GTK_ORIENTATION_HORIZONTAL ? w : h);
  *minimumBaseline = *naturalBaseline = -1;
}

void allocateView(GtkWidget* widget, int width, int height, int) {
  if (GtkWidget* child = gtk_widget_get_first_child(widget)) {
    GtkAllocation all{0, 0, width, height};
    gtk_widget_size_allocate(child, &all, -1);
  }
  if (auto* view = viewOf(widget)) view->Allocated(width, height);
}

// One character's square in the view's tree.
class Slot final : public IPreviewHost {
 public:
  Slot(CompositionView& view, rig::comp::Compositor& compositor, double x, double y, double size)
      : view_(view), size_(size) {
    container_ = compositor.Create(rig::comp::ObjectKind::ContainerVisual);
    container_->Set(rig::comp::prop::Offset,
                    rig::comp::Vector3{static_cast<float>(x), static_cast<float>(y), 0});
    container_->Set(rig::comp::prop::Size,
                    rig::comp::Vector2{static_cast<float>(size), static_cast<float>(size)});
    view_.Host().Content()->InsertAtTop(container_);
    compositor_ = &compositor;
  }
  ~Slot() override {
    container_->RemoveAll();
    view_.Host().Content()->Remove(container_);
    view_.Invalidate();
  }
  void Show(const rig::comp::ObjectRef& visual) override {
    container_->RemoveAll();
    container_->InsertAtTop(visual);
    view_.Invalidate();
  }
  void ShowPlaceholder(double diameter) override {
    container_->RemoveAll();
    auto disc = compositor_->Create(rig::comp::ObjectKind::SpriteVisual);
    auto brush = compositor_->Create(rig::comp::ObjectKind::ColorBrush);
    brush->Set(rig::comp::prop::Color, rig::comp::Color{40, 128, 128, 128});
    disc->Set(rig::comp::prop::Brush, brush);
    float d = static_cast<float>(diameter), at = static_cast<float>((size_ - diameter) / 2);
    disc->Set(rig::comp::prop::Size, rig::comp::Vector2{d, d});
    disc->Set(rig::comp::prop::Offset, rig::comp::Vector3{at, at, 0});
    container_->InsertAtTop(disc);
    view_.Invalidate();
  }
  void ShowPicture(const std::string& file, double size, int) override {
    container_->RemoveAll();
    auto pixels = rig::gfx::ReadPng(file);
    if (!pixels) return view_.Invalidate();
    auto surface = compositor_->Create(rig::comp::ObjectKind::DrawingSurface);
    surface->Set(rig::comp::prop::Pixels, *pixels);
    auto brush = compositor_->Create(rig::comp::ObjectKind::SurfaceBrush);
    brush->Set(rig::comp::prop::Surface, surface);
    brush->Set(rig::comp::prop::Stretch, static_cast<std::int32_t>(rig::comp::Stretch::Fill));
    auto sprite = compositor_->Create(rig::comp::ObjectKind::SpriteVisual);
    sprite->Set(rig::comp::prop::Brush, brush);
    float side = static_cast<float>(size);
    sprite->Set(rig::comp::prop::Size, rig::comp::Vector2{side, side});
    container_->InsertAtTop(sprite);
    view_.Invalidate();
  }
  void Clear() override {
    container_->RemoveAll();
    view_.Invalidate();
  }
  bool Loaded() const override { return gtk_widget_get_mapped(view_.Widget()); }
  void WhenLoaded(std::function<void()> loaded) override {
    WhenMapped(view_.Widget(), std::move(loaded));
  }

 private:
  CompositionView& view_;
  rig::comp::Compositor* compositor_ = nullptr;
  double size_;
  rig::comp::ObjectRef container_;
};

}  // namespace

void WhenMapped(GtkWidget* widget, std::function<void()> action) {
  auto* f = new std::function<void()>(std::move(action));
  // Runs once: the handler goes with its first call.
  g_signal_connect_data(
      widget, "map", G_CALLBACK(+[](GtkWidget* w, gpointer data) {
        auto run = *static_cast<std::function<void()>*>(data);
        g_signal_handlers_disconnect_by_data(w, data);
        UiGuard::Call("preview host shown", run);
      }),
      f, +[](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
      GConnectFlags(0));
}

CompositionView::CompositionView(rig::comp::Compositor& compositor, GlibQueue& queue)
    : compositor_(compositor), queue_(queue), host_(compositor, *this, false) {
  if (auto* retained = dynamic_cast<rig::comp::RetainedCompositor*>(&compositor_))
    afterWork_ = queue_.AddAfterWork([this, retained] {
      if (retained->Version() != drawnVersion_ && !tick_) Invalidate();
    });
  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  g_object_ref_sink(box_);
  g_object_set_data(G_OBJECT(box_), kViewKey, this);
  gtk_widget_set_layout_manager(box_, gtk_custom_layout_new(nullptr, measureView, allocateView));
  picture_ = gtk_picture_new();
  gtk_picture_set_can_shrink(GTK_PICTURE(picture_), TRUE);
  gtk_picture_set_content_fit(GTK_PICTURE(picture_), GTK_CONTENT_FIT_FILL);
  gtk_widget_set_can_target(picture_, FALSE);
  gtk_box_append(GTK_BOX(box_), picture_);
  g_signal_connect_swapped(
      box_, "map",
      G_CALLBACK(+[](gpointer self) { static_cast<CompositionView*>(self)->Invalidate(); }), this);
}

CompositionView::~CompositionView() {
  alive_.reset();
  if (afterWork_) queue_.RemoveAfterWork(afterWork_);
  if (timeout_) g_source_remove(timeout_);
  if (tick_) gtk_widget_remove_tick_callback(box_, tick_);
  g_object_set_data(G_OBJECT(box_), kViewKey, nullptr);
  g_signal_handlers_disconnect_by_data(box_, this);
  host_.Dispose();
  g_object_unref(box_);
}

void CompositionView::Allocated(int width, int height) {
  int scale = std::max(1, gtk_widget_get_scale_factor(box_));
  if (width == width_ && height == height_ && scale == scale_) return;
  width_ = width;
  height_ = height;
  scale_ = scale;
  host_.Resize(width * scale, height * scale, scale);
  Invalidate();
}

void CompositionView::Invalidate() {
  dirty_ = true;
  if (!tick_)
    tick_ = gtk_widget_add_tick_callback(
        box_,
        +[](GtkWidget* widget, GdkFrameClock* clock, gpointer self) -> gboolean {
          return OnTick(widget, clock, self);
        },
        this, nullptr);
}

int CompositionView::OnTick(GtkWidget*, void*, void* self) {
  auto* view = static_cast<CompositionView*>(self);
  bool again = false;
  UiGuard::Call("composition frame", [&] {
    view->Frame();
    again = view->tick_ != 0;
  });
  return again ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void CompositionView::Frame() {
  if (timeout_) {
    g_source_remove(timeout_);
    timeout_ = 0;
  }
  if (width_ <= 0 || height_ <= 0) {
    tick_ = 0;
    return;
  }
  auto t0 = std::chrono::steady_clock::now();
  double t = queue_.Now();
  auto* retained = dynamic_cast<rig::comp::RetainedCompositor*>(&compositor_);
  if (retained) retained->SetTime(t);
  dirty_ = false;
  auto report = host_.Draw(t);
  if (retained) drawnVersion_ = retained->Version();
  drawSeconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (report.Animating) return;  // the next frame draws again
  // At rest: no frames until a change, or until the next one is due.
  tick_ = 0;
  if (std::isfinite(report.NextChange)) {
    auto ms = static_cast<guint>(std::max(1.0, (report.NextChange - t) * 1000));
    std::weak_ptr<bool> alive = alive_;
    timeout_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT, ms,
        +[](gpointer self) -> gboolean {
          auto* view = static_cast<CompositionView*>(self);
          view->timeout_ = 0;
          view->Invalidate();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }
}

void CompositionView::Present(const rig::comp::Pixels& frame, rig::comp::RowSpan) {
  if (!frame.Bgra || frame.Width <= 0 || frame.Height <= 0) return;
  ++frames_;
  // The texture holds the frame's own buffer; the renderer draws the next
  // frame into another while this one is held.
  GdkPaintable* picture = DesktopPicture::AtScale(frame, 1);
  gtk_picture_set_paintable(GTK_PICTURE(picture_), picture);
  g_object_unref(picture);
}

std::unique_ptr<IPreviewHost> CompositionView::Slot(double x, double y, double size) {
  return std::make_unique<gtk::Slot>(*this, compositor_, x, y, size);
}

}  // namespace oskel::settings::gtk
