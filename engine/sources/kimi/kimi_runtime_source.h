#pragma once
// The agent source for Kimi Code (command line, desktop application, or the
// editor extension inside an editor's extension host). Each scan finds the
// candidate processes, binds their session locks, brings each bound
// session's wire journal up to date and reports one row per live session:
// a turn running, waiting for the user (and why), or ended (and how), with
// token counts, the task id and the project folder. State persists between
// scans; one scan at a time.

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "engine/core/access/file_system_facade.h"
#include "engine/core/sources_api/agent_source.h"
#include "engine/sources/kimi/kimi_code_wire_reader.h"
#include "engine/sources/kimi/kimi_desktop_host.h"
#include "engine/sources/kimi/kimi_lock_discovery.h"
#include "engine/sources/kimi/kimi_session_folder.h"
#include "engine/sources/kimi/turn_facts.h"
#include "engine/sources/runtime/runtime_directory_cache.h"

namespace oskel::engine {

class KimiRuntimeSource : public AgentSource {
 public:
  static constexpr std::uint64_t kBudgetBytes = 8388608;
  static constexpr std::string_view kRowPrefix = "kimi:code:";
  static constexpr std::string_view kEditorClient = "kimi_code_vscode";

  KimiRuntimeSource();
  KimiRuntimeSource(TurnFacts& facts, std::string localHost, std::uint64_t budgetBytes,
                    KimiCodeWireReader reader, KimiDiscoveryLimits discovery,
                    std::optional<KimiLockDiscovery> lockDiscovery = std::nullopt,
                    const FileSystemFacade& files = FileSystemFacade::standard());

  static bool isVerifiedProtocol(const std::string& version) { return version == "1.5"; }
  static std::string taskID(const std::string& sessionID, std::int64_t turnId);

  AgentKind kind() const override { return AgentKind::kimi; }
  std::string_view typeName() const override { return "KimiRuntimeSource"; }
  SourceSnapshot scan(const ScanContext& context) override;

  const KimiCodeWireReader& reader() const { return reader_; }
  const KimiLockDiscovery& discovery() const { return discovery_; }

 private:
  std::optional<AgentObservation> observe(const KimiCodeWireReader::FileState& state,
                                          const KimiCodeSessionLock& lock,
                                          const ProcessRecord& process, const std::string& rowID,
                                          base::Instant now);
  SourceSnapshot empty() const;

  KimiDesktopInstall desktop_;
  KimiSessionFolder folders_;
  KimiCodeWireReader reader_;
  TurnFacts& facts_;
  std::string localHost_;
  std::uint64_t budgetBytes_;
  RuntimeDirectoryCache directories_;
  KimiLockDiscovery discovery_;
  const FileSystemFacade& files_;
  std::uint64_t scanCount_ = 0;
};

}  // namespace oskel::engine
