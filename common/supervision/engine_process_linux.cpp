// Linux side of the engine process: pipes, fork and exec on the spawner
// thread, a process group per engine (a session per picture child), and a
// pidfd to wait on and signal the process without racing a reused process id.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "base/current_thread.h"
#include "base/never_destroyed.h"
#include "base/owned_fd.h"
#include "common/supervision/engine_process.h"

extern char** environ;

namespace oskel::common {

const bool EngineProcess::kNamesIgnoreCase = false;
const char* const EngineProcess::kProgramExtension = "";

std::vector<std::string> EngineProcess::OwnEnvironment() {
  std::vector<std::string> entries;
  for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
  return entries;
}

namespace {

using base::OwnedFd;

std::string failureText(int code) {
  return std::string("system_error: ") + std::strerror(code);
}

// The process as the kernel knows it, shared by the process object, its job
// and the spawner's list of released processes still to be reaped. The pidfd
// stays open until the process is reaped, so its id and group are never
// another process's while anyone can still signal them.
struct ProcessHandle {
  std::mutex lock;
  pid_t pid = -1;
  OwnedFd pidfd;
  bool reaped = false;
  std::optional<std::uint32_t> terminateCode;
  // Once released, a process still running at this time is ended.
  std::optional<std::chrono::steady_clock::time_point> endBy;

  // The exit status without reaping; none while the process runs.
  std::optional<siginfo_t> PeekLocked() {
    if (reaped || !pidfd.ok()) return std::nullopt;
    siginfo_t info{};
    if (::waitid(P_PIDFD, static_cast<id_t>(pidfd.get()), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
      return std::nullopt;
    if (info.si_pid == 0) return std::nullopt;
    return info;
  }

  void KillGroupLocked() {
    if (reaped || pid <= 0) return;
    ::kill(-pid, SIGKILL);
    ::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0);
  }

  // Reaps an ended process; false while it runs.
  bool ReapLocked() {
    if (reaped) return true;
    if (!PeekLocked()) return false;
    // What the engine left in its group goes with it.
    ::kill(-pid, SIGKILL);
    siginfo_t info{};
    while (::waitid(P_PIDFD, static_cast<id_t>(pidfd.get()), &info, WEXITED) != 0 &&
           errno == EINTR) {
    }
    reaped = true;
    pidfd.reset();
    return true;
  }
};

// Moves a descriptor to 3 or above, so that the child's dup2 onto 0 to 2
// never meets one of its own sources there.
bool liftAboveStandard(OwnedFd& fd) {
  if (fd.get() > 2) return true;
  int lifted = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (lifted < 0) return false;
  fd.reset(lifted);
  return true;
}

struct SpawnRequest {
  const char* path;
  char* const* argv;
  char* const* envp;
  const char* workingFolder;
  int stdinFd, stdoutFd, stderrFd;
  ChildTie tie;
  std::promise<base::Expected<std::shared_ptr<ProcessHandle>, EngineStartError>> result;
};

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void becomeEngine(const SpawnRequest& request, int reportFd, pid_t parent) {
  auto fail = [&](int code) {
    ssize_t unused = ::write(reportFd, &code, sizeof code);
    (void)unused;
    ::_exit(127);
  };
  struct sigaction deflt {};
  deflt.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &deflt, nullptr);
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (request.tie == ChildTie::OnItsOwn) {
    // No group, session or terminal of ours: a signal to our group, our
    // session's hang-up and our death all pass it by.
    if (::setsid() < 0) fail(errno);
  } else {
    ::setpgid(0, 0);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
    // The island may have gone before the signal was asked for.
    if (::getppid() != parent) ::_exit(127);
  }
  if (::dup2(request.stdinFd, 0) < 0 || ::dup2(request.stdoutFd, 1) < 0 ||
      ::dup2(request.stderrFd, 2) < 0) {
    fail(errno);
  }
  // Nothing else of the island reaches the engine, whoever opened it.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < 65536; ++fd) {
      if (fd != reportFd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  if (request.workingFolder && ::chdir(request.workingFolder) != 0) fail(errno);
  ::execve(request.path, request.argv, request.envp);
  fail(errno);
  ::_exit(127);
}

base::Expected<std::shared_ptr<ProcessHandle>, EngineStartError> spawnNow(SpawnRequest& request) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return EngineStartError{errno, "pipe2"};
  OwnedFd reportRead(report[0]);
  OwnedFd reportWrite(report[1]);
  // Made before the fork: nothing may fail between the fork and the wait.
  auto handle = std::make_shared<ProcessHandle>();
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) return EngineStartError{errno, "fork"};
  if (pid == 0) becomeEngine(request, reportWrite.get(), parent);
  // Also here, so the group exists whichever side runs first; a child of its
  // own makes its session itself, which a group leader could not.
  if (request.tie == ChildTie::EndsWithUs) ::setpgid(pid, pid);
  reportWrite.reset();
  int code = 0;
  ssize_t got;
  while ((got = ::read(reportRead.get(), &code, sizeof code)) < 0 && errno == EINTR) {
  }
  handle->pid = pid;
  handle->pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  int openError = errno;
  if (got > 0 || !handle->pidfd.ok()) {
    if (got <= 0) ::kill(pid, SIGKILL);
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (got > 0) return EngineStartError{code, "execve"};
    return EngineStartError{openError, "pidfd_open"};
  }
  return handle;
}

// The one thread that makes engine processes. It lives as long as the
// program, because a child's parent-death signal fires when the thread that
// forked it ends. It also reaps released processes once they have ended.
class Spawner {
 public:
  Spawner() {
    std::thread([this] { Loop(); }).detach();
  }

  base::Expected<std::shared_ptr<ProcessHandle>, EngineStartError> Spawn(SpawnRequest& request) {
    auto future = request.result.get_future();
    {
      std::lock_guard guard(lock_);
      requests_.push_back(&request);
    }
    wake_.notify_one();
    return future.get();
  }

  void Adopt(std::shared_ptr<ProcessHandle> handle) {
    {
      std::lock_guard guard(lock_);
      released_.push_back(std::move(handle));
    }
    wake_.notify_one();
  }

  static Spawner& Shared() {
    static base::NeverDestroyed<Spawner> instance;
    return *instance;
  }

 private:
  void Loop() {
    base::setCurrentThreadName("oskel.spawner");
    // Signals for the process go to other threads.
    sigset_t all;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_lock guard(lock_);
    for (;;) {
      if (released_.empty()) {
        wake_.wait(guard, [&] { return !requests_.empty() || !released_.empty(); });
      } else {
        wake_.wait_for(guard, std::chrono::seconds(1), [&] { return !requests_.empty(); });
      }
      while (!requests_.empty()) {
        SpawnRequest* request = requests_.front();
        requests_.pop_front();
        guard.unlock();
        try {
          request->result.set_value(spawnNow(*request));
        } catch (...) {
          request->result.set_exception(std::current_exception());
        }
        guard.lock();
      }
      const auto now = std::chrono::steady_clock::now();
      std::erase_if(released_, [now](const std::shared_ptr<ProcessHandle>& handle) {
        std::lock_guard handleGuard(handle->lock);
        if (handle->ReapLocked()) return true;
        // Reaped at a later pass, once the signal has ended it.
        if (handle->endBy && now >= *handle->endBy) handle->KillGroupLocked();
        return false;
      });
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<SpawnRequest*> requests_;
  std::vector<std::shared_ptr<ProcessHandle>> released_;
};

}  // namespace

struct EngineJob::Impl {
  std::mutex lock;
  std::vector<std::weak_ptr<ProcessHandle>> members;
  bool closed = false;
};

EngineJob::EngineJob() : impl_(std::make_unique<Impl>()) {}
EngineJob::~EngineJob() {
  Close();
}

base::Expected<std::unique_ptr<EngineJob>, EngineStartError> EngineJob::Create() {
  return std::unique_ptr<EngineJob>(new EngineJob());
}

void EngineJob::Close() {
  std::vector<std::weak_ptr<ProcessHandle>> members;
  {
    std::lock_guard guard(impl_->lock);
    impl_->closed = true;
    members.swap(impl_->members);
  }
  for (auto& weak : members) {
    if (auto handle = weak.lock()) {
      std::lock_guard guard(handle->lock);
      handle->KillGroupLocked();
    }
  }
}

struct EngineProcess::Impl {
  std::shared_ptr<ProcessHandle> handle;
  std::atomic<bool> disposed{false};
  std::mutex inputLock;
  OwnedFd input;
  std::mutex outputLock;
  OwnedFd output;
  std::mutex errorsLock;
  OwnedFd errors;
  OwnedFd wake;  // an eventfd that ends blocked reads at `Dispose`

  StreamRead Read(std::mutex& lock, OwnedFd& fd, char* buffer, std::size_t size) {
    std::lock_guard guard(lock);
    for (;;) {
      if (!fd.ok() || disposed.load()) return StreamRead{0, true, std::nullopt};
      pollfd fds[2] = {{fd.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return StreamRead{0, true, failureText(errno)};
      }
      if (fds[1].revents != 0) return StreamRead{0, true, std::nullopt};
      ssize_t n = ::read(fd.get(), buffer, size);
      if (n > 0) return StreamRead{static_cast<std::size_t>(n), false, std::nullopt};
      if (n == 0) return StreamRead{0, true, std::nullopt};
      if (errno == EINTR || errno == EAGAIN) continue;
      if (errno == EIO || errno == EBADF) return StreamRead{0, true, std::nullopt};
      return StreamRead{0, true, failureText(errno)};
    }
  }
};

EngineProcess::EngineProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
EngineProcess::~EngineProcess() {
  Dispose();
}

base::Expected<std::int32_t, EngineStartError> EngineProcess::StartDetached(
    const std::string& path, const std::vector<std::string>& arguments,
    const std::optional<std::string>& workingFolder) {
  std::vector<std::string> argvText{path};
  argvText.insert(argvText.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText = OwnEnvironment();
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  OwnedFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null.ok()) return EngineStartError{errno, "open"};
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return EngineStartError{errno, "pipe2"};
  OwnedFd reportRead(report[0]);
  OwnedFd reportWrite(report[1]);
  int ids[2];
  if (::pipe2(ids, O_CLOEXEC) != 0) return EngineStartError{errno, "pipe2"};
  OwnedFd idRead(ids[0]);
  OwnedFd idWrite(ids[1]);
  const char* folder = workingFolder ? workingFolder->c_str() : nullptr;

  // The middle child starts a session, forks the program and ends at once, so
  // the program is nobody's child here and no zombie is left behind. It
  // reports the program's pid on one pipe, the program a failed exec on the
  // other (which closes unread when the exec works).
  pid_t middle = ::fork();
  if (middle < 0) return EngineStartError{errno, "fork"};
  if (middle == 0) {
    ::setsid();
    pid_t program = ::fork();
    if (program != 0) {
      std::int32_t id = program < 0 ? -errno : program;
      ssize_t unused = ::write(idWrite.get(), &id, sizeof id);
      (void)unused;
      ::_exit(0);
    }
    auto fail = [&](int code) {
      ssize_t unused = ::write(reportWrite.get(), &code, sizeof code);
      (void)unused;
      ::_exit(127);
    };
    struct sigaction deflt {};
    deflt.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
      if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &deflt, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::dup2(null.get(), 0) < 0 || ::dup2(null.get(), 1) < 0 || ::dup2(null.get(), 2) < 0)
      fail(errno);
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      for (int fd = 3; fd < 65536; ++fd)
        if (fd != reportWrite.get()) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    if (folder && ::chdir(folder) != 0) fail(errno);
    ::execve(argv[0], argv.data(), envp.data());
    fail(errno);
  }
  reportWrite.reset();
  idWrite.reset();
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  std::int32_t pid = 0;
  ssize_t got;
  while ((got = ::read(idRead.get(), &pid, sizeof pid)) < 0 && errno == EINTR) {
  }
  if (got != sizeof pid) return EngineStartError{ECHILD, "fork"};
  if (pid < 0) return EngineStartError{-pid, "fork"};
  int code = 0;
  while ((got = ::read(reportRead.get(), &code, sizeof code)) < 0 && errno == EINTR) {
  }
  if (got == sizeof code) return EngineStartError{code, "execve"};
  return pid;
}

base::Expected<std::unique_ptr<EngineProcess>, EngineStartError> EngineProcess::Start(
    const std::string& path, const std::vector<std::string>& arguments,
    const std::vector<EnvironmentChange>& changes, const std::optional<std::string>& workingFolder,
    EngineJob* job, ChildTie tie) {
  if (tie == ChildTie::OnItsOwn && job) return EngineStartError{EINVAL, "job"};
  OwnedFd ends[3][2];  // [stream][0 read, 1 write]
  OwnedFd null;
  if (tie == ChildTie::OnItsOwn) {
    // A pipe whose reader has gone would end a child that outlives us with
    // SIGPIPE at its next line of output.
    null.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null.ok() || !liftAboveStandard(null)) return EngineStartError{errno, "open"};
  } else {
    for (auto& pipe : ends) {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) return EngineStartError{errno, "pipe2"};
      pipe[0].reset(fds[0]);
      pipe[1].reset(fds[1]);
      if (!liftAboveStandard(pipe[0]) || !liftAboveStandard(pipe[1]))
        return EngineStartError{errno, "fcntl"};
    }
    // The engine's output pipe holds as much as the Windows side's.
    ::fcntl(ends[1][1].get(), F_SETPIPE_SZ, 65536);
  }
  OwnedFd wake(::eventfd(0, EFD_CLOEXEC));
  if (!wake.ok()) return EngineStartError{errno, "eventfd"};

  // Everything the child needs is made here: it may not allocate.
  std::vector<std::string> argvText;
  argvText.push_back(path);
  argvText.insert(argvText.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText = MergeEnvironment(OwnEnvironment(), changes, kNamesIgnoreCase);
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  const bool own = tie == ChildTie::OnItsOwn;
  SpawnRequest request{path.c_str(),
                       argv.data(),
                       envp.data(),
                       workingFolder ? workingFolder->c_str() : nullptr,
                       own ? null.get() : ends[0][0].get(),
                       own ? null.get() : ends[1][1].get(),
                       own ? null.get() : ends[2][1].get(),
                       tie,
                       {}};
  auto spawned = Spawner::Shared().Spawn(request);
  if (!spawned.ok()) return spawned.error();

  auto impl = std::make_unique<Impl>();
  impl->handle = std::move(spawned.value());
  impl->input = std::move(ends[0][1]);
  impl->output = std::move(ends[1][0]);
  impl->errors = std::move(ends[2][0]);
  impl->wake = std::move(wake);
  if (job) {
    std::lock_guard guard(job->impl().lock);
    auto& members = job->impl().members;
    std::erase_if(members, [](const std::weak_ptr<ProcessHandle>& m) { return m.expired(); });
    members.push_back(impl->handle);
    if (job->impl().closed) {
      std::lock_guard handleGuard(impl->handle->lock);
      impl->handle->KillGroupLocked();
    }
  }
  return std::unique_ptr<EngineProcess>(new EngineProcess(std::move(impl)));
}

std::int32_t EngineProcess::Pid() const {
  return impl_->handle->pid;
}

std::int32_t EngineProcess::OwnPid() {
  return static_cast<std::int32_t>(::getpid());
}

bool EngineProcess::LowerPriority() {
  return ::setpriority(PRIO_PROCESS, static_cast<id_t>(impl_->handle->pid), 10) == 0;
}

StreamRead EngineProcess::ReadOutput(char* buffer, std::size_t size) {
  return impl_->Read(impl_->outputLock, impl_->output, buffer, size);
}

StreamRead EngineProcess::ReadErrors(char* buffer, std::size_t size) {
  return impl_->Read(impl_->errorsLock, impl_->errors, buffer, size);
}

bool EngineProcess::SendStop() {
  std::lock_guard guard(impl_->inputLock);
  if (!impl_->input.ok()) return false;
  // A write to a pipe whose reader has gone raises SIGPIPE; keep it off this
  // thread for the write and take back one that the write made pending.
  sigset_t pipeOnly, old, pending;
  ::sigemptyset(&pipeOnly);
  ::sigaddset(&pipeOnly, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeOnly, &old);
  ::sigpending(&pending);
  bool wasPending = ::sigismember(&pending, SIGPIPE) == 1;
  static constexpr char kStop[] = "stop\n";
  std::size_t written = 0;
  bool ok = true;
  while (written < sizeof kStop - 1) {
    ssize_t n = ::write(impl_->input.get(), kStop + written, sizeof kStop - 1 - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      ok = false;
      if (errno == EPIPE && !wasPending) {
        timespec zero{0, 0};
        while (::sigtimedwait(&pipeOnly, nullptr, &zero) < 0 && errno == EINTR) {
        }
      }
      break;
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  impl_->input.reset();
  return ok;
}

void EngineProcess::CloseInput() {
  std::lock_guard guard(impl_->inputLock);
  impl_->input.reset();
}

bool EngineProcess::WaitForExit(Millis wait) {
  if (impl_->disposed.load()) return true;
  // A copy of the pidfd: `Dispose` on another thread may reap the process
  // and close the original while this waits.
  OwnedFd fd;
  {
    std::lock_guard guard(impl_->handle->lock);
    if (impl_->handle->reaped || !impl_->handle->pidfd.ok()) return true;
    fd.reset(::fcntl(impl_->handle->pidfd.get(), F_DUPFD_CLOEXEC, 3));
  }
  if (!fd.ok()) return false;
  auto deadline = std::chrono::steady_clock::now() + std::max(wait, Millis{0});
  for (;;) {
    auto left =
        std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now()).count();
    pollfd p{fd.get(), POLLIN, 0};
    int rc = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, 2147483647)));
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

std::optional<std::uint32_t> EngineProcess::ExitCode() {
  if (impl_->disposed.load()) return std::nullopt;
  auto& handle = *impl_->handle;
  std::lock_guard guard(handle.lock);
  auto info = handle.PeekLocked();
  if (!info) return std::nullopt;
  if (info->si_code == CLD_EXITED) return static_cast<std::uint32_t>(info->si_status);
  if (info->si_status == SIGKILL && handle.terminateCode) return *handle.terminateCode;
  return 128u + static_cast<std::uint32_t>(info->si_status);
}

void EngineProcess::Terminate(std::uint32_t code) {
  if (impl_->disposed.load()) return;
  auto& handle = *impl_->handle;
  std::lock_guard guard(handle.lock);
  if (handle.reaped) return;
  if (!handle.PeekLocked() && !handle.terminateCode) handle.terminateCode = code;
  handle.KillGroupLocked();
}

void EngineProcess::EndAfter(Millis wait) {
  std::lock_guard guard(impl_->handle->lock);
  impl_->handle->endBy = std::chrono::steady_clock::now() + wait;
}

void EngineProcess::Dispose() {
  if (impl_->disposed.exchange(true)) return;
  CloseInput();
  std::uint64_t one = 1;
  ssize_t unused = ::write(impl_->wake.get(), &one, sizeof one);
  (void)unused;
  {
    std::lock_guard guard(impl_->outputLock);
    impl_->output.reset();
  }
  {
    std::lock_guard guard(impl_->errorsLock);
    impl_->errors.reset();
  }
  bool reaped;
  {
    std::lock_guard guard(impl_->handle->lock);
    reaped = impl_->handle->ReapLocked();
  }
  // A process still running is reaped by the spawner once it ends.
  if (!reaped) Spawner::Shared().Adopt(impl_->handle);
}

}  // namespace oskel::common
