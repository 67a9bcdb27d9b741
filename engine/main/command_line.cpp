/*
 * Turns the argument list into one EngineCommand by trying the modes in a fixed order: list, write
 * samples, scenario, probe, frames. Each branch strips its options from one shared
 * EngineArguments, and what is left over decides between success and the usage command. The order
 * settles mixed lines: "--probe 5 --frames" enters the probe branch and fails there on the
 * leftover "--frames".
 */
#include "engine/main/command_line.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace oskel::engine {

bool EngineArguments::take(std::string_view option) {
  auto it = std::find(arguments_.begin(), arguments_.end(), option);
  if (it == arguments_.end()) return false;
  arguments_.erase(it);
  return true;
}

std::optional<std::string> EngineArguments::value(std::string_view option, bool& valueMissing) {
  auto it = std::find(arguments_.begin(), arguments_.end(), option);
  if (it == arguments_.end()) return std::nullopt;
  // Nothing is removed here; the flag lets the caller tell an incomplete option from an absent
  // one, since both return nullopt.
  if (it + 1 == arguments_.end()) {
    valueMissing = true;
    return std::nullopt;
  }
  // Copied out first, because the erase destroys the element.
  std::string result = *(it + 1);
  arguments_.erase(it, it + 2);
  return result;
}

std::optional<double> positiveSeconds(const std::string& text) {
  // strtod skips leading blanks; the whole argument must be the number.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text.c_str(), &end);
  // For "1s" strtod stops at the "s", so `end` falls short of the text's end.
  if (end != text.c_str() + text.size()) return std::nullopt;
  // An infinite interval or duration would never wake; refuse it with NaN.
  if (!std::isfinite(v) || !(v > 0)) return std::nullopt;
  return v;
}

EngineCommand parseEngineCommand(std::vector<std::string> arguments) {
  EngineArguments args(std::move(arguments));
  // Stays at its defaults, so an error found after `c` was partly filled leaks none of those
  // fields.
  EngineCommand usage;
  EngineCommand c;
  bool missing = false;

  if (args.take("--list-scenarios")) {
    c.mode = EngineCommand::Mode::listScenarios;
    return c;  // whatever else stands on the line is ignored
  }

  if (auto folder = args.value("--write-samples", missing); folder || missing) {
    if (missing || !args.empty()) return usage;
    c.mode = EngineCommand::Mode::writeSamples;
    c.folder = *folder;
    return c;
  }

  // The name is taken before the flags: "--scenario --fast" plays a scenario called "--fast" and
  // leaves `fast` false.
  if (auto name = args.value("--scenario", missing); name || missing) {
    if (missing) return usage;
    c.fast = args.take("--fast");
    c.loop = args.take("--loop");
    c.listenToStdin = !args.take("--no-stdin");
    if (!args.empty()) return usage;
    c.mode = EngineCommand::Mode::scenario;
    c.scenario = *name;
    return c;
  }

  if (auto seconds = args.value("--probe", missing); seconds || missing) {
    if (missing) return usage;
    auto duration = positiveSeconds(*seconds);
    if (!duration || !args.empty()) return usage;
    c.mode = EngineCommand::Mode::probe;
    c.probeSeconds = *duration;
    return c;
  }

  if (args.take("--frames")) {
    if (auto interval = args.value("--interval", missing); interval || missing) {
      if (missing) return usage;
      auto v = positiveSeconds(*interval);
      if (!v || *v < kSmallestInterval) return usage;
      c.interval = *v;
    }
    if (auto duration = args.value("--duration", missing); duration || missing) {
      if (missing) return usage;
      auto v = positiveSeconds(*duration);
      if (!v) return usage;
      c.duration = *v;
    }
    c.listenToStdin = !args.take("--no-stdin");
    if (!args.empty()) return usage;
    c.mode = EngineCommand::Mode::frames;
    return c;
  }

  return usage;
}

}  // namespace oskel::engine
