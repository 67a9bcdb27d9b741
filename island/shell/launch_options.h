#pragma once
// The island program's command line, read leniently: nothing stops the
// program, every argument that cannot be taken becomes an entry of `Errors`.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/install/package_services.h"
#include "common/requests/instance_command.h"
#include "common/settings/settings_values.h"

namespace oskel::island {

using common::CommandFromEventName;
using common::EventName;
using common::InstanceCommand;
using common::kAllCommands;

using EnvironmentReader = std::function<std::optional<std::string>(const std::string&)>;

struct LaunchOptions {
  int Arguments = 0;
  std::optional<common::PackageActivationKind> ActivatedBy;
  bool Unregister = false;
  bool Login = false;
  bool Wait = false;
  bool NoWindow = false;
  std::optional<InstanceCommand> Command;
  int Cast = 0;
  std::vector<std::string> CastStates{"idle"};
  std::optional<int> CastHover;
  std::optional<std::string> CastPanel;
  std::optional<std::string> Still;
  std::optional<std::string> Monitor;
  std::optional<common::PlaceChoice> Place;
  double Seconds = 0;
  std::optional<std::string> LoginItem;
  std::optional<std::string> Play;
  std::optional<std::string> Film;
  std::optional<std::string> FilmOut;
  std::optional<std::pair<double, double>> FilmFrames;
  std::optional<std::string> EngineScenario;
  bool NoEngine = false;
  bool Teams = false;
  std::optional<std::string> DemoStills;
  std::vector<std::string> Errors;
  bool CastGiven = false;
  std::optional<std::string> Record;

  bool operator==(const LaunchOptions&) const = default;

  bool PerAgent() const { return !Teams; }
  bool SyntheticIsland() const { return CastGiven || Play.has_value() || Film.has_value(); }

  static LaunchOptions Parse(const std::vector<std::string>& arguments,
                             const EnvironmentReader& environment);
  LaunchOptions WithActivation(const std::optional<common::PackageActivation>& activation) const;
  LaunchOptions Lifetime(const EnvironmentReader& environment) const;
  // "--scenario <name> --loop" for a scenario under a test root, else none.
  std::vector<std::string> EngineArguments(bool testRoot) const;
  static std::optional<common::PlaceChoice> PlaceOption(std::string_view text);
  // A number in the invariant form: white space around, a sign, a decimal
  // point and an exponent allowed, no group separators.
  static std::optional<double> Number(std::string_view text);
  static std::optional<long long> Count(std::string_view text);
};

}  // namespace oskel::island
