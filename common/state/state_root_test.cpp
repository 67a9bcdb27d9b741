#include "common/state/state_root.h"

#include <gtest/gtest.h>

namespace oskel::common {
namespace {

TEST(StateRoot, InstanceNamesIgnoreCaseAndTrailingSlashes) {
  const std::string expected = "Local\\Oskel.0F3BD54003EC3D63.settings-file";
  for (const char* root : {"/home/anna/.local/share/Oskel", "/HOME/ANNA/.local/share/oskel/",
                           "/home/anna/.local/share/Oskel\\//"}) {
    EXPECT_EQ(StateRoot::InstanceName(root, "settings-file"), expected) << root;
  }
  // Upper-casing is Unicode-wide, not only A to Z.
  EXPECT_EQ(StateRoot::InstanceName("/tmp/äö", "island-state"),
            "Local\\Oskel.2D27B00705919CCB.island-state");
}

TEST(StateRoot, ResolveTakesAFullOverrideElseTheApplicationFolder) {
  EXPECT_EQ(StateRoot::Resolve(std::nullopt, "/home/u/.local/share"),
            (StateRoot{"/home/u/.local/share/Oskel", false}));
  EXPECT_EQ(StateRoot::Resolve(std::string(), "/data"), (StateRoot{"/data/Oskel", false}));
  EXPECT_EQ(StateRoot::Resolve(std::string("/srv/test/../state/"), "/data"),
            (StateRoot{"/srv/state", true}));
  EXPECT_EQ(StateRoot::FullPath("/"), "/");
}

}  // namespace
}  // namespace oskel::common
