// The program log on a small disk of its own: a 2 MB tmpfs, mounted where
// the test may mount (as root), else skipped.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/scratch_folder.h"
#include "common/log/program_log.h"

namespace oskel::common {
namespace {
namespace fs = std::filesystem;

struct SmallDisk {
  base::testing::ScratchFolder scratch;
  std::string path = scratch / "disk";
  bool mounted = false;
  SmallDisk() {
    fs::create_directories(path);
    mounted = geteuid() == 0 && mount("tmpfs", path.c_str(), "tmpfs", 0, "size=2m") == 0;
  }
  ~SmallDisk() {
    if (mounted) umount2(path.c_str(), MNT_DETACH);
  }
};

TEST(ProgramLogOnASmallDisk, AFullDiskKeepsThePreviousLog) {
  SmallDisk disk;
  if (!disk.mounted) GTEST_SKIP() << "no tmpfs to mount here";
  fs::create_directories(disk.path + "/Logs");
  const std::string earlier(1'200'000, 'e');
  { std::ofstream(disk.path + "/Logs/oskel.log", std::ios::binary) << earlier; }
  {
    // The rest of the disk is taken.
    std::ofstream fill(disk.path + "/fill", std::ios::binary);
    const std::string block(4096, 'f');
    for (int i = 0; i < 1024 && fill; ++i) fill << block << std::flush;
  }
  std::vector<std::string> said;
  ProgramLog log(nullptr, nullptr, [&](const std::string& text) { said.push_back(text); });
  log.Open(disk.path);
  log.Line("nowhere to go");
  log.Close();
  EXPECT_EQ(fs::file_size(disk.path + "/Logs/oskel.1.log"), earlier.size());
  // The empty new log is not left unexplained.
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("cannot be written"), std::string::npos) << said[0];
}

}  // namespace
}  // namespace oskel::common
