#pragma once
// Films: frame-exact animations of scripted scenes made on the real island
// without its clock. Each frame runs the scene's script on a fresh stage to
// the frame's time, poses the result through the island's own binding and
// captures the island's tree; the frames become a GIF, an MP4, a contact
// sheet, optional stills and a report ending in the scene's storyboard.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "island/pictures/still.h"
#include "motion/scripts/script.h"
#include "motion/stage/stage_frame.h"

namespace oskel::island {

class IslandStage;
class IslandCast;

namespace Film {

// What a film needs of the island around it.
struct Island {
  IslandStage* Host = nullptr;
  IslandCast* Cast = nullptr;
  // Lets the island's own work run for a while (its loop's timers and posts).
  std::function<void(double seconds)> PumpFor;
  // The script of a scene name, or none; and every name it knows.
  std::function<std::optional<motion::Script>(const std::string& name)> Scene;
  std::function<std::vector<std::string>()> SceneNames;
};

// The names "acceptance" and "all" (any case) stand for the acceptance
// scenes and `all`; any other value is split at commas, trimmed, empty
// parts dropped.
std::vector<std::string> SceneList(const std::string& value, const std::vector<std::string>& all);

// Films every scene into `folder`; the number of scenes that failed or had
// a capture timeout.
int Run(const Island& island, rig::comp::ObjectRef visual, const std::vector<std::string>& scenes,
        const std::string& folder, const PictureLog& log,
        std::optional<std::pair<double, double>> frames);
bool Scene(const Island& island, Still::Grab& grab, const std::string& name,
           const std::string& folder, const PictureLog& log,
           std::optional<std::pair<double, double>> frames);
// What a sampled frame shows; equal texts look alike.
std::string Signature(const motion::StageFrame& frame, double t);
// The number of frames of a scene: 0, 1/30 s, … up to and including the end.
int FrameCount(double duration);

}  // namespace Film

}  // namespace oskel::island
