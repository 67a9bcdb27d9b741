#pragma once
// A plain captioned window with one paragraph of text, shown instead of the
// settings window when the settings program is missing or cannot start.
// Platforms implement it (the X11 one is an ordinary managed window drawn
// with the rig's canvas).

#include <cstdint>
#include <memory>
#include <string>

#include "island/platform/display_connection.h"

namespace oskel::island {

class PlaceholderWindow {
 public:
  PlaceholderWindow(DisplayConnection& connection, std::string title, std::string text);
  ~PlaceholderWindow();

  // Brings the window forward, creating it when it does not exist (the user
  // may have closed it). Throws std::runtime_error when it cannot be made.
  void Show();
  bool Exists() const;
  std::uint64_t Handle() const;
  // Its size in pixels and the text margin, from the display's DPI.
  struct Metrics {
    int Width = 0, Height = 0, Margin = 0;
    double FontSize = 0;  // in pixels
    bool operator==(const Metrics&) const = default;
  };
  static Metrics MetricsAt(int dpi);
  void Destroy();

  struct Native;

 private:
  DisplayConnection& connection_;
  std::string title_, text_;
  std::unique_ptr<Native> native_;
};

}  // namespace oskel::island
