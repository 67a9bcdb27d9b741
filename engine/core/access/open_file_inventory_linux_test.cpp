// The inventory against real processes of this machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/scratch_folder.h"
#include "engine/core/access/open_file_inventory.h"
#include "engine/core/access/test_child.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;

// An error ends the count, so a process that is gone gives 0.
std::size_t descriptorCount(std::int32_t pid) {
  std::error_code ec;
  std::size_t n = 0;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++n;
  }
  return n;
}

bool contains(const std::vector<std::string>& paths, const std::string& path) {
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

class OpenFileInventoryLinux : public ::testing::Test {
 protected:
  void SetUp() override {
    // The kernel reports resolved paths, so a symbolic link in the scratch path would break the
    // comparison without canonical. The space in the name checks that link text is taken whole.
    held_ = fs::canonical(dir_.path()) / "held file.jsonl";
    std::ofstream(held_) << "x";
  }
  base::testing::ScratchFolder dir_{"oskel-inventory"};
  fs::path held_;
};

TEST_F(OpenFileInventoryLinux, AChildHoldingAFileOpenIsFoundComplete) {
  // The shell keeps the file on descriptor 3 and loops so that it stays alive.
  testing::TestChild child(dir_.path(), "",
                           "exec 3<\"" + held_.string() + "\"; while :; do sleep 1; done");
  ASSERT_GT(child.pid(), 0);
  // The child's pid exists before its shell has run the redirection, hence the wait.
  ASSERT_TRUE(testing::waitFor([&] {
    auto s = OpenFileInventory::fdSnapshot(child.pid());
    return s && contains(s->paths, held_.string());
  }));
  auto snapshot = OpenFileInventory::fdSnapshot(child.pid());
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(snapshot->complete);
  WinStat st;
  ASSERT_EQ(WinPosix::stat(held_.string(), true, st), 0);
  EXPECT_TRUE(snapshot->vnodes.contains({static_cast<std::uint32_t>(st.st_dev), st.st_ino}));

  ScanFDTable table;
  // Both questions are answered from one snapshot; its completeness is what allows a firm false
  // for the next inode number.
  EXPECT_EQ(table.holdsVnode(static_cast<std::uint32_t>(st.st_dev), st.st_ino, child.pid()), true);
  EXPECT_EQ(table.holdsVnode(static_cast<std::uint32_t>(st.st_dev), st.st_ino + 1, child.pid()),
            false);
  // A file deleted while held is no longer a path, though still open.
  fs::remove(held_);
  // Asked directly, as the table would repeat the snapshot it took before the removal.
  auto after = OpenFileInventory::fdSnapshot(child.pid());
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->vnodes.contains({static_cast<std::uint32_t>(st.st_dev), st.st_ino}));
  // Searches for part of the name, because Linux adds " (deleted)" to the link text of a removed
  // file and an exact comparison would miss it.
  for (const auto& p : after->paths) EXPECT_EQ(p.find("held file.jsonl"), std::string::npos) << p;
}

TEST_F(OpenFileInventoryLinux, AProcessGoneMidWalkGivesNoSnapshot) {
  testing::TestChild child(
      dir_.path(), "",
      "exec 3<\"" + held_.string() + "\" 4<\"" + held_.string() + "\"; while :; do sleep 1; done");
  ASSERT_GT(child.pid(), 0);
  // Three standard descriptors and the two opened here make five, so the walk still has entries
  // left after the first one.
  ASSERT_TRUE(testing::waitFor([&] { return descriptorCount(child.pid()) >= 5; }));
  const std::string stat = "/proc/" + std::to_string(child.pid()) + "/stat";
  // A killed child stays listed as a zombie until its parent collects it, so state Z counts as
  // gone. The state stands two places after the last ")": in "12 (sh) Z" that is index 6, and the
  // state is at 8.
  auto gone = [&] {
    std::ifstream in(stat);
    std::string line;
    if (!std::getline(in, line)) return true;
    auto close = line.rfind(')');
    return close == std::string::npos || line.size() < close + 3 || line[close + 2] == 'Z';
  };
  OpenFileInventory::WalkOptions options;
  bool killed = false;
  // Kills the child after the first descriptor, when the walk already holds the process folder
  // open, and waits for the death so that the final look at the state must notice it.
  options.afterDescriptor = [&](std::size_t read) {
    if (read != 1) return;
    std::system(("kill -9 " + std::to_string(child.pid())).c_str());
    killed = testing::waitFor(gone, 30);
  };
  EXPECT_EQ(OpenFileInventory::snapshotWalk(child.pid(), options), std::nullopt);
  // Shows that the walk got as far as the kill and did not give up earlier for another reason.
  EXPECT_TRUE(killed);
  EXPECT_EQ(OpenFileInventory::fdSnapshot(child.pid()), std::nullopt);
  EXPECT_EQ(OpenFileInventory::fdSnapshot(0), std::nullopt);
  EXPECT_EQ(OpenFileInventory::fdSnapshot(-5), std::nullopt);
}

TEST_F(OpenFileInventoryLinux, TenThousandDescriptorsStayWithinTheCap) {
  // The shell's own limit must allow them; bash opens each on a free number.
  const fs::path script = fs::path(dir_.path()) / "many.sh";
  // The limit leaves 100 numbers beyond the 10,000 for what the shell itself holds open. If it
  // cannot be raised the script exits, and the wait below runs out and skips the test.
  std::ofstream(script) << "ulimit -n 10100 || exit 1\n"
                           "for i in $(seq 10000); do exec {fd}<\"" +
                               held_.string() +
                               "\"; done\n"
                               "while :; do sleep 1; done\n";
  // With exec, bash takes over the child's pid, so the descriptors belong to the process being
  // asked about.
  testing::TestChild child(dir_.path(), "", "exec bash \"" + script.string() + "\"");
  ASSERT_GT(child.pid(), 0);
  if (!testing::waitFor([&] { return descriptorCount(child.pid()) >= 10'000; }, 60)) {
    GTEST_SKIP() << "this machine does not allow 10,000 descriptors";
  }
  auto snapshot = OpenFileInventory::fdSnapshot(child.pid());
  ASSERT_TRUE(snapshot);
  EXPECT_FALSE(snapshot->complete);
  // Every descriptor read adds a path, even for the same file, whereas identities are a set and
  // collapse repeats.
  EXPECT_LE(snapshot->paths.size(), OpenFileInventory::maxDescriptors);
  EXPECT_LE(snapshot->vnodes.size(), OpenFileInventory::maxDescriptors);
  // Not complete: a file it does not list may still be open.
  ScanFDTable table;
  EXPECT_EQ(table.holdsVnode(1, 1, child.pid()), std::nullopt);
}

}  // namespace
}  // namespace oskel::engine
