#pragma once
// The engine program's command line: five run modes, each with its own
// options. Recognising an option removes it (and its value), so anything left
// over once the chosen mode has taken its options is an error.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oskel::engine {

// Written to standard error, in one piece, on every command-line error.
inline constexpr std::string_view kEngineUsageText =
    "usage: oskel-engine --frames [--interval <s>] [--duration <s>] [--no-stdin]\n"
    "       oskel-engine --scenario <name> [--fast] [--loop] [--no-stdin]\n"
    "       oskel-engine --list-scenarios\n"
    "       oskel-engine --write-samples <dir>\n"
    "       oskel-engine --probe <seconds>\n";

struct EngineCommand {
  enum class Mode { usage, listScenarios, writeSamples, scenario, probe, frames };
  Mode mode = Mode::usage;
  std::string folder;    // writeSamples
  std::string scenario;  // scenario
  bool fast = false;
  bool loop = false;
  bool listenToStdin = true;       // scenario, frames
  double probeSeconds = 0;         // probe
  double interval = 2.0;           // frames
  std::optional<double> duration;  // frames
  bool operator==(const EngineCommand&) const = default;
};

class EngineArguments {
 public:
  explicit EngineArguments(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {}

  // Removes the first argument equal to `option`; false when there is none.
  bool take(std::string_view option);
  // The argument after the first `option`, both removed. `valueMissing` is
  // set when the option stands last (a usage error).
  std::optional<std::string> value(std::string_view option, bool& valueMissing);
  bool empty() const { return arguments_.empty(); }

 private:
  std::vector<std::string> arguments_;
};

// The shortest time between scans: the loop's times and waits count whole
// milliseconds, and a shorter interval (say 1e-320 s) would never move the
// next deadline forward.
inline constexpr double kSmallestInterval = 0.001;

// The arguments after the program path decide the mode.
EngineCommand parseEngineCommand(std::vector<std::string> arguments);

// A whole argument read as a C-locale floating-point number that is finite and
// greater than zero; blanks, trailing characters, infinities and NaN refuse.
std::optional<double> positiveSeconds(const std::string& text);

// The self-report flag: OSKEL_ENGINE_SELF is exactly "1", or else
// OSKEL_PROBE_SELF is. `lookup` answers an environment variable.
template <typename Lookup>
bool selfStatsFrom(Lookup&& lookup) {
  std::optional<std::string> engine = lookup("OSKEL_ENGINE_SELF");
  if (engine && *engine == "1") return true;
  std::optional<std::string> probe = lookup("OSKEL_PROBE_SELF");
  return probe && *probe == "1";
}

}  // namespace oskel::engine
