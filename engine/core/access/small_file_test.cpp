#include "engine/core/access/small_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/scratch_folder.h"
#include "base/test_platform.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;

TEST(SmallFile, CapsAndRefusals) {
  base::testing::ScratchFolder dir("oskel-small-file-");
  auto ten = dir.write("ten", "0123456789");
  auto empty = dir.write("empty", "");
  EXPECT_EQ(SmallFile::head(ten, 4), "0123");
  EXPECT_EQ(SmallFile::head(ten, 100), "0123456789");
  EXPECT_EQ(SmallFile::whole(ten, 10), "0123456789");
  EXPECT_EQ(SmallFile::whole(ten, 9), std::nullopt);
  EXPECT_EQ(SmallFile::whole(empty, 10), "");
  EXPECT_EQ(SmallFile::head(dir / "missing", 10), std::nullopt);

  // A link, even to a good file, a folder and a pipe with no writer are
  // refused, and the pipe does not hold the reader.
  if (base::testing::symbolicLinksWork()) {
    ASSERT_TRUE(base::testing::createSymbolicLink(ten, dir / "link"));
    EXPECT_EQ(SmallFile::head(dir / "link", 10), std::nullopt);
  }
  EXPECT_EQ(SmallFile::head(dir.path(), 10), std::nullopt);
  if (base::testing::systemHasFifos()) {
    ASSERT_TRUE(base::testing::createFifo(dir / "fifo"));
    EXPECT_EQ(SmallFile::head(dir / "fifo", 10), std::nullopt);
    EXPECT_EQ(SmallFile::whole(dir / "fifo", 10), std::nullopt);
  }
}

}  // namespace
}  // namespace oskel::engine
