#pragma once
// One running island per state folder: the first launch owns the mutex
// "instance"; later launches (and the settings program) reach it with a
// request, and for Open and Settings wait for its acknowledgement, so that a
// hung island can be told from one that answered.

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/kernel/named_objects.h"
#include "common/requests/request_channel.h"
#include "common/state/state_root.h"
#include "island/shell/launch_options.h"

namespace oskel::island {

using common::RequestListener;
using common::SendRequest;
using common::SendResult;

enum class AskOutcome { Delivered, TookOver, NoAnswer };
std::string_view toString(AskOutcome outcome);

class SingleInstance {
 public:
  using Handler = std::function<void(InstanceCommand)>;
  using Millis = std::chrono::milliseconds;

  // The instance mutex could not be opened at all. `AccessDenied`: the
  // system refused it to this user, as it does when the running island was
  // started as administrator; otherwise the message says what failed, with
  // the system's text for its code once (the error's message holds it).
  class Refused : public std::runtime_error {
   public:
    Refused(const common::SystemError& error, bool accessDenied)
        : std::runtime_error(error.step + ": " + error.message), AccessDenied(accessDenied) {}
    bool AccessDenied;
  };

  // Opens the mutex and tries to own it; raises Refused when the mutex
  // cannot be opened at all.
  explicit SingleInstance(common::StateRoot root);
  ~SingleInstance();  // Dispose
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  bool IsFirst() const { return isFirst_; }
  // `handler` runs on the listener's thread for each request; it must only
  // post. `check` (tests) stands in for the same-user test of each peer.
  void Listen(Handler handler, std::function<void(const std::string&)> log,
              RequestListener::PeerCheck check = nullptr);
  // Ends the listener and joins its thread: after it no handler or log line
  // given to `Listen` runs. The mutex stays held, so a later launch finds
  // nobody to ask and takes over once this one has ended.
  void StopListening();
  bool Signal(InstanceCommand command);
  AskOutcome Ask(InstanceCommand command, Millis timeout, bool waitForAcknowledgement);
  void Acknowledge(InstanceCommand command);
  bool TakeOver(std::optional<Millis> wait);
  bool WaitForFirstToEnd(Millis timeout);
  std::string RequestsName() const;
  void Dispose();

 private:
  common::StateRoot root_;
  std::optional<common::NamedMutex> mutex_;
  bool isFirst_ = false;
  std::unique_ptr<RequestListener> listener_;
};

}  // namespace oskel::island
