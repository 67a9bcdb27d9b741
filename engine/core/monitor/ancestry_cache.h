#pragma once
// The monitor's memory of process ancestry between passes: each live
// process's chain of parents, built once (with the host kind each parent had
// then) and kept while the process lives, and the wrapper ancestors whose
// kind never counts as a host. Also the walk up the parent links that every
// ancestry question of the monitor shares.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_hash.h"
#include "base/time.h"
#include "engine/core/model/agent_kind.h"
#include "engine/core/model/process.h"
#include "engine/core/monitor/brand_presence_tracker.h"

namespace oskel::engine {

// One ancestor of a process, as the monitor caches it.
struct AncestorEntry {
  ProcessIdentity identity;
  std::string name;
  std::optional<AgentKind> kind;  // the host kind when the chain was built
  bool operator==(const AncestorEntry&) const = default;
};

// The process ids one walk up the parent links has seen. A walk examines at
// most 64 ancestors, so a short inline list serves better than a hash set;
// it grows on the heap only past that.
class VisitedPIDs {
 public:
  explicit VisitedPIDs(std::int32_t first) { insert(first); }
  // False when `pid` was seen already.
  bool insert(std::int32_t pid);

 private:
  std::array<std::int32_t, 72> inline_{};
  std::size_t count_ = 0;
  std::vector<std::int32_t> overflow_;
};

class AncestryCache {
 public:
  static constexpr int maxAncestors = 64;
  using HostKind = std::function<std::optional<AgentKind>(std::int32_t pid)>;

  // The parents of `record`, nearest first, at most `maxAncestors`: the
  // cached chain, or one built now from `byPID` and kept.
  const std::vector<AncestorEntry>& chain(const ProcessRecord& record, const ProcessByPID& byPID,
                                          const HostKind& hostKindOf);
  bool contains(std::string_view processKey) const {
    return byKey_.find(processKey) != byKey_.end();
  }

  void addWrappers(const std::set<std::string>& processKeys);
  bool isWrapper(const std::string& processKey) const {
    return !wrapperKeys_.empty() && wrapperKeys_.contains(processKey);
  }
  // Forgets the chains of processes that are gone, and the wrappers that are
  // neither live nor an ancestor in a kept chain.
  void prune(const std::function<bool(const std::string& processKey)>& isLive);

  // The parents of `record` as pids with start times, nearest first, at most
  // `maxAncestors`; not cached.
  static ObservedProcessAncestry observe(const ProcessRecord& record, const ProcessByPID& byPID,
                                         base::Instant at);

  // What is cached, for the monitor's test peer.
  const base::TextMap<std::vector<AncestorEntry>>& chains() const { return byKey_; }
  const std::set<std::string>& wrapperKeys() const { return wrapperKeys_; }

 private:
  base::TextMap<std::vector<AncestorEntry>> byKey_;
  std::set<std::string> wrapperKeys_;
};

}  // namespace oskel::engine
