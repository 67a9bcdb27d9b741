#pragma once
// A few sentences name the desktop the program runs on (the Start menu, the
// task manager, "starts with Windows"). Each keeps its key for the Windows
// build, and the other platforms read a platform-true text under a key of
// their own. Platforms implement this header (platform_texts_linux.cpp).

#include <string_view>

namespace oskel::common {

struct PlatformTexts {
  // The key to look up in place of `key` on this platform; `key` itself for
  // every text that holds everywhere.
  static std::string_view Key(std::string_view key);
};

}  // namespace oskel::common
