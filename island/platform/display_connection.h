#pragma once
// The island's connection to the display server. Platforms implement it
// (the X11 one holds an Xlib display; on Windows it is the desktop session,
// whose window messages the UI loop's own wait takes and dispatches). The UI
// loop waits on `Fd()` when there is one and calls `ProcessPending()`, which
// hands every queued event to the window or watch it belongs to.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "island/desktop/desktop_facts.h"

namespace oskel::island {

class DisplayConnection {
 public:
  using LogLine = std::function<void(const std::string&)>;

  // None when the display cannot be opened (the reason goes to the log).
  static std::unique_ptr<DisplayConnection> Open(const std::optional<std::string>& display,
                                                 LogLine log);
  ~DisplayConnection();
  DisplayConnection(const DisplayConnection&) = delete;
  DisplayConnection& operator=(const DisplayConnection&) = delete;

  // The descriptor to wait on; -1 where the loop's own wait already covers
  // the connection (Windows: the thread's message queue).
  int Fd() const;
  // Handles every event already received or readable without waiting, and
  // flushes. Call it when `Fd()` is readable and also after every other piece
  // of work the loop runs: a reply read during a request can leave events in
  // the library's queue with nothing left on the socket to wake the loop.
  void ProcessPending();
  // Sends buffered requests and waits until the server has handled them.
  void Sync();
  const LogLine& Log() const;
  // The desktop behind the connection, for its facts (island/desktop).
  DesktopHandle Desktop() const;

  struct Native;
  Native& native() { return *native_; }

 private:
  explicit DisplayConnection(std::unique_ptr<Native> native);
  std::unique_ptr<Native> native_;
};

}  // namespace oskel::island
