/*
 * Turns named synthetic scenarios into a listing, a stream of display frames or sample files.
 * Playback sends each step's panel through a frame builder and the codec to the output, while
 * sample writing codes the scenario's own frames and saves them. A closed output counts as a
 * normal end with exit code 0; an unknown name or a failed file write gives a message and a
 * non-zero code.
 */
#include "engine/main/scenario_playback.h"

#include "base/file_io.h"
#include "engine/core/frames/display_frame_builder.h"
#include "engine/core/frames/display_scenario.h"

namespace oskel::engine {

int ScenarioPlayback::listScenarios() {
  for (const std::string& name : DisplayScenario::names()) {
    std::optional<DisplayScenario> s = DisplayScenario::named(name, DisplayScenario::start);
    if (!s) continue;  // every listed name has a scenario
    if (!output.emit(name + "\t" + s->summary)) return 0;
  }
  return 0;
}

int ScenarioPlayback::play(const std::string& name, bool fast, bool loop, bool listenToStdin) {
  std::optional<DisplayScenario> scenario = DisplayScenario::named(name, DisplayScenario::start);
  if (!scenario) {
    errors.write("unknown scenario " + name + "; see --list-scenarios\n");
    return 2;
  }
  // One builder for the whole run: sequence numbers keep counting up when
  // the scenario loops.
  DisplayFrameBuilder builder(DisplayScenario::registry(), DisplayScenario::environment());
  // Held by shared pointer and given to the input only when playback could outlast a single fast
  // pass, which ends by itself.
  auto stop = std::make_shared<StopControl>();
  bool singleFastPass = fast && !loop;
  if (listenToStdin && !singleFastPass && input) stop->listen(input);

  // True when playback must end: a stop request (fast: the flag; real time:
  // the signal while waiting until `target`).
  auto stopRequested = [&](base::Instant target) {
    if (fast) return stop->stopped();
    // This wait also paces real-time playback: running out at the target time means the step is
    // due.
    if (stop->signal().wait(target - clock())) {
      // Raised again so that the stop request still stands after this wait has seen it.
      stop->signal().signal();
      return true;
    }
    return false;
  };

  // A fast run starts from a fixed instant, so its frame times do not depend on when it is run.
  base::Instant base = fast ? DisplayScenario::start : clock();
  for (;;) {
    // Made anew for each pass, because the scenario is built around its base time, which moves on
    // by one duration per loop.
    std::optional<DisplayScenario> pass = DisplayScenario::named(name, base);
    for (const DisplayScenario::Step& step : pass->steps) {
      if (stopRequested(base + step.at)) return 0;
      // The builder may answer nothing for a step; then no line is written and playback goes on.
      if (std::optional<DisplayFrame> frame = builder.next(step.panel)) {
        base::Expected<std::string> line = DisplayFrameCodec::line(*frame);
        // A frame that cannot be coded is skipped here, whereas writeSamples gives up on one.
        if (line && !output.emit(*line)) return 0;
      }
    }
    base = base + pass->duration;
    if (!loop) {
      // Real-time playback lasts for the scenario's full duration, beyond its last step. The
      // answer is not needed, since both outcomes return 0.
      if (!fast) stopRequested(base);
      return 0;
    }
    // Checked between passes too, so a stop takes effect before the next pass is built.
    if (stopRequested(base)) return 0;
  }
}

int ScenarioPlayback::writeSamples(const std::string& folder) {
  // The first failure ends the run with 1; sample files finished before it stay on disk.
  auto fail = [&](const std::string& why) {
    errors.write("could not write samples: " + why + "\n");
    return 1;
  };
  if (base::Status made = base::createDirectories(folder); !made) return fail(made.error().message);
  for (const std::string& name : DisplayScenario::sampleNames()) {
    std::optional<DisplayScenario> s = DisplayScenario::named(name, DisplayScenario::start);
    if (!s) return fail("no scenario " + name);
    std::string text;
    for (const DisplayFrame& frame : s->frames()) {
      base::Expected<std::string> line = DisplayFrameCodec::line(frame);
      if (!line) return fail(line.error().message);
      text += *line;
      text += '\n';
    }
    // A scenario without frames still gives a file holding one line end, not an empty file.
    if (text.empty()) text.push_back('\n');
    std::string path = folder + "/" + name + ".jsonl";
    if (base::Status written = base::writeFileInPlace(path, text); !written)
      return fail(written.error().message);
  }
  return 0;
}

}  // namespace oskel::engine
