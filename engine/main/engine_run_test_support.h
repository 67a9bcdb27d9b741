#pragma once
// The real oskel-engine program run as the island runs it, for the tests of
// the program: started directly (no shell), the state root in its
// environment, its standard output and error in files, its standard input a
// pipe the test writes (or an empty input). A test waits for what the engine
// wrote, never for a fixed time; every wait has a generous bound so that a
// fault ends the run instead of hanging it (the bound decides nothing when
// all is well).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/test_platform.h"
#include "engine/core/access/test_child.h"

namespace oskel::engine::testing {

inline constexpr int kEngineWaitLimitSeconds = 120;

inline std::string readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct EngineRun {
  int code = -1;  // -1: the engine was killed at the run's bound
  std::string out;
  std::string err;
  // The engine ended while its input was still open (it did not wait for
  // the writer to go).
  bool endedWithInputOpen = false;

  std::vector<std::string> lines() const {
    std::vector<std::string> v;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  }
};

// The running engine as a test's input script sees it.
class RunningEngine {
 public:
  RunningEngine(base::testing::ChildProcess& process, std::filesystem::path output)
      : process_(process), output_(std::move(output)) {}

  void write(const std::string& bytes) { process_.writeInput(bytes); }
  void closeInput() {
    process_.closeInput();
    inputClosed_ = true;
  }
  bool inputClosed() const { return inputClosed_; }
  std::string output() const { return readWholeFile(output_); }
  // Waits until a line of the output matches `pattern` (ECMAScript); false
  // at the bound.
  bool waitForLine(const std::string& pattern, int seconds = kEngineWaitLimitSeconds) const {
    const std::regex re(pattern);
    return waitFor(
        [&] {
          std::istringstream in(output());
          for (std::string line; std::getline(in, line);) {
            if (std::regex_search(line, re)) return true;
          }
          return false;
        },
        seconds);
  }
  // Waits until `done` holds for the whole output so far.
  bool waitForOutput(const std::function<bool(const std::string&)>& done,
                     int seconds = kEngineWaitLimitSeconds) const {
    return waitFor([&] { return done(output()); }, seconds);
  }

 private:
  base::testing::ChildProcess& process_;
  std::filesystem::path output_;
  bool inputClosed_ = false;
};

// What a test feeds the engine; without one the engine's input is empty.
using EngineInput = std::function<void(RunningEngine&)>;

// Says "stop" once a line of the engine's output matches `pattern`.
inline EngineInput stopOnceSeen(std::string pattern) {
  return [pattern = std::move(pattern)](RunningEngine& engine) {
    engine.waitForLine(pattern);
    engine.write("stop\n");
  };
}

// Runs the engine in `dir` with `dir`/state as its state root and `dir`/tmp
// as its temporary folder (unless `environment` names one), so that what an
// engine the test kills leaves there goes with `dir`. The input script runs
// while the engine does; the input stays open after it unless the script
// closed it. The engine is killed when it has not ended `timeoutSeconds`
// after the script.
inline EngineRun runEngine(const std::filesystem::path& dir,
                           const std::vector<std::string>& arguments, const EngineInput& input = {},
                           std::vector<std::pair<std::string, std::string>> environment = {},
                           int timeoutSeconds = 60) {
  environment.emplace_back("OSKEL_STATE_ROOT", (dir / "state").string());
  if (std::none_of(environment.begin(), environment.end(),
                   [](const auto& variable) { return variable.first == "TMPDIR"; })) {
    std::filesystem::create_directories(dir / "tmp");
    environment.emplace_back("TMPDIR", (dir / "tmp").string());
  }
  const auto output = dir / "out.txt";
  const auto errors = dir / "err.txt";
  base::testing::ChildProcess engine({.program = OSKEL_ENGINE_PROGRAM,
                                      .arguments = arguments,
                                      .workingFolder = dir.string(),
                                      .environment = std::move(environment),
                                      .outputFile = output.string(),
                                      .errorFile = errors.string(),
                                      .inputPipe = static_cast<bool>(input)});
  EngineRun run;
  EXPECT_GT(engine.pid(), 0) << "the engine did not start: " << engine.startFailure();
  if (engine.pid() <= 0) return run;
  RunningEngine running(engine, output);
  if (input) input(running);
  const auto code = engine.waitForExit(timeoutSeconds);
  run.endedWithInputOpen = code.has_value() && input && !running.inputClosed();
  if (code) {
    run.code = *code;
  } else {
    engine.kill();
    ADD_FAILURE() << "the engine did not end within " << timeoutSeconds << " s";
  }
  run.out = readWholeFile(output);
  run.err = readWholeFile(errors);
  return run;
}

}  // namespace oskel::engine::testing
