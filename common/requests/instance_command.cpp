/*
 * Translates commands to lower-case wire names and back, with the switch as the one table of names
 * for both directions.
 */
#include "common/requests/instance_command.h"

#include "base/lowercase.h"

namespace oskel::common {

std::string_view toString(InstanceCommand command) {
  switch (command) {
    case InstanceCommand::Open:
      return "Open";
    case InstanceCommand::Settings:
      return "Settings";
    case InstanceCommand::Dump:
      return "Dump";
    case InstanceCommand::Quit:
      return "Quit";
    case InstanceCommand::SettingsChanged:
      return "SettingsChanged";
    case InstanceCommand::Shop:
      return "Shop";
    case InstanceCommand::UpdateCheck:
      return "UpdateCheck";
    case InstanceCommand::UpdateInstall:
      return "UpdateInstall";
    case InstanceCommand::Demo:
      return "Demo";
    case InstanceCommand::DemoEnd:
      return "DemoEnd";
  }
  // Reached only by a value outside the enumerators, which then reads as Open.
  return "Open";
}

std::string EventName(InstanceCommand command) {
  return base::asciiLowercased(toString(command));
}

std::optional<InstanceCommand> CommandFromEventName(std::string_view name) {
  // The match is exact: "settingschanged" finds SettingsChanged, while "Open" or an empty name
  // finds nothing. A command left out of kAllCommands could not be found.
  for (auto command : kAllCommands)
    if (EventName(command) == name) return command;
  return std::nullopt;
}

}  // namespace oskel::common
