/*
 * A scan runs under one lock in a fixed order: it gathers configuration folders from the process
 * list, lets the watched statuses catch up, lists the registrations, links them to processes and
 * builds an observation for each link. The execution step joins a registration's status with its
 * transcript and the turn bookkeeping kept under the session's binding. Sessions seen last time
 * but not linked now are settled afterwards, since that needs the full set of live keys.
 * Bookkeeping is pruned last, once the scan has used it.
 */
#include "engine/sources/claude/claude_runtime_source.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <unordered_set>
#include <vector>

#include "engine/core/access/state_location.h"
#include "engine/core/detection/process_kind_detection.h"
#include "engine/core/frames/kept_run_session.h"
#include "engine/core/model/run_end.h"
#include "engine/core/sources_api/source_notes.h"
#include "engine/sources/claude/claude_source.h"

namespace oskel::engine {
namespace {

constexpr const char* kDefaultDisplayName = "~/.claude/sessions";

// A missing or unfamiliar status is neither active nor idle, so it neither opens nor closes a
// turn.
bool isActive(const std::optional<std::string>& status) {
  return status && (*status == "busy" || *status == "shell" || *status == "waiting");
}

bool statusIs(const ClaudeSessionFile& record, const char* word) {
  return record.status && *record.status == word;
}

// Without a session id the pid stands in, so pid 500 gives "pid-500". Transcript cursors, live
// entries and missing counts share this key.
std::string sessionKey(const ClaudeSessionFile& record) {
  return record.sessionId ? *record.sessionId : "pid-" + std::to_string(record.pid);
}

// The fallback uses the whole process identity here, where the session key uses the pid alone.
std::string observationID(const ClaudeSessionFile& record, const ProcessIdentity& identity) {
  return record.sessionId ? "claude:sess:" + *record.sessionId
                          : "claude:sess:pid-" + identity.key();
}

// `standardRoot` is the configuration folder as `standardizedPath` gives it.
std::string bindingOf(const std::string& standardRoot, const ProcessIdentity& identity,
                      const std::string& key) {
  // Folder and process are part of the binding, so the same session id under another folder or
  // process has turn bookkeeping of its own.
  return standardRoot + "|" + identity.key() + "|" + key;
}

// The error-code overload turns a failure into an empty string where the other one would throw out
// of the scan.
std::string currentDirectory() {
  std::error_code ec;
  auto path = std::filesystem::current_path(ec);
  return ec ? std::string() : path.generic_string();
}

// A configuration folder with the names a scan derives from it once, not
// once for each of its sessions.
struct Root {
  std::string folder;
  std::string standard;  // as `standardizedPath` gives it, for bindings
  std::string sessions;  // where its registrations are
  std::string projects;  // where its transcripts are
};

// The pointers lead into the scan's local registrations and roots, so a candidate must not outlive
// the scan.
struct Candidate {
  const ClaudeSessionFile* record;
  const Root* root;
};

// The process pointer leads into the scan context, the other two into the scan's locals.
struct Linked {
  const ClaudeSessionFile* record;
  const Root* root;
  const ProcessRecord* process;
};

}  // namespace

// An owned helper is made only when the matching seam is empty. Each owning pointer is declared
// before the reference bound to it, and that order must stay, because members are initialized in
// declaration order. Whatever is passed in by pointer or reference must outlive the source.
ClaudeRuntimeSource::ClaudeRuntimeSource(const FileSystemFacade& fileManager,
                                         BudgetMaker makeBudget, Seams seams)
    : fileManager_(fileManager),
      ownConfigRoots_(seams.configRoots != nullptr ? nullptr
                                                   : std::make_unique<ClaudeConfigRoots>()),
      configRoots_(seams.configRoots != nullptr ? *seams.configRoots : *ownConfigRoots_),
      ownStatuses_(seams.statuses != nullptr ? nullptr : std::make_unique<WatchedFileStatus>()),
      statuses_(seams.statuses != nullptr ? *seams.statuses : *ownStatuses_),
      makeBudget_(std::move(makeBudget)),
      pidDomain_(seams.pidDomain != nullptr ? *seams.pidDomain : PidDomain::platform()) {
  registry_.maxFiles = maxRegistrationFiles;
}

bool ClaudeRuntimeSource::usableSessionId(const std::string& sessionId) {
  // The two dot names are refused separately because they name folders, although they hold no
  // separator.
  return KeptRunSession::clean(sessionId).has_value() && sessionId != "." && sessionId != "..";
}

std::optional<std::string> ClaudeRuntimeSource::titleFromRegistration(
    const ClaudeSessionFile& record) {
  if (!record.name || record.name->empty()) return std::nullopt;
  // A name with no recorded source is still used; only the word "derived" rules it out.
  if (record.nameSource && *record.nameSource == "derived") return std::nullopt;
  return record.name;
}

base::Instant ClaudeRuntimeSource::stepDeadline(const ExecutionBudget& budget, base::Instant now,
                                                std::size_t remaining) {
  // Zero remaining counts as one, which avoids a division by zero. Past the deadline the share is
  // negative, and the floor below still grants 0.015 s, so a step deadline may fall after the
  // scan's own.
  const double share =
      (budget.deadline - now) / static_cast<double>(std::max<std::size_t>(1, remaining));
  return now + std::max(share, minimumStepSeconds);
}

SourceSnapshot ClaudeRuntimeSource::scan(const ScanContext& context) {
  // Held for the whole scan, because every step reads or changes the maps kept between scans.
  std::lock_guard<std::mutex> guard(lock_);
  SourceSnapshot snapshot;
  snapshot.kind = AgentKind::claude;
  std::vector<std::string> degradations;

  // Configuration folders: the user's own first, then each custom folder in
  // the order of the first process that uses it.
  const std::string defaultFolder = appendPathComponent(context.homeDirectory, ".claude");
  const auto rootOf = [](const std::string& folder, std::string standard) {
    return Root{folder, std::move(standard), appendPathComponent(folder, "sessions"),
                appendPathComponent(folder, "projects")};
  };
  std::vector<Root> roots{rootOf(defaultFolder, standardizedPath(defaultFolder))};
  // Folders are compared in standardized form, so two spellings that standardize alike give one
  // root, spelled as it was first met.
  std::set<std::string> folderPaths{roots.front().standard};
  base::TextSet claudeKeys;
  claudeKeys.reserve(context.processes.size());
  std::vector<std::int32_t> unknownLocationPids;
  std::unordered_set<std::int32_t> customPids;
  for (const ProcessRecord& process : context.processes) {
    // A process that shows no arguments is passed over before it is classified.
    if (process.arguments().empty() || AgentDetection::kind(process) != AgentKind::claude) continue;
    claudeKeys.emplace(process.key());
    auto location = configRoots_.location(process.identity(), context.now);
    if (!location) {
      // Such a process can still be linked below if its registration lies in a folder that another
      // process or the default brought in.
      unknownLocationPids.push_back(process.identity().pid);
      continue;
    }
    // The default folder is listed first already.
    if (location->kind() != ClaudeConfigLocation::Kind::custom) continue;
    // Remembered so that an unreadable default folder is not held against a process that keeps its
    // sessions elsewhere.
    customPids.insert(process.identity().pid);
    const std::string& folder = location->folder();
    std::string standard = standardizedPath(folder);
    // The set takes a copy, so the string can still be moved into the root when the insertion
    // succeeds.
    if (folderPaths.insert(standard).second) roots.push_back(rootOf(folder, std::move(standard)));
  }
  configRoots_.retain(claudeKeys);
  // Watched from this scan on: a folder asked about for the first time is
  // opened by the catch-up just after.
  for (const Root& root : roots) {
    statuses_.watch(root.sessions);
    statuses_.watch(root.projects);
  }
  statuses_.catchUp();

  // Candidates keep pointers to the records in here. Map nodes stay in place as later folders are
  // added, and each root has its own folder string, so no snapshot is replaced while pointers to
  // it exist.
  std::map<std::string, ClaudeRegistrySnapshot> registrations;
  std::vector<Candidate> candidates;
  for (const Root& root : roots) {
    const std::string& folder = root.folder;
    const std::string& sessions = root.sessions;
    const bool isDefault = folder == defaultFolder;
    const std::string displayName = isDefault ? kDefaultDisplayName : sessions;
    const ClaudeRegistrySnapshot& listed =
        registrations
            .insert_or_assign(folder, registry_.loadAllDetailed(sessions, fileManager_, &statuses_))
            .first->second;
    if (listed.readable) {
      // A capped listing is still used for what it holds, but the note tells that sessions may be
      // lacking, and further down it cannot prove a registration absent.
      if (listed.truncated) {
        degradations.push_back("claude: " + displayName + " exceeds the " +
                               std::to_string(registry_.maxFiles) +
                               "-file cap; some live sessions may be unobserved");
      }
      for (const auto& record : listed.records) candidates.push_back({&record, &root});
    } else if (isDefault) {
      // An unreadable default folder matters only if some process that looks like Claude is not
      // known to use a custom folder. With no such process the folder is passed over without a
      // note.
      const auto lookalikes = processHints_.matchingRecords(context.processes, currentDirectory(),
                                                            ClaudeSource::looksLikeClaude);
      bool uncovered = std::any_of(
          lookalikes.begin(), lookalikes.end(),
          [&](const ProcessRecord* p) { return !customPids.contains(p->identity().pid); });
      if (uncovered)
        degradations.push_back(
            "claude: ~/.claude/sessions unreadable; per-session detail degraded");
    } else if (fileManager_.fileExists(sessions)) {
      // A custom folder whose sessions path does not exist gets no note; only one that exists and
      // cannot be listed does.
      degradations.push_back("claude: " + sessions + " unreadable; per-session detail degraded");
    }
  }

  // Linking: the first registration that names a running process wins.
  std::vector<Linked> linked;
  std::unordered_set<std::int32_t> linkedPids;
  int unusableIds = 0;
  for (const Candidate& candidate : candidates) {
    const ClaudeSessionFile& record = *candidate.record;
    // Registrations from another pid domain are skipped silently, since their pids do not name
    // processes of this one.
    if (!pidDomain_.isLocal(record.pidDomain)) continue;
    // The session id names the transcript file: one that could name another
    // folder, or anything but a plain name, is not followed.
    if (record.sessionId && !usableSessionId(*record.sessionId)) {
      ++unusableIds;
      continue;
    }
    const ProcessRecord* process = context.processForPID(record.pid);
    // The match is checked before the pid is claimed, so a registration that does not fit the
    // process cannot keep a later, fitting one from being linked.
    if (process == nullptr || !ClaudeSessionMatcher::linked(record, *process, pidDomain_)) continue;
    if (!linkedPids.insert(record.pid).second) continue;
    linked.push_back({&record, candidate.root, process});
  }
  if (unusableIds > 0) {
    degradations.push_back("claude: " + std::to_string(unusableIds) +
                           " registration(s) with an unusable session id ignored");
  }
  // A process that was linked anyway has its session covered, so only the unlinked ones are
  // counted in the note.
  const auto unknownUnlinked =
      std::count_if(unknownLocationPids.begin(), unknownLocationPids.end(),
                    [&](std::int32_t pid) { return !linkedPids.contains(pid); });
  if (unknownUnlinked > 0) {
    degradations.push_back("claude: " + std::to_string(unknownUnlinked) +
                           " process(es) with unreadable config location; sessions outside "
                           "~/.claude may be unobserved");
  }
  snapshot.unavailableReason = joinedSourceNotes(degradations);

  // Made after the listing, so the time spent there is not taken from the transcripts. It runs on
  // the real clock, while the observations are stamped with the context's time.
  ExecutionBudget budget = makeBudget_(base::now());
  base::TextSet liveKeys;
  base::TextSet liveBindings;
  liveKeys.reserve(linked.size());
  liveBindings.reserve(linked.size());
  // One observation for each linked session and at most one for each that
  // lost its link: room for them all, so that none is moved as they grow.
  snapshot.observations.reserve(linked.size() + lastLive_.size());
  for (std::size_t i = 0; i < linked.size(); ++i) {
    const ClaudeSessionFile& record = *linked[i].record;
    const ProcessRecord& process = *linked[i].process;
    const std::string key = sessionKey(record);
    liveKeys.insert(key);
    // The count includes this session, and time left over passes to the later ones. With 0.3 s
    // left for three sessions the first gets 0.1 s; if it uses 0.02 s, the second gets 0.28 / 2 =
    // 0.14 s.
    budget.stepDeadline = stepDeadline(budget, base::now(), linked.size() - i);
    const std::string binding = bindingOf(linked[i].root->standard, process.identity(), key);
    // The owner lets the bookkeeping outlast a lost link for as long as the process runs.
    invocationOwners_.insert_or_assign(binding, process.identity());
    liveBindings.insert(binding);

    AgentObservation observation;
    observation.id = observationID(record, process.identity());
    observation.kind = AgentKind::claude;
    observation.process = process.identity();
    // The folder the session registered comes before the process's own, which serves only when the
    // registration has none.
    observation.projectPath = record.cwd ? record.cwd : process.cwd;
    observation.title = titleFromRegistration(record);
    // This is the start of the process; the start of the turn is in the execution.
    observation.startedAt = process.identity().startTime;
    observation.waitingForInput = statusIs(record, "waiting");
    observation.execution = execution(record, key, linked[i].root->projects,
                                      process.identity().startTime, binding, context, budget);
    snapshot.observations.push_back(std::move(observation));
  }
  // Only linked sessions keep a cursor; one that lost its link and comes back is evaluated without
  // a cached one.
  std::erase_if(execCache_, [&](const auto& item) { return !liveKeys.contains(item.first); });

  // Sessions that lost their link: watched while their process runs; a
  // registration positively absent twice in a row finishes the session.
  std::map<std::string, LiveEntry> nextLive;
  std::map<std::string, int> nextMissing;
  for (const auto& [key, entry] : lastLive_) {
    if (liveKeys.contains(key)) continue;
    const ProcessRecord* owner = context.processForPID(entry.identity.pid);
    // The same pid with another start time is a reused pid. Its old session is dropped without a
    // finished observation, as it is when the process is gone.
    if (owner == nullptr || owner->identity().startTime != entry.identity.startTime) continue;
    auto listed = registrations.find(entry.root);
    // Absence counts only in a full, readable listing. A folder not listed this time, unreadable
    // or cut at the cap leaves the question open, and the session stays watched.
    if (listed != registrations.end() && listed->second.readable && !listed->second.truncated &&
        !listed->second.lists(entry.registrationPath)) {
      auto previous = missingScans_.find(key);
      const int count = (previous == missingScans_.end() ? 0 : previous->second) + 1;
      // With a limit of 2, the first miss stores a count of 1 and reports nothing; the second
      // makes 2 and finishes the session, which is then carried no further.
      if (count < missingScansToFinish) {
        nextLive.insert_or_assign(key, entry);
        nextMissing.insert_or_assign(key, count);
      } else {
        snapshot.observations.push_back(finishedObservation(key, entry, context));
      }
      continue;
    }
    // No missing count is carried over here, so misses must follow each other directly to finish a
    // session. The observation has no execution, because the turn's state is not known from this
    // scan.
    nextLive.insert_or_assign(key, entry);
    AgentObservation observation;
    observation.id = entry.id;
    observation.kind = AgentKind::claude;
    observation.process = entry.identity;
    observation.startedAt = entry.identity.startTime;
    snapshot.observations.push_back(std::move(observation));
  }
  for (const Linked& link : linked) {
    // Without a registration path a later scan could not tell whether the file is gone, so such a
    // session is not watched after it loses its link.
    if (!link.record->registrationPath) continue;
    nextLive.insert_or_assign(
        sessionKey(*link.record),
        LiveEntry{observationID(*link.record, link.process->identity()), link.process->identity(),
                  link.root->folder, *link.record->registrationPath});
  }
  // Whatever was not carried into the new maps is forgotten here, finished sessions included.
  lastLive_ = std::move(nextLive);
  missingScans_ = std::move(nextMissing);

  // Owners are pruned first, because the next step keeps a turn's bookkeeping while its binding
  // has a live session or an owner.
  std::erase_if(invocationOwners_, [&](const auto& item) {
    return context.processForKey(item.second.key()) == nullptr;
  });
  std::erase_if(invocations_, [&](const auto& item) {
    return !liveBindings.contains(item.first) && !invocationOwners_.contains(item.first);
  });
  return snapshot;
}

// Reports a session whose registration is gone and closes its turn in the bookkeeping, as an idle
// status would have done.
AgentObservation ClaudeRuntimeSource::finishedObservation(const std::string& key,
                                                          const LiveEntry& entry,
                                                          const ScanContext& context) {
  // Standardizing the kept folder again gives the same string the scan used, which is what finds
  // the stored turn.
  const std::string binding = bindingOf(standardizedPath(entry.root), entry.identity, key);
  std::optional<ClaudeInvocationReceipt> receipt;
  auto stored = invocations_.find(binding);
  // A turn already seen to go idle has its end on record, so it gets no second one and the
  // observation carries no receipt.
  if (stored != invocations_.end() && !stored->second.idleRead) {
    ++readSequence_;
    Invocation& invocation = stored->second;
    invocation.idleRead = readSequence_;
    // A removal has no status time. With the clock empty, the staleness check cannot reject the
    // next active registration under this binding.
    invocation.idleClock.reset();
    // Becomes the start floor if another turn opens under this binding.
    invocation.terminal = context.now;
    receipt = ClaudeInvocationReceipt{binding,
                                      invocation.epoch,
                                      readSequence_,
                                      std::nullopt,
                                      invocation.previousIdleRead,
                                      invocation.previousIdleClock};
  }
  AgentExecution execution;
  execution.state = AgentExecutionState::finished;
  execution.validatedAt = context.now;
  execution.claudeInvocation = receipt;
  execution.endReason = RunEndReason::stopped;
  execution.endEvidence = RunEndEvidence{"registration.filename", "positively_absent"};

  AgentObservation observation;
  observation.id = entry.id;
  observation.kind = AgentKind::claude;
  observation.process = entry.identity;
  observation.startedAt = entry.identity.startTime;
  observation.execution = execution;
  return observation;
}

// Works out the state of one linked session. The turn bookkeeping is settled first, since it
// decides whether the transcript is read and which start times are accepted. An empty result means
// the session is known but its state is not.
std::optional<AgentExecution> ClaudeRuntimeSource::execution(
    const ClaudeSessionFile& record, const std::string& key, const std::string& projectsDir,
    base::Instant processStart, const std::string& binding, const ScanContext& context,
    ExecutionBudget& budget) {
  // Raised even when nothing is returned, so the numbers grow but may have gaps.
  ++readSequence_;
  Invocation invocation;
  // Worked on as a copy, so a stale registration returns below without touching the stored turn.
  if (auto stored = invocations_.find(binding); stored != invocations_.end())
    invocation = stored->second;
  const bool active = isActive(record.status);
  const bool idle = statusIs(record, "idle");

  // Turn bookkeeping.
  if (active && invocation.idleRead) {
    // A registration older than the recorded end of the turn is stale: it
    // still says what the last turn did.
    if (record.statusUpdatedAt && invocation.idleClock &&
        *record.statusUpdatedAt < *invocation.idleClock) {
      return std::nullopt;
    }
    // Activity after a recorded idle opens a new turn. What ended the last one moves to the
    // previous fields, and its end becomes the earliest time at which this turn may have started.
    ++invocation.epoch;
    invocation.previousIdleRead = invocation.idleRead;
    invocation.previousIdleClock = invocation.idleClock;
    invocation.startFloor = invocation.terminal;
    invocation.idleRead.reset();
  } else if (idle && !invocation.idleRead) {
    // Only the first idle read closes the turn; idle scans after it keep this number.
    invocation.idleRead = readSequence_;
    invocation.idleClock = record.statusUpdatedAt;
    invocation.terminal = record.statusUpdatedAt ? *record.statusUpdatedAt : context.now;
  } else if (idle && record.statusUpdatedAt) {
    invocation.idleClock = record.statusUpdatedAt;
  }
  invocations_.insert_or_assign(binding, invocation);

  const bool busy = statusIs(record, "busy");
  const bool shell = statusIs(record, "shell");
  const bool waiting = statusIs(record, "waiting");
  // Shell and waiting are read only once an earlier turn was seen to end. Without that floor the
  // transcript is left alone and the registration must do.
  const bool evaluated = busy || idle || ((shell || waiting) && invocation.startFloor);
  std::optional<ClaudeTranscriptExecution::Result> result;
  if (evaluated) {
    std::optional<ClaudeTranscriptExecution::Cursor> cached;
    // Taken out, not copied: the entry is replaced or dropped below.
    if (auto it = execCache_.find(key); it != execCache_.end()) cached = std::move(it->second);
    auto evaluation =
        ClaudeTranscriptExecution::evaluate(record.sessionId.value_or(""), record.cwd, projectsDir,
                                            std::move(cached), budget, fileManager_, &statuses_);
    // An evaluation that gives no cursor also drops the old one, so the next read starts without
    // it.
    if (evaluation.cursor) {
      execCache_.insert_or_assign(key, std::move(*evaluation.cursor));
    } else {
      execCache_.erase(key);
    }
    result = std::move(evaluation.result);
  }

  std::optional<RunEndFinding> end;
  // The idle status says that the turn ended; the transcript's stop reason, when there is one,
  // tells how.
  if (idle) end = RunEndEvidence::claude(result ? result->assistantStopReason : std::nullopt);

  std::optional<base::Instant> start;
  InvocationStartSource startSource = InvocationStartSource::none;
  if (active && evaluated && result) {
    // A start must fall within this process and this turn, with one second of slack. With a floor
    // at 20 s, a prompt at 10 s belongs to the turn before and is refused, while one at 30 s is
    // accepted.
    auto accepted = [&](const std::optional<base::Instant>& t) {
      return t && *t >= processStart - 1.0 &&
             (!invocation.startFloor || *t >= *invocation.startFloor - 1.0);
    };
    if (accepted(result->turnStart)) {
      start = result->turnStart;
      // The user's prompt is preferred. A task notification counts as a start only after an
      // earlier turn was seen to end.
      startSource = InvocationStartSource::userBoundary;
    } else if (invocation.startFloor && accepted(result->notificationStart)) {
      start = result->notificationStart;
      startSource = InvocationStartSource::taskNotification;
    }
  }
  const std::optional<AgentActivityKind> activity = result ? result->activity : std::nullopt;

  AgentExecution out;
  if (busy) {
    out.state = AgentExecutionState::running;
    // Stays empty when no start was accepted; the session still counts as running.
    out.startedAt = start;
    out.startSource = startSource;
    out.activity = activity;
  } else if (shell) {
    out.state = AgentExecutionState::running;
    // The status alone settles the activity, whatever the transcript shows.
    out.activity = AgentActivityKind::command;
    if (invocation.startFloor) {
      out.startedAt = start;
      out.startSource = startSource;
    } else {
      // In a first turn the time of the status is the only start known, as the transcript was not
      // read.
      out.startedAt = record.statusUpdatedAt;
    }
  } else if (waiting) {
    out.state = AgentExecutionState::waiting;
    out.waitingReason = "input";
    out.startSource = InvocationStartSource::none;
    // A first turn that waits reports neither a start nor an activity.
    if (invocation.startFloor) {
      out.startedAt = start;
      out.startSource = startSource;
      out.activity = activity;
    }
  } else if (idle) {
    out.state = AgentExecutionState::idle;
    out.startSource = InvocationStartSource::none;
    out.activity = activity;
    out.endedAt = record.statusUpdatedAt;
    out.endReason = end->reason;
    out.endEvidence = end->evidence;
  } else {
    // An absent or unfamiliar status leaves the session observed but without an execution.
    return std::nullopt;
  }
  out.taskID = record.sessionId;
  out.title = titleFromRegistration(record);
  out.validatedAt = context.now;
  // The read number orders this receipt among the source's others, and the epoch tells which turn
  // under the binding it describes.
  out.claudeInvocation = ClaudeInvocationReceipt{binding,
                                                 invocation.epoch,
                                                 readSequence_,
                                                 record.statusUpdatedAt,
                                                 invocation.previousIdleRead,
                                                 invocation.previousIdleClock};
  return out;
}

}  // namespace oskel::engine
