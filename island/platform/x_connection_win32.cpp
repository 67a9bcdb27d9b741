#include <string>
#include <utility>

#include "island/platform/x_connection.h"

namespace oskel::island {

// Windows has no display connection to open: window messages and the
// desktop's events reach the thread's message queue, which the UI loop
// pumps. The connection keeps the log its windows and watches write to.
struct XConnection::Native {
  LogLine log;
};

std::unique_ptr<XConnection> XConnection::Open(const std::optional<std::string>& display,
                                               LogLine log) {
  (void)display;
  auto native = std::make_unique<Native>();
  native->log = log ? std::move(log) : [](const std::string&) {};
  return std::unique_ptr<XConnection>(new XConnection(std::move(native)));
}

XConnection::XConnection(std::unique_ptr<Native> native) : native_(std::move(native)) {}

XConnection::~XConnection() = default;

// No descriptor: nothing for the loop to watch beside its own message wait.
int XConnection::Fd() const {
  return -1;
}

// The UI loop's message pump has handed every message on already.
void XConnection::ProcessPending() {}

void XConnection::Sync() {}

const XConnection::LogLine& XConnection::Log() const {
  return native_->log;
}

}  // namespace oskel::island
