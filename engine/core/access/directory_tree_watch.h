#pragma once
// Watches folder trees and reports changed paths in batches on a queue of the
// owner's choosing. Besides plain changes it reports conditions of a root as
// a batch of the root's key alone with one flag:
//   kRescanRoot (1)     changes were lost or the watch stopped: rescan it all;
//   kRootChanged (0x20) the root itself went away, or came back.
// A root that is missing or lost is tried again every five seconds.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/semaphore.h"
#include "engine/core/access/directory_watch_port.h"

namespace oskel::engine {

class DirectoryTreeWatch {
 public:
  static constexpr std::uint32_t kRescanRoot = 1;
  static constexpr std::uint32_t kRootChanged = 0x20;
  static constexpr int kReopenIntervalMs = 5000;
  static constexpr int kStopGraceMs = 2000;

  // Runs a piece of work later, on the owner's chosen thread or queue.
  using Queue = std::function<void(std::function<void()>)>;
  using Deliver =
      std::function<void(std::vector<std::string> paths, std::vector<std::uint32_t> flags)>;

  struct Root {
    std::string key;  // exactly as given; every reported path starts with it
    bool open = false;
  };

  // Starts watching `roots`. Absent when the system's change port cannot be
  // made; roots that cannot be opened now are tried again later.
  static std::unique_ptr<DirectoryTreeWatch> create(std::vector<std::string> roots, Queue queue,
                                                    Deliver deliver);
  // The same over a given port (tests pass a fake one).
  static std::unique_ptr<DirectoryTreeWatch> create(std::vector<std::string> roots, Queue queue,
                                                    Deliver deliver,
                                                    std::unique_ptr<DirectoryWatchPort> port);

  DirectoryTreeWatch(const DirectoryTreeWatch&) = delete;
  DirectoryTreeWatch& operator=(const DirectoryTreeWatch&) = delete;
  // Stops the watch first.
  ~DirectoryTreeWatch();

  // Stops watching and returns once the watch thread has ended. Batches
  // already handed to the queue are still delivered. A second call returns
  // at once. Never call it from the watch thread.
  void stop();

  // The path a root's key is opened as: "/C:/x" (a drive path written with a
  // leading slash) loses that slash; anything else is kept.
  static std::string openPath(const std::string& key);

 private:
  DirectoryTreeWatch(std::vector<std::string> roots, Queue queue, Deliver deliver,
                     std::unique_ptr<DirectoryWatchPort> port);
  void run();
  bool openRoot(std::size_t index);
  void post(std::vector<std::string> paths, std::vector<std::uint32_t> flags);

  std::unique_ptr<DirectoryWatchPort> port_;
  std::vector<Root> roots_;
  Queue queue_;
  Deliver deliver_;
  base::Semaphore finished_;
  std::mutex stateLock_;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace oskel::engine
