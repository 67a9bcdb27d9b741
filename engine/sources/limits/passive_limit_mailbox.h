#pragma once
// The hand-over point between the Codex token source, which already reads
// every rollout line for its token counts, and the passive limit service.
// The source drops in the lines it reads (decoded at once and kept when they
// carry rate limits) and the rollout files it knows; the service drains the
// readings and asks for the files on its own queue. Bounded in every
// dimension; any thread may call any operation.

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/limits/limit_policy.h"

namespace oskel::engine {

struct LimitRolloutLocator {
  std::string file;        // path of a rollout
  std::string sourceRoot;  // the Codex home it belongs to
  Instant modifiedAt;
  bool operator==(const LimitRolloutLocator&) const = default;
};

class PassiveLimitMailbox {
 public:
  static constexpr std::size_t kMaxRoots = 64;
  static constexpr std::size_t kMaxBuckets = 256;
  static constexpr std::size_t kMaxReadingsPerBucket = 8;
  static constexpr std::size_t kMaxFilesPerRoot = 2;

  // Decodes before taking the lock, so a slow line never blocks the service.
  void acceptCodexLine(std::string_view line, const std::string& root, Instant now);
  void offerRollouts(const std::vector<LimitRolloutLocator>& locators);
  // Newest first.
  std::vector<LimitRolloutLocator> rolloutFiles() const;
  // Every buffered reading, oldest first; the mailbox is empty afterwards.
  std::vector<PassiveLimitObservation> drain();

  // The bucket a reading is kept under: its first window's scope.
  static std::string bucketKey(const PassiveLimitObservation& reading);

 private:
  mutable std::mutex lock_;
  std::map<std::string, std::map<std::string, std::vector<PassiveLimitObservation>>> pending_;
  std::map<std::string, LimitRolloutLocator> locators_;
};

}  // namespace oskel::engine
