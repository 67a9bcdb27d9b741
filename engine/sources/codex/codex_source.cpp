/*
 * Builds a snapshot of Codex activity from the `.codex` folder under the home directory. `scan`
 * first reads the held thread locks, then opens the state database, attributes the locks to Codex
 * processes, and has `buildObservations` join the owners with thread rows, spawn edges and lock
 * times. After that it gathers rollout files and asks `dailyUsage_` for today's tokens. Problems
 * found on the way become text in `unavailableReason`, and a database that cannot be opened ends
 * the scan early. The lock holder cache is borrowed by reference, so it must outlive the source.
 */
#include "engine/sources/codex/codex_source.h"

#include <cstdio>
#include <string_view>

#include "engine/core/access/file_system_facade.h"
#include "engine/core/sources_api/source_notes.h"

namespace oskel::engine {
namespace {

// The last component of a path written with either separator.
std::string_view fileName(std::string_view path) {
  // The result is a view into `path`, valid only as long as its characters are. A path that ends
  // in a separator gives an empty name, which `namesCodex` rejects.
  auto cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

bool namesCodex(std::string_view candidate) {
  std::string lower(candidate);
  for (char& c : lower) {
    // Only ASCII letters are folded, whatever the locale: "Codex.EXE" becomes "codex.exe" and then
    // matches the prefix "codex.".
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "codex") return true;
  // The separator is part of each prefix, so "codex-linux-x64" matches and "codexx" does not.
  for (std::string_view prefix : {"codex-", "codex_", "codex."}) {
    if (lower.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

bool CodexSource::isCodexEngine(const ProcessRecord& process) {
  if (namesCodex(process.name())) return true;
  if (namesCodex(fileName(process.executable()))) return true;
  // The emptiness test has to come first, because `front()` on an empty vector is undefined. This
  // line recognises a script host: "node" with the first argument "C:\npm\node_modules\codex.js"
  // is tested as "codex.js".
  return !process.arguments().empty() && namesCodex(fileName(process.arguments().front()));
}

CodexSource::CodexSource(CodexLockHolderCache& holders) : holders_(holders) {
  dailyUsage_.maxScanBytes = 67'108'864;
  dailyUsage_.maxScanInterval = 0.2;
}

std::string CodexSource::describe(const CodexStateStore::Failure& failure) {
  switch (failure.kind) {
    case CodexStateStore::Failure::Case::cannotOpen:
      return "cannot open: " + failure.text;
    case CodexStateStore::Failure::Case::missingTable:
      return "missing table " + failure.text;
    case CodexStateStore::Failure::Case::missingColumns:
      return "missing columns " + failure.text;
  }
  return failure.text;
}

SourceSnapshot CodexSource::scan(const ScanContext& context) {
  const FileSystemFacade& fm = FileSystemFacade::standard();
  const std::string home = joinPath(context.homeDirectory, ".codex");
  const std::string lockFolder = joinPath(home, "thread-writer-locks");
  const std::string sessions = joinPath(home, "sessions");

  SourceSnapshot snapshot;
  snapshot.kind = AgentKind::codex;
  std::size_t engines = 0;
  for (const ProcessRecord& process : context.processes) engines += isCodexEngine(process) ? 1 : 0;

  const bool lockFolderExists = fm.fileExists(lockFolder);
  std::map<std::string, HeldThreadLock> held;
  // Without the folder `held` stays empty, so no thread gets an owner and no observation is built.
  if (lockFolderExists)
    held = CodexLockInspector::windowsThreadLocks(lockFolder, nullptr, holders_, base::now(), true)
               .held;

  auto store = CodexStateStore::open(joinPath(home, "state_5.sqlite"));
  if (!store) {
    // A store that will not open is worth a note only when Codex seems to be in use. With no
    // engine process and no held lock the snapshot goes back without a reason, as on a machine
    // that has no Codex.
    if (engines > 0 || !held.empty()) {
      const auto& error = store.error();
      snapshot.unavailableReason =
          error.failure ? "codex: state_5.sqlite unavailable (" + describe(*error.failure) +
                              "); showing engine process only"
                        : "codex: state_5.sqlite unreadable; showing engine process only";
    }
    return snapshot;
  }

  std::vector<std::string> health;
  if (!lockFolderExists && engines > 0) {
    health.push_back("codex: thread-writer-locks directory missing; thread rows unavailable");
  }
  // Held locks are sorted into owned, unresolved and ambiguous. Only the owned ones go on to
  // become observations; the other two groups are just counted in the notes.
  const auto ownership = CodexLockInspector::attributeOwners(held, context, isCodexEngine);
  if (!ownership.unresolved.empty()) {
    health.push_back("codex: " + std::to_string(ownership.unresolved.size()) +
                     " held thread lock(s) not attributable to a live process");
  }
  if (!ownership.ambiguous.empty()) {
    health.push_back("codex: " + std::to_string(ownership.ambiguous.size()) +
                     " held thread lock(s) with ambiguous ownership; hidden until attributable");
  }
  snapshot.observations = buildObservations(ownership.owners, held, **store);

  const base::Instant dayStart = calendar.startOfDay(context.now).value_or(context.now);
  // Candidates come from two places: the day folders give files created today, and the database
  // gives older rollouts whose threads were updated since the day began. The set keeps a path
  // found both ways from being counted twice.
  std::set<std::string> candidates = rolloutFilesCreatedOnDay(sessions, context.now);
  const double startSeconds = dayStart.unixSeconds();
  // The start of the day is passed in both units because the table may hold either column:
  // 1700000000 seconds goes along with 1700000000000 milliseconds.
  for (std::string& path :
       (*store)->rolloutPathsUpdated(static_cast<std::int64_t>(startSeconds),
                                     static_cast<std::int64_t>(startSeconds * 1000.0))) {
    if (path.ends_with(".jsonl")) candidates.insert(std::move(path));
  }
  const auto total =
      dailyUsage_.todayTotal(candidates, dayStart, fm.isDirectory(sessions), context.now);
  switch (total.kind) {
    case CodexDailyUsage::Outcome::Kind::total:
      snapshot.dailyTokens = total.tokens;
      break;
    case CodexDailyUsage::Outcome::Kind::indexing:
      health.push_back("codex: daily token total still indexing local rollouts");
      break;
    // `dailyTokens` stays unset here, which differs from a total of 0, and no note is added.
    case CodexDailyUsage::Outcome::Kind::unavailable:
      break;
  }
  snapshot.unavailableReason = joinedSourceNotes(health);
  return snapshot;
}

std::vector<AgentObservation> CodexSource::buildObservations(
    const std::map<std::string, ProcessIdentity>& owners,
    const std::map<std::string, HeldThreadLock>& held, const CodexStateStore& store) const {
  // Rows and edges are asked for the owned threads only. A thread whose parent is not owned
  // therefore has no entry in `edges` and counts as a root.
  std::set<std::string> ids;
  for (const auto& [id, owner] : owners) ids.insert(id);
  const auto rows = store.threads(ids);
  const auto edges = store.spawnEdges(ids);

  std::map<std::string, std::int64_t> depths;
  // Walks from a thread up through its parents until it meets a depth already stored, a thread
  // without a parent, or a repeated thread, then fills in the depths of the chain it walked.
  // `depths` is shared between calls, so common ancestors are walked once.
  auto depthOf = [&](const std::string& start) {
    std::vector<std::string> chain;
    std::set<std::string> seen;
    std::string at = start;
    std::int64_t base = 0;
    bool loop = false;
    while (true) {
      if (auto known = depths.find(at); known != depths.end()) {
        base = known->second;
        break;
      }
      // Without this test, parents that form a loop would keep the walk going for ever.
      if (!seen.insert(at).second) {
        loop = true;
        break;
      }
      chain.push_back(at);
      auto parent = edges.find(at);
      if (parent == edges.end()) {
        base = -1;  // `at` has no parent: its depth is 0
        break;
      }
      at = parent->second;
    }
    // A thread on a loop has depth 0, and so has every thread that leads to
    // it: no chain reaches a thread without a parent.
    for (std::size_t i = chain.size(); i-- > 0;) {
      // For c whose parent is b, whose parent is the root a, the chain is [c, b, a] and `base` is
      // -1, giving a = -1 + 1 = 0, b = 1 and c = 2. If b were already known as 1, the chain would
      // be [c] and c = 1 + 1 = 2.
      std::int64_t depth = loop ? 0 : base + static_cast<std::int64_t>(chain.size() - i);
      depths[chain[i]] = depth;
    }
    return depths[start];
  };

  std::vector<AgentObservation> observations;
  for (const auto& [id, owner] : owners) {
    const auto row = rows.find(id);
    const auto lock = held.find(id);
    AgentObservation o;
    o.id = "codex:" + id;
    o.kind = AgentKind::codex;
    o.process = owner;
    if (auto parent = edges.find(id); parent != edges.end() && owners.contains(parent->second)) {
      o.parentID = "codex:" + parent->second;
    }
    if (row != rows.end()) {
      o.projectPath = row->second.cwd;
      o.title = row->second.title;
    }
    // The row's creation time is preferred, then the lock file's, and last a distant past that
    // marks the start as unknown.
    o.startedAt = row != rows.end() && row->second.createdAt ? *row->second.createdAt
                  : lock != held.end()                       ? lock->second.fileCreatedAt
                                                             : base::kDistantPast;
    std::optional<base::Instant> last = row != rows.end() ? row->second.updatedAt : std::nullopt;
    // The later of the row's update and the lock file's modification wins, and either one is
    // enough alone.
    if (lock != held.end() && (!last || lock->second.fileModifiedAt > *last))
      last = lock->second.fileModifiedAt;
    o.lastActivityAt = last;
    o.depth = depthOf(id);
    if (row != rows.end() && row->second.tokensUsed)
      o.usage = TokenUsage{row->second.tokensUsed, std::nullopt, std::nullopt};
    observations.push_back(std::move(o));
  }
  return observations;
}

std::set<std::string> CodexSource::rolloutFilesCreatedOnDay(const std::string& root,
                                                            base::Instant now) const {
  std::set<std::string> files;
  // Folders are looked up for both the local and the universal date. At 01:00 on 1 March 2024 in a
  // zone two hours ahead, these are 2024/03/01 and 2024/02/29. When the dates agree, the set drops
  // the repeats.
  for (const TokenCalendar& c : {calendar, TokenCalendar::utc()}) {
    auto fields = c.fields(now);
    if (!fields) continue;
    char year[24];
    char two[8];
    std::snprintf(year, sizeof year, "%04d", static_cast<int>(fields->year));
    std::string folder = joinPath(root, year);
    std::snprintf(two, sizeof two, "%02d", fields->month);
    folder = joinPath(folder, two);
    std::snprintf(two, sizeof two, "%02d", fields->day);
    folder = joinPath(folder, two);
    auto names = FileSystemFacade::standard().contentsOfDirectory(folder, true);
    // A day folder that cannot be listed is skipped, and the other calendar's folder is still
    // tried.
    if (!names) continue;
    for (const std::string& name : *names) {
      if (name.ends_with(".jsonl")) files.insert(joinPath(folder, name));
    }
  }
  return files;
}

}  // namespace oskel::engine
