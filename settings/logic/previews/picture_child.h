#pragma once
// A picture child of the island program ("--previews", "--boards") as the
// settings program sees it: started without a shell in a session of its own,
// so that it finishes its sets when the window closes, its exit read by
// polling (a pidfd on Linux, through
// common::EngineProcess). It is waited for however long it draws: it runs
// below normal priority, so a busy machine keeps it drawing for many
// minutes, and one ended on a clock would leave its pictures undrawn
// however often it were asked again.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/dispatch/dispatcher_queue.h"

namespace oskel::settings {

class PictureChild {
 public:
  // Released when it goes, not ended: a run left behind still fills the cache.
  virtual ~PictureChild() = default;
  virtual std::int32_t Pid() const = 0;
  // None while it runs.
  virtual std::optional<int> ExitCode() = 0;

  // Starts `program` with `arguments` (each its own element, no shell) in
  // `folder`; throws when it cannot.
  using Starter = std::function<std::unique_ptr<PictureChild>(
      const std::string& program, const std::vector<std::string>& arguments,
      const std::string& folder)>;

  // The repeating timer that watches running children: `poll` every
  // `seconds` on the queue, for as long as `alive` lives.
  static std::shared_ptr<common::DispatcherQueueTimer> PollTimer(common::DispatcherQueue& queue,
                                                                 double seconds,
                                                                 std::weak_ptr<bool> alive,
                                                                 std::function<void()> poll);

  // The real child: the island program in a session of its own, below
  // normal priority, its streams on the null device.
  static std::unique_ptr<PictureChild> StartProcess(const std::string& program,
                                                    const std::vector<std::string>& arguments,
                                                    const std::string& folder);
};

}  // namespace oskel::settings
