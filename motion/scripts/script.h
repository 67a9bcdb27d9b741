#pragma once
// Scripts: a named, timed list of engine updates, pointer moves, clicks,
// settings changes and hires, played through a fresh `Stage` exactly as the
// island host would play them. Deterministic: no clock, no threads.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/link/island_frame.h"
#include "common/link/island_tracker.h"
#include "motion/stage/pointer_target.h"
#include "motion/stage/stage.h"
#include "motion/stage/stage_settings.h"

namespace oskel::motion {

// A script that cannot be built or read; the message names the culprit.
class ScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct UpdateStep {
  double T = 0;
  common::IslandUpdate Update;
  bool operator==(const UpdateStep&) const = default;
};
struct PointStep {
  double T = 0;
  PointerTarget Target;
  bool operator==(const PointStep&) const = default;
};
struct ClickStep {
  double T = 0;
  PointerTarget Target;
  bool operator==(const ClickStep&) const = default;
};
struct ConfigureStep {
  double T = 0;
  StageSettings Settings;
  bool operator==(const ConfigureStep&) const = default;
};
struct HireStep {
  double T = 0;
  std::string PackId;
  bool operator==(const HireStep&) const = default;
};

using Step = std::variant<UpdateStep, PointStep, ClickStep, ConfigureStep, HireStep>;

double TimeOf(const Step& step);
// "PointStep { T = 0.5, Target = character t-b }"; numbers invariant.
std::string toString(const Step& step);

// Recorded engine frames with the engine run each came from.
using RecordedFrames = std::vector<std::pair<common::Frame, std::int32_t>>;

class Script {
 public:
  // Files larger than this are refused; lines past the count are not read.
  static constexpr std::uintmax_t kMaxSampleBytes = 256ull * 1024 * 1024;
  static constexpr std::size_t kMaxSampleLines = 1000000;

  Script(std::string name, std::string source, StageSettings settings)
      : Name(std::move(name)), Source(std::move(source)), Settings(std::move(settings)) {}

  std::string Name;
  std::string Source;
  StageSettings Settings;
  std::vector<Step> Steps;
  std::vector<double> ProbeTimes;
  double Duration = 0;

  using Probe = std::function<void(Stage& stage, double t)>;

  // A script of recorded frames: one step per update the tracker makes, at
  // the frame's time from the first frame; it lasts `tail` past the last.
  static Script FromFrames(std::string name, std::string source, const RecordedFrames& frames,
                           StageSettings settings, double tail);
  // The engine frames among the lines of a file (run 1). Lines that are not
  // frames are skipped; throws ScriptError when the file cannot be read.
  static RecordedFrames ReadSample(const std::string& path);
  // Plays the script through a new Stage with its journal on; samples at the
  // given times and calls `probe` at the script's probe times.
  static std::unique_ptr<Stage> Run(const Script& script,
                                    const std::vector<double>& sampleTimes = {},
                                    const Probe& probe = nullptr);
};

}  // namespace oskel::motion
