#pragma once
// The agent source for Devin's command-line sessions, followed through their
// verified live session locks. Each session's current state comes from the
// best evidence at hand, in order: the one-shot print frontend that holds
// it (running until it exits), the turn in the session database (a request
// in flight or how the last turn ended), the lifecycle-hook record of the
// session when it matches the lock's owner and root and is not older than
// the database's word; else the session is shown loaded. What it cannot
// tell goes into the snapshot's reason. One source must not be scanned on
// two threads at once.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "engine/core/access/file_system_facade.h"
#include "engine/core/access/read_only_database_error.h"
#include "engine/core/access/session_database_reading.h"
#include "engine/core/sources_api/agent_source.h"
#include "engine/sources/devin/devin_hook_evidence.h"
#include "engine/sources/runtime/runtime_directory_cache.h"
#include "engine/sources/runtime/runtime_session_database_cache.h"

namespace oskel::engine {

class DevinRuntimeSource final : public AgentSource {
 public:
  using MakeStore = std::function<DatabaseResult<std::shared_ptr<SessionDatabaseReading>>(
      const std::string& databasePath)>;
  struct Options {
    std::function<std::string(const std::string& home)> dataDirectory;  // ".local/share/devin"
    std::function<bool(const ProcessRecord&)> isDevinProcess;           // detection says Devin
    MakeStore makeStore;  // the source's database cache
    std::function<std::string(const std::string& home)>
        observedRunsDirectory;  // the user's observed-runs folder
    const FileSystemFacade* fm = nullptr;
  };

  // How close a request must start to its driver process to belong to the
  // current run, and how old a running or waiting hook record may be.
  static constexpr double kRequestSlack = 5;
  static constexpr double kHookPast = 1800;
  static constexpr double kHookFuture = 5;
  static constexpr double kOwnerStartSlack = 5;

  DevinRuntimeSource();
  explicit DevinRuntimeSource(Options options);

  AgentKind kind() const override { return AgentKind::devin; }
  std::string_view typeName() const override { return "DevinRuntimeSource"; }
  SourceSnapshot scan(const ScanContext& context) override;

 private:
  struct Verified {
    std::string id;
    std::string slug;
    ProcessIdentity owner;
  };

  Options options_;
  DevinHookEvidence::Memo hookMemo_;
  RuntimeDirectoryCache lockDirectories_;
  RuntimeSessionDatabaseCache databaseCache_{false};
  std::map<std::string, ProcessIdentity> sessionFrontend_;  // by lock key
  std::map<std::string, Verified> verifiedSessions_;        // by lock key
};

}  // namespace oskel::engine
