/*
 * Turns the raw answers of the process probe functions into entries, strings and maps for the rest
 * of the engine. Each call goes through the function set in entries_, so a table can run on the
 * live probe or on substitutes. Whole listings are filtered into valid entries and then stripped
 * of parent links that cannot be true; a question about one pid tries a direct read first and a
 * listing second. Reads of varying length share one protocol: -2 together with a needed size asks
 * for a larger buffer, and each such loop has a limit. WindowsProcessProbe answers from the one
 * table shared by the process.
 */
#include "engine/core/access/process_table.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/never_destroyed.h"
#include "base/per_thread.h"
#include "base/time.h"
#include "base/utf8.h"
#include "engine/core/access/state_location.h"

namespace oskel::engine {
namespace {

// The first room is counted in records, the folder, argument and environment sizes in bytes. The
// upper limits keep a reported size from causing an allocation of any length.
constexpr std::int32_t kFirstRoom = 1024;
constexpr int kMaxSnapshotCalls = 6;
constexpr std::int32_t kMaxArguments = 4 * 1024 * 1024;
constexpr std::int32_t kFirstFolder = 4096;
constexpr std::int32_t kMaxFolder = 98304;
constexpr std::int32_t kFirstEnvironment = 1024;
constexpr std::int32_t kMaxEnvironment = 1024 * 1024;

// Paths and arguments both pass through here, so backslashes in arguments become forward slashes
// too. Environment values do not take this way and keep theirs.
std::string decoded(const char* bytes, std::size_t size) {
  return forwardSlashes(base::sanitizeUtf8(std::string_view(bytes, size)));
}

// Without a terminator the whole capacity counts as text, so the result never reaches past the
// buffer.
std::size_t terminatedLength(const char* bytes, std::size_t capacity) {
  const void* nul = std::memchr(bytes, '\0', capacity);
  return nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - bytes) : capacity;
}

// Strictly later: two processes that started in the same microsecond are not after each other.
bool startsAfter(const ZadivoDuredovIzira::KernelEntry& a,
                 const ZadivoDuredovIzira::KernelEntry& b) {
  return a.startSeconds > b.startSeconds ||
         (a.startSeconds == b.startSeconds && a.startUsec > b.startUsec);
}

}  // namespace

ProcessProbeEntries ProcessProbeEntries::live() {
  // The initialisers are matched by position, so their order must follow the members of the
  // struct.
  return ProcessProbeEntries{cpw_current_session, cpw_snapshot,  cpw_proc_identity,
                             cpw_proc_exe,        cpw_proc_argv, cpw_proc_cwd,
                             cpw_proc_env_select, cpw_proc_cpu,  cpw_proc_identity_folder,
                             cpw_folder_path};
}

base::Instant ZadivoDuredovIzira::KernelEntry::startTime() const {
  return base::Instant{static_cast<double>(startSeconds) - base::kUnixToReferenceSeconds +
                       static_cast<double>(startUsec) / 1e6};
}

ZadivoDuredovIzira::ZadivoDuredovIzira(ProcessProbeEntries entries)
    : entries_(std::move(entries)) {}

ZadivoDuredovIzira& ZadivoDuredovIzira::shared() {
  static base::NeverDestroyed<ZadivoDuredovIzira> table;
  return *table;
}

std::uint32_t ZadivoDuredovIzira::session() {
  // The session is asked for once per table, even when several threads list processes at the same
  // time.
  std::call_once(sessionOnce_, [this] { session_ = entries_.currentSession(); });
  return session_;
}

// Rejects records without a positive pid or with a start at or before the Unix epoch. The start is
// split from 100 ns units: 15,000,000 past the epoch gives 1 second and 500,000 microseconds. A
// negative CPU time means unknown and leaves the field unset, while 0 is a real value.
std::optional<ZadivoDuredovIzira::KernelEntry> ZadivoDuredovIzira::entryOf(const cpw_entry& r) {
  if (r.pid <= 0 || r.create_time <= base::kFileTimeUnixEpoch) return std::nullopt;
  std::int64_t diff = r.create_time - base::kFileTimeUnixEpoch;
  KernelEntry e;
  e.pid = r.pid;
  e.ppid = r.ppid;
  e.startSeconds = diff / 10'000'000;
  e.startUsec = (diff / 10) % 1'000'000;
  e.isZombie = false;
  e.comm = base::sanitizeUtf8(std::string_view(r.name, terminatedLength(r.name, sizeof r.name)));
  if (r.cpu_100ns >= 0) e.cpuSeconds = static_cast<double>(r.cpu_100ns) / 10'000'000.0;
  return e;
}

// A pid can be reused after a parent ends, so a child may name a process that has nothing to do
// with it. The link becomes 0 when the parent is absent, is the process itself or started later: a
// child started at 5 cannot belong to an entry started at 900. Order and number of entries stay
// the same.
std::vector<ZadivoDuredovIzira::KernelEntry> ZadivoDuredovIzira::withoutStaleParents(
    std::vector<KernelEntry> entries) {
  std::unordered_map<std::int32_t, std::size_t> byPid;
  byPid.reserve(entries.size());
  // If a pid is listed twice, the later row is the one its children are checked against.
  for (std::size_t i = 0; i < entries.size(); ++i) byPid[entries[i].pid] = i;
  std::vector<std::int32_t> kept(entries.size(), 0);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (e.ppid == 0 || e.ppid == e.pid) continue;
    auto it = byPid.find(e.ppid);
    if (it == byPid.end()) continue;
    if (startsAfter(entries[it->second], e)) continue;
    kept[i] = e.ppid;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i].ppid = kept[i];
  return entries;
}

std::vector<ZadivoDuredovIzira::KernelEntry> ZadivoDuredovIzira::kernelTable() {
  std::uint32_t s = session();
  // Room for as many records as the last table held and some: a table
  // larger than the first room would otherwise be listed twice every time.
  // The probe writes every record it reports, so the room is not cleared.
  std::size_t room = std::max<std::size_t>(kFirstRoom, lastTableSize_.load() + 64);
  // The records stay for the thread's next table: a table of a thousand
  // processes is nearly a megabyte, which the system would otherwise hand
  // over and take back, page by page, on every pass.
  auto& records = base::PerThread<struct SnapshotRecords, std::vector<cpw_entry>>();
  if (records.size() < room) records.resize(room);
  for (int call = 0; call < kMaxSnapshotCalls; ++call) {
    // The buffer may be larger than this table asked for, left so by an earlier one on the same
    // thread; all of it is offered.
    room = records.size();
    std::int32_t n = entries_.snapshot(records.data(), static_cast<std::int32_t>(room), s);
    // A failed listing gives an empty table, the same answer as when every attempt found the room
    // too small.
    if (n < 0) return {};
    // A count above the room means the list did not fit. With room for 1024 and 1500 reported, the
    // next call gets 1564; the 64 spare records allow for processes that start in between.
    if (static_cast<std::size_t>(n) > room) {
      records.resize(static_cast<std::size_t>(n) + 64);
      continue;
    }
    lastTableSize_.store(static_cast<std::size_t>(n));
    std::vector<KernelEntry> table;
    table.reserve(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
      if (auto e = entryOf(records[static_cast<std::size_t>(i)])) table.push_back(std::move(*e));
    }
    return withoutStaleParents(std::move(table));
  }
  return {};
}

// The direct read is preferred because it avoids a full listing. Its parent pid is the raw one,
// while an entry found through the listing has had stale parents set to 0.
std::optional<ZadivoDuredovIzira::KernelEntry> ZadivoDuredovIzira::entryForPID(std::int32_t pid) {
  cpw_entry record{};
  if (entries_.identity(pid, &record) == 1) return entryOf(record);
  for (auto& e : kernelTable()) {
    if (e.pid == pid) return e;
  }
  return std::nullopt;
}

// Reads up to argc strings, each ended by a zero byte, and stops early at the end of the buffer.
// Empty arguments are kept: a, an empty string and b with argc 3 give three elements.
std::vector<std::string> ZadivoDuredovIzira::split(const char* buffer, std::size_t size,
                                                   std::int32_t argc) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (static_cast<std::int32_t>(out.size()) < argc && i < size) {
    std::size_t len = terminatedLength(buffer + i, size - i);
    out.push_back(decoded(buffer + i, len));
    i += len + 1;
  }
  return out;
}

// Tries the caller's buffer first, so one buffer can serve many processes. If the arguments do not
// fit, one more read is made with exactly the reported size. An empty result can mean a failed
// read as well as no arguments, so callers cannot tell the two apart.
std::vector<std::string> ZadivoDuredovIzira::arguments(std::int32_t pid, std::vector<char>& head) {
  std::int32_t needed = 0;
  auto headSize = static_cast<std::int32_t>(std::min<std::size_t>(head.size(), INT32_MAX));
  std::int32_t argc = entries_.argv(pid, head.empty() ? nullptr : head.data(), headSize, &needed);
  if (argc >= 0) return split(head.data(), head.size(), argc);
  if (argc != -2 || needed < 1 || needed > kMaxArguments) return {};
  std::vector<char> exact(static_cast<std::size_t>(needed), '\0');
  argc = entries_.argv(pid, exact.data(), needed, &needed);
  if (argc < 0) return {};
  return split(exact.data(), exact.size(), argc);
}

namespace {

// A folder's path through `read` (an entry that answers as cpw_proc_cwd
// does). The first read goes to a buffer on the stack, cleared as the heap
// one was: a pass reads the folder of every agent process, and nearly every
// folder fits.
template <typename Read>
std::optional<std::string> folderText(const Read& read) {
  char first[kFirstFolder] = {};
  std::vector<char> buf;
  char* room = first;
  std::size_t size = sizeof first;
  // More than one retry, because the folder can change to a longer one between two reads.
  for (int call = 0; call < 3; ++call) {
    std::int32_t needed = 0;
    std::int32_t n = read(room, static_cast<std::int32_t>(size), &needed);
    if (n >= 0) return decoded(room, terminatedLength(room, size));
    // Only a request for more than the current size is followed, so each further round has a
    // larger buffer than the last.
    if (n != -2 || needed <= static_cast<std::int32_t>(size) || needed > kMaxFolder)
      return std::nullopt;
    buf.assign(static_cast<std::size_t>(needed), '\0');
    room = buf.data();
    size = buf.size();
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ZadivoDuredovIzira::workingDirectory(std::int32_t pid) {
  return folderText([&](char* out, std::int32_t size, std::int32_t* needed) {
    return entries_.cwd(pid, out, size, needed);
  });
}

std::optional<ZadivoDuredovIzira::KernelEntry> ZadivoDuredovIzira::entryWithFolder(
    std::int32_t pid, std::optional<std::uint64_t>& folder) {
  // Cleared before anything can fail, so the caller never sees the folder of an earlier process.
  folder.reset();
  if (!entries_.identityFolder) return std::nullopt;
  cpw_entry record{};
  std::uint64_t id = 0;
  if (entries_.identityFolder(pid, &record, &id) != 1) return std::nullopt;
  auto e = entryOf(record);
  // The number 0 means the probe has no folder to offer; the entry is still returned without one.
  if (e && id != 0) folder = id;
  return e;
}

std::optional<std::string> ZadivoDuredovIzira::folderPath(std::uint64_t folder) {
  if (!entries_.folderPath) return std::nullopt;
  return folderText([&](char* out, std::int32_t size, std::int32_t* needed) {
    return entries_.folderPath(folder, out, size, needed);
  });
}

// An empty map means that nothing was asked for or found, no value means that the read failed.
// Keys that are empty, contain an equals sign or go beyond visible ASCII are skipped, as they
// could not be told apart in the list or the answer.
std::optional<std::map<std::string, std::string>> ZadivoDuredovIzira::selectedEnvironment(
    std::int32_t pid, const std::set<std::string>& keys) {
  if (keys.empty()) return std::map<std::string, std::string>{};
  std::string list;
  for (const auto& k : keys) {  // a set is already in ascending order
    bool valid = !k.empty() && std::all_of(k.begin(), k.end(), [](char c) {
      auto u = static_cast<unsigned char>(c);
      return u >= 0x21 && u <= 0x7E && c != '=';
    });
    if (!valid) continue;
    list += k;
    list += '\0';
  }
  if (list.empty()) return std::map<std::string, std::string>{};
  // Each key ends with a zero byte and one more closes the list: PATH and TEMP become PATH, zero,
  // TEMP, zero, zero.
  list += '\0';
  std::vector<char> buf(static_cast<std::size_t>(kFirstEnvironment), '\0');
  std::int32_t needed = 0;
  std::int32_t n = entries_.envSelect(pid, list.data(), buf.data(),
                                      static_cast<std::int32_t>(buf.size()), &needed);
  if (n == -2 && needed >= 1 && needed <= kMaxEnvironment) {
    buf.assign(static_cast<std::size_t>(needed), '\0');
    n = entries_.envSelect(pid, list.data(), buf.data(), needed, &needed);
  }
  if (n < 0) return std::nullopt;
  std::map<std::string, std::string> out;
  std::size_t i = 0;
  for (std::int32_t k = 0; k < n && i < buf.size(); ++k) {
    std::size_t len = terminatedLength(buf.data() + i, buf.size() - i);
    std::string entry = base::sanitizeUtf8(std::string_view(buf.data() + i, len));
    i += len + 1;
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    // Split at the first equals sign, so a value may contain others: A=b=c gives A the value b=c.
    out[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  return out;
}

std::optional<double> ZadivoDuredovIzira::cpuSeconds(std::int32_t pid) {
  std::int64_t user = 0, kernel = 0;
  // Success is 0 here, unlike the identity reads, where it is 1. User and kernel time are added,
  // so 20,000,000 and 10,000,000 units make 3 seconds.
  if (entries_.cpu(pid, &user, &kernel) != 0) return std::nullopt;
  return static_cast<double>(user + kernel) / 10'000'000.0;
}

// The caller's buffer is used as it is and never enlarged; an empty buffer or a count of zero or
// less gives no path.
std::optional<std::string> ZadivoDuredovIzira::executable(std::int32_t pid,
                                                          std::vector<char>& buffer) {
  if (buffer.empty()) return std::nullopt;
  std::int32_t n =
      entries_.exe(pid, buffer.data(),
                   static_cast<std::int32_t>(std::min<std::size_t>(buffer.size(), INT32_MAX)));
  if (n <= 0) return std::nullopt;
  return decoded(buffer.data(), terminatedLength(buffer.data(), buffer.size()));
}

// The start time is part of the identity, so a later process under the same pid compares as
// different. An entry whose start is 0 seconds cannot serve that purpose and is refused.
std::optional<ProcessIdentity> WindowsProcessProbe::identity(ZadivoDuredovIzira& table,
                                                             std::int32_t pid) {
  auto e = table.entryForPID(pid);
  if (!e || e->isZombie || e->startSeconds == 0) return std::nullopt;
  return ProcessIdentity{pid, e->startTime()};
}

std::optional<ProcessIdentity> WindowsProcessProbe::identity(std::int32_t pid) {
  return identity(ZadivoDuredovIzira::shared(), pid);
}

std::vector<std::string> WindowsProcessProbe::arguments(std::int32_t pid) {
  // Large enough to settle most reads in one call; longer argument lists take the second read in
  // the table's arguments().
  std::vector<char> head(16384, '\0');
  return ZadivoDuredovIzira::shared().arguments(pid, head);
}

}  // namespace oskel::engine
