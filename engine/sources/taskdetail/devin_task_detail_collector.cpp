/*
 * Turns a list of agent tasks into details such as session, log path, activity and token totals.
 * The session name comes from the row id, and a lock file held by the task's process proves which
 * CLI folder the session lives in. Tasks are then grouped by folder, so each group shares one
 * opened database, and every session is read within a share of the time left. Completed tasks also
 * get totals from their transcript. Proven folders and successful reads are remembered between
 * passes, while process, descriptor and log listings are dropped at the start of each non-empty
 * pass.
 */
#include "engine/sources/taskdetail/devin_task_detail_collector.h"

#include <algorithm>

#include "base/json.h"
#include "base/owned_fd.h"
#include "base/utf8.h"
#include "engine/core/access/process_table.h"
#include "engine/core/access/scan_work.h"
#include "engine/core/access/state_location.h"
#include "engine/core/access/win_posix.h"
#include "engine/core/detection/process_kind_detection.h"
#include "engine/sources/devin/devin_pipeline_session_scan.h"
#include "engine/sources/devin/devin_session_lock_owner.h"
#include "engine/sources/devin/devin_state_roots.h"
#include "engine/sources/runtime/runtime_session_database_cache.h"
#include "engine/sources/tokens/database/database_token_projections.h"

namespace oskel::engine {

namespace {

constexpr std::string_view kRowPrefix = "devin:session:";

// The live processes whose command name or executable names Devin, with
// their arguments: the only ones the Devin test can pass.
std::vector<ProcessRecord> liveDevinProcesses() {
  std::vector<ProcessRecord> out;
  ZadivoDuredovIzira& table = ZadivoDuredovIzira::shared();
  std::vector<char> buffer;
  for (const auto& entry : table.kernelTable()) {
    const std::string exe = table.executable(entry.pid, buffer).value_or("");
    // The match is case sensitive and looks at the whole executable path. Arguments are fetched
    // only for processes that pass it.
    if (entry.comm.find("devin") == std::string::npos && exe.find("devin") == std::string::npos)
      continue;
    // The start time is part of the identity, so a later process that reuses the pid does not
    // compare equal.
    out.emplace_back(ProcessIdentity{entry.pid, entry.startTime()}, entry.ppid, entry.comm, exe,
                     table.arguments(entry.pid, buffer), std::nullopt, 0);
  }
  return out;
}

constexpr auto rowCell = SessionDatabaseReading::value;

std::optional<base::Json> decode(std::string_view text) {
  auto parsed =
      base::parseJson(text, base::JsonLimits{.maxBytes = text.size() + 1, .maxDepth = 64});
  if (!parsed.ok()) return std::nullopt;
  return std::move(parsed).value();
}

}  // namespace

// Each dependency the caller left empty gets a working default, so the other methods call them
// without checking.
DevinTaskDetailCollector::DevinTaskDetailCollector(Options options) : options_(std::move(options)) {
  if (!options_.vnodePaths)
    options_.vnodePaths = [](std::int32_t) { return OpenFileInventory::Result{}; };
  if (!options_.makeStore) {
    // The lambda shares ownership of the cache, which keeps it alive across passes for as long as
    // the option is held.
    auto cache = std::make_shared<RuntimeSessionDatabaseCache>(false);
    options_.makeStore = [cache](const std::string& path) { return cache->store(path); };
  }
  if (!options_.dataDirectory)
    options_.dataDirectory = [](const std::string& home) {
      return appendPathComponent(home, ".local/share/devin");
    };
  if (options_.fm == nullptr) options_.fm = &FileSystemFacade::standard();
  if (!options_.processes) options_.processes = liveDevinProcesses;
  if (!options_.isDevinProcess)
    options_.isDevinProcess = [](const ProcessRecord& p) {
      return AgentDetection::kind(p) == AgentKind::devin;
    };
  if (!options_.openFiles) options_.openFiles = [] { return std::make_unique<ScanFDTable>(); };
}

// Takes the first non-empty part between "@" signs after the prefix: "devin:session:@abc@7" gives
// "abc". If there are only "@" signs the rest is returned as it stands, and an empty rest gives
// nothing.
std::optional<std::string> DevinTaskDetailCollector::slug(const std::string& fromRowID) {
  if (!fromRowID.starts_with(kRowPrefix)) return std::nullopt;
  const std::string rest = fromRowID.substr(kRowPrefix.size());
  std::string found;
  for (std::size_t start = 0; start <= rest.size();) {
    std::size_t at = rest.find('@', start);
    if (at == std::string::npos) at = rest.size();
    if (at > start) {
      found = rest.substr(start, at - start);
      break;
    }
    start = at + 1;
  }
  if (found.empty()) found = rest;
  if (found.empty()) return std::nullopt;
  return found;
}

// "exec_12" gives "exec" and an id without an underscore gives nothing. An id that starts with an
// underscore gives an empty string, not a missing value.
std::optional<std::string> DevinTaskDetailCollector::toolPrefix(const std::string& of) {
  const auto at = of.find('_');
  if (of.empty() || at == std::string::npos) return std::nullopt;
  return of.substr(0, at);
}

std::string DevinTaskDetailCollector::cliRoot(const std::string& home) const {
  return appendPathComponent(options_.dataDirectory(home), "cli");
}

// Tries the home folder's CLI root first, then roots seen in the process's open files. A root
// counts when it has the session's lock file and the process is shown to own it; nothing is
// returned if none does.
std::optional<std::string> DevinTaskDetailCollector::confirmedRoot(
    const TaskDetailTarget& target, const std::string& slug, const TaskDetailContext& context) {
  const AgentTaskBinding& binding = target.binding;
  if (target.completed) {
    // A completed task is answered from the root proven earlier, without asking for its lock
    // again. A running task is proven anew in every pass.
    if (auto it = rootByBinding_.find(binding); it != rootByBinding_.end()) return it->second;
  }
  std::vector<std::string> candidates{cliRoot(context.homeDirectory)};
  const auto open = options_.vnodePaths(binding.process.pid);
  if (open.paths) {
    for (const auto& path : *open.paths) {
      const auto root = DevinStateRootDiscovery::cliDirectoryComponent(path);
      if (!root) continue;
      // Paths are put in standard form before comparing, so one folder spelled in two ways is not
      // tried twice.
      std::string folder = standardizedPath(*root);
      if (std::find(candidates.begin(), candidates.end(), folder) == candidates.end())
        candidates.push_back(std::move(folder));
    }
  }
  const ProcessRecord* owner = nullptr;
  for (const auto& candidate : candidates) {
    if (!options_.fm->fileExists(candidate + "/session_locks/" + slug + ".lock")) continue;
    // The owner proof needs the process as the system lists it now.
    if (!devinProcesses_) {
      devinProcesses_ = options_.processes();
      std::erase_if(*devinProcesses_,
                    [&](const ProcessRecord& p) { return !options_.isDevinProcess(p); });
      fdTable_ = options_.openFiles();
    }
    if (owner == nullptr) {
      // The pointer leads into devinProcesses_, which must stay unchanged until the ownership test
      // below is done.
      for (const auto& p : *devinProcesses_)
        if (p.identity() == binding.process) owner = &p;
      // The owner does not depend on the candidate, so a process that is gone ends the search for
      // all roots.
      if (owner == nullptr) return std::nullopt;
    }
    if (DevinSessionLockOwner::owns(candidate, slug, *owner, options_.isDevinProcess,
                                    *devinProcesses_, fdTable_.get())) {
      rootByBinding_.emplace(binding, candidate);  // the first root so owned stays the task's
      return candidate;
    }
  }
  return std::nullopt;
}

// A log the process holds open is the best match and is returned at once. Otherwise the logs
// folders are searched by name and date.
std::optional<std::string> DevinTaskDetailCollector::logPath(const TaskDetailTarget& target,
                                                             const std::optional<std::string>& root,
                                                             const TaskDetailContext& context,
                                                             ExecutionBudget& budget) {
  const ProcessIdentity& process = target.binding.process;
  // The leading underscore keeps pids apart: for pid 812, "_812.log" does not match a name ending
  // in "_5812.log".
  const std::string suffix = "_" + std::to_string(process.pid) + ".log";
  const auto open = options_.vnodePaths(process.pid);
  if (open.paths) {
    for (const auto& path : *open.paths)
      if (path.ends_with(suffix) && lastPathComponent(path).starts_with("devin_") &&
          DevinStateRootDiscovery::cliDirectoryComponent(path))
        return path;
  }
  std::vector<std::string> candidates;
  // The order sets the preference: the confirmed root, then roots from open files, then the home
  // default. The default may repeat an earlier one, which costs little because the names are
  // cached.
  if (root) candidates.push_back(*root);
  if (open.paths) {
    for (const auto& path : *open.paths) {
      const auto cli = DevinStateRootDiscovery::cliDirectoryComponent(path);
      if (cli && std::find(candidates.begin(), candidates.end(), *cli) == candidates.end())
        candidates.push_back(*cli);
    }
  }
  candidates.push_back(cliRoot(context.homeDirectory));
  for (const auto& candidate : candidates) {
    const std::string logs = appendPathComponent(candidate, "logs");
    auto it = logNamesByRoot_.find(logs);
    if (it == logNamesByRoot_.end()) {
      if (!budget.chargeFile()) continue;
      // A folder that cannot be listed is kept as an empty list, so later targets in this pass do
      // not try it again.
      auto names =
          options_.fm->contentsOfDirectory(logs, true).value_or(std::vector<std::string>{});
      if (!budget.chargeEntries(static_cast<std::int64_t>(names.size()))) return std::nullopt;
      it = logNamesByRoot_.emplace(logs, std::move(names)).first;
    }
    for (const auto& name : it->second) {
      if (!name.starts_with("devin_") || !name.ends_with(suffix)) continue;
      const std::string path = joinPath(logs, name);
      const auto attributes = options_.fm->attributesOfItem(path);
      if (!attributes) continue;
      const auto date = attributes->created ? attributes->created : attributes->modified;
      // Pids are reused, so a log dated well before this process started belongs to another one.
      // The slack allows for a small gap between the two times.
      if (date && *date >= process.startTime - kLogStartSlack) return path;
    }
  }
  return std::nullopt;
}

// Opens the database under root and loads what all its sessions share: their rows and the column
// names of the message table. A failed session query still returns the database, with those rows
// absent.
std::optional<DevinTaskDetailCollector::Database> DevinTaskDetailCollector::openDatabase(
    const std::string& root, const std::vector<std::string>& slugs, ExecutionBudget& budget) {
  const std::string db = appendPathComponent(root, "sessions.db");
  if (!budget.chargeFile()) return std::nullopt;
  const auto signature = DatabaseFileSignature::read(db);
  if (!signature) return std::nullopt;
  Database out;
  // Only an I/O error earns the second attempt. Any other failure returns at once, and two I/O
  // errors leave the store empty for the check after the loop.
  for (int attempt = 0; attempt < 2 && !out.store; ++attempt) {
    const std::string canonical = canonicalRootPath(db);
    std::string location = db;
    // SQLite may need to create side files to read a WAL database that has none, which a read-only
    // opening cannot do. Such a database goes through staging first; if staging gives no location,
    // the original path is opened.
    if (signature->walMode && signature->walInode == 0 &&
        !options_.fm->fileExists(db + "-journal")) {
      auto staged = staging_.stage(db, *signature, canonical);
      if (!staged.ok()) return std::nullopt;
      if (*staged) location = **staged;
    }
    auto made = options_.makeStore(location);
    if (made.ok()) {
      out.store = *made;
      break;
    }
    const auto& error = made.error();
    if (error.kind != ReadOnlyDatabaseError::Kind::sqliteError ||
        error.message.find("I/O error") == std::string::npos)
      return std::nullopt;
  }
  if (!out.store) return std::nullopt;

  const auto columnsOf = [&](const char* table) {
    std::set<std::string> names;
    auto rows = out.store->query(std::string("PRAGMA table_info(") + table + ")", {});
    if (rows.ok())
      for (const auto& row : *rows)
        if (auto name = rowCell(row, "name")) names.insert(*name);
    return names;
  };
  const auto sessionCols = columnsOf("sessions");
  if (sessionCols.count("id")) {
    std::string columns;
    for (const char* c : {"title", "last_activity_at", "main_chain_id"})
      if (sessionCols.count(c)) columns += std::string(c) + ", ";
    // The id goes last and is known to exist, so the list does not end in a comma: with only a
    // title present it reads "title, id".
    columns += "id";
    for (std::size_t from = 0; from < slugs.size(); from += kSessionBatch) {
      if (!budget.chargeParse()) break;
      const std::vector<std::string> batch(
          slugs.begin() + static_cast<std::ptrdiff_t>(from),
          slugs.begin() +
              static_cast<std::ptrdiff_t>(std::min(slugs.size(), from + kSessionBatch)));
      std::string marks;
      for (std::size_t i = 0; i < batch.size(); ++i) marks += i ? ",?" : "?";
      auto rows = out.store->query(
          "SELECT " + columns + " FROM sessions WHERE id IN (" + marks + ")", batch);
      if (!rows.ok()) break;
      for (auto& row : *rows)
        if (auto id = rowCell(row, "id")) out.sessions[*id] = std::move(row);
    }
  }
  out.nodeCols = columnsOf("message_nodes");
  return out;
}

// Works in two stages: the walk finds each task's root and log, then the groups are read database
// by database. A task can be absent from the result, which differs from an entry with few fields.
TaskDetailCollecting::Results DevinTaskDetailCollector::collect(
    const std::vector<TaskDetailTarget>& targets, const TaskDetailContext& context,
    ExecutionBudget& budget) {
  auto span = ScanWork::begin("details.devin");
  Results out;
  if (targets.empty()) return out;
  std::unordered_set<AgentTaskBinding> live;
  for (const auto& t : targets) live.insert(t.binding);
  // A binding missing from this pass loses its remembered root and success mark, so it has to be
  // proven again if it comes back.
  std::erase_if(rootByBinding_, [&](const auto& e) { return !live.count(e.first); });
  std::erase_if(sessionReadOK_, [&](const auto& b) { return !live.count(b); });
  logNamesByRoot_.clear();
  // Ownership must be judged on processes and descriptors as they are in this pass, so both are
  // dropped together and listed again when needed.
  devinProcesses_.reset();
  fdTable_.reset();

  std::vector<std::string> rootOrder;
  std::map<std::string, std::pair<std::string, std::vector<Pending>>>
      byRoot;  // key → (root, items)
  std::size_t counted = 0;
  rotation_.walk(targets.size(), budget, [&](std::size_t index) {
    const TaskDetailTarget& target = targets[index];
    const auto session = slug(target.binding.rowID);
    if (!session) {
      // Without a session name the log path is all that can be found, and no entry is made if
      // there is none.
      if (auto log = logPath(target, std::nullopt, context, budget)) {
        AgentTaskDetails d;
        d.logPath = log;
        d.collectedAt = context.now;
        out[target.binding] = std::move(d);
      }
      return;
    }
    const auto root = confirmedRoot(target, *session, context);
    // An unproven root gives no entry at all, not even a log path, so that another session's data
    // is not shown for this task.
    if (!root) return;
    AgentTaskDetails d;
    d.sessionID = session;
    d.collectedAt = context.now;
    d.logPath = logPath(target, root, context, budget);
    const std::string key = DevinPipelineSessionScan::fileKey(*root);
    // Targets with the same key share one opening, under the first root met. Each item still keeps
    // its own root for its transcript.
    auto [it, fresh] = byRoot.try_emplace(key, *root, std::vector<Pending>{});
    // The map sorts by key, so the order in which the walk met the roots is kept separately.
    if (fresh) rootOrder.push_back(key);
    it->second.second.push_back(Pending{target, *session, *root, std::move(d)});
    ++counted;
  });
  budget.stepDeadline.reset();

  std::size_t served = 0;
  for (const auto& key : rootOrder) {
    auto& [root, items] = byRoot[key];
    std::vector<std::string> slugs;
    for (const auto& item : items)
      if (std::find(slugs.begin(), slugs.end(), item.slug) == slugs.end())
        slugs.push_back(item.slug);
    const auto database = openDatabase(root, slugs, budget);
    for (auto& item : items) {
      const double left = std::max(0.0, budget.deadline - base::now());
      // The time left is split evenly over the items still waiting. With 6 seconds and 3 items the
      // first gets 2; if it uses 0.5, the next gets 5.5 / 2 = 2.75.
      budget.stepDeadline =
          base::now() + left / static_cast<double>(std::max<std::size_t>(1, counted - served));
      ++served;
      bool ok = false;
      if (database) {
        std::optional<SessionDatabaseReading::Row> row;
        if (auto it = database->sessions.find(item.slug); it != database->sessions.end())
          row = it->second;
        ok = readSessionDetail(*database->store, item.slug, row, database->nodeCols, item.target,
                               context, budget, item.details);
        if (ok) sessionReadOK_.insert(item.target.binding);
      }
      if (item.target.completed) readATIFMetrics(item.root, item.slug, budget, item.details);
      // After an earlier success, a failed read leaves the task out of this pass instead of
      // reporting thinner details. A task that has not been read yet still gets its session id and
      // log path.
      if (!ok && sessionReadOK_.count(item.target.binding)) continue;
      out[item.target.binding] = std::move(item.details);
    }
  }
  budget.stepDeadline.reset();
  return out;
}

// Reads the start of the transcript to check whose it is and the end to find its totals, so a long
// file is not read whole. Each early return leaves into unchanged.
void DevinTaskDetailCollector::readATIFMetrics(const std::string& root, const std::string& slug,
                                               ExecutionBudget& budget, AgentTaskDetails& into) {
  const std::string path = root + "/transcripts/" + slug + ".json";
  if (!budget.chargeFile()) return;
  // Opened without following a link; only a regular file is read (never a
  // pipe or device, which could block or never end).
  base::OwnedFd fd(
      WinPosix::open(path, WinPosix::kORdonly | WinPosix::kONofollow | WinPosix::kONonblock));
  if (!fd.ok()) return;
  WinStat st;
  // The type is tested on the open descriptor, so it describes the same file that the reads below
  // use.
  if (WinPosix::fstat(fd.get(), st) != 0 || (st.st_mode & WinPosix::kSIfmt) != WinPosix::kSIfreg)
    return;
  const std::int64_t size = st.st_size;
  if (size < 1 || size > kMaxTranscriptBytes) return;
  if (!budget.chargeBytes(kTranscriptHead + kTranscriptTail)) return;
  const auto readAt = [&](std::int64_t offset, std::int64_t count) -> std::optional<std::string> {
    std::string bytes(static_cast<std::size_t>(count), '\0');
    std::int64_t got = 0;
    // pread may return fewer bytes than asked, so it is repeated until the count is met. Zero
    // means the file ended sooner, for instance because it shrank, and the shorter text is
    // returned.
    while (got < count) {
      const auto n = WinPosix::pread(fd.get(), bytes.data() + got, count - got, offset + got);
      if (n < 0) return std::nullopt;
      if (n == 0) break;
      got += n;
    }
    bytes.resize(static_cast<std::size_t>(got));
    ScanWork::add(ScanWork::Counter::bytesRead, got);
    return bytes;
  };
  const auto head = readAt(0, std::min(size, kTranscriptHead));
  if (!head) return;
  const std::string quoted = "\"" + slug + "\"";
  // Both spellings, with and without a space after the colon, are accepted. The quotes around the
  // slug stop "abc" from matching "abcd".
  if (head->find("\"session_id\":" + quoted) == std::string::npos &&
      head->find("\"session_id\": " + quoted) == std::string::npos)
    return;
  // A file no longer than the tail limit is read from offset 0, so the tail may overlap the head.
  const std::int64_t from = size > kTranscriptTail ? size - kTranscriptTail : 0;
  const auto tail = readAt(from, size - from);
  if (!tail || !base::isValidUtf8(*tail)) return;
  const auto key = tail->find("\"final_metrics\"");
  if (key == std::string::npos) return;
  // 15 is the length of the key with its two quotes, so the search starts right after it.
  const auto open = tail->find('{', key + 15);
  if (open == std::string::npos) return;
  std::size_t close = std::string::npos;
  int depth = 0;
  // Counts braces to find the end of the object: in {"a":{"b":1}} the depth goes 1, 2, 1, 0 and
  // the last brace closes it. An object that is not closed is ignored.
  for (std::size_t i = open; i < tail->size(); ++i) {
    if ((*tail)[i] == '{') ++depth;
    if ((*tail)[i] == '}' && --depth == 0) {
      close = i;
      break;
    }
  }
  if (close == std::string::npos) return;
  const auto metrics = decode(std::string_view(*tail).substr(open, close - open + 1));
  if (!metrics || !metrics->is_object()) return;
  const auto number = [&](const char* name) -> std::optional<std::int64_t> {
    const auto it = metrics->find(name);
    if (it == metrics->end() || !it->is_number()) return std::nullopt;
    if (it->is_number_unsigned()) {
      const auto v = it->get<std::uint64_t>();
      // A value above INT64_MAX would turn negative in the cast, so it is treated as missing.
      return v <= static_cast<std::uint64_t>(INT64_MAX)
                 ? std::optional(static_cast<std::int64_t>(v))
                 : std::nullopt;
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    const double v = it->get<double>();
    // Converting a double outside the integer range is undefined, so the range is tested first.
    // Written as a negated test it also refuses NaN. A value such as 12.7 becomes 12.
    if (!(v >= -9e18 && v <= 9e18)) return std::nullopt;
    return static_cast<std::int64_t>(v);
  };
  const auto prompt = number("total_prompt_tokens");
  const auto completion = number("total_completion_tokens");
  // Prompt and completion are both required, as the total is their sum. The cached count may be
  // missing.
  if (!prompt || !completion) return;
  std::int64_t total = 0;
  if (__builtin_add_overflow(*prompt, *completion, &total)) return;
  into.tokens =
      RecordedTokens(prompt, completion, number("total_cached_tokens"), std::nullopt, total);
  const double seconds = static_cast<double>(st.st_mtimespec.tv_sec) +
                         static_cast<double>(st.st_mtimespec.tv_nsec) / 1e9;
  const auto modified = base::Instant::fromUnixSeconds(seconds);
  // The transcript's modification time can only move the update time forward, so a later time from
  // the database is kept.
  if (!into.sourceUpdatedAt || modified > *into.sourceUpdatedAt) into.sourceUpdatedAt = modified;
}

}  // namespace oskel::engine
