/*
 * Wraps an engine process as a picture child whose exit can be polled, and builds the repeating
 * timer that does the polling. Neither blocks the thread that owns the queue.
 */
#include "settings/logic/previews/picture_child.h"

#include <chrono>

#include "common/supervision/engine_process.h"

namespace oskel::settings {
namespace {

class ProcessChild final : public PictureChild {
 public:
  explicit ProcessChild(std::unique_ptr<common::EngineProcess> process)
      : process_(std::move(process)) {}
  ~ProcessChild() override { process_->Dispose(); }
  std::int32_t Pid() const override { return process_->Pid(); }
  std::optional<int> ExitCode() override {
    // A wait of zero milliseconds only asks whether the child has ended, so a timer tick can call
    // this without stalling.
    if (!process_->WaitForExit(common::Millis(0))) return std::nullopt;
    auto code = process_->ExitCode();
    // An ended child without a code gives -1, because an empty result would read as still running.
    return code ? static_cast<int>(*code) : -1;
  }

 private:
  std::unique_ptr<common::EngineProcess> process_;
};

}  // namespace

std::unique_ptr<PictureChild> PictureChild::StartProcess(const std::string& program,
                                                         const std::vector<std::string>& arguments,
                                                         const std::string& folder) {
  return std::make_unique<ProcessChild>(
      common::EngineProcess::StartPictureChild(program, arguments, folder));
}

std::shared_ptr<common::DispatcherQueueTimer> PictureChild::PollTimer(
    common::DispatcherQueue& queue, double seconds, std::weak_ptr<bool> alive,
    std::function<void()> poll) {
  auto timer = queue.CreateTimer();
  timer->SetInterval(seconds);
  timer->SetRepeating(true);
  timer->SetTick([alive = std::move(alive), poll = std::move(poll)] {
    // `poll` may refer to an owner that is gone, so it runs only while the owner's token can still
    // be locked.
    if (alive.lock()) poll();
  });
  return timer;
}

}  // namespace oskel::settings
