#pragma once
// Test support for the peer programs that cross-process tests start: the
// line a peer prints once its object is in place, and the wait until the
// test closes the peer's input.

#include <iostream>
#include <string>

namespace oskel::common::testing {

inline void announce(const char* line) {
  std::cout << line << std::endl;
}

// Blocks until the test closes our input.
inline void awaitEndOfInput() {
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
}

}  // namespace oskel::common::testing
