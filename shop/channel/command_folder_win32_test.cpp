#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

#include "base/scratch_folder.h"
#include "base/wide_text.h"
#include "shop/channel/command_folder.h"
#include "shop/channel/command_folder_test_support.h"
#include "shop/channel/shop_channel.h"

namespace oskel::shop {
namespace {
namespace fs = std::filesystem;
using Outcome = TakenFile::Outcome;

// A folder and a huge file among good commands are skipped with one line
// each; a command that another program holds so that it cannot be deleted
// is read but not carried out (the next take would meet it again), and
// stays.
TEST(CommandFolderWindows, FilesThatAreNotPlainCommandsAreSkippedAndAnUndeletableOneIsNotRun) {
  base::testing::ScratchFolder dir;
  const std::string folder = ShopChannel::CommandsFolder(dir.path());
  fs::create_directories(folder + "/2-folder.json");
  dir.write("Shop/Commands/1-good.json", testing::Command("refresh"));
  dir.write("Shop/Commands/3-huge.json",
            testing::Command("refresh") + std::string(ShopChannel::kCommandLimit, ' '));
  const std::string held = dir.write("Shop/Commands/4-held.json", testing::Command("refresh"));
  dir.write("Shop/Commands/5-good.json", testing::Command("refresh"));
  HANDLE holder = ::CreateFileW(base::widePath(held)->c_str(), GENERIC_READ, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);

  auto taken = CommandFolder::TakeAll(folder, ShopChannel::kCommandLimit);
  std::vector<std::pair<std::string, Outcome>> outcomes;
  for (const auto& t : taken) outcomes.emplace_back(t.Name, t.Result);
  EXPECT_EQ(outcomes,
            (std::vector<std::pair<std::string, Outcome>>{{"1-good.json", Outcome::Read},
                                                          {"2-folder.json", Outcome::NotRegular},
                                                          {"3-huge.json", Outcome::TooLarge},
                                                          {"4-held.json", Outcome::NotDeleted},
                                                          {"5-good.json", Outcome::Read}}));
  ASSERT_EQ(taken.size(), 5u);
  EXPECT_EQ(taken[0].Bytes.substr(0, 10), R"({"id": "c")");
  EXPECT_TRUE(taken[3].Bytes.empty());
  ::CloseHandle(holder);
  EXPECT_EQ(base::testing::NamesIn(folder),
            (std::vector<std::string>{"2-folder.json", "4-held.json"}));

  // A file where the shop folder belongs is refused, and no command is
  // written through it.
  base::testing::ScratchFolder root;
  root.write("Shop", "not a folder");
  EXPECT_FALSE(CommandFolder::MakePrivate(root / "Shop").ok());
  EXPECT_FALSE(ShopChannel::Send(root.path(), "refresh", std::nullopt).ok());
}

}  // namespace
}  // namespace oskel::shop
