// The island program started on state folders that fight back: a log that
// is a link or a pipe, a read-only folder, another user's folder, a full
// disk. Each island quits when asked, writes nothing outside the state folder,
// says what is wrong and keeps the earlier log. A folder it cannot write is
// left as it was: the island says so once and tries none of its files.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "island/program/program_test_support.h"

namespace oskel::island {
namespace {
namespace fs = std::filesystem;
using base::testing::ChildProcess;
using testing::Eventually;
using testing::Slurp;

// Every file under `folder` but the logs, with its bytes.
std::map<std::string, std::string> FilesBesideLogs(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    auto name = fs::relative(entry.path(), folder).string();
    if (name.starts_with("Logs")) continue;
    files[name] = entry.is_regular_file() ? Slurp(entry.path().string()) : "(folder)";
  }
  return files;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

enum class Hostile { LinkedLog, LinkedRolledLog, FifoLog, ReadOnly, OtherOwner, FullDisk };

struct Case {
  Hostile hostile;
  const char* name;
  bool needsRoot;    // mounts and another owner
  const char* said;  // on standard error
  // What shows the island past its start, and past the shop's where the
  // folder lets a shop start: a file under the test's folder, and a text in
  // it (none: the file's being there).
  const char* readyFile;
  const char* readyText;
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
  bool mounted = false, logsMounted = false;
  // Files the island would write back at once: counts of working agents
  // left by an abrupt end, and a try-on no settings window holds.
  auto seed = [&] {
    std::ofstream(state + "/agents.json", std::ios::binary)
        << R"({"v": 1, "agents": [{"client": "claude", "working": 2, "lastSeen": 1}]})";
    std::ofstream(state + "/settings.json", std::ios::binary) << R"({"tryOn": "gradient"})";
  };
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
      // Read-only but for its logs, so that what the island tries is seen.
      ASSERT_EQ(mount("tmpfs", state.c_str(), "tmpfs", 0, "size=1m"), 0);
      mounted = true;
      fs::create_directories(logs);
      seed();
      ASSERT_EQ(mount("tmpfs", state.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m"), 0);
      ASSERT_EQ(mount("tmpfs", logs.c_str(), "tmpfs", 0, "size=1m"), 0);
      logsMounted = true;
      break;
    case Hostile::OtherOwner:
      // Root writes there all the same: what the island leaves is seen.
      std::ofstream(logs + "/oskel.log", std::ios::binary) << earlier;
      seed();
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
  } unmount{state, mounted}, unmountLogs{logs, logsMounted};
  const auto before = FilesBesideLogs(state);

  ChildProcess::Options o;
  o.program = OSKEL_ISLAND_PROGRAM;
  o.arguments = {"--no-engine", "--no-window"};
  o.environment = {{"OSKEL_STATE_ROOT", state}, {"DISPLAY", ""}};
  o.errorFile = root / "err.txt";
  ChildProcess island(o);
  const std::string ready = root / c.readyFile;
  EXPECT_TRUE(Eventually([&] {
    return fs::exists(ready) && Slurp(ready).find(c.readyText) != std::string::npos;
  })) << c.readyFile
      << ": " << Slurp(ready) << "\n"
      << Slurp(root / "err.txt");
  // Ended as a user ends it, from a second launch; the bounds only end an
  // island that hangs, they are not what is checked.
  o.arguments = {"--quit", "--wait"};
  o.errorFile = root / "quit.txt";
  EXPECT_EQ(ChildProcess(o).waitForExit(testing::kEndSeconds), 0) << Slurp(root / "quit.txt");
  EXPECT_EQ(island.waitForExit(testing::kEndSeconds), 0) << c.name;
  std::string said = Slurp(root / "err.txt");
  EXPECT_NE(said.find(c.said), std::string::npos) << said;
  EXPECT_EQ(Slurp(outside), "not the island's\n");

  if (c.hostile == Hostile::ReadOnly || c.hostile == Hostile::OtherOwner) {
    EXPECT_EQ(FilesBesideLogs(state), before);
    EXPECT_EQ(Count(said, "cannot be written"), 1u) << said;
    std::string log = Slurp(logs + "/oskel.log");
    EXPECT_EQ(Count(log, "cannot be written: "), 1u) << log;
    for (const char* failed : {"not written", "could not be written", "error in settings"})
      EXPECT_EQ(Count(log, failed), 0u) << failed << "\n" << log;
  }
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
        Case{Hostile::LinkedLog, "linked log", false, "Logs/oskel.log: it is not a regular file",
             "state/Shop/state.json", ""},
        Case{Hostile::LinkedRolledLog, "linked rolled log", false, "", "state/Shop/state.json", ""},
        Case{Hostile::FifoLog, "fifo log", false, "Logs/oskel.log: it is not a regular file",
             "state/Shop/state.json", ""},
        Case{Hostile::ReadOnly, "read-only folder", true, "cannot be written: it is read-only",
             "state/Logs/oskel.log", "tray tip (start)"},
        Case{Hostile::OtherOwner, "other owner", true,
             "cannot be written: it belongs to another user (uid 65534)", "state/Logs/oskel.log",
             "tray tip (start)"},
        // Nothing more can be written than the line that says so.
        Case{Hostile::FullDisk, "full disk", true,
             "Logs/oskel.log cannot be written: the system took less than the line", "err.txt",
             "Logs/oskel.log cannot be written: the system took less than the line"}),
    [](const ::testing::TestParamInfo<Case>& info) {
      std::string name = info.param.name;
      for (char& ch : name)
        if (ch == ' ' || ch == '-') ch = '_';
      return name;
    });

// A settings.json the island cannot use: it starts on the defaults and its
// log says why, once, naming the copy kept aside where one is kept.
TEST(HostileSettingsFile, TheIslandSaysWhyItStartsOnTheDefaults) {
  struct Setting {
    const char* name;
    std::function<void(const std::string& file)> make;
    const char* said;  // after "<state>/settings.json"
    bool kept;
  };
  const Setting cases[] = {
      {"garbage", [](const std::string& f) { std::ofstream(f) << "{\"size\": 150,"; },
       " could not be read: kept as ", true},
      {"deep",
       [](const std::string& f) {
         std::ofstream(f) << std::string(100000, '[') << std::string(100000, ']');
       },
       " could not be read: kept as ", true},
      {"oversized", [](const std::string& f) { std::ofstream(f) << std::string(1048577, ' '); },
       " could not be read: it is larger than any settings file (over 1048576 bytes); kept as ",
       true},
      {"fifo", [](const std::string& f) { ASSERT_TRUE(base::testing::createFifo(f)); },
       " could not be read: it is a FIFO (named pipe); the defaults are used", false},
      {"folder", [](const std::string& f) { fs::create_directories(f); },
       " could not be read: it is a folder; the defaults are used", false},
      {"link",
       [](const std::string& f) {
         std::ofstream(f + ".real") << "{}";
         fs::create_symlink(f + ".real", f);
       },
       " could not be read: it is a link, which is neither followed nor written over; the "
       "defaults are used",
       false},
  };
  for (const Setting& c : cases) {
    SCOPED_TRACE(c.name);
    base::testing::ScratchFolder root;
    const std::string state = root / "state";
    fs::create_directories(state);
    const std::string file = state + "/settings.json";
    c.make(file);
    ChildProcess::Options o;
    o.program = OSKEL_ISLAND_PROGRAM;
    o.arguments = {"--no-engine", "--no-window"};
    o.environment = {{"OSKEL_STATE_ROOT", state}, {"DISPLAY", ""}};
    o.errorFile = root / "err.txt";
    ChildProcess island(o);
    EXPECT_TRUE(Eventually([&] {
      return Slurp(state + "/Logs/oskel.log").find("tray tip (start)") != std::string::npos;
    })) << Slurp(root / "err.txt");
    o.arguments = {"--quit", "--wait"};
    o.errorFile = root / "quit.txt";
    EXPECT_EQ(ChildProcess(o).waitForExit(testing::kEndSeconds), 0) << Slurp(root / "quit.txt");
    EXPECT_EQ(island.waitForExit(testing::kEndSeconds), 0);
    const std::string log = Slurp(state + "/Logs/oskel.log");
    const std::string line = file + c.said;
    EXPECT_EQ(Count(log, line), 1u) << log;
    EXPECT_EQ(Count(log, "settings.json"), 1u) << log;
    if (c.kept) {
      EXPECT_NE(log.find(line + state + "/settings.unreadable.json; the defaults are used"),
                std::string::npos)
          << log;
      EXPECT_TRUE(fs::is_regular_file(state + "/settings.unreadable.json"));
    }
  }
}

}  // namespace
}  // namespace oskel::island
