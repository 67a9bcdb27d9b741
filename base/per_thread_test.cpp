#include "base/per_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace oskel::base {
namespace {

std::atomic<int> made{0}, destroyed{0};
struct CountedTag;

struct Counted {
  Counted() { ++made; }
  ~Counted() {
    ++destroyed;
    // What a destructor lets go of may ask for its own kind again: it finds none.
    EXPECT_EQ((PerThreadIfMade<CountedTag, Counted>()), nullptr);
  }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  std::vector<std::string> Held{std::string(100, 'x')};
};

// Each thread has its own object, made at its first use and destroyed when
// the thread ends; threads that never ask make none. Many short threads in
// a row: where the object's memory went before its destructor ran, this is
// where the heap came apart.
TEST(PerThread, EachThreadHasItsOwnObjectDestroyedWhenItEnds) {
  made = 0;
  destroyed = 0;
  for (int round = 0; round < 20; ++round) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([i] {
        EXPECT_EQ((PerThreadIfMade<CountedTag, Counted>()), nullptr);
        if (i % 2 == 1) return;
        Counted& mine = PerThread<CountedTag, Counted>();
        EXPECT_EQ(&mine, (PerThreadIfMade<CountedTag, Counted>()));
        EXPECT_EQ(&mine, (&PerThread<CountedTag, Counted>()));
        mine.Held.push_back(std::to_string(i));
      });
    for (auto& t : threads) t.join();
  }
  EXPECT_EQ(made.load(), 20 * 4);
  EXPECT_EQ(destroyed.load(), 20 * 4);
}

TEST(PerThread, TagsNameDistinctObjectsMadeByTheirMaker) {
  int& a = PerThread<struct FirstTag, int>([] { return 7; });
  int& b = PerThread<struct SecondTag, int>([] { return 9; });
  EXPECT_NE(&a, &b);
  EXPECT_EQ(a, 7);
  EXPECT_EQ(b, 9);
  a = 8;
  EXPECT_EQ((PerThread<struct FirstTag, int>([] { return 0; })), 8);
}

}  // namespace
}  // namespace oskel::base
