#include "common/login/login_item.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/scratch_folder.h"

namespace oskel::common {
namespace {
using Status = LoginItem::Status;

TEST(LoginCommand, ExecutableOfAndExactness) {
  const std::string exe = "/opt/oskel/Oskel";
  struct Case {
    std::optional<std::string> command;
    std::optional<std::string> executable;
    bool exact;
  } cases[] = {
      {"\"/opt/oskel/Oskel\" --login", exe, true},
      {"  \"/opt/oskel/Oskel\"   --login  ", exe, true},
      {"/opt/oskel/Oskel", exe, false},
      {"/opt/oskel/Oskel --login", exe, true},
      {"\"/opt/oskel/Oskel\" --login --open", exe, false},
      {"\"/opt/oskel/Oskel\" --LOGIN", exe, false},
      {"\"/opt/oskel/Oskel --login", std::nullopt, false},
      {"\"\" --login", std::nullopt, false},
      {"   ", std::nullopt, false},
      {std::nullopt, std::nullopt, false},
      {"\"/opt/other/Oskel\" --login", "/opt/other/Oskel", false},
  };
  // Blanks around the parts do not matter, but the number and letter case of the arguments do. An
  // open quote or an empty path gives no executable and so is not exact.
  for (const auto& c : cases) {
    EXPECT_EQ(LoginCommand::ExecutableOf(c.command), c.executable) << c.command.value_or("<none>");
    EXPECT_EQ(LoginCommand::IsExact(c.command, exe), c.exact) << c.command.value_or("<none>");
  }
  EXPECT_EQ(LoginCommand::Format(exe), "\"/opt/oskel/Oskel\" --login");
}

// Two builds without a version behave differently: the unpackaged one refuses to write, the test
// build writes, but into the state folder.
TEST(LoginItem, ADevelopmentBuildWritesOnlyItsStandIn) {
  base::testing::ScratchFolder dir;
  std::vector<std::string> lines;
  auto log = [&](const std::string& l) { lines.push_back(l); };
  LoginItem unversioned({dir / "state", false}, "/x/Oskel", InstallKind::Unpackaged, std::nullopt,
                        log, dir / "autostart");
  EXPECT_FALSE(unversioned.Changeable());
  unversioned.Set(true);
  EXPECT_EQ(unversioned.Read(), Status::Off);
  EXPECT_EQ(lines.back(), "login item: a development build (no version) does not write " +
                              unversioned.Where() + "; nothing changed");
  EXPECT_FALSE(unversioned.ApplySetupChoice(true, false, std::nullopt));

  LoginItem test({dir / "state", true}, "/x/Oskel", InstallKind::TestBuild, std::nullopt, log,
                 dir / "autostart");
  EXPECT_EQ(test.Where(), dir / "state/login-item.txt");
  // Nothing was decided yet, so the choice is applied and the call returns true.
  EXPECT_TRUE(test.ApplySetupChoice(true, false, std::nullopt));
  EXPECT_EQ(test.Read(), Status::On);
  {
    std::ifstream in(test.StandIn());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "\"/x/Oskel\" --login");
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "autostart"));
  EXPECT_FALSE(test.ApplySetupChoice(false, true, true));  // decided earlier
  EXPECT_EQ(test.Remove(), "login item: stand-in removed (" + test.StandIn() + ")");
}

TEST(LoginItem, ChoiceAtLaunch) {
  EXPECT_EQ(LoginItem::ChoiceAtLaunch(Status::Off, std::nullopt, true), LaunchChoice::Ask);
  EXPECT_EQ(LoginItem::ChoiceAtLaunch(Status::OnForAnotherCopy, std::nullopt, true),
            LaunchChoice::Ask);
  EXPECT_EQ(LoginItem::ChoiceAtLaunch(Status::On, std::nullopt, true), LaunchChoice::RecordOn);
  // A user who switched the entry off has answered already and is not asked.
  EXPECT_EQ(LoginItem::ChoiceAtLaunch(Status::OffInTaskManager, std::nullopt, true),
            LaunchChoice::Nothing);
  EXPECT_EQ(LoginItem::ChoiceAtLaunch(Status::Off, false, true), LaunchChoice::Nothing);
  // A build that cannot write the entry does not ask either.
  EXPECT_EQ(LoginItem::ChoiceAtLaunch(Status::Off, std::nullopt, false), LaunchChoice::Nothing);
}

}  // namespace
}  // namespace oskel::common
