#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/file_io.h"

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

}  // namespace
}  // namespace oskel::base
