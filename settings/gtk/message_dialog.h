#pragma once
// One message or question in a small window of its own, for a program that
// has no window of its own to show it in: the island (which starts this
// program with "--message") and this program before its window exists.

#include <string>
#include <vector>

#include "common/dialog/user_message.h"

namespace oskel::settings::gtk {

struct MessageDialog {
  // Shows it and waits: the button pressed (closing the window is OK for a
  // message, No for a question), or none without a display.
  static int Show(const std::string& caption, const std::string& text, common::MessageKind kind);
  // "--message" kind caption text: the answer is the exit code.
  static int Run(const std::vector<std::string>& args);
};

}  // namespace oskel::settings::gtk
