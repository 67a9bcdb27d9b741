/*
 * Keeps one settings window per state folder by holding a named mutex, and lets other processes
 * ring that window through named events. The constructor tries for the mutex. Listen then gives
 * each event a polling thread that runs its action, and Dispose stops those threads before it
 * gives the mutex back. Signal and Playing need no instance: they only open an event that already
 * exists.
 */
#include "settings/logic/window_instance.h"

#include "common/settings/settings_values.h"

namespace oskel::settings {

struct WindowInstance::Wait {
  explicit Wait(common::NamedEvent e) : event(std::move(e)) {}
  common::NamedEvent event;
  std::atomic<bool> stop{false};
  std::thread thread;
};

// When the mutex can't be opened, owns_ stays false and Listen does nothing.
WindowInstance::WindowInstance(common::StateRoot root) : root_(std::move(root)) {
  auto mutex =
      common::NamedMutex::Open(common::StateRoot::InstanceName(root_.Path, "settings-window"));
  if (!mutex) return;
  mutex_.emplace(std::move(*mutex));
  owns_ = mutex_->Wait(kTakeWait);
}

WindowInstance::~WindowInstance() {
  Dispose();
}

std::string WindowInstance::EventName(const common::StateRoot& root, const std::string& name) {
  return common::StateRoot::InstanceName(root.Path, "settings-window." + name);
}

void WindowInstance::Listen(std::function<void()> show, std::function<void()> close,
                            std::function<void(const std::string&)> page) {
  if (!owns_ || !waits_.empty()) return;
  std::vector<std::pair<std::string, std::function<void()>>> doors{{"show", std::move(show)},
                                                                   {"close", std::move(close)}};
  for (std::string word : {"today", "settings"})
    doors.emplace_back(word, [page, word] {
      // The two page words have a thread each, so `page` can be running on both at once.
      if (page) page(word);
    });
  for (auto& [name, action] : doors) {
    auto event =
        common::NamedEvent::Create(EventName(root_, name), common::EventReset::Auto, false);
    if (!event) continue;
    auto wait = std::make_unique<Wait>(std::move(*event));
    auto* w = wait.get();
    // The raw pointer stays good while waits_ grows, because each Wait lives on the heap and is
    // destroyed only after its thread is joined.
    wait->thread = std::thread([w, action = std::move(action)] {
      while (!w->stop.load()) {
        if (w->event.Wait(std::chrono::milliseconds(200)) && !w->stop.load() && action) action();
      }
    });
    waits_.push_back(std::move(wait));
  }
}

bool WindowInstance::Signal(const common::StateRoot& root, const std::string& name) {
  auto event = common::NamedEvent::OpenExisting(EventName(root, name));
  if (!event) return false;
  event->Set();
  return true;
}

void WindowInstance::Dispose() {
  // All threads are told to stop before the first join, so their waits of up to 200 ms run out
  // together. Must not be called from an action, whose thread would then join itself. A second
  // call finds nothing left to do.
  for (auto& w : waits_) w->stop = true;
  for (auto& w : waits_)
    if (w->thread.joinable()) w->thread.join();
  waits_.clear();
  if (mutex_ && owns_) mutex_->Release();
  owns_ = false;
  mutex_.reset();
}

bool DemonstrationSignal::Playing(const common::StateRoot& root) {
  auto event = common::NamedEvent::OpenExisting(
      common::StateRoot::InstanceName(root.Path, "demonstration.playing"));
  return static_cast<bool>(event);
}

}  // namespace oskel::settings
