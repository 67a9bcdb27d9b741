#pragma once
// Where the settings window opens: the place it was left at, kept in
// window-place.json in the state folder, fitted to the displays connected
// now. Rectangles are physical pixels of the virtual screen; a scale is a
// display's DPI / 96.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "common/displays/display_choices.h"

namespace oskel::settings {

struct PixelRect {
  std::int32_t X = 0;
  std::int32_t Y = 0;
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  bool operator==(const PixelRect&) const = default;

  // "1280 x 800 at (100, 60)".
  std::string Text() const;
  // The area both cover; 0 when they only touch or are apart.
  std::int64_t Overlap(const PixelRect& other) const;
  bool Contains(const PixelRect& other) const;
};

struct WindowMonitor {
  PixelRect Work;
  double Scale = 1;
  bool Primary = false;
  bool operator==(const WindowMonitor&) const = default;
};

struct WindowPlace {
  static constexpr const char* kFileName = "window-place.json";

  PixelRect Bounds;
  double Scale = 1;
  bool Maximised = false;
  bool operator==(const WindowPlace&) const = default;

  bool Valid() const;
  // None for a missing, oversized, held or unusable file.
  static std::optional<WindowPlace> Load(const std::string& stateRoot);
  [[nodiscard]] static base::Status Save(const WindowPlace& place, const std::string& stateRoot);
  static std::optional<WindowPlace> Parse(std::string_view text);
  std::string ToJson() const;
};

struct WindowPlacement {
  struct Size {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    bool operator==(const Size&) const = default;
  };
  struct Opening {
    bool Maximised = false;
    PixelRect Rect;
    bool operator==(const Opening&) const = default;
  };
  // 760 x 540 device-independent pixels, never more than the work area.
  static Size Minimum(double scale, const PixelRect& work);
  // A window of `width` x `height` DIPs centred on the primary display.
  static PixelRect Default(const std::vector<WindowMonitor>& monitors, double width, double height);
  // The display a window at `window` is on: the one it overlaps most; the
  // primary one (else the first) when it is on none or not placed yet.
  // None without displays.
  static const WindowMonitor* Nearest(const std::vector<WindowMonitor>& monitors,
                                      const std::optional<PixelRect>& window);
  // `width` x `height` DIPs (at least 760 x 540, at most the work area)
  // centred in the display's work area.
  static PixelRect Centred(const WindowMonitor& monitor, double width, double height);
  static Opening Restore(const std::optional<WindowPlace>& place,
                         const std::vector<WindowMonitor>& monitors);
};

// The displays as the window layer reports them, and the two views the
// settings program takes of them.
struct Displays {
  struct Found {
    std::string Device;
    PixelRect Bounds;
    PixelRect Work;
    std::int32_t Dpi = 96;
    bool Primary = false;
    bool operator==(const Found&) const = default;
  };
  static std::vector<common::DisplayEntry> Current(const std::vector<Found>& found);
  static std::vector<WindowMonitor> Monitors(const std::vector<Found>& found);
};

}  // namespace oskel::settings
