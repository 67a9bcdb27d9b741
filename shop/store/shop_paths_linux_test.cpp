/*
 * Exercises ShopPaths on a real Linux file system: which paths it accepts, what it does at links,
 * and what its reads, writes, walks and deletes leave behind. The state root sits inside a scratch
 * folder, which leaves room beside it for an `outside` folder that planted links point to. The
 * tests build the tree with std::filesystem, act through ShopPaths, then look at the disk again
 * without it, so a change that slipped through a link would show up there.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/scratch_folder.h"
#include "shop/store/installed_packs_test_support.h"
#include "shop/store/shop_paths.h"

namespace oskel::shop {
namespace {

namespace fs = std::filesystem;
using testing::failureOf;

class ShopPathsTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so `paths_` gets its root before the constructor body
  // creates that folder: ShopPaths must accept a root that does not exist yet.
  ShopPathsTest() : root_(scratch_ / "state"), paths_(root_) { fs::create_directories(root_); }
  base::testing::ScratchFolder scratch_;
  std::string root_;
  ShopPaths paths_;
};

TEST_F(ShopPathsTest, Check) {
  fs::create_directories(scratch_ / "outside");
  fs::create_directories(root_ + "/Packs/real");
  fs::create_directory_symlink(scratch_ / "outside", root_ + "/Packs/junction");
  std::ofstream(root_ + "/Packs/real/file") << "x";
  fs::create_symlink(root_ + "/Packs/real/file", root_ + "/Packs/real/link");
  // `state-sibling` starts with the same letters as the root `state`, so a plain text prefix test
  // would let it in. `/Packs/../../x` climbs from `Packs` to the root and once more, and lands
  // beside the root.
  struct Case {
    std::string path;
    std::string failure;
  } cases[] = {
      {root_, ""},
      {root_ + "/", ""},
      {root_ + "/Packs/never/made/file", ""},
      {root_ + "/Packs/real/file", ""},
      {root_ + "/../state-sibling", "outside the state root"},
      {scratch_ / "STATE", "outside the state root"},  // case differs: another folder here
      {root_ + "/Packs/../../x", "outside the state root"},
      {"/elsewhere", "outside the state root"},
      {root_ + "/Packs/junction/a", "link in a shop path"},
      {root_ + "/Packs/junction", "link in a shop path"},
      {root_ + "/Packs/real/link", "link in a shop path"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failureOf([&] { paths_.Check(c.path); }), c.failure) << c.path;
  EXPECT_EQ(failureOf([&] { paths_.CreateDirectory(root_ + "/Packs/junction/x"); }),
            "link in a shop path");
  EXPECT_EQ(failureOf([&] { paths_.WriteAtomic(root_ + "/Packs/junction/x", "y"); }),
            "link in a shop path");
  // Both refused changes name a path through `junction`; had either followed it, `x` would now
  // stand here.
  EXPECT_TRUE(fs::is_empty(scratch_ / "outside"));
}

TEST_F(ShopPathsTest, ARootThatIsALinkKeepsBothSpellings) {
  std::string link = scratch_ / "link";
  fs::create_directory_symlink(root_, link);
  ShopPaths through(link);
  // The resolved spelling is the one reported, yet paths in either spelling must be accepted.
  EXPECT_EQ(through.Root(), fs::canonical(root_).string());
  EXPECT_EQ(failureOf([&] { through.Check(root_ + "/Packs/x"); }), "");
  EXPECT_EQ(failureOf([&] { through.Check(link + "/Packs/x"); }), "");
  through.WriteAtomic(link + "/Catalogue/a.json", "{}");
  EXPECT_EQ(testing::readAll(root_ + "/Catalogue/a.json"), "{}");
}

TEST_F(ShopPathsTest, SmallFilesStampsAndAtomicWrites) {
  std::string file = root_ + "/Catalogue/c.json";
  paths_.WriteAtomic(file, "12345");
  // The limit is inclusive: five bytes pass a limit of 5 and give nothing at 4, the same answer as
  // for a missing file.
  EXPECT_EQ(paths_.ReadSmall(file, 5), "12345");
  EXPECT_EQ(paths_.ReadSmall(file, 4), std::nullopt);
  EXPECT_EQ(paths_.ReadSmall(root_ + "/Catalogue/none", 4), std::nullopt);
  EXPECT_EQ(paths_.ReadSmall(root_ + "/None/none", 4), std::nullopt);
  auto stamp = paths_.Stamp(file);
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->Size, 5);
  fs::create_symlink(file, root_ + "/Catalogue/link");
  EXPECT_FALSE(paths_.Stamp(root_ + "/Catalogue"));
  EXPECT_FALSE(paths_.Stamp(root_ + "/Catalogue/link"));
  EXPECT_FALSE(paths_.Stamp(root_ + "/Catalogue/none"));

  // A failed write leaves the old file and no temporary file.
  paths_.SetBeforeChange([](const std::string&, const std::string&) {
    throw std::system_error(std::make_error_code(std::errc::io_error));
  });
  EXPECT_FALSE(failureOf([&] { paths_.WriteAtomic(file, "new"); }).empty());
  // Left in place, the hook would also fail the next write, and the rename would never be reached.
  paths_.SetBeforeChange(nullptr);
  // The rename fails when the target is a non-empty folder.
  fs::create_directories(root_ + "/Catalogue/busy/x");
  EXPECT_FALSE(failureOf([&] { paths_.WriteAtomic(root_ + "/Catalogue/busy", "new"); }).empty());
  EXPECT_EQ(testing::readAll(file), "12345");
  // `link` and `busy` were made without an extension and `c.json` has its own, so a left-over
  // temporary file with another extension fails here.
  for (const auto& e : fs::directory_iterator(root_ + "/Catalogue"))
    EXPECT_EQ(e.path().extension(),
              e.path().filename() == "link" || e.path().filename() == "busy" ? "" : ".json");
  paths_.DeleteTree(root_ + "/Nothing/here");
  // The link goes and the file it names must survive; the line above shows that a missing path is
  // no error.
  paths_.DeleteTree(root_ + "/Catalogue/link");
  EXPECT_TRUE(fs::exists(file));
  paths_.DeleteTree(root_ + "/Catalogue");
  EXPECT_FALSE(fs::exists(root_ + "/Catalogue"));
}

TEST_F(ShopPathsTest, WalkReportsLinksWithoutFollowing) {
  fs::create_directories(root_ + "/p/a/b");
  fs::create_directories(scratch_ / "outside/deep");
  std::ofstream(root_ + "/p/a/b/f") << "x";
  fs::create_directory_symlink(scratch_ / "outside", root_ + "/p/a/l");
  std::vector<std::pair<std::string, EntryKind>> seen;
  paths_.Walk(root_ + "/p", [&](const std::string& relative, EntryKind kind) {
    seen.emplace_back(relative, kind);
  });
  // The order in which a folder lists its names is not fixed, so the result is sorted before it is
  // compared.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, EntryKind>>{{"a", EntryKind::Folder},
                                                                  {"a/b", EntryKind::Folder},
                                                                  {"a/b/f", EntryKind::File},
                                                                  {"a/l", EntryKind::Link}}));
  paths_.DeleteTree(root_ + "/p");
  EXPECT_TRUE(fs::exists(scratch_ / "outside/deep"));
}

TEST_F(ShopPathsTest, APlainFileIsOpenedNeverThroughALinkAndByOneHolder) {
  std::string file = root_ + "/partial";
  fs::create_directories(scratch_ / "outside");
  // `outside/target` does not exist. Opening the link with `create` set would make it if the link
  // were followed, which the emptiness check below would reveal.
  fs::create_symlink(scratch_ / "outside/target", root_ + "/link");
  fs::create_directory(root_ + "/folder");
  ::mkfifo((root_ + "/pipe").c_str(), 0600);
  for (const char* name : {"/link", "/folder", "/pipe"})
    EXPECT_FALSE(paths_.OpenPlainFile(root_ + name, true)) << name;
  EXPECT_TRUE(fs::is_empty(scratch_ / "outside"));
  EXPECT_THROW(paths_.OpenPlainFile(file, false), std::system_error);

  auto held = paths_.OpenPlainFile(file, true);
  ASSERT_TRUE(held);
  held->Append("abc");
  held->Append("de");
  EXPECT_EQ(held->Size(), 5);
  // A second writer fails instead of interleaving.
  EXPECT_THROW(paths_.OpenPlainFile(file, false), std::system_error);
  held->Truncate();
  // Dropping the holder frees the file, so the next open succeeds and sees the truncated length.
  held.reset();
  EXPECT_EQ(paths_.OpenPlainFile(file, false)->Size(), 0);
}

}  // namespace
}  // namespace oskel::shop
