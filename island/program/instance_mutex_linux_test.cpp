// A launch that cannot open the island's instance mutex says why, in the
// user's language: "already running as administrator" only when the system
// refused the mutex to this user, what failed otherwise.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/scratch_folder.h"
#include "base/system_error_text.h"
#include "base/test_platform.h"
#include "common/kernel/named_objects.h"
#include "common/state/state_root.h"
#include "common/text/l10n.h"
#include "island/program/program_test_support.h"

namespace oskel::island {
namespace {
namespace fs = std::filesystem;
using base::testing::ChildProcess;
using testing::Slurp;

TEST(IslandInstanceMutex, ARefusedMutexIsAnAdministratorsCopyAnyOtherFailureSaysWhatFailed) {
  using common::L10n;
  using common::Language;
  const std::string elevated(L10n::T("instance.elevated", Language::SimplifiedChinese));
  const std::string failed(L10n::T("startup.failed", Language::SimplifiedChinese));
  struct Case {
    const char* name;
    bool refused;  // a file not ours to open, as another user's would be
    int exitCode;
    std::string said, notSaid;
    std::string systemText;  // the system's words for what failed, said once where said
  } cases[] = {
      {"refused", true, 3, elevated, failed, ""},
      {"a folder in its place", false, 1, failed + "\n\nopen: ", elevated,
       base::SystemErrorText(EISDIR)},
  };
  for (const auto& c : cases) {
    base::testing::ScratchFolder dir;
    // The user's own state folder: a test run (a state-root override) would
    // say nothing at all. Without a display no box stands in the way.
    const std::string state = dir / "data/Oskel";
    const fs::path objects = fs::path(dir / "run") / "oskel";
    fs::create_directories(objects);
    fs::permissions(dir / "run", fs::perms::owner_all, fs::perm_options::replace);
    fs::permissions(objects, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path mutex =
        objects / (common::ObjectFileName(common::StateRoot::InstanceName(
                       common::StateRoot::Resolve(std::nullopt, dir / "data").Path, "instance")) +
                   ".mutex");
    if (c.refused) {
      std::ofstream(mutex) << "";
      fs::permissions(mutex,
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                          fs::perms::others_read,
                      fs::perm_options::replace);
    } else {
      fs::create_directory(mutex);
    }
    ChildProcess::Options o;
    o.program = OSKEL_ISLAND_PROGRAM;
    o.arguments = {"--no-engine", "--no-window"};
    o.environment = {{"OSKEL_STATE_ROOT", ""},
                     {"XDG_DATA_HOME", dir / "data"},
                     {"XDG_CONFIG_HOME", dir / "config"},
                     {"XDG_RUNTIME_DIR", dir / "run"},
                     {"OSKEL_LANG", "zh-Hans"},
                     {"DISPLAY", ""}};
    o.errorFile = dir / "err.txt";
    EXPECT_EQ(ChildProcess(o).waitForExit(testing::kEndSeconds), c.exitCode) << c.name;
    // What the box would say is on standard error too.
    std::string said = Slurp(dir / "err.txt");
    EXPECT_NE(said.find("Oskel: " + c.said), std::string::npos) << c.name << "\n" << said;
    EXPECT_EQ(said.find(c.notSaid), std::string::npos) << c.name << "\n" << said;
    if (!c.systemText.empty()) {
      EXPECT_NE(said.find(c.systemText), std::string::npos) << c.name << "\n" << said;
      std::istringstream lines(said);
      for (std::string line; std::getline(lines, line);)
        EXPECT_EQ(line.find(c.systemText), line.rfind(c.systemText)) << line;
    }
    EXPECT_FALSE(fs::exists(state + "/Logs")) << "no island started";
  }
}

}  // namespace
}  // namespace oskel::island
