#pragma once
// The change event of a seam (the agents source, the updater): raised on
// whatever thread saw the change, usually a file watcher's. Handlers should
// only post work to the UI queue. Once `Unsubscribe` returns, that handler
// is never called again, so its owner may go.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace oskel::settings {

class ChangedEvent {
 public:
  using Handler = std::function<void()>;
  using Token = std::int64_t;

  Token Subscribe(Handler handler);
  // Waits for a call of this handler in flight on another thread.
  void Unsubscribe(Token token);
  void Raise() const;
  bool Empty() const;

 private:
  mutable std::recursive_mutex lock_;
  std::map<Token, Handler> handlers_;
  Token next_ = 1;
};

}  // namespace oskel::settings
