#pragma once
// The source that follows Codex on this machine. A running Codex process (an
// engine) holds the lock file of every thread it writes open in the
// "thread-writer-locks" folder of its Codex home and appends the thread's
// events to a rollout under the home's "sessions" folder. Each scan finds the
// engines, the homes they use, the held locks and their owners, and reads
// each owned thread's rollout within one shared budget: one observation per
// thread ("codex:" + thread id), and one more, finished, when a thread's lock
// is released while its engine lives on.
//
// One instance lives as long as the engine and keeps its caches and cursors
// from scan to scan in memory. Scans of one instance must not overlap.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/time.h"
#include "engine/core/access/file_system_facade.h"
#include "engine/core/access/open_file_inventory.h"
#include "engine/core/sources_api/agent_source.h"
#include "engine/core/sources_api/execution_budget.h"
#include "engine/sources/codex/codex_lock_holder_cache.h"
#include "engine/sources/codex/codex_lock_inspector.h"
#include "engine/sources/codex/codex_rollout_execution.h"
#include "engine/sources/codex/rollout_dir_cache.h"
#include "engine/sources/codex/runtime_rollout_path_cache.h"
#include "engine/sources/runtime/runtime_directory_cache.h"
#include "engine/sources/runtime/runtime_process_hint_cache.h"

namespace oskel::engine {

class CodexRuntimeSource final : public AgentSource {
 public:
  using ProcessPredicate = std::function<bool(const ProcessRecord&)>;
  using BudgetMaker = std::function<ExecutionBudget()>;
  // Outer absent: unknown; inner absent: no home set.
  using HomeProbe =
      std::function<std::optional<std::optional<std::string>>(const ProcessIdentity&)>;

  // The smallest share of the scan's time one thread gets while any is left.
  static constexpr double minimumStep = 0.015;
  // An idle engine at or above this share of a processor may have started a thread.
  static constexpr double busyShare = 0.05;
  // Busy refreshes are at least this far apart.
  static constexpr double busyRefreshInterval = 10.0;

  // The outside pieces the source talks to; tests replace them.
  struct Seams {
    HomeProbe codexHomeProbe;
    // The program's file-holder answers; when none is given, the source
    // keeps a cache of its own.
    CodexLockHolderCache* lockHolders = nullptr;
    ScanFDTable::Read openFiles;
    static Seams standard();
  };

  // The budgets: 0.4 s, 16 MiB, 96 files, 20,000 entries and 24,000 parses from now.
  static ExecutionBudget standardBudget();

  // As the engine program builds it: `CodexSource::isCodexEngine`, the
  // system's file system, process hints cached, the standard budget.
  CodexRuntimeSource();
  CodexRuntimeSource(ProcessPredicate isCodexProcess, const FileSystemFacade& fm,
                     bool cacheProcessHints, BudgetMaker makeBudget = standardBudget,
                     Seams seams = Seams::standard());

  AgentKind kind() const override { return AgentKind::codex; }
  std::string_view typeName() const override { return "CodexRuntimeSource"; }
  SourceSnapshot scan(const ScanContext& context) override;

  // Diagnostics for tests and benchmarks.
  std::int64_t scanOrdinal() const { return scanOrdinal_; }
  const std::map<std::string, CodexRolloutExecution::Cursor>& cursors() const { return execCache_; }

  // The time one thread may take when `remaining` seconds are left for
  // `left` threads: an equal share, at least 15 ms while any time is left.
  static double stepSeconds(double remaining, std::size_t left);
  // The scan's byte allowance for `threads` owned threads: the plain one up
  // to 7, scaled by threads / 4 from 8 on.
  static std::int64_t scaledBytes(std::int64_t bytes, std::size_t threads);

  // The text two root folders are compared by: standardized, "/" for "\",
  // lower-cased, without trailing "/" and without the "/" before a drive.
  static std::string windowsRootKey(const std::string& root);

 private:
  struct RootMemo {
    std::set<std::string> roots;
    std::set<std::string> threads;
  };
  struct Scan;

  std::set<std::string> windowsRoots(const ProcessIdentity& engine);
  bool windowsRefresh(const std::vector<ProcessRecord>& engines, base::Instant now);
  void readLocks(Scan& scan);
  CodexLockInspector::Ownership attribute(Scan& scan);
  AgentObservation evalThread(Scan& scan, const std::string& thread, const ProcessIdentity& owner);
  std::optional<AgentExecution> execution(const CodexRolloutExecution::Result& result,
                                          base::Instant now) const;
  // One observation per owned thread, changed rollouts first, each thread
  // with its share of the time left.
  std::map<std::string, AgentObservation> evaluate(Scan& scan,
                                                   const CodexLockInspector::Ownership& ownership);

  AgentKind kind_ = AgentKind::codex;
  ProcessPredicate isCodexProcess_;
  const FileSystemFacade& fm_;
  std::optional<RuntimeProcessHintCache> processHints_;
  BudgetMaker makeBudget_;
  std::map<std::string, CodexRolloutExecution::Cursor> execCache_;
  std::int64_t scanOrdinal_ = 0;
  std::map<std::string, ProcessIdentity> lastOwners_;
  std::unique_ptr<RolloutDirCache> rolloutDirs_ = std::make_unique<RolloutDirCache>();
  RuntimeDirectoryCache lockDirectories_;
  RuntimeRolloutPathCache rolloutPaths_;
  std::map<ProcessIdentity, RootMemo> rootMemo_;
  std::map<std::string, std::string> lastRoots_;
  HomeProbe codexHomeProbe_;
  std::map<ProcessIdentity, std::set<std::string>> envRoots_;
  std::map<std::string, HeldThreadLock> lastHeldLocks_;
  std::unique_ptr<CodexLockHolderCache> ownLockHolders_;  // when none was passed in
  CodexLockHolderCache* lockHolders_;
  std::set<ProcessIdentity> lastEngines_;
  struct CPUSample {
    double cpu = 0;
    base::Instant at;
  };
  std::map<ProcessIdentity, CPUSample> engineCPU_;
  base::Instant lastBusyRefresh_ = base::Instant::fromReferenceSeconds(-1e300);
  std::set<ProcessIdentity> workingEngines_;
  std::string defaultRootKey_;
  ScanFDTable::Read openFiles_;
};

}  // namespace oskel::engine
