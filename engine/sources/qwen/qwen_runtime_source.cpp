/*
 * Turns Qwen server processes and the files under .qwen in the home folder into agent
 * observations. A scan first proves from lease files which process owns a session, then sweeps the
 * project folders for that session's single journal, and reads the journal through a cursor whose
 * fold describes the current turn. Leases must come first, because sweeps and journal reads serve
 * only sessions bound in the same scan. Sessions, cursors and rotation marks persist between
 * scans, so work cut short by the time or byte limit resumes in the next one.
 */
#include "engine/sources/qwen/qwen_runtime_source.h"

#include <algorithm>
#include <cmath>

#include "base/owned_fd.h"
#include "engine/core/access/file_system_facade.h"
#include "engine/core/access/outside_path.h"
#include "engine/core/access/process_table.h"
#include "engine/core/access/scan_work.h"
#include "engine/core/access/win_posix.h"
#include "engine/core/detection/agent_brand_detection.h"
#include "engine/sources/kimi/kimi_shared.h"

namespace oskel::engine {
namespace {

using QwenJSONScan::Value;

// The scanner keeps no argument vectors of processes it recognised by brand,
// so those of Qwen processes are read again here (a handful per scan).
std::vector<std::string> argumentsOf(const ProcessRecord& p) {
  if (!p.arguments().empty()) return p.arguments();
  return WindowsProcessProbe::arguments(p.identity().pid);
}

bool hasArgument(const std::vector<std::string>& arguments, std::string_view arg) {
  return std::find(arguments.begin(), arguments.end(), arg) != arguments.end();
}

// The names from the first one after `cursor` (when it is among them),
// wrapping around.
std::vector<std::string> rotatedAt(std::vector<std::string> names,
                                   const std::optional<std::string>& cursor) {
  // The result starts at the cursor itself: a, b, c with cursor b gives b, c, a. A cursor no
  // longer in the list leaves the order unchanged.
  if (!cursor) return names;
  auto it = std::find(names.begin(), names.end(), *cursor);
  if (it == names.end()) return names;
  std::rotate(names.begin(), it, names.end());
  return names;
}

// The last name, or one not found, leads back to the first. The list must not be empty, since
// front() would then be undefined.
std::string following(const std::vector<std::string>& sorted, const std::string& name) {
  auto it = std::find(sorted.begin(), sorted.end(), name);
  if (it == sorted.end() || ++it == sorted.end()) return sorted.front();
  return *it;
}

}  // namespace

// Working state of a single scan. It refers to the context and points into its process list, so it
// must not outlive the call.
struct QwenRuntimeSource::Scan {
  const ScanContext& context;
  base::Instant start;
  base::Instant deadline;
  // Bytes left for leases and journals together, 8 MiB at the start.
  std::int64_t budget = 0x800000;
  std::string qwenFolder;
  std::map<std::string, const ProcessRecord*> bound;  // session id → owner this scan
  std::vector<std::string> projects;
  // Tells an unreadable project listing from an empty one; without it, sweeps over no folders
  // would complete and send established sessions back to the initial phase.
  bool haveProjects = false;
  std::set<std::string> notes;
  std::map<std::string, AgentObservation> observations;  // by row id
  // Ids already handled by readJournals, so that the second pass takes just the others.
  std::set<std::string> journaled;
};

QwenRuntimeSource::QwenRuntimeSource()
    : QwenRuntimeSource(QwenTurnFacts::shared(), localHostName(), base::now) {}

QwenRuntimeSource::QwenRuntimeSource(TurnFacts& facts, std::string localHost, Clock clock)
    : facts_(facts),
      host_(std::move(localHost)),
      clock_(clock ? std::move(clock) : Clock(base::now)) {}

// Builds the text a lease must carry for its process, compared byte for byte, so the spacing
// matters. Time 0 gives "darwin:Thu Jan  1 00:00:00 1970", with the day padded to two places and
// the time in UTC.
std::string QwenRuntimeSource::startIdentity(base::Instant time) {
  static const char* const kDays[] = {"Thu", "Fri", "Sat", "Sun",
                                      "Mon", "Tue", "Wed"};  // 1970-01-01 was a Thursday
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto seconds = static_cast<std::int64_t>(std::floor(time.unixSeconds()));
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  // Division truncates toward zero, so times before 1970 need a shift: second -1 becomes day -1
  // with 86399 seconds, or 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Civil date from days since 1970 (proleptic Gregorian).
  const std::int64_t z = days + 719468;
  // Years are counted from 1 March, which puts the leap day last, in eras of 400 years or 146097
  // days. Day 0 gives z 719468, era 4, doe 135080, yoe 369 and doy 306.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March as 0. Continuing with doy 306, mp is 10, which gives day 1, month
  // 1 and, with one added for January and February, year 369 + 1600 + 1 = 1970.
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[64];
  // The double modulus keeps the weekday index in 0 to 6 for negative days: -1 gives 6, a
  // Wednesday.
  std::snprintf(text, sizeof text, "darwin:%s %s %2lld %02lld:%02lld:%02lld %lld",
                kDays[((days % 7) + 7) % 7], kMonths[month - 1], static_cast<long long>(day),
                static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                static_cast<long long>(rest % 60), static_cast<long long>(year));
  return text;
}

// Returns a whole regular file or nothing; a file above the cap is refused, not cut. Type and size
// come from the open descriptor, so they describe the very file that is read.
std::optional<std::string> QwenRuntimeSource::read(const std::string& path, std::int64_t cap) {
  base::OwnedFd fd(WinPosix::open(path, WinPosix::kORdonly | WinPosix::kONofollow |
                                            WinPosix::kOCloexec | WinPosix::kONonblock));
  if (!fd.ok()) return std::nullopt;
  WinStat st;
  if (WinPosix::fstat(fd.get(), st) != 0 || (st.st_mode & WinPosix::kSIfmt) != WinPosix::kSIfreg ||
      st.st_size > cap || st.st_size < 0)
    return std::nullopt;
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  auto n = WinPosix::pread(fd.get(), bytes.data(), st.st_size, 0);
  // A short read, as when the file shrinks after fstat, is a failure, so callers do not parse half
  // a lease.
  if (n != st.st_size) return std::nullopt;
  return bytes;
}

SourceSnapshot QwenRuntimeSource::scan(const ScanContext& context) {
  lastScanJournalOpens = lastScanJournalChunks = lastScanProbes = 0;
  const base::Instant start = clock_();
  Scan scan{context, start, start + 0.15};
  scan.qwenFolder = joinPath(context.homeDirectory, ".qwen");
  SourceSnapshot snapshot;
  snapshot.kind = AgentKind::qwen;

  // All Qwen processes are kept, not just the servers, because any of them can cast doubt on a
  // lease below. The pointers stay valid as the context's process list is not changed during the
  // scan.
  std::vector<const ProcessRecord*> qwens, servers;
  std::map<const ProcessRecord*, std::vector<std::string>> arguments;
  for (const auto& p : context.processes) {
    auto m = AgentBrandDetection::match(p);
    if (!m || m->kind != AgentKind::qwen) continue;
    qwens.push_back(&p);
    arguments[&p] = argumentsOf(p);
    if (m->mode == AgentRunMode::server && hasArgument(arguments[&p], "--acp"))
      servers.push_back(&p);
  }
  std::erase_if(sessions_, [&](const auto& s) {
    return std::none_of(servers.begin(), servers.end(), [&](const ProcessRecord* p) {
      return p->identity() == s.second.owner.process;
    });
  });
  // With no servers the erase above has already emptied sessions_, so just the rotation marks need
  // clearing, and no folder is read.
  if (servers.empty()) {
    nextLease_.reset();
    nextBoundLease_.reset();
    nextInitial_.reset();
    nextRefresh_.reset();
    return snapshot;
  }

  const auto& fm = FileSystemFacade::standard();
  auto listing = [&](const std::string& folder,
                     const char* note) -> std::optional<std::vector<std::string>> {
    // Three outcomes matter to the callers: names, an empty list for a folder that does not exist,
    // and nullopt when time ran out or the folder was unreadable. Just the unreadable case leaves
    // a note.
    if (!(clock_() < scan.deadline)) return std::nullopt;
    if (auto names = directories_.names(folder, fm, context.now)) return names;
    if (KimiPathStat::read(folder).kind == KimiPathStat::Kind::missing)
      return std::vector<std::string>{};
    scan.notes.insert(note);
    return std::nullopt;
  };

  // Leases.
  const std::string leaseFolder = scan.qwenFolder + "/tmp/session-writer-locks";
  auto leaseNames = listing(leaseFolder, "qwen: session leases unreadable");
  std::set<std::string> leases;
  if (leaseNames) {
    for (const auto& n : *leaseNames) {
      if (n.ends_with(".lock")) leases.insert(n);
    }
    // A session ends when its lease file is gone. This happens only after a successful listing, so
    // a failed one does not wipe cursors and claims.
    std::erase_if(sessions_, [&](const auto& s) { return !leases.contains(s.first + ".lock"); });
  }
  if (auto names = listing(scan.qwenFolder + "/projects", "qwen: session journal unreadable")) {
    scan.projects = *names;
    // Sweeps compare this list with their own copy and index into it, so the order must not vary
    // between scans.
    std::sort(scan.projects.begin(), scan.projects.end());
    scan.haveProjects = true;
  }

  if (leaseNames) {
    std::vector<std::string> bound, unbound;
    for (const auto& n : leases)
      (sessions_.contains(n.substr(0, n.size() - 5)) ? bound : unbound).push_back(n);
    // Leases of known sessions go first and new ones fill the remaining places. Both groups rotate
    // separately, so a scan that runs out of budget continues further on next time.
    auto candidates = rotatedAt(bound, nextBoundLease_);
    auto others = rotatedAt(unbound, nextLease_);
    if (others.size() > kMaxSessions) others.resize(kMaxSessions);
    candidates.insert(candidates.end(), others.begin(), others.end());
    if (candidates.size() > kMaxSessions) candidates.resize(kMaxSessions);
    for (const auto& name : candidates) {
      // Checked before the mark moves, so a lease that was not reached stays next in line.
      if (scan.budget < kLeaseBytes || !(clock_() < scan.deadline)) break;
      const std::string sessionID = name.substr(0, name.size() - 5);
      // The mark moves before the read, so an unreadable lease cannot hold up the others.
      if (sessions_.contains(sessionID))
        nextBoundLease_ = following(bound, name);
      else
        nextLease_ = following(unbound, name);
      // The full cap is charged whatever the file's size.
      scan.budget -= kLeaseBytes;
      const std::string path = leaseFolder + "/" + name;
      auto bytes = read(path, kLeaseBytes);
      if (!bytes) {
        // A vanished lease ends the session. An unreadable one keeps it, but unbound, so this scan
        // can offer no more than its last claim.
        if (KimiPathStat::read(path).kind == KimiPathStat::Kind::missing)
          sessions_.erase(sessionID);
        else
          scan.notes.insert("qwen: session leases unreadable");
        continue;
      }
      static const QwenJSONScan::Names wanted = {
          "schema_version", "state", "process_kind", "qwen_version",           "session_id",
          "owner_id",       "pid",   "hostname",     "process_start_identity", "acquired_at"};
      auto f = QwenJSONScan::fields(*bytes, {0, bytes->size()}, wanted);
      const ProcessRecord* owner = nullptr;
      std::optional<base::Instant> acquired;
      // Fills in owner and acquired along the way; both may be relied on only after it returns
      // true.
      auto valid = [&]() -> bool {
        if (!f) return false;
        auto number = [&](const char* k) -> std::optional<double> {
          auto it = f->find(k);
          if (it == f->end() || it->second.kind != Value::Kind::number) return std::nullopt;
          return it->second.number;
        };
        auto text = [&](const char* k) { return QwenJSONScan::stringField(*f, k); };
        // An absent number compares unequal to 2.0, so a missing or non-numeric field is refused
        // too.
        if (number("schema_version") != 2.0) return false;
        if (!text("state") || *text("state") != "active") return false;
        if (!text("process_kind") || *text("process_kind") != "acp") return false;
        if (!text("qwen_version") ||
            !QwenTranscriptReader::isVerifiedVersion(*text("qwen_version")))
          return false;
        // The lease must name the session its own file name stands for, or a copied file could
        // claim another session.
        if (!text("session_id") || !isSessionID(*text("session_id")) ||
            *text("session_id") + ".lock" != name)
          return false;
        if (!text("owner_id")) return false;
        auto pid = number("pid");
        if (!pid) return false;
        for (const auto* s : servers) {
          if (static_cast<double>(s->identity().pid) == *pid) {
            owner = s;
            break;
          }
        }
        if (owner == nullptr) return false;
        // An unknown local host name refuses every lease, as a pid means nothing on another
        // machine.
        if (host_.empty() || !text("hostname") || *text("hostname") != host_) return false;
        // Pids are reused, so the start time must agree as well; a lease left by an earlier
        // process with the same pid fails here.
        if (!text("process_start_identity") ||
            *text("process_start_identity") != startIdentity(owner->identity().startTime))
          return false;
        acquired = text("acquired_at") ? QwenTranscriptReader::timestamp(*text("acquired_at"))
                                       : std::nullopt;
        // The lease cannot predate its process, and may lie at most 2 past the scan's time.
        if (!acquired || *acquired < owner->identity().startTime || *acquired > context.now + 2)
          return false;
        // Another Qwen process in the same folder, or one naming this session in its arguments,
        // leaves the owner in doubt, so the lease is refused. Processes run with "serve" are
        // exempt.
        for (const auto* q : qwens) {
          if (q == owner || hasArgument(arguments[q], "serve")) continue;
          if (q->cwd == owner->cwd || hasArgument(arguments[q], sessionID)) return false;
        }
        return true;
      };
      // A refused lease drops the session with its cursor, sweep and claim; a later valid lease
      // starts from nothing.
      if (!valid()) {
        sessions_.erase(sessionID);
        continue;
      }
      const Owner proven{owner->identity(), *acquired};
      // A changed process or acquisition time means a new ownership, so the old state must go
      // before the new entry is added; otherwise its turn would be credited to the wrong owner.
      if (auto it = sessions_.find(sessionID);
          it != sessions_.end() && !(it->second.owner == proven))
        sessions_.erase(it);
      if (!sessions_.contains(sessionID) && sessions_.size() < kMaxSessions) {
        SessionState state;
        state.owner = proven;
        sessions_.emplace(sessionID, std::move(state));
      }
      // A proven lease stays unbound if the session limit left no room for it.
      if (sessions_.contains(sessionID)) scan.bound[sessionID] = owner;
    }
  }

  // Journals of established sessions, then sweeps, then the rest.
  const bool anyInitial = std::any_of(sessions_.begin(), sessions_.end(), [](const auto& s) {
    return s.second.phase == PhaseKind::initial;
  });
  std::vector<std::string> established;
  for (const auto& [id, s] : sessions_) {
    if (s.phase == PhaseKind::established) established.push_back(id);
  }
  // When sessions still wait for their first sweep, established journals must stop at 0.1, leaving
  // the rest of the 0.15 for finding the others.
  readJournals(scan, established, true, anyInitial ? start + 0.1 : scan.deadline);
  if (scan.haveProjects) {
    for (auto& [id, s] : sessions_) {
      if (!scan.bound.contains(id)) continue;
      // The sweep's index is a position in the old project list, so a changed list means starting
      // over.
      if (s.sweep && s.sweep->projects != scan.projects) s.sweep.reset();
      if (s.sweep) continue;
      // Initial sessions are swept in every scan until a journal is found. Others are swept again
      // after 60, when the projects changed, or when the clock has gone back behind the last
      // completion.
      if (s.phase == PhaseKind::initial) {
        s.sweep = Sweep{scan.projects, 0, {}};
      } else if (!s.completedAt || context.now - *s.completedAt >= 60 ||
                 *s.completedAt > context.now || s.completedProjects != scan.projects) {
        s.sweep = Sweep{scan.projects, 0, {}};
      }
    }
    // First sweeps run before the second journal pass, so a session established here can have its
    // journal read in the same scan. Refresh sweeps get what time and probes remain.
    serve(scan, true, nextInitial_);
    std::vector<std::string> rest;
    for (const auto& [id, s] : sessions_) {
      if (!scan.journaled.contains(id)) rest.push_back(id);
    }
    readJournals(scan, rest, false, scan.deadline);
    serve(scan, false, nextRefresh_);
  }

  // Sessions with a claim but no row yet, for example when the project listing failed, still
  // appear, without an execution because none was confirmed in this scan.
  for (const auto& [id, s] : sessions_) {
    if (s.phase == PhaseKind::ambiguous || !s.claim || scan.observations.contains(s.claim->id))
      continue;
    auto claim = *s.claim;
    claim.execution.reset();
    scan.observations.emplace(claim.id, std::move(claim));
  }
  // The refresh sweeps ran after the rows were made and may have changed a phase. A session now
  // ambiguous loses its row, and one back at initial keeps the row without its execution.
  for (auto& [rowID, o] : scan.observations) {
    const SessionState* owner = nullptr;
    for (const auto& [id, s] : sessions_) {
      if (rowID == rowPrefix + s.owner.process.key() + ":session:" + id) owner = &s;
    }
    if (owner && owner->phase == PhaseKind::ambiguous) continue;
    if (owner && owner->phase == PhaseKind::initial) o.execution.reset();
    snapshot.observations.push_back(std::move(o));
  }
  if (!scan.notes.empty()) {
    std::string joined;
    for (const auto& n : scan.notes) joined += (joined.empty() ? "" : "; ") + n;
    snapshot.unavailableReason = joined;
  }
  return snapshot;
}

// Advances the journals of the given sessions and turns each fold into a row. Sessions that cannot
// be read now fall back to their stored claim.
void QwenRuntimeSource::readJournals(Scan& scan, const std::vector<std::string>& keys,
                                     bool rotating, base::Instant deadline) {
  std::vector<std::string> order = keys;
  std::sort(order.begin(), order.end());
  if (rotating && nextJournal_) {
    // If the marked id is gone, the next higher one starts: a, c, d with mark b gives c, d, a.
    auto it = std::lower_bound(order.begin(), order.end(), *nextJournal_);
    std::rotate(order.begin(), it, order.end());
  }
  for (const auto& id : order) {
    auto it = sessions_.find(id);
    if (it == sessions_.end()) continue;
    SessionState& s = it->second;
    scan.journaled.insert(id);
    const std::string rowID = rowPrefix + s.owner.process.key() + ":session:" + id;
    // Repeats the last running turn as a row but strips its execution, so an unconfirmed state is
    // not shown as current.
    auto claimOnly = [&] {
      if (!s.claim) return;
      auto claim = *s.claim;
      claim.execution.reset();
      scan.observations[rowID] = std::move(claim);
    };
    auto ownerIt = scan.bound.find(id);
    if (ownerIt == scan.bound.end()) {
      claimOnly();
      continue;
    }
    if (s.phase == PhaseKind::ambiguous) continue;
    if (s.phase == PhaseKind::initial) {
      claimOnly();
      continue;
    }
    // A position in one file means nothing in another, so a new path needs a fresh cursor and
    // fold.
    if (s.cursorPath != s.established) {
      s.cursorPath = s.established;
      s.cursor = QwenTranscriptCursor{};
    }
    const ProcessRecord& owner = *ownerIt->second;
    // Less than 256 KiB of budget is not worth starting a journal with.
    if (scan.budget < 0x40000 || !(clock_() < deadline)) {
      claimOnly();
      continue;
    }
    // One journal may use at most 1.25 MiB, so a long one cannot take the whole budget from the
    // others.
    std::int64_t allowance = std::min<std::int64_t>(scan.budget, 0x140000);
    const std::int64_t before = allowance;
    // The cursor's counters run on across scans, so the values before the call are kept to add
    // just the difference. They must be taken after a possible cursor reset.
    const auto opens = s.cursor.opens, chunks = s.cursor.chunks;
    auto status =
        QwenTranscriptReader::advance(s.cursor, s.established, id, allowance, deadline, clock_);
    scan.budget -= before - allowance;
    lastScanJournalOpens += s.cursor.opens - opens;
    lastScanJournalChunks += s.cursor.chunks - chunks;
    // If the read stopped without a single new chunk, the mark stays, and the rotation does not
    // pass over a journal that got no turn.
    if (rotating &&
        !(status == QwenTranscriptReader::Status::stopped && s.cursor.chunks == chunks)) {
      auto next = std::upper_bound(order.begin(), order.end(), id);
      nextJournal_ = next == order.end() ? order.front() : *next;
    }
    if (status == QwenTranscriptReader::Status::unreadable)
      scan.notes.insert("qwen: session journal unreadable");
    // The fold may be incomplete in these cases, so it is not used.
    if (status == QwenTranscriptReader::Status::stopped ||
        status == QwenTranscriptReader::Status::missing ||
        status == QwenTranscriptReader::Status::unreadable) {
      claimOnly();
      continue;
    }
    const QwenTurnFold& fold = s.cursor.fold;
    // A turn that began before the lease or the process belongs to an earlier owner. Unlike the
    // cases above, the claim is dropped too, so the session yields no row.
    if (status == QwenTranscriptReader::Status::disabled || fold.uncertain || !fold.start ||
        !fold.promptID || *fold.start < s.owner.acquiredAt ||
        *fold.start < owner.identity().startTime) {
      s.claim.reset();
      continue;
    }
    AgentObservation o;
    o.id = rowID;
    o.kind = AgentKind::qwen;
    o.process = owner.identity();
    o.startedAt = *fold.start;
    o.projectPath = fold.folder ? fold.folder : owner.cwd;
    // Usage is left out if part of it was lost, since a partial total would look exact.
    if (!fold.usageLost && (fold.total || fold.output)) {
      TokenUsage usage;
      usage.totalTokens = fold.total;
      usage.outputTokens = fold.output;
      o.usage = usage;
    }
    const std::string taskID = id + "#" + *fold.promptID;
    AgentExecution e;
    e.state = fold.end ? AgentExecutionState::finished : AgentExecutionState::running;
    e.taskID = taskID;
    e.startedAt = fold.start;
    e.validatedAt = scan.context.now;
    e.endedAt = fold.end;
    if (fold.reason) {
      // A reason other than completed or cancelled counts as failed; the original word survives in
      // the evidence.
      e.endReason = *fold.reason == "completed"   ? RunEndReason::finished
                    : *fold.reason == "cancelled" ? RunEndReason::cancelled
                                                  : RunEndReason::failed;
      e.endEvidence = RunEndEvidence{"system/turn_result.state", *fold.reason};
    }
    o.execution = e;
    facts_.record(rowID, taskID, id, fold.model);
    // Only a running turn is kept as a claim. A finished one would otherwise return as a row in a
    // later scan that cannot read the journal.
    if (fold.end)
      s.claim.reset();
    else
      s.claim = o;
    scan.observations[rowID] = std::move(o);
  }
}

// Looks for session journals one project folder at a time, taking turns between the sessions so
// that one sweep cannot starve the rest.
void QwenRuntimeSource::serve(Scan& scan, bool initial, std::optional<std::string>& next) {
  std::vector<std::string> queue;
  for (const auto& [id, s] : sessions_) {
    if (scan.bound.contains(id) && s.sweep && (s.phase == PhaseKind::initial) == initial)
      queue.push_back(id);
  }
  queue = rotatedAt(queue, next);
  std::size_t head = 0;
  while (head < queue.size()) {
    // The probe count is reset once per scan, so both calls share the 400.
    if (lastScanProbes >= 400 || scan.budget <= 0 || !(clock_() < scan.deadline)) break;
    const std::string id = queue[head++];
    // Saved before the probe, so if the limits end the loop, the next scan begins with the session
    // that was due.
    next = head < queue.size() ? std::optional<std::string>(queue[head]) : std::nullopt;
    SessionState& s = sessions_.at(id);
    Sweep& sweep = *s.sweep;
    bool requeue = true;
    if (sweep.index < sweep.projects.size()) {
      ScanWork::add(ScanWork::Counter::fileStats, 1);
      ++lastScanProbes;
      const std::string path =
          scan.qwenFolder + "/projects/" + sweep.projects[sweep.index] + "/chats/" + id + ".jsonl";
      WinStat st;
      if (WinPosix::stat(path, false, st) == 0) {
        // Two matches already prove ambiguity, so further paths are not stored.
        if (sweep.matches.size() < 2) sweep.matches.push_back(path);
        ++sweep.index;
      } else if (errno == WinPosix::kENoEnt || errno == WinPosix::kENotDir) {
        ++sweep.index;
      } else {
        // The index stays put and the session leaves this round's queue; the same folder is tried
        // again in the next scan.
        scan.notes.insert("qwen: session journal unreadable");
        requeue = false;
      }
    }
    if (sweep.index >= sweep.projects.size()) {
      s.completedProjects = sweep.projects;
      s.completedAt = scan.context.now;
      // Copied first, because sweep refers into s.sweep and dangles after the reset.
      const auto matches = sweep.matches;
      s.sweep.reset();
      if (matches.size() >= 2) {
        s.phase = PhaseKind::ambiguous;
        s.claim.reset();
      } else if (matches.empty()) {
        s.phase = PhaseKind::initial;
      } else if (s.phase == PhaseKind::established && s.established != matches.front()) {
        s.phase = PhaseKind::initial;
      } else {
        s.phase = PhaseKind::established;
        s.established = matches.front();
      }
      // The sweep is gone, so the id must not be queued again.
      continue;
    }
    if (requeue) queue.push_back(id);
  }
}

}  // namespace oskel::engine
