#pragma once
// Finds the helper agents (sub-agents) of a Claude Code task. Claude Code
// writes each helper beside the session's transcript: in "<session>/subagents"
// a metadata file "agent-<id>.meta.json" and a transcript "agent-<id>.jsonl".
// A helper is accepted only when its metadata names a Task/Agent call the
// parent really made in this invocation and its transcript's first record
// belongs to that session and agent. Discovery reads a small budgeted slice
// of the folder per refresh and remembers what it learned.
//
// Everything read here comes from another program's folder: names are
// checked before they become paths, links are never followed, and metadata
// above 32 KiB is not read.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/core/model/helper_records.h"
#include "engine/core/model/task_binding.h"
#include "engine/core/sources_api/execution_budget.h"
#include "engine/sources/tail/log_tail.h"
#include "engine/sources/taskdetail/agent_files.h"
#include "engine/sources/taskdetail/claude_helper_parent_records.h"

namespace oskel::engine {

class ClaudeHelperCollector {
 public:
  static constexpr std::size_t kMaxBindings = 256;
  static constexpr std::size_t kMaxListedEntries = 256;
  static constexpr std::size_t kMaxRecorded = 64;
  static constexpr std::int64_t kMaxMetadataBytes = 32'768;
  static constexpr std::int64_t kChildHeadBytes = 65'536;

  struct CachedChild {
    std::string toolUseID;
    base::Instant startedAt;
    base::Instant observedAt;
    bool operator==(const CachedChild&) const = default;
  };
  struct PendingChild {
    std::optional<LogTail::Stamp> metadataStamp;
    std::optional<std::string> toolUseID;
    std::optional<LogTail::Stamp> childStamp;
    std::optional<base::Instant> startedAt;
    bool operator==(const PendingChild&) const = default;
  };
  struct RecordedChild {
    std::string agentID;
    std::string toolUseID;
    base::Instant startedAt;
    base::Instant observedAt;
    bool operator==(const RecordedChild&) const = default;
  };
  struct Index {
    std::optional<LogTail::Stamp> directoryStamp;  // at the last complete listing
    std::vector<std::string> names;                // sorted metadata file names
    std::map<std::string, CachedChild> children;   // accepted, by file name
    std::map<std::string, PendingChild> pending;   // not yet accepted, by file name
    std::int64_t nextNameIndex = 0;
    std::map<std::string, RecordedChild> recorded;  // by helper id
  };

  // Starts discovery for a binding (at most 256 at once).
  bool admit(const AgentTaskBinding& binding);
  // Forgets every binding not listed.
  void retain(const std::vector<AgentTaskBinding>& bindings);
  std::size_t indexedCount() const { return indexes_.size(); }

  // The helpers of a binding's task; absent when the binding is not this
  // session's, is not admitted, or the budget allows no look at the folder.
  std::optional<HelperSummary> summary(const std::string& transcript, const std::string& sessionID,
                                       const AgentTaskBinding& binding,
                                       const ClaudeHelperParentRecords& parent, base::Instant now,
                                       ExecutionBudget& budget);

  // "claude:sess:<id>" gives the id, unless it is empty or a "pid-" placeholder.
  static std::optional<std::string> sessionID(const std::string& rowID);

 private:
  struct Listing {
    std::vector<std::string> names;
    bool complete = false;
  };
  Listing names(const std::string& directory, ExecutionBudget& budget) const;
  std::optional<CachedChild> candidate(const std::string& directory, const std::string& name,
                                       const std::string& agentID, const std::string& sessionID,
                                       base::Instant invocationStart,
                                       const ClaudeHelperParentRecords& parent,
                                       PendingChild& pending, base::Instant now,
                                       ExecutionBudget& budget) const;

  std::unordered_map<AgentTaskBinding, Index> indexes_;
};

}  // namespace oskel::engine
