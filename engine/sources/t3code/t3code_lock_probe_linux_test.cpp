// The T3Code owner-lock probe against real lock holders: whole-file locks,
// POSIX record locks and open-file-description locks.
#include <gtest/gtest.h>

#include "base/scratch_folder.h"
#include "engine/core/access/test_child.h"
#include "engine/sources/t3code/t3code_ownership.h"

namespace oskel::engine {
namespace {

struct Case {
  const char* name;
  std::string script;  // run in the folder holding "server-owner.sqlite"
  bool holderNamed;    // the system names the process holding the lock
};

// A record lock taken with fcntl command `command`; struct flock on x86-64
// is type, whence, (pad), start, len, pid, (pad).
std::string perlLock(const std::string& command) {
  return "use Fcntl; open(my $f, \"+<\", \"server-owner.sqlite\") or die;\n"
         "my $l = pack(\"s s x4 q q i x4\", F_WRLCK, 0, 0, 0, 0);\n"
         "fcntl($f, " +
         command + ", $l) or die; sleep 1000;\n";
}

TEST(T3CodeLockProbeLinux, WhoHoldsTheOwnerLock) {
  const Case cases[] = {
      {"flock", "exec flock server-owner.sqlite sleep 1000", true},
      {"fcntl", "exec perl lock.pl", true},
      {"ofd", "exec perl ofd.pl",
       false},  // F_OFD_SETLK (37): owned by the open file, not a process
  };
  for (const auto& c : cases) {
    base::testing::ScratchFolder dir("oskel-t3code-lock-");
    const std::string owner = dir.write("server-owner.sqlite", "x");
    dir.write("lock.pl", perlLock("F_SETLK"));
    dir.write("ofd.pl", perlLock("37"));
    EXPECT_EQ(T3CodeOwnership::systemLockProbe(owner),
              (std::optional<T3CodeLockAnswer>(T3CodeLockAnswer{false, std::nullopt})))
        << c.name;
    testing::TestChild child(dir.path(), "", c.script);
    ASSERT_GT(child.pid(), 0) << c.name;
    ASSERT_TRUE(testing::waitFor(
        [&] {
          auto answer = T3CodeOwnership::systemLockProbe(owner);
          return answer && answer->held;
        },
        60))
        << c.name;
    auto answer = T3CodeOwnership::systemLockProbe(owner);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->holderPID,
              c.holderNamed ? std::optional<std::int32_t>(child.pid()) : std::nullopt)
        << c.name;
  }
}

}  // namespace
}  // namespace oskel::engine
