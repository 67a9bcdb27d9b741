/*
 * Gathers what a Claude task's session files tell about it, such as title, model, prompt, open
 * tool call and helpers. collect drops state of bindings that are gone and walks the targets in
 * rotation under a budget; detail finds the transcript through the process's registration, and
 * evaluate reads on from a cursor kept per binding. prepare can run beforehand to look at open
 * files, and its results serve one collection. Session id and transcript path are remembered per
 * binding, so a completed task can be read without its registration.
 */
#include "engine/sources/taskdetail/claude_task_detail_collector.h"

#include <algorithm>
#include <limits>
#include <unordered_set>
#include <vector>

#include "engine/core/access/scan_work.h"
#include "engine/core/access/win_posix.h"
#include "engine/core/store/fleet_adapter.h"
#include "engine/sources/claude/claude_paths.h"
#include "engine/sources/claude/claude_session_file.h"
#include "engine/sources/claude/claude_session_registry.h"
#include "engine/sources/taskdetail/agent_files.h"

namespace oskel::engine {

namespace {

// A session id becomes a file name: only ids that cannot leave the folder.
bool safeSessionID(const std::string& id) {
  return ClaudeHelperParentRecords::validID(id);
}

}  // namespace

ClaudeTaskDetailCollector::ClaudeTaskDetailCollector(OpenFiles vnodePaths,
                                                     ClaudeConfigRoots& configRoots,
                                                     const FileSystemFacade& fm,
                                                     std::optional<bool> collectHelpers,
                                                     std::unique_ptr<WatchedFileStatus> statuses)
    : vnodePaths_(std::move(vnodePaths)),
      statuses_(statuses ? std::move(statuses) : std::make_unique<WatchedFileStatus>()),
      fm_(fm),
      configRoots_(configRoots) {
  // An explicit choice outranks the fleet default. When helpers are off the pointer stays null, so
  // it is tested before each use below.
  if (collectHelpers.value_or(FleetAdapter::outputActivityDefault()))
    helperCollector_ = std::make_unique<ClaudeHelperCollector>();
}

TaskDetailCollecting::Results ClaudeTaskDetailCollector::collect(
    const std::vector<TaskDetailTarget>& targets, const TaskDetailContext& context,
    ExecutionBudget& budget) {
  auto span = ScanWork::begin("details.claude");
  statuses_->catchUp();
  // What is kept per binding is only ever added for a current target, so
  // after a retention over these same targets there is nothing to drop.
  if (targets != retainedFor_) {
    // current decides which per-binding state survives, while live leaves out completed tasks. A
    // task that completes therefore loses its helper index but keeps its cursor, session id and
    // transcript path.
    std::unordered_set<AgentTaskBinding> current;
    std::vector<AgentTaskBinding> live;
    for (const auto& t : targets) {
      current.insert(t.binding);
      if (!t.completed) live.push_back(t.binding);
    }
    if (helperCollector_) helperCollector_->retain(live);
    std::erase_if(cursors_, [&](const auto& e) { return !current.count(e.first); });
    std::erase_if(transcriptByBinding_, [&](const auto& e) { return !current.count(e.first); });
    std::erase_if(sessionByBinding_, [&](const auto& e) { return !current.count(e.first); });
    std::erase_if(registrationByBinding_, [&](const auto& e) { return !current.count(e.first); });
    retainedFor_ = targets;
  }

  Results out;
  // Read before the walk spends any of it; prepare uses the figure to estimate how far the next
  // walk will get.
  lastFileAllowance_ = budget.filesLeft;
  // A target without details gets no entry at all, so callers can tell it from one whose details
  // are merely sparse.
  rotation_.walk(targets.size(), budget, [&](std::size_t i) {
    if (auto d = detail(targets[i], context, budget)) out[targets[i].binding] = std::move(*d);
  });
  // Kept any longer, these results could name a transcript the process has closed since.
  preparedOpenFiles_.clear();
  return out;
}

// Wraps the open-file lookup in a callable, so it runs only if the other overload gets as far as
// asking for it.
std::optional<std::string> ClaudeTaskDetailCollector::resolveTranscript(
    const std::string& sessionID, const std::optional<std::string>& cwd, std::int32_t pid,
    const std::string& projectsDir) const {
  return resolveTranscript(
      sessionID, cwd, [&] { return vnodePaths_(pid); }, projectsDir);
}

// Tries three sources and stops at the first hit: a file the process holds open, the project
// folder derived from the working directory, and a search limited by kMaxProjectFolders. For a
// session "abc" the file wanted is "abc.jsonl".
std::optional<std::string> ClaudeTaskDetailCollector::resolveTranscript(
    const std::string& sessionID, const std::optional<std::string>& cwd,
    const std::function<OpenFileInventory::Result()>& openFiles,
    const std::string& projectsDir) const {
  // Has to come before the id is joined into a path; "../x" is refused here for its dots and
  // slash.
  if (!safeSessionID(sessionID)) return std::nullopt;
  const std::string fileName = sessionID + ".jsonl";
  // openFiles may call through to vnodePaths_, which can be unset, so it is tested first.
  if (vnodePaths_) {
    const auto open = openFiles();
    if (open.paths) {
      // The roots are made only for a process that holds a transcript-like
      // file: most hold none, and resolving the folder's links looks at
      // every folder on its path.
      std::vector<std::string> roots;
      for (const auto& path : *open.paths) {
        if (!path.ends_with(".jsonl")) continue;
        if (roots.empty()) {
          // A process may report its file under the folder's resolved path, so both spellings
          // count as roots. The trailing slash keeps a sibling such as "projects-old" from
          // matching "projects".
          roots.push_back(projectsDir + "/");
          if (auto resolved = WinPosix::finalPath(projectsDir)) roots.push_back(*resolved + "/");
        }
        const bool under = std::any_of(roots.begin(), roots.end(),
                                       [&](const auto& r) { return path.starts_with(r); });
        // The name is compared too, since a process may have another session's transcript open in
        // the same place.
        if (under && lastPathComponent(path) == fileName) return path;
      }
    }
  }
  if (cwd && !cwd->empty()) {
    // Costs one existence check, where the search below may have to go through many project
    // folders.
    const std::string candidate =
        joinPath(joinPath(projectsDir, ClaudePaths::escapedProjectDirectoryName(*cwd)), fileName);
    if (fm_.fileExists(candidate)) return candidate;
  }
  return ClaudePaths::findTranscript(sessionID, projectsDir, fm_, kMaxProjectFolders);
}

// Returns the registration's path, "sessions/7.json" for pid 7, and hands back the projects folder
// of the same configuration root through projectsFolder. Without a known root both lie under
// ".claude" in the home directory. It also puts both folders under watch, so it does more than
// compute a path.
std::string ClaudeTaskDetailCollector::registrationPath(const AgentTaskBinding& binding,
                                                        const TaskDetailContext& context,
                                                        std::string& projectsFolder) {
  const auto location = configRoots_.location(binding.process, context.now);
  const std::string folder = location ? location->directory(context.homeDirectory)
                                      : joinPath(context.homeDirectory, ".claude");
  const std::string sessionsFolder = joinPath(folder, "sessions");
  projectsFolder = joinPath(folder, "projects");
  statuses_->watch(sessionsFolder);
  statuses_->watch(projectsFolder);
  return joinPath(sessionsFolder, std::to_string(binding.process.pid) + ".json");
}

void ClaudeTaskDetailCollector::prepare(const std::vector<TaskDetailTarget>& targets,
                                        const TaskDetailContext& context) {
  // Results of an earlier preparation that no collection used must not mix with the ones found
  // now.
  preparedOpenFiles_.clear();
  if (!vnodePaths_ || targets.empty()) return;
  // The next collection's walk as its file allowance will let it go (as the
  // last one's did): a live target charges its registration, and, when it
  // has one and no cursor yet, its cold read. Only targets whose transcript
  // is not known yet look at open files.
  const auto n = static_cast<std::int64_t>(targets.size());
  // The saved position can lie past the end when there are fewer targets than before, and then the
  // walk begins at 0. With 5 targets and a start of 3 the order is 3, 4, 0, 1, 2.
  const std::int64_t start = rotation_.next >= n || rotation_.next < 0 ? 0 : rotation_.next;
  std::int64_t files = lastFileAllowance_;
  for (std::int64_t k = 0; k < n && files > 0; ++k) {
    const TaskDetailTarget& target = targets[static_cast<std::size_t>((start + k) % n)];
    if (target.completed) continue;
    // Matches the charge detail makes before it looks at the registration, so it counts even when
    // none is found.
    --files;
    if (!transcriptByBinding_.count(target.binding)) {
      std::string projects;
      // detail makes the same check and stops without a plain registration file, so open files
      // looked up for such a target would go unused.
      const auto registration =
          statuses_->stat(registrationPath(target.binding, context, projects), false);
      if (!registration || !regularStampOf(*registration, false)) continue;
      preparedOpenFiles_.insert_or_assign(target.binding.process,
                                          vnodePaths_(target.binding.process.pid));
    }
    // The cold read costs a second file. files can fall to -1 here, which ends the loop just as 0
    // does.
    if (!cursors_.count(target.binding)) --files;
  }
}

// Settles the session id and transcript, then lets evaluate fill in the rest. A live target has to
// pass its registration on each visit, whatever is remembered, while a completed one relies on the
// path stored while it ran. The result is absent when no transcript can be tied to the binding or
// the file allowance is spent.
std::optional<AgentTaskDetails> ClaudeTaskDetailCollector::detail(const TaskDetailTarget& target,
                                                                  const TaskDetailContext& context,
                                                                  ExecutionBudget& budget) {
  const AgentTaskBinding& binding = target.binding;
  std::optional<std::string> sessionID;
  // An id learned from a registration outranks the one in the row id, which may be only a
  // placeholder.
  if (auto it = sessionByBinding_.find(binding); it != sessionByBinding_.end())
    sessionID = it->second;
  else
    sessionID = ClaudeHelperCollector::sessionID(binding.rowID);
  std::optional<std::string> transcript;
  if (auto it = transcriptByBinding_.find(binding); it != transcriptByBinding_.end())
    transcript = it->second;

  std::optional<std::string> registrationTitle;
  std::optional<std::string> registrationStatus;
  if (target.completed) {
    if (!transcript) return std::nullopt;
  } else {
    std::string projects;
    const std::string registrationPath = this->registrationPath(binding, context, projects);
    if (!budget.chargeFile()) return std::nullopt;
    // A registration that is a link could name any file; only a plain file
    // in the folder is read.
    const auto registrationFile = statuses_->stat(registrationPath, false);
    const auto registrationStamp =
        registrationFile ? regularStampOf(*registrationFile, false) : std::nullopt;
    if (!registrationStamp) return std::nullopt;
    auto known = registrationByBinding_.find(binding);
    // A parsed registration is reused only if it was settled when read and its path and stamp
    // still match. One read too soon after its last change is loaded again, because another write
    // that close could leave the stamp the same.
    if (known == registrationByBinding_.end() || !known->second.settled ||
        known->second.path != registrationPath || known->second.stamp != *registrationStamp) {
      // Taken before the load, so a slow read cannot make a freshly written file look settled.
      const double readAt = base::now().unixSeconds();
      auto loaded = ClaudeSessionFileParse::load(registrationPath);
      if (!loaded) {
        registrationByBinding_.erase(binding);
        return std::nullopt;
      }
      const double modified = static_cast<double>(registrationStamp->mtimeNanos) / 1e9;
      known = registrationByBinding_
                  .insert_or_assign(binding,
                                    Registration{registrationPath, *registrationStamp,
                                                 readAt - modified >= kRegistrationSettleSeconds,
                                                 std::move(*loaded)})
                  .first;
    }
    // Points into registrationByBinding_, which the rest of this block leaves unchanged, so the
    // pointer stays valid.
    const ClaudeSessionFile* registration = &known->second.file;
    const ProcessRecord process(binding.process, 0, "", "", {}, std::nullopt, 0);
    // The path holds only a pid, and systems reuse pids, so the file is also matched against the
    // process record before its contents count.
    if (!ClaudeSessionMatcher::linked(*registration, process)) return std::nullopt;
    // Serves as the title only when the transcript gives none; a name marked "derived" is not used
    // at all.
    if (registration->name && !registration->name->empty() && registration->nameSource != "derived")
      registrationTitle = registration->name;
    registrationStatus = registration->status;
    if (registration->sessionId) {
      // The search is skipped only while the registration names the remembered session and its
      // transcript is known. When a process moves on to another session, the new id leads to a new
      // transcript here.
      if (!(registration->sessionId == sessionID && transcript)) {
        // Open files a preparation looked at since the last collection stand
        // for a walk now.
        const auto openFiles = [&] {
          auto prepared = preparedOpenFiles_.find(binding.process);
          return prepared != preparedOpenFiles_.end() ? prepared->second
                                                      : vnodePaths_(binding.process.pid);
        };
        transcript =
            resolveTranscript(*registration->sessionId, registration->cwd, openFiles, projects);
        sessionID = registration->sessionId;
      }
    }
    // Stored for the time after completion too, when the registration is no longer consulted.
    if (sessionID)
      sessionByBinding_[binding] = *sessionID;
    else
      sessionByBinding_.erase(binding);
    // Forgetting the path makes the next preparation look at the process's open files again.
    if (!transcript) {
      transcriptByBinding_.erase(binding);
      return std::nullopt;
    }
    transcriptByBinding_[binding] = *transcript;
  }

  AgentTaskDetails details;
  details.sessionID = sessionID;
  details.collectedAt = context.now;
  details.transcriptPath = transcript;
  // Both branches above return when there is no transcript, so it has a value here. evaluate may
  // add nothing, as when the file has no stamp, and the details are returned all the same.
  evaluate(*transcript, sessionID, target, context, budget, details);
  if (!details.title) details.title = registrationTitle;
  // "waiting" overrides an operation found in the transcript, while "busy" only fills a gap, since
  // an open tool call says more. For a completed task the status is absent and neither applies.
  if (registrationStatus == "waiting")
    details.operation = AgentOperationKind::waiting;
  else if (registrationStatus == "busy" && !details.operation)
    details.operation = AgentOperationKind::thinking;
  return details;
}

void ClaudeTaskDetailCollector::evaluate(const std::string& transcript,
                                         const std::optional<std::string>& sessionID,
                                         const TaskDetailTarget& target,
                                         const TaskDetailContext& context, ExecutionBudget& budget,
                                         AgentTaskDetails& into) {
  const AgentTaskBinding& binding = target.binding;
  const std::optional<base::Instant> taskFloor = binding.startedAt;
  const auto stamp = LogTail::stamp(*statuses_, transcript);
  // Leaving here is harmless to the cursor, which is still in the map.
  if (!stamp) return;

  // The cursor is moved out while it is read (its strip can be large) and
  // stored again after; one that cannot be checked now goes back unchanged.
  std::optional<Cursor> cursor;
  if (auto node = cursors_.extract(binding)) cursor = std::move(node.mapped());
  // A completed task gets no helper summary below, so the parent's records would only take up
  // space.
  if (cursor && target.completed) cursor->helpers.reset();
  const base::Instant now = context.now;
  // Makes a new cursor when advance needs one. helpers is set only if the collector admits the
  // binding, so beyond its limit of 256 a task is still read, just without helper tracking.
  const auto fresh = [&] {
    Cursor c;
    if (!target.completed && helperCollector_ && helperCollector_->admit(binding))
      c.helpers = ClaudeHelperParentRecords{};
    return c;
  };
  // The inner lambda refers to the cursor it was made for, so it must not be used once that cursor
  // has been moved or destroyed.
  const auto handlerFor = [&](Cursor& c) {
    return [&](std::string_view line, bool stateUpdates) {
      return ClaudeTranscriptLines::handleLine(line, c, sessionID, taskFloor, stateUpdates, now);
    };
  };
  if (!TranscriptFollower::advance(cursor, transcript, *stamp, now, budget, fresh, handlerFor)) {
    // After a first read that did not succeed there may be no cursor. Nothing is stored then, and
    // prepare goes on counting the cold read as still to come.
    if (cursor) cursors_[binding] = std::move(*cursor);
    return;
  }

  // The binding's own start comes first; the cursor's boundTaskStart serves only when the binding
  // has none.
  const auto floor = taskFloor ? taskFloor : cursor->boundTaskStart;
  cursor->strip.invocationFloor = floor;
  // Uses the later of the two times. If the retention were one hour and the task began two hours
  // ago, the cut would lie one hour back; with no floor, kDistantPast lets the retention decide
  // alone.
  cursor->strip.prune(std::max(now - kStartRetention, floor.value_or(base::kDistantPast)));
  // Above kMaxStarts the whole list is cleared, not just its oldest part.
  if (cursor->strip.starts().size() > kMaxStarts) cursor->strip.clearStarts();

  // A user boundary later than the task's start rules the helper records out; one at or before it
  // does not. The binding must carry its own start here, as boundTaskStart is not accepted in its
  // place.
  if (!target.completed && sessionID && cursor->helpers && taskFloor &&
      (!cursor->helperUserBoundary || !(*cursor->helperUserBoundary > *taskFloor))) {
    if (helperCollector_)
      into.helpers =
          helperCollector_->summary(transcript, *sessionID, binding, *cursor->helpers, now, budget);
  }
  if (cursor->modelID) into.modelID = cursor->modelID;
  if (cursor->title) into.title = cursor->title;
  into.prompt = cursor->prompt;
  into.contextTokens = cursor->contextTokens;
  if (cursor->lastEventAt) into.sourceUpdatedAt = cursor->lastEventAt;
  into.activityMinutes = cursor->strip.minutes(now);

  // The pointer leads into the cursor's open calls, so its fields are copied out before the cursor
  // is moved away below.
  if (const OpenToolCall* newest = newestOpenCall(cursor->openCalls)) {
    into.operation = newest->operation;
    into.activityDetail = newest->detail;
    into.activityAt = newest->at;
  }
  // The cursor was taken out of the map above, so a new early return before this line would lose
  // it and cost another cold read.
  cursors_[binding] = std::move(*cursor);
}

}  // namespace oskel::engine
