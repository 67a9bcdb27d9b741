#pragma once
// A place for one character on a GTK page: a square widget that shows a
// live character of the rig's tree (through a composition view of its
// own, made when the first one comes), a still picture decoded at the
// pixel width asked for, or an empty disc.

#include <functional>
#include <memory>
#include <string>

#include "rig/comp/composition.h"
#include "settings/gtk/composition_view.h"
#include "settings/gtk/glib_queue.h"
#include "settings/logic/previews/character_preview.h"

typedef struct _GtkWidget GtkWidget;

namespace oskel::settings::gtk {

class FigureHost final : public IPreviewHost {
 public:
  // Without a compositor the host shows pictures and discs only.
  FigureHost(rig::comp::Compositor* compositor, GlibQueue* queue);
  ~FigureHost() override;
  FigureHost(const FigureHost&) = delete;
  FigureHost& operator=(const FigureHost&) = delete;

  GtkWidget* Widget() const { return box_; }
  // The square's side in DIPs.
  void SetSize(double size);
  // A slot of `side` × `side` that centres its children over it, free to
  // grow past it on every side (a character larger than its place).
  static GtkWidget* Slot(double side);
  // Laid out at whatever size its parent gives it, it scales what it shows
  // to fill that square: a character drawn at `drawn` DIPs.
  void SetFill(double drawn);
  // The host was laid out at this size (its layout's call).
  void Allocated(int width, int height);
  // The diameter of the disc last shown.
  double Disc() const { return disc_; }
  bool Filling() const { return fill_; }
  double Size() const { return size_; }

  void Show(const rig::comp::ObjectRef& visual) override;
  void ShowPlaceholder(double diameter) override;
  void ShowPicture(const std::string& file, double size, int pixels) override;
  void Clear() override;
  bool Loaded() const override;
  void WhenLoaded(std::function<void()> loaded) override;

  // What shows: "live", "picture <w>px", "disc", "nothing".
  std::string Showing() const;
  CompositionView* View() const { return view_.get(); }

  // A picture file decoded at `pixels` wide (the height in proportion);
  // none for a file that is missing or not a whole PNG.
  static std::optional<rig::comp::Pixels> Decode(const std::string& file, int pixels);

 private:
  void Empty();

  rig::comp::Compositor* compositor_;
  GlibQueue* queue_;
  GtkWidget* box_ = nullptr;
  GtkWidget* child_ = nullptr;
  std::unique_ptr<CompositionView> view_;
  rig::comp::ObjectRef fit_;  // the scaled square of a filling host
  double size_ = 0;
  bool fill_ = false;
  double disc_ = 0;
  float scaled_ = 0;
  std::string showing_ = "nothing";
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace oskel::settings::gtk
