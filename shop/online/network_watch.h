#pragma once
// Whether the shop server can be reached, and a watch that says when the
// network comes back. Platforms implement this header
// (network_watch_linux.cpp, network_watch_win32.cpp).

#include <functional>
#include <memory>
#include <string>

namespace oskel::shop {

struct Network {
  // A loopback host is always reachable; any other host needs a default
  // route (IPv4 or IPv6).
  static bool RouteTo(const std::string& host);
  static bool IsLoopback(const std::string& host);
};

class NetworkWatch {
 public:
  // `returned` runs on the watch's own thread each time a default route
  // appears after there was none.
  explicit NetworkWatch(std::function<void()> returned);
  ~NetworkWatch();
  NetworkWatch(const NetworkWatch&) = delete;
  NetworkWatch& operator=(const NetworkWatch&) = delete;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace oskel::shop
