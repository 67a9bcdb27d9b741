#pragma once
// Shared by the tests that run the island program as a real process.

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace oskel::island::testing {

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits for `done`. The bound (two minutes) only ends a test whose event
// never comes; nothing checked depends on it.
inline bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 2400; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

}  // namespace oskel::island::testing
