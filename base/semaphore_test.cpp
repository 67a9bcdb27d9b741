#include "base/semaphore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace oskel::base {
namespace {

TEST(Semaphore, CountsAndTimedWaits) {
  Semaphore s(1);
  EXPECT_TRUE(s.tryAcquireFor(0));
  EXPECT_FALSE(s.tryAcquireFor(0.02));
  EXPECT_FALSE(s.tryAcquireFor(-1));
  EXPECT_FALSE(s.tryAcquireFor(std::nan("")));
  s.release();
  s.release();
  EXPECT_TRUE(s.tryAcquireFor(std::nan("")));
  s.acquire();
  EXPECT_FALSE(s.tryAcquireFor(0));
}

// A release from another thread wakes every kind of wait, many times over
// (the standard semaphore of the mingw-w64 build lost such wake-ups).
TEST(Semaphore, ReleaseFromAnotherThreadWakesTheWaiter) {
  Semaphore ping;
  Semaphore pong;
  std::thread other([&] {
    for (int i = 0; i < 200; ++i) {
      ping.acquire();
      pong.release();
    }
  });
  for (int i = 0; i < 200; ++i) {
    ping.release();
    if (i % 2 == 0) {
      pong.acquire();
    } else {
      ASSERT_TRUE(pong.tryAcquireFor(60));
    }
  }
  other.join();
}

}  // namespace
}  // namespace oskel::base
