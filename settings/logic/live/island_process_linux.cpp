#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "base/owned_fd.h"
#include "common/supervision/process_facts.h"
#include "settings/logic/live/island_process.h"

namespace oskel::settings {
namespace {

bool readable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, timeoutMs);
  } while (rc < 0 && errno == EINTR);
  return rc > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// What the watching thread shares with the object: it may outlive the
// object when the object goes from inside the thread's own call.
struct Watch {
  base::OwnedFd process;
  base::OwnedFd wake;
  std::mutex lock;
  bool stopped = false;
};

class LinuxIslandProcess final : public IslandProcess {
 public:
  LinuxIslandProcess(std::int32_t pid, base::OwnedFd process, base::OwnedFd wake)
      : pid_(pid), watch_(std::make_shared<Watch>()) {
    watch_->process = std::move(process);
    watch_->wake = std::move(wake);
  }

  ~LinuxIslandProcess() override {
    {
      std::lock_guard hold(watch_->lock);
      watch_->stopped = true;
    }
    std::uint64_t one = 1;
    (void)!::write(watch_->wake.get(), &one, sizeof one);
    if (!thread_.joinable()) return;
    // A handler that lets go of its own watch: the thread ends by itself.
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }

  std::int32_t Pid() const override { return pid_; }
  bool Exited() const override { return readable(watch_->process.get(), 0); }

  void OnExit(std::function<void()> exited) override {
    if (thread_.joinable()) return;
    thread_ = std::thread([watch = watch_, exited = std::move(exited)] {
      pollfd p[2] = {{watch->process.get(), POLLIN, 0}, {watch->wake.get(), POLLIN, 0}};
      int rc;
      do {
        rc = ::poll(p, 2, -1);
      } while (rc < 0 && errno == EINTR);
      if (rc <= 0 || p[1].revents != 0) return;
      {
        std::lock_guard hold(watch->lock);
        if (watch->stopped) return;
      }
      exited();
    });
  }

 private:
  std::int32_t pid_;
  std::shared_ptr<Watch> watch_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<IslandProcess> IslandProcess::Open(std::int32_t pid, std::int64_t startTicks) {
  if (pid <= 0) return nullptr;
  base::OwnedFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!process.ok()) return nullptr;
  // The handle is on whatever process had the id when it was opened; its
  // start tells the island from a later process that reused the id. A
  // process that ended (a zombie still has its entry) is no island.
  auto started = common::ProcessStartTicks(pid);
  if (!started || *started != startTicks || readable(process.get(), 0)) return nullptr;
  base::OwnedFd wake(::eventfd(0, EFD_CLOEXEC));
  if (!wake.ok()) return nullptr;
  return std::make_unique<LinuxIslandProcess>(pid, std::move(process), std::move(wake));
}

}  // namespace oskel::settings
