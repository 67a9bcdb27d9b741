#pragma once
// One line in the engine's log for input it refuses or only partly keeps
// (a file too large to read, ids beyond a bound), at most once an hour for
// each file and kind, so a file that stays as it is does not fill the log
// on every scan. The lines go to standard error unless a test sets a sink.

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "base/time.h"

namespace oskel::engine {

class RefusedInputLog {
 public:
  using Sink = std::function<void(const std::string&)>;
  static constexpr double interval = 3600.0;
  static constexpr std::size_t maxRemembered = 1024;

  explicit RefusedInputLog(Sink sink = nullptr, std::function<base::Instant()> clock = base::now);

  // Writes `line` unless the same key was written within the interval.
  // True when it was written.
  bool note(const std::string& key, const std::string& line);

  // The one log the engine's readers share; never destroyed.
  static RefusedInputLog& shared();

 private:
  Sink sink_;
  std::function<base::Instant()> clock_;
  std::mutex mutex_;
  std::map<std::string, base::Instant> written_;
};

}  // namespace oskel::engine
