/*
 * Checks stamps against real files in a scratch folder: probing and reading must agree on present
 * and missing paths, and a file swapped in under the same name must not stamp like the old one.
 */
#include "engine/core/access/runtime_file_stamp.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/test_platform.h"
#include "engine/core/access/access_test_support.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;
using testing::writeBytes;
using ProbeKind = RuntimeFileStamp::Probe::Kind;

TEST(RuntimeFileStamp, ProbeTellsMissingFromPresent) {
  ScratchFolder dir;
  writeBytes(dir / "file", "abc");
  // Without links, loop-a is never created and counts as missing for being absent, so the list of
  // missing paths below needs no condition.
  const bool links = base::testing::symbolicLinksWork();
  if (links) {
    EXPECT_TRUE(base::testing::createSymbolicLink(dir / "loop-a", dir / "loop-b"));
    EXPECT_TRUE(base::testing::createSymbolicLink(dir / "loop-b", dir / "loop-a"));
    EXPECT_TRUE(base::testing::createSymbolicLink(dir / "file", dir / "link"));
  }

  auto present = RuntimeFileStamp::probe(dir / "file");
  ASSERT_EQ(present.kind, ProbeKind::present);
  EXPECT_EQ(present.stamp, RuntimeFileStamp::read(dir / "file"));
  EXPECT_EQ(present.stamp->size, 3);
  // A link is followed: it stamps as its target.
  if (links) {
    EXPECT_EQ(RuntimeFileStamp::probe(dir / "link"), present);
  }

  for (const std::string& path :
       {dir / "absent", dir / "file/under-a-file", dir / "loop-a", std::string()}) {
    EXPECT_EQ(RuntimeFileStamp::probe(path), RuntimeFileStamp::Probe::missing()) << path;
    EXPECT_FALSE(RuntimeFileStamp::read(path)) << path;
  }
}

TEST(RuntimeFileStamp, ReplacedOrRewrittenFilesStampDifferently) {
  ScratchFolder dir;
  writeBytes(dir / "file", "abc");
  auto first = RuntimeFileStamp::read(dir / "file");
  // Same size, same second: the change time or the index tells them apart.
  writeBytes(dir / "aside", "xyz");
  // Both files exist side by side until the rename, so they cannot share an inode number, and
  // three bytes each means size does not tell them apart.
  fs::rename(dir / "aside", dir / "file");
  auto replaced = RuntimeFileStamp::read(dir / "file");
  // Guards the dereferences below.
  ASSERT_TRUE(first && replaced);
  EXPECT_NE(first->inode, replaced->inode);
  EXPECT_NE(*first, *replaced);
}

}  // namespace
}  // namespace oskel::engine
