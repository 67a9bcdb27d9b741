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

namespace oskel::engine {

namespace {

constexpr base::Instant kDistantPast{-63114076800.0};

bool budgetHasRoom(const ExecutionBudget& b) {
  return base::now() < b.deadline && b.bytesLeft >= 1 && b.filesLeft >= 1 && b.entriesLeft >= 1 &&
         b.parsesLeft >= 1;
}

// A session id becomes a file name: only ids that cannot leave the folder.
bool safeSessionID(const std::string& id) { return ClaudeHelperParentRecords::validID(id); }

}  // namespace

ClaudeTaskDetailCollector::ClaudeTaskDetailCollector(OpenFiles vnodePaths, ClaudeConfigRoots& configRoots,
                                                     const FileSystemFacade& fm, std::optional<bool> collectHelpers)
    : vnodePaths_(std::move(vnodePaths)), fm_(fm), configRoots_(configRoots) {
  if (collectHelpers.value_or(FleetAdapter::outputActivityDefault()))
    helperCollector_ = std::make_unique<ClaudeHelperCollector>();
}

TaskDetailCollecting::Results ClaudeTaskDetailCollector::collect(const std::vector<TaskDetailTarget>& targets,
                                                                 const TaskDetailContext& context,
                                                                 ExecutionBudget& budget) {
  auto span = ScanWork::begin("details.claude");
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

  Results out;
  rotation_.walk(targets.size(), budget, [&](std::size_t i) {
    if (auto d = detail(targets[i], context, budget)) out[targets[i].binding] = std::move(*d);
  });
  return out;
}

std::optional<std::string> ClaudeTaskDetailCollector::resolveTranscript(const std::string& sessionID,
                                                                        const std::optional<std::string>& cwd,
                                                                        std::int32_t pid,
                                                                        const std::string& projectsDir) const {
  if (!safeSessionID(sessionID)) return std::nullopt;
  const std::string fileName = sessionID + ".jsonl";
  if (vnodePaths_) {
    const auto open = vnodePaths_(pid);
    if (open.paths) {
      std::vector<std::string> roots{projectsDir + "/"};
      if (auto resolved = WinPosix::finalPath(projectsDir)) roots.push_back(*resolved + "/");
      for (const auto& path : *open.paths) {
        if (!path.ends_with(".jsonl")) continue;
        const bool under = std::any_of(roots.begin(), roots.end(), [&](const auto& r) { return path.starts_with(r); });
        if (under && lastPathComponent(path) == fileName) return path;
      }
    }
  }
  if (cwd && !cwd->empty()) {
    const std::string candidate =
        joinPath(joinPath(projectsDir, ClaudePaths::escapedProjectDirectoryName(*cwd)), fileName);
    if (fm_.fileExists(candidate)) return candidate;
  }
  return ClaudePaths::findTranscript(sessionID, projectsDir, fm_, kMaxProjectFolders);
}

std::optional<AgentTaskDetails> ClaudeTaskDetailCollector::detail(const TaskDetailTarget& target,
                                                                  const TaskDetailContext& context,
                                                                  ExecutionBudget& budget) {
  const AgentTaskBinding& binding = target.binding;
  std::optional<std::string> sessionID;
  if (auto it = sessionByBinding_.find(binding); it != sessionByBinding_.end())
    sessionID = it->second;
  else
    sessionID = ClaudeHelperCollector::sessionID(binding.rowID);
  std::optional<std::string> transcript;
  if (auto it = transcriptByBinding_.find(binding); it != transcriptByBinding_.end()) transcript = it->second;

  std::optional<std::string> registrationTitle;
  std::optional<std::string> registrationStatus;
  if (target.completed) {
    if (!transcript) return std::nullopt;
  } else {
    const auto location = configRoots_.location(binding.process, context.now);
    const std::string folder =
        location ? location->directory(context.homeDirectory) : joinPath(context.homeDirectory, ".claude");
    const std::string registrationPath =
        joinPath(joinPath(folder, "sessions"), std::to_string(binding.process.pid) + ".json");
    if (!budget.chargeFile()) return std::nullopt;
    // A registration that is a link could name any file; only a plain file
    // in the folder is read.
    if (!regularStamp(registrationPath, false)) return std::nullopt;
    const auto registration = ClaudeSessionFileParse::load(registrationPath);
    if (!registration) return std::nullopt;
    const ProcessRecord process(binding.process, 0, "", "", {}, std::nullopt, 0);
    if (!ClaudeSessionMatcher::linked(*registration, process)) return std::nullopt;
    if (registration->name && !registration->name->empty() && registration->nameSource != "derived")
      registrationTitle = registration->name;
    registrationStatus = registration->status;
    if (registration->sessionId) {
      if (!(registration->sessionId == sessionID && transcript)) {
        transcript = resolveTranscript(*registration->sessionId, registration->cwd, binding.process.pid,
                                       joinPath(folder, "projects"));
        sessionID = registration->sessionId;
      }
    }
    if (sessionID)
      sessionByBinding_[binding] = *sessionID;
    else
      sessionByBinding_.erase(binding);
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
  evaluate(*transcript, sessionID, target, context, budget, details);
  if (!details.title) details.title = registrationTitle;
  if (registrationStatus == "waiting")
    details.operation = AgentOperationKind::waiting;
  else if (registrationStatus == "busy" && !details.operation)
    details.operation = AgentOperationKind::thinking;
  return details;
}

void ClaudeTaskDetailCollector::evaluate(const std::string& transcript, const std::optional<std::string>& sessionID,
                                         const TaskDetailTarget& target, const TaskDetailContext& context,
                                         ExecutionBudget& budget, AgentTaskDetails& into) {
  const AgentTaskBinding& binding = target.binding;
  const std::optional<base::Instant> taskFloor = binding.startedAt;
  const auto stamp = LogTail::stamp(transcript);
  if (!stamp) return;

  std::optional<Cursor> cursor;
  if (auto it = cursors_.find(binding); it != cursors_.end()) cursor = it->second;
  if (cursor && target.completed) cursor->helpers.reset();
  if (cursor && !(cursor->url == transcript && cursor->stamp.dev == stamp->dev && cursor->stamp.ino == stamp->ino &&
                  stamp->size >= cursor->processedTo))
    cursor.reset();
  if (cursor && cursor->stamp.mtimeNanos != stamp->mtimeNanos) {
    if (cursor->headSample.empty()) {
      // Nothing to compare the file's start with: trusting the cursor would
      // freeze it (its stamp never moves again), so it is read cold.
      cursor.reset();
    } else {
      auto head = LogTail::readRegion(transcript, 0, cursor->headSample.size(), budget);
      if (!head) return;  // cannot tell now: try again next refresh
      const std::size_t m = std::min<std::size_t>(cursor->headSample.size(), stamp->size);
      if (head->size() < m || head->compare(0, m, cursor->headSample, 0, m) != 0) cursor.reset();
    }
  }
  if (!cursor) {
    cursor = coldCursor(transcript, *stamp, binding, !target.completed, sessionID, taskFloor, context, budget);
  } else if (cursor->processedTo < stamp->size) {
    appendRead(*cursor, *stamp, sessionID, taskFloor, context, budget);
  }
  if (!cursor) return;

  const base::Instant now = context.now;
  if (cursor->seenFrom > 0 && budgetHasRoom(budget) && !cursor->strip.reachedStart &&
      (!cursor->strip.evaluatedOldest || *cursor->strip.evaluatedOldest > now - kStripHistory))
    catchupRead(*cursor, sessionID, taskFloor, context, budget);

  const auto floor = taskFloor ? taskFloor : cursor->boundTaskStart;
  cursor->strip.invocationFloor = floor;
  cursor->strip.prune(std::max(now - kStartRetention, floor.value_or(kDistantPast)));
  if (cursor->strip.starts.size() > kMaxStarts) cursor->strip.starts.clear();

  if (!target.completed && sessionID && cursor->helpers && taskFloor &&
      (!cursor->helperUserBoundary || !(*cursor->helperUserBoundary > *taskFloor))) {
    if (helperCollector_)
      into.helpers = helperCollector_->summary(transcript, *sessionID, binding, *cursor->helpers, now, budget);
  }
  if (cursor->modelID) into.modelID = cursor->modelID;
  if (cursor->title) into.title = cursor->title;
  into.prompt = cursor->prompt;
  into.contextTokens = cursor->contextTokens;
  if (cursor->lastEventAt) into.sourceUpdatedAt = cursor->lastEventAt;
  into.activityMinutes = cursor->strip.minutes(now);

  const ClaudeOpenCall* newest = nullptr;
  for (const auto& [id, call] : cursor->openCalls) {  // ascending ids: the first of equal times wins
    if (!newest || call.at > newest->at) newest = &call;
  }
  if (newest) {
    into.operation = newest->operation;
    into.activityDetail = newest->detail;
    into.activityAt = newest->at;
  }
  cursors_[binding] = std::move(*cursor);
}

std::optional<ClaudeTaskDetailCollector::Cursor> ClaudeTaskDetailCollector::coldCursor(
    const std::string& transcript, const LogTail::Stamp& stamp, const AgentTaskBinding& binding, bool collectHelpers,
    const std::optional<std::string>& sessionID, std::optional<base::Instant> taskFloor,
    const TaskDetailContext& context, ExecutionBudget& budget) {
  const auto window = LogTail::read(transcript, kColdChunk, kColdMaxBytes, budget, [](std::string_view) {
    return false;
  });
  if (!window) return std::nullopt;
  Cursor c;
  c.url = transcript;
  c.stamp = stamp;
  if (collectHelpers && helperCollector_ && helperCollector_->admit(binding)) c.helpers = ClaudeHelperParentRecords{};

  if (window->reachedStart) {
    c.headSample = window->data.substr(0, Cursor::kHeadSampleBytes);
  } else if (auto head = LogTail::readRegion(transcript, 0, Cursor::kHeadSampleBytes, budget)) {
    c.headSample = std::move(*head);
  }

  const std::uint64_t windowStart = window->endOffset - window->data.size();
  const std::uint64_t usableEnd = LogTail::completeEnd(*window);
  std::vector<std::string_view> usable;
  for (auto line : LogTail::lines(*window)) {
    if (windowStart + LogTail::offsetIn(window->data, line) < usableEnd) usable.push_back(line);
  }
  std::optional<base::Instant> oldest;
  std::optional<base::Instant> newest;
  std::size_t read = 0;
  for (auto line : usable) {
    if (read == kMaxLinesPerRead || !budget.chargeParse()) break;
    const auto at = ClaudeTranscriptLines::handleLine(line, c, sessionID, taskFloor, true, context.now);
    if (at) {
      if (!oldest || *at < *oldest) oldest = at;
      if (!newest || *at > *newest) newest = at;
    }
    ++read;
    c.processedTo = windowStart + LogTail::offsetIn(window->data, line) + line.size() + 1;
  }
  c.strip.markCoverage(oldest, false);
  if (window->reachedStart && read == usable.size()) {
    c.seenFrom = 0;
    c.strip.markCoverage(std::nullopt, true);
  } else {
    c.seenFrom = c.processedTo;
  }
  if (c.processedTo >= stamp.size)
    c.strip.evaluatedNewest = context.now;
  else if (newest)
    c.strip.evaluatedNewest = newest;
  return c;
}

void ClaudeTaskDetailCollector::appendRead(Cursor& cursor, const LogTail::Stamp& stamp,
                                           const std::optional<std::string>& sessionID,
                                           std::optional<base::Instant> taskFloor, const TaskDetailContext& context,
                                           ExecutionBudget& budget) {
  const std::uint64_t count = std::min(stamp.size - cursor.processedTo, kAppendMaxBytes);
  const auto bytes = LogTail::readRegion(cursor.url, cursor.processedTo, count, budget);
  if (!bytes) return;
  const auto lines = LogTail::splitLines(*bytes, false);
  std::optional<base::Instant> newest;
  std::uint64_t advanced = 0;
  std::size_t read = 0;
  for (auto line : lines) {
    const std::size_t end = LogTail::offsetIn(*bytes, line) + line.size();
    if (end >= bytes->size()) break;  // not ended by a newline: left for later
    if (read == kMaxLinesPerRead || !budget.chargeParse()) break;
    const auto at = ClaudeTranscriptLines::handleLine(line, cursor, sessionID, taskFloor, true, context.now);
    if (at && (!newest || *at > *newest)) newest = at;
    ++read;
    advanced = end + 1;
  }
  cursor.processedTo += advanced;
  cursor.stamp = stamp;
  if (cursor.processedTo >= stamp.size)
    cursor.strip.evaluatedNewest = context.now;
  else if (newest)
    cursor.strip.evaluatedNewest = newest;
}

void ClaudeTaskDetailCollector::catchupRead(Cursor& cursor, const std::optional<std::string>& sessionID,
                                            std::optional<base::Instant> taskFloor,
                                            const TaskDetailContext& context, ExecutionBudget& budget) {
  const std::uint64_t end = cursor.seenFrom;
  const std::uint64_t start = end > kCatchupBytes ? end - kCatchupBytes : 0;
  const auto bytes = LogTail::readRegion(cursor.url, start, end - start, budget);
  if (!bytes) return;
  std::string_view chunk = *bytes;
  std::uint64_t chunkStart = start;
  if (start > 0) {
    const std::size_t nl = chunk.find('\n');
    if (nl == std::string_view::npos) return;
    chunk.remove_prefix(nl + 1);
    chunkStart += nl + 1;
  }
  const auto capped = LogTail::cappedNewestLines(chunk, kMaxLinesPerRead);
  std::optional<base::Instant> oldest;
  std::optional<std::uint64_t> oldestLineStart;
  for (auto it = capped.lines.rbegin(); it != capped.lines.rend(); ++it) {
    if (!budget.chargeParse()) break;
    const auto at = ClaudeTranscriptLines::handleLine(*it, cursor, sessionID, taskFloor, false, context.now);
    if (at && (!oldest || *at < *oldest)) oldest = at;
    oldestLineStart = chunkStart + LogTail::offsetIn(chunk, *it);
  }
  cursor.strip.markCoverage(oldest, false);
  if (oldestLineStart) {
    cursor.seenFrom = *oldestLineStart;
    if (cursor.seenFrom == 0) cursor.strip.markCoverage(std::nullopt, true);
  }
}

}  // namespace oskel::engine
