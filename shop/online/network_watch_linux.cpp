/*
 * Answers whether a default route exists by reading /proc, and watches for one to return. The
 * watch thread sleeps in poll on a netlink socket and an eventfd; a netlink message only makes it
 * read the tables again, and the eventfd tells it to end. The thread works on State through a
 * plain pointer, so the destructor joins it before State is freed.
 */
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/owned_fd.h"
#include "shop/online/network_watch.h"

namespace oskel::shop {

namespace {

// A default route in the kernel's route tables, read from /proc: a zero
// destination with a zero prefix on a device other than the loopback one.
bool HasDefaultRoute() {
  {
    std::ifstream v4("/proc/net/route");
    std::string line;
    std::getline(v4, line);  // the column names
    while (std::getline(v4, line)) {
      std::istringstream fields(line);
      std::string device, destination, gateway, flags, refs, use, metric, mask;
      fields >> device >> destination >> gateway >> flags >> refs >> use >> metric >> mask;
      unsigned long up = std::strtoul(flags.c_str(), nullptr, 16) & 0x1;  // RTF_UP
      if (device != "lo" && destination == "00000000" && mask == "00000000" && up) return true;
    }
  }
  std::ifstream v6("/proc/net/ipv6_route");
  std::string line;
  while (std::getline(v6, line)) {
    std::istringstream fields(line);
    std::string destination, prefix, source, sourcePrefix, next, metric, refs, use, flags, device;
    fields >> destination >> prefix >> source >> sourcePrefix >> next >> metric >> refs >> use >>
        flags >> device;
    // Flags are hexadecimal: 00200200 has the 0x0200 bit set, so that route does not count.
    unsigned long bits = std::strtoul(flags.c_str(), nullptr, 16);
    bool reject = (bits & 0x0200) != 0;  // RTF_REJECT: an unreachable route
    if (device != "lo" && prefix == "00" && destination == std::string(32, '0') && !reject)
      return true;
  }
  return false;
}

}  // namespace

bool Network::RouteTo(const std::string& host) {
  return IsLoopback(host) || HasDefaultRoute();
}

struct NetworkWatch::State {
  base::OwnedFd socket;
  base::OwnedFd stop;
  std::thread thread;
};

NetworkWatch::NetworkWatch(std::function<void()> returned) : state_(std::make_unique<State>()) {
  state_->socket.reset(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  state_->stop.reset(::eventfd(0, EFD_CLOEXEC));
  // The thread is not started on this path or after a failed bind, which is why the destructor
  // tests joinable.
  if (!state_->socket.ok() || !state_->stop.ok()) return;  // no watch: nothing is raised
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups =
      RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (::bind(state_->socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return;
  State* state = state_.get();
  state_->thread = std::thread([state, returned = std::move(returned)] {
    // Read after the bind, so a change during this first look is already queued on the socket. A
    // network that is up at the start raises nothing.
    bool online = HasDefaultRoute();
    char buffer[16384];
    while (true) {
      pollfd fds[2] = {{state->socket.get(), POLLIN, 0}, {state->stop.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      // The messages only say that something changed; the route table says what.
      if (::recv(state->socket.get(), buffer, sizeof buffer, MSG_DONTWAIT) < 0 && errno != EAGAIN &&
          errno != ENOBUFS && errno != EINTR)
        return;
      bool now = HasDefaultRoute();
      // Only the step from no route to a route counts: readings of yes, no, no, yes call returned
      // once, at the last.
      if (now && !online) returned();
      online = now;
    }
  });
}

NetworkWatch::~NetworkWatch() {
  if (state_->thread.joinable()) {
    std::uint64_t one = 1;
    (void)!::write(state_->stop.get(), &one, sizeof one);
    // Waits for a callback in progress, so the callback must not destroy the watch: its thread
    // would join itself.
    state_->thread.join();
  }
}

}  // namespace oskel::shop
