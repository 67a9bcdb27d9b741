#pragma once
// The agent source that follows Claude Code sessions. A Claude Code process
// registers each live session as a small JSON file in its configuration
// folder's "sessions" folder; every scan this source lists those folders
// (the user's ~/.claude and every folder a running process names in its
// CLAUDE_CONFIG_DIR), ties each registration to a running Claude process,
// reads the tail of the session's transcript to learn what the turn is
// doing, and reports one observation per linked session. Between scans it
// keeps the transcript cursors, the sessions seen last time (a registration
// that is gone twice in a row finishes its session) and per-binding turn
// bookkeeping. It never writes anything.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/text_hash.h"
#include "base/time.h"
#include "engine/core/access/file_system_facade.h"
#include "engine/core/access/pid_domain.h"
#include "engine/core/access/watched_file_status.h"
#include "engine/core/sources_api/agent_source.h"
#include "engine/core/sources_api/execution_budget.h"
#include "engine/sources/claude/claude_config_roots.h"
#include "engine/sources/claude/claude_session_registry.h"
#include "engine/sources/claude/claude_transcript_execution.h"
#include "engine/sources/runtime/runtime_process_hint_cache.h"

namespace oskel::engine {

class ClaudeRuntimeSource final : public AgentSource {
 public:
  static constexpr std::size_t maxRegistrationFiles = 256;
  // One session's share of the scan's reading time is never below this.
  static constexpr double minimumStepSeconds = 0.015;
  // Scans in a row that must miss a registration before its session ends.
  static constexpr int missingScansToFinish = 2;

  using BudgetMaker = std::function<ExecutionBudget(base::Instant now)>;

  // What the source asks of the machine beyond its files, passed in the way
  // the Codex source takes its own.
  struct Seams {
    // Finds each process's configuration folder. When none is given, the
    // source keeps one of its own over the process-environment probe.
    ClaudeConfigRoots* configRoots = nullptr;
    // How registrations name processes and their starts; the platform's when
    // none is given.
    const PidDomain* pidDomain = nullptr;
    // Where the statuses of registrations and transcripts are asked; when
    // none is given, the source keeps one of its own over the platform's
    // change notices.
    WatchedFileStatus* statuses = nullptr;
    static Seams standard() { return {}; }
  };

  explicit ClaudeRuntimeSource(const FileSystemFacade& fileManager = FileSystemFacade::standard(),
                               BudgetMaker makeBudget = ExecutionBudget::standardScan,
                               Seams seams = Seams::standard());

  AgentKind kind() const override { return AgentKind::claude; }
  std::string_view typeName() const override { return "ClaudeRuntimeSource"; }
  SourceSnapshot scan(const ScanContext& context) override;

  // The step deadline of the next of `remaining` sessions: the scan's time
  // left shared evenly, but never less than the floor.
  static base::Instant stepDeadline(const ExecutionBudget& budget, base::Instant now,
                                    std::size_t remaining);
  // The registration's own title, unless Claude Code derived it.
  static std::optional<std::string> titleFromRegistration(const ClaudeSessionFile& record);
  // A session id that may become part of a file name.
  static bool usableSessionId(const std::string& sessionId);

 private:
  struct Invocation {
    std::uint64_t epoch = 0;
    std::optional<std::uint64_t> idleRead;
    std::optional<base::Instant> idleClock;
    std::optional<base::Instant> terminal;
    std::optional<std::uint64_t> previousIdleRead;
    std::optional<base::Instant> previousIdleClock;
    std::optional<base::Instant> startFloor;
  };
  struct LiveEntry {
    std::string id;
    ProcessIdentity identity;
    std::string root;
    std::string registrationPath;
  };

  std::optional<AgentExecution> execution(const ClaudeSessionFile& record, const std::string& key,
                                          const std::string& projectsDir,
                                          base::Instant processStart, const std::string& binding,
                                          const ScanContext& context, ExecutionBudget& budget);
  AgentObservation finishedObservation(const std::string& key, const LiveEntry& entry,
                                       const ScanContext& context);

  std::mutex lock_;
  ClaudeSessionRegistry registry_;
  const FileSystemFacade& fileManager_;
  // Looked up by session key or binding for every live session of every
  // scan, and never walked in order: hashed, since bindings are long paths
  // that share their folder.
  base::TextMap<ClaudeTranscriptExecution::Cursor> execCache_;
  std::map<std::string, LiveEntry> lastLive_;
  std::map<std::string, int> missingScans_;
  base::TextMap<Invocation> invocations_;
  std::uint64_t readSequence_ = 0;
  base::TextMap<ProcessIdentity> invocationOwners_;
  std::unique_ptr<ClaudeConfigRoots> ownConfigRoots_;  // when none was passed in
  ClaudeConfigRoots& configRoots_;
  // Caught up once a scan, watching each configuration folder's sessions
  // and projects folders: an unchanged registration or transcript there
  // costs no stat.
  std::unique_ptr<WatchedFileStatus> ownStatuses_;  // when none was passed in
  WatchedFileStatus& statuses_;
  RuntimeProcessHintCache processHints_;
  BudgetMaker makeBudget_;
  const PidDomain& pidDomain_;
};

}  // namespace oskel::engine
