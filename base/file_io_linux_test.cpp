#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/file_io.h"
#include "base/scratch_folder.h"

namespace oskel::base {
namespace {

namespace fs = std::filesystem;

// A FIFO nobody writes to is refused at once instead of blocking the read.
TEST(FileIoLinux, FifoIsRefusedWithoutBlocking) {
  const fs::path dir =
      fs::temp_directory_path() /
      ("oskel-fileio-fifo-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::remove_all(dir);
  ASSERT_TRUE(createDirectories(dir.string()).ok());
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto read = readFileLimited(fifo, 10);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind, ReadFileError::Kind::notRegular);
  fs::remove_all(dir);
}

// What stands at a path, told without following a link or opening a FIFO.
TEST(FileIoLinux, KindsAtAPath) {
  base::testing::ScratchFolder dir;
  dir.write("file", "x");
  fs::create_directories(dir / "folder");
  fs::create_symlink(dir / "folder", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const std::pair<std::string, FileKind> cases[] = {
      {dir / "file", FileKind::file},         {dir / "folder", FileKind::folder},
      {dir / "link", FileKind::link},         {dir / "fifo", FileKind::fifo},
      {"/dev/null", FileKind::device},        {dir / "none", FileKind::missing},
      {dir / "file/below", FileKind::missing}};
  for (const auto& [path, kind] : cases) EXPECT_EQ(fileKindAt(path), kind) << path;
  EXPECT_EQ(describeFileKind(FileKind::fifo), "a FIFO (named pipe)");
}

}  // namespace
}  // namespace oskel::base
