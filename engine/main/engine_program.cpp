#include "engine/main/engine_program.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "engine/core/access/private_snapshot_directories.h"
#include "engine/core/access/read_only_database.h"
#include "engine/core/access/state_location.h"
#include "engine/main/command_line.h"
#include "engine/main/frame_loop.h"
#include "engine/main/frames_pass.h"
#include "engine/main/machine_watch.h"
#include "engine/main/probe_mode.h"
#include "engine/main/scenario_playback.h"

namespace oskel::engine {

namespace {

std::optional<std::string> environmentValue(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// The run modes own what they run as locals of a function that never
// returns: the process ends inside it (`endEngine`), so nothing is ever torn
// down under a worker thread that is still running.

// Ends the engine: its private folders (database snapshots, staged copies)
// go first, since the process ends without running exit handlers, theirs
// among them.
[[noreturn]] void endEngine(int code) {
  PrivateSnapshotDirectories::removeOwned();
  endProcess(code);
}

SelfReporter::Counter holderQueries(const CodexLockHolderCache& lockHolders) {
  return [&lockHolders] { return lockHolders.queries(); };
}

[[noreturn]] void runFrames(bool selfStats, double interval, std::optional<double> duration,
                            bool listenToStdin) {
  StandardOutput output;
  StandardError errors;
  // The registry's refusals are diagnostics: said with the self-report.
  ProjectRegistry::Notice notice;
  if (selfStats)
    notice = [&errors](const std::string& why) { errors.write("project registry: " + why + "\n"); };
  FramesPass pass(WindowsStateLocation::home(),
                  WindowsStateLocation::projectRegistry(WindowsStateLocation::overrideRoot()),
                  std::move(notice));
  ReadOnlyDatabase::prepareSnapshotStorage();

  auto stop = std::make_shared<StopControl>();
  if (listenToStdin) stop->listen(std::make_shared<StandardInput>());

  SelfReporter reporter(selfStats, errors, SelfReporter::liveUsage(),
                        holderQueries(pass.lockHolders()));
  FrameLoop loop(pass.parts(), output, errors, reporter, stop);
  endEngine(loop.run(interval, duration));
}

[[noreturn]] void runProbe(bool selfStats, double duration) {
  StandardOutput output;
  StandardError errors;
  CodexLockHolderCache lockHolders;  // no source asks it: the report shows 0
  SelfReporter reporter(selfStats, errors, SelfReporter::liveUsage(), holderQueries(lockHolders));
  std::unique_ptr<MachineWatch> watch = MachineWatch::forProbe(WindowsStateLocation::home());
  ProbeParts parts;
  parts.snapshot = [&watch] { return watch->snapshot(); };
  parts.samples = [&watch] { return watch->activityProbeSamples(); };
  parts.sleep = [](double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  };
  ProbeMode probe(std::move(parts), output, reporter);
  endEngine(probe.run(duration));
}

}  // namespace

void engineMain(int argc, char** argv) {
  prepareConsole();
  bool selfStats = selfStatsFrom(environmentValue);
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  EngineCommand command = parseEngineCommand(std::move(arguments));

  StandardOutput output;
  StandardError errors;
  ScenarioPlayback playback{output, errors, std::make_shared<StandardInput>()};
  switch (command.mode) {
    case EngineCommand::Mode::usage:
      errors.write(kEngineUsageText);
      endEngine(2);
    case EngineCommand::Mode::listScenarios:
      endEngine(playback.listScenarios());
    case EngineCommand::Mode::writeSamples:
      endEngine(playback.writeSamples(command.folder));
    case EngineCommand::Mode::scenario:
      endEngine(playback.play(command.scenario, command.fast, command.loop, command.listenToStdin));
    case EngineCommand::Mode::probe:
      runProbe(selfStats, command.probeSeconds);
    case EngineCommand::Mode::frames:
      runFrames(selfStats, command.interval, command.duration, command.listenToStdin);
  }
  endEngine(2);
}

}  // namespace oskel::engine
