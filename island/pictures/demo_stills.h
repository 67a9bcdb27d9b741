#pragma once
// Stills of the live island while its demonstration plays and after it
// ends: every 4 s from 2 s on, one with the pointer on the first team's
// character between 21 and 25 s, then 3 s and 6 s after the end; all on the
// grey ground and cut to one common rectangle, listed in "stills.txt".

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/dispatch/dispatcher_queue.h"
#include "island/pictures/picture.h"
#include "island/pictures/still.h"

namespace oskel::island::DemoStills {

struct Shot {
  std::string Name;  // without ".png"
  Pixels Picture;
  std::string Note;
};

// What the stills need of the stage that plays the demonstration.
struct StageSeam {
  // The stage's team identifiers, in its order.
  std::function<std::vector<std::string>()> TeamIds;
  // Points at the character of the team, or at nothing.
  std::function<void(const std::optional<std::string>& team)> Point;
};

void Start(rig::comp::ObjectRef visual, common::DispatcherQueue& queue, std::string folder,
           StageSeam stage, std::function<bool()> playing, PictureLog log,
           std::function<void()> done);
// A shot named like an earlier one replaces it, in the folder and in the
// list. Throws std::runtime_error when a file cannot be written.
void Write(const std::vector<Shot>& shots, const std::string& folder, const PictureLog& log);

}  // namespace oskel::island::DemoStills
