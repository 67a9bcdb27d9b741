/*
 * Builds the details of each Codex task by merging two sources: the thread's row in the state
 * database, then the rollout file, whose events refine what the row said. Collecting first drops
 * state of tasks no longer listed, then visits targets in rotation within the budget. For each
 * target the rollout is located through a chain of fallbacks and followed with a cursor kept
 * between collections, so that later passes can go on from where the last one stopped. Database
 * rows are cached too, but only for as long as the same store object is in use.
 */
#include "engine/sources/taskdetail/codex_task_detail_collector.h"

#include <charconv>
#include <cmath>
#include <unordered_set>
#include <vector>

#include "engine/core/access/scan_work.h"
#include "engine/core/access/state_location.h"
#include "engine/core/store/fleet_adapter.h"
#include "engine/sources/codex/codex_rollout_execution.h"
#include "engine/sources/runtime/runtime_session_database_cache.h"
#include "engine/sources/taskdetail/agent_files.h"
#include "engine/sources/taskdetail/claude_helper_parent_records.h"

namespace oskel::engine {

namespace {

constexpr auto field = SessionDatabaseReading::value;

// Treats an empty column like a missing one, so that callers can fall through to the next choice.
std::optional<std::string> nonEmpty(const std::optional<std::string>& v) {
  return v && !v->empty() ? v : std::nullopt;
}

// Accepts a number only when it fills the whole text: "12.5" gives 12.5, while "", "12x", " 12"
// and "inf" give nothing.
std::optional<double> decimal(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
  if (ec != std::errc() || end != text->data() + text->size() || !std::isfinite(v))
    return std::nullopt;
  return v;
}

}  // namespace

CodexTaskDetailCollector::CodexTaskDetailCollector(MakeStore makeStore, OpenFiles vnodePaths,
                                                   CodexDirectory codexDirectory,
                                                   const FileSystemFacade& fm,
                                                   std::optional<bool> collectHelpers,
                                                   const CodexLockHolderCache* lockHolders)
    : makeStore_(std::move(makeStore)),
      vnodePaths_(std::move(vnodePaths)),
      fm_(fm),
      codexDirectory_(std::move(codexDirectory)),
      lockHolders_(lockHolders) {
  // The lambda shares ownership of the cache, so the copy of makeStore_ handed to ThreadsTable
  // uses the same cache and keeps it alive.
  if (!makeStore_) {
    auto cache = std::make_shared<RuntimeSessionDatabaseCache>(false);
    makeStore_ = [cache](const std::string& path) { return cache->store(path); };
  }
  if (!codexDirectory_)
    codexDirectory_ = [](const std::string& home) { return joinPath(home, ".codex"); };
  if (collectHelpers.value_or(FleetAdapter::outputActivityDefault()))
    helperCollector_ = std::make_unique<DatabaseHelperCollector>(AgentKind::codex);
}

std::optional<std::string> CodexTaskDetailCollector::tid(const std::string& rowID) {
  constexpr std::string_view prefix = "codex:";
  if (!rowID.starts_with(prefix)) return std::nullopt;
  std::string id = rowID.substr(prefix.size());
  // The tid names files (its lock, its rollout): only plain ids.
  if (!ClaudeHelperParentRecords::validID(id)) return std::nullopt;
  return id;
}

// ---- threads table ---------------------------------------------------------------

CodexTaskDetailCollector::Store CodexTaskDetailCollector::ThreadsTable::store(
    const std::string& path) {
  // Call this before columns() or rows(): it is what empties their caches when the path or the
  // store object changes. A failed open is recorded as null and never matches, so the caches are
  // emptied again on each failure and the next call starts afresh.
  auto made = makeStore_(path);
  Store s = made.ok() ? *made : nullptr;
  if (opened_ && opened_->first == path && opened_->second && s && s == opened_->second) return s;
  threadRows_.clear();
  opened_ = std::make_pair(path, s);
  columns_.reset();
  return s;
}

std::optional<std::set<std::string>> CodexTaskDetailCollector::ThreadsTable::columns(
    SessionDatabaseReading& store) {
  // A failed query is not cached and is tried again next time. A database without the table gives
  // an empty set, which is cached, and readThread then stops at the missing "id".
  if (columns_) return columns_;
  auto rows = store.query("PRAGMA table_info(threads)", {});
  if (!rows.ok()) return std::nullopt;
  std::set<std::string> names;
  for (const auto& row : *rows)
    if (auto name = field(row, "name")) names.insert(*name);
  columns_ = std::move(names);
  return columns_;
}

DatabaseResult<SessionDatabaseReading::Rows> CodexTaskDetailCollector::ThreadsTable::rows(
    const std::string& tid, SessionDatabaseReading& store, const std::string& sql) {
  // The key is the tid alone, not the statement. That holds because readThread builds the
  // statement from the columns of the same store; another statement for the same tid would get the
  // earlier rows.
  if (auto it = threadRows_.find(tid); it != threadRows_.end()) return it->second;
  auto rows = store.query(sql, {tid});
  if (!rows.ok()) return rows;
  // There is no eviction order: once 256 threads are held, the next new one empties the cache and
  // starts it again.
  if (threadRows_.size() >= kMaxCachedThreads) threadRows_.clear();
  threadRows_[tid] = *rows;
  return rows;
}

// Adds just those optional columns that the table has, since naming an absent one would fail the
// whole query. A table with id, title and cwd gives "SELECT id, title, cwd FROM threads WHERE id =
// ?". The "id" column is taken for granted, so the caller checks for it first.
std::string CodexTaskDetailCollector::ThreadsTable::threadStatement(
    const std::set<std::string>& columns) {
  // Only these fixed names can reach the statement; the tid is bound.
  std::string s = "SELECT id";
  for (const char* c :
       {"title", "name", "model", "rollout_path", "updated_at", "updated_at_ms", "cwd"})
    if (columns.count(c)) s += std::string(", ") + c;
  return s + " FROM threads WHERE id = ?";
}

std::optional<std::string> CodexTaskDetailCollector::readThread(SessionDatabaseReading& store,
                                                                const std::string& tid,
                                                                AgentTaskDetails& into) {
  const auto columns = threads_->columns(store);
  if (!columns || !columns->count("id")) return std::nullopt;
  auto rows = threads_->rows(tid, store, ThreadsTable::threadStatement(*columns));
  if (!rows.ok()) return std::nullopt;
  // Points into `rows`, which must stay alive and unchanged until the last field is read.
  const SessionDatabaseReading::Row* row = nullptr;
  for (const auto& r : *rows)
    if (field(r, "id") == tid) {
      row = &r;
      break;
    }
  if (!row) return std::nullopt;
  if (auto name = nonEmpty(field(*row, "name")))
    into.title = name;
  else if (auto title = nonEmpty(field(*row, "title")))
    into.title = title;
  if (auto model = nonEmpty(field(*row, "model"))) into.modelID = model;
  if (auto cwd = field(*row, "cwd")) {
    std::string path = *cwd;
    // Removes the four characters of the Windows long-path prefix: \\?\C:\work\app becomes
    // C:\work\app. A path that is not absolute after this is left out.
    if (path.starts_with("\\\\?\\")) path.erase(0, 4);
    if (WindowsPaths::isAbsolute(path)) into.workingPath = path;
  }
  // Milliseconds win over seconds: 1735815600000 becomes 1735815600 s, which is
  // 2025-01-02T11:00:00Z. Text that is not a plain number falls through to updated_at.
  if (auto ms = decimal(field(*row, "updated_at_ms")))
    into.sourceUpdatedAt = base::Instant::fromUnixSeconds(*ms / 1000.0);
  else if (auto s = decimal(field(*row, "updated_at")))
    into.sourceUpdatedAt = base::Instant::fromUnixSeconds(*s);
  return nonEmpty(field(*row, "rollout_path"));
}

// ---- collection ------------------------------------------------------------------

TaskDetailCollecting::Results CodexTaskDetailCollector::collect(
    const std::vector<TaskDetailTarget>& targets, const TaskDetailContext& context,
    ExecutionBudget& budget) {
  auto span = ScanWork::begin("details.codex");
  Results out;
  if (targets.empty()) return out;
  std::unordered_set<AgentTaskBinding> current;
  std::vector<AgentTaskBinding> live;
  // Finished tasks stay in `current`, which keeps their cursor and remembered rollout, but not in
  // `live`, so the helper collector retains nothing for them.
  for (const auto& t : targets) {
    current.insert(t.binding);
    if (!t.completed) live.push_back(t.binding);
  }
  std::erase_if(cursors_, [&](const auto& e) { return !current.count(e.first); });
  std::erase_if(rolloutByBinding_, [&](const auto& e) { return !current.count(e.first); });
  std::set<std::string> topLevel;
  if (helperCollector_) {
    helperCollector_->retain(live);
    topLevel = DatabaseHelperCollector::topLevelSessions(AgentKind::codex, context);
  }
  rotation_.walk(targets.size(), budget, [&](std::size_t i) {
    // Made once, at the first visited target, and kept across collections so that its caches carry
    // over.
    if (!threads_) threads_ = std::make_unique<ThreadsTable>(makeStore_);
    if (auto d = detail(targets[i], context, topLevel, budget))
      out[targets[i].binding] = std::move(*d);
    else
      out.erase(targets[i].binding);
  });
  return out;
}

// Gives nothing when the row id is not a Codex thread, when the lock shows that the bound process
// is not the writer, or when neither a rollout nor a title or helpers turn up.
std::optional<AgentTaskDetails> CodexTaskDetailCollector::detail(
    const TaskDetailTarget& target, const TaskDetailContext& context,
    const std::set<std::string>& topLevelSessions, ExecutionBudget& budget) {
  const AgentTaskBinding& binding = target.binding;
  const auto threadID = tid(binding.rowID);
  if (!threadID) return std::nullopt;
  AgentTaskDetails details;
  details.sessionID = threadID;
  details.collectedAt = context.now;
  const std::string home =
      binding.codexRoot ? *binding.codexRoot : codexDirectory_(context.homeDirectory);

  // Only a remembered answer can reject the task: a missing lock file, or an open one whose
  // holders do not include the bound pid. With no answer remembered the task is collected as
  // usual.
  if (!target.completed && lockHolders_) {
    const auto answer =
        lockHolders_->cached(joinPath(joinPath(home, "thread-writer-locks"), *threadID + ".lock"));
    if (answer && answer->kind == CodexLockHolderCache::Answer::Case::missing) return std::nullopt;
    if (answer && answer->kind == CodexLockHolderCache::Answer::Case::open &&
        std::find(answer->pids.begin(), answer->pids.end(), binding.process.pid) ==
            answer->pids.end())
      return std::nullopt;
  }

  const std::string database = joinPath(home, "state_5.sqlite");
  Store held;
  std::optional<std::string> fromDatabase;
  // When the budget refuses the file, the database is skipped but the rollout is still looked for
  // below. `held` then stays null, so there are no helpers either.
  if (budget.chargeFile()) {
    if (Store store = threads_->store(database)) {
      fromDatabase = readThread(*store, *threadID, details);
      if (!target.completed && helperCollector_) held = store;
    }
  }

  std::optional<std::string> rollout;
  // A path from the database is another program's text: it is used only for
  // a regular file (no pipe, device or link) whose name binds the thread.
  if (fromDatabase &&
      CodexRolloutExecution::rolloutName(lastPathComponent(*fromDatabase), *threadID) &&
      regularStamp(*fromDatabase, false))
    rollout = fromDatabase;
  // Next choice: a rollout that the bound process has open. It must still exist by name, since a
  // process can hold a file that was already deleted.
  if (!rollout && vnodePaths_) {
    const auto open = vnodePaths_(binding.process.pid);
    if (open.paths) {
      const auto found = CodexRolloutExecution::rolloutsInOpenPaths(*open.paths, *threadID);
      if (!found.empty() && fm_.fileExists(found.front())) rollout = found.front();
    }
  }
  if (!rollout)
    rollout = CodexRolloutExecution::findRolloutCut(joinPath(home, "sessions"), *threadID,
                                                    context.now, budget, fm_, nullptr)
                  .url;
  // Last choice, for finished tasks only: the rollout found for the same binding in an earlier
  // collection, provided it still exists.
  if (!rollout && target.completed) {
    if (auto it = rolloutByBinding_.find(binding);
        it != rolloutByBinding_.end() && fm_.fileExists(it->second))
      rollout = it->second;
  }

  // `held` is set only for live tasks, so finished ones never get helpers. It runs last on both
  // paths, after the rollout has had its share of the budget.
  auto helpers = [&] {
    if (helperCollector_ && held)
      details.helpers = helperCollector_->summary(*held, database, *threadID, binding,
                                                  topLevelSessions, context.now, budget);
  };
  if (rollout) {
    rolloutByBinding_[binding] = *rollout;
    details.transcriptPath = rollout;
    evaluate(*rollout, target, context, budget, details);
    helpers();
    return details;
  }
  helpers();
  // Without a rollout, a model or working folder alone is not enough to report the task.
  if (details.title || details.helpers) return details;
  return std::nullopt;
}

void CodexTaskDetailCollector::evaluate(const std::string& rollout, const TaskDetailTarget& target,
                                        const TaskDetailContext& context, ExecutionBudget& budget,
                                        AgentTaskDetails& into) {
  const AgentTaskBinding& binding = target.binding;
  // With no stamp the stored cursor is left where it is, and the details keep what the database
  // gave.
  const auto stamp = LogTail::stamp(rollout);
  if (!stamp) return;
  // The cursor is moved out while it is read (its strip can be large) and
  // stored again after; one that cannot be checked now goes back unchanged.
  std::optional<Cursor> cursor;
  if (auto node = cursors_.extract(binding)) cursor = std::move(node.mapped());
  const base::Instant now = context.now;
  const auto taskFloor = binding.startedAt;
  const auto handlerFor = [&](Cursor& c) {
    return [&](std::string_view line, bool stateUpdates) {
      return CodexRolloutLines::handleLine(line, c, taskFloor, binding.taskID, stateUpdates, now);
    };
  };
  if (!TranscriptFollower::advance(
          cursor, rollout, *stamp, now, budget, [] { return Cursor{}; }, handlerFor)) {
    // The cursor was taken out of the map above, so leaving without this would lose the reading
    // position and force a new read from the start.
    if (cursor) cursors_[binding] = std::move(*cursor);
    return;
  }

  // The binding's start sets the floor; the start seen in the rollout serves only when the binding
  // has none. It is set before minutes() reads the strip below.
  cursor->strip.invocationFloor = taskFloor ? taskFloor : cursor->boundTaskStart;
  cursor->strip.prune(now - kStartRetention);
  // Pruning by age (2,700 s) does not bound the number of starts. If more than 65,536 are left,
  // all are dropped, not just the oldest.
  if (cursor->strip.starts().size() > kMaxStarts) cursor->strip.clearStarts();

  into.contextTokens = cursor->contextTokens;
  into.contextCapacity = cursor->contextCapacity;
  // Moves the update time forward only: a row at 11:00 with a last event at 11:02 gives 11:02,
  // while a row newer than the last event keeps its own time.
  if (cursor->lastEventAt &&
      (!into.sourceUpdatedAt || *into.sourceUpdatedAt < *cursor->lastEventAt))
    into.sourceUpdatedAt = cursor->lastEventAt;
  into.activityMinutes = cursor->strip.minutes(now);
  // The order is the priority: a pending approval hides the open calls, and an open call hides the
  // plain running turn. With none of the three the operation stays unset, as after a finished
  // turn.
  if (cursor->pendingApproval) {
    into.operation = AgentOperationKind::waiting;
  } else if (const OpenToolCall* newest = newestOpenCall(cursor->openCalls)) {
    into.operation = newest->operation;
    into.activityDetail = newest->detail;
    into.activityAt = newest->at;
  } else if (cursor->turnActive) {
    into.operation = AgentOperationKind::thinking;
  }
  // Stored last because the move empties the local cursor; `newest` points into it and must not be
  // used after this.
  cursors_[binding] = std::move(*cursor);
}

}  // namespace oskel::engine
