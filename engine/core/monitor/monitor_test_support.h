#pragma once
// Fakes for the monitor's tests: process records whose classification is
// given (so no detection rule runs), a scripted process inventory and
// scripted agent sources; and the peer that reads a monitor's state between
// passes.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/core/monitor/agent_monitor.h"
#include "engine/core/monitor/agent_rows.h"
#include "engine/core/monitor/observation_fold.h"
#include "engine/core/monitor/pass_detection.h"
#include "engine/core/monitor/process_snapshot.h"

namespace oskel::engine::testing {

inline constexpr double kBase = 800000000;  // a point in 2026

// A process whose kind and brand are fixed by its memo.
inline ProcessRecord proc(std::int32_t pid, std::int32_t ppid, std::string name,
                          std::optional<AgentKind> kind = std::nullopt, double start = 1,
                          std::optional<AgentBrandMatch> brand = std::nullopt,
                          std::vector<std::string> args = {},
                          std::optional<std::string> cwd = std::nullopt, double cpu = 0) {
  ProcessRecord r(ProcessIdentity{pid, Instant{kBase - 100000 + start}}, ppid, name, "/bin/" + name,
                  args.empty() ? std::vector<std::string>{name} : std::move(args), std::move(cwd),
                  cpu);
  r.cachedClassification = ProcessRecord::Classification{kind, brand, true};
  return r;
}

inline ProcessRecord brandProc(std::int32_t pid, std::int32_t ppid, std::string name,
                               AgentKind kind, AgentRunMode mode, double start = 1,
                               std::optional<std::string> cwd = std::nullopt) {
  return proc(pid, ppid, std::move(name), std::nullopt, start, AgentBrandMatch{kind, mode}, {},
              std::move(cwd));
}

inline ProcessByPID pidMap(const std::vector<ProcessRecord>& records) {
  ProcessByPID out;
  for (const auto& r : records) out[r.identity().pid] = &r;
  return out;
}

class FakeInventory final : public MonitorInventory {
 public:
  std::vector<ProcessRecord> table;
  std::set<std::string> exitedAfterScan;  // keys that are no longer live when asked
  std::set<ProcessIdentity> observed;
  bool candidate = false;
  int identityQueries = 0;

  std::vector<ProcessRecord> performScan(bool) override { return table; }
  std::optional<ProcessIdentity> identityForPID(std::int32_t pid) override {
    ++identityQueries;
    for (const auto& r : table) {
      if (r.identity().pid == pid && !exitedAfterScan.contains(r.identity().key()))
        return r.identity();
    }
    return std::nullopt;
  }
  void setObservedIdentities(std::set<ProcessIdentity> identities) override {
    observed = std::move(identities);
  }
  bool emptyCandidateInventory() const override { return candidate; }

  ProcessRecord* find(std::int32_t pid) {
    for (auto& r : table) {
      if (r.identity().pid == pid) return &r;
    }
    return nullptr;
  }
};

class ScriptedSource final : public AgentSource {
 public:
  explicit ScriptedSource(AgentKind kind) : kind_(kind) {}
  AgentKind kind() const override { return kind_; }
  std::string_view typeName() const override { return "ScriptedSource"; }
  SourceSnapshot scan(const ScanContext& context) override {
    ++scans;
    lastProcessCount = context.processes.size();
    SourceSnapshot s = next;
    s.kind = kind_;
    return s;
  }
  SourceSnapshot next;
  int scans = 0;
  std::size_t lastProcessCount = 0;

 private:
  AgentKind kind_;
};

// An observation with a running execution validated at `validated`.
inline AgentObservation observation(std::string id, AgentKind kind, const ProcessRecord& process,
                                    std::optional<AgentExecutionState> state, double validated,
                                    std::optional<double> started = std::nullopt,
                                    std::optional<std::string> taskID = std::nullopt) {
  AgentObservation o;
  o.id = std::move(id);
  o.kind = kind;
  o.process = process.identity();
  o.startedAt = Instant{kBase};
  o.projectPath = "/work/" + o.id;
  if (state) {
    AgentExecution e;
    e.state = *state;
    e.validatedAt = Instant{kBase + validated};
    if (started) e.startedAt = Instant{kBase + *started};
    e.taskID = std::move(taskID);
    o.execution = e;
  }
  return o;
}

// The stages of one pass up to the fold, over a fake inventory and given
// source snapshots, for the tests of the stages after it.
struct StagedPass {
  StagedPass(FakeInventory& inventory, double at, std::vector<SourceSnapshot> sourceSnapshots,
             AncestryCache& ancestry, BrandPresenceTracker& brands, const TaskRuleBook& rules = {},
             std::int32_t selfPID = 50)
      : snapshot(inventory, Instant{kBase + at}, "/home/u", selfPID),
        detection(PassDetection::run(snapshot, ancestry, brands)),
        sources(std::move(sourceSnapshots)),
        stillLive(inventory),
        fold(ObservationFold::run(snapshot, detection.classified, rules, sources,
                                  detection.brand.observations, stillLive)),
        rows(snapshot, detection.classified, fold.observedKind, ancestry) {}

  ProcessSnapshot snapshot;
  PassDetection detection;
  std::vector<SourceSnapshot> sources;
  ProcessLiveness stillLive;
  ObservationFold fold;
  AgentRows rows;
};

}  // namespace oskel::engine::testing

namespace oskel::engine {

// The tracked tasks, caches and history of a monitor as they stand between
// passes; each read takes the monitor's lock.
class AgentMonitorTestPeer {
 public:
  explicit AgentMonitorTestPeer(AgentMonitor& monitor) : m_(monitor) {}

  std::map<std::string, TrackedTask> trackedTasks() const {
    std::lock_guard guard(m_.lock_);
    return m_.tracking_.tasks();
  }
  std::vector<AncestorEntry> cachedAncestry(const std::string& processKey) const {
    std::lock_guard guard(m_.lock_);
    auto it = m_.ancestry_.chains().find(processKey);
    return it == m_.ancestry_.chains().end() ? std::vector<AncestorEntry>{} : it->second;
  }
  std::size_t cachedAncestryCount() const {
    std::lock_guard guard(m_.lock_);
    return m_.ancestry_.chains().size();
  }
  std::set<std::string> wrapperKeys() const {
    std::lock_guard guard(m_.lock_);
    return m_.ancestry_.wrapperKeys();
  }
  CompletedTaskHistory& history() const { return *m_.history_; }

 private:
  AgentMonitor& m_;
};

}  // namespace oskel::engine
