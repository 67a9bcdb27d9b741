/*
 * Turns the process table into observations of Qoder runs, one pass per scan. A scan picks
 * candidate processes, takes their last known open files from QoderOpenFiles, keeps the session
 * logs among them, and matches each log with its run manifest and journal state. The check of who
 * holds a log runs on a serial queue; its result waits in shared_->ready, under the lock, for a
 * later scan to use.
 */
#include "engine/sources/qoder/qoder_runtime_source.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "engine/core/access/info_plist.h"
#include "engine/core/access/invocation_shapes.h"
#include "engine/core/access/outside_path.h"
#include "engine/core/access/process_table.h"
#include "engine/core/detection/agent_brand_detection.h"

namespace oskel::engine {
namespace {

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A hosted kind found here is only a guess from the executable path; hostKind() confirms it from
// the bundle's Info.plist.
std::optional<AgentKind> candidateKind(const ProcessRecord& p) {
  if (auto m = AgentBrandDetection::match(p); m && m->kind == AgentKind::qoder)
    return AgentKind::qoder;
  if (auto c = QoderHostedIdentity::candidate(p.executable())) return c->kind;
  return std::nullopt;
}

// The start time is part of the identity, so a pid that was reused for a new process does not
// match.
bool sameIdentity(const std::optional<ProcessIdentity>& a, const ProcessIdentity& b) {
  return a && *a == b;
}

// An end wins over open approvals: a turn with both is finished, not waiting. Reasons other than
// abort and error, such as max_turns, count as finished, and the raw word is kept as evidence.
AgentExecution executionOf(const QoderJournal::Turn& turn, const std::string& taskID,
                           base::Instant now) {
  AgentExecution e;
  e.state = turn.end ? AgentExecutionState::finished
                     : (!turn.pending.empty() ? AgentExecutionState::waiting
                                              : AgentExecutionState::running);
  e.taskID = taskID;
  e.startedAt = turn.start;
  e.validatedAt = now;
  e.endedAt = turn.end;
  if (e.state == AgentExecutionState::waiting) e.waitingReason = "approval";
  if (turn.reason) {
    e.endReason = *turn.reason == "abort"   ? RunEndReason::cancelled
                  : *turn.reason == "error" ? RunEndReason::failed
                                            : RunEndReason::finished;
    e.endEvidence = RunEndEvidence{"turn.finished.reason", *turn.reason};
  }
  return e;
}

}  // namespace

QoderRuntimeSource::QoderRuntimeSource(AgentKind kind)
    : QoderRuntimeSource(
          kind, QoderOpenFiles::shared(), std::make_unique<QoderJournal>(), kByteCap,
          OpenFileInventory::fdSnapshot,
          [](std::int32_t pid) { return WindowsProcessProbe::identity(pid); },
          QoderTurnFacts::shared()) {}

QoderRuntimeSource::QoderRuntimeSource(AgentKind kind, QoderOpenFiles& files,
                                       std::unique_ptr<QoderJournal> journal, std::int64_t byteCap,
                                       Fresh fresh, Generation generation, TurnFacts& facts,
                                       Uptime uptime)
    : kind_(kind),
      files_(files),
      journal_(std::move(journal)),
      byteCap_(byteCap),
      fresh_(std::move(fresh)),
      generation_(std::move(generation)),
      facts_(facts),
      uptime_(uptime ? std::move(uptime) : Uptime(steadySeconds)),
      shared_(std::make_shared<Shared>()),
      queue_(base::WorkQueue::serial("oskel.qoder.validation")) {}

QoderRuntimeSource::~QoderRuntimeSource() {
  // Queued jobs hold shared_ only weakly and return early once it is gone, but they reach files_
  // through a plain pointer, so that object must outlive them.
  queue_.reset();
}

void QoderRuntimeSource::waitForValidations() {
  queue_->waitUntilIdle();
}

std::optional<AgentKind> QoderRuntimeSource::hostKind(const ProcessRecord& process,
                                                      std::int64_t& budget) {
  auto candidate = QoderHostedIdentity::candidate(process.executable());
  if (!candidate) return std::nullopt;
  const std::string plist = candidate->bundle + "/Contents/Info.plist";
  auto identifier = plists_.value(plist, [&]() -> std::optional<std::string> {
    if (budget < 1) return std::nullopt;
    // The charge is the size asked for, not the size read. With 100,000 bytes of budget left, at
    // most 100,000 are read and the budget drops to 0, so a longer plist is cut off.
    const std::int64_t n = std::min(budget, kPlistBytes);
    budget -= n;
    auto bytes = QoderWire::read(plist, 0, n);
    if (!bytes) return std::nullopt;
    auto parsed = InfoPlist::parse(*bytes);
    if (!parsed) return std::nullopt;
    return parsed->text("CFBundleIdentifier");
  });
  if (identifier == candidate->identifier) return candidate->kind;
  return std::nullopt;
}

SourceSnapshot QoderRuntimeSource::scan(const ScanContext& context) {
  const double deadline = uptime_() + kScanSeconds;
  std::int64_t budget = byteCap_;
  std::map<std::string, AgentKind> kinds;
  std::set<std::string> settled;
  std::map<std::string, bool> hosts;
  std::map<std::string, std::vector<const ProcessRecord*>> holders;
  std::set<std::string> notes;
  const std::string kindText(toString(kind_));

  std::vector<std::pair<const ProcessRecord*, AgentKind>> candidates;
  // Candidates of other kinds are kept too, since one of them holding a log makes its owner
  // ambiguous.
  for (const auto& p : context.processes) {
    if (auto k = candidateKind(p)) candidates.emplace_back(&p, *k);
  }
  std::set<std::string> candidateKeys;
  for (const auto& [p, k] : candidates) candidateKeys.insert(std::string(p->key()));
  files_.retain(candidateKeys, kind_);

  auto confirmHost = [&](const ProcessRecord& p) {
    const std::string key(p.key());
    if (!hosts.contains(key)) hosts[key] = hostKind(p, budget) == kind_;
    return hosts[key];
  };

  for (const auto& [p, k] : candidates) {
    const std::string key(p->key());
    kinds[key] = k;
    auto answer = files_.paths(*p, context.now);
    if (answer.outcome == QoderOpenFiles::Outcome::succeeded && !answer.inFlight)
      settled.insert(key);
    // The listing of a process that has exited can fail as well, so a failure is noted only while
    // the same process is still alive.
    if (k == kind_ &&
        (answer.outcome == QoderOpenFiles::Outcome::failed || answer.failedValidation) &&
        sameIdentity(generation_(p->identity().pid), p->identity())) {
      if (kind_ == AgentKind::qoder) {
        notes.insert(kindText + ": open files unreadable");
      } else {
        // The executable path alone does not prove a hosted kind, so the note depends on the plist
        // check.
        if (budget > 0 && uptime_() < deadline) hosts[key] = hostKind(*p, budget) == kind_;
        if (hosts.contains(key) && hosts[key]) notes.insert(kindText + ": open files unreadable");
      }
    }
    for (const auto& path : answer.paths) {
      if (QoderWire::segment(path)) holders[path].push_back(p);
    }
  }

  {
    std::lock_guard guard(shared_->lock);
    std::erase_if(shared_->ready,
                  [&](const auto& r) { return !candidateKeys.contains(r.second.identity.key()); });
  }

  SourceSnapshot snapshot;
  snapshot.kind = kind_;
  auto finish = [&] {
    if (!notes.empty()) {
      std::string joined;
      for (const auto& n : notes) joined += (joined.empty() ? "" : "; ") + n;
      snapshot.unavailableReason = joined;
    }
    return snapshot;
  };
  if (holders.empty()) {
    journal_->states.clear();
    return finish();
  }

  std::vector<std::string> paths;
  for (const auto& [path, list] : holders) paths.push_back(path);
  // Each scan starts one log further on, so logs past the limits get their turn. With 40 logs and
  // a start of 3, this scan walks 3 to 34 and the next one 4 to 35.
  const std::size_t start =
      static_cast<std::size_t>(rotation_ % static_cast<std::int64_t>(paths.size()));
  ++rotation_;
  std::vector<ProcessRecord> candidateRecords;
  for (const auto& [p, k] : candidates) candidateRecords.push_back(*p);

  for (std::size_t walked = 0; walked < paths.size(); ++walked) {
    if (walked >= kMaxLogsPerScan || budget <= 0 || uptime_() >= deadline) break;
    const std::string& path = paths[(start + walked) % paths.size()];
    const auto& list = holders[path];
    if (list.size() != 1) continue;
    const ProcessRecord& process = *list.front();
    const std::string key(process.key());
    if (kinds[key] != kind_) continue;
    if (auto m = AgentBrandDetection::match(process); m && m->mode == AgentRunMode::headless)
      continue;
    // Has a value, because only paths that segment() accepts became keys of holders.
    auto segment = QoderWire::segment(path);
    if (kind_ != AgentKind::qoder && !confirmHost(process)) continue;

    const std::string manifestPath =
        segment->root + "/logs/runs/" + segment->run + "/manifest.json";
    bool manifestUnreadable = false;
    auto manifest = manifests_.value(manifestPath, [&]() -> std::optional<QoderManifest> {
      // The full 65,536 bytes are charged whatever the file's size. With 10,000 left the budget
      // becomes -55,536, and the check at the top of the loop ends the walk at the next log.
      budget -= kManifestBytes;
      auto bytes = QoderWire::read(manifestPath, 0, kManifestBytes);
      if (!bytes) {
        manifestUnreadable = true;
        return std::nullopt;
      }
      return QoderManifest::decode(*bytes);
    });
    if (!manifest) {
      // Only a failed read is noted; a manifest that reads but does not decode is passed over
      // without a note.
      if (manifestUnreadable) notes.insert(kindText + ": run manifest unreadable");
      continue;
    }
    const base::Instant processStart = process.identity().startTime;
    auto started = QoderWire::parseTime(manifest->startedAt);
    // The run must start between 1 s before and 30 s after its process: for a process started at
    // 100, 99 and 130 pass and 131 does not. This turns away a manifest left by an earlier process
    // with the same pid.
    if (manifest->pid != process.identity().pid || !manifest->supported() ||
        manifest->runID != segment->run || !started || *started < processStart - 1 ||
        *started > processStart + 30 || *started > context.now + 2)
      continue;

    auto refreshed = journal_->refresh(path, budget);
    if (refreshed.unreadable) notes.insert(kindText + ": session log unreadable");
    const auto& state = refreshed.state;
    // A turn that began before the process did cannot be its own.
    if (!state || state->unsupported || !state->turn || state->turn->start < processStart) continue;
    const auto& turn = *state->turn;

    const std::string rowID = kindText + ":qoder:" + segment->root + ":" + segment->project + ":" +
                              segment->session + ":" + segment->run;
    AgentObservation o;
    o.id = rowID;
    o.kind = kind_;
    o.process = process.identity();
    if (auto cwd = OutsidePath::absolute(manifest->cwd)) o.projectPath = std::move(cwd);
    o.startedAt = turn.start;

    if (refreshed.caughtUp) {
      if (auto stamp = RuntimeFileStamp::read(path)) {
        const std::string readyKey = key + "|" + path;
        std::optional<Ready> taken;
        bool queue = false;
        {
          std::lock_guard guard(shared_->lock);
          // A result serves one scan, which also queues the next check unless one is still
          // pending.
          if (auto r = shared_->ready.find(readyKey); r != shared_->ready.end()) {
            taken = r->second;
            shared_->ready.erase(r);
          }
          if (!shared_->pending.contains(readyKey)) {
            shared_->pending.insert(readyKey);
            queue = true;
          }
        }
        if (queue) {
          std::weak_ptr<Shared> weakShared = shared_;
          // The job may run after this scan has returned, so it gets copies of the records and
          // functions instead of references.
          queue_->post([weakShared, target = process, candidates = candidateRecords, stamp = *stamp,
                        path, readyKey, fresh = fresh_, generation = generation_, files = &files_,
                        uptime = uptime_] {
            auto shared = weakShared.lock();
            if (!shared) return;
            bool ok = sameIdentity(generation(target.identity().pid), target.identity());
            std::set<std::string> failed, succeeded;
            const OpenFileInventory::VnodeIdentity file{stamp.device, stamp.inode};
            // The loop goes on after a failure so that every candidate still alive is recorded as
            // readable or not.
            for (const auto& c : candidates) {
              if (!sameIdentity(generation(c.identity().pid), c.identity())) {
                ok = false;
                continue;
              }
              auto snapshot = fresh(c.identity().pid);
              if (!snapshot) {
                failed.insert(std::string(c.key()));
                ok = false;
                continue;
              }
              succeeded.insert(std::string(c.key()));
              if (c.identity() == target.identity()) {
                // Both are checked because the path may by now name a different file than the one
                // stamped.
                ok = ok &&
                     std::find(snapshot->paths.begin(), snapshot->paths.end(), path) !=
                         snapshot->paths.end() &&
                     snapshot->vnodes.contains(file);
              } else {
                // An incomplete listing cannot show that a process does not hold the file. For the
                // target, finding the file is enough.
                ok = ok && snapshot->complete && !snapshot->vnodes.contains(file);
              }
            }
            bool confirmed = false;
            if (ok) {
              // The loop takes time, so the process and the file's stamp are compared once more; a
              // log whose stamp changed meanwhile is not confirmed.
              auto again = RuntimeFileStamp::read(path);
              confirmed = sameIdentity(generation(target.identity().pid), target.identity()) &&
                          again && *again == stamp;
            }
            std::lock_guard guard(shared->lock);
            // Cleared after a failed check too, or this log would never be checked again.
            shared->pending.erase(readyKey);
            files->recordValidation(failed, succeeded);
            if (confirmed) shared->ready[readyKey] = Ready{target.identity(), stamp, uptime()};
          });
        }
        // The result must be for the same process and the same file stamp, and at most 2 s old:
        // one made at 10.0 counts until 12.0.
        if (settled.contains(key) && taken && taken->identity == process.identity() &&
            taken->stamp == *stamp && uptime_() - taken->at <= kReadySeconds) {
          const std::string taskID = segment->run + "#" + turn.id;
          o.execution = executionOf(turn, taskID, context.now);
          facts_.record(rowID, taskID, segment->session, turn.model);
        }
      }
    }
    snapshot.observations.push_back(std::move(o));
  }
  std::erase_if(journal_->states, [&](const auto& s) { return !holders.contains(s.first); });
  return finish();
}

}  // namespace oskel::engine
