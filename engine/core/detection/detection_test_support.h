#pragma once
// Process records shaped for detection tests.

#include <string>
#include <vector>

#include "engine/core/model/process.h"

namespace oskel::engine::testing {

// A process id no real process on this machine has.
inline constexpr std::int32_t kForeignPID = 2'000'000'000;

inline ProcessRecord processRecord(std::string executable, std::vector<std::string> arguments,
                                   std::string name = {}, std::int32_t pid = kForeignPID) {
  if (name.empty()) {
    const std::size_t slash = executable.rfind('/');
    name = slash == std::string::npos ? executable : executable.substr(slash + 1);
  }
  return ProcessRecord(ProcessIdentity{pid, base::Instant{700'000'000}}, 1, std::move(name),
                       std::move(executable), std::move(arguments), std::nullopt, 0);
}

}  // namespace oskel::engine::testing
