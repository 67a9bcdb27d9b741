#pragma once
// Task details of Claude Code rows: for each task binding, the session comes
// from the registration Claude Code keeps per process, the transcript from
// the process's open files or the projects folder, and the transcript is
// followed with a cursor: read cold from the end, then by appended bytes,
// and backwards in the background until the activity strip holds 30
// minutes. Helper agents come from ClaudeHelperCollector.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/access/file_system_facade.h"
#include "engine/core/access/open_file_inventory.h"
#include "engine/core/access/watched_file_status.h"
#include "engine/core/sources_api/task_detail_collecting.h"
#include "engine/sources/claude/claude_config_roots.h"
#include "engine/sources/claude/claude_session_file.h"
#include "engine/sources/taskdetail/claude_helper_collector.h"
#include "engine/sources/taskdetail/claude_transcript_lines.h"

namespace oskel::engine {

class ClaudeTaskDetailCollector : public TaskDetailCollecting {
 public:
  using Cursor = ClaudeTaskDetailCursor;
  using OpenFiles = std::function<OpenFileInventory::Result(std::int32_t pid)>;

  static constexpr double kStartRetention = 2'700;
  static constexpr std::size_t kMaxStarts = 65'536;
  static constexpr std::size_t kMaxProjectFolders = 4'096;
  static constexpr double kRegistrationSettleSeconds = 2;

  // `collectHelpers` defaults to on exactly when ORMLET_ENGINE_STORE is "1".
  // The registrations' and transcripts' stamps are taken through `statuses`
  // (by default over the platform's folder watch, where it has one).
  ClaudeTaskDetailCollector(OpenFiles vnodePaths, ClaudeConfigRoots& configRoots,
                            const FileSystemFacade& fm,
                            std::optional<bool> collectHelpers = std::nullopt,
                            std::unique_ptr<WatchedFileStatus> statuses = nullptr);

  AgentKind kind() const override { return AgentKind::claude; }
  Results collect(const std::vector<TaskDetailTarget>& targets, const TaskDetailContext& context,
                  ExecutionBudget& budget) override;
  // Between collections, the open files of the processes whose transcripts
  // the next collection will resolve: the walk of a process's descriptors
  // is most of a new target's cost, and a thousand agents seen at once
  // would otherwise put all of it on the frames that start collections.
  bool prepares() const override { return static_cast<bool>(vnodePaths_); }
  void prepare(const std::vector<TaskDetailTarget>& targets,
               const TaskDetailContext& context) override;

  std::optional<AgentTaskDetails> detail(const TaskDetailTarget& target,
                                         const TaskDetailContext& context, ExecutionBudget& budget);
  std::optional<std::string> resolveTranscript(const std::string& sessionID,
                                               const std::optional<std::string>& cwd,
                                               std::int32_t pid,
                                               const std::string& projectsDir) const;
  // How many processes' open files the last `prepare` looked at.
  std::size_t preparedCount() const { return preparedOpenFiles_.size(); }

  bool collectsHelpers() const { return helperCollector_ != nullptr; }
  const std::unordered_map<AgentTaskBinding, Cursor>& cursors() const { return cursors_; }
  std::int64_t rotationNext() const { return rotation_.next; }

 private:
  // The transcript search with `openFiles` giving the process's open files.
  std::optional<std::string> resolveTranscript(
      const std::string& sessionID, const std::optional<std::string>& cwd,
      const std::function<OpenFileInventory::Result()>& openFiles,
      const std::string& projectsDir) const;
  // The registration file of a live target's process, in the folder its
  // configuration names (the folder watch is asked to follow it).
  std::string registrationPath(const AgentTaskBinding& binding, const TaskDetailContext& context,
                               std::string& projectsFolder);
  void evaluate(const std::string& transcript, const std::optional<std::string>& sessionID,
                const TaskDetailTarget& target, const TaskDetailContext& context,
                ExecutionBudget& budget, AgentTaskDetails& into);

  OpenFiles vnodePaths_;
  // Most registrations and transcripts are unchanged from one refresh to
  // the next: their stamps are remembered while the folder watch reports no
  // change to them, so that the refresh stats only what changed.
  std::unique_ptr<WatchedFileStatus> statuses_;
  std::unique_ptr<ClaudeHelperCollector> helperCollector_;
  const FileSystemFacade& fm_;
  std::unordered_map<AgentTaskBinding, Cursor> cursors_;
  std::unordered_map<AgentTaskBinding, std::string> transcriptByBinding_;
  std::unordered_map<AgentTaskBinding, std::string> sessionByBinding_;
  // The last registration read per binding, reused while its file's stamp
  // (device, inode, size, modification time) stays the same: Claude Code
  // rewrites it whenever the session's state changes. A file modified within
  // `kRegistrationSettleSeconds` of its reading is read again next time, since
  // a rewrite of the same size within the file system's clock tick would keep
  // its stamp.
  struct Registration {
    std::string path;
    LogTail::Stamp stamp;
    bool settled = false;
    ClaudeSessionFile file;
  };
  std::unordered_map<AgentTaskBinding, Registration> registrationByBinding_;
  // Open files looked at by `prepare` for the next collection, by process;
  // that collection uses them in place of a walk and forgets them.
  std::unordered_map<ProcessIdentity, OpenFileInventory::Result> preparedOpenFiles_;
  // The file allowance of the last collection, with which `prepare` foresees
  // how far the next one will get.
  std::int64_t lastFileAllowance_ = 0;
  // The targets of the last retention of the maps above.
  std::vector<TaskDetailTarget> retainedFor_;
  TargetRotation rotation_;
  ClaudeConfigRoots& configRoots_;
};

}  // namespace oskel::engine
