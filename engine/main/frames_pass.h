#pragma once
// What one --frames pass runs, owned together: the machine watch's
// snapshot, the task details merged into it, the display frame built from
// the result and coded as a line, and the detail refresh started from the
// snapshot as the watch gave it. The frame loop calls these parts on its
// schedule; the pass bench calls them as the loop does, so that it measures
// what the program costs.

#include <memory>
#include <string>

#include "engine/core/frames/display_frame_builder.h"
#include "engine/core/registry/project_registry.h"
#include "engine/main/frame_loop.h"
#include "engine/main/machine_watch.h"
#include "engine/sources/codex/codex_lock_holder_cache.h"
#include "engine/sources/taskdetail/task_detail_service.h"

namespace oskel::engine {

class FramesPass {
 public:
  // `home` is the user's home folder; project identities are kept in
  // `registryFile`. `notice` (optional) hears why the registry is not used
  // or a folder is not admitted.
  FramesPass(const std::string& home, const std::string& registryFile,
             ProjectRegistry::Notice notice = {});
  FramesPass(const FramesPass&) = delete;
  FramesPass& operator=(const FramesPass&) = delete;

  // The parts refer to this object, which must outlive them.
  FrameLoopParts parts();
  // Answers the Codex source's and collector's file-holder questions.
  const CodexLockHolderCache& lockHolders() const { return lockHolders_; }

 private:
  std::string home_;
  ProjectIdentityEnvironment environment_;
  std::shared_ptr<ProjectRegistry> registry_;
  DisplayFrameBuilder builder_;
  CodexLockHolderCache lockHolders_;
  std::unique_ptr<MachineWatch> watch_;
  // Built before the first scan; its lanes collect in the background, so a
  // frame shows the details of the refreshes before it.
  std::shared_ptr<TaskDetailService> details_;
};

}  // namespace oskel::engine
