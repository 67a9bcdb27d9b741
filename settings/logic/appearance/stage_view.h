#pragma once
// What the Appearance page tells its stage to show. The GTK stage reads a
// `StageView` in its Show; the page model builds it (AppearancePageModel::
// Words).

#include <memory>
#include <string>

#include "common/settings/oskel_settings.h"

namespace oskel::settings {

enum class AppearancePart { Place = 0, Closed = 1, Open = 2 };

struct StageView {
  // The effective settings to show (file plus pending edits).
  std::shared_ptr<const common::OskelSettings> Settings;
  AppearancePart Part = AppearancePart::Place;
  std::string Title;
  std::string Line;
  std::string Tip;  // one or two lines, split at the first line feed
  bool Arrows = false;
  bool Make = false;

  // Settings compare by identity: the same object.
  bool operator==(const StageView&) const = default;
};

}  // namespace oskel::settings
