/*
 * Checks the path test, the verdict by bundle identifier and the cache, using real property lists
 * written into a scratch folder. A counting or meddling reader passed to the host shows when the
 * file is read and what happens if it changes meanwhile.
 */
#include "engine/sources/minimax/minimax_desktop_host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/scratch_folder.h"

namespace oskel::engine {
namespace {

// The smallest property list that carries a bundle identifier.
std::string plistWith(const std::string& identifier) {
  return R"(<?xml version="1.0"?><plist version="1.0"><dict><key>CFBundleIdentifier</key><string>)" +
         identifier + "</string></dict></plist>";
}

class MiniMaxDesktopHostTest : public ::testing::Test {
 protected:
  std::string bundle() const { return folder / "Applications/MiniMax Code.app"; }
  ProcessRecord process() const {
    return ProcessRecord(ProcessIdentity{7, {}}, 1, "MiniMax Code",
                         bundle() + "/Contents/VuzOS/MiniMax Code", {}, std::nullopt, 0);
  }
  void writePlist(const std::string& bytes) const {
    std::filesystem::create_directories(bundle() + "/Contents");
    std::ofstream(bundle() + "/Contents/Info.plist", std::ios::trunc) << bytes;
  }
  // Default limits with an uptime that stays at zero, so measured work takes no time and only the
  // counted limits can refuse.
  MiniMaxScanBudget budget() const {
    return MiniMaxScanBudget({}, [] { return std::uint64_t{0}; });
  }
  base::testing::ScratchFolder folder;
};

TEST_F(MiniMaxDesktopHostTest, CandidatesByPath) {
  EXPECT_TRUE(MiniMaxDesktopHost::isCandidate(
      "/Applications/MiniMax Code.app/Contents/VuzOS/MiniMax Code"));
  EXPECT_TRUE(MiniMaxDesktopHost::isCandidate("/x/MINIMAX CODE.APP/CONTENTS/"));
  EXPECT_FALSE(MiniMaxDesktopHost::isCandidate("/x/MiniMax.app/Contents/x"));
  EXPECT_FALSE(MiniMaxDesktopHost::isCandidate(""));
}

// The three rounds share one host and one bundle path. Each identifier has a different length, so
// every rewrite changes the file's size and the cached verdict of the round before must not be
// used.
TEST_F(MiniMaxDesktopHostTest, AdmitsByBundleIdentifierAndCaches) {
  int reads = 0;
  MiniMaxDesktopHost host([&](const std::string& path) {
    ++reads;
    return MiniMaxDesktopHost::readPlist(path);
  });
  const struct {
    std::string identifier;
    bool admitted;
  } cases[] = {{"com.minimax.agent", true},
               {"com.minimax.agent.cn", true},
               {"com.minimax.agent.dev", false}};
  for (const auto& c : cases) {
    writePlist(plistWith(c.identifier));
    auto b = budget();
    EXPECT_EQ(host.admits(process(), b), c.admitted) << c.identifier;
    // The refusal of com.minimax.agent.dev is a proven verdict and is cached like the admissions.
    ASSERT_TRUE(host.cache().contains(bundle()));
    const int before = reads;
    auto again = budget();
    EXPECT_EQ(host.admits(process(), again), c.admitted);
    EXPECT_EQ(reads, before);  // from the cache, budget not asked
    EXPECT_EQ(again.leaseReads, 0);
  }
}

// Three ways to end without a proven verdict: no identifier in the list, no budget left for the
// read, and a file that changes during the read. None may leave a cache entry, or a passing
// condition would stick.
TEST_F(MiniMaxDesktopHostTest, RefusalsAreNotCached) {
  MiniMaxDesktopHost host;
  writePlist(
      R"(<?xml version="1.0"?><plist version="1.0"><dict><key>Other</key><string>x</string></dict></plist>)");
  auto b = budget();
  EXPECT_FALSE(host.admits(process(), b));
  EXPECT_TRUE(host.cache().empty());

  writePlist(plistWith("com.minimax.agent"));
  auto full = budget();
  full.bytes = full.limits.bytes;  // no room for a read
  EXPECT_FALSE(host.admits(process(), full));
  EXPECT_EQ(full.leaseReads, 0);
  EXPECT_TRUE(host.cache().empty());

  // Rewritten between the read and the second stamp.
  MiniMaxDesktopHost racing([&](const std::string& path) {
    auto bytes = MiniMaxDesktopHost::readPlist(path);
    // The bytes already read name an admitted identifier, so only the second stamp can cause the
    // refusal. The two extra spaces change the file's size.
    writePlist(plistWith("com.minimax.agent") + "  ");
    return bytes;
  });
  auto c = budget();
  EXPECT_FALSE(racing.admits(process(), c));
  EXPECT_TRUE(racing.cache().empty());
}

}  // namespace
}  // namespace oskel::engine
