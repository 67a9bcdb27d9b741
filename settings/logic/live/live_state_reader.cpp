#include "settings/logic/live/live_state_reader.h"

#include <chrono>
#include <exception>

#include "common/live/live_state_writer.h"
#include "settings/logic/settings_log.h"

namespace oskel::settings {
namespace {

using namespace std::chrono_literals;

// The event waiter sleeps this long at most when nothing is signalled; only
// a change or the reader's end wakes it sooner. It reads nothing on waking.
constexpr auto kLongWait = 24h;

}  // namespace

LiveStateReader::LiveStateReader(std::string sectionName, std::string eventName, Liveness liveness,
                                 bool watch)
    : sectionName_(std::move(sectionName)),
      eventName_(std::move(eventName)),
      liveness_(std::move(liveness)) {
  if (!liveness_)
    liveness_ = [this](std::int32_t pid, std::int64_t started) { return Watch(pid, started); };
  auto event = common::NamedEvent::Create(eventName_, common::EventReset::Auto, false);
  if (event.ok()) {
    event_.emplace(std::move(event).value());
  } else {
    // Without the event the reader refreshes at start, at the island's exit
    // and when asked.
    Log::Line("live state: no change event " + eventName_ + " (" + event.error().step + ", " +
              std::to_string(event.error().code) + ")");
  }
  if (!watch) {
    Refresh();
    return;
  }
  waiter_ = std::thread([this] { WaitForChanges(); });
}

LiveStateReader::~LiveStateReader() {
  Dispose();
}

void LiveStateReader::WaitForChanges() {
  Refresh();
  while (!stopping_.load() && event_) {
    if (event_->Wait(kLongWait) && !stopping_.load()) Refresh();
  }
  std::lock_guard hold(waiterLock_);
  waiterDone_ = true;
  waiterEnded_.notify_all();
}

void LiveStateReader::Dispose() {
  std::unique_ptr<IslandProcess> watched;
  {
    std::lock_guard hold(gate_);
    if (disposed_) return;
    disposed_ = true;
    watched = std::move(watched_);
  }
  stopping_.store(true);
  if (waiter_.joinable() && waiter_.get_id() == std::this_thread::get_id()) {
    waiter_.detach();  // a Changed handler's own Dispose: the loop ends after it
  } else if (waiter_.joinable()) {
    // The event is shared with whoever else waits on it, so one signal may
    // wake another reader: signal until ours has ended.
    std::unique_lock hold(waiterLock_);
    while (!waiterDone_) {
      hold.unlock();
      if (event_) event_->Set();
      hold.lock();
      waiterEnded_.wait_for(hold, 20ms, [this] { return waiterDone_; });
    }
    hold.unlock();
    waiter_.join();
  }
  // Outside the gate: an exit handler that runs now takes the gate, sees
  // the reader disposed and returns.
  watched.reset();
  std::lock_guard hold(gate_);
  event_.reset();
  section_.reset();
}

void LiveStateReader::Open() {
  auto opened =
      common::SharedSection::OpenExisting(sectionName_, common::LiveChannel::kSectionSize, true);
  // No island has made the section yet: tried again at the next refresh.
  if (opened.ok()) section_.emplace(std::move(opened).value());
}

void LiveStateReader::Refresh() {
  LiveSnapshotPtr current;
  try {
    std::lock_guard hold(gate_);
    if (disposed_) return;
    if (!section_) Open();
    current = Current();
    if (section_) {
      std::int64_t sequence = -1;
      auto bytes = common::LiveChannel::Read(section_->Data(), section_->Size(), &sequence);
      if (bytes && sequence != sequence_) {
        if (auto parsed = common::LiveSnapshot::Parse(*bytes)) {
          current = std::make_shared<const common::LiveSnapshot>(std::move(*parsed));
          sequence_ = sequence;
          std::lock_guard publish(currentLock_);
          current_ = current;
        }
      }
    }
  } catch (...) {
    Log::Error("live state read", std::current_exception());
  }
  bool running = false;
  if (current && !current->Closed && current->Pid > 0) {
    try {
      running = liveness_(current->Pid, current->Started);
    } catch (...) {
      Log::Error("live state liveness", std::current_exception());
    }
  }
  {
    std::lock_guard hold(gate_);
    if (disposed_) return;
    running_.store(running);
  }
  try {
    Changed.Raise();
  } catch (...) {
    Log::Error("live state change", std::current_exception());
  }
}

LiveSnapshotPtr LiveStateReader::Current() const {
  std::lock_guard hold(currentLock_);
  return current_;
}

std::int64_t LiveStateReader::Sequence() const {
  std::lock_guard hold(gate_);
  return sequence_;
}

bool LiveStateReader::Watch(std::int32_t pid, std::int64_t startTicks) {
  {
    std::lock_guard hold(gate_);
    if (disposed_) return false;
    if (watched_ && watched_->Pid() == pid && !watched_->Exited()) return true;
  }
  auto process = IslandProcess::Open(pid, startTicks);
  if (!process) return false;
  process->OnExit([this] { Refresh(); });
  std::unique_ptr<IslandProcess> previous;
  {
    std::lock_guard hold(gate_);
    if (disposed_) return false;
    previous = std::move(watched_);
    watched_ = std::move(process);
  }
  return true;
}

}  // namespace oskel::settings
