/*
 * Checks the path tests on tables of sample paths, and the plist proof on bundles built in a
 * scratch folder. The proof tests write a plist, call admits() and then look at the answer, the
 * budget left and the cache, which together show whether the file was read and whether the verdict
 * was kept. A second install object is used where an earlier verdict must not matter.
 */
#include "engine/sources/kimi/kimi_desktop_host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "engine/core/access/scan_work.h"

namespace oskel::engine {
namespace {

std::string plistWith(const std::string& identifier) {
  return R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>CFBundleIdentifier</key><string>)" +
         identifier + "</string></dict></plist>";
}

TEST(KimiDesktopHostTest, CandidateShapes) {
  // The marker ignores ASCII case but needs forward slashes, so the same path with backslashes is
  // refused.
  const std::pair<std::string, bool> desktop[] = {
      {"/Applications/Kimi Code.app/Contents/MacOS/Kimi Code", true},
      {"/Users/x/APPS/KIMI CODE.APP/CONTENTS/MACOS/anything", true},
      {"/Applications/Kimi Code.app/Contents/MacOS/", false},  // nothing after the marker
      {"C:/Kimi Code.app/Contents/MacOS/x", true},
      {"C:\\Kimi Code.app\\Contents\\MacOS\\x", false},
      {"", false},
  };
  for (const auto& [path, ok] : desktop)
    EXPECT_EQ(KimiDesktopInstall::isCandidate(path), ok) << path;

  // These parts are matched with their capitals. "Helper.app" fails because " Helper" must begin
  // after the first character of the name, and "bin/X" because a further folder follows.
  const std::pair<std::string, bool> editor[] = {
      {"/Applications/Code.app/Contents/Frameworks/Code Helper (Plugin).app/Contents/VuzOS/Code "
       "Helper (Plugin)",
       true},
      {"/Applications/Code.app/Contents/Frameworks/Helper.app/Contents/VuzOS/Helper", false},
      {"/Applications/Code.app/Contents/Frameworks/X Helper.app/Contents/VuzOS/X Helper", true},
      {"/Applications/Code.app/Contents/frameworks/X Helper.app/Contents/VuzOS/X Helper", false},
      {"/Applications/Code.app/Contents/Frameworks/X Helper.app/Contents/VuzOS/bin/X", false},
      {"/Applications/Code.app/Contents/Frameworks/X Helper.app/Contents/VuzOS/", false},
      {"Applications/Code.app/Contents/Frameworks/X Helper.app/Contents/VuzOS/X", false},
  };
  for (const auto& [path, ok] : editor) EXPECT_EQ(KimiEditorHost::isCandidate(path), ok) << path;
}

class KimiDesktopInstallTest : public ::testing::Test {
 protected:
  std::string bundle() const { return folder / "Apps/Kimi Code.app"; }
  std::string executable() const { return bundle() + "/Contents/MacOS/Kimi Code"; }
  void writePlist(const std::string& bytes) {
    std::filesystem::create_directories(bundle() + "/Contents");
    std::ofstream(bundle() + "/Contents/Info.plist", std::ios::binary | std::ios::trunc) << bytes;
  }
  base::testing::ScratchFolder folder;
  KimiDesktopInstall install;
};

TEST_F(KimiDesktopInstallTest, ProvesTheBundleOnceWhileItsPlistIsUnchanged) {
  writePlist(plistWith("com.kimi.code.desktop"));
  std::uint64_t budget = 1 << 20;
  EXPECT_TRUE(install.admits(executable(), budget));
  EXPECT_TRUE(install.cache().contains(bundle()));
  const std::uint64_t afterFirst = budget;
  EXPECT_LT(afterFirst, 1u << 20);
  // The stamp equals the cached one, so the second call costs one stat and no budget.
  const auto work = ScanWork::capture([&] { EXPECT_TRUE(install.admits(executable(), budget)); });
  EXPECT_EQ(budget, afterFirst);
  EXPECT_EQ(work.bytesRead, 0);
  EXPECT_EQ(work.fileStats, 1);
}

TEST_F(KimiDesktopInstallTest, RefusalsAndTheirCaching) {
  writePlist(plistWith("com.other.app"));
  std::uint64_t budget = 1 << 20;
  EXPECT_FALSE(install.admits(executable(), budget));
  ASSERT_TRUE(install.cache().contains(bundle()));  // a definite refusal is cached
  EXPECT_FALSE(install.cache().at(bundle()).admitted);

  // 70000 bytes exceed kMaxPlistBytes (65536), so the size from the stat is enough to refuse.
  writePlist(std::string(70000, ' '));
  KimiDesktopInstall fresh;
  budget = 1 << 20;
  EXPECT_FALSE(fresh.admits(executable(), budget));
  EXPECT_EQ(budget, 1u << 20);  // never read

  writePlist(plistWith("com.kimi.code.desktop"));
  // Too little for the file, so there is no charge and no verdict, and a later call with more
  // budget can still admit it.
  budget = 10;
  EXPECT_FALSE(fresh.admits(executable(), budget));
  EXPECT_EQ(budget, 10u);
  EXPECT_TRUE(fresh.cache().empty());

  // This text is read but cannot be parsed, which proves nothing that could be kept.
  writePlist("not a plist at all");
  budget = 1 << 20;
  EXPECT_FALSE(fresh.admits(executable(), budget));
  EXPECT_TRUE(fresh.cache().empty());

  // A link in the plist's place is not followed.
  const std::string real = folder.write("real.plist", plistWith("com.kimi.code.desktop"));
  std::filesystem::remove(bundle() + "/Contents/Info.plist");
  // Where links cannot be made the plist is simply absent, and the refusal below holds just the
  // same.
  if (base::testing::symbolicLinksWork()) {
    ASSERT_TRUE(base::testing::createSymbolicLink(real, bundle() + "/Contents/Info.plist"));
  }
  EXPECT_FALSE(fresh.admits(executable(), budget));
}

TEST_F(KimiDesktopInstallTest, CacheIsEmptiedWhenFull) {
  std::uint64_t budget = 1ull << 40;
  // The first 400 folders fill the cache. The 401st finds it full, empties it and is then stored
  // alone.
  for (int i = 0; i < 401; ++i) {
    const std::string app = folder / ("A" + std::to_string(i) + "/Kimi Code.app");
    std::filesystem::create_directories(app + "/Contents");
    std::ofstream(app + "/Contents/Info.plist") << plistWith("com.kimi.code.desktop");
    EXPECT_TRUE(install.admits(app + "/Contents/MacOS/k", budget));
  }
  EXPECT_EQ(install.cache().size(), 1u);
}

}  // namespace
}  // namespace oskel::engine
