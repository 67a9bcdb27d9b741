#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "island/loop/ui_loop.h"
#include "island/loop/ui_loop_core.h"

namespace oskel::island {
namespace {

int checked(int result, const char* step) {
  if (result < 0) throw std::system_error(errno, std::generic_category(), step);
  return result;
}

constexpr std::uint64_t kClockSetToken = 3;

sigset_t sessionSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

struct UiLoop::Core : UiLoopCore {
  int epoll = -1;
  int wake = -1;
  int signals = -1;
  std::uint64_t nextToken = 4;  // 1: wake, 2: signals, 3: the clock was set
  std::map<std::uint64_t, std::function<void()>> handlers;

  int clockSet = -1;  // a wall-clock timer cancelled when the clock is set or the system resumes
  std::function<double()> slept;
  double sleptBefore = 0;

  // Sees a session signal arrive while the loop's thread is busy, without
  // taking it (the loop reads it): the end is then asked at once.
  int stopWatching = -1;
  std::thread watcher;

  void WatchSignals() {
    stopWatching = checked(::eventfd(0, EFD_CLOEXEC), "eventfd");
    watcher = std::thread([this] {
      pollfd fds[2] = {{signals, POLLIN, 0}, {stopWatching, POLLIN, 0}};
      while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
      }
      if (fds[0].revents & POLLIN) endAsked = true;
    });
  }

  void StopWatching() {
    if (!watcher.joinable()) return;
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(stopWatching, &one, sizeof one);
    watcher.join();
  }

  ~Core() {
    StopWatching();
    for (int fd : {stopWatching, clockSet, signals, wake, epoll})
      if (fd >= 0) ::close(fd);
  }

  void add(int fd, std::uint64_t token) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = token;
    checked(::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev), "epoll_ctl");
  }
  void remove(int fd) { ::epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr); }

  // Armed far ahead on the wall clock: it never fires, but reading it fails
  // with ECANCELED once the clock was set, which wakes the loop.
  void ArmClockSet() {
    itimerspec spec{};
    spec.it_value.tv_sec = 4'000'000'000;  // the year 2096
    ::timerfd_settime(clockSet, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr);
  }

  // A wake-up after the system slept (a second or more since the last look).
  void CheckSlept() {
    double now = slept();
    bool woke = now - sleptBefore >= 1.0;
    sleptBefore = now;
    if (woke && resumed) resumed();
  }
};

namespace {

class LoopTimer final : public UiLoopTimerBase {
 public:
  explicit LoopTimer(std::shared_ptr<UiLoop::Core> core)
      : UiLoopTimerBase(*core), core_(std::move(core)) {
    fd_ = checked(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC), "timerfd_create");
    token_ = core_->nextToken++;
    core_->add(fd_, token_);
    core_->handlers[token_] = [this] { Fire(); };
  }
  ~LoopTimer() override {
    core_->handlers.erase(token_);
    core_->remove(fd_);
    ::close(fd_);
  }
  void Stop() override {
    running_ = false;
    Arm(-1);
  }

 private:
  // A negative delay disarms; zero still fires, one nanosecond from now.
  void Arm(double seconds) override {
    itimerspec spec{};
    if (seconds >= 0) {
      auto ns = static_cast<long long>(seconds * 1e9);
      if (ns < 1) ns = 1;
      spec.it_value.tv_sec = ns / 1'000'000'000;
      spec.it_value.tv_nsec = ns % 1'000'000'000;
    }
    ::timerfd_settime(fd_, 0, &spec, nullptr);
  }
  void Fire() {
    std::uint64_t expirations = 0;
    if (::read(fd_, &expirations, sizeof expirations) != sizeof expirations)
      return;  // stopped meanwhile
    Tick();
  }

  std::shared_ptr<UiLoop::Core> core_;
  int fd_ = -1;
  std::uint64_t token_ = 0;
};

}  // namespace

namespace {

double seconds(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

UiLoop::UiLoop(SleptClock slept) : core_(std::make_shared<Core>()) {
  // The boot-time clock runs on through a suspend, the monotonic one stops.
  core_->slept =
      slept ? std::move(slept)
            : SleptClock([] { return seconds(CLOCK_BOOTTIME) - seconds(CLOCK_MONOTONIC); });
  core_->sleptBefore = core_->slept();
  core_->epoll = checked(::epoll_create1(EPOLL_CLOEXEC), "epoll_create1");
  core_->wake = checked(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), "eventfd");
  core_->add(core_->wake, 1);
  sigset_t set = sessionSignals();
  checked(::pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0 ? 0 : -1, "pthread_sigmask");
  core_->signals = checked(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC), "signalfd");
  core_->add(core_->signals, 2);
  core_->WatchSignals();
  core_->clockSet = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  if (core_->clockSet >= 0) {
    core_->ArmClockSet();
    core_->add(core_->clockSet, kClockSetToken);
  }
}

UiLoop::~UiLoop() {
  core_->StopWatching();
}

UiLoopCore& UiLoop::Shared() const {
  return *core_;
}

bool UiLoop::TryEnqueue(std::function<void()> work) {
  if (!core_->Enqueue(std::move(work))) return false;
  // Non-blocking: a full counter still leaves the loop readable.
  std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(core_->wake, &one, sizeof one);
  return true;
}

std::shared_ptr<common::DispatcherQueueTimer> UiLoop::CreateTimer() {
  return std::make_shared<LoopTimer>(core_);
}

std::uint64_t UiLoop::Watch(int fd, std::function<void()> ready) {
  std::uint64_t token = core_->nextToken++;
  core_->add(fd, token);
  core_->handlers[token] = core_->CountingWatched(std::move(ready));
  watchedFds_[token] = fd;
  return token;
}

void UiLoop::Unwatch(std::uint64_t token) {
  auto it = watchedFds_.find(token);
  if (it == watchedFds_.end()) return;
  core_->remove(it->second);
  core_->handlers.erase(token);
  watchedFds_.erase(it);
}

void UiLoop::Turn(int timeoutMs) {
  epoll_event events[16];
  int n = ::epoll_wait(core_->epoll, events, 16, timeoutMs);
  if (n < 0) {
    if (errno == EINTR) return;
    throw std::system_error(errno, std::generic_category(), "epoll_wait");
  }
  if (n == 0) return;  // the time is up: no wake-up to count
  core_->Count(&Counts::Wakeups);
  // Whatever woke the loop, a sleep in between is noticed first.
  core_->CheckSlept();
  // Once the end is asked, what carries it out (the posted quit, the
  // session's end) comes before the timers and sources that came due
  // meanwhile; an end asked during this turn's work (a costly frame cut
  // short) leaves the rest for the next turn, which puts it first (what is
  // ready stays ready). Nothing more runs once the loop is to quit.
  const bool ending = core_->endAsked;
  if (ending)
    std::stable_partition(events, events + n,
                          [](const epoll_event& e) { return e.data.u64 == 1 || e.data.u64 == 2; });
  for (int i = 0; i < n && !core_->quit && (ending || !core_->endAsked); ++i) {
    std::uint64_t token = events[i].data.u64;
    if (token == 1) {
      std::uint64_t count = 0;
      [[maybe_unused]] auto got = ::read(core_->wake, &count, sizeof count);
      core_->RunPosted();
    } else if (token == kClockSetToken) {
      std::uint64_t expirations = 0;
      if (::read(core_->clockSet, &expirations, sizeof expirations) < 0 && errno == ECANCELED)
        core_->ArmClockSet();
    } else if (token == 2) {
      signalfd_siginfo info{};
      while (::read(core_->signals, &info, sizeof info) == sizeof info) core_->EndSession();
    } else if (auto it = core_->handlers.find(token); it != core_->handlers.end()) {
      auto handler = it->second;  // a handler may unwatch itself
      handler();
    }
  }
  core_->AfterTurn();
}

}  // namespace oskel::island
