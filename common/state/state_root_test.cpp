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

// The same cases in each system's own paths.
struct ResolvePaths {
  const char* appData;     // the application folder's parent...
  const char* appFolder;   // ...and the folder in it
  const char* override;    // a full override with ".." and a trailing slash...
  const char* overridden;  // ...made full and normal, with "/"
  const char* root;        // the file system's root, which keeps its slash
  const char* fullRoot;
};
#ifdef _WIN32
constexpr ResolvePaths kPaths{"C:\\Users\\u\\AppData\\Local",
                              "C:\\Users\\u\\AppData\\Local/Oskel",
                              "C:\\srv\\test\\..\\state\\",
                              "C:/srv/state",
                              "C:\\",
                              "C:/"};
#else
constexpr ResolvePaths kPaths{"/home/u/.local/share",
                              "/home/u/.local/share/Oskel",
                              "/srv/test/../state/",
                              "/srv/state",
                              "/",
                              "/"};
#endif

TEST(StateRoot, ResolveTakesAFullOverrideElseTheApplicationFolder) {
  EXPECT_EQ(StateRoot::Resolve(std::nullopt, kPaths.appData), (StateRoot{kPaths.appFolder, false}));
  EXPECT_EQ(StateRoot::Resolve(std::string(), kPaths.appData),
            (StateRoot{kPaths.appFolder, false}));
  EXPECT_EQ(StateRoot::Resolve(std::string(kPaths.override), kPaths.appData),
            (StateRoot{kPaths.overridden, true}));
  EXPECT_EQ(StateRoot::FullPath(kPaths.root), kPaths.fullRoot);
}

}  // namespace
}  // namespace oskel::common
