#pragma once
// The rig's composition tree inside a GTK page: one widget that draws a
// `rig::CompositionHost` tree with the rig's cairo renderer into a memory
// texture, on the frame clock only while the tree moves or after a change;
// a still tree costs nothing. GTK widgets laid over it take the input.

#include <cstdint>
#include <functional>
#include <memory>

#include "rig/composition_host.h"
#include "settings/gtk/glib_queue.h"
#include "settings/logic/previews/character_preview.h"

typedef struct _GtkWidget GtkWidget;

namespace oskel::settings::gtk {

// Runs `action` once, the first time the widget is mapped.
void WhenMapped(GtkWidget* widget, std::function<void()> action);

class CompositionView final : public rig::CompositionTarget {
 public:
  // `clock`: the compositor's time, in seconds. After each piece of the
  // queue's work the view looks whether the tree changed (a timer of the rig
  // starting an animation) and draws it.
  CompositionView(rig::comp::Compositor& compositor, GlibQueue& queue);
  ~CompositionView() override;
  CompositionView(const CompositionView&) = delete;
  CompositionView& operator=(const CompositionView&) = delete;

  GtkWidget* Widget() const { return box_; }
  rig::CompositionHost& Host() { return host_; }
  // Draws at the next frame (the tree changed).
  void Invalidate();

  // Frames drawn, and the UI thread's time spent drawing them.
  long Frames() const { return frames_; }
  double DrawSeconds() const { return drawSeconds_; }
  bool Ticking() const { return tick_ != 0; }

  // A size × size square of the view at (x, y) DIPs for one character.
  std::unique_ptr<IPreviewHost> Slot(double x, double y, double size);

  void Present(const rig::comp::Pixels& frame, rig::comp::RowSpan changed) override;
  void Allocated(int width, int height);

 private:
  void Frame();
  static int OnTick(GtkWidget* widget, void* clock, void* self);

  rig::comp::Compositor& compositor_;
  GlibQueue& queue_;
  int afterWork_ = 0;
  std::uint64_t drawnVersion_ = 0;
  GtkWidget* box_ = nullptr;
  GtkWidget* picture_ = nullptr;
  rig::CompositionHost host_;
  unsigned tick_ = 0;
  unsigned timeout_ = 0;
  bool dirty_ = true;
  int width_ = 0, height_ = 0, scale_ = 1;
  long frames_ = 0;
  double drawSeconds_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace oskel::settings::gtk
