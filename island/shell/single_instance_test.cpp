#include "island/shell/single_instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "base/own_temporary_folder.h"
#include "base/scratch_folder.h"

namespace oskel::island {
namespace {
using namespace std::chrono_literals;

struct Island {
  explicit Island(const std::string& path, RequestListener::PeerCheck check = nullptr)
      : instance({path, true}) {
    if (!instance.IsFirst()) return;
    instance.Listen(
        [this](InstanceCommand c) {
          {
            std::lock_guard<std::mutex> g(lock);
            seen.push_back(c);
          }
          if (acknowledge && (c == InstanceCommand::Open || c == InstanceCommand::Settings))
            instance.Acknowledge(c);
        },
        [this](const std::string& line) {
          std::lock_guard<std::mutex> g(lock);
          lines.push_back(line);
        },
        std::move(check));
  }
  // The listener's thread calls into the members below until it is joined,
  // and members go in reverse order: the instance, declared first, would be
  // last. A peer that asked more than once (a refused one asks until its time
  // is up) may still be handled or logged when the test is done with it.
  ~Island() { instance.Dispose(); }
  std::vector<InstanceCommand> waitFor(std::size_t count) {
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard<std::mutex> g(lock);
        if (seen.size() >= count) return seen;
      }
      std::this_thread::sleep_for(5ms);
    }
    std::lock_guard<std::mutex> g(lock);
    return seen;
  }
  SingleInstance instance;
  std::atomic<bool> acknowledge{true};
  std::mutex lock;
  std::vector<InstanceCommand> seen;
  std::vector<std::string> lines;
};

TEST(SingleInstance, OnlyOneOwnerAndRequestsReachIt) {
  base::testing::ScratchFolder root;
  Island island(root.path());
  ASSERT_TRUE(island.instance.IsFirst());
  SingleInstance later({root.path(), true});
  EXPECT_FALSE(later.IsFirst());
  EXPECT_EQ(later.Ask(InstanceCommand::Settings, 20s, true), AskOutcome::Delivered);
  EXPECT_EQ(later.Ask(InstanceCommand::Dump, 5s, false), AskOutcome::Delivered);
  EXPECT_EQ(island.waitFor(2),
            (std::vector<InstanceCommand>{InstanceCommand::Settings, InstanceCommand::Dump}));
  EXPECT_FALSE(later.IsFirst());

  // Another state folder never meets this island.
  base::testing::ScratchFolder other;
  SingleInstance elsewhere({other.path(), true});
  EXPECT_TRUE(elsewhere.IsFirst());
  EXPECT_FALSE(elsewhere.Signal(InstanceCommand::Quit));
}

TEST(SingleInstance, AnOwnerThatDoesNotListenOrAnswerGivesNoAnswer) {
  base::testing::ScratchFolder root;
  SingleInstance owner({root.path(), true});
  ASSERT_TRUE(owner.IsFirst());
  SingleInstance later({root.path(), true});
  EXPECT_EQ(later.Ask(InstanceCommand::Quit, 300ms, false), AskOutcome::NoAnswer);
  EXPECT_FALSE(later.Signal(InstanceCommand::Quit));

  // An island that closes stops listening first, and still owns the instance.
  base::testing::ScratchFolder closing;
  Island island(closing.path());
  island.instance.StopListening();
  SingleInstance next({closing.path(), true});
  EXPECT_EQ(next.Ask(InstanceCommand::Quit, 300ms, false), AskOutcome::NoAnswer);
  EXPECT_FALSE(next.IsFirst());
  std::lock_guard<std::mutex> g(island.lock);
  EXPECT_TRUE(island.seen.empty());
}

TEST(SingleInstance, AnIslandThatNeverAcknowledgesGivesNoAnswer) {
  base::testing::ScratchFolder root;
  Island island(root.path());
  island.acknowledge = false;
  SingleInstance later({root.path(), true});
  // The acknowledgement is awaited at least 5 s after a delivered request.
  EXPECT_EQ(later.Ask(InstanceCommand::Open, 100ms, true), AskOutcome::NoAnswer);
  EXPECT_EQ(island.waitFor(1), std::vector<InstanceCommand>{InstanceCommand::Open});
}

TEST(SingleInstance, TheLaterLaunchTakesOverWhenTheIslandEnds) {
  base::testing::ScratchFolder root;
  auto island = std::make_unique<Island>(root.path());
  SingleInstance later({root.path(), true});
  auto asked = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(100ms);
    island.reset();
  });
  SingleInstance waiter({root.path(), true});
  EXPECT_TRUE(waiter.WaitForFirstToEnd(10s));
  asked.get();
  EXPECT_EQ(later.Ask(InstanceCommand::Settings, 20s, true), AskOutcome::TookOver);
  EXPECT_TRUE(later.IsFirst());
}

TEST(SingleInstance, APeerOfAnotherUserIsRefused) {
  base::testing::ScratchFolder root;
  Island island(root.path(), [](std::uint32_t) { return false; });
  SingleInstance later({root.path(), true});
  AskOutcome outcome = later.Ask(InstanceCommand::Quit, 5s, false);
#ifdef _WIN32
  // The pipe of a refused peer is closed before a byte is read: its write
  // fails when the refusal comes first, and it asks again until its time is
  // up, refused each time.
  EXPECT_TRUE(outcome == AskOutcome::Delivered || outcome == AskOutcome::NoAnswer)
      << toString(outcome);
  constexpr bool kAskedOnce = false;
#else
  // Taken by the socket, so "delivered" as far as the sender can tell...
  EXPECT_EQ(outcome, AskOutcome::Delivered);
  constexpr bool kAskedOnce = true;
#endif
  // ...but never handled.
  for (int i = 0; i < 4000; ++i) {
    {
      std::lock_guard<std::mutex> g(island.lock);
      if (!island.lines.empty()) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  std::lock_guard<std::mutex> g(island.lock);
  EXPECT_TRUE(island.seen.empty());
  ASSERT_FALSE(island.lines.empty());
  if (kAskedOnce) {
    EXPECT_EQ(island.lines.size(), 1u);
  }
  for (const auto& line : island.lines)
    EXPECT_NE(line.find("requests: refused a request from pid "), std::string::npos) << line;
}

}  // namespace
}  // namespace oskel::island
