/*
 * Lets a line through only when its key has not been written lately; a mutex guards the remembered
 * times, while the sink runs outside the lock.
 */
#include "engine/core/access/refused_input_log.h"

#include <cstdio>

namespace oskel::engine {

RefusedInputLog::RefusedInputLog(Sink sink, std::function<base::Instant()> clock)
    : sink_(std::move(sink)), clock_(std::move(clock)) {
  if (!sink_) {
    sink_ = [](const std::string& line) {
      const std::string text = line + "\n";
      std::fwrite(text.data(), 1, text.size(), stderr);
      std::fflush(stderr);
    };
  }
}

bool RefusedInputLog::note(const std::string& key, const std::string& line) {
  const base::Instant now = clock_();
  {
    std::lock_guard lock(mutex_);
    auto it = written_.find(key);
    // A clock that stepped back also lets the line out: after a write at 5000, 8599 is refused,
    // but 8600 and 4000 pass.
    if (it != written_.end() && now - it->second < interval && !(now < it->second)) return false;
    if (it == written_.end() && written_.size() >= maxRemembered) written_.clear();
    written_.insert_or_assign(key, now);
  }
  sink_(line);
  return true;
}

RefusedInputLog& RefusedInputLog::shared() {
  static RefusedInputLog* log = new RefusedInputLog();
  return *log;
}

}  // namespace oskel::engine
