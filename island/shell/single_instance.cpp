/*
 * Decides which launch owns a state folder, by a named mutex, and carries commands to the owner
 * over a request channel. The constructor takes the mutex if it is free; the owner then listens,
 * while a later launch sends requests and tries the mutex when no answer comes. Owning and
 * listening are separate states, so an owner may be unreachable while it starts or closes.
 */
#include "island/shell/single_instance.h"

#include <stdexcept>
#include <thread>

namespace oskel::island {

std::string_view toString(AskOutcome outcome) {
  switch (outcome) {
    case AskOutcome::Delivered:
      return "Delivered";
    case AskOutcome::TookOver:
      return "TookOver";
    case AskOutcome::NoAnswer:
      return "NoAnswer";
  }
  return "NoAnswer";
}

SingleInstance::SingleInstance(common::StateRoot root) : root_(std::move(root)) {
  auto opened = common::NamedMutex::Open(common::StateRoot::InstanceName(root_.Path, "instance"));
  if (!opened.ok()) throw Refused(opened.error(), common::IsAccessDenied(opened.error()));
  mutex_.emplace(std::move(*opened));
  // A holder that died has let go of it, like an abandoned mutex.
  isFirst_ = mutex_->Wait(Millis(0));
}

SingleInstance::~SingleInstance() {
  Dispose();
}

std::string SingleInstance::RequestsName() const {
  return common::StateRoot::InstanceName(root_.Path, "requests");
}

void SingleInstance::Listen(Handler handler, std::function<void(const std::string&)> log,
                            RequestListener::PeerCheck check) {
  auto listening = RequestListener::Listen(
      RequestsName(),
      [handler = std::move(handler)](const std::string& name) {
        // A name that is no known command is dropped without reaching the handler.
        if (auto command = CommandFromEventName(name)) handler(*command);
      },
      std::move(log), std::move(check));
  // The error's message holds the system's text already.
  if (!listening.ok())
    throw std::runtime_error("requests " + listening.error().step + ": " +
                             listening.error().message);
  listener_ = std::move(*listening);
}

void SingleInstance::StopListening() {
  listener_.reset();
}

bool SingleInstance::Signal(InstanceCommand command) {
  return SendRequest(RequestsName(), EventName(command), std::nullopt) == SendResult::Delivered;
}

AskOutcome SingleInstance::Ask(InstanceCommand command, Millis timeout,
                               bool waitForAcknowledgement) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::optional<Millis> ackWait;
    if (waitForAcknowledgement) {
      auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
      // The wait for an acknowledgement is never under 5 s: with 100 ms left it is 5000 ms, with
      // 20 s left about 20 s. Ask can therefore outlast `timeout`.
      ackWait = std::max(left, Millis(5000));
    }
    switch (SendRequest(RequestsName(), EventName(command), ackWait)) {
      case SendResult::Delivered:
        return AskOutcome::Delivered;
      case SendResult::NotAnswered:
        // The request did arrive, so it is not sent again; the mutex gets one try in case the
        // owner has ended since.
        return TakeOver(std::nullopt) ? AskOutcome::TookOver : AskOutcome::NoAnswer;
      case SendResult::Missing:
        break;
    }
    // Nobody listens: the island is still starting, or gone.
    if (TakeOver(std::nullopt)) return AskOutcome::TookOver;
    // Checked after the attempt, so even a timeout of 0 sends once and tries the mutex once.
    if (std::chrono::steady_clock::now() >= deadline) return AskOutcome::NoAnswer;
    std::this_thread::sleep_for(Millis(250));
  }
}

void SingleInstance::Acknowledge(InstanceCommand command) {
  if (listener_) listener_->Acknowledge(EventName(command));
}

// No `wait` means a single try without blocking. An owner returns early and does not take its
// mutex a second time.
bool SingleInstance::TakeOver(std::optional<Millis> wait) {
  if (isFirst_) return true;
  if (!mutex_ || !mutex_->Wait(wait.value_or(Millis(0)))) return false;
  isFirst_ = true;
  return true;
}

bool SingleInstance::WaitForFirstToEnd(Millis timeout) {
  if (isFirst_) return true;
  if (!mutex_ || !mutex_->Wait(timeout)) return false;
  // Given back at once: this only learns that the owner has ended, and `isFirst_` stays false.
  mutex_->Release();
  return true;
}

// The listener is joined before the mutex is released, so no handler runs here once another launch
// can own the folder. A second call, as from the destructor, finds nothing left to do.
void SingleInstance::Dispose() {
  StopListening();
  if (mutex_ && isFirst_) mutex_->Release();
  isFirst_ = false;
  mutex_.reset();
}

}  // namespace oskel::island
