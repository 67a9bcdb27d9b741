#include "engine/core/access/session_lock_verifier.h"

#include <gtest/gtest.h>

#include "base/scratch_folder.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine {
namespace {

TEST(SessionLockVerifier, ReadPIDTakesOnlyAWholeTrimmedNumber) {
  struct Case {
    std::string bytes;
    std::optional<std::int32_t> pid;
  };
  const Case cases[] = {
      {"4242\n", 4242},
      {"  1234 \r\n", 1234},
      {"+1234", 1234},
      {"-7", -7},
      {"0", 0},
      {"-2147483648", INT32_MIN},
      {"2147483647", INT32_MAX},
      {"2147483648", std::nullopt},
      {"+", std::nullopt},
      {"+-5", std::nullopt},
      {"12a", std::nullopt},
      {"4242 host.local", std::nullopt},
      {"4242\n17\n", std::nullopt},
      {"", std::nullopt},
      {" \n\t", std::nullopt},
      {std::string(300, '7'), std::nullopt},     // only 256 bytes read, and too big anyway
      {std::string(252, ' ') + "123456", 1234},  // only the first 256 bytes count
      {"12\xff", std::nullopt},
  };
  base::testing::ScratchFolder dir("oskel-lock-pid-");
  for (const auto& c : cases) {
    EXPECT_EQ(SessionLockVerifier::readPID(dir.write("lock", c.bytes)), c.pid)
        << '"' << c.bytes << '"';
  }
  EXPECT_EQ(SessionLockVerifier::readPID(dir / "deleted"), std::nullopt);
}

TEST(SessionLockVerifier, OpenByProcessKeepsUnknownApartFromNotHeld) {
  base::testing::ScratchFolder dir("oskel-lock-open-");
  auto lock = dir.write("held.lock", "1");
  WinStat st;
  ASSERT_EQ(WinPosix::stat(lock, true, st), 0);
  const OpenFileInventory::VnodeIdentity id{static_cast<std::uint32_t>(st.st_dev), st.st_ino};

  ScanFDTable table([&](std::int32_t pid) -> std::optional<OpenFileInventory::FDSnapshot> {
    OpenFileInventory::FDSnapshot s;
    switch (pid) {
      case 1:
        s.vnodes.insert(id);
        s.complete = true;
        return s;  // holds it
      case 2:
        s.complete = true;
        return s;  // complete, lacks it
      case 3:
        s.complete = false;
        return s;  // partial, lacks it
      default:
        return std::nullopt;  // cannot list
    }
  });
  EXPECT_EQ(SessionLockVerifier::fileIsOpenByProcess(lock, 1, &table), true);
  EXPECT_EQ(SessionLockVerifier::fileIsOpenByProcess(lock, 2, &table), false);
  EXPECT_EQ(SessionLockVerifier::fileIsOpenByProcess(lock, 3, &table), std::nullopt);
  EXPECT_EQ(SessionLockVerifier::fileIsOpenByProcess(lock, 4, &table), std::nullopt);
  EXPECT_EQ(SessionLockVerifier::fileIsOpenByProcess(lock, 1, nullptr), std::nullopt);
  EXPECT_EQ(SessionLockVerifier::fileIsOpenByProcess(dir / "deleted.lock", 1, &table),
            std::nullopt);
}

}  // namespace
}  // namespace oskel::engine
