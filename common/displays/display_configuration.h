#pragma once
// The connected displays as the system's display configuration lists them.
// Platforms implement it (the X11 one reads XRandR outputs); tests give a
// fake.

#include <optional>
#include <string>
#include <vector>

namespace oskel::common {

struct DisplayPath {
  // The display's device name; none when the system could not name it.
  std::optional<std::string> DeviceName;
  // The monitor's device path, stable across restarts; none or empty when
  // the system does not know it.
  std::optional<std::string> MonitorDevicePath;
};

struct DisplayQuery {
  enum class Outcome {
    Done,
    Changed,  // the configuration changed while it was read; ask again
    Failed,
  };
  Outcome Result = Outcome::Failed;
  std::vector<DisplayPath> Paths;  // the active paths, in the system's order
};

class DisplayConfiguration {
 public:
  virtual ~DisplayConfiguration() = default;
  virtual DisplayQuery ActivePaths() = 0;
};

}  // namespace oskel::common
