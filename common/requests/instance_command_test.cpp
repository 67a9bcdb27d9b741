/*
 * Checks that each command in kAllCommands survives the trip to its wire name and back, and that
 * lookup is case-sensitive.
 */
#include "common/requests/instance_command.h"

#include <gtest/gtest.h>

namespace oskel::common {
namespace {

TEST(InstanceCommand, EventNamesRoundTrip) {
  EXPECT_EQ(EventName(InstanceCommand::SettingsChanged), "settingschanged");
  for (auto command : kAllCommands) EXPECT_EQ(CommandFromEventName(EventName(command)), command);
  EXPECT_FALSE(CommandFromEventName("Open"));
}

}  // namespace
}  // namespace oskel::common
