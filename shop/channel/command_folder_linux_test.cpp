#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/scratch_folder.h"
#include "shop/channel/command_folder.h"
#include "shop/channel/command_folder_test_support.h"
#include "shop/channel/shop_channel.h"

namespace oskel::shop {
namespace {
namespace fs = std::filesystem;

// A link, a FIFO, another user's file and a huge one lie among good
// commands: each is skipped with one line, never followed or read whole,
// and the good ones are still taken.
TEST(CommandFolder, FilesThatAreNotPlainCommandsOfOursAreSkippedWithOneLine) {
  base::testing::ScratchFolder dir;
  const std::string folder = ShopChannel::CommandsFolder(dir.path());
  fs::create_directories(folder);
  dir.write("Shop/Commands/1-good.json", testing::Command("refresh"));
  const std::string outside = dir.write("outside.json", testing::Command("refresh"));
  fs::create_symlink(outside, folder + "/2-link.json");
  ASSERT_EQ(::mkfifo((folder + "/3-fifo.json").c_str(), 0600), 0);
  dir.write("Shop/Commands/4-huge.json",
            testing::Command("refresh") + std::string(ShopChannel::kCommandLimit, ' '));
  dir.write("Shop/Commands/5-theirs.json", testing::Command("refresh"));
  bool asRoot = ::geteuid() == 0;
  if (asRoot) {
    ASSERT_EQ(::chown((folder + "/5-theirs.json").c_str(), 65534, 65534), 0);
  }
  dir.write("Shop/Commands/6-good.json", testing::Command("refresh"));
  dir.write("Shop/Commands/7-note.txt", testing::Command("refresh"));

  std::vector<std::string> lines;
  auto taken = ShopChannel::Take(dir.path(), std::chrono::system_clock::now(),
                                 [&](const std::string& l) { lines.push_back(l); });
  std::vector<std::string> expected{
      "shop: a command file was skipped (2-link.json: a link)",
      "shop: a command file was skipped (3-fifo.json: not a regular file)",
      "shop: a command file was skipped (4-huge.json: too large to read)"};
  if (asRoot)
    expected.push_back("shop: a command file was skipped (5-theirs.json: another user's file)");
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(taken.size(), asRoot ? 2u : 3u);
  // The link went, not what it pointed to.
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_EQ(base::testing::NamesIn(folder), std::vector<std::string>{"7-note.txt"});
  EXPECT_TRUE(ShopChannel::Take(dir.path()).empty()) << "each command is taken once";
}

TEST(CommandFolder, TheShopFolderIsMadePrivateAndALinkInItsPlaceIsRefused) {
  base::testing::ScratchFolder dir;
  fs::create_directories(dir / "Shop");
  ::chmod((dir / "Shop").c_str(), 0755);
  ASSERT_TRUE(CommandFolder::MakePrivate(dir / "Shop").ok());
  EXPECT_EQ(fs::status(dir / "Shop").permissions() & fs::perms::all, fs::perms::owner_all);

  base::testing::ScratchFolder other;
  fs::create_directories(other / "Shop");
  fs::create_directory_symlink(other / "Shop", dir / "elsewhere");
  EXPECT_FALSE(CommandFolder::MakePrivate(dir / "elsewhere").ok());
  // A command sent into a state root whose Shop is a link is not written.
  base::testing::ScratchFolder root;
  fs::create_directory_symlink(other / "Shop", root / "Shop");
  EXPECT_FALSE(ShopChannel::Send(root.path(), "refresh", std::nullopt).ok());
  EXPECT_FALSE(fs::exists(other / "Shop/Commands"));

  // A commands folder of another user is not taken from.
  if (::geteuid() == 0) {
    fs::create_directories(dir / "Shop/Commands");
    dir.write("Shop/Commands/1.json", testing::Command("refresh"));
    ASSERT_EQ(::chown((dir / "Shop/Commands").c_str(), 65534, 65534), 0);
    EXPECT_TRUE(ShopChannel::Take(dir.path()).empty());
    EXPECT_TRUE(fs::exists(dir / "Shop/Commands/1.json"));
  }
}

}  // namespace
}  // namespace oskel::shop
