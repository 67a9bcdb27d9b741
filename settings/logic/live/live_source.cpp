/*
 * Keeps handlers by token and calls them from a copy made under the lock, so a handler may
 * subscribe or unsubscribe while it runs.
 */
#include "settings/logic/live/live_source.h"

#include <exception>
#include <vector>

#include "settings/logic/settings_log.h"

namespace oskel::settings {

std::int64_t ChangedEvent::Subscribe(Handler handler) {
  std::lock_guard hold(lock_);
  std::int64_t token = next_++;
  handlers_.emplace(token, std::move(handler));
  return token;
}

void ChangedEvent::Unsubscribe(std::int64_t token) {
  std::lock_guard hold(lock_);
  handlers_.erase(token);
}

void ChangedEvent::Raise() const {
  std::vector<Handler> now;
  {
    std::lock_guard hold(lock_);
    now.reserve(handlers_.size());
    for (const auto& [token, handler] : handlers_) now.push_back(handler);
  }
  // A handler unsubscribed after the copy was made is still called in this round.
  for (const auto& handler : now) {
    try {
      handler();
    } catch (...) {
      Log::Error("live state change", std::current_exception());
    }
  }
}

}  // namespace oskel::settings
