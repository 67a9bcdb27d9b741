#pragma once
// The rig's composition tree inside a GTK page: one widget that draws a
// `rig::CompositionHost` tree with the rig's cairo renderer into memory
// textures, while the tree moves at the pace the island draws it at
// (`rig::FramePacing`), else once after a change; a still tree, or one
// whose page is not shown, costs nothing. The picture is a grid of tiles
// and a frame replaces only the tiles it changed, so GTK neither lays the
// page out again nor draws more of the window than what moved. GTK widgets
// laid over it take the input.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "rig/composition_host.h"
#include "settings/gtk/glib_queue.h"
#include "settings/logic/previews/character_preview.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkPaintable GdkPaintable;

namespace oskel::settings::gtk {

// When any view last presented a frame, in seconds of GLib's monotonic
// clock (0 before the first), for tests that wait until every picture
// stands still.
double CompositionLastPresented();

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

  // Frames presented, and the UI thread's time spent drawing them.
  long Frames() const { return frames_; }
  double DrawSeconds() const { return drawSeconds_; }
  // A frame is armed: the tree moves, or a change waits to be drawn.
  bool Ticking() const { return timeout_ != 0; }

  // Tiles handed to GTK anew, and how many the picture holds now.
  long TilesReplaced() const { return tilesReplaced_; }
  std::size_t Tiles() const { return tiles_.size(); }

  // A size × size square of the view at (x, y) DIPs for one character.
  std::unique_ptr<IPreviewHost> Slot(double x, double y, double size);

  void Present(const rig::comp::Pixels& frame, rig::comp::RowSpan changed) override;
  void PresentWithin(const rig::comp::Pixels& frame, rig::comp::RowSpan changed,
                     rig::comp::ColumnSpan columns) override;
  void PresentBoxes(const rig::comp::Pixels& frame, rig::comp::RowSpan changed,
                    rig::comp::ColumnSpan columns,
                    const std::vector<rig::comp::PixelBox>& boxes) override;
  void Allocated(int width, int height);
  void AllocateTiles();

  // A tile's side in DIPs.
  static constexpr int kTile = 128;

 private:
  struct Tile {
    GtkWidget* Picture = nullptr;
    GdkPaintable* Paint = nullptr;
    int X = 0, Y = 0, Width = 0, Height = 0;  // physical pixels
    rig::comp::Pixels Shown;                  // what it shows
    rig::comp::Pixels Spare;                  // what it showed before
  };
  // Whether the tile shows what `frame` holds under it.
  static bool Shows(const Tile& tile, const rig::comp::Pixels& frame);
  void Frame();
  void Arm(double seconds);
  void Stop();
  void MakeTiles(int width, int height);
  void DropTiles();
  double DisplayRate();

  rig::comp::Compositor& compositor_;
  GlibQueue& queue_;
  int afterWork_ = 0;
  std::uint64_t drawnVersion_ = 0;
  GtkWidget* box_ = nullptr;
  std::vector<Tile> tiles_;
  int tilesWidth_ = 0, tilesHeight_ = 0;  // the picture the tiles cut, in pixels
  rig::CompositionHost host_;
  unsigned timeout_ = 0;
  double due_ = 0;
  int width_ = 0, height_ = 0, scale_ = 1;
  long frames_ = 0, tilesReplaced_ = 0;
  double drawSeconds_ = 0;
  double rate_ = 0, rateAt_ = 0;  // the display's rate, and when it was read
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace oskel::settings::gtk
