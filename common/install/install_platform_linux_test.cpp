#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "base/scratch_folder.h"
#include "common/install/install_platform.h"

namespace oskel::common {
namespace {

using InstallPlatform::KeptEnvironment;
using InstallPlatform::KeptVariable;

// The user's environment.d folder, read as systemd reads it for a session:
// files in name order, later assignments winning, quotes and expansions.
TEST(InstallPlatformLinux, TheUsersKeptEnvironmentIsHerEnvironmentDFolder) {
  base::testing::ScratchFolder config;
  ASSERT_EQ(::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1), 0);
  ASSERT_EQ(::setenv("OSKEL_TEST_HOME", "/home/ada", 1), 0);
  EXPECT_EQ(KeptVariable("OSKEL_STATE_ROOT", KeptEnvironment::User), std::nullopt) << "no folder";

  std::filesystem::create_directories(config / "environment.d");
  config.write("environment.d/10-oskel.conf",
               "# a test run's root, kept by mistake\n"
               "OSKEL_STATE_ROOT=/tmp/early\n"
               "  OSKEL_QUOTED = \"/srv/with blank\" \n"
               "OSKEL_SINGLE='/srv/single'\n"
               "OSKEL_BASE=${OSKEL_TEST_HOME}/oskel\n"
               "OSKEL_EXPANDED=$OSKEL_BASE/state\n"
               "OSKEL_DEFAULTED=${OSKEL_UNSET_HERE:-/fallback}\n"
               "OSKEL_ALTERNATIVE=${OSKEL_TEST_HOME:+set}${OSKEL_UNSET_HERE:+unset}\n"
               "not an assignment\n"
               "OSKEL-BAD=/x\n");
  // A later file wins; files not named *.conf are not read.
  config.write("environment.d/20-later.conf", "OSKEL_STATE_ROOT=/tmp/late\n");
  config.write("environment.d/30-ignored.txt", "OSKEL_STATE_ROOT=/tmp/ignored\n");
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"OSKEL_STATE_ROOT", "/tmp/late"}, {"OSKEL_QUOTED", "/srv/with blank"},
      {"OSKEL_SINGLE", "/srv/single"},   {"OSKEL_EXPANDED", "/home/ada/oskel/state"},
      {"OSKEL_DEFAULTED", "/fallback"},  {"OSKEL_ALTERNATIVE", "set"},
      {"OSKEL-BAD", std::nullopt},       {"OSKEL_NOT_THERE", std::nullopt},
  };
  for (const auto& [name, value] : cases)
    EXPECT_EQ(KeptVariable(name, KeptEnvironment::User), value) << name;
  // The machine's folder is another one: the user's assignments are not its.
  EXPECT_NE(KeptVariable("OSKEL_EXPANDED", KeptEnvironment::Machine), "/home/ada/oskel/state");
}

}  // namespace
}  // namespace oskel::common
