#pragma once
// Which display the island stands on. The settings store either "primary" or
// a stable key of one display (its monitor's device path), never the device
// name, which can change between restarts; the key is turned back into the
// current device name when the island is placed.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/displays/display_configuration.h"

namespace oskel::common {

// Device names compare without regard to ASCII letter case.
struct DeviceNameLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using DisplayKeyMap = std::map<std::string, std::string, DeviceNameLess>;

class DisplayKeys {
 public:
  // Device name -> stable key of every active display: the monitor's device
  // path lower-cased, or the device name upper-cased when the path is not
  // known. The first path of a device wins (clones give one entry). An
  // unreadable configuration gives the empty map.
  static DisplayKeyMap Current(DisplayConfiguration& configuration);
  // The key a display's choices are stored under: its stable key when the
  // map has one, else its device name upper-cased.
  static std::string KeyOf(const DisplayKeyMap& keys, const std::string& device);
};

struct DisplayEntry {
  std::string Device;
  std::int32_t Left = 0;
  std::int32_t Top = 0;
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::int32_t Dpi = 96;  // 96 = 100 %
  bool IsPrimary = false;
  bool operator==(const DisplayEntry&) const = default;
};

class DisplayChoices {
 public:
  struct Choice {
    std::string Label;
    std::string Value;
    bool Checked = false;
    bool operator==(const Choice&) const = default;
  };

  // Absent, empty, or "primary" in any letter case.
  static bool IsPrimaryPreference(const std::optional<std::string>& value);
  // The value to store for a chosen display: its stable key when it names a
  // connected display.
  static std::optional<std::string> Stored(const std::optional<std::string>& value,
                                           const DisplayKeyMap& keys);
  // The device name to use now for a stored value.
  static std::optional<std::string> Resolve(const std::optional<std::string>& value,
                                            const DisplayKeyMap& keys);
  // By left edge, then top edge; equal positions keep their order.
  static std::vector<DisplayEntry> Ordered(std::vector<DisplayEntry> displays);
  // The chooser's rows, in the current language: the primary display, every
  // display in reading order, and a row for a chosen display that is not
  // connected.
  static std::vector<Choice> Make(const std::vector<DisplayEntry>& displays,
                                  const std::optional<std::string>& chosen,
                                  const std::optional<std::string>& currentDevice);
};

}  // namespace oskel::common
