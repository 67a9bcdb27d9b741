/*
 * Checks against real files on disk that a source's signature follows changes and that an
 * oversized log is turned away. Each test creates a small database in its own scratch folder, ends
 * the writer's scope, and then calls the static snapshot functions on the path.
 */
#include "engine/core/access/database_snapshot_copy.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/core/access/access_test_support.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;
using testing::Writer;

TEST(DatabaseSnapshotCopy, SignatureFollowsEveryChange) {
  ScratchFolder dir;
  const std::string path = dir / "s.db";
  {
    Writer w(path);
    w.exec("CREATE TABLE t(v);");
  }
  auto a = DatabaseSnapshotCopy::openSource(path);
  auto b = DatabaseSnapshotCopy::openSource(path);
  ASSERT_TRUE(a.ok() && b.ok());
  // Two opens with no write between them must compare equal, or an untouched source would look
  // changed.
  EXPECT_EQ(a->signature, b->signature);
  EXPECT_FALSE(a->signature.wal);
  EXPECT_FALSE(a->signature.walMode);

  // Same size, new modification time: a different signature.
  fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
  auto c = DatabaseSnapshotCopy::openSource(path);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->signature.db.size, a->signature.db.size);
  EXPECT_NE(c->signature, a->signature);
}

TEST(DatabaseSnapshotCopy, OversizedLogIsRefusedBeforeAnyCopy) {
  ScratchFolder dir;
  const std::string path = dir / "big.db";
  {
    Writer w(path);
    w.exec("CREATE TABLE t(v);");
  }
  // Sparse: the size is what counts, nothing is written.
  { std::ofstream(path + "-wal").put('\0'); }
  // One byte over the limit: 536870912 + 1 = 536870913. resize_file needs an existing file, which
  // is why one byte was written first.
  fs::resize_file(path + "-wal", DatabaseSnapshotCopy::kMaxWalBytes + 1);
  auto root = DatabaseSnapshotCopy::snapshotCacheRoot();
  ASSERT_TRUE(root.ok());
  auto folder = DatabaseSnapshotCopy::newGenerationFolder(*root, path);
  auto copied = DatabaseSnapshotCopy::copyCoherent(path, path, folder, false);
  ASSERT_FALSE(copied.ok());
  ASSERT_TRUE(std::holds_alternative<ReadOnlyDatabaseError>(copied.error()));
  EXPECT_EQ(std::get<ReadOnlyDatabaseError>(copied.error()).kind,
            ReadOnlyDatabaseError::Kind::sourceTooLarge);
  // newGenerationFolder only picks a location, so the folder's absence shows the refusal came
  // before it was made.
  EXPECT_FALSE(fs::exists(folder.path()));
}

}  // namespace
}  // namespace oskel::engine
