#pragma once
// Which configuration folder each running Claude Code process uses,
// remembered per process run: finding out reads the other process's
// environment, which is slow and may fail. A failure is remembered for
// 30 s; the custom folders seen recently are kept for readers that must
// search them too. One process-wide instance is shared by the frame loop
// and the task-detail lanes; its tables are guarded by its own lock and the
// probe runs with the lock released.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_hash.h"
#include "base/time.h"
#include "engine/core/model/process.h"
#include "engine/core/monitor/claude_config_location.h"

namespace oskel::engine {

class ClaudeConfigRoots {
 public:
  using Probe = std::function<std::optional<ClaudeConfigLocation>(const ProcessIdentity&)>;
  static constexpr double failureRetrySeconds = 30;

  struct CustomDirectory {
    std::string url;  // the folder's path
    base::Instant lastSeen;
    bool operator==(const CustomDirectory&) const = default;
  };

  // With the process-environment probe by default.
  explicit ClaudeConfigRoots(Probe probe = defaultProbe());
  static Probe defaultProbe();
  // The one instance the engine program's source and collector share; never
  // destroyed, so a lane still running at exit can use it.
  static ClaudeConfigRoots& shared();

  // Nothing when the folder cannot be found out now, or could not within
  // the last 30 s.
  std::optional<ClaudeConfigLocation> location(const ProcessIdentity& identity, base::Instant now);
  // Forgets every process whose identity key is not in the set.
  void retain(const base::TextSet& identityKeys);
  // The custom folders last seen at or after `seenSince`, by path; older
  // ones are forgotten for good.
  std::vector<CustomDirectory> customDirectories(base::Instant seenSince);

 private:
  void sawCustom(const ClaudeConfigLocation& location, base::Instant now);

  std::mutex lock_;
  Probe probe_;
  // By identity key, searched with a key written in place: every Claude
  // process of every pass is looked up.
  std::map<std::string, ClaudeConfigLocation, std::less<>> byIdentity_;
  std::map<std::string, CustomDirectory> customSeen_;
  std::map<std::string, base::Instant, std::less<>> failedAt_;
};

}  // namespace oskel::engine
