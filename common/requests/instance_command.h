#pragma once
// The requests that later launches and the settings program send to the
// running island, and their names on the wire.

#include <optional>
#include <string>
#include <string_view>

namespace oskel::common {

// The requests that reach the running island, in order.
enum class InstanceCommand {
  Open,
  Settings,
  Dump,
  Quit,
  SettingsChanged,
  Shop,
  UpdateCheck,
  UpdateInstall,
  Demo,
  DemoEnd
};
inline constexpr InstanceCommand kAllCommands[] = {
    InstanceCommand::Open,        InstanceCommand::Settings,        InstanceCommand::Dump,
    InstanceCommand::Quit,        InstanceCommand::SettingsChanged, InstanceCommand::Shop,
    InstanceCommand::UpdateCheck, InstanceCommand::UpdateInstall,   InstanceCommand::Demo,
    InstanceCommand::DemoEnd};
// The member name ("SettingsChanged").
std::string_view toString(InstanceCommand command);
// The member name in lower case: the name of the request on the wire.
std::string EventName(InstanceCommand command);
std::optional<InstanceCommand> CommandFromEventName(std::string_view name);

}  // namespace oskel::common
