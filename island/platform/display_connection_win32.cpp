#include <string>
#include <utility>

#include "island/platform/display_connection.h"

namespace oskel::island {

// Windows has no display connection to open: window messages and the
// desktop's events reach the thread's message queue, which the UI loop
// pumps. The connection keeps the log its windows and watches write to.
struct DisplayConnection::Native {
  LogLine log;
};

std::unique_ptr<DisplayConnection> DisplayConnection::Open(
    const std::optional<std::string>& display, LogLine log) {
  (void)display;
  auto native = std::make_unique<Native>();
  native->log = log ? std::move(log) : [](const std::string&) {};
  return std::unique_ptr<DisplayConnection>(new DisplayConnection(std::move(native)));
}

DisplayConnection::DisplayConnection(std::unique_ptr<Native> native) : native_(std::move(native)) {}

DisplayConnection::~DisplayConnection() = default;

// No descriptor: nothing for the loop to watch beside its own message wait.
int DisplayConnection::Fd() const {
  return -1;
}

// The UI loop's message pump has handed every message on already.
void DisplayConnection::ProcessPending() {}

void DisplayConnection::Sync() {}

const DisplayConnection::LogLine& DisplayConnection::Log() const {
  return native_->log;
}

}  // namespace oskel::island
