// Process entries over /proc. Every read names "<pid>/<file>" relative to
// one /proc folder kept open for the life of the program, so a call costs
// one open per file it reads and no open of the process's own folder; a
// call that reads a process twice (its stat, then its executable) checks
// the start time it read first, so a pid reused meanwhile is never
// described with another process's facts. A listing reads a process's
// owner and stat line only when what the last read found may no longer
// hold (process_listing_cache.h), so a steady table costs one read of /proc
// itself; the full name behind a cut kernel name is kept with the rest.
// The stat file and working-folder link of a process read one by one are
// kept open between passes (kept_process_files_linux.h), so that reading an
// agent's CPU time, identity and working folder again costs one call each,
// the link read through its own descriptor without a lookup of its name;
// a kept process that has not run since its last read (its run time, one
// cheap call, is the same, and so is its name) is answered from that read
// instead.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/owned_fd.h"
#include "base/time.h"
#include "engine/probe/kept_process_files_linux.h"
#include "engine/probe/process_listing_cache.h"
#include "engine/probe/process_probe.h"

namespace {

using oskel::base::kFileTimeUnixEpoch;

constexpr unsigned kKernelThreadFlag = 0x00200000;  // PF_KTHREAD
constexpr std::int64_t kMaxCommandLine = 64LL << 20;
constexpr std::size_t kMaxEnvironment = 1u << 20;

using Fd = oskel::base::OwnedFd;

// The /proc folder, opened once and never closed.
int procFolder() {
  static const int fd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd;
}

// "<pid>/<file>" for a read relative to procFolder(); false for an invalid pid.
struct ProcPath {
  char text[48];
  ProcPath(std::int32_t pid, const char* file) {
    if (pid <= 0) {
      text[0] = '\0';
    } else if (file == nullptr) {
      std::snprintf(text, sizeof text, "%d", pid);
    } else {
      std::snprintf(text, sizeof text, "%d/%s", pid, file);
    }
  }
  bool ok() const { return text[0] != '\0'; }
  const char* c_str() const { return text; }
};

// Reads a /proc file relative to `dir` into `out`, at most `limit` bytes.
// False when it cannot be opened or read, or is longer than the limit.
bool readAt(int dir, const char* name, std::string& out, std::int64_t limit) {
  out.clear();
  Fd fd(::openat(dir, name, O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return false;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      oskel::engine::probe::wipe(out.data(), out.size());
      return false;
    }
    if (n == 0) break;
    if (static_cast<std::int64_t>(out.size()) + n > limit) {
      oskel::engine::probe::wipe(out.data(), out.size());
      out.clear();
      oskel::engine::probe::wipe(buf, sizeof buf);
      return false;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  oskel::engine::probe::wipe(buf, sizeof buf);
  return true;
}

// Like readAt, for bytes that must not linger: the buffer grows by copying
// into a larger one and wiping the old one, and the caller wipes the result.
bool readSecretAt(int dir, const char* name, std::vector<char>& out, std::size_t& length,
                  std::size_t limit) {
  length = 0;
  Fd fd(::openat(dir, name, O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return false;
  for (;;) {
    if (length == out.size()) {
      if (out.size() >= limit) return true;  // the first `limit` bytes are enough
      std::vector<char> bigger(std::min(limit, std::max<std::size_t>(out.size() * 2, 16384)));
      if (length > 0) std::memcpy(bigger.data(), out.data(), length);
      if (!out.empty()) oskel::engine::probe::wipe(out.data(), out.size());
      out.swap(bigger);
    }
    ssize_t n = ::read(fd.get(), out.data() + length, out.size() - length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    length += static_cast<std::size_t>(n);
  }
}

bool readLinkAt(int dir, const char* name, std::string& out) {
  // Nearly every link fits the first read, which needs no buffer from the
  // heap: a pass reads one working folder per agent process.
  char first[4096];
  const ssize_t length = ::readlinkat(dir, name, first, sizeof first);
  if (length < 0) return false;
  if (static_cast<std::size_t>(length) < sizeof first) {
    out.assign(first, static_cast<std::size_t>(length));
    return true;
  }
  std::vector<char> buf(2 * sizeof first);
  for (;;) {
    ssize_t n = ::readlinkat(dir, name, buf.data(), buf.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < buf.size()) {
      out.assign(buf.data(), static_cast<std::size_t>(n));
      return true;
    }
    if (buf.size() >= (1u << 16)) return false;
    buf.resize(buf.size() * 2);
  }
}

// The kernel appends " (deleted)" to the link text of a file or folder that
// was removed while in use (an agent that updated its own binary, a working
// folder that was deleted). Callers want the path the process was started
// from, so the marker is dropped unless the text truly names the linked file.
constexpr std::string_view kDeletedMarker = " (deleted)";

bool readPathLinkAt(int dir, const char* name, std::string& out) {
  if (!readLinkAt(dir, name, out)) return false;
  constexpr std::string_view kMarker = kDeletedMarker;
  if (out.size() <= kMarker.size() ||
      out.compare(out.size() - kMarker.size(), kMarker.size(), kMarker) != 0) {
    return true;
  }
  struct stat linked {};
  struct stat named {};
  if (::fstatat(dir, name, &linked, 0) == 0 && ::stat(out.c_str(), &named) == 0 &&
      linked.st_dev == named.st_dev && linked.st_ino == named.st_ino) {
    return true;  // a file whose own name ends that way
  }
  out.resize(out.size() - kMarker.size());
  return true;
}

std::int64_t ticksPerSecond() {
  static const std::int64_t hz = [] {
    long v = ::sysconf(_SC_CLK_TCK);
    return v > 0 ? static_cast<std::int64_t>(v) : 100;
  }();
  return hz;
}

// Boot time in whole seconds since 1970, read once so that start times stay
// the same across reads (the kernel recomputes it when the clock is set).
std::int64_t bootTime() {
  static const std::int64_t boot = [] {
    std::string text;
    Fd dir(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok() || !readAt(dir.get(), "stat", text, 1 << 20)) return std::int64_t{0};
    auto at = text.find("\nbtime ");
    if (at == std::string::npos) return std::int64_t{0};
    return static_cast<std::int64_t>(std::strtoll(text.c_str() + at + 7, nullptr, 10));
  }();
  return boot;
}

std::int64_t ticksTo100ns(std::int64_t ticks) {
  return ticks * (10'000'000 / ticksPerSecond());
}

using StatLine = oskel::engine::probe::ProcessStatLine;

bool parseStat(std::string_view text, StatLine& out) {
  auto open = text.find('(');
  auto close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return false;
  out.comm.assign(text.substr(open + 1, close - open - 1));
  // Fields from the state on, numbered as in proc(5): state is field 3.
  std::string_view fields[20];
  std::size_t count = 0;
  std::string_view rest = text.substr(close + 1);
  std::size_t i = 0;
  while (i < rest.size() && count < 20) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    std::size_t j = i;
    while (j < rest.size() && rest[j] != ' ' && rest[j] != '\n') ++j;
    if (j > i) fields[count++] = rest.substr(i, j - i);
    i = j + 1;
  }
  if (count < 20) return false;
  auto num = [&](int field) {
    const std::string_view f = fields[static_cast<std::size_t>(field - 3)];
    long long v = 0;
    std::from_chars(f.data(), f.data() + f.size(), v);
    return v;
  };
  out.state = fields[0].empty() ? '?' : fields[0][0];
  out.ppid = static_cast<std::int32_t>(num(4));
  out.flags = static_cast<unsigned>(num(9));
  out.utime = num(14);
  out.stime = num(15);
  out.starttime = num(22);
  return true;
}

// A process's stat file, open, with the process's owner (its files belong
// to its user); no answer when the process is gone.
struct StatFile {
  Fd fd;
  std::uint32_t owner = 0;
};
std::optional<StatFile> openStat(std::int32_t pid) {
  const ProcPath path(pid, "stat");
  if (!path.ok()) return std::nullopt;
  Fd fd(::openat(procFolder(), path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd.ok() || ::fstat(fd.get(), &st) != 0) return std::nullopt;
  return StatFile{std::move(fd), static_cast<std::uint32_t>(st.st_uid)};
}

// One read of the stat line from its start: the kernel hands it over whole.
bool readStatFile(int fd, StatLine& out) {
  char line[4096];
  ssize_t n = 0;
  do {
    n = ::pread(fd, line, sizeof line, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  return parseStat(std::string_view(line, static_cast<std::size_t>(n)), out);
}

// The run time of every thread of the process so far, in nanoseconds: a
// figure that grows whenever the process runs, and never otherwise.
// The process's clock is named from its pid as the kernel numbers such
// clocks (the pid's complement shifted past the three bits that select the
// per-process scheduler clock): the C library's clock_getcpuclockid makes the
// same number but first asks the kernel whether it is valid, a second call
// that the read itself answers.
std::optional<std::uint64_t> runNanos(std::int32_t pid) {
  if (pid <= 0) return std::nullopt;
  constexpr clockid_t kProcessSchedulerClock = 2;
  const auto clock =
      static_cast<clockid_t>((~static_cast<clockid_t>(pid) * 8) | kProcessSchedulerClock);
  timespec t{};
  if (::clock_gettime(clock, &t) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(t.tv_nsec);
}

oskel::base::OwnedFd processDescriptor(std::int32_t pid) {
  // By number: not every C library this builds with names the call. A
  // system without it leaves the descriptor unset, and every read reads.
#ifdef SYS_pidfd_open
  if (pid > 0) return oskel::base::OwnedFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)));
#endif
  return oskel::base::OwnedFd();
}

bool readStat(const StatFile& file, StatLine& out) {
  return readStatFile(file.fd.get(), out);
}

double clockSeconds(clockid_t clock);
bool exited(const StatLine& s);

using Kept = oskel::engine::probe::KeptProcessFiles;

Kept& keptFiles() {
  // Never destroyed: any thread may ask.
  static Kept* files = new Kept(Kept::Options{Kept::defaultMaxProcesses()});
  return *files;
}

// The line last read of a kept process when it is still the line a read
// would give: the process has not run since (its run time is the same), and
// neither it nor the parent the line names has exited (a process gets
// another parent only when its parent exits). The run time is asked by pid,
// so the process must be alive after it was asked: then the pid was its.
// The folder a kept process works in, when it has not run since its
// working folder was last read: `run` is its run time read by pid, the
// process seen alive after it.
std::uint64_t unchangedFolder(const Kept::Kept& files, std::uint64_t run) {
  const auto last = files.lastCwd();
  return last && last->folder && last->runNanos == run ? last->folder->id : 0;
}

//
// A process on a processor now has run since its last tick or switch
// without that run counted yet: the clock of another process adds only what
// the kernel has counted. Such a process can have run another program or
// renamed itself since the line was read although its run time is the
// same, so the name is read again, through its own kept file (a short read
// of what the kernel keeps, not the formatting of the whole line).
bool sameName(const Kept::Kept& files, std::string_view comm) {
  if (!files.comm.ok()) return false;
  char name[64];
  ssize_t n = 0;
  do {
    n = ::pread(files.comm.get(), name, sizeof name, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  std::string_view read(name, static_cast<std::size_t>(n));
  if (read.back() == '\n') read.remove_suffix(1);
  return read == comm;
}

bool unchangedLine(std::int32_t pid, const Kept::Kept& files, StatLine& out,
                   std::uint64_t* folder) {
  if (!files.self.ok()) return false;
  auto last = files.lastRead();
  if (!last) return false;
  const auto run = runNanos(pid);
  if (!run || *run != last->runNanos) return false;
  if (last->line.starttime != files.startTicks) return false;
  out = std::move(last->line);
  if (!sameName(files, out.comm)) return false;
  if (out.ppid > 0 && !files.parent.ok()) return false;
  pollfd exits[2] = {{files.self.get(), POLLIN, 0}, {files.parent.get(), POLLIN, 0}};
  if (::poll(exits, out.ppid > 0 ? 2 : 1, 0) != 0) return false;
  if (folder != nullptr) *folder = unchangedFolder(files, *run);
  return true;
}

// Whether a kept process's open still tells what a new one would: the
// process has not run since (only a process itself changes its owner) and
// has not exited.
bool notRunSinceOpened(std::int32_t pid, const Kept::Kept& files) {
  if (!files.self.ok() || !files.openRunNanos) return false;
  const auto run = runNanos(pid);
  if (!run || *run != *files.openRunNanos) return false;
  pollfd exit{files.self.get(), POLLIN, 0};
  return ::poll(&exit, 1, 0) == 0;
}

bool stillRunning(const oskel::base::OwnedFd& self) {
  pollfd exit{self.get(), POLLIN, 0};
  return self.ok() && ::poll(&exit, 1, 0) == 0;
}

// After a read of a kept process's working folder through its link, with
// the run time `run` read just before: a process that had not run since
// the read before is tied to the folder the link names, opened by itself,
// so that later reads while it still has not run read that folder's path,
// once for every process working there. The folder is opened by name; it
// is the one the link named only when the process has not run meanwhile
// and is still the pid's.
//
// A process on a processor now may not have its latest run counted yet (the
// kernel counts a running process's time at its next tick), so two reads
// that give different paths never keep a folder, whatever the run times say.
void noteCwdRead(std::int32_t pid, const Kept::Kept& files, std::uint64_t run,
                 std::string_view path) {
  const auto last = files.lastCwd();
  const std::size_t text = std::hash<std::string_view>()(path);
  std::shared_ptr<const Kept::Folder> folder;
  if (last && last->runNanos == run && last->text == text) {
    folder = last->folder;
    if (!folder) {
      Fd fd(::openat(procFolder(), ProcPath(pid, "cwd").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      struct stat st {};
      if (fd.ok() && ::fstat(fd.get(), &st) == 0) {
        const auto after = runNanos(pid);
        if (after && *after == run && stillRunning(files.self))
          folder = keptFiles().folder(static_cast<std::uint64_t>(st.st_dev),
                                      static_cast<std::uint64_t>(st.st_ino), std::move(fd));
      }
    }
  }
  files.rememberCwd({run, text, std::move(folder)});
}

// A read of a kept process's stat line, remembered with the run time read
// just before it.
// The read through the kept file, bound to the process, shows it alive
// after its run time was read.
bool readKeptStat(std::int32_t pid, const Kept::Kept& files, StatLine& out, std::uint64_t* folder) {
  const auto run = files.self.ok() ? runNanos(pid) : std::nullopt;
  if (!readStatFile(files.stat.get(), out) || out.starttime != files.startTicks) return false;
  if (run) {
    files.remember({out, *run});
    if (folder != nullptr) *folder = unchangedFolder(files, *run);
  }
  return true;
}

// A process's stat line and owner, through its kept files when there are
// some; a process read afresh is kept when there is room. `folder`, when
// given, receives the folder the process works in when it has not run
// since its working folder was last read (else 0).
bool readStat(std::int32_t pid, StatLine& out, std::uint32_t* owner = nullptr,
              std::uint64_t* folder = nullptr) {
  if (folder != nullptr) *folder = 0;
  const double now = clockSeconds(CLOCK_MONOTONIC);
  Kept& kept = keptFiles();
  if (const auto files = kept.find(pid, now, notRunSinceOpened)) {
    if (unchangedLine(pid, *files, out, folder) || readKeptStat(pid, *files, out, folder)) {
      if (owner != nullptr) *owner = files->owner;
      return true;
    }
    kept.drop(pid, files.get());
  }
  if (!kept.hasRoom()) {
    const std::optional<StatFile> file = openStat(pid);
    if (!file || !readStat(*file, out)) return false;
    if (owner != nullptr) *owner = file->owner;
    return true;
  }
  const ProcPath path(pid, nullptr);
  if (!path.ok()) return false;
  // Both files through one open of the folder, so that both belong to the
  // same process even when the pid passes to another meanwhile.
  Fd processFolder(::openat(procFolder(), path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!processFolder.ok()) return false;
  Fd stat(::openat(processFolder.get(), "stat", O_RDONLY | O_CLOEXEC));
  struct stat st {};
  const auto run = runNanos(pid);
  if (!stat.ok() || ::fstat(stat.get(), &st) != 0 || !readStatFile(stat.get(), out)) return false;
  const auto uid = static_cast<std::uint32_t>(st.st_uid);
  if (owner != nullptr) *owner = uid;
  if (exited(out)) return true;
  auto files = std::make_shared<Kept::Kept>();
  files->cwd = Fd(::openat(processFolder.get(), "cwd", O_PATH | O_NOFOLLOW | O_CLOEXEC));
  files->comm = Fd(::openat(processFolder.get(), "comm", O_RDONLY | O_CLOEXEC));
  files->stat = std::move(stat);
  files->startTicks = out.starttime;
  files->owner = uid;
  if (run) {
    // Both descriptors are asked by pid: a second read of the kept line
    // naming the same start and parent shows that both were still the ones
    // the first read named after they were taken.
    files->self = processDescriptor(pid);
    if (out.ppid > 0) files->parent = processDescriptor(out.ppid);
    StatLine again;
    if (files->self.ok() && (out.ppid <= 0 || files->parent.ok()) &&
        readStatFile(files->stat.get(), again) && again.starttime == out.starttime &&
        again.ppid == out.ppid) {
      files->remember({out, *run});
      files->openRunNanos = *run;
    }
  }
  kept.keep(pid, std::move(files), now);
  return true;
}

bool exited(const StatLine& s) {
  return s.state == 'Z' || s.state == 'X' || s.state == 'x';
}

std::int64_t createTime(std::int64_t startTicks) {
  return kFileTimeUnixEpoch + bootTime() * 10'000'000 + ticksTo100ns(startTicks);
}

// The kernel keeps only 15 bytes of a name; a name that long may be cut, so
// the executable's own name is taken when it begins with those bytes.
std::string fullName(std::int32_t pid, const std::string& comm) {
  if (comm.size() < 15) return comm;
  std::string exe;
  if (readPathLinkAt(procFolder(), ProcPath(pid, "exe").c_str(), exe)) {
    auto slash = exe.find_last_of('/');
    std::string base = slash == std::string::npos ? exe : exe.substr(slash + 1);
    if (base.rfind(comm, 0) == 0) return base;
  }
  return comm;
}

double clockSeconds(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// How long a process started at `startTicks` has run now.
double ageOfStart(std::int64_t startTicks) {
  return clockSeconds(CLOCK_BOOTTIME) -
         static_cast<double>(startTicks) / static_cast<double>(ticksPerSecond());
}

// How long the process had run when its stat line was read.
double ageOf(const StatLine& s) {
  return ageOfStart(s.starttime);
}

using Listing = oskel::engine::probe::ProcessListingCache;

// What listings read of each process, kept between them: a listing reads
// only the processes that are new, that were read in their first seconds,
// whose parent is gone, or whose refresh time has come.
Listing& listing() {
  static Listing* cache = new Listing();  // never destroyed: any thread may ask
  return *cache;
}

Listing::Facts factsOf(const StatLine& s, std::uint32_t owner, std::string name) {
  Listing::Facts f;
  f.owner = owner;
  f.statRead = true;
  f.kernelThread = (s.flags & kKernelThreadFlag) != 0;
  f.running = !exited(s) && !f.kernelThread;
  f.ppid = s.ppid;
  f.startTicks = s.starttime;
  f.comm = s.comm;
  f.name = std::move(name);
  return f;
}

// The full name of a process just read: the one kept for the same process
// under the same kernel name, or read now.
std::string nameOf(std::int32_t pid, const StatLine& s) {
  if (s.comm.size() < 15) return s.comm;
  if (auto kept = listing().keptName(pid, s.starttime, s.comm)) return *kept;
  return fullName(pid, s.comm);
}

// The name and its NUL; the rest of the field is left as it was.
void copyName(const std::string& full, char (&name)[768]) {
  const std::size_t n = full.size() < sizeof name ? full.size() : 0;
  std::memcpy(name, full.data(), n);
  name[n] = '\0';
}

std::mutex snapshotLock;

// Every pid /proc lists, with its folder's inode, in ascending pid order.
// The folder kept open is read again from its start, into a buffer kept
// with the listing (asked under snapshotLock): a listing opens nothing and
// takes nothing from the heap.
bool listPids(std::vector<std::pair<std::int32_t, std::uint64_t>>& pids) {
  pids.clear();
  const int dir = procFolder();
  if (dir < 0 || ::lseek(dir, 0, SEEK_SET) != 0) return false;
  static auto& buffer = *new std::vector<char>(std::size_t{1} << 16);
  for (;;) {
    const ssize_t n = ::getdents64(dir, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* d = reinterpret_cast<const dirent64*>(buffer.data() + at);
      at += d->d_reclen;
      std::int32_t pid = 0;
      const char* nameEnd = d->d_name + std::strlen(d->d_name);
      auto [end, error] = std::from_chars(d->d_name, nameEnd, pid);
      if (error != std::errc() || end != nameEnd || pid <= 0) continue;
      pids.emplace_back(pid, static_cast<std::uint64_t>(d->d_ino));
    }
  }
  // The kernel lists pids in ascending order; a sorted list is what the
  // caches below search.
  if (!std::is_sorted(pids.begin(), pids.end())) std::sort(pids.begin(), pids.end());
  return true;
}

// An identity read (see cpw_proc_identity), with the folder as readStat
// gives it when `folder` is given.
std::int32_t identityOf(std::int32_t pid, cpw_entry* entry, std::uint64_t* folder) {
  if (entry == nullptr) return 0;
  std::memset(entry, 0, sizeof *entry);
  StatLine s;
  std::uint32_t owner = 0;
  if (!readStat(pid, s, &owner, folder)) return 0;
  if (exited(s)) {
    // The next listing leaves it out, and reads its children again.
    listing().refresh(pid, factsOf(s, owner, s.comm), ageOf(s), clockSeconds(CLOCK_MONOTONIC));
    return 0;
  }
  entry->pid = pid;
  entry->create_time = createTime(s.starttime);
  entry->cpu_100ns = ticksTo100ns(s.utime + s.stime);
  entry->session_id = owner;
  std::string name = nameOf(pid, s);
  copyName(name, entry->name);
  // The kernel hands a process's children to another parent as it exits,
  // before its pid can be reused, so the parent a stat line names is alive
  // and older than the child; only a process naming itself is refused.
  entry->ppid = s.ppid > 0 && s.ppid != pid ? s.ppid : 0;
  // What was read holds for the next listing too.
  listing().refresh(pid, factsOf(s, owner, std::move(name)), ageOf(s),
                    clockSeconds(CLOCK_MONOTONIC));
  return 1;
}

}  // namespace

extern "C" {

std::uint32_t cpw_current_session(void) {
  return static_cast<std::uint32_t>(::getuid());
}

std::int32_t cpw_snapshot(cpw_entry* entries, std::int32_t capacity, std::uint32_t session) {
  if (entries == nullptr || capacity <= 0) return -1;
  std::lock_guard<std::mutex> lock(snapshotLock);
  // Every pid with the inode of its folder, which the listing hands over
  // with the name: no call per process.
  static auto& pids = *new std::vector<std::pair<std::int32_t, std::uint64_t>>();
  if (!listPids(pids)) return -1;
  Listing& cache = listing();
  keptFiles().retain(pids);
  cache.begin(pids, clockSeconds(CLOCK_MONOTONIC));
  std::int32_t count = 0;
  // One record for the whole listing: its names keep their room from one
  // process to the next.
  Listing::Facts f;
  for (const auto& [pid, token] : pids) {
    std::int64_t cpu = -1;  // read with the stat line only
    bool kept = cache.known(pid, token, f);
    if (kept && !f.statRead && session == 0xFFFFFFFFu) kept = false;  // known by owner only
    if (!kept) {
      // Due, but not run since it was read: what was read still holds.
      if (const auto due = cache.dueRun(pid, token, f)) {
        const auto run = runNanos(pid);
        kept = run && *run == *due && cache.renew(pid, token, ageOfStart(f.startTicks));
      }
    }
    if (!kept) {
      // The owner, and the stat line only of the session's processes: the
      // cheapest way through a table of hundreds. The pid's token is the
      // one the folder listing gave.
      const std::optional<StatFile> file = openStat(pid);
      if (!file) continue;
      if (session != 0xFFFFFFFFu && file->owner != session) {
        f = Listing::Facts{};
        f.owner = file->owner;
        cache.keep(pid, token, f, -1);
        continue;
      }
      // The run time before the line: the line read after it proves the
      // pid was still this process's.
      const auto run = runNanos(pid);
      StatLine s;
      if (!readStat(*file, s)) continue;
      f = factsOf(s, file->owner, std::string());
      if (f.running) f.name = nameOf(pid, s);
      cpu = ticksTo100ns(s.utime + s.stime);
      cache.keep(pid, token, f, ageOf(s), run);
    }
    if (!f.running || !f.statRead || (session != 0xFFFFFFFFu && f.owner != session)) continue;
    if (count < capacity) {
      // Field by field: clearing the whole record would write its 768-byte
      // name for every process of every listing.
      cpw_entry& e = entries[count];
      e.pid = pid;
      e.ppid = f.ppid;
      e.create_time = createTime(f.startTicks);
      e.cpu_100ns = cpu;
      e.session_id = f.owner;
      copyName(f.name, e.name);
    }
    if (count == INT32_MAX) break;
    ++count;
  }
  cache.end();
  return count;
}

std::int32_t cpw_proc_identity(std::int32_t pid, cpw_entry* entry) {
  return identityOf(pid, entry, nullptr);
}

std::int32_t cpw_proc_identity_folder(std::int32_t pid, cpw_entry* entry, std::uint64_t* folder) {
  if (folder != nullptr) *folder = 0;
  const std::int32_t found = identityOf(pid, entry, folder);
  if (found != 1 && folder != nullptr) *folder = 0;
  return found;
}

std::int32_t cpw_proc_exe(std::int32_t pid, char* out, std::int32_t outSize) {
  if (out == nullptr || outSize < 1) return -1;
  out[0] = '\0';
  const ProcPath path(pid, "exe");
  std::string exe;
  if (!path.ok() || !readPathLinkAt(procFolder(), path.c_str(), exe) || exe.empty()) return -1;
  if (static_cast<std::int64_t>(exe.size()) >= outSize) return -1;
  std::memcpy(out, exe.data(), exe.size());
  out[exe.size()] = '\0';
  return static_cast<std::int32_t>(exe.size());
}

std::int32_t cpw_proc_argv(std::int32_t pid, char* out, std::int32_t outSize,
                           std::int32_t* needed) {
  if (needed) *needed = 0;
  const ProcPath path(pid, "cmdline");
  std::string cmdline;
  if (!path.ok() || !readAt(procFolder(), path.c_str(), cmdline, kMaxCommandLine)) return -1;
  return oskel::engine::probe::packArguments(
      cmdline.data(), static_cast<std::int64_t>(cmdline.size()), out, outSize, needed);
}

std::int32_t cpw_proc_cpu(std::int32_t pid, std::int64_t* user, std::int64_t* kernel) {
  if (user == nullptr || kernel == nullptr) return -1;
  StatLine s;
  if (!readStat(pid, s) || exited(s)) return -1;
  *user = ticksTo100ns(s.utime);
  *kernel = ticksTo100ns(s.stime);
  return 0;
}

std::int32_t cpw_self_usage(std::int64_t* privateWorkingSet, std::int64_t* cpu) {
  if (privateWorkingSet == nullptr || cpu == nullptr) return -1;
  Fd dir(::open("/proc/self", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string status;
  if (!dir.ok() || !readAt(dir.get(), "status", status, 1 << 20)) return -1;
  auto at = status.find("\nRssAnon:");
  if (at == std::string::npos) return -1;
  std::int64_t kb = std::strtoll(status.c_str() + at + 9, nullptr, 10);
  rusage usage{};
  if (::getrusage(RUSAGE_SELF, &usage) != 0) return -1;
  auto to100ns = [](const timeval& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 10'000'000 +
           static_cast<std::int64_t>(t.tv_usec) * 10;
  };
  *privateWorkingSet = kb * 1024;
  *cpu = to100ns(usage.ru_utime) + to100ns(usage.ru_stime);
  return 0;
}

std::int32_t cpw_proc_cwd(std::int32_t pid, char* out, std::int32_t outSize, std::int32_t* needed) {
  if (needed) *needed = 0;
  if (out == nullptr || outSize < 2) return -1;
  out[0] = '\0';
  std::string cwd;
  // The kept link names the process it was opened for, or fails. A folder
  // removed while in use is rare: its marker is dealt with through the
  // named link, which can be followed.
  const auto files = keptFiles().find(pid, clockSeconds(CLOCK_MONOTONIC), notRunSinceOpened);
  const auto run = files && files->cwd.ok() && files->self.ok() ? runNanos(pid) : std::nullopt;
  if (!files || !files->cwd.ok() || !readLinkAt(files->cwd.get(), "", cwd) ||
      cwd.ends_with(kDeletedMarker)) {
    const ProcPath path(pid, "cwd");
    if (!path.ok() || !readPathLinkAt(procFolder(), path.c_str(), cwd)) return -1;
  } else if (run) {
    noteCwdRead(pid, *files, *run, cwd);
  }
  return oskel::engine::probe::trimmedWorkingFolder(
      cwd.data(), static_cast<std::int32_t>(cwd.size()), out, outSize, needed);
}

std::int32_t cpw_folder_path(std::uint64_t folder, char* out, std::int32_t outSize,
                             std::int32_t* needed) {
  if (needed) *needed = 0;
  if (out == nullptr || outSize < 2) return -1;
  out[0] = '\0';
  const auto kept = keptFiles().folder(folder);
  if (!kept) return -1;
  // This program's own descriptor folder, opened once and never closed.
  static const int descriptors = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  char name[16];
  std::snprintf(name, sizeof name, "%d", kept->fd.get());
  std::string path;
  // A removed folder's marker is dealt with by its processes' own reads.
  if (descriptors < 0 || !readLinkAt(descriptors, name, path) || path.ends_with(kDeletedMarker))
    return -1;
  return oskel::engine::probe::trimmedWorkingFolder(
      path.data(), static_cast<std::int32_t>(path.size()), out, outSize, needed);
}

std::int32_t cpw_proc_env_select(std::int32_t pid, const char* keys, char* out,
                                 std::int32_t outSize, std::int32_t* needed) {
  if (needed) *needed = 0;
  if (keys == nullptr || keys[0] == '\0') return 0;
  const ProcPath path(pid, "environ");
  if (!path.ok()) return -1;
  // The block holds secrets of another program: it is read only to pick the
  // named variables and is wiped before it is released.
  std::vector<char> block;
  std::size_t length = 0;
  bool ok = readSecretAt(procFolder(), path.c_str(), block, length, kMaxEnvironment);
  std::int32_t answer = -1;
  if (ok && length > 3) {
    answer = oskel::engine::probe::selectEnvironment(
        block.data(), static_cast<std::int64_t>(length), keys, out, outSize, needed);
  }
  oskel::engine::probe::wipe(block.data(), block.size());
  return answer;
}

}  // extern "C"
