#pragma once
// Helpers for the OpenCode tests: a queue run by hand, and process records.

#include <string>
#include <vector>

#include "engine/core/model/process.h"
#include "engine/sources/opencode/background_work.h"

namespace oskel::engine::testing {

// Work submitted to it waits until the test runs it.
class ManualQueue {
 public:
  SubmitWork submitter() {
    return [this](BackgroundWork work) { pending_.push_back(std::move(work)); };
  }
  std::size_t pending() const { return pending_.size(); }
  void runAll() {
    auto work = std::move(pending_);
    pending_.clear();
    for (auto& w : work) w();
  }

 private:
  std::vector<BackgroundWork> pending_;
};

inline ProcessRecord openCodeProcess(std::int32_t pid, double startUnix,
                                     std::vector<std::string> args = {"opencode"},
                                     std::optional<std::string> cwd = std::nullopt,
                                     std::int32_t parent = 1,
                                     std::string executable = "/usr/bin/opencode") {
  return ProcessRecord({pid, base::Instant::fromUnixSeconds(startUnix)}, parent, "opencode",
                       std::move(executable), std::move(args), std::move(cwd), 0);
}

}  // namespace oskel::engine::testing
