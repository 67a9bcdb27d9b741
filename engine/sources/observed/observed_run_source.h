#pragma once
// The agent source of observed runs: turns the records that outside
// producers keep in the observed-runs folder into OpenCode and pipeline
// observations. A run is shown live only while the process it names as its
// owner provably is that same live process; a finished run is shown with its
// outcome for as long as the store keeps it. Devin's records are left to the
// Devin source.

#include <map>
#include <optional>
#include <string>

#include "engine/core/sources_api/agent_source.h"
#include "engine/sources/observed/observed_run_store.h"

namespace oskel::engine {

class ObservedRunSource final : public AgentSource {
 public:
  ObservedRunSource(ObservedRunStore& store, std::optional<std::string> directory,
                    bool cleanupEnabled);

  AgentKind kind() const override { return AgentKind::pipeline; }
  std::string_view typeName() const override { return "ObservedRunSource"; }
  SourceSnapshot scan(const ScanContext& context) override;

  const ObservedRunStore::Counters& counters() const { return store_.counters(); }

  // The cache folder's "oskel/observed-runs/v1": XDG_CACHE_HOME when it is
  // absolute, else ".cache" in the home folder.
  static std::string defaultDirectory(const std::string& homeDirectory);

  double evidenceFreshness = 300;

 private:
  bool ownerIsAlive(const ObservedRunRecord& record, const ScanContext& context) const;
  ProcessIdentity deadIdentity(const std::string& key, const ObservedRunRecord& record) const;

  ObservedRunStore& store_;
  std::optional<std::string> directoryOverride_;
  bool cleanupEnabled_;
  std::map<std::string, ProcessIdentity> liveIdentityByRun_;
  std::map<std::string, std::string> liveNameByRun_;
};

}  // namespace oskel::engine
