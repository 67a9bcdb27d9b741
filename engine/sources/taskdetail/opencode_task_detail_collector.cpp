/*
 * Collects task details in four steps that must run in this order. Each target is first resolved
 * to a session and to candidate data folders, and the folders are then read one by one, each
 * serving all targets that listed it. Next, every claim on a session is counted, and only then are
 * details filled in, first from the database and then from the observed run. The set of bindings
 * read successfully outlives a pass and decides whether a target without session data still
 * reports its log.
 */
#include "engine/sources/taskdetail/opencode_task_detail_collector.h"

#include <map>
#include <unordered_map>

#include "engine/core/access/observed_runs_location.h"
#include "engine/core/access/process_table.h"
#include "engine/core/access/scan_work.h"
#include "engine/core/access/state_location.h"
#include "engine/core/store/fleet_adapter.h"
#include "engine/sources/devin/devin_pipeline_session_scan.h"
#include "engine/sources/opencode/opencode_data_roots.h"
#include "engine/sources/runtime/runtime_session_database_cache.h"
#include "engine/sources/taskdetail/pipeline_task_detail_collector.h"
#include "engine/sources/tokens/database/database_token_projections.h"

namespace oskel::engine {

namespace {

// Stands between folder and session id in a claim key, so that the two parts do not run together.
constexpr char kUnitSeparator = '\x1f';

// The current run of `session` with the highest sequence (the first of equals).
std::optional<OpenCodeObservedRun> newestRun(const std::vector<OpenCodeObservedRun>& runs,
                                             const std::string& session) {
  const OpenCodeObservedRun* best = nullptr;
  for (const auto& r : runs)
    if (r.sessionID == session && (!best || r.sequence > best->sequence)) best = &r;
  return best ? std::optional(*best) : std::nullopt;
}

// Moves `into` forward only; an absent or an earlier time leaves it as it is.
void later(std::optional<base::Instant>& into, const std::optional<base::Instant>& t) {
  if (t && (!into || *into < *t)) into = t;
}

}  // namespace

const std::set<std::string>& OpenCodeTaskDetailCollector::valueOptions() {
  static const std::set<std::string> v{
      "-m",         "--model",       "--prompt",  "--agent",        "--port",
      "--hostname", "--mdns-domain", "--cors",    "--replay-limit", "--log-level",
      "-f",         "--file",        "--command", "--title",        "--attach",
      "-p",         "--password",    "-u",        "--username",     "--dir",
      "--variant",  "--format"};
  return v;
}

// Every callback left empty gets a default here, so the other methods call them without checking.
OpenCodeTaskDetailCollector::OpenCodeTaskDetailCollector(Options options)
    : options_(std::move(options)) {
  if (!options_.vnodePaths)
    options_.vnodePaths = [](std::int32_t) { return OpenFileInventory::Result{}; };
  if (!options_.argumentsOf)
    options_.argumentsOf = [](std::int32_t pid) { return WindowsProcessProbe::arguments(pid); };
  if (!options_.configuredDirectories)
    options_.configuredDirectories = [](const std::string& home) {
      return OpenCodeDataRootDiscovery::defaultConfiguredDirectories(home);
    };
  if (!options_.observedRunsDirectory)
    options_.observedRunsDirectory = ObservedRunsLocation::directoryForHome;
  if (!options_.makeStore) {
    // A clone-only snapshot is never built, so a clone-only cache would
    // never open the session database at all: this one copies, as the
    // other collectors' caches do.
    auto cache = std::make_shared<RuntimeSessionDatabaseCache>(false);
    // The lambda shares ownership of the cache, which therefore lives as long as any copy of the
    // option.
    options_.makeStore = [cache](const std::string& path) { return cache->store(path); };
  }
  if (options_.fm == nullptr) options_.fm = &FileSystemFacade::standard();
  if (options_.collectHelpers.value_or(FleetAdapter::outputActivityDefault()))
    helperCollector_ = std::make_unique<DatabaseHelperCollector>(AgentKind::opencode);
}

// Scans from index 1, past the program name, and lets the last session option win. Options that
// take a value must have it skipped: in "--model -s ses_a" the "-s" is the model's value, so no
// session is named. Plain words such as a subcommand are passed over and do not end the scan; "--"
// does.
std::optional<std::string> OpenCodeTaskDetailCollector::explicitSession(
    const std::vector<std::string>& in) {
  std::optional<std::string> session;
  for (std::size_t i = 1; i < in.size(); ++i) {
    const std::string& a = in[i];
    if (a == "--") break;
    if (!a.starts_with("-")) continue;
    if (a.starts_with("--session=")) {
      session = a.substr(10);
    } else if (a == "-s" || a == "--session") {
      if (i + 1 < in.size()) session = in[++i];
    } else if (a.find('=') == std::string::npos && valueOptions().count(a)) {
      ++i;
    }
  }
  // Judged after the scan, so an empty or dashed last value gives none even when an earlier option
  // named a usable session.
  if (!session || session->empty() || session->starts_with("-")) return std::nullopt;
  return session;
}

TaskDetailCollecting::Results OpenCodeTaskDetailCollector::collect(
    const std::vector<TaskDetailTarget>& targets, const TaskDetailContext& context,
    ExecutionBudget& budget) {
  auto span = ScanWork::begin("details.opencode");
  Results out;
  if (targets.empty()) return out;
  const FileSystemFacade& fm = *options_.fm;
  {
    std::unordered_set<AgentTaskBinding> current;
    std::vector<AgentTaskBinding> live;
    for (const auto& t : targets) {
      current.insert(t.binding);
      if (!t.completed) live.push_back(t.binding);
    }
    // Bindings that are no longer targets are forgotten, which keeps the set from growing over the
    // collector's life. Completed targets stay in it, but the helper collector retains only the
    // live ones.
    std::erase_if(boundReadOK_, [&](const auto& b) { return !current.count(b); });
    if (helperCollector_) helperCollector_->retain(live);
  }
  const auto records =
      OpenCodeObservedRunStore(options_.observedRunsDirectory(context.homeDirectory), fm)
          .load(context.now, budget);

  std::vector<Pending> pending;
  std::vector<std::string> folderOrder;                    // keys in first-met order
  std::map<std::string, std::string> folderOf;             // key → folder
  // Indices rather than pointers, because `pending` may reallocate while targets are still being
  // added.
  std::map<std::string, std::vector<std::size_t>> listed;  // key → pending indices
  // A target that was read in an earlier pass is left out of the results instead of being reported
  // with a log alone.
  const auto logOnly = [&](const TaskDetailTarget& target, const AgentTaskDetails& details) {
    if (details.logPath && !boundReadOK_.count(target.binding)) out[target.binding] = details;
  };

  rotation_.walk(targets.size(), budget, [&](std::size_t index) {
    const TaskDetailTarget& target = targets[index];
    const ProcessIdentity& process = target.binding.process;
    AgentTaskDetails details;
    details.collectedAt = context.now;
    std::vector<std::string> openRoots;
    // A refused charge only costs the log and the open folders; the target still goes on to the
    // session lookup.
    if (budget.chargeFile()) {
      const auto open = options_.vnodePaths(process.pid);
      if (open.paths) {
        for (const auto& path : *open.paths) {
          if (!details.logPath && path.ends_with(".log") &&
              path.find("/opencode/log/") != std::string::npos) {
            details.logPath = path;
            if (auto attributes = fm.attributesOfItem(path))
              details.sourceUpdatedAt = attributes->modified;
          }
          if (auto root = OpenCodeDataRootDiscovery::dataRootComponent(path)) {
            std::string folder = standardizedPath(*root);
            if (std::find(openRoots.begin(), openRoots.end(), folder) == openRoots.end())
              openRoots.push_back(std::move(folder));
          }
        }
      }
    }
    // Placed after the open files and before the command line: a completed target can report its
    // log but is never matched to a session.
    if (target.completed) return logOnly(target, details);

    const auto current =
        OpenCodeObservedRunStore::currentRuns(process.pid, process.startTime, context.now, records);
    std::optional<std::string> session = explicitSession(options_.argumentsOf(process.pid));
    if (!session) {
      // A set, so several current runs of one session still count as one. Two different sessions
      // leave the choice open and none is taken.
      std::set<std::string> sessions;
      for (const auto& r : current)
        if (r.sessionID) sessions.insert(*r.sessionID);
      if (sessions.size() == 1) session = *sessions.begin();
    }
    if (!session) return logOnly(target, details);
    std::optional<OpenCodeObservedRun> run = newestRun(current, *session);

    std::vector<std::string> folders;
    // The folder named by the run is the most specific and stands alone. Folders seen among the
    // open files come next, and the configured ones are used only when neither is known.
    if (run)
      folders = {run->sourceRoot};
    else if (!openRoots.empty())
      folders = openRoots;
    else
      folders = options_.configuredDirectories(context.homeDirectory);
    // `run` is moved from here, so the folders above have to be chosen first.
    Pending p{target, *session, std::move(details), {}, std::move(run)};
    for (const auto& folder : folders) {
      std::string key = DevinPipelineSessionScan::fileKey(folder);
      if (!folderOf.count(key)) {
        folderOf[key] = folder;
        folderOrder.push_back(key);
      }
      // Two paths with the same key are one folder. Listing it twice would give the target two
      // pairs and fail the single-pair check further down.
      if (std::find(p.rootKeys.begin(), p.rootKeys.end(), key) != p.rootKeys.end()) continue;
      p.rootKeys.push_back(key);
      // The index this target gets from the push_back below.
      listed[key].push_back(pending.size());
    }
    pending.push_back(std::move(p));
  });

  std::set<std::string> topLevel;
  if (helperCollector_) {
    // Completed before the first database is read, so each summary call receives the same full
    // set.
    topLevel = DatabaseHelperCollector::topLevelSessions(AgentKind::opencode, context);
    for (const auto& p : pending) topLevel.insert(p.sessionID);
  }

  // The sessions each pending target bound, by folder key.
  std::vector<std::vector<std::pair<std::string, BoundSession>>> pairs(pending.size());
  for (const auto& key : folderOrder) {
    const auto database = pickDatabase(folderOf[key], fm, budget);
    if (!database || !budget.chargeFile()) continue;
    const auto signature = DatabaseFileSignature::read(*database);
    if (!signature) continue;
    Store store;
    // Only a snapshot handle I/O error earns the second attempt, which asks for the location anew.
    // Any other failure leaves the folder without a store, and its targets fall back on their run
    // or log.
    for (int attempt = 0; attempt < 2 && !store; ++attempt) {
      auto location =
          StoreOpen::target(*database, *signature, canonicalRootPath(*database), staging_);
      if (!location.ok()) break;
      auto made = options_.makeStore(*location);
      if (made.ok()) {
        store = *made;
      } else if (!StoreOpen::isSnapshotHandleIOError(made.error())) {
        break;
      }
    }
    if (!store) continue;
    auto tableRows = store->query("SELECT name FROM sqlite_master WHERE type='table'", {});
    if (!tableRows.ok()) continue;
    std::set<std::string> tables;
    for (const auto& row : *tableRows)
      if (auto it = row.find("name"); it != row.end()) tables.insert(it->second);
    for (std::size_t i : listed[key]) {
      Pending& p = pending[i];
      // Without an observed run to back the session, its row must not be older than the process
      // start allows.
      auto bound = bindSession(*store, tables, p.sessionID, p.target, !p.run, budget);
      if (!bound) continue;
      if (helperCollector_)
        bound->helpers = helperCollector_->summary(*store, *database, p.sessionID, p.target.binding,
                                                   topLevel, context.now, budget);
      pairs[i].emplace_back(key, std::move(*bound));
    }
  }

  // A session claimed by two rows belongs to neither.
  std::unordered_map<std::string, std::unordered_set<AgentTaskBinding>> claims;
  // Claims are complete before any is judged; otherwise the first of two rival rows would already
  // have received the data. The sets hold bindings, so one row claiming a session twice counts
  // once. A run adds its claim even when no database row was bound.
  for (std::size_t i = 0; i < pending.size(); ++i) {
    for (const auto& pair : pairs[i])
      claims[pair.first + kUnitSeparator + pending[i].sessionID].insert(pending[i].target.binding);
    if (pending[i].run)
      claims[canonicalRootPath(pending[i].run->sourceRoot) + kUnitSeparator + pending[i].sessionID]
          .insert(pending[i].target.binding);
  }
  const auto sole = [&](const std::string& claim) { return claims[claim].size() < 2; };

  for (std::size_t i = 0; i < pending.size(); ++i) {
    Pending& p = pending[i];
    AgentTaskDetails& d = p.details;
    bool applied = false;
    const BoundSession* bound = nullptr;
    // A session bound in two folders is ambiguous, so neither folder's data is used.
    if (pairs[i].size() == 1 && sole(pairs[i].front().first + kUnitSeparator + p.sessionID)) {
      bound = &pairs[i].front().second;
      d.sessionID = p.sessionID;
      d.title = bound->title;
      d.modelID = bound->modelID;
      d.tokens = bound->tokens;
      d.helpers = bound->helpers;
      later(d.sourceUpdatedAt, bound->lastEvent);
      applied = true;
    }
    // Laid over the database values: the run's model and usage replace them when present, while
    // its title only fills in for a missing one. The run has a claim of its own and can apply when
    // the database part did not.
    if (p.run && sole(canonicalRootPath(p.run->sourceRoot) + kUnitSeparator + p.sessionID)) {
      const OpenCodeObservedRun& run = *p.run;
      d.sessionID = p.sessionID;
      if (!(bound && bound->title)) d.title = run.title;
      if (auto label =
              PipelineTaskDetailCollector::providerModelLabel(run.modelProviderID, run.modelID))
        d.modelID = label;
      if (run.usage) d.tokens = run.usage;
      switch (run.phase) {
        case OpenCodeObservedRun::Phase::waiting:
          d.operation = AgentOperationKind::waiting;
          break;
        case OpenCodeObservedRun::Phase::finished:
          d.operation = AgentOperationKind::done;
          break;
        // An activity that is no known kind leaves the operation absent.
        case OpenCodeObservedRun::Phase::running:
          if (run.activity) d.operation = parseAgentOperationKind(*run.activity);
          break;
      }
      if (run.activityAt) d.activityAt = run.activityAt;
      later(d.sourceUpdatedAt, run.lastEventAt ? run.lastEventAt : std::optional(run.observedAt));
      applied = true;
    }
    if (applied) {
      // From now on this binding is skipped by logOnly, in this pass and in later ones.
      boundReadOK_.insert(p.target.binding);
      out[p.target.binding] = std::move(d);
    } else {
      logOnly(p.target, d);
    }
  }
  return out;
}

}  // namespace oskel::engine
