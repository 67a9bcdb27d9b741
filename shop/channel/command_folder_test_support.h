#pragma once
// Shared by the command folder's tests on both systems.

#include <chrono>
#include <string>

namespace oskel::shop::testing {

// A well-formed command file's text with the verb, issued now.
inline std::string Command(const char* verb) {
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  return std::string(R"({"id": "c", "verb": ")") + verb + R"(", "issued": )" + std::to_string(now) +
         "}";
}

}  // namespace oskel::shop::testing
