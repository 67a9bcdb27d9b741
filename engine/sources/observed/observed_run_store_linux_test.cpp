/*
 * Checks on a real file system that links and named pipes ending in .json are passed over, both
 * when reading and when sweeping.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/scratch_folder.h"
#include "engine/sources/observed/observed_run_store.h"
#include "engine/sources/observed/observed_test_support.h"

namespace oskel::engine {
namespace {

using namespace observed_testing;
namespace fs = std::filesystem;

const base::Instant kNow = base::Instant::fromUnixSeconds(1'750'000'000);

using ObservedRunStoreLinuxTest = StoreTest;

TEST_F(ObservedRunStoreLinuxTest, LinksAndPipesAreNeverReadOrDeleted) {
  fs::create_symlink("/dev/zero", dir / "x.json");
  ASSERT_EQ(::mkfifo((dir / "y.json").c_str(), 0600), 0);
  fs::create_symlink(dir / "elsewhere.txt", dir / "z.json");
  dir.write("elsewhere.txt", "{");
  // The steps pass the 600 s after which an undecodable file is deleted. Had z.json been followed
  // to its broken target, it would be rejected in the first round and swept in the second.
  for (double t : {0.0, 700.0, 1400.0}) {
    const auto s = scan(kNow + t, true);
    EXPECT_TRUE(s.records.empty());
    EXPECT_TRUE(s.rejected.empty());
    EXPECT_EQ(s.notReadCount, 0);
  }
  EXPECT_TRUE(fs::is_symlink(dir / "x.json"));
  EXPECT_TRUE(fs::is_fifo(dir / "y.json"));
  EXPECT_TRUE(fs::exists(dir / "elsewhere.txt"));
  EXPECT_EQ(store.counters().filesRead, 0);
}

}  // namespace
}  // namespace oskel::engine
