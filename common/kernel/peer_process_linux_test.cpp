// A child that a test has reaped is gone for good: its id may be another
// process's a moment later (ids wrap at the system's limit, and the machine
// runs many tests at once), so the test support that starts children never
// signals an id once it has reaped it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>

#include "base/test_platform.h"
#include "common/kernel/named_objects_test_support.h"
#include "common/kernel/peer_process_linux_test_support.h"

namespace oskel::common {
namespace {

using base::testing::ChildProcess;

// A process of our own on the id `wanted`, placed there through the
// kernel's last-id counter; none when we may not set it, or when the id went
// to another process first (every process on the machine draws from it).
std::unique_ptr<ChildProcess> StandOn(pid_t wanted) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    {
      std::ofstream last("/proc/sys/kernel/ns_last_pid");
      if (!(last << wanted - 1 << std::flush)) return nullptr;
    }
    ChildProcess::Options o;
    o.program = "/bin/sleep";
    o.arguments = {"600"};
    auto stand = std::make_unique<ChildProcess>(o);
    if (stand->pid() == wanted) return stand;
  }
  return nullptr;
}

TEST(ReapedChildren, AReapedChildsIdIsNeverSignalledAgain) {
  struct Reaped {
    pid_t id = 0;
    std::shared_ptr<void> child;  // the object, kept until after `end`
    std::function<void()> end;    // what a test calls to end a child
  };
  struct Case {
    const char* name;
    std::function<Reaped()> reap;  // starts a child, lets it end and reaps it
  };
  const Case cases[] = {
      {"peer process",
       [] {
         auto peer = std::make_shared<testing::PeerProcess>(
             std::vector<std::string>{"try-mutex", testing::freshName("reaped")});
         Reaped r{peer->pid(), peer, [peer] { peer->Kill(); }};
         EXPECT_EQ(peer->ReadLine(), "held");
         EXPECT_EQ(peer->Wait(), 0);
         EXPECT_EQ(peer->pid(), -1);
         return r;
       }},
      {"child process",
       [] {
         ChildProcess::Options o;
         o.program = "/bin/true";
         auto child = std::make_shared<ChildProcess>(o);
         Reaped r{child->pid(), child, [child] { child->kill(); }};
         EXPECT_EQ(child->waitForExit(120), 0);
         return r;
       }},
      {"child process reaped by another wait",
       [] {
         ChildProcess::Options o;
         o.program = "/bin/true";
         auto child = std::make_shared<ChildProcess>(o);
         Reaped r{child->pid(), child, [child] { child->kill(); }};
         int status = 0;
         EXPECT_EQ(::waitpid(child->pid(), &status, 0), child->pid());
         EXPECT_FALSE(child->waitForExit(0).has_value());
         return r;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reaped reaped = c.reap();
    ASSERT_GT(reaped.id, 0);
    auto stand = StandOn(reaped.id);
    if (!stand) GTEST_SKIP() << "no process of ours could be placed on a reaped child's id";
    reaped.end();
    reaped.child.reset();  // and its destructor
    // A process already signalled to die takes no later signal: its end
    // says whether the SIGKILL came before this one. (A child object that
    // signalled it may have reaped it too, and then it is gone already.)
    ASSERT_EQ(::kill(stand->pid(), SIGTERM), 0) << "the reaped child's id was signalled";
    EXPECT_EQ(stand->waitForExit(120), 128 + SIGTERM) << "the reaped child's id was signalled";
  }
}

}  // namespace
}  // namespace oskel::common
