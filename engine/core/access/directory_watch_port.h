#pragma once
// The operating system's side of a directory tree watch: one waitable port
// with any number of watched roots. `DirectoryTreeWatch` runs the loop over
// it; this interface is what a platform implements (and what tests fake).
//
// Platforms implement this header in directory_watch_port_linux.cpp (and
// directory_watch_port_win32.cpp).

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace oskel::engine {

struct DirectoryWatchEvent {
  enum class Kind {
    stopRequest,  // `postStop()` was called
    changes,      // paths under `root` changed
    overflow,     // changes under `root` were lost; the root stays open
    rootLost,     // `root` can no longer be watched (deleted, moved, refused)
  };
  Kind kind = Kind::changes;
  std::size_t root = 0;
  // For `changes`: paths relative to the root with "/" separators, in the
  // order the system reported them; "" names the root itself.
  std::vector<std::string> relativePaths;

  bool operator==(const DirectoryWatchEvent&) const = default;
};

class DirectoryWatchPort {
 public:
  virtual ~DirectoryWatchPort() = default;

  // Starts watching the folder tree at `path` as root number `root`.
  // False leaves the root closed.
  virtual bool openRoot(std::size_t root, const std::string& path) = 0;
  // Stops watching the root; closing a closed root does nothing.
  virtual void closeRoot(std::size_t root) = 0;
  // Waits for the next completions and answers every one that is ready;
  // `timeoutMs` < 0 waits without limit. An empty list means the time-out
  // passed.
  virtual std::vector<DirectoryWatchEvent> wait(int timeoutMs) = 0;
  // Wakes `wait` with a stop request; may be called from any thread.
  virtual void postStop() = 0;
};

// The platform's port, or null when none can be created.
std::unique_ptr<DirectoryWatchPort> makeDirectoryWatchPort();

// Whether the port has a change ready to be read by the time the call that
// made it returns, for every kind of change (writes, size and time changes
// included), so that a file without a reported change is known unchanged.
bool directoryWatchReportsChangesAtOnce();

// Names the calling thread for debuggers and process listings (the system may
// shorten long names).
void nameCurrentThread(const std::string& name);

}  // namespace oskel::engine
