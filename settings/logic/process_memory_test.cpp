/*
 * Checks parsing and printing on fixed texts, then takes one live reading of the test's own
 * process.
 */
#include "settings/logic/process_memory.h"

#include <gtest/gtest.h>

namespace oskel::settings {
namespace {

TEST(ProcessMemory, FromTheStatusFile) {
  auto m = ProcessMemory::FromStatus("Name:\tx\nVmRSS:\t  20480 kB\nRssAnon:\t 10240 kB\n");
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (ProcessMemory{20480 * 1024, 10240 * 1024}));
  // One size alone is no reading.
  EXPECT_FALSE(ProcessMemory::FromStatus("VmRSS: 1 kB\n"));
  // The first key is not at a line start, and the second has no digits.
  EXPECT_FALSE(ProcessMemory::FromStatus("XVmRSS: 1 kB\nRssAnon: x kB\n"));
  EXPECT_EQ(ProcessMemory::Mib(10 * 1048576), "10.0");
  EXPECT_EQ(ProcessMemory::Mib(1572864), "1.5");
  EXPECT_TRUE(ProcessMemory::Now());
}

}  // namespace
}  // namespace oskel::settings
