#include "settings/logic/changed_event.h"

#include <vector>

namespace oskel::settings {

ChangedEvent::Token ChangedEvent::Subscribe(Handler handler) {
  std::lock_guard guard(lock_);
  Token token = next_++;
  handlers_.emplace(token, std::move(handler));
  return token;
}

void ChangedEvent::Unsubscribe(Token token) {
  std::lock_guard guard(lock_);
  handlers_.erase(token);
}

void ChangedEvent::Raise() const {
  // Held through the calls so that `Unsubscribe` on another thread waits for
  // them; a handler that unsubscribes (itself or another) is still safe.
  std::lock_guard guard(lock_);
  std::vector<Token> tokens;
  tokens.reserve(handlers_.size());
  for (const auto& [token, handler] : handlers_) tokens.push_back(token);
  for (Token token : tokens) {
    auto it = handlers_.find(token);
    if (it == handlers_.end() || !it->second) continue;
    Handler handler = it->second;
    handler();
  }
}

bool ChangedEvent::Empty() const {
  std::lock_guard guard(lock_);
  return handlers_.empty();
}

}  // namespace oskel::settings
