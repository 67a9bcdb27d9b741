// The island's process held by a handle: the handle keeps the id from being
// reused while it is open, and it becomes signalled when the process ends.
#include <windows.h>

#include <mutex>
#include <thread>

#include "common/supervision/process_facts.h"
#include "settings/logic/live/island_process.h"

namespace oskel::settings {
namespace {

struct Watch {
  HANDLE process = nullptr;
  HANDLE wake = nullptr;
  std::mutex lock;
  bool stopped = false;
  ~Watch() {
    if (process) ::CloseHandle(process);
    if (wake) ::CloseHandle(wake);
  }
};

class WindowsIslandProcess final : public IslandProcess {
 public:
  WindowsIslandProcess(std::int32_t pid, HANDLE process, HANDLE wake)
      : pid_(pid), watch_(std::make_shared<Watch>()) {
    watch_->process = process;
    watch_->wake = wake;
  }

  ~WindowsIslandProcess() override {
    {
      std::lock_guard hold(watch_->lock);
      watch_->stopped = true;
    }
    ::SetEvent(watch_->wake);
    if (!thread_.joinable()) return;
    // A handler that lets go of its own watch: the thread ends by itself.
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }

  std::int32_t Pid() const override { return pid_; }
  bool Exited() const override {
    return ::WaitForSingleObject(watch_->process, 0) == WAIT_OBJECT_0;
  }

  void OnExit(std::function<void()> exited) override {
    if (thread_.joinable()) return;
    thread_ = std::thread([watch = watch_, exited = std::move(exited)] {
      HANDLE both[2] = {watch->process, watch->wake};
      DWORD rc = ::WaitForMultipleObjects(2, both, FALSE, INFINITE);
      if (rc != WAIT_OBJECT_0) return;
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
  HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                 static_cast<DWORD>(pid));
  if (!process) return nullptr;
  // The handle is on whatever process had the id when it was opened; its
  // start tells the island from a later process that reused the id.
  auto started = common::ProcessStartTicks(pid);
  if (!started || *started != startTicks || ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
    ::CloseHandle(process);
    return nullptr;
  }
  HANDLE wake = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!wake) {
    ::CloseHandle(process);
    return nullptr;
  }
  return std::make_unique<WindowsIslandProcess>(pid, process, wake);
}

}  // namespace oskel::settings
