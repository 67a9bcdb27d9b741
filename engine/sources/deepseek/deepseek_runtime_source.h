#pragma once
// The agent source for the DeepSeek harness (dsh). Each scan sorts the dsh
// processes into verified candidates and others, binds session folders to
// the candidates that provably hold their session locks, reads the new part
// of each bound session's current log within a byte and decode budget, and
// reports one row per session: a turn running, waiting for an approval, or
// ended (and how). On Linux the open-file inventory and the kernel's lock
// table answer the probes; each can be replaced.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/core/access/file_system_facade.h"
#include "engine/core/sources_api/agent_source.h"
#include "engine/sources/deepseek/deepseek_install.h"
#include "engine/sources/deepseek/deepseek_session_binding.h"
#include "engine/sources/deepseek/deepseek_session_log_reader.h"
#include "engine/sources/kimi/turn_facts.h"
#include "engine/sources/runtime/runtime_directory_cache.h"

namespace oskel::engine {

class DeepSeekRuntimeSource : public AgentSource {
 public:
  using FDTableMaker = std::function<ScanFDTable()>;

  static constexpr std::string_view rowPrefix = "deepseek:dsh:";

  struct Probes {
    FDTableMaker fdTable;
    DeepSeekSessionBinding::LockProbe lockProbe;
    DeepSeekSessionBinding::FreshRead freshRead;
    DeepSeekSessionBinding::Generation generation;
  };
  // The open-file inventory, the kernel's lock table and the process table.
  static Probes standardProbes();

  DeepSeekRuntimeSource();
  DeepSeekRuntimeSource(TurnFacts& facts, DeepSeekInstall install, DeepSeekSessionLogReader reader,
                        std::int64_t budgetBytes, std::int64_t budgetDecoded,
                        Probes probes = standardProbes(),
                        const FileSystemFacade& files = FileSystemFacade::standard());

  static std::string taskID(const std::string& session, std::int64_t startSeq);

  AgentKind kind() const override { return AgentKind::deepseek; }
  std::string_view typeName() const override { return "DeepSeekRuntimeSource"; }
  SourceSnapshot scan(const ScanContext& context) override;

  const DeepSeekSessionLogReader& reader() const { return reader_; }
  std::int64_t scanCount() const { return scanCount_; }

 private:
  static std::optional<double> lockTakenAt(const std::string& folder);

  DeepSeekSessionLogReader reader_;
  DeepSeekInstall install_;
  TurnFacts& facts_;
  DeepSeekSessionLogReader::Budget budget_;
  Probes probes_;
  const FileSystemFacade& files_;
  RuntimeDirectoryCache directories_;
  std::int64_t scanCount_ = 0;
};

}  // namespace oskel::engine
