/*
 * Checks manual events and shared sections through the common interface alone, without a second
 * process. Several objects opened on one name act as separate holders, so sharing, size checks and
 * the end of a name all show within one test.
 */
#include "common/kernel/named_objects.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/own_temporary_folder.h"
#include "common/kernel/named_objects_test_support.h"

namespace oskel::common {
namespace {

using namespace std::chrono_literals;
using testing::freshName;

TEST(NamedEvent, AManualEventStaysSetUntilReset) {
  auto manual = NamedEvent::Create(freshName("manual"), EventReset::Manual, true);
  ASSERT_TRUE(manual.ok());
  EXPECT_TRUE(manual->Wait(0ms));
  EXPECT_TRUE(manual->Wait(0ms));
  manual->Reset();
  EXPECT_FALSE(manual->Wait(0ms));
}

TEST(SharedSection, SharedWhileHeldInItsOwnSizeOnly) {
  std::string name = freshName("section");
  {
    auto first = SharedSection::Create(name, 4096);
    ASSERT_TRUE(first.ok()) << first.error().message;
    EXPECT_FALSE(first->Existed());
    // Written through the first view and read back through the others, which proves they share the
    // same memory.
    std::memcpy(first->Data(), "kept", 4);
    auto second = SharedSection::Create(name, 4096);
    ASSERT_TRUE(second.ok());
    EXPECT_TRUE(second->Existed());
    EXPECT_EQ(std::memcmp(second->Data(), "kept", 4), 0);
    EXPECT_FALSE(SharedSection::Create(name, 8192).ok());  // another size is not ours
    EXPECT_FALSE(SharedSection::OpenExisting(name, 65536, true).ok());
    auto reader = SharedSection::OpenExisting(name, 4096, true);
    ASSERT_TRUE(reader.ok());
    EXPECT_EQ(std::memcmp(reader->Data(), "kept", 4), 0);
  }
  // All holders closed with the scope, so the name is gone.
  EXPECT_FALSE(SharedSection::OpenExisting(name, 4096, true).ok());
}

}  // namespace
}  // namespace oskel::common
