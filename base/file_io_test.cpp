#include "base/file_io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

namespace oskel::base {
namespace {

namespace fs = std::filesystem;

class FileIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("oskel-fileio-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    ASSERT_TRUE(createDirectories(dir_.string()).ok());
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(FileIoTest, AtomicReplaceLeavesOnlyTheNewContent) {
  std::string path = (dir_ / "state.json").string();
  ASSERT_TRUE(writeFileAtomically(path, "old").ok());
  ASSERT_TRUE(writeFileAtomically(path, "new content").ok());
  auto r = readFileLimited(path, 1024);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "new content");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 1);
}

TEST_F(FileIoTest, ReadRefusesWhatItCannotTrust) {
  std::string big = (dir_ / "big").string();
  ASSERT_TRUE(writeFileAtomically(big, std::string(100, 'x')).ok());
  auto tooLarge = readFileLimited(big, 99);
  ASSERT_FALSE(tooLarge.ok());
  EXPECT_EQ(tooLarge.error().kind, ReadFileError::Kind::tooLarge);
  EXPECT_EQ(readFileLimited((dir_ / "missing").string(), 10).error().kind,
            ReadFileError::Kind::notFound);
  EXPECT_EQ(readFileLimited(dir_.string(), 10).error().kind, ReadFileError::Kind::notRegular);
  auto empty = (dir_ / "empty").string();
  ASSERT_TRUE(writeFileAtomically(empty, "").ok());
  EXPECT_TRUE(readFileLimited(empty, 0).ok());

  // A path through a plain file keeps the system's reason for its callers:
  // Linux says "not a folder", Windows that the path does not exist.
  auto throughFile = readFileLimited(empty + "/child", 10);
  ASSERT_FALSE(throughFile.ok());
#ifdef _WIN32
  EXPECT_EQ(throughFile.error().kind, ReadFileError::Kind::notFound);
  EXPECT_NE(throughFile.error().systemError, 0);
#else
  EXPECT_EQ(throughFile.error().kind, ReadFileError::Kind::ioError);
  EXPECT_EQ(throughFile.error().systemError, ENOTDIR);
#endif
}

TEST_F(FileIoTest, AHeadIsReadWithoutTheRestAndRefusedAsAWholeRead) {
  std::string file = (dir_ / "file").string();
  ASSERT_TRUE(writeFileAtomically(file, "0123456789").ok());
  EXPECT_EQ(readFileHead(file, 4, 10).value(), "0123");
  EXPECT_EQ(readFileHead(file, 64, 10).value(), "0123456789");  // a shorter file whole
  EXPECT_EQ(readFileHead(file, 4, 9).error().kind, ReadFileError::Kind::tooLarge);
  EXPECT_EQ(readFileHead((dir_ / "missing").string(), 4, 10).error().kind,
            ReadFileError::Kind::notFound);
  EXPECT_EQ(readFileHead(dir_.string(), 4, 10).error().kind, ReadFileError::Kind::notRegular);
}

TEST_F(FileIoTest, WriteIntoMissingFolderFailsCleanly) {
  EXPECT_FALSE(writeFileAtomically((dir_ / "no" / "such" / "file").string(), "x").ok());
}

// Folders are made below a root that stands, and never the root itself: a
// root removed while a writer worked stays removed.
TEST_F(FileIoTest, FoldersBelowARootAreMadeOnlyWhileItStands) {
  const std::string root = (dir_ / "root").string();
  ASSERT_TRUE(createDirectories(root).ok());
  struct Case {
    const char* name;
    std::string path;
    bool made;
  } cases[] = {
      {"levels below", root + "/Cache/Previews/150", true},
      // The root as one form names it, the path in the system's own.
      {"in the system's own form", fs::path(root + "/Cache/Own").make_preferred().string(), true},
      {"the root itself", root, true},
      {"the root with a slash", root + "/", true},
      {"beside the root", root + "-other/x", false},
      {"above the root", dir_.string(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(createDirectoriesBelow(root, c.path).ok(), c.made) << c.name;
    EXPECT_EQ(fs::is_directory(c.path), c.made || c.path == dir_.string()) << c.name;
  }
  EXPECT_FALSE(fs::exists(root + "-other"));

  fs::remove_all(root);
  auto gone = createDirectoriesBelow(root, root + "/Cache/Previews/150");
  ASSERT_FALSE(gone.ok());
  EXPECT_NE(gone.error().message.find("is not there"), std::string::npos) << gone.error().message;
  EXPECT_FALSE(fs::exists(root)) << "the root is not made again";
  EXPECT_FALSE(createDirectoriesBelow(root, root).ok());
  EXPECT_FALSE(fs::exists(root));
}

// Windows names a folder in any case of any of its letters, as Linux does
// not: a root "Émile/Ω" named "éMILE/ω" is the same folder there, and
// another (absent) one here.
TEST_F(FileIoTest, FoldersBelowARootNamedInAnotherCaseOfItsLetters) {
  const std::string base = dir_.string();
  const std::string root = base + "/\xC3\x89mile/\xCE\xA9";  // Émile/Ω
  ASSERT_TRUE(createDirectories(root).ok());
#ifdef _WIN32
  constexpr bool kSameFolder = true;
#else
  constexpr bool kSameFolder = false;
#endif
  struct Case {
    const char* name;
    std::string path;
  } cases[] = {
      {"every letter in the other case", base + "/\xC3\xA9MILE/\xCF\x89/Cache/Previews"},
      {"the root itself so", base + "\\\xC3\xA9mile\\\xCF\x89"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(createDirectoriesBelow(root, c.path).ok(), kSameFolder) << c.name;
    EXPECT_EQ(fileExists(c.path), kSameFolder) << c.name;
  }
  EXPECT_EQ(fileExists(root + "/Cache/Previews"), kSameFolder);
  EXPECT_FALSE(createDirectoriesBelow(root, base + "/\xC3\xA9mil/x").ok()) << "a shorter name";
}

}  // namespace
}  // namespace oskel::base
