// The island program started on state folders that fight back: a log that
// is a link or a pipe, a read-only folder, another user's folder, a full
// disk. Each start ends on time, writes nothing outside the state folder,
// says what is wrong and keeps the earlier log.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "island/program/program_test_support.h"

namespace oskel::island {
namespace {
namespace fs = std::filesystem;
using base::testing::ChildProcess;
using testing::Slurp;

enum class Hostile { LinkedLog, LinkedRolledLog, FifoLog, ReadOnly, OtherOwner, FullDisk };

struct Case {
  Hostile hostile;
  const char* name;
  bool needsRoot;    // mounts and another owner
  const char* said;  // on standard error
};

class HostileStateFolder : public ::testing::TestWithParam<Case> {};

TEST_P(HostileStateFolder, TheIslandStartsEndsAndSaysWhatIsWrong) {
  const Case& c = GetParam();
  if (c.needsRoot && geteuid() != 0) GTEST_SKIP() << "needs root to mount or to chown";
  base::testing::ScratchFolder root;
  const std::string state = root / "state";
  const std::string logs = state + "/Logs";
  const std::string outside = root / "outside.txt";
  const std::string earlier = "earlier run\r\n";
  fs::create_directories(logs);
  { std::ofstream(outside) << "not the island's\n"; }
  bool mounted = false;
  switch (c.hostile) {
    case Hostile::LinkedLog:
      fs::create_symlink(outside, logs + "/oskel.log");
      break;
    case Hostile::LinkedRolledLog:
      std::ofstream(logs + "/oskel.log", std::ios::binary) << earlier;
      fs::create_symlink(outside, logs + "/oskel.1.log");
      break;
    case Hostile::FifoLog:
      ASSERT_TRUE(base::testing::createFifo(logs + "/oskel.log"));
      break;
    case Hostile::ReadOnly:
      ASSERT_EQ(mount("tmpfs", state.c_str(), "tmpfs", MS_RDONLY, "size=1m"), 0);
      mounted = true;
      break;
    case Hostile::OtherOwner:
      std::ofstream(logs + "/oskel.log", std::ios::binary) << earlier;
      ASSERT_EQ(chown(state.c_str(), 65534, 65534), 0);
      break;
    case Hostile::FullDisk: {
      ASSERT_EQ(mount("tmpfs", state.c_str(), "tmpfs", 0, "size=2m"), 0);
      mounted = true;
      fs::create_directories(logs);
      std::ofstream(logs + "/oskel.log", std::ios::binary) << std::string(1'200'000, 'e');
      std::ofstream fill(state + "/fill", std::ios::binary);
      const std::string block(4096, 'f');
      for (int i = 0; i < 1024 && fill; ++i) fill << block << std::flush;
      break;
    }
  }
  struct Unmount {
    std::string path;
    bool on;
    ~Unmount() {
      if (on) umount2(path.c_str(), MNT_DETACH);
    }
  } unmount{state, mounted};

  ChildProcess::Options o;
  o.program = OSKEL_ISLAND_PROGRAM;
  o.arguments = {"--no-engine", "--no-window", "--seconds", "0.5"};
  o.environment = {{"OSKEL_STATE_ROOT", state}, {"DISPLAY", ""}};
  o.errorFile = root / "err.txt";
  // The bound only ends a start that hangs; it is not what is checked.
  EXPECT_EQ(ChildProcess(o).waitForExit(120), 0) << c.name;
  std::string said = Slurp(root / "err.txt");
  EXPECT_NE(said.find(c.said), std::string::npos) << said;
  EXPECT_EQ(Slurp(outside), "not the island's\n");

  switch (c.hostile) {
    case Hostile::LinkedRolledLog:
      EXPECT_FALSE(fs::is_symlink(logs + "/oskel.1.log"));
      EXPECT_EQ(Slurp(logs + "/oskel.1.log"), earlier);
      break;
    case Hostile::OtherOwner:
      EXPECT_EQ(Slurp(logs + "/oskel.1.log"), earlier);
      EXPECT_NE(Slurp(logs + "/oskel.log")
                    .find("tray tip (start): Oskel — Nothing is saved: the state folder"),
                std::string::npos)
          << Slurp(logs + "/oskel.log");
      break;
    case Hostile::FullDisk:
      EXPECT_EQ(fs::file_size(logs + "/oskel.1.log"), 1'200'000u);
      break;
    default:
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Starts, HostileStateFolder,
    ::testing::Values(
        Case{Hostile::LinkedLog, "linked log", false, "Logs/oskel.log: it is not a regular file"},
        Case{Hostile::LinkedRolledLog, "linked rolled log", false, ""},
        Case{Hostile::FifoLog, "fifo log", false, "Logs/oskel.log: it is not a regular file"},
        Case{Hostile::ReadOnly, "read-only folder", true, "cannot be written: it is read-only"},
        Case{Hostile::OtherOwner, "other owner", true,
             "cannot be written: it belongs to another user (uid 65534)"},
        Case{Hostile::FullDisk, "full disk", true, ""}),
    [](const ::testing::TestParamInfo<Case>& info) {
      std::string name = info.param.name;
      for (char& ch : name)
        if (ch == ' ' || ch == '-') ch = '_';
      return name;
    });

}  // namespace
}  // namespace oskel::island
