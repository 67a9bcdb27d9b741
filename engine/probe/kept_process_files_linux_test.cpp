#include "engine/probe/kept_process_files_linux.h"

#include <fcntl.h>
#include <gtest/gtest.h>

namespace oskel::engine::probe {
namespace {

base::OwnedFd anyFile() {
  return base::OwnedFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

TEST(KeptProcessFiles, BoundedKeptUntilDueUnlistedOrDropped) {
  KeptProcessFiles kept(KeptProcessFiles::Options{2, 20});
  ASSERT_TRUE(kept.keep(10, anyFile(), anyFile(), 5, 1000, 0));
  ASSERT_TRUE(kept.keep(11, anyFile(), anyFile(), 6, 1000, 0));
  // Full: a third process is read without keeping; one kept already may
  // be replaced.
  EXPECT_FALSE(kept.hasRoom());
  EXPECT_FALSE(kept.keep(12, anyFile(), anyFile(), 7, 1000, 0));
  EXPECT_TRUE(kept.keep(11, anyFile(), anyFile(), 8, 1000, 0));
  EXPECT_EQ(kept.size(), 2u);
  ASSERT_TRUE(kept.find(11, 1));
  EXPECT_EQ(kept.find(11, 1)->startTicks, 8);
  EXPECT_FALSE(kept.find(12, 1));

  // A drop for a pair replaced meanwhile leaves the new one.
  const auto old = kept.find(10, 1);
  ASSERT_TRUE(kept.keep(10, anyFile(), anyFile(), 9, 1000, 1));
  kept.drop(10, old.get());
  ASSERT_TRUE(kept.find(10, 2));
  kept.drop(10, kept.find(10, 2).get());
  EXPECT_FALSE(kept.find(10, 2));

  // A listing without the pid closes its pair.
  ASSERT_TRUE(kept.keep(10, anyFile(), anyFile(), 9, 1000, 2));
  kept.retain({{11, 1}, {99, 1}});
  EXPECT_FALSE(kept.find(10, 3));
  ASSERT_TRUE(kept.find(11, 3));

  // Due between 15 s and 25 s after it was kept: then it goes, unless the
  // caller finds that its open still holds; then it is due again as long
  // after.
  EXPECT_TRUE(kept.find(11, 14.9));
  const auto holds = [](std::int32_t, const KeptProcessFiles::Kept&) { return true; };
  const auto refuses = [](std::int32_t, const KeptProcessFiles::Kept&) { return false; };
  EXPECT_TRUE(kept.find(11, 25, holds));
  EXPECT_TRUE(kept.find(11, 39.9));
  EXPECT_FALSE(kept.find(11, 50, refuses));
  EXPECT_EQ(kept.size(), 0u);
}

}  // namespace
}  // namespace oskel::engine::probe
