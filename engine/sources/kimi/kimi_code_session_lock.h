#pragma once
// A Kimi Code session lock: the small JSON file "<session id>.lock" that a
// running session keeps in ".kimi-code/locks/sessions" under the home
// folder, and whether it belongs to a given live process on this machine.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"
#include "engine/core/model/process.h"

namespace oskel::engine {

struct KimiCodeSessionLock {
  static constexpr std::size_t kMaxBytes = 4096;

  std::string sessionID;  // the file name without ".lock"
  std::int32_t pid = 0;
  std::string hostname;
  std::optional<std::string> clientIdentity;
  double startedAtMs = 0;  // milliseconds since 1970
  bool operator==(const KimiCodeSessionLock&) const = default;

  // The lock formats understood.
  static bool isVerifiedVersion(std::int64_t version) { return version == 1; }

  // Nothing for an oversized, malformed or unexpected lock.
  static std::optional<KimiCodeSessionLock> parse(std::string_view data,
                                                  const std::string& sessionID);

  // Same pid, same non-empty host, written no earlier than the process
  // started (a reused pid does not bind) and at most 2 s after `now`.
  bool binds(const ProcessIdentity& process, const std::string& localHost, base::Instant now) const;
};

}  // namespace oskel::engine
