#pragma once
// The scenario run modes: listing the synthetic scenarios, playing one as
// display frames (in real time or at once, once or looping), and writing the
// sample scenarios as JSON-line files.

#include <functional>
#include <memory>
#include <string>

#include "base/time.h"
#include "engine/main/console.h"
#include "engine/main/stop_control.h"

namespace oskel::engine {

struct ScenarioPlayback {
  LineOutput& output;
  MessageOutput& errors;
  // Started when playback listens to standard input.
  std::shared_ptr<LineInput> input;
  std::function<base::Instant()> clock = base::now;

  // Each name, a tab and its summary; exit code 0 (or 0 at once when the
  // output fails).
  int listScenarios();
  // Answers the exit code: 2 for an unknown name, else 0.
  int play(const std::string& name, bool fast, bool loop, bool listenToStdin);
  // Answers 0 when every sample file was written, 1 (with a message) else.
  int writeSamples(const std::string& folder);
};

}  // namespace oskel::engine
