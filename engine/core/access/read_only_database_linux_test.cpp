// Linux file names are bytes; a Windows (UTF-16) name cannot hold bytes
// that are not UTF-8, so this case exists only here.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/core/access/access_test_support.h"
#include "engine/core/access/read_only_database.h"

namespace oskel::engine {
namespace {

using testing::ScratchFolder;
using testing::Writer;

// A folder whose name is not UTF-8 (Latin-1 "café") still names the
// database, and its copy is read like any other.
TEST(ReadOnlyDatabase, OpensUnderAFolderWhoseNameIsNotUtf8) {
  ScratchFolder dir;
  const std::string folder = dir / "caf\xE9";
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/state.db";
  {
    Writer w(path);
    w.exec("CREATE TABLE t(v TEXT); INSERT INTO t VALUES ('here');");
  }
  auto db = ReadOnlyDatabase::open(path);
  ASSERT_TRUE(db.ok()) << db.error().description();
  auto rows = (*db)->query("SELECT v FROM t", {});
  ASSERT_TRUE(rows.ok()) << rows.error().description();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].at("v"), "here");
  EXPECT_TRUE((*db)->isCurrentSource(path));
}

}  // namespace
}  // namespace oskel::engine
