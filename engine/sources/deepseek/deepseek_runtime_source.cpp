/*
 * Turns running dsh processes and their session logs into one row per session. A scan narrows step
 * by step: processes to verified candidates, candidates to session folders bound by their locks,
 * folders to a current log, and logs to the turn state that the reader keeps between scans. A step
 * that cannot be proven drops the session instead of guessing. The reader's state and the scan
 * counter carry over from scan to scan, so one object must serve successive scans.
 */
#include "engine/sources/deepseek/deepseek_runtime_source.h"

#include <cmath>
#include <set>

#include "engine/core/access/process_table.h"
#include "engine/core/access/scan_work.h"
#include "engine/core/access/win_posix.h"
#include "engine/core/detection/agent_brand_detection.h"
#include "engine/sources/kimi/turn_rows.h"

namespace oskel::engine {
namespace {

base::Instant fromMillis(double ms) {
  return base::Instant::fromUnixSeconds(ms / 1000.0);
}

// With neither figure known the row carries no usage at all, which differs from a usage whose
// fields are empty.
std::optional<TokenUsage> usageOf(std::optional<std::int64_t> total,
                                  std::optional<std::int64_t> output) {
  if (!total && !output) return std::nullopt;
  return TokenUsage{total, output, std::nullopt};
}

struct EndMeaning {
  RunEndReason reason;
  std::optional<std::string> waiting;
};

// Maps the log's reason text to an end reason and, for aborted and error, a text for the row's
// waitingReason. A reason not listed becomes unknown; its raw text still reaches the row through
// endEvidence.
EndMeaning meaningOf(const std::string& reason) {
  if (reason == "completed") return {RunEndReason::finished, std::nullopt};
  if (reason == "aborted") return {RunEndReason::cancelled, "cancelled"};
  if (reason == "error") return {RunEndReason::failed, "failed"};
  if (reason == "max-tokens") return {RunEndReason::tokenLimit, std::nullopt};
  if (reason == "blocked" || reason == "interrupted") return {RunEndReason::stopped, std::nullopt};
  return {RunEndReason::unknown, std::nullopt};
}

}  // namespace

// The limits for one scan are 8 MiB read and 32 MiB decoded, shared by the logs of that scan.
DeepSeekRuntimeSource::DeepSeekRuntimeSource()
    : DeepSeekRuntimeSource(DeepSeekTurnFacts::shared(), DeepSeekInstall(),
                            DeepSeekSessionLogReader(), 8388608, 33554432) {}

// `facts` and `files` are kept as references, so both must outlive this source.
DeepSeekRuntimeSource::DeepSeekRuntimeSource(TurnFacts& facts, DeepSeekInstall install,
                                             DeepSeekSessionLogReader reader,
                                             std::int64_t budgetBytes, std::int64_t budgetDecoded,
                                             Probes probes, const FileSystemFacade& files)
    : reader_(std::move(reader)),
      install_(std::move(install)),
      facts_(facts),
      budget_{budgetBytes, budgetDecoded},
      probes_(std::move(probes)),
      files_(files) {}

DeepSeekRuntimeSource::Probes DeepSeekRuntimeSource::standardProbes() {
  return Probes{[] { return ScanFDTable(); }, DeepSeekSessionBinding::probeLockFile,
                OpenFileInventory::fdSnapshot,
                [](std::int32_t pid) { return WindowsProcessProbe::identity(pid); }};
}

// The start record's sequence number tells the turns of one session apart: session ds-1 with a
// turn started at record 0 gives "ds-1#0". The running and the ended branch of scan both build the
// ID here, so a turn keeps its ID when it ends.
std::string DeepSeekRuntimeSource::taskID(const std::string& session, std::int64_t startSeq) {
  return session + "#" + std::to_string(startSeq);
}

// Takes the modification time of session.lock, in milliseconds, as the moment the lock was taken:
// 1700000100 s and 500000000 ns give 1700000100500. Yields nothing when the file cannot be
// examined or is not a regular file, and scan then skips the session.
std::optional<double> DeepSeekRuntimeSource::lockTakenAt(const std::string& folder) {
  ScanWork::add(ScanWork::Counter::fileStats, 1);
  WinStat st;
  if (WinPosix::stat(folder + "/session.lock", true, st) != 0 ||
      (st.st_mode & WinPosix::kSIfmt) != WinPosix::kSIfreg) {
    return std::nullopt;
  }
  return static_cast<double>(st.st_mtimespec.tv_sec) * 1000.0 +
         static_cast<double>(st.st_mtimespec.tv_nsec) / 1e6;
}

SourceSnapshot DeepSeekRuntimeSource::scan(const ScanContext& context) {
  SourceSnapshot snapshot;
  snapshot.kind = AgentKind::deepseek;

  // Verified candidates and every other dsh process.
  std::vector<ProcessRecord> candidates;
  std::vector<ProcessRecord> others;
  for (const auto& process : context.processes) {
    const auto brand = AgentBrandDetection::match(process);
    if (!brand || brand->kind != AgentKind::deepseek) continue;
    bool verified = false;
    // A headless run is never a candidate, whatever its version. It still goes to `others`,
    // because the binding step must rule out that it has the same lock file open.
    if (brand->mode != AgentRunMode::headless) {
      const auto version = install_.version(process);
      verified = version && DeepSeekInstall::isVerifiedVersion(*version);
    }
    (verified ? candidates : others).push_back(process);
  }
  // No verified candidate: nothing to read and no log state to keep.
  if (candidates.empty()) {
    reader_.retain({});
    return snapshot;
  }
  // Bind each candidate to the session folders whose locks it holds.
  ScanFDTable table = probes_.fdTable();
  const auto bound = DeepSeekSessionBinding::boundSessions(
      candidates, others, table, probes_.lockProbe, probes_.freshRead, probes_.generation);
  // The current generation-4 log of each bound folder.
  struct Entry {
    DeepSeekSessionBinding::Bound bound;
    std::string path;
    DeepSeekSessionLogReader::Encoding encoding;
    double lockSince;
  };
  std::vector<Entry> entries;
  for (const auto& b : bound) {
    const auto names = directories_.names(b.sessionDirectory, files_, context.now);
    if (!names) continue;
    const auto choice = DeepSeekSessionBinding::currentLog(b.sessionDirectory, *names);
    // Folders with no log or with mixed encodings stop here, as does a current log of another
    // generation.
    if (choice.kind != DeepSeekSessionBinding::LogChoice::Kind::log || choice.generation != 4)
      continue;
    const auto since = lockTakenAt(b.sessionDirectory);
    if (!since) continue;
    entries.push_back(Entry{b, choice.path, choice.encoding, *since});
  }
  // Each scan starts one entry further on, so that a tight budget serves every session in turn.
  const std::size_t n = entries.size();
  // The test for zero avoids a division by zero. With 3 entries and a count of 4 the start is 1,
  // and the logs are read in the order 1, 2, 0.
  const std::size_t start = n == 0 ? 0 : static_cast<std::size_t>(scanCount_) % n;
  ++scanCount_;
  // Read each log within the shared budget; one row per session.
  DeepSeekSessionLogReader::Budget budget = budget_;
  std::set<std::string> refreshed;
  std::set<std::string> rows;
  for (std::size_t k = 0; k < n; ++k) {
    const Entry& entry = entries[(start + k) % n];
    const auto state = reader_.refresh(entry.path, entry.encoding, budget);
    if (!state) continue;
    // Marked before the filters below, so that a disabled or subagent log keeps its reader state
    // although it gives no row.
    refreshed.insert(entry.path);
    if (state->disabled || state->subagent || !state->sessionID) continue;
    const std::string& session = *state->sessionID;
    const std::string rowID = std::string(rowPrefix) + session;
    // Two logs may name the same session; the first one in this scan's order takes the row.
    if (!rows.insert(rowID).second) continue;

    AgentObservation o;
    o.id = rowID;
    o.kind = AgentKind::deepseek;
    o.process = entry.bound.process;
    o.projectPath = state->projectPath;
    o.startedAt = entry.bound.process.startTime;
    // Until the log is read to its end, the turn state may be out of date. The row then stays
    // bare: the process, its start time and the project path, without an execution.
    if (state->caughtUp) {
      const auto& turns = state->turns;
      if (turns.open) {
        const auto& turn = *turns.open;
        // The process start is cut to whole milliseconds, the unit of the turn's time; otherwise a
        // turn begun within the same millisecond could seem older than its process. A turn may
        // also precede the lock time by up to 2000 ms: 1500 ms before is kept, 2500 ms before is
        // skipped.
        if (turn.startMs < std::floor(entry.bound.process.startTime.unixSeconds() * 1000.0) ||
            turn.startMs < entry.lockSince - 2000) {
          continue;  // left by an earlier owner of the session
        }
        // After an overflow the set no longer holds all approvals asked for, so it cannot show
        // whether one is still open, and the turn is reported as running.
        const bool waiting = !turn.pendingOverflow && !turn.pending.empty();
        const std::string task = taskID(session, turn.startSeq);
        o.startedAt = fromMillis(turn.startMs);
        o.waitingForInput = waiting;
        o.usage = usageOf(turn.total, turn.output);
        AgentExecution execution;
        execution.state = waiting ? AgentExecutionState::waiting : AgentExecutionState::running;
        execution.taskID = task;
        execution.startedAt = fromMillis(turn.startMs);
        execution.validatedAt = context.now;
        if (waiting) execution.waitingReason = "approval";
        o.execution = execution;
        facts_.record(rowID, task, session, turn.model);
      } else if (turns.lastEnded && turns.lastEnded->startSeq) {
        const auto& turn = *turns.lastEnded;
        const std::string task = taskID(session, *turn.startSeq);
        const EndMeaning meaning = meaningOf(turn.reason);
        o.usage = usageOf(turn.total, turn.output);
        AgentExecution execution;
        execution.state = AgentExecutionState::finished;
        execution.taskID = task;
        if (turn.startMs) execution.startedAt = fromMillis(*turn.startMs);
        execution.validatedAt = context.now;
        execution.endedAt = fromMillis(turn.endMs);
        execution.endReason = meaning.reason;
        execution.waitingReason = meaning.waiting;
        execution.endEvidence = RunEndEvidence{"turn/end.reason.kind", turn.reason};
        o.execution = execution;
        facts_.record(rowID, task, session, turn.model);
      } else {
        continue;
      }
    }
    snapshot.observations.push_back(std::move(o));
  }
  // Keep the reader's state only for the logs read in this scan.
  reader_.retain(refreshed);
  return snapshot;
}

}  // namespace oskel::engine
