/*
 * Reads a session lock strictly and decides whether it belongs to a given process. In parse every
 * member but clientIdentity is required, and one bad value rejects the whole lock. A parsed lock
 * proves nothing about a live process by itself; binds compares it with the process, the host name
 * and the clock.
 */
#include "engine/sources/kimi/kimi_code_session_lock.h"

#include <cmath>

#include "engine/sources/kimi/kimi_shared.h"

namespace oskel::engine {
namespace {

// Whole milliseconds since 1970, rounded down.
double floorUnixMillis(base::Instant t) {
  return std::floor(t.unixSeconds() * 1000.0);
}

// The finite check is needed because infinity equals its own truncation.
bool isIntegral(double v) {
  return std::isfinite(v) && v == std::trunc(v);
}

}  // namespace

std::optional<KimiCodeSessionLock> KimiCodeSessionLock::parse(std::string_view data,
                                                              const std::string& sessionID) {
  if (data.size() > kMaxBytes) return std::nullopt;
  static const KimiJSONScan::Names wanted{"version", "pid", "hostname", "startedAt",
                                          "clientIdentity"};
  const auto f = KimiJSONScan::fields(data, KimiJSONScan::Range{0, data.size()}, wanted);
  if (!f) return std::nullopt;

  // The range is tested before the cast, since converting a double outside the 64-bit range is
  // undefined. A version of 1.5 fails as not whole.
  const auto version = KimiJSONScan::numberField(*f, "version");
  // Within the signed 64-bit range: [-2^63, 2^63).
  if (!version || !isIntegral(*version) || *version < -9223372036854775808.0 ||
      *version >= 9223372036854775808.0 ||
      !isVerifiedVersion(static_cast<std::int64_t>(*version))) {
    return std::nullopt;
  }
  const auto pid = KimiJSONScan::numberField(*f, "pid");
  // The upper bound is exclusive: 2147483646 passes and 2147483647 does not.
  if (!pid || !isIntegral(*pid) || *pid <= 0 || *pid >= 2147483647.0) return std::nullopt;
  const auto startedAt = KimiJSONScan::numberField(*f, "startedAt");
  // Written as a negated comparison so that NaN is refused too.
  if (!startedAt || !(*startedAt > 0)) return std::nullopt;
  const auto* hostname = KimiJSONScan::stringField(*f, "hostname");
  if (hostname == nullptr || hostname->empty()) return std::nullopt;

  KimiCodeSessionLock lock;
  lock.sessionID = sessionID;
  lock.pid = static_cast<std::int32_t>(*pid);
  lock.hostname = *hostname;
  // Optional: a client identity that is not text is ignored and the lock stays valid.
  if (const auto* client = KimiJSONScan::stringField(*f, "clientIdentity"))
    lock.clientIdentity = *client;
  lock.startedAtMs = *startedAt;
  return lock;
}

bool KimiCodeSessionLock::binds(const ProcessIdentity& process, const std::string& localHost,
                                base::Instant now) const {
  // Rounding the start down keeps a lock stamped in the same millisecond: a process started at
  // 500.7 ms still accepts a lock from 500 ms. An empty local host never matches.
  return pid == process.pid && !localHost.empty() && localHost == hostname &&
         startedAtMs >= floorUnixMillis(process.startTime) &&
         startedAtMs <= floorUnixMillis(now) + 2000.0;
}

}  // namespace oskel::engine
