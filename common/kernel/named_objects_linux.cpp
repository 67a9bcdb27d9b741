#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <thread>

#include "base/owned_fd.h"
#include "base/system_error_text.h"
#include "common/kernel/named_objects.h"

namespace oskel::common {
namespace {

using Clock = std::chrono::steady_clock;

SystemError errorOf(const char* step, int code, const std::string& what) {
  return SystemError{step, code, what + ": " + base::SystemErrorText(code)};
}

int retryingFlock(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

std::string temporaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp != nullptr && tmp[0] == '/') return tmp;
  return "/tmp";
}

// Ours, mode `mode` exactly, and a regular file: anything else may have been
// planted by someone who wants us to trust it.
bool isOursWithMode(const struct stat& st, mode_t mode) {
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == mode;
}

// Opens `<runtime folder>/<name><suffix>`, creating it 0600 when asked.
SystemExpected<int> openObjectFile(std::string_view name, const char* suffix, bool create) {
  auto folder = RuntimeFolder();
  if (!folder.ok()) return folder.error();
  std::string path = *folder + "/" + ObjectFileName(name) + suffix;
  int fd = -1;
  if (create) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::fchmod(fd, 0600);  // whatever the umask made of it
      return fd;
    }
    if (errno != EEXIST) return errorOf("open", errno, "cannot create " + path);
  }
  fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errorOf("open", errno, "cannot open " + path);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !isOursWithMode(st, 0600)) {
    ::close(fd);
    return errorOf("open", EACCES, path + " is not ours with mode 0600");
  }
  return fd;
}

// --- events: a futex word pair in a mapped file --------------------------

struct EventWords {
  std::uint32_t state;   // 1 while set
  std::uint32_t manual;  // 1 for a manual-reset event
};

std::atomic_ref<std::uint32_t> stateOf(void* word) {
  return std::atomic_ref<std::uint32_t>(static_cast<EventWords*>(word)->state);
}

long futex(std::uint32_t* address, int op, std::uint32_t value, const struct timespec* timeout) {
  return ::syscall(SYS_futex, address, op, value, timeout, nullptr, 0);
}

// Checks the event file's shape and maps it.
SystemExpected<void*> mapEventOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size != static_cast<off_t>(sizeof(EventWords))) {
    return errorOf("open", EINVAL, "an event of another shape holds the name");
  }
  void* view = ::mmap(nullptr, sizeof(EventWords), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) return errorOf("map", errno, "cannot map an event");
  return view;
}

// Takes the holder's shared lock. Answers true when no other live process
// held the object (we took it alone, exclusively, first).
SystemExpected<bool> holdAlone(int fd) {
  if (retryingFlock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno != EWOULDBLOCK) return errorOf("open", errno, "cannot lock a named object");
  if (retryingFlock(fd, LOCK_SH) != 0) return errorOf("open", errno, "cannot lock a named object");
  return false;
}

// Ours, 0600 and, when given, exactly `size` bytes; else the refusal.
std::optional<SystemError> checkSection(int fd, const std::string& systemName,
                                        std::optional<std::size_t> size) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !isOursWithMode(st, 0600)) {
    return errorOf("open", EACCES, systemName + " is not ours with mode 0600");
  }
  if (size && st.st_size != static_cast<off_t>(*size)) {
    return errorOf("open", EACCES, systemName + " has another size");
  }
  return std::nullopt;
}

bool sameObject(int fd, int other) {
  struct stat a {};
  struct stat b {};
  return ::fstat(fd, &a) == 0 && ::fstat(other, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

}  // namespace

bool IsAccessDenied(const SystemError& error) {
  return error.code == EACCES || error.code == EPERM;
}

SystemExpected<std::string> RuntimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string path = runtime != nullptr && runtime[0] == '/'
                         ? std::string(runtime) + "/oskel"
                         : temporaryFolder() + "/oskel-" + std::to_string(::geteuid());
  if (::mkdir(path.c_str(), 0700) == 0) {
    ::chmod(path.c_str(), 0700);
  } else if (errno != EEXIST) {
    return errorOf("runtime folder", errno, "cannot create " + path);
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return errorOf("runtime folder", errno, "cannot examine " + path);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700) {
    return errorOf("runtime folder", EACCES, path + " is not our own folder with mode 0700");
  }
  return path;
}

// --- mutex ----------------------------------------------------------------

SystemExpected<NamedMutex> NamedMutex::Open(std::string_view name) {
  auto fd = openObjectFile(name, ".mutex", true);
  if (!fd.ok()) return fd.error();
  return NamedMutex(*fd);
}

NamedMutex::~NamedMutex() {
  close();
}

void NamedMutex::close() {
  if (state_.handle < 0) return;
  Release();
  ::close(static_cast<int>(state_.handle));
  state_ = {};
}

bool NamedMutex::Wait(std::chrono::milliseconds timeout) {
  if (state_.handle < 0) return false;
  if (state_.owned) return true;
  const auto deadline = Clock::now() + timeout;
  auto pauseFor = std::chrono::milliseconds(1);
  // flock has no timed wait: poll without blocking, backing off to 10 ms.
  while (true) {
    if (retryingFlock(static_cast<int>(state_.handle), LOCK_EX | LOCK_NB) == 0) {
      state_.owned = true;
      return true;
    }
    if (errno != EWOULDBLOCK) return false;
    auto now = Clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(pauseFor, deadline - now));
    pauseFor = std::min(pauseFor * 2, std::chrono::milliseconds(10));
  }
}

void NamedMutex::Release() {
  if (state_.handle < 0 || !state_.owned) return;
  retryingFlock(static_cast<int>(state_.handle), LOCK_UN);
  state_.owned = false;
}

// --- event ----------------------------------------------------------------

SystemExpected<NamedEvent> NamedEvent::Create(std::string_view name, EventReset reset,
                                              bool initiallySet) {
  auto opened = openObjectFile(name, ".event", true);
  if (!opened.ok()) return opened.error();
  base::OwnedFd fd(*opened);
  auto alone = holdAlone(fd.get());
  if (!alone.ok()) return alone.error();
  // New, or left by a process that is gone: start it afresh.
  if (*alone && (::ftruncate(fd.get(), 0) != 0 || ::ftruncate(fd.get(), sizeof(EventWords)) != 0)) {
    return errorOf("open", errno, "cannot size an event");
  }
  auto view = mapEventOf(fd.get());
  if (!view.ok()) return view.error();
  if (*alone) {
    auto* words = static_cast<EventWords*>(*view);
    std::atomic_ref<std::uint32_t>(words->manual).store(reset == EventReset::Manual ? 1 : 0);
    stateOf(words).store(initiallySet ? 1 : 0);
    retryingFlock(fd.get(), LOCK_SH);
  }
  return NamedEvent(fd.release(), *view, !*alone);
}

SystemExpected<NamedEvent> NamedEvent::OpenExisting(std::string_view name) {
  auto opened = openObjectFile(name, ".event", false);
  if (!opened.ok()) return opened.error();
  base::OwnedFd fd(*opened);
  auto alone = holdAlone(fd.get());
  if (!alone.ok()) return alone.error();
  if (*alone)
    return errorOf("open", ENOENT, "no live holder of the event");  // a leftover, not an event
  auto view = mapEventOf(fd.get());
  if (!view.ok()) return view.error();
  return NamedEvent(fd.release(), *view, true);
}

NamedEvent::~NamedEvent() {
  close();
}

void NamedEvent::close() {
  if (state_.word != nullptr) ::munmap(state_.word, sizeof(EventWords));
  if (state_.handle >= 0) ::close(static_cast<int>(state_.handle));
  state_ = {};
}

void NamedEvent::Set() {
  if (state_.word == nullptr) return;
  auto* words = static_cast<EventWords*>(state_.word);
  bool manual = std::atomic_ref<std::uint32_t>(words->manual).load() != 0;
  stateOf(words).store(1);
  futex(&words->state, FUTEX_WAKE, manual ? INT_MAX : 1, nullptr);
}

void NamedEvent::Reset() {
  if (state_.word != nullptr) stateOf(state_.word).store(0);
}

bool NamedEvent::Wait(std::chrono::milliseconds timeout) {
  if (state_.word == nullptr) return false;
  auto* words = static_cast<EventWords*>(state_.word);
  const bool manual = std::atomic_ref<std::uint32_t>(words->manual).load() != 0;
  const auto deadline = Clock::now() + timeout;
  auto state = stateOf(words);
  while (true) {
    if (manual) {
      if (state.load() == 1) return true;
    } else {
      std::uint32_t expected = 1;
      if (state.compare_exchange_strong(expected, 0)) return true;
    }
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return false;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    // The word is shared between processes: no private futex.
    futex(&words->state, FUTEX_WAIT, 0, &ts);
  }
}

// --- section --------------------------------------------------------------

std::string SharedSection::SystemName(std::string_view name) {
  return "/oskel-" + std::to_string(::geteuid()) + "-" + ObjectFileName(name);
}

SystemExpected<SharedSection> SharedSection::Create(std::string_view name, std::size_t size) {
  const std::string systemName = SystemName(name);
  // A few rounds at most: a round restarts only when the last holder of the
  // old object removed its name between our open and our lock.
  for (int round = 0; round < 4; ++round) {
    base::OwnedFd fd(::shm_open(systemName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.ok()) {
      ::fchmod(fd.get(), 0600);  // whatever the umask made of it
    } else if (errno == EEXIST) {
      fd = base::OwnedFd(::shm_open(systemName.c_str(), O_RDWR | O_CLOEXEC, 0));
      if (!fd.ok() && errno == ENOENT) continue;
    }
    if (!fd.ok()) return errorOf("open", errno, "cannot open " + systemName);
    if (auto refused = checkSection(fd.get(), systemName, std::nullopt)) return *refused;
    auto alone = holdAlone(fd.get());
    if (!alone.ok()) return alone.error();
    base::OwnedFd check(::shm_open(systemName.c_str(), O_RDONLY | O_CLOEXEC, 0));
    if (!check.ok() || !sameObject(fd.get(), check.get())) continue;
    if (*alone) {
      if (::ftruncate(fd.get(), 0) != 0 || ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
        return errorOf("open", errno, "cannot size " + systemName);
      }
    } else if (auto refused = checkSection(fd.get(), systemName, size)) {
      return *refused;
    }
    void* view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (view == MAP_FAILED) return errorOf("map", errno, "cannot map " + systemName);
    if (*alone) retryingFlock(fd.get(), LOCK_SH);
    return SharedSection(fd.release(), view, size, !*alone, systemName);
  }
  return errorOf("open", EAGAIN, "cannot settle on " + systemName);
}

SystemExpected<SharedSection> SharedSection::OpenExisting(std::string_view name, std::size_t size,
                                                          bool readOnly) {
  const std::string systemName = SystemName(name);
  base::OwnedFd fd(::shm_open(systemName.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC, 0));
  if (!fd.ok()) return errorOf("open", errno, "cannot open " + systemName);
  if (auto refused = checkSection(fd.get(), systemName, size)) return *refused;
  auto alone = holdAlone(fd.get());
  if (!alone.ok()) return alone.error();
  if (*alone) return errorOf("open", ENOENT, "no live holder of " + systemName);
  void* view =
      ::mmap(nullptr, size, readOnly ? PROT_READ : PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (view == MAP_FAILED) return errorOf("map", errno, "cannot map " + systemName);
  return SharedSection(fd.release(), view, size, true, systemName);
}

SharedSection::~SharedSection() {
  close();
}

void SharedSection::close() {
  State state = std::exchange(state_, {});
  if (state.view != nullptr) ::munmap(state.view, state.size);
  if (state.handle < 0) return;
  int fd = static_cast<int>(state.handle);
  // The last holder removes the name, unless it already names a newer object.
  if (retryingFlock(fd, LOCK_EX | LOCK_NB) == 0) {
    int check = ::shm_open(state.systemName.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (check >= 0) {
      if (sameObject(fd, check)) ::shm_unlink(state.systemName.c_str());
      ::close(check);
    }
  }
  ::close(fd);
}

}  // namespace oskel::common
