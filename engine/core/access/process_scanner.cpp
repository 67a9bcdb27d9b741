#include "engine/core/access/process_scanner.h"

#include <algorithm>
#include <memory_resource>
#include <unordered_map>
#include <unordered_set>

#include "base/hash.h"
#include "engine/core/access/scan_performance.h"
#include "engine/core/access/scan_work.h"

namespace oskel::engine {

namespace {

// What one scan read of single processes, by pid: a process's CPU time is
// read with its identity, which the scan's identity check and the monitor's
// liveness questions of the same pass then take from here instead of
// reading the process again. A new table starts a new scan and forgets it.
struct ScanReads {
  // The maps' nodes come from this pool and go back to it when a new table
  // clears them, so that the next scan reuses them: a scan of a thousand
  // agents would otherwise allocate and free over a thousand nodes. The
  // scan runs on one thread at a time, as the maps require anyway.
  std::pmr::unsynchronized_pool_resource nodes;
  std::pmr::unordered_map<std::int32_t, std::optional<ZadivoDuredovIzira::KernelEntry>> entries{
      &nodes};
  // The whole table taken for the processes whose direct read failed: one
  // per scan, not one per such process.
  std::optional<std::vector<ZadivoDuredovIzira::KernelEntry>> table;
  // The path of each folder read this scan for the processes that work in
  // it and have not run since their folder was last read: a thousand agents
  // in a few hundred folders read each folder once.
  std::pmr::unordered_map<std::uint64_t, std::optional<std::string>> folders{&nodes};
  // The process whose entry was just read with its folder: its CPU time,
  // asked next, is that entry's.
  std::optional<std::int32_t> readWithFolder;
};

// How long an entry is trusted: between half the safety interval and all of
// it, by the identity's hash. Processes first read in one pass (every one
// running when the engine starts) are then read again over many later
// passes, not all in one.
double lifeOf(const ProcessIdentity& id, double safetyInterval) {
  const std::uint64_t mixed =
      base::mix64(static_cast<std::uint64_t>(std::hash<ProcessIdentity>{}(id)));
  const double fraction = static_cast<double>(mixed >> 11) * 0x1p-53;  // in [0, 1)
  return safetyInterval * (1.0 - 0.5 * fraction);
}

std::optional<ZadivoDuredovIzira::KernelEntry> directEntry(ZadivoDuredovIzira& t,
                                                           std::int32_t pid) {
  cpw_entry record{};
  if (t.entries().identity(pid, &record) != 1) return std::nullopt;
  return ZadivoDuredovIzira::entryOf(record);
}

}  // namespace

ProcessScanAccess ProcessScanAccess::over(ZadivoDuredovIzira& t) {
  auto reads = std::make_shared<ScanReads>();
  ProcessScanAccess a;
  a.table = [&t, reads] {
    reads->entries.clear();
    reads->table.reset();
    reads->folders.clear();
    reads->readWithFolder.reset();
    return t.kernelTable();
  };
  a.executable = [&t](std::int32_t pid, std::vector<char>& buf) { return t.executable(pid, buf); };
  a.arguments = [&t](std::int32_t pid, std::vector<char>& head) { return t.arguments(pid, head); };
  // A process's working folder and CPU time are read together, from one look
  // at the process (its identity), which also answers the scan's later
  // questions about it.
  a.cwd = [&t, reads](std::int32_t pid) -> std::optional<std::string> {
    reads->readWithFolder.reset();
    if (t.sharesFolders()) {
      std::optional<std::uint64_t> folder;
      if (auto e = t.entryWithFolder(pid, folder)) {
        reads->entries.insert_or_assign(pid, std::move(e));
        reads->readWithFolder = pid;
      }
      if (folder) {
        auto [it, added] = reads->folders.try_emplace(*folder);
        if (added) it->second = t.folderPath(*folder);
        if (it->second) return it->second;
      }
    }
    return t.workingDirectory(pid);
  };
  a.cpu = [&t, reads](std::int32_t pid) -> std::optional<double> {
    if (reads->readWithFolder == pid) {
      reads->readWithFolder.reset();
      if (auto it = reads->entries.find(pid); it != reads->entries.end() && it->second)
        return it->second->cpuSeconds;
    }
    auto e = directEntry(t, pid);
    if (!e) return std::nullopt;  // the identity check reads it again, with its fallback
    reads->entries.insert_or_assign(pid, e);
    return e->cpuSeconds;
  };
  a.longName = [](std::int32_t) {
    return std::optional<std::string>();
  };  // the table holds full names
  a.entry = [&t, reads](std::int32_t pid) -> std::optional<ZadivoDuredovIzira::KernelEntry> {
    if (auto it = reads->entries.find(pid); it != reads->entries.end()) return it->second;
    auto e = directEntry(t, pid);
    if (!e) {
      if (!reads->table) reads->table = t.kernelTable();
      for (const auto& k : *reads->table) {
        if (k.pid != pid) continue;
        e = k;
        break;
      }
    }
    reads->entries.emplace(pid, e);
    return e;
  };
  a.now = [] { return base::now(); };
  a.rawIdentity = [&t](std::int32_t pid) { return directEntry(t, pid); };
  return a;
}

ProcessScanAccess ProcessScanAccess::live() {
  return over(ZadivoDuredovIzira::shared());
}

ProcessScanner::ProcessScanner(std::shared_ptr<const ProcessDetectionRules> detection,
                               ProcessScanAccess access, bool emptyCandidateInventory)
    : emptyCandidateInventory_(emptyCandidateInventory),
      access_(std::move(access)),
      detection_(std::move(detection)) {}

std::vector<ProcessRecord> ProcessScanner::buildRecords(
    std::unordered_map<std::int32_t, std::size_t>& byPid) {
  std::vector<ZadivoDuredovIzira::KernelEntry> table;
  {
    auto span = ScanPerformance::begin("process.table");
    table = access_.table();
  }
  ScanWork::add(ScanWork::Counter::processEnumerations, 1);
  ScanWork::add(ScanWork::Counter::processEntries, static_cast<std::int64_t>(table.size()));
  std::vector<ProcessRecord> records;
  records.reserve(table.size());
  byPid.reserve(table.size());
  tableCpu_.clear();
  tableCpu_.reserve(table.size());
  for (auto& e : table) {
    if (e.isZombie || e.startSeconds == 0) continue;
    records.emplace_back(ProcessIdentity{e.pid, e.startTime()}, e.ppid, std::move(e.comm),
                         std::string(), std::vector<std::string>(), std::nullopt, 0.0);
    tableCpu_.push_back(e.cpuSeconds);
    byPid[e.pid] = records.size() - 1;
  }
  return records;
}

std::vector<ProcessRecord> ProcessScanner::performScan(bool allDetails) {
  if (emptyCandidateInventory_) return {};
  auto total = ScanPerformance::begin("process.total");
  std::unordered_map<std::int32_t, std::size_t> byPid;
  auto records = buildRecords(byPid);
  if (allDetails) {
    fullDetails(records);
  } else {
    incremental(records, byPid);
  }
  return records;
}

void ProcessScanner::readExecutable(ProcessRecord& record) {
  auto span = ScanPerformance::begin("process.path");
  record.setExecutable(
      access_.executable(record.identity().pid, detailScratch_.exe).value_or(std::string()));
}

double ProcessScanner::cpuOf(std::size_t index, std::int32_t pid) {
  if (index < tableCpu_.size() && tableCpu_[index]) return *tableCpu_[index];
  return access_.cpu(pid).value_or(0);
}

void ProcessScanner::fetchDetails(ProcessRecord& record, std::size_t index, bool readArguments,
                                  bool fullArgv) {
  std::int32_t pid = record.identity().pid;
  if (record.executable().empty()) {
    readExecutable(record);
    record.cachedClassification.reset();
  }
  if (readArguments && (fullArgv || detection_->argvCouldDecide(record))) {
    auto span = ScanPerformance::begin("process.argv");
    record.setArguments(access_.arguments(pid, detailScratch_.argsHead));
    record.cachedClassification.reset();
  }
  record.cwd = access_.cwd(pid);
  record.cpuTime = cpuOf(index, pid);
}

void ProcessScanner::invalidateChanges() {
  if (!access_.changes) return;
  for (const auto& id : access_.changes()) classificationCache_.entries.erase(id);
}

std::vector<std::size_t> ProcessScanner::buildParentOrder(
    const std::vector<ProcessRecord>& records,
    const std::unordered_map<std::int32_t, std::size_t>& byPid) const {
  const std::size_t n = records.size();
  std::vector<std::int64_t> depth(n, -1);
  std::vector<char> inProgress(n, 0);
  std::vector<std::size_t> chain;
  for (std::size_t i = 0; i < n; ++i) {
    if (depth[i] >= 0) continue;
    chain.clear();
    std::size_t cur = i;
    std::int64_t base = 0;
    for (;;) {
      chain.push_back(cur);
      inProgress[cur] = 1;
      auto it = byPid.find(records[cur].parentPID);
      if (it == byPid.end()) break;  // no parent in the table
      std::size_t p = it->second;
      if (depth[p] >= 0) {
        base = depth[p] + 1;
        break;
      }
      if (inProgress[p]) break;  // a cycle: the chain starts at 0
      cur = p;
    }
    // The chain's topmost record gets `base`, each one below it one more.
    for (std::size_t k = chain.size(); k-- > 0;) {
      depth[chain[k]] = base + static_cast<std::int64_t>(chain.size() - 1 - k);
      inProgress[chain[k]] = 0;
    }
  }
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return depth[a] < depth[b]; });
  return order;
}

bool ProcessScanner::identityMatches(const ProcessIdentity& identity) {
  auto e = access_.entry(identity.pid);
  return e && !e->isZombie && e->startSeconds != 0 && e->startTime() == identity.startTime;
}

void ProcessScanner::incremental(std::vector<ProcessRecord>& records,
                                 const std::unordered_map<std::int32_t, std::size_t>& byPid) {
  invalidateChanges();
  const base::Instant now = access_.now();
  auto& cache = classificationCache_.entries;

  // Only processes still in the table keep their entries. The index by pid
  // answers that without a set of every identity, unless the table listed a
  // pid twice (the index then holds only the later one).
  if (byPid.size() == records.size()) {
    std::erase_if(cache, [&](const auto& kv) {
      auto it = byPid.find(kv.first.pid);
      return it == byPid.end() || records[it->second].identity() != kv.first;
    });
  } else {
    std::unordered_set<ProcessIdentity> live;
    live.reserve(records.size());
    for (const auto& r : records) live.insert(r.identity());
    std::erase_if(cache, [&](const auto& kv) { return !live.contains(kv.first); });
  }

  bool sameTree = topology_.size() == records.size();
  for (std::size_t i = 0; sameTree && i < records.size(); ++i) {
    sameTree = topology_[i].identity == records[i].identity() &&
               topology_[i].parentPID == records[i].parentPID;
  }
  if (!sameTree) {
    topology_.clear();
    topology_.reserve(records.size());
    for (const auto& r : records) topology_.push_back({r.identity(), r.parentPID});
    parentOrder_ = buildParentOrder(records, byPid);
    ++parentOrderBuilds_;
  }

  // Which pids are agents (or run under one) and which have their CPU time
  // read with their agent's tree: marks at the position `byPid` gives each
  // pid (it holds every record's pid) instead of two sets of pids, so that a
  // scan allocates no node for each agent.
  enum Mark : std::uint8_t { agent = 1, cpuRead = 2 };
  std::vector<std::uint8_t> marks(records.size(), 0);
  const auto marked = [&](std::int32_t pid, Mark m) {
    auto it = byPid.find(pid);
    return it != byPid.end() && (marks[it->second] & m) != 0;
  };
  const auto mark = [&](std::int32_t pid, Mark m) {
    if (auto it = byPid.find(pid); it != byPid.end()) marks[it->second] |= m;
  };
  for (std::size_t index : parentOrder_) {
    ProcessRecord& record = records[index];
    const ProcessIdentity id = record.identity();
    const std::string comm = record.name();
    const bool watched = access_.watch ? access_.watch(id) : true;
    const bool underAgent = marked(record.parentPID, agent);

    // Lookup: a hit needs the same name, the same under-agent status and an
    // entry younger than its life, at most the safety interval (a clock
    // that went back misses).
    const ClassificationCache::Entry* hit = nullptr;
    if (auto it = cache.find(id); it != cache.end()) {
      const auto& e = it->second;
      if (watched && e.comm == comm && e.underAgent == underAgent && !(now < e.readAt) &&
          now - e.readAt < lifeOf(id, classificationCache_.safetyInterval)) {
        hit = &e;
      } else {
        cache.erase(it);
      }
    }

    bool mightBeAgent = false;
    if (hit != nullptr) {
      record.setName(hit->record.name());
      record.setExecutable(hit->record.executable());
      if (underAgent || hit->mightBeAgent) record.setArgumentsOf(hit->record);
      record.cachedClassification = hit->record.cachedClassification;
      mightBeAgent = hit->mightBeAgent;
    } else {
      readExecutable(record);
      if (!underAgent && record.name().size() >= 16) {
        auto longer = access_.longName(id.pid);
        if (longer && longer->size() > record.name().size()) record.setName(*longer);
      }
      mightBeAgent = detection_->mightBeAgentProcess(record);
    }

    if (underAgent || mightBeAgent) {
      bool readArguments =
          hit == nullptr ? true : (!record.arguments().empty() ? false : !hit->argvRead);
      fetchDetails(record, index, readArguments, false);
    }
    const bool argvRead = !record.arguments().empty() || (hit != nullptr && hit->argvRead);

    if (!record.cachedClassification) {
      std::optional<AgentKind> kind;
      {
        auto span = ScanPerformance::begin("process.classify");
        kind = detection_->kind(record);
      }
      std::optional<AgentBrandMatch> brand;
      if (!kind && (underAgent || mightBeAgent)) {
        brand = detection_->evaluateBrand(record, std::nullopt);
        if (brand) record.setArguments({});
      }
      record.cachedClassification = ProcessRecord::Classification{kind, brand, true};
    }

    if (marked(record.parentPID, cpuRead)) {
      if (!(underAgent || mightBeAgent)) record.cpuTime = cpuOf(index, id.pid);
      mark(id.pid, cpuRead);
    } else if (record.cachedClassification->brand &&
               record.cachedClassification->brand->mode == AgentRunMode::interactive) {
      mark(id.pid, cpuRead);
    }

    bool store = hit == nullptr;
    if (underAgent) {
      mark(id.pid, agent);
    } else if (detection_->kind(record)) {
      if (identityMatches(id)) {
        mark(id.pid, agent);
      } else {
        // Gone, or its pid reused since the table was taken: what was read
        // may belong to another process, so none of it is kept.
        record.setExecutable(std::string());
        record.setArguments({});
        record.cwd.reset();
        record.cpuTime = 0;
        record.cachedClassification.reset();
        cache.erase(id);
        hit = nullptr;
        store = false;
      }
    }

    if (store && watched && !record.executable().empty() &&
        !(mightBeAgent && detection_->argvCouldDecide(record) && record.arguments().empty() &&
          !argvRead)) {
      cache.insert_or_assign(
          id, ClassificationCache::Entry{record, comm, mightBeAgent, underAgent, argvRead, now});
    }
  }
  invalidateChanges();
}

void ProcessScanner::fullDetails(std::vector<ProcessRecord>& records) {
  for (auto& record : records) readExecutable(record);
  for (auto& record : records) {
    std::int32_t pid = record.identity().pid;
    if (record.name().size() >= 16) {
      auto longer = access_.longName(pid);
      if (longer && longer->size() > record.name().size()) record.setName(*longer);
    }
    if (record.executable().empty()) readExecutable(record);
    {
      auto span = ScanPerformance::begin("process.argv");
      record.setArguments(access_.arguments(pid, detailScratch_.argsHead));
    }
    record.cwd = access_.cwd(pid);
    record.cpuTime = cpuOf(static_cast<std::size_t>(&record - records.data()), pid);
    if (!detection_->kind(record)) {
      if (auto brand = detection_->evaluateBrand(record, std::nullopt)) {
        record.setArguments({});
        record.cachedClassification = ProcessRecord::Classification{std::nullopt, brand, true};
      }
    }
  }
}

std::optional<ProcessIdentity> ProcessScanner::identity(std::int32_t pid) {
  if (emptyCandidateInventory_) return std::nullopt;
  auto e = access_.entry(pid);
  if (!e && access_.rawIdentity) e = access_.rawIdentity(pid);
  if (!e || e->isZombie || e->startSeconds == 0) return std::nullopt;
  return ProcessIdentity{pid, e->startTime()};
}

}  // namespace oskel::engine
