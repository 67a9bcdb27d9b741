/*
 * Turns rows of session_v2 into observations tied to processes. databasePath picks the file, read
 * loads claimed and recently idle rows, and observations gives a usable row the one holder that
 * could own it, then moves it to a matching "opencode run" process when the match is unique. Live
 * rows are bound before finished ones, so a run taken by a live session is closed to a finished
 * one. OpenCodeV2Reader submits the reads as background work; that work and the scans meet in one
 * State, whose maps are guarded by its lock.
 */
#include "engine/sources/opencode/opencode_v2_sessions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "engine/core/access/file_system_facade.h"
#include "engine/core/access/read_only_database.h"
#include "engine/core/access/state_location.h"

namespace oskel::engine {
namespace {

using Row = OpenCodeV2Sessions::Row;
constexpr double kTolerance = 2.0;
// Seconds a finished turn stays visible. read uses it for the query's cutoff and observations
// checks it again, since rows may have aged between the read and the scan.
constexpr double kIdleWindow = 600.0;

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

// A missing column and an empty value both count as absent, so a parent_id of '' means no parent.
std::optional<std::string> nonEmpty(const SessionDatabaseReading::Row& row, const char* column) {
  auto it = row.find(column);
  if (it == row.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

// Turns milliseconds into an instant: "1500" gives 1.5 s. The whole text must be a number above
// zero that fits 64 bits; "soon", "5x", "0" and "-5" give no time.
std::optional<base::Instant> millisTime(const SessionDatabaseReading::Row& row,
                                        const char* column) {
  auto it = row.find(column);
  if (it == row.end()) return std::nullopt;
  std::int64_t ms = 0;
  const auto& s = it->second;
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), ms);
  if (error != std::errc{} || end != s.data() + s.size() || ms <= 0) return std::nullopt;
  return base::Instant::fromUnixSeconds(static_cast<double>(ms) / 1000.0);
}

std::optional<Row> rowOf(const SessionDatabaseReading::Row& r) {
  auto id = nonEmpty(r, "id");
  if (!id) return std::nullopt;
  // Filled by position, so the order must follow Row's fields. Neighbours such as directory and
  // title share a type, and swapping them would still compile.
  return Row{*id,
             nonEmpty(r, "parent_id"),
             nonEmpty(r, "directory"),
             nonEmpty(r, "title"),
             millisTime(r, "time_suspended"),
             millisTime(r, "time_busy"),
             millisTime(r, "time_idle"),
             nonEmpty(r, "idle_outcome")};
}

enum class Owner { none, one, ambiguous };

struct OwnerAnswer {
  Owner kind = Owner::none;
  const ProcessRecord* process = nullptr;
};

// A holder can own a turn if it started no later than 2 s after the turn did. With holders started
// 100 s and 50 s ago, a turn from 80 s ago has one owner and a turn from 30 s ago is ambiguous.
OwnerAnswer ownerStartingAt(const std::vector<ProcessRecord>& holders, base::Instant at) {
  OwnerAnswer answer;
  for (const auto& h : holders) {
    if (h.identity().startTime <= at + kTolerance) {
      if (answer.kind == Owner::one) return {Owner::ambiguous, nullptr};
      answer = {Owner::one, &h};
    }
  }
  return answer;
}

struct Live {
  Row row;
  base::Instant start;
  const ProcessRecord* process;
};

struct Finished {
  Row row;
  base::Instant start;
  base::Instant end;
  const ProcessRecord* process;
};

// The one process at the bottom of a chain of runs that covers all of
// them (a wrapper and the OpenCode it started), if there is one.
const ProcessRecord* chain(const std::vector<const ProcessRecord*>& runs,
                           const std::unordered_map<std::int32_t, const ProcessRecord*>& byPID) {
  std::unordered_set<std::int32_t> inSet;
  for (const auto* r : runs) inSet.insert(r->identity().pid);
  std::vector<const ProcessRecord*> leaves;
  // A leaf is a run that no other run in the set names as its parent. Two siblings give two leaves
  // and a pure loop gives none; either way there is no single bottom.
  for (const auto* r : runs) {
    bool isParent = std::any_of(runs.begin(), runs.end(), [&](const ProcessRecord* o) {
      return o != r && o->parentPID == r->identity().pid;
    });
    if (!isParent) leaves.push_back(r);
  }
  if (leaves.size() != 1) return nullptr;
  std::unordered_set<std::int32_t> covered{leaves[0]->identity().pid};
  const ProcessRecord* current = leaves[0];
  // Each step adds a new pid, so a loop of stale parent ids ends the walk.
  while (true) {
    auto it = byPID.find(current->parentPID);
    if (it == byPID.end() || !inSet.contains(it->first) || !covered.insert(it->first).second) break;
    current = it->second;
  }
  // Fails when a run lies off the leaf's line, such as run 40 alone beside a loop of 30 and 31:
  // one leaf, but only 1 of 3 runs covered.
  return covered.size() == inSet.size() ? leaves[0] : nullptr;
}

// Child sessions never bind to a run. Both paths are standardized before comparing, so a trailing
// slash on one of them does not prevent a match.
bool runMatchesLive(const ProcessRecord& run, const Live& live) {
  if (live.row.parentID || !live.row.directory || !run.cwd) return false;
  return standardizedPath(*run.cwd) == standardizedPath(*live.row.directory) &&
         run.identity().startTime <= live.start + kTolerance;
}

bool runMatchesFinished(const ProcessRecord& run, const Finished& f) {
  if (f.row.parentID || !f.row.directory || !run.cwd) return false;
  return standardizedPath(*run.cwd) == standardizedPath(*f.row.directory) &&
         run.identity().startTime <= f.start + kTolerance;
}

}  // namespace

std::optional<std::string> OpenCodeV2Sessions::databasePath(std::string_view ofOpenFile) {
  std::string_view path = ofOpenFile;
  for (std::string_view suffix : {"-wal", "-shm", "-journal"}) {
    if (path.ends_with(suffix)) path.remove_suffix(suffix.size());
  }
  const std::string name = lastPathComponent(std::string(path));
  if (name == "opencode.db") return std::string(path);
  // The fixed parts take 9 + 3 = 12 characters, so a longer name leaves at least one for the
  // channel. "opencode-dev.db" has 15 and gives "dev"; "opencode-.db" has 12 and is refused.
  if (name.starts_with("opencode-") && name.ends_with(".db") && name.size() > 12) {
    std::string_view channel = std::string_view(name).substr(9, name.size() - 12);
    if (std::all_of(channel.begin(), channel.end(), isNameChar)) return std::string(path);
  }
  return std::nullopt;
}

std::optional<std::vector<Row>> OpenCodeV2Sessions::read(SessionDatabaseReading& database,
                                                         base::Instant now) {
  auto info = database.query("PRAGMA table_info(session_v2)", {});
  if (!info || info->empty()) return std::nullopt;
  std::set<std::string> columns;
  for (const auto& r : *info) {
    if (auto it = r.find("name"); it != r.end()) columns.insert(it->second);
  }
  if (!columns.contains("id") || !columns.contains("time_suspended")) return std::nullopt;
  // Column names come only from this fixed list, never from the database.
  std::string selected = "id, time_suspended";
  // Selecting a column the table lacks would fail the whole query, so such columns are left out
  // and rowOf finds them absent.
  for (const char* optional :
       {"parent_id", "directory", "title", "time_busy", "time_idle", "idle_outcome"}) {
    if (columns.contains(optional)) {
      selected += ", ";
      selected += optional;
    }
  }
  const std::string base = "SELECT " + selected + " FROM session_v2";
  const std::string limit = std::to_string(kRowLimit);
  auto claimed = database.query(
      base + " WHERE time_suspended IS NOT NULL ORDER BY time_suspended DESC LIMIT " + limit, {});
  if (!claimed) return std::nullopt;
  std::vector<Row> rows;
  for (const auto& r : *claimed) {
    if (auto row = rowOf(r)) rows.push_back(std::move(*row));
  }
  // A finished turn needs both its start and its end, so the idle query is worth running only with
  // both columns.
  if (columns.contains("time_busy") && columns.contains("time_idle")) {
    const double cutoff = (now.unixSeconds() - kIdleWindow) * 1000.0;
    // Casting a non-finite value to an integer is undefined, hence the fallback to 0. For a read
    // at 1767600000 s the cutoff is 1767599400000 ms.
    const auto cutoffMs = std::isfinite(cutoff) ? static_cast<std::int64_t>(std::trunc(cutoff)) : 0;
    auto idle = database.query(
        base + " WHERE time_suspended IS NULL AND time_idle >= ? ORDER BY time_idle DESC LIMIT " +
            limit,
        {std::to_string(cutoffMs)});
    // A failure here still keeps the claimed rows already collected.
    if (idle) {
      for (const auto& r : *idle) {
        if (auto row = rowOf(r)) rows.push_back(std::move(*row));
      }
    }
  }
  return rows;
}

OpenCodeV2Sessions::Result OpenCodeV2Sessions::observations(
    const std::vector<Row>& rows, const std::vector<ProcessRecord>& holders,
    const std::vector<ProcessRecord>& runs, base::Instant now) {
  Result result;
  std::vector<Live> lives;
  std::vector<Finished> finished;
  std::unordered_set<std::string> seen;
  for (const auto& row : rows) {
    // The first row with an id wins; read puts the rows of the claimed query ahead of the idle
    // ones.
    if (!seen.insert(row.id).second) continue;
    if (!row.claimedAt) {
      // A finished turn must have both times in order and an end at most 2 s ahead of now. An end
      // exactly 600 s ago still passes, 601 s does not.
      if (!row.busyAt || !row.idleAt || *row.idleAt < *row.busyAt ||
          now - *row.idleAt > kIdleWindow || *row.idleAt > now + kTolerance)
        continue;
      auto owner = ownerStartingAt(holders, *row.busyAt);
      if (owner.kind != Owner::one) continue;
      finished.push_back(Finished{row, *row.busyAt, *row.idleAt, owner.process});
    } else {
      // The busy time is preferred as the start: claimed 30 s ago and busy 20 s ago means started
      // 20 s ago. An idle time at or after that start shows the turn is over, so the row is
      // dropped.
      const base::Instant start = row.busyAt.value_or(*row.claimedAt);
      if (start > now + kTolerance || (row.idleAt && *row.idleAt >= start)) continue;
      auto owner = ownerStartingAt(holders, start);
      if (owner.kind == Owner::ambiguous) {
        ++result.ambiguous;
        continue;
      }
      if (owner.kind == Owner::none) continue;
      lives.push_back(Live{row, start, owner.process});
    }
  }

  std::unordered_map<std::int32_t, const ProcessRecord*> runsByPID;
  for (const auto& r : runs) runsByPID.emplace(r.identity().pid, &r);

  std::vector<const ProcessRecord*> liveProcess(lives.size());
  for (std::size_t i = 0; i < lives.size(); ++i) {
    liveProcess[i] = lives[i].process;
    std::vector<const ProcessRecord*> eligible;
    for (const auto& r : runs) {
      if (runMatchesLive(r, lives[i])) eligible.push_back(&r);
    }
    if (eligible.empty()) continue;
    const ProcessRecord* bottom = chain(eligible, runsByPID);
    if (!bottom) continue;
    // Counts the live sessions these runs could serve, this one included, so 1 means no rival.
    // With two sessions matching one run, both keep their holder.
    auto count = std::count_if(lives.begin(), lives.end(), [&](const Live& other) {
      return std::any_of(eligible.begin(), eligible.end(),
                         [&](const ProcessRecord* r) { return runMatchesLive(*r, other); });
    });
    if (count != 1) continue;
    liveProcess[i] = bottom;
    // The wrapper is claimed along with the bottom run, so the whole chain belongs to this one
    // session.
    for (const auto* r : eligible) result.claimedRuns.insert(std::string(r->key()));
  }

  std::set<std::string> liveIDs;
  for (const auto& l : lives) liveIDs.insert(l.row.id);
  for (std::size_t i = 0; i < lives.size(); ++i) {
    const auto& l = lives[i];
    AgentObservation o;
    o.id = "opencode:session:" + l.row.id;
    o.kind = AgentKind::opencode;
    o.process = liveProcess[i]->identity();
    // Links only to a parent that is live in this same result; otherwise the child appears at the
    // top level with depth 0.
    if (l.row.parentID && liveIDs.contains(*l.row.parentID))
      o.parentID = "opencode:session:" + *l.row.parentID;
    o.depth = o.parentID ? 1 : 0;
    o.projectPath = l.row.directory;
    o.title = l.row.title;
    o.startedAt = l.start;
    AgentExecution e;
    e.state = AgentExecutionState::running;
    e.taskID = l.row.id;
    e.startedAt = l.start;
    e.validatedAt = now;
    o.execution = e;
    result.observations.push_back(std::move(o));
  }

  for (auto& f : finished) {
    // A finished child session keeps the holder as its process.
    if (f.row.parentID) continue;
    std::vector<const ProcessRecord*> eligible;
    for (const auto& r : runs) {
      if (!result.claimedRuns.contains(std::string(r.key())) && runMatchesFinished(r, f))
        eligible.push_back(&r);
    }
    if (eligible.empty()) continue;
    const ProcessRecord* bottom = chain(eligible, runsByPID);
    if (!bottom) continue;
    auto matchesAny = [&](auto&& test) {
      return std::any_of(eligible.begin(), eligible.end(),
                         [&](const ProcessRecord* r) { return test(*r); });
    };
    // Rivals are looked for among finished top-level sessions and live ones alike, so a run that
    // could also serve a live session is not given to a finished one.
    auto count =
        std::count_if(finished.begin(), finished.end(),
                      [&](const Finished& other) {
                        return !other.row.parentID && other.row.directory &&
                               matchesAny([&](const ProcessRecord& r) {
                                 return runMatchesFinished(r, other);
                               });
                      }) +
        std::count_if(lives.begin(), lives.end(), [&](const Live& other) {
          return matchesAny([&](const ProcessRecord& r) { return runMatchesLive(r, other); });
        });
    if (count != 1) continue;
    f.process = bottom;
    for (const auto* r : eligible) result.claimedRuns.insert(std::string(r->key()));
  }

  for (const auto& f : finished) {
    AgentObservation o;
    o.id = "opencode:session:" + f.row.id;
    o.kind = AgentKind::opencode;
    o.process = f.process->identity();
    o.projectPath = f.row.directory;
    o.title = f.row.title;
    o.startedAt = f.start;
    AgentExecution e;
    e.state = AgentExecutionState::idle;
    e.taskID = f.row.id;
    e.startedAt = f.start;
    e.endedAt = f.end;
    e.validatedAt = now;
    RunEndReason reason = RunEndReason::unknown;
    if (f.row.outcome == "succeeded")
      reason = RunEndReason::finished;
    else if (f.row.outcome == "failed")
      reason = RunEndReason::failed;
    else if (f.row.outcome == "interrupted")
      reason = RunEndReason::cancelled;
    e.endReason = reason;
    // Keeps the outcome's own text even when the reason is unknown: "weird" stays "weird", and an
    // absent outcome is recorded as "none".
    e.endEvidence = RunEndEvidence{"session_v2.idle_outcome", f.row.outcome.value_or("none")};
    o.execution = e;
    result.observations.push_back(std::move(o));
  }
  return result;
}

// The state is shared so that queued work can refer to it weakly: work that runs after the reader
// is gone finds nothing and returns. An empty makeStore selects openSnapshot.
OpenCodeV2Reader::OpenCodeV2Reader(MakeStore makeStore, SubmitWork submit)
    : state_(std::make_shared<State>()), submit_(std::move(submit)) {
  state_->makeStore = makeStore ? std::move(makeStore) : MakeStore(openSnapshot);
}

std::shared_ptr<SessionDatabaseReading> OpenCodeV2Reader::openSnapshot(const std::string& path) {
  // The verified private copy: a clone-only open never succeeds on this
  // platform's file systems, and would leave OpenCode 2 sessions unread.
  auto opened = ReadOnlyDatabase::open(path, false);
  if (!opened) return nullptr;
  return std::move(opened).value();
}

void OpenCodeV2Reader::scheduleIfDue(const std::string& path, base::Instant now) {
  {
    // Both marks are set under the lock, so a scan arriving before the work has run queues no
    // second read. The lock is released before submit_, because the work takes it too and might be
    // run on the spot.
    std::lock_guard guard(state_->lock);
    if (state_->inFlight.contains(path)) return;
    if (auto it = state_->requestedAt.find(path); it != state_->requestedAt.end()) {
      const double since = now - it->second;
      if (!(since >= kMinReadInterval)) return;  // also when not a number
    }
    state_->inFlight.insert(path);
    state_->requestedAt[path] = now;
  }
  std::weak_ptr<State> weak = state_;
  submit_([weak, path] {
    auto state = weak.lock();
    if (!state) return;
    // Taken before the open, so the age of the rows includes the time the read took.
    const base::Instant start = base::now();
    // Opening and reading happen outside the lock, so scans need not wait for them. A failed open
    // leaves the earlier entry in place, while a failed read replaces it with absent rows.
    if (auto store = state->makeStore(path)) {
      auto rows = OpenCodeV2Sessions::read(*store, start);
      std::lock_guard guard(state->lock);
      state->latest[path] = Entry{std::move(rows), start};
    }
    std::lock_guard guard(state->lock);
    state->inFlight.erase(path);
  });
}

std::optional<std::vector<OpenCodeV2Sessions::Row>> OpenCodeV2Reader::rows(
    const std::string& forPath, base::Instant now) {
  // Must come before the guard below, since it takes the same non-recursive lock.
  scheduleIfDue(forPath, now);
  std::lock_guard guard(state_->lock);
  auto it = state_->latest.find(forPath);
  if (it == state_->latest.end() || !it->second.rows) return std::nullopt;
  if (now - it->second.readAt <= kFreshSeconds) return it->second.rows;
  // Rows that are too old give an empty list rather than an absent one, which keeps a stale
  // database apart from one with no readable read.
  return std::vector<OpenCodeV2Sessions::Row>{};
}

// Forgetting the request time lets a path that comes back be read without waiting out the
// interval. inFlight is left alone, because the work erases its own mark when it ends.
void OpenCodeV2Reader::retain(const std::set<std::string>& paths) {
  std::lock_guard guard(state_->lock);
  std::erase_if(state_->latest, [&](const auto& e) { return !paths.contains(e.first); });
  std::erase_if(state_->requestedAt, [&](const auto& e) { return !paths.contains(e.first); });
}

}  // namespace oskel::engine
