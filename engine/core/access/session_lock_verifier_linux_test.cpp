// Who holds a lock, asked of real processes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/scratch_folder.h"
#include "engine/core/access/session_lock_verifier.h"
#include "engine/core/access/test_child.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;

TEST(SessionLockVerifierLinux, AChildHoldingTheLockThenLettingGo) {
  base::testing::ScratchFolder dir("oskel-lock-child-");
  const std::string lock = fs::canonical(dir.path()).string() + "/session.lock";
  const std::string released = dir / "released";
  std::ofstream(lock) << "1\n";
  // Holds the lock until the test creates "released", then closes it and
  // keeps running.
  testing::TestChild child(dir.path(), "",
                           "exec 3<\"" + lock + "\"; while [ ! -e \"" + released +
                               "\" ]; do sleep 0.05; done; exec 3<&-; while :; do sleep 1; done");
  ASSERT_GT(child.pid(), 0);
  auto ask = [&] {
    ScanFDTable table;  // a fresh scan each time
    return SessionLockVerifier::fileIsOpenByProcess(lock, child.pid(), &table);
  };
  ASSERT_TRUE(testing::waitFor([&] { return ask() == std::optional<bool>(true); }));
  std::ofstream(released) << "";
  EXPECT_TRUE(testing::waitFor([&] { return ask() == std::optional<bool>(false); }));
}

TEST(SessionLockVerifierLinux, AGoneProcessCannotTell) {
  base::testing::ScratchFolder dir("oskel-lock-gone-");
  const std::string lock = dir.write("session.lock", "1\n");
  std::int32_t pid = 0;
  {
    testing::TestChild child(dir.path(), "", "exec 3<\"" + lock + "\"; while :; do sleep 1; done");
    pid = child.pid();
    ASSERT_GT(pid, 0);
  }
  ASSERT_TRUE(
      testing::waitFor([&] { return !fs::exists("/proc/" + std::to_string(pid) + "/fd"); }));
  ScanFDTable table;
  EXPECT_EQ(SessionLockVerifier::fileIsOpenByProcess(lock, pid, &table), std::nullopt);
}

}  // namespace
}  // namespace oskel::engine
