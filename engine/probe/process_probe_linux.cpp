// Process entries over /proc. Each per-process entry opens /proc/<pid> once
// and reads everything relative to that folder, so all reads of one call
// describe the same process even if its pid is reused meanwhile (reads of a
// process that has gone fail instead).
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/owned_fd.h"
#include "base/time.h"
#include "engine/probe/process_probe.h"

namespace {

using oskel::base::kFileTimeUnixEpoch;

constexpr unsigned kKernelThreadFlag = 0x00200000;  // PF_KTHREAD
constexpr std::int64_t kMaxCommandLine = 64LL << 20;
constexpr std::size_t kMaxEnvironment = 1u << 20;

using Fd = oskel::base::OwnedFd;

Fd openProcessDir(std::int32_t pid) {
  if (pid <= 0) return Fd();
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d", pid);
  return Fd(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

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
  std::vector<char> buf(4096);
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
bool readPathLinkAt(int dir, const char* name, std::string& out) {
  if (!readLinkAt(dir, name, out)) return false;
  constexpr std::string_view kMarker = " (deleted)";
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

struct StatLine {
  std::string comm;
  char state = '?';
  std::int32_t ppid = 0;
  unsigned flags = 0;
  std::int64_t utime = 0;
  std::int64_t stime = 0;
  std::int64_t starttime = 0;
};

bool parseStat(const std::string& text, StatLine& out) {
  auto open = text.find('(');
  auto close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  out.comm = text.substr(open + 1, close - open - 1);
  // Fields from the state on, numbered as in proc(5): state is field 3.
  std::vector<std::string_view> fields;
  std::string_view rest(text.c_str() + close + 1, text.size() - close - 1);
  std::size_t i = 0;
  while (i < rest.size() && fields.size() < 20) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    std::size_t j = i;
    while (j < rest.size() && rest[j] != ' ' && rest[j] != '\n') ++j;
    if (j > i) fields.push_back(rest.substr(i, j - i));
    i = j + 1;
  }
  if (fields.size() < 20) return false;
  auto num = [&](int field) {
    return std::strtoll(std::string(fields[static_cast<std::size_t>(field - 3)]).c_str(), nullptr,
                        10);
  };
  out.state = fields[0].empty() ? '?' : fields[0][0];
  out.ppid = static_cast<std::int32_t>(num(4));
  out.flags = static_cast<unsigned>(num(9));
  out.utime = num(14);
  out.stime = num(15);
  out.starttime = num(22);
  return true;
}

bool readStat(int dir, StatLine& out) {
  std::string text;
  return readAt(dir, "stat", text, 1 << 16) && parseStat(text, out);
}

bool exited(const StatLine& s) {
  return s.state == 'Z' || s.state == 'X' || s.state == 'x';
}

std::int64_t createTime(const StatLine& s) {
  return kFileTimeUnixEpoch + bootTime() * 10'000'000 + ticksTo100ns(s.starttime);
}

std::uint32_t ownerOf(int dir) {
  struct stat st {};
  if (::fstat(dir, &st) != 0) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(st.st_uid);
}

// The kernel keeps only 15 bytes of a name; a name that long may be cut, so
// the executable's own name is taken when it begins with those bytes.
void fillName(int dir, const std::string& comm, char (&name)[768]) {
  std::memset(name, 0, sizeof name);
  std::string full = comm;
  if (comm.size() >= 15) {
    std::string exe;
    if (readPathLinkAt(dir, "exe", exe)) {
      auto slash = exe.find_last_of('/');
      std::string base = slash == std::string::npos ? exe : exe.substr(slash + 1);
      if (base.rfind(comm, 0) == 0) full = base;
    }
  }
  if (full.size() < sizeof name) std::memcpy(name, full.data(), full.size());
}

void fillEntry(std::int32_t pid, int dir, const StatLine& s, cpw_entry& e) {
  std::memset(&e, 0, sizeof e);
  e.pid = pid;
  e.ppid = s.ppid;
  e.create_time = createTime(s);
  e.cpu_100ns = ticksTo100ns(s.utime + s.stime);
  e.session_id = ownerOf(dir);
  fillName(dir, s.comm, e.name);
}

std::mutex snapshotLock;

}  // namespace

extern "C" {

std::uint32_t cpw_current_session(void) {
  return static_cast<std::uint32_t>(::getuid());
}

std::int32_t cpw_snapshot(cpw_entry* entries, std::int32_t capacity, std::uint32_t session) {
  if (entries == nullptr || capacity <= 0) return -1;
  std::lock_guard<std::mutex> lock(snapshotLock);
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return -1;
  const int procFd = ::dirfd(proc);
  std::int32_t count = 0;
  char path[48];
  char line[4096];
  while (dirent* d = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(d->d_name, &end, 10);
    if (end == d->d_name || *end != '\0' || pid <= 0 || pid > INT32_MAX) continue;
    // One read of the stat line (the kernel hands it over whole), then the
    // owner: the cheapest way through a table of hundreds of processes.
    std::snprintf(path, sizeof path, "%ld/stat", pid);
    int fd = ::openat(procFd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ssize_t n = ::read(fd, line, sizeof line - 1);
    ::close(fd);
    if (n <= 0) continue;
    StatLine s;
    if (!parseStat(std::string(line, static_cast<std::size_t>(n)), s) || exited(s) ||
        (s.flags & kKernelThreadFlag) != 0)
      continue;
    struct stat st {};
    if (::fstatat(procFd, d->d_name, &st, 0) != 0) continue;
    auto owner = static_cast<std::uint32_t>(st.st_uid);
    if (session != 0xFFFFFFFFu && owner != session) continue;
    if (count < capacity) {
      cpw_entry& e = entries[count];
      std::memset(&e, 0, sizeof e);
      e.pid = static_cast<std::int32_t>(pid);
      e.ppid = s.ppid;
      e.create_time = createTime(s);
      e.cpu_100ns = ticksTo100ns(s.utime + s.stime);
      e.session_id = owner;
      if (s.comm.size() >= 15) {
        Fd dir(::openat(procFd, d->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.ok()) fillName(dir.get(), s.comm, e.name);
      } else {
        std::memcpy(e.name, s.comm.data(), s.comm.size());
      }
    }
    if (count == INT32_MAX) break;
    ++count;
  }
  ::closedir(proc);
  return count;
}

std::int32_t cpw_proc_identity(std::int32_t pid, cpw_entry* entry) {
  if (entry == nullptr) return 0;
  std::memset(entry, 0, sizeof *entry);
  Fd dir = openProcessDir(pid);
  StatLine s;
  if (!dir.ok() || !readStat(dir.get(), s) || exited(s)) return 0;
  fillEntry(pid, dir.get(), s, *entry);
  entry->ppid = 0;
  if (s.ppid > 0 && s.ppid != pid) {
    Fd parentDir = openProcessDir(s.ppid);
    StatLine p;
    if (parentDir.ok() && readStat(parentDir.get(), p) && !exited(p) && p.starttime <= s.starttime)
      entry->ppid = s.ppid;
  }
  // The record must still describe the process the folder was opened for.
  StatLine again;
  if (!readStat(dir.get(), again) || again.starttime != s.starttime) {
    std::memset(entry, 0, sizeof *entry);
    return 0;
  }
  return 1;
}

std::int32_t cpw_proc_exe(std::int32_t pid, char* out, std::int32_t outSize) {
  if (out == nullptr || outSize < 1) return -1;
  out[0] = '\0';
  Fd dir = openProcessDir(pid);
  std::string exe;
  if (!dir.ok() || !readPathLinkAt(dir.get(), "exe", exe) || exe.empty()) return -1;
  if (static_cast<std::int64_t>(exe.size()) >= outSize) return -1;
  std::memcpy(out, exe.data(), exe.size());
  out[exe.size()] = '\0';
  return static_cast<std::int32_t>(exe.size());
}

std::int32_t cpw_proc_argv(std::int32_t pid, char* out, std::int32_t outSize,
                           std::int32_t* needed) {
  if (needed) *needed = 0;
  Fd dir = openProcessDir(pid);
  std::string cmdline;
  if (!dir.ok() || !readAt(dir.get(), "cmdline", cmdline, kMaxCommandLine)) return -1;
  return oskel::engine::probe::packArguments(
      cmdline.data(), static_cast<std::int64_t>(cmdline.size()), out, outSize, needed);
}

std::int32_t cpw_proc_cpu(std::int32_t pid, std::int64_t* user, std::int64_t* kernel) {
  if (user == nullptr || kernel == nullptr) return -1;
  Fd dir = openProcessDir(pid);
  StatLine s;
  if (!dir.ok() || !readStat(dir.get(), s) || exited(s)) return -1;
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
  Fd dir = openProcessDir(pid);
  std::string cwd;
  if (!dir.ok() || !readPathLinkAt(dir.get(), "cwd", cwd)) return -1;
  return oskel::engine::probe::trimmedWorkingFolder(
      cwd.data(), static_cast<std::int32_t>(cwd.size()), out, outSize, needed);
}

std::int32_t cpw_proc_env_select(std::int32_t pid, const char* keys, char* out,
                                 std::int32_t outSize, std::int32_t* needed) {
  if (needed) *needed = 0;
  if (keys == nullptr || keys[0] == '\0') return 0;
  Fd dir = openProcessDir(pid);
  if (!dir.ok()) return -1;
  // The block holds secrets of another program: it is read only to pick the
  // named variables and is wiped before it is released.
  std::vector<char> block;
  std::size_t length = 0;
  bool ok = readSecretAt(dir.get(), "environ", block, length, kMaxEnvironment);
  std::int32_t answer = -1;
  if (ok && length > 3) {
    answer = oskel::engine::probe::selectEnvironment(
        block.data(), static_cast<std::int64_t>(length), keys, out, outSize, needed);
  }
  oskel::engine::probe::wipe(block.data(), block.size());
  return answer;
}

}  // extern "C"
