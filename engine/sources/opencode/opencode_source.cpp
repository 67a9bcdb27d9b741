#include "engine/sources/opencode/opencode_source.h"

#include <algorithm>
#include <unordered_map>

#include "engine/core/access/observed_runs_location.h"
#include "engine/core/access/state_location.h"
#include "engine/core/detection/process_kind_detection.h"
#include "engine/sources/observed/opencode_observed_run_store.h"
#include "engine/sources/runtime/one_shot_invocation.h"

namespace oskel::engine {
namespace {

const char* const kEmDash = "\xE2\x80\x94";

std::string plural(std::int64_t n, const char* suffix) {
  return n == 1 ? "" : suffix;
}

AgentObservation baseObservation(std::string id, const ProcessRecord& p) {
  AgentObservation o;
  o.id = std::move(id);
  o.kind = AgentKind::opencode;
  o.process = p.identity();
  o.projectPath = p.cwd;
  o.startedAt = p.identity().startTime;
  return o;
}

OpenCodeSource::Options withDefaults(OpenCodeSource::Options o) {
  if (!o.dataDirectory) {
    o.dataDirectory = [](const std::string& home) {
      return appendPathComponent(home, ".local/share/opencode");
    };
  }
  if (!o.observedRunsDirectory) o.observedRunsDirectory = ObservedRunsLocation::directoryForHome;
  if (!o.isOpenCodeProcess) {
    o.isOpenCodeProcess = [](const ProcessRecord& p) {
      return AgentDetection::kind(p) == AgentKind::opencode;
    };
  }
  if (!o.listOpenFiles) o.listOpenFiles = OpenFileInventory::vnodePaths;
  if (!o.makeStore) o.makeStore = OpenCodeV2Reader::openSnapshot;
  if (o.fm == nullptr) o.fm = &FileSystemFacade::standard();
  if (o.rootCache == nullptr) o.rootCache = &OpenCodeDataRootDiscovery::sharedCache();
  if (!o.recordsBudget) o.recordsBudget = ExecutionBudget::standardScan;
  return o;
}

SubmitWork postTo(base::WorkQueue& queue) {
  return [&queue](BackgroundWork work) { queue.post(std::move(work)); };
}

}  // namespace

OpenCodeSource::OpenCodeSource(Options options)
    : openFilesQueue_(options.openFilesWork ? nullptr
                                            : base::WorkQueue::serial("oskel.opencode.open-files")),
      databaseQueue_(options.databaseWork ? nullptr
                                          : base::WorkQueue::serial("oskel.opencode.v2-read")),
      options_(withDefaults(std::move(options))),
      v2Reader_(options_.makeStore,
                options_.databaseWork ? options_.databaseWork : postTo(*databaseQueue_)),
      openFilesCache_(options_.listOpenFiles,
                      options_.openFilesWork ? options_.openFilesWork : postTo(*openFilesQueue_)) {}

OpenCodeSource::OpenCodeSource() : OpenCodeSource(Options{}) {}

OpenCodeSource::~OpenCodeSource() = default;

bool OpenCodeSource::isDesktopApplication(const ProcessRecord& process) {
  const auto& exe = process.executable();
  return exe.find(".app/Contents/VuzOS/") != std::string::npos && exe.ends_with("/OpenCode");
}

SourceSnapshot OpenCodeSource::scan(const ScanContext& context) {
  SourceSnapshot snapshot;
  snapshot.kind = AgentKind::opencode;
  std::vector<const ProcessRecord*> processes;
  for (const auto& p : context.processes) {
    if (options_.isOpenCodeProcess(p)) processes.push_back(&p);
  }
  if (processes.empty()) return snapshot;
  const base::Instant now = context.now;

  // One-shot tasks.
  std::vector<AgentObservation> oneShots;
  std::set<std::string> oneShotKeys;
  for (const auto* p : processes) {
    if (!OneShotInvocation::isOpenCodeOneShot(*p)) continue;
    auto o = baseObservation("opencode:run:" + std::string(p->key()), *p);
    AgentExecution e;
    e.state = AgentExecutionState::running;
    e.validatedAt = now;
    o.execution = e;
    oneShots.push_back(std::move(o));
    oneShotKeys.insert(std::string(p->key()));
  }

  // Open-file lookup.
  OpenCodeDataRootDiscovery::OpenFiles openFiles;
  if (options_.vnodePaths) {
    openFiles = *options_.vnodePaths;
  } else {
    auto byPID = std::make_shared<std::unordered_map<std::int32_t, const ProcessRecord*>>();
    std::set<std::string> keys;
    for (const auto* p : processes) {
      byPID->emplace(p->identity().pid, p);
      keys.insert(std::string(p->key()));
    }
    openFilesCache_.retain(keys);
    openFiles = [this, byPID, now](std::int32_t pid) {
      auto it = byPID->find(pid);
      if (it == byPID->end()) return OpenFileInventory::Result::unavailable();
      return openFilesCache_.paths(*it->second, now);
    };
  }

  // Data folders.
  std::vector<ProcessRecord> processCopies;
  processCopies.reserve(processes.size());
  for (const auto* p : processes) processCopies.push_back(*p);
  const auto roots = OpenCodeDataRootDiscovery::dataDirectories(
      {options_.dataDirectory(context.homeDirectory)}, processCopies, options_.isOpenCodeProcess,
      openFiles, *options_.fm, *options_.rootCache);

  // Database holders; one-shot tasks a session took over give way to it.
  auto db = v2Scan(processes, openFiles, now);
  std::vector<AgentObservation> observations;
  for (auto& o : oneShots) {
    if (!db.claimedRuns.contains(std::string(o.process.key())))
      observations.push_back(std::move(o));
  }
  for (auto& o : db.observations) observations.push_back(std::move(o));

  const bool noDataDirectory = std::none_of(
      roots.begin(), roots.end(), [&](const std::string& r) { return options_.fm->fileExists(r); });

  std::vector<const ProcessRecord*> interactive;
  std::vector<const ProcessRecord*> desktop;
  for (const auto* p : processes) {
    const std::string key(p->key());
    if (isDesktopApplication(*p))
      desktop.push_back(p);
    else if (!oneShotKeys.contains(key) && !db.holders.contains(key))
      interactive.push_back(p);
  }

  // The observer plug-in's fresh records.
  std::set<std::int32_t> freshOwners;
  std::int64_t freshRuns = 0;
  if (!interactive.empty()) {
    OpenCodeObservedRunStore store(options_.observedRunsDirectory(context.homeDirectory),
                                   *options_.fm);
    auto ownersBudget = options_.recordsBudget(base::now());
    freshOwners = store.freshOwnerPIDs(now, ownersBudget);
    auto budget = options_.recordsBudget(base::now());
    for (const auto& run : store.load(now, budget)) {
      if (now - run.observedAt <= OpenCodeObservedRunStore::kFreshSeconds) ++freshRuns;
    }
  }

  std::vector<const ProcessRecord*> uncovered;
  for (const auto* list : {&interactive, &desktop}) {
    for (const auto* p : *list) {
      if (!freshOwners.contains(p->identity().pid)) uncovered.push_back(p);
    }
  }
  auto log = logScan(uncovered, processes, roots, now);
  for (auto& o : log.observations) observations.push_back(std::move(o));

  std::int64_t unmatched = 0;
  for (const auto* p : interactive) {
    if (!freshOwners.contains(p->identity().pid) && !log.bound.contains(std::string(p->key())))
      ++unmatched;
  }

  const std::string dash = std::string(" ") + kEmDash + " ";
  if (unmatched == 0) {
    if (db.ambiguous > 0) {
      snapshot.unavailableReason =
          std::to_string(db.ambiguous) + " OpenCode 2 turn" + plural(db.ambiguous, "s") +
          " not shown: more than one live OpenCode server holds the same database";
    }
  } else if (log.logExists) {
    snapshot.unavailableReason = std::to_string(unmatched) + " OpenCode interactive process" +
                                 plural(unmatched, "es") +
                                 " not matched to the shared log (start shared with another "
                                 "OpenCode process, or an unrecognized log format)" +
                                 dash + "not shown; `opencode run` tasks shown running";
  } else if (freshRuns > 0) {
    snapshot.unavailableReason =
        "OpenCode interactive/server processes are reporting via the observer plugin (" +
        std::to_string(freshRuns) + " active run" + plural(freshRuns, "s") + ")" + dash +
        "session rows depend on the observed-run consumer; the local HTTP API is disabled in v1, "
        "so plugin records "
        "are the only live session view; `opencode run` tasks shown running";
  } else if (noDataDirectory) {
    snapshot.unavailableReason =
        "no OpenCode data directory, no observed-run records and no verifiable local session "
        "registry (the local "
        "HTTP API is disabled in v1)" +
        dash + "`opencode run` tasks shown running, other processes shown only";
  } else {
    snapshot.unavailableReason =
        "OpenCode session detail needs Oskel's observer plugin (integrations/opencode): the only "
        "live session view "
        "is the local HTTP API, disabled in v1, and no verifiable offline session registry exists" +
        dash + "`opencode run` tasks shown running, other processes shown only";
  }
  snapshot.observations = std::move(observations);
  return snapshot;
}

OpenCodeSource::DatabaseScan OpenCodeSource::v2Scan(
    const std::vector<const ProcessRecord*>& processes,
    const OpenCodeDataRootDiscovery::OpenFiles& openFiles, base::Instant now) {
  std::map<std::string, std::vector<const ProcessRecord*>> byDB;
  {
    std::lock_guard guard(lock_);
    std::map<std::string, std::set<std::string>> holdings;
    for (const auto* p : processes) {
      const std::string key(p->key());
      std::set<std::string> dbs;
      auto open = openFiles(p->identity().pid);
      if (!open.isUnavailable()) {
        for (const auto& path : *open.paths) {
          if (auto db = OpenCodeV2Sessions::databasePath(path)) dbs.insert(*db);
        }
      } else if (auto previous = heldDBs_.find(key); previous != heldDBs_.end()) {
        dbs = previous->second;
      } else {
        continue;
      }
      if (!dbs.empty()) holdings[key] = dbs;
      for (const auto& db : dbs) byDB[db].push_back(p);
    }
    heldDBs_ = std::move(holdings);
  }
  std::set<std::string> paths;
  for (const auto& [path, holders] : byDB) paths.insert(path);
  v2Reader_.retain(paths);

  DatabaseScan result;
  for (const auto& [path, holders] : byDB) {
    auto rows = v2Reader_.rows(path, now);
    if (!rows) continue;
    std::set<std::string> holderKeys;
    std::vector<ProcessRecord> holderRecords;
    for (const auto* h : holders) {
      holderKeys.insert(std::string(h->key()));
      holderRecords.push_back(*h);
      result.holders.insert(std::string(h->key()));
    }
    std::vector<ProcessRecord> runs;
    for (const auto* p : processes) {
      if (OneShotInvocation::isOpenCodeOneShot(*p) && !holderKeys.contains(std::string(p->key())))
        runs.push_back(*p);
    }
    auto r = OpenCodeV2Sessions::observations(*rows, holderRecords, runs, now);
    for (auto& o : r.observations) result.observations.push_back(std::move(o));
    result.claimedRuns.insert(r.claimedRuns.begin(), r.claimedRuns.end());
    result.ambiguous += r.ambiguous;
  }
  return result;
}

OpenCodeSource::LogScan OpenCodeSource::logScan(const std::vector<const ProcessRecord*>& uncovered,
                                                const std::vector<const ProcessRecord*>& all,
                                                const std::vector<std::string>& roots,
                                                base::Instant now) {
  std::lock_guard guard(lock_);
  LogScan result;
  const base::Instant deadline = base::now() + options_.logSeconds;
  std::optional<base::Instant> earliestStart;
  for (const auto* p : uncovered) {
    if (!earliestStart || p->identity().startTime < *earliestStart)
      earliestStart = p->identity().startTime;
  }
  std::set<std::string> live;
  for (const auto& root : roots) {
    const std::string path = joinPath(root, "log/opencode.log");
    live.insert(path);
    if (options_.fm->fileExists(path)) result.logExists = true;
    auto& follower = followers_[path];
    if (!follower) follower = std::make_unique<OpenCodeLogFollower>(path);
    follower->advance(earliestStart, deadline);
  }
  std::erase_if(followers_, [&](const auto& f) { return !live.contains(f.first); });

  std::map<std::string, const ProcessRecord*> uncoveredByKey;
  for (const auto* p : uncovered) uncoveredByKey.emplace(std::string(p->key()), p);

  std::erase_if(bindings_, [&](const auto& b) {
    if (!uncoveredByKey.contains(b.first)) return true;
    auto f = followers_.find(b.second.root);
    return f == followers_.end() || !f->second->runs().contains(b.second.run) ||
           f->second->formatBroken();
  });

  auto startOf = [](const ProcessRecord& p) {
    return OpenCodeLog::Start{p.identity().startTime, p.cwd};
  };
  std::vector<OpenCodeLog::Start> allStarts;
  for (const auto* p : all) allStarts.push_back(startOf(*p));

  for (const auto& [path, follower] : followers_) {
    if (follower->formatBroken()) continue;
    std::vector<std::pair<std::string, OpenCodeLog::Start>> candidates;
    for (const auto* p : uncovered) {
      const std::string key(p->key());
      if (!bindings_.contains(key)) candidates.emplace_back(key, startOf(*p));
    }
    std::set<std::string> taken;
    for (const auto& [key, b] : bindings_) {
      if (b.root == path) taken.insert(b.run);
    }
    std::map<std::string, OpenCodeLog::RunStart> free;
    for (const auto& [id, run] : follower->runs()) {
      if (!taken.contains(id)) free.emplace(id, OpenCodeLog::RunStart{run.firstAt, run.directory});
    }
    for (const auto& [key, run] : OpenCodeLog::bind(candidates, allStarts, free))
      bindings_[key] = Binding{path, run};
  }

  for (const auto& [path, follower] : followers_) {
    std::set<std::string> keep;
    for (const auto& [key, b] : bindings_) {
      if (b.root == path) keep.insert(b.run);
    }
    follower->prune(keep, now);
  }

  for (const auto& [key, b] : bindings_) {
    auto p = uncoveredByKey.find(key);
    auto f = followers_.find(b.root);
    if (p == uncoveredByKey.end() || f == followers_.end()) continue;
    auto run = f->second->runs().find(b.run);
    if (run == f->second->runs().end()) continue;
    for (auto& [session, execution] : OpenCodeLog::verdicts(run->second, now)) {
      auto o = baseObservation("opencode:session:" + session, *p->second);
      o.waitingForInput = execution && execution->state == AgentExecutionState::waiting;
      o.execution = std::move(execution);
      result.observations.push_back(std::move(o));
    }
  }
  for (const auto& [key, b] : bindings_) result.bound.insert(key);
  return result;
}

}  // namespace oskel::engine
