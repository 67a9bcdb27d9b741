#pragma once
// A bounded log of the monitor's task-lifecycle transitions, kept as a ring
// of the newest events and mirrored to a JSON file after every event. Task
// identities are replaced by a short digest, so the file names no session or
// process.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/model/json_coding.h"

namespace oskel::engine {

struct LifecycleTransitionEvent {
  std::string identity;  // the digest of the task's identity, never the identity
  std::string event;
  std::string state;
  std::string quality;
  std::string reason;
  Instant at;

  // 64-bit FNV-1a of the UTF-8 bytes, lower-case hexadecimal without leading zeros.
  static std::string digest(std::string_view identity);

  bool operator==(const LifecycleTransitionEvent&) const = default;
};
Json toJson(const LifecycleTransitionEvent& v);
void fromJson(const Json& j, LifecycleTransitionEvent& out);

class LifecycleDiagnostics {
 public:
  // A capacity below 1 counts as 1. Nothing is read from the file.
  LifecycleDiagnostics(std::optional<std::string> fileURL, std::int64_t capacity);
  LifecycleDiagnostics(const LifecycleDiagnostics&) = delete;
  LifecycleDiagnostics& operator=(const LifecycleDiagnostics&) = delete;

  void record(std::string_view identity, std::string event, std::string state, std::string quality,
              std::string reason, Instant at);
  std::vector<LifecycleTransitionEvent> events() const;
  std::int64_t capacity() const { return capacity_; }

 private:
  void persist();

  const std::int64_t capacity_;
  const std::optional<std::string> fileURL_;
  mutable std::mutex lock_;
  std::vector<LifecycleTransitionEvent> ring_;
  bool dirty_ = false;
  // Every encoding gets the next generation. Writers run outside `lock_`, so
  // two of them may race; `writeLock_` serialises them and a writer whose
  // generation is older than the last one written stands down, so an older
  // ring never replaces a newer one in the file.
  std::uint64_t encodedGeneration_ = 0;
  std::mutex writeLock_;
  std::uint64_t writtenGeneration_ = 0;
};

}  // namespace oskel::engine
