#pragma once
// The border between GLib and our code on the UI thread: every signal
// handler, timer tick and idle call runs through `Call`, so no exception
// crosses into GLib. A failure here counts against the unhandled policy:
// five within a minute are logged and lived through, the sixth ends the
// program.

#include <functional>
#include <string_view>

namespace oskel::settings::gtk {

struct UiGuard {
  static void Call(std::string_view where, const std::function<void()>& action);
  // How the program ends at the sixth failure (tests replace it).
  static void SetEnd(std::function<void()> end);
  // What the policy has counted since start.
  static int Count();
};

}  // namespace oskel::settings::gtk
