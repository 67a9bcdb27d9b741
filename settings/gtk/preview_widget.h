#pragma once
// One character as a widget on a page: a still picture decoded at the
// size it shows in device pixels, a placeholder disc, or a live character
// in a composition view of its own. Pages lay it out like any widget; the
// character preview shows into it through `IPreviewHost`.

#include <functional>
#include <memory>
#include <string>

#include "settings/logic/previews/character_preview.h"

typedef struct _GtkWidget GtkWidget;

namespace oskel::settings::gtk {

class CompositionView;
class GlibQueue;

class PreviewWidget final : public IPreviewHost {
 public:
  // `size`: the square the preview draws in (DIP); the widget may be laid
  // out larger or smaller and scales it. `compositor` and `queue` are for
  // live characters; without them a live character shows nothing.
  PreviewWidget(double size, rig::comp::Compositor* compositor, GlibQueue* queue);
  ~PreviewWidget() override;
  PreviewWidget(const PreviewWidget&) = delete;
  PreviewWidget& operator=(const PreviewWidget&) = delete;

  GtkWidget* Widget() const { return box_; }

  void Show(const rig::comp::ObjectRef& visual) override;
  void ShowPlaceholder(double diameter) override;
  void ShowPicture(const std::string& file, double size, int pixels) override;
  void Clear() override;
  bool Loaded() const override;
  void WhenLoaded(std::function<void()> loaded) override;

  // The width in pixels the last picture was decoded at; 0 without one.
  int Decoded() const { return decoded_; }
  // The host was laid out at this size (its layout's call).
  void Allocated(int width, int height);

 private:
  void Put(GtkWidget* child);

  double size_;
  rig::comp::Compositor* compositor_;
  GlibQueue* queue_;
  GtkWidget* box_ = nullptr;
  std::unique_ptr<CompositionView> view_;
  std::unique_ptr<IPreviewHost> slot_;
  double disc_ = 0;
  float scaled_ = 0;
  int decoded_ = 0;
};

}  // namespace oskel::settings::gtk
