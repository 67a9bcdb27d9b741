/*
 * Checks the path helpers on tables of text cases, then the system's file system on a scratch
 * folder with one visible and one hidden file. The path cases need no files, so they hold on any
 * platform, and the folder checks cover both found and missing items.
 */
#include "engine/core/access/file_system_facade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "engine/core/access/access_test_support.h"

namespace oskel::engine {
namespace {

TEST(FileSystemFacadeTest, PathsAndTheSystemsFiles) {
  EXPECT_EQ(joinPath("/a", "b"), "/a/b");
  EXPECT_EQ(joinPath("/a/", "b"), "/a/b");
  // What lies in a folder: the folder is not in itself, and a name that
  // only begins with the folder's is not in it.
  const std::tuple<const char*, const char*, bool> inFolder[] = {
      {"/a/b", "/a", true},  {"/a/b/c", "/a", true}, {"/a", "/a", false}, {"/ab", "/a", false},
      {"/a", "/a/b", false}, {"/a/b", "/a/", true},  {"/a", "/", true},   {"/", "/", false},
      {"/a", "", true},      {"a", "", false}};
  // The empty folder shows the rule's edge: "/a" lies in it because its first character is a
  // slash, while the relative "a" does not.
  for (const auto& [path, folder, in] : inFolder)
    EXPECT_EQ(liesInFolder(path, folder), in) << path << " in " << folder;
  EXPECT_EQ(lastPathComponent("/a/b.jsonl"), "b.jsonl");
  EXPECT_EQ(lastPathComponent("/a/b/"), "b");
  EXPECT_EQ(lastPathComponent("name"), "name");
  EXPECT_EQ(lastPathComponent("a\\b"), "a\\b");  // a Linux file name may hold a backslash
  // Mixed separators count alike, so "C:/src\app/" gives "app". Two backslashes alone have no
  // component and give "/", the same answer as for a root.
  const std::pair<const char*, const char*> eitherSlash[] = {{"C:\\src\\app\\main.cpp", "main.cpp"},
                                                             {"C:/src\\app/", "app"},
                                                             {"/a/b.jsonl", "b.jsonl"},
                                                             {"name", "name"},
                                                             {"\\\\", "/"},
                                                             {"", ""}};
  for (const auto& [path, name] : eitherSlash)
    EXPECT_EQ(lastPathComponentOfEitherSlash(path), name) << path;

  testing::ScratchFolder dir;
  { std::ofstream(dir / "visible") << "x"; }
  { std::ofstream(dir / ".hidden") << "x"; }
  const auto& fs = FileSystemFacade::standard();
  auto shown = fs.contentsOfDirectory(dir.path(), false);
  ASSERT_TRUE(shown);
  EXPECT_EQ(*shown, std::vector<std::string>{"visible"});
  auto all = fs.contentsOfDirectory(dir.path(), true);
  ASSERT_TRUE(all);
  // Sorted before comparing, because the listing comes in whatever order the system uses.
  std::sort(all->begin(), all->end());
  EXPECT_EQ(*all, (std::vector<std::string>{".hidden", "visible"}));
  // A missing folder gives no list at all, which differs from an empty list.
  EXPECT_FALSE(fs.contentsOfDirectory(dir / "missing", true));
  EXPECT_TRUE(fs.fileExists(dir / "visible"));
  EXPECT_FALSE(fs.fileExists(dir / "missing"));
  auto attributes = fs.attributesOfItem(dir / "visible");
  // Requires only the modification date; the creation date may be absent.
  ASSERT_TRUE(attributes && attributes->modified);
  EXPECT_FALSE(fs.attributesOfItem(dir / "missing"));
}

}  // namespace
}  // namespace oskel::engine
