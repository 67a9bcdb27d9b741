// The Windows gate: the state root is the same folder in any letter case,
// drive letters and separators included, and every kind of reparse point
// below it is refused under one name.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

#include "base/scratch_folder.h"
#include "base/wide_text.h"
#include "shop/store/installed_packs_test_support.h"
#include "shop/store/shop_paths.h"

namespace oskel::shop {
namespace {

namespace fs = std::filesystem;
using testing::failureOf;

std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}
std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}
std::string backslashed(std::string text) {
  for (char& c : text)
    if (c == '/') c = '\\';
  return text;
}

TEST(ShopPathsWindows, TheRootMatchesInAnyLetterCase) {
  base::testing::ScratchFolder scratch;
  // A name with a letter beyond ASCII, whose case Windows folds as well.
  const std::string root = scratch / "State\xC3\x84rger";  // "StateÄrger"
  ASSERT_TRUE(::CreateDirectoryW(base::widePath(root)->c_str(), nullptr));
  ShopPaths paths(root);
  ASSERT_GE(root.size(), 3u);
  ASSERT_EQ(root[1], ':') << "a drive path: " << root;
  std::string otherDrive = root;
  otherDrive[0] = otherDrive[0] == 'Q' ? 'R' : 'Q';
  const std::string upperRoot = upper(root.substr(0, root.size() - 6)) + "\xC3\x84RGER";
  const std::string lowerRoot = lower(root.substr(0, root.size() - 6)) + "\xC3\xA4rger";
  struct Case {
    std::string path;
    std::string failure;
  } cases[] = {
      {root, ""},
      {upperRoot, ""},
      {lowerRoot + "/", ""},
      {backslashed(upperRoot) + "\\", ""},
      {lower(root.substr(0, 1)) + root.substr(1) + "/Packs/x", ""},  // the drive letter alone
      {upperRoot + "/Packs/never/made/file", ""},
      {upperRoot + "/../State\xC3\x84rger/Catalogue", ""},
      {upperRoot + "2/Packs", "outside the state root"},  // a sibling sharing the prefix
      {upperRoot + "/../Other", "outside the state root"},
      {upperRoot + "/PACKS/../../x", "outside the state root"},
      {otherDrive, "outside the state root"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failureOf([&] { paths.Check(c.path); }), c.failure) << c.path;

  // Work spelled in another case lands in the one folder.
  paths.WriteAtomic(lowerRoot + "/Catalogue/catalogue.json", "{}");
  EXPECT_EQ(paths.ReadSmall(upperRoot + "/CATALOGUE/catalogue.json", 16), "{}");
  auto catalogue = base::widePath(root + "/Catalogue/catalogue.json");
  EXPECT_NE(::GetFileAttributesW(catalogue->c_str()), INVALID_FILE_ATTRIBUTES);
  paths.DeleteTree(upperRoot + "/catalogue");
  EXPECT_EQ(::GetFileAttributesW(base::widePath(root + "/Catalogue")->c_str()),
            INVALID_FILE_ATTRIBUTES);
}

// Whether this system lets a program make a directory link (Wine 8 does
// not: it says it made one and nothing is there).
bool makeFolderLink(const std::string& link, const std::string& target) {
  auto l = base::widePath(link), t = base::widePath(target);
  if (!l || !t ||
      !::CreateSymbolicLinkW(
          l->c_str(), t->c_str(),
          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
    return false;
  // Wine answers success and makes nothing.
  DWORD attributes = ::GetFileAttributesW(l->c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

TEST(ShopPathsWindows, AReparsePointBelowTheRootIsRefusedByThatName) {
  base::testing::ScratchFolder scratch;
  const std::string root = scratch / "state";
  fs::create_directories(root + "/Packs");
  fs::create_directories(scratch / "outside");
  if (!makeFolderLink(root + "/Packs/blobs", scratch / "outside"))
    GTEST_SKIP() << "this system makes no directory links for a program";
  ShopPaths paths(root);
  for (const std::string& path : {root + "/Packs/blobs", upper(root) + "/PACKS/BLOBS/a"})
    EXPECT_EQ(failureOf([&] { paths.Check(path); }), "reparse point in a shop path") << path;
  EXPECT_EQ(failureOf([&] { paths.WriteAtomic(root + "/Packs/blobs/x", "y"); }),
            "reparse point in a shop path");
  EXPECT_TRUE(fs::is_empty(scratch / "outside"));
}

}  // namespace
}  // namespace oskel::shop
