#pragma once
// Reads, without asking anybody, the usage-limit state that the agents leave
// on disk (Claude Code's account state files and the rate-limit lines of
// Codex rollouts) and publishes the resulting limit picture. Every reading
// goes into one limit policy; after each refresh the policy's snapshot is
// published with one metric per file read. Runs on its own serial queue,
// refreshes every 30 s, reads only files whose signature changed, at most 16
// rollout tails per refresh in rotation, and publishes again by itself when
// the picture changes at a known time (a reset, a window going stale).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/work_queue.h"
#include "engine/core/access/file_system_facade.h"
#include "engine/core/limits/limit_policy.h"
#include "engine/sources/limits/limit_file_reader.h"
#include "engine/sources/limits/passive_limit_mailbox.h"

namespace oskel::engine {

struct ClaudeLimitRoot {
  std::string directory;
  bool explicitlyConfigured = false;  // false only for "~/.claude"
  bool operator==(const ClaudeLimitRoot&) const = default;

  // ".config.json" in the folder when it exists; else ".claude.json" in the
  // folder (explicit) or in the home folder (the default folder).
  std::string stateFile(const std::string& home) const;
  // The resolved folder path and ":explicit" or ":default": the source root
  // of the readings taken from it.
  std::string sourceKey() const;
};

struct LimitRefreshMetric {
  ClientKind client = ClientKind::claude;
  std::int64_t bytesRead = 0;
  double parseMilliseconds = 0;
  double readMilliseconds = 0;
  bool wasMainThread = false;
  std::optional<std::string> failure;
  bool operator==(const LimitRefreshMetric&) const = default;
};

// What the service asks of its surroundings; tests hand in their own.
struct PassiveLimitServiceSeams {
  base::Clock clock = base::systemClock();
  base::ScheduleDelayed schedule = base::scheduleOnQueue();
  // Custom Claude configuration folders seen since a time, by path.
  std::function<std::vector<std::string>(Instant seenSince)> customDirectories;
  const FileSystemFacade* fileSystem = &FileSystemFacade::standard();
};

class PassiveLimitService : public std::enable_shared_from_this<PassiveLimitService> {
 public:
  static constexpr double kRefreshSeconds = 30;
  static constexpr std::size_t kMaxClaudeRoots = 64;
  static constexpr double kCustomRootWindowSeconds = 604'800;
  static constexpr std::size_t kMaxTailsPerRefresh = 16;
  static constexpr double kMinimumRedeliverySeconds = 0.01;

  using Publish =
      std::function<void(const LimitPolicySnapshot&, const std::vector<LimitRefreshMetric>&)>;
  using Environment = std::map<std::string, std::string>;

  using Seams = PassiveLimitServiceSeams;

  // Made when the engine store or the limits experience is switched on.
  static std::shared_ptr<PassiveLimitService> makeIfEnabled(
      const Environment& environment,
      const std::function<std::shared_ptr<PassiveLimitService>()>& create);
  static std::shared_ptr<PassiveLimitService> make(
      std::string home, std::optional<std::vector<ClaudeLimitRoot>> roots,
      const Environment& environment, std::shared_ptr<PassiveLimitMailbox> mailbox, Publish publish,
      Seams seams = {});
  ~PassiveLimitService();

  void start();
  void stop();
  // Runs one refresh at `now` on the service's queue and waits for it.
  void refreshOnce(Instant now);
  const std::shared_ptr<PassiveLimitMailbox>& mailbox() const { return mailbox_; }

  std::vector<ClaudeLimitRoot> roots(Instant now) const;

 private:
  PassiveLimitService(std::string home, std::optional<std::vector<ClaudeLimitRoot>> roots,
                      std::string configDir, std::shared_ptr<PassiveLimitMailbox> mailbox,
                      Publish publish, Seams seams);
  void refresh(Instant now);
  void refreshClaude(const ClaudeLimitRoot& root, Instant now,
                     std::vector<LimitRefreshMetric>& metrics);
  void refreshRollout(const LimitRolloutLocator& locator, Instant now,
                      std::vector<LimitRefreshMetric>& metrics);
  void deliver(Instant now, std::vector<LimitRefreshMetric> metrics);
  void scheduleTick(std::uint64_t generation, double delay);
  void later(double delay, base::WorkQueue::Work work);

  std::string home_;
  std::optional<std::vector<ClaudeLimitRoot>> configuredRoots_;
  std::string configDir_;  // the one environment value kept
  std::shared_ptr<PassiveLimitMailbox> mailbox_;
  Publish publish_;
  Seams seams_;
  std::unique_ptr<base::WorkQueue> queue_;
  // Touched only on the queue.
  LimitPolicy policy_;
  std::map<std::string, LimitFileSignature> signatures_;
  std::optional<LimitPolicySnapshot> lastSnapshot_;
  std::size_t rolloutCursor_ = 0;
  std::optional<std::uint64_t> timerGeneration_;  // the running timer
  std::uint64_t timerCount_ = 0;
  std::uint64_t deadlineGeneration_ = 0;  // a pending re-publication runs only while it is current
};

}  // namespace oskel::engine
