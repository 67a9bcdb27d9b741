#pragma once
// The settings application on GTK: the theme, the island link, the seams
// for this run, the try-on an earlier window left, the main window and the
// loop that runs until it closes. SIGTERM closes the window as its close
// button does.

#include <optional>

namespace oskel::settings {
class WindowInstance;
}

namespace oskel::settings::gtk {

struct App {
  // None when no display can be opened (the caller then runs without a
  // window); else the program's exit code. `instance` is none in capture
  // and bench runs.
  static std::optional<int> Run(WindowInstance* instance);
};

}  // namespace oskel::settings::gtk
