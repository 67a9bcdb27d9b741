/*
 * Turns the command line into a LaunchOptions value in one pass from left to right. Parse compares
 * each lowercased argument with tables of commands, flags and plain texts, and sends the values
 * that need checking through a chain of branches. A refused value adds a line to Errors and leaves
 * its member as it was, so an earlier good value or the default stands. Parse ends in Lifetime,
 * which may fill in the seconds from the environment; WithActivation and EngineArguments are
 * called separately on the result. These const methods return new values and leave the object they
 * are called on unchanged.
 */
#include "island/shell/launch_options.h"

#include <cmath>
#include <cstdlib>

#include "base/lowercase.h"
#include "base/utf8.h"
#include "common/text/invariant_number.h"
#include "island/stage/island_demo.h"
#include "rig/cast_rules.h"

namespace oskel::island {
namespace {

std::string_view trimmed(std::string_view text) {
  return base::trimWhitespaceAndNewlines(text);
}

}  // namespace

std::optional<double> LaunchOptions::Number(std::string_view text) {
  return common::InvariantNumber::Parse(text);
}

std::optional<long long> LaunchOptions::Count(std::string_view text) {
  return common::InvariantNumber::Integer(text);
}

// Case and surrounding white space don't matter, so " Bottom" is accepted. Left and right are both
// IslandPlace::Side and differ only in the edge; top and bottom carry EdgeSide::Right as well.
std::optional<common::PlaceChoice> LaunchOptions::PlaceOption(std::string_view text) {
  std::string word = base::lowercased(trimmed(text));
  using common::EdgeSide;
  using common::IslandPlace;
  if (word == "top") return common::PlaceChoice{IslandPlace::Top, EdgeSide::Right};
  if (word == "left") return common::PlaceChoice{IslandPlace::Side, EdgeSide::Left};
  if (word == "right") return common::PlaceChoice{IslandPlace::Side, EdgeSide::Right};
  if (word == "bottom") return common::PlaceChoice{IslandPlace::Bottom, EdgeSide::Right};
  return std::nullopt;
}

LaunchOptions LaunchOptions::Parse(const std::vector<std::string>& arguments,
                                   const EnvironmentReader& environment) {
  LaunchOptions o;
  // Counts every element, including values and arguments refused below: {"a", "b"} gives 2.
  o.Arguments = static_cast<int>(arguments.size());
  const std::pair<const char*, InstanceCommand> commands[] = {
      {"--open", InstanceCommand::Open}, {"--settings", InstanceCommand::Settings},
      {"--dump", InstanceCommand::Dump}, {"--quit", InstanceCommand::Quit},
      {"--shop", InstanceCommand::Shop}, {"--demo", InstanceCommand::Demo}};
  const std::pair<const char*, bool LaunchOptions::*> flags[] = {
      {"--wait", &LaunchOptions::Wait},
      {"--login", &LaunchOptions::Login},
      {"--unregister", &LaunchOptions::Unregister},
      {"--no-window", &LaunchOptions::NoWindow},
      {"--no-engine", &LaunchOptions::NoEngine}};
  const std::pair<const char*, std::optional<std::string> LaunchOptions::*> texts[] = {
      {"--monitor", &LaunchOptions::Monitor},
      {"--still", &LaunchOptions::Still},
      {"--record", &LaunchOptions::Record},
      {"--play", &LaunchOptions::Play},
      {"--film", &LaunchOptions::Film},
      {"--film-out", &LaunchOptions::FilmOut},
      {"--demo-stills", &LaunchOptions::DemoStills},
      {"--engine-scenario", &LaunchOptions::EngineScenario}};
  // A name with its own branch below must also be listed here; otherwise it is reported as unknown
  // before that branch is reached.
  const char* valued[] = {"--login-item", "--place",      "--seconds",    "--cast",
                          "--cast-hover", "--cast-panel", "--cast-state", "--film-frames"};

  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& typed = arguments[i];
    // Matching uses the lowercased key, while the unknown and missing-value messages quote the
    // argument as typed.
    const std::string key = base::lowercased(typed);
    bool known = false;
    // The last command wins: "--open --dump" leaves Dump.
    for (auto& [name, command] : commands)
      if (key == name) o.Command = command, known = true;
    for (auto& [name, member] : flags)
      if (key == name) o.*member = true, known = true;
    if (key == "--teams") o.Teams = true, known = true;
    if (key == "--agents") o.Teams = false, known = true;
    if (known) continue;

    bool takesValue = false;
    for (auto& [name, member] : texts) takesValue |= key == name;
    for (const char* name : valued) takesValue |= key == name;
    if (!takesValue) {
      o.Errors.push_back("unknown argument " + typed);
      continue;
    }
    if (i + 1 >= arguments.size()) {
      o.Errors.push_back(typed + " needs a value");
      continue;
    }
    // The next argument is the value whatever it looks like: "--still --open" stores "--open" in
    // Still and sets no command. Advancing i keeps the loop from reading the value again as a key.
    const std::string& value = arguments[++i];
    auto refuse = [&](const char* why) { o.Errors.push_back(key + " " + value + why); };

    bool text = false;
    for (auto& [name, member] : texts)
      if (key == name) o.*member = value, text = true;
    if (text) continue;

    if (key == "--login-item") {
      // Compared exactly, without lowercasing, so "ON" is refused.
      if (value == "on" || value == "off" || value == "status" || value == "setup-on" ||
          value == "setup-off")
        o.LoginItem = value;
      else
        refuse(": on, off, status, setup-on or setup-off");
    } else if (key == "--place") {
      if (auto place = PlaceOption(value))
        o.Place = place;
      else
        refuse(": top, left, right or bottom");
    } else if (key == "--seconds") {
      auto seconds = Number(value);
      // A NaN fails this comparison too. Zero passes, but Lifetime then treats it like a missing
      // value.
      if (seconds && *seconds >= 0)
        o.Seconds = *seconds;
      else
        refuse(": not a number");
    } else if (key == "--cast") {
      auto count = Count(value);
      // The range is checked while the count is still a long long, so the cast to int can't lose
      // anything. CastGiven tells "--cast 0" from no --cast at all, which SyntheticIsland relies
      // on.
      if (count && *count >= 0 && *count <= 1'000'000)
        o.Cast = static_cast<int>(*count), o.CastGiven = true;
      else
        refuse(": not a count");
    } else if (key == "--cast-hover") {
      auto index = Count(value);
      if (index && *index >= 0 && *index <= 1'000'000)
        o.CastHover = static_cast<int>(*index);
      else
        refuse(": not a place");
    } else if (key == "--cast-panel") {
      std::string tab = base::lowercased(trimmed(value));
      if (tab == "24") tab = "hours";
      if (tab == "list" || tab == "stage" || tab == "hours")
        o.CastPanel = tab;
      else
        refuse(": list, stage or hours");
    } else if (key == "--cast-state") {
      std::vector<std::string> states;
      std::string_view rest = value;
      // " think, ,Fetch," yields think and Fetch: entries are trimmed and empty ones skipped. The
      // break must come before remove_prefix, because npos + 1 wraps to 0 and would leave the rest
      // unshortened forever.
      while (true) {
        auto comma = rest.find(',');
        auto entry = trimmed(rest.substr(0, comma));
        if (!entry.empty()) states.emplace_back(entry);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
      // A word that names neither a state nor an activity would be dropped
      // later without a trace; refusing it here says so while it is typed.
      bool known = true;
      // One unknown word refuses the whole list. A list with only commas and blanks passes this
      // check, yet keeps the earlier states.
      for (const auto& state : states)
        known &= rig::CastRules::ParseState(state) || DebugInput::ActivityOf(state);
      if (!known)
        refuse(
            ": idle, think, read, edit, run, help, done, dizzy, asleep, command, fetch or search");
      else if (!states.empty())
        o.CastStates = std::move(states);
    } else if (key == "--film-frames") {
      std::string_view range = value;
      auto dash = range.find('-');
      std::optional<double> from, to;
      // Exactly one dash is allowed, so "1.5-4" gives 1.5 and 4, while "1-2-3" and numbers with a
      // minus sign leave both ends unset and are refused.
      if (dash != std::string_view::npos && range.find('-', dash + 1) == std::string_view::npos) {
        from = Number(range.substr(0, dash));
        to = Number(range.substr(dash + 1));
      }
      if (from && to && *to >= *from)
        o.FilmFrames = std::pair{*from, *to};
      else
        refuse(": A-B in seconds");
    }
  }
  // Checked after the loop, so --wait may stand before or after --quit. Its message therefore
  // follows those of the single arguments.
  if (o.Wait && o.Command != InstanceCommand::Quit) {
    o.Errors.push_back("--wait only goes with --quit");
    o.Wait = false;
  }
  return o.Lifetime(environment);
}

// A nonzero Seconds from the command line wins over the environment. An empty reader is tested
// first, since calling an empty std::function throws.
LaunchOptions LaunchOptions::Lifetime(const EnvironmentReader& environment) const {
  if (Seconds != 0 || !environment) return *this;
  auto text = environment("OSKEL_SPIKE_SECONDS");
  if (!text || text->empty()) return *this;
  auto seconds = Number(*text);
  // Written as a negated comparison so that NaN is turned away along with zero and negatives.
  // Unusable text here adds no entry to Errors.
  if (!seconds || !(*seconds > 0)) return *this;
  LaunchOptions copy = *this;
  copy.Seconds = *seconds;
  return copy;
}

// A startup task sets Login just as --login does; other kinds are only recorded in ActivatedBy and
// leave Login as it was.
LaunchOptions LaunchOptions::WithActivation(
    const std::optional<common::PackageActivation>& activation) const {
  if (!activation) return *this;
  LaunchOptions copy = *this;
  if (activation->Kind == common::PackageActivationKind::StartupTask) copy.Login = true;
  copy.ActivatedBy = activation->Kind;
  return copy;
}

std::vector<std::string> LaunchOptions::EngineArguments(bool testRoot) const {
  if (!EngineScenario || !testRoot) return {};
  return {"--scenario", *EngineScenario, "--loop"};
}

}  // namespace oskel::island
