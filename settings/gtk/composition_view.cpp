/*
 * Draws a composition tree into pixels and shows them in a GTK box as a grid of picture tiles. A
 * change to the tree, a new size or the box being mapped ends in Invalidate, which arms a single
 * timer; the timer runs Frame, which draws through the host and arms the next frame if the tree
 * asks for one. Finished pixels come in through the Present methods, which replace the tiles whose
 * pixels differ. Slots hang squares of content into the same tree and must be destroyed before
 * their view.
 */
#include "settings/gtk/composition_view.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "rig/comp/retained_tree.h"
#include "settings/gtk/desktop_picture.h"
#include "settings/gtk/ui_guard.h"

namespace oskel::settings::gtk {
namespace {

// GTK's layout callbacks are given just the widget, so the box carries a pointer to its view under
// this key.
constexpr const char* kViewKey = "oskel-composition-view";

// One value shared by every view in the process, in seconds of the monotonic clock; 0 until a
// first frame is presented.
double& lastPresented() {
  static double at = 0;
  return at;
}

CompositionView* viewOf(GtkWidget* widget) {
  return static_cast<CompositionView*>(g_object_get_data(G_OBJECT(widget), kViewKey));
}

// The natural size is the box's size request, and the tiles are not asked for theirs. An unset
// request is -1 and becomes 0: a request of 300 by -1 gives a natural width of 300 and a natural
// height of 0.
void measureView(GtkWidget* widget, GtkOrientation orientation, int, int* minimum, int* natural,
                 int* minimumBaseline, int* naturalBaseline) {
  int w = 0, h = 0;
  gtk_widget_get_size_request(widget, &w, &h);
  *minimum = 0;
  *natural = std::max(0, orientation == GTK_ORIENTATION_HORIZONTAL ? w : h);
  *minimumBaseline = *naturalBaseline = -1;
}

void allocateView(GtkWidget* widget, int width, int height, int) {
  // Null once the view's destructor has cleared the key; the box can outlive the view while a
  // parent holds it.
  if (auto* view = viewOf(widget)) {
    // Must come before AllocateTiles, which divides by the scale set here.
    view->Allocated(width, height);
    view->AllocateTiles();
  }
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
  // Reaches into the view's tree, so the view must still be alive. The redraw makes the square
  // disappear from the screen.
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
    // Centres the disc in the square: a diameter of 64 in a slot of 96 puts it at (96 - 64) / 2 =
    // 16 from the left and the top.
    float d = static_cast<float>(diameter), at = static_cast<float>((size_ - diameter) / 2);
    disc->Set(rig::comp::prop::Size, rig::comp::Vector2{d, d});
    disc->Set(rig::comp::prop::Offset, rig::comp::Vector3{at, at, 0});
    container_->InsertAtTop(disc);
    view_.Invalidate();
  }
  void ShowPicture(const std::string& file, double size, int) override {
    container_->RemoveAll();
    auto pixels = rig::gfx::ReadPng(file);
    // The container is already emptied, so a file that can't be read leaves an empty square, not
    // the previous content.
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
  // Waits for the next map signal: on a view that is already mapped, `loaded` does not run until
  // it is mapped again.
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

double CompositionLastPresented() {
  return lastPresented();
}

void WhenMapped(GtkWidget* widget, std::function<void()> action) {
  auto* f = new std::function<void()>(std::move(action));
  // Runs once: the handler goes with its first call.
  g_signal_connect_data(
      widget, "map", G_CALLBACK(+[](GtkWidget* w, gpointer data) {
        // Runs from a copy, because the disconnect below sets off the deletion of the stored
        // function. A widget that goes away unmapped deletes it without running it.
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
      // Compares the tree's version with the one last drawn, so work that changed nothing in the
      // tree costs no frame.
      if (retained->Version() != drawnVersion_) Invalidate();
    });
  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // Turns the floating reference into one the view owns, given back in the destructor, whatever a
  // parent does with the box.
  g_object_ref_sink(box_);
  g_object_set_data(G_OBJECT(box_), kViewKey, this);
  // Replaces the box's own stacking layout: tiles are placed by their position in the frame.
  gtk_widget_set_layout_manager(box_, gtk_custom_layout_new(nullptr, measureView, allocateView));
  g_signal_connect_swapped(
      box_, "map",
      G_CALLBACK(+[](gpointer self) { static_cast<CompositionView*>(self)->Invalidate(); }), this);
  // Out of view nothing is drawn; the map above draws what changed meanwhile.
  g_signal_connect_swapped(
      box_, "unmap",
      G_CALLBACK(+[](gpointer self) { static_cast<CompositionView*>(self)->Stop(); }), this);
}

CompositionView::~CompositionView() {
  alive_.reset();
  if (afterWork_) queue_.RemoveAfterWork(afterWork_);
  // A timer left armed would call into the destroyed view.
  Stop();
  g_object_set_data(G_OBJECT(box_), kViewKey, nullptr);
  g_signal_handlers_disconnect_by_data(box_, this);
  host_.Dispose();
  DropTiles();
  g_object_unref(box_);
}

void CompositionView::Allocated(int width, int height) {
  int scale = std::max(1, gtk_widget_get_scale_factor(box_));
  // GTK may allocate the same size again; without this return each such pass would cost a resize
  // and a frame.
  if (width == width_ && height == height_ && scale == scale_) return;
  width_ = width;
  height_ = height;
  scale_ = scale;
  // The host works in physical pixels: 300 by 200 at scale 2 is drawn as 600 by 400.
  host_.Resize(width * scale, height * scale, scale);
  Invalidate();
}

void CompositionView::AllocateTiles() {
  // Physical pixels to the view's DIPs: a tile's pixels land one to one.
  for (const Tile& tile : tiles_) {
    // Sizes round up so that a partial unit is still covered: 301 pixels at scale 2 take (301 + 1)
    // / 2 = 151.
    GtkAllocation at{tile.X / scale_, tile.Y / scale_, (tile.Width + scale_ - 1) / scale_,
                     (tile.Height + scale_ - 1) / scale_};
    gtk_widget_size_allocate(tile.Picture, &at, -1);
  }
}

void CompositionView::MakeTiles(int width, int height) {
  DropTiles();
  tilesWidth_ = width;
  tilesHeight_ = height;
  int side = kTile * scale_;
  for (int y = 0; y < height; y += side)
    for (int x = 0; x < width; x += side) {
      // Tiles at the right and bottom edges take what is left: with a side of 400, a width of 1000
      // is cut into 400, 400 and 200.
      Tile tile{gtk_picture_new(),         DesktopPicture::Changing(), x, y,
                std::min(side, width - x), std::min(side, height - y)};
      gtk_picture_set_can_shrink(GTK_PICTURE(tile.Picture), TRUE);
      gtk_picture_set_content_fit(GTK_PICTURE(tile.Picture), GTK_CONTENT_FIT_FILL);
      gtk_picture_set_paintable(GTK_PICTURE(tile.Picture), tile.Paint);
      // Pointer events pass through the tiles to the box.
      gtk_widget_set_can_target(tile.Picture, FALSE);
      gtk_box_append(GTK_BOX(box_), tile.Picture);
      tiles_.push_back(tile);
    }
  gtk_widget_queue_allocate(box_);
}

// Removing a picture drops the box's hold on it; the paintable's reference is the view's own and
// is released separately. The zeroed size makes the next presented frame build its tiles anew.
void CompositionView::DropTiles() {
  for (Tile& tile : tiles_) {
    gtk_box_remove(GTK_BOX(box_), tile.Picture);
    g_object_unref(tile.Paint);
  }
  tiles_.clear();
  tilesWidth_ = tilesHeight_ = 0;
}

void CompositionView::Invalidate() {
  // Drawn when it is shown again (the map draws).
  if (!gtk_widget_get_mapped(box_)) return;
  // A moving tree's next frame, armed to come within a frame's time, shows
  // the change as well as one drawn now would.
  if (timeout_ && rig::FramePacing::Covers(due_, queue_.Now())) return;
  due_ = queue_.Now();
  Arm(0);
}

// Replaces a timer that is already armed, so there is at most one. The delay is cut to whole
// milliseconds, 0.0166 s becoming 16, and a time already past becomes 0.
void CompositionView::Arm(double seconds) {
  if (timeout_) g_source_remove(timeout_);
  auto ms = static_cast<guint>(std::max(0.0, seconds * 1000));
  timeout_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      +[](gpointer self) -> gboolean {
        auto* view = static_cast<CompositionView*>(self);
        // Cleared before Frame runs, because this source ends with the return below: Frame may arm
        // a new one, and Arm and Stop must not remove an id that is spent.
        view->timeout_ = 0;
        UiGuard::Call("composition frame", [view] { view->Frame(); });
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void CompositionView::Stop() {
  if (timeout_) g_source_remove(timeout_);
  timeout_ = 0;
}

double CompositionView::DisplayRate() {
  // Finding the monitor costs GTK more than drawing a frame of a few moving
  // characters: it is looked up again once a second, for a window taken to
  // another display.
  double now = queue_.Now();
  // A clock reading earlier than the last lookup also forces a new one.
  if (rate_ > 0 && now >= rateAt_ && now < rateAt_ + 1) return rate_;
  rateAt_ = now;
  GtkNative* native = gtk_widget_get_native(box_);
  GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
  GdkMonitor* monitor =
      surface ? gdk_display_get_monitor_at_surface(gdk_surface_get_display(surface), surface)
              : nullptr;
  int milliHertz = monitor ? gdk_monitor_get_refresh_rate(monitor) : 0;
  // GDK reports thousandths of a hertz: 59940 becomes 59.94. Without a surface, a monitor or a
  // known rate, 60 is assumed.
  rate_ = milliHertz > 0 ? milliHertz / 1000.0 : 60.0;
  return rate_;
}

void CompositionView::Frame() {
  // Returns without arming anything; a later allocation or map starts the drawing again.
  if (width_ <= 0 || height_ <= 0 || !gtk_widget_get_mapped(box_)) return;
  auto t0 = std::chrono::steady_clock::now();
  double t = queue_.Now();
  auto* retained = dynamic_cast<rig::comp::RetainedCompositor*>(&compositor_);
  if (retained) retained->SetTime(t);
  auto report = host_.Draw(t);
  // Read after the draw, so version changes made by SetTime or the draw itself count as drawn and
  // don't ask for another frame.
  if (retained) drawnVersion_ = retained->Version();
  drawSeconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // A moving tree is drawn again at the island's pace, a still one when its
  // next change is due; nothing is armed at rest.
  auto next = rig::FramePacing::Next(report, t, DisplayRate(), {});
  if (!next) return;
  due_ = *next;
  // Measured from a fresh clock reading, since drawing took time: a frame due 16 ms after `t` is
  // armed for 11 ms if 5 have passed.
  Arm(*next - queue_.Now());
}

void CompositionView::Present(const rig::comp::Pixels& frame, rig::comp::RowSpan changed) {
  PresentWithin(frame, changed, rig::comp::ColumnSpan::All());
}

void CompositionView::PresentWithin(const rig::comp::Pixels& frame, rig::comp::RowSpan changed,
                                    rig::comp::ColumnSpan columns) {
  PresentBoxes(frame, changed, columns, {rig::comp::PixelBox::Of(changed, columns)});
}

void CompositionView::PresentBoxes(const rig::comp::Pixels& frame, rig::comp::RowSpan changed,
                                   rig::comp::ColumnSpan columns,
                                   const std::vector<rig::comp::PixelBox>& boxes) {
  (void)changed;
  (void)columns;
  // An empty frame leaves the tiles showing what they had.
  if (!frame.Bgra || frame.Width <= 0 || frame.Height <= 0) return;
  ++frames_;
  lastPresented() = static_cast<double>(g_get_monotonic_time()) / 1e6;
  bool whole = frame.Width != tilesWidth_ || frame.Height != tilesHeight_;
  if (whole) MakeTiles(frame.Width, frame.Height);
  // Each tile holds its own copy: the renderer draws the next frame into
  // the same picture, and only the tiles whose pixels changed go to GTK
  // again. What changed are boxes around what moved, each larger than what
  // it changed, so the tiles they reach are compared with what they show.
  for (Tile& tile : tiles_) {
    // Edges that merely meet don't count: a box with Left 400 misses a tile that spans 0 to 400.
    bool touched = whole || std::any_of(boxes.begin(), boxes.end(), [&](const auto& b) {
                     return tile.Y < b.Bottom && b.Top < tile.Y + tile.Height && tile.X < b.Right &&
                            b.Left < tile.X + tile.Width;
                   });
    if (!touched || (!whole && Shows(tile, frame))) continue;
    // The picture before the one shown has been let go of by the paintable:
    // when nothing else holds it, its bytes take the new one.
    auto next = rig::comp::Pixels::Crop(frame, tile.X, tile.Y, tile.Width, tile.Height,
                                        std::move(tile.Spare));
    // The order matters: the shown picture moves to the spare before the new one takes its place,
    // so a tile alternates between two buffers.
    tile.Spare = std::move(tile.Shown);
    tile.Shown = std::move(next);
    DesktopPicture::Replace(tile.Paint, tile.Shown);
    ++tilesReplaced_;
  }
}

// A tile that has not been filled yet counts as different. Rows are compared one by one, at 4
// bytes a pixel, because a tile's row is a slice of the frame's longer one; the first difference
// ends the search.
bool CompositionView::Shows(const Tile& tile, const rig::comp::Pixels& frame) {
  if (!tile.Shown.Bgra || tile.Shown.Width != tile.Width || tile.Shown.Height != tile.Height)
    return false;
  auto bytes = static_cast<std::size_t>(tile.Width) * 4;
  for (int row = 0; row < tile.Height; ++row)
    if (std::memcmp(frame.Row(tile.Y + row) + static_cast<std::size_t>(tile.X) * 4,
                    tile.Shown.Row(row), bytes) != 0)
      return false;
  return true;
}

std::unique_ptr<IPreviewHost> CompositionView::Slot(double x, double y, double size) {
  // Qualified because inside the class the plain name means this method.
  return std::make_unique<gtk::Slot>(*this, compositor_, x, y, size);
}

}  // namespace oskel::settings::gtk
