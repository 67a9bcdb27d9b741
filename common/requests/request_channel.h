#pragma once
// How requests of later launches reach the running island: the island
// listens on one endpoint named like its other objects, a later launch
// connects and names its request, and for the requests that open a window
// it waits on the same connection for the island's acknowledgement.
// Platforms implement this header (request_channel_linux.cpp: a unix socket
// in the per-user runtime folder; a peer whose uid is not ours is refused).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/kernel/named_objects.h"

namespace oskel::common {

class RequestListener {
 public:
  // Called on the listener's thread with each request's name.
  using Handler = std::function<void(const std::string& request)>;
  // Whether a peer with this user id may ask anything.
  using PeerCheck = std::function<bool(std::uint32_t uid)>;
  using LogLine = std::function<void(const std::string&)>;

  // Starts listening on `objectName` (an instance name). `check` defaults to
  // "the same user as this process".
  static SystemExpected<std::unique_ptr<RequestListener>> Listen(const std::string& objectName,
                                                                 Handler handler, LogLine log,
                                                                 PeerCheck check = nullptr);
  virtual ~RequestListener() = default;
  // Answers every launch that waits for an acknowledgement of `request`.
  virtual void Acknowledge(const std::string& request) = 0;
};

enum class SendResult {
  Missing,      // nobody listens
  Delivered,    // taken (and acknowledged when asked for)
  NotAnswered,  // taken, but no acknowledgement within the wait
};

// Sends `request` to whoever listens on `objectName`; with `ackWait`, waits
// that long for the acknowledgement.
SendResult SendRequest(const std::string& objectName, const std::string& request,
                       std::optional<std::chrono::milliseconds> ackWait);

}  // namespace oskel::common
