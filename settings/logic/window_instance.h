#pragma once
// At most one settings window per state folder: the window holds the mutex
// "settings-window", and later launches (and the island) ring its events
// "settings-window.show", ".close", ".today" and ".settings" to bring it
// forward, close it or show a page.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/kernel/named_objects.h"
#include "common/state/state_root.h"

namespace oskel::settings {

class WindowInstance {
 public:
  // The island's try-on probe holds the mutex for an instant every few
  // seconds; a launch landing in that instant must still become the window.
  static constexpr std::chrono::milliseconds kTakeWait{100};

  // Opens the mutex and tries to take it within `kTakeWait`.
  explicit WindowInstance(common::StateRoot root);
  ~WindowInstance();  // Dispose
  WindowInstance(const WindowInstance&) = delete;
  WindowInstance& operator=(const WindowInstance&) = delete;

  const common::StateRoot& Root() const { return root_; }
  bool Owns() const { return owns_; }

  // Creates the four events and calls the matching action, on a thread of
  // its own, each time one is set. Only for an owning instance; once.
  void Listen(std::function<void()> show, std::function<void()> close,
              std::function<void(const std::string& word)> page);
  // Sets "settings-window." + name of the state folder; false when no
  // window listens.
  static bool Signal(const common::StateRoot& root, const std::string& name);
  static std::string EventName(const common::StateRoot& root, const std::string& name);
  void Dispose();

 private:
  struct Wait;
  common::StateRoot root_;
  std::optional<common::NamedMutex> mutex_;
  bool owns_ = false;
  std::vector<std::unique_ptr<Wait>> waits_;
};

struct DemonstrationSignal {
  // True while the island plays its demonstration ("demonstration.playing").
  static bool Playing(const common::StateRoot& root);
};

}  // namespace oskel::settings
