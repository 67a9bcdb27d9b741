#pragma once
// The `--previews` child run: for each job, one sheet of all the characters
// of a pack in one pose at one size, drawn by the rig in our own tree,
// captured offscreen (at most `DrawingCheck::kMostInOneView` characters at a
// time) and cut into one PNG per character, with the light measures of idle
// characters and a marker written last.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/dispatch/dispatcher_queue.h"
#include "common/packs/pack_shelf.h"
#include "island/pictures/picture_run.h"
#include "rig/comp/composition.h"

namespace oskel::rig {
class RigContext;
}

namespace oskel::island::PreviewSheets {

// The whole run; its exit code (0 all drawn, 1 a job failed, 2 arguments
// missing, 3 a number that cannot be read).
int Run(const std::vector<std::string>& arguments, const PictureLoop& loop);

// Draws one job and, on later ticks of the rig's queue, calls `say` with
// log lines and `done` with whether it was drawn, exactly once. Throws when
// the pack cannot be loaded.
void Sheet(rig::RigContext& rig, rig::comp::Compositor& compositor, common::DispatcherQueue& queue,
           const common::PackShelf& shelf, const std::string& pack, double size,
           const std::optional<std::string>& state, double scale, const std::string& outputFolder,
           std::function<void(const std::string&)> say, std::function<void(bool)> done);

}  // namespace oskel::island::PreviewSheets
