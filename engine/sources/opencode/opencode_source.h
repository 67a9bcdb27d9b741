#pragma once
// The agent source for OpenCode. Each scan turns the running OpenCode
// processes into observations: every "opencode run" task is a running row;
// a process holding an OpenCode 2 session database gets the sessions its
// rows prove; an interactive process that the observer plug-in reports on is
// left to the observed runs; any other interactive process is bound, where
// start times allow, to a run of the shared log and gets one row per session
// of it. What stays unattributed is said in the snapshot's reason. Open-file
// listings and database reads run in the background; a scan never waits for
// them and uses their last answers.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/work_queue.h"
#include "engine/core/access/file_system_facade.h"
#include "engine/core/sources_api/agent_source.h"
#include "engine/core/sources_api/execution_budget.h"
#include "engine/sources/opencode/opencode_data_roots.h"
#include "engine/sources/opencode/opencode_open_files.h"
#include "engine/sources/opencode/opencode_v2_sessions.h"
#include "engine/sources/tail/opencode_log_follower.h"

namespace oskel::engine {

class OpenCodeSource final : public AgentSource {
 public:
  struct Options {
    // The configured data folder for a home folder (default
    // ".local/share/opencode" in it).
    std::function<std::string(const std::string& home)> dataDirectory;
    // The observer plug-in's record folder for a home folder (default the
    // observed-runs folder in the user's cache folder).
    std::function<std::string(const std::string& home)> observedRunsDirectory;
    std::function<bool(const ProcessRecord&)> isOpenCodeProcess;
    // An injected open-file listing used at once; absent: the background
    // cache over `listOpenFiles`.
    std::optional<OpenCodeDataRootDiscovery::OpenFiles> vnodePaths;
    OpenCodeOpenFiles::List listOpenFiles;
    OpenCodeV2Reader::MakeStore makeStore;
    const FileSystemFacade* fm = nullptr;
    // Where listings and database reads run (each in order, one at a time);
    // absent: serial queues of the source's own.
    SubmitWork openFilesWork;
    SubmitWork databaseWork;
    // The roots remembered between scans (tests pass their own).
    OpenCodeDataRootDiscovery::Cache* rootCache = nullptr;
    // The allowance for each read of the observer plug-in's records (default
    // the standard scan's), and the wall time the shared log may take to
    // catch up in one scan.
    std::function<ExecutionBudget(base::Instant now)> recordsBudget;
    double logSeconds = 0.15;
  };

  // The defaults: the real process detection, the system's open-file
  // inventory, read-only database snapshots and queues of its own.
  OpenCodeSource();
  explicit OpenCodeSource(Options options);
  ~OpenCodeSource() override;

  AgentKind kind() const override { return AgentKind::opencode; }
  std::string_view typeName() const override { return "OpenCodeSource"; }
  SourceSnapshot scan(const ScanContext& context) override;

  // The desktop application's executable.
  static bool isDesktopApplication(const ProcessRecord& process);

 private:
  struct DatabaseScan {
    std::vector<AgentObservation> observations;
    std::set<std::string> claimedRuns;
    std::set<std::string> holders;
    std::int64_t ambiguous = 0;
  };
  struct LogScan {
    std::vector<AgentObservation> observations;
    std::set<std::string> bound;
    bool logExists = false;
  };
  struct Binding {
    std::string root;  // the log file's path
    std::string run;
  };

  DatabaseScan v2Scan(const std::vector<const ProcessRecord*>& processes,
                      const OpenCodeDataRootDiscovery::OpenFiles& openFiles, base::Instant now);
  LogScan logScan(const std::vector<const ProcessRecord*>& uncovered,
                  const std::vector<const ProcessRecord*>& all,
                  const std::vector<std::string>& roots, base::Instant now);

  // Declared first: the reader and the cache hand work to them, and they go
  // last, after the work they ran.
  std::unique_ptr<base::WorkQueue> openFilesQueue_;
  std::unique_ptr<base::WorkQueue> databaseQueue_;
  Options options_;
  OpenCodeV2Reader v2Reader_;
  OpenCodeOpenFiles openFilesCache_;
  std::mutex lock_;
  std::map<std::string, std::unique_ptr<OpenCodeLogFollower>> followers_;
  std::map<std::string, Binding> bindings_;
  std::map<std::string, std::set<std::string>> heldDBs_;
};

}  // namespace oskel::engine
