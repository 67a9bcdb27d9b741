#pragma once
// Waiting in tests for a file watcher's thread to catch up.

#include <chrono>
#include <thread>

namespace oskel::settings::testing {

// True once `done()` holds. The bound (10 s) only keeps a broken watcher
// from hanging the run; nothing depends on how fast it comes.
template <typename Done>
bool eventually(Done done) {
  for (int i = 0; i < 1000 && !done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

}  // namespace oskel::settings::testing
