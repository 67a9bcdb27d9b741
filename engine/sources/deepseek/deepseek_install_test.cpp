/*
 * Checks the version rule on plain strings and the lookup on real files in a scratch folder.
 * package() writes an npm package there and node() makes the process record that points at it.
 * Rewritten manifests are read through a new DeepSeekInstall, since one that has already found a
 * version would answer from its cache.
 */
#include "engine/sources/deepseek/deepseek_install.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/scratch_folder.h"
#include "base/test_platform.h"

namespace oskel::engine {
namespace {

TEST(DeepSeekInstallTest, VerifiedVersions) {
  // alpha.10 shows that the number is compared by value, as text it would sort before 3.
  // 0.2.7-beta.1 passes because the pre-release part counts for 0.2.1 only.
  for (const char* v : {"0.2.1", "0.2.1-rc.1", "0.2.1-alpha.3", "0.2.1-alpha.10", "0.2.2",
                        "0.2.7-beta.1", "0.2.15"}) {
    EXPECT_TRUE(DeepSeekInstall::isVerifiedVersion(v)) << v;
  }
  // In both "" and "-" the core and the pre-release part are empty; "0.2.1-alpha." has no number
  // after the dot.
  for (const char* v : {"0.2.0", "0.2.1-alpha.2", "0.2.1-beta.5", "0.2.1-alpha.", "0.1.9", "0.3.0",
                        "1.0.0", "0.2.x", "", "-"}) {
    EXPECT_FALSE(DeepSeekInstall::isVerifiedVersion(v)) << v;
  }
}

// The start time is fixed, so the pid sets one process identity apart from another.
ProcessRecord node(std::vector<std::string> arguments, std::string executable = "/usr/bin/node",
                   std::int32_t pid = 7) {
  return ProcessRecord(ProcessIdentity{pid, base::Instant::fromUnixSeconds(1700000000)}, 1, "node",
                       std::move(executable), std::move(arguments), std::nullopt, 0);
}

class DeepSeekInstallFiles : public ::testing::Test {
 protected:
  std::string package(const std::string& json) {
    const std::string dir = folder / "lib/node_modules/@deepseek-ai/dsh";
    std::filesystem::create_directories(dir + "/lib");
    // The script has to exist, because resolve() takes the real path of the argument before it
    // compares the ending.
    std::ofstream(dir + "/lib/bin.js") << "//";
    std::ofstream(dir + "/package.json", std::ios::trunc) << json;
    return dir + "/lib/bin.js";
  }
  base::testing::ScratchFolder folder;
};

TEST_F(DeepSeekInstallFiles, NpmPackageVersionThroughALink) {
  const std::string bin = package(R"({"name":"@deepseek-ai/dsh","version":"0.2.1"})");
  if (base::testing::symbolicLinksWork()) {
    std::filesystem::create_directories(folder / "bin");
    ASSERT_TRUE(base::testing::createSymbolicLink(bin, folder / "bin/dsh"));
    DeepSeekInstall install;
    EXPECT_EQ(install.version(node({"node", folder / "bin/dsh"})), "0.2.1");
  }
  EXPECT_EQ(DeepSeekInstall().version(node({"node", bin})), "0.2.1");  // the package's own script

  package(R"({"name":"other","version":"0.2.1"})");
  DeepSeekInstall other;
  EXPECT_EQ(other.version(node({"node", bin, bin})),
            std::nullopt);  // the search ends at the first package
  package(R"({"name":"@deepseek-ai/dsh","version":")" + std::string(65, '1') + "\"}");
  EXPECT_EQ(DeepSeekInstall().version(node({"node", bin})), std::nullopt);
  package("");
  EXPECT_EQ(DeepSeekInstall().version(node({"node", bin})), std::nullopt);
  package(std::string(262145, ' '));
  // 262145 bytes is one over kMaxManifestBytes.
  EXPECT_EQ(DeepSeekInstall().version(node({"node", bin})), std::nullopt);
}

TEST_F(DeepSeekInstallFiles, DesktopHostNeedsItsOwnBundle) {
  const std::string app = folder / "DeepSeek.app";
  std::filesystem::create_directories(app + "/Contents");
  std::ofstream(app + "/Contents/Info.plist")
      << R"(<?xml version="1.0"?><plist version="1.0"><dict><key>CFBundleIdentifier</key><string>com.deepseek.dsh</string>)"
         R"(<key>CFBundleShortVersionString</key><string>0.2.3</string></dict></plist>)";
  // The entry script is not created, as the desktop route matches its path as text.
  const std::string entry = app + std::string(DeepSeekInstall::desktopEntryDirectory) + "cli.js";
  // desktopVersion() resolves the bundle before it compares, so the executable must be given under
  // the real path in case the scratch folder sits behind a link.
  const std::string inside =
      std::filesystem::canonical(app).generic_string() + "/Contents/VuzOS/DeepSeek";
  EXPECT_EQ(DeepSeekInstall().version(node({"DeepSeek", entry}, inside)), "0.2.3");
  EXPECT_EQ(DeepSeekInstall().version(node({"DeepSeek", entry}, "/usr/bin/node")), std::nullopt);
}

TEST_F(DeepSeekInstallFiles, CacheHoldsFoundVersionsOnly) {
  const std::string bin = package(R"({"name":"@deepseek-ai/dsh","version":"0.2.1"})");
  int reads = 0;
  DeepSeekInstall install([&](const std::string& p) {
    ++reads;
    return DeepSeekInstall::readSmallFile(p);
  });
  // Pids 100 to 355 fill the cache to its limit of 256 with one read each.
  for (int i = 0; i < 256; ++i)
    ASSERT_EQ(install.version(node({"node", bin}, "/usr/bin/node", 100 + i)), "0.2.1");
  EXPECT_EQ(install.version(node({"node", bin}, "/usr/bin/node", 100)), "0.2.1");
  EXPECT_EQ(reads, 256);  // cached
  (void)install.version(
      node({"node", bin}, "/usr/bin/node", 999));  // the 257th clears the cache first
  // Pid 100 went with the clearing and is read again: 256 + 1 + 1 = 258.
  EXPECT_EQ(install.version(node({"node", bin}, "/usr/bin/node", 100)), "0.2.1");
  EXPECT_EQ(reads, 258);
}

}  // namespace
}  // namespace oskel::engine
