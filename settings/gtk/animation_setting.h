#pragma once
// The desktop's "animations on" setting as GTK knows it
// (gtk-enable-animations), with its change event.

#include "settings/logic/today/today_casts.h"

namespace oskel::settings::gtk {

class GtkAnimationSetting final : public IAnimationSetting {
 public:
  GtkAnimationSetting();
  ~GtkAnimationSetting() override;
  GtkAnimationSetting(const GtkAnimationSetting&) = delete;
  GtkAnimationSetting& operator=(const GtkAnimationSetting&) = delete;
  bool Enabled() const override;

 private:
  void* settings_ = nullptr;
  unsigned long handler_ = 0;
};

}  // namespace oskel::settings::gtk
