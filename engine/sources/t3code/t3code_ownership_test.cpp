/*
 * Tests the runtime record parser, the bounded file read and the ownership proof separately. The
 * proof tests replace the lock, open-file and record readers with fixed answers, so no real lock
 * or process is needed, and they start from a case that succeeds and then spoil one piece of
 * evidence at a time.
 */
#include "engine/sources/t3code/t3code_ownership.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/scratch_folder.h"
#include "base/test_platform.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;
using Record = T3CodeOwnership::RuntimeRecord;

TEST(T3CodeOwnership, RuntimeRecordRules) {
  // pid is pasted in as raw JSON, so the same helper can build numbers, booleans and strings.
  auto parse = [](const std::string& pid, const std::string& extra = "") {
    return Record::parse(R"({"version":1,"pid":)" + pid +
                         R"(,"startedAt":"2026-01-01T10:00:00.5Z")" + extra + "}");
  };
  EXPECT_EQ(parse("4242.0")->pid, 4242);
  // 4294967296 is 2^32, which would become 0 if it were narrowed before the range check.
  for (const char* bad : {"0", "-5", "4294967296", "true", "\"42\"", "4.5"})
    EXPECT_FALSE(parse(bad)) << bad;
  EXPECT_FALSE(Record::parse(R"({"version":2,"pid":1,"startedAt":"2026-01-01T10:00:00Z"})"));
  EXPECT_FALSE(Record::parse(R"({"pid":1,"startedAt":"2026-01-01T10:00:00Z"})"));
  EXPECT_FALSE(Record::parse("[]"));
  EXPECT_EQ(parse("7", ",\"serverVersion\":\"" + std::string(64, 'v') + "\"")->serverVersion,
            std::string(64, 'v'));
  // One character too many drops the version but not the record, which the arrow here needs to
  // exist.
  EXPECT_EQ(parse("7", ",\"serverVersion\":\"" + std::string(65, 'v') + "\"")->serverVersion,
            std::nullopt);
}

TEST(T3CodeOwnership, SmallFileReads) {
  base::testing::ScratchFolder dir("oskel-t3code-small-");
  EXPECT_FALSE(T3CodeOwnership::readSmallFile(dir.write("empty", "")));
  // 4097 and 4096 bytes sit on either side of the size limit.
  EXPECT_FALSE(T3CodeOwnership::readSmallFile(dir.write("big", std::string(4097, 'x'))));
  EXPECT_EQ(T3CodeOwnership::readSmallFile(dir.write("fits", std::string(4096, 'x')))->size(),
            4096u);
  // Skipped where the platform or account cannot create symbolic links.
  if (base::testing::symbolicLinksWork()) {
    ASSERT_TRUE(base::testing::createSymbolicLink(dir / "fits", dir / "link"));
    EXPECT_FALSE(T3CodeOwnership::readSmallFile(dir / "link"));
  }
  EXPECT_FALSE(T3CodeOwnership::readSmallFile(dir.path()));
}

class Proof : public ::testing::Test {
 protected:
  // Each argument stands for one link of the proof. The fakes ignore the path and pid they are
  // asked about, so these tests do not check which files are queried. The scan holds one process,
  // pid 4242, and its time is 2000 s.
  std::optional<T3CodeOwner> prove(std::optional<T3CodeLockAnswer> lock, std::optional<bool> open,
                                   std::string record, double processStart = 1000) {
    std::vector<ProcessRecord> processes{
        ProcessRecord({4242, base::Instant::fromUnixSeconds(processStart)}, 1, "t3", "/bin/t3", {},
                      std::nullopt, 0)};
    ScanContext context(base::Instant::fromUnixSeconds(2000), processes, "/home/u");
    return T3CodeOwnership::proveOwner(
        "/home/u/.t3/userdata", context, [&](const std::string&) { return lock; },
        [&](ScanFDTable&) { return [&](const std::string&, std::int32_t) { return open; }; },
        [&](const std::string&) { return std::optional<std::string>(record); });
  }
  static std::string record(const std::string& startedAt, int pid = 4242) {
    return R"({"version":1,"pid":)" + std::to_string(pid) + R"(,"startedAt":")" + startedAt +
           R"(","serverVersion":"0.1.2"})";
  }
  // The answer of a lock held by the one process in the scan; tests that spoil another link pass
  // it unchanged.
  T3CodeLockAnswer held{true, 4242};
};

TEST_F(Proof, EveryLinkMustHold) {
  // 1970-01-01T00:16:40Z is the process start (1000 s).
  auto owner = prove(held, true, record("1970-01-01T00:16:40.0005Z"));
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->process.pid, 4242);
  EXPECT_EQ(owner->serverVersion, "0.1.2");
  // 999.9995 - 1000 is -0.0005, which is within the 1 ms allowance.
  EXPECT_TRUE(prove(held, true, record("1970-01-01T00:16:39.9995Z")));  // 0.5 ms early
  EXPECT_FALSE(
      prove(held, true, record("1970-01-01T00:16:39.998Z")));      // 2 ms early: an older server
  // 33 min 22 s is 2002 s, equal to 2000 + 2, and the limit itself is allowed.
  EXPECT_TRUE(prove(held, true, record("1970-01-01T00:33:22Z")));  // exactly now + 2 s
  EXPECT_FALSE(prove(held, true, record("1970-01-01T00:33:22.5Z")));
  // The record is well formed, but its pid differs from that of the lock holder.
  EXPECT_FALSE(prove(held, true, record("1970-01-01T00:16:41Z", 4243)));
  // Not being able to tell whether the database is open is as bad as knowing that it is not.
  EXPECT_FALSE(prove(held, std::nullopt, record("1970-01-01T00:16:41Z")));
  EXPECT_FALSE(prove(held, false, record("1970-01-01T00:16:41Z")));
  EXPECT_FALSE(prove(std::nullopt, true, record("1970-01-01T00:16:41Z")));
  EXPECT_FALSE(prove(T3CodeLockAnswer{true, std::nullopt}, true, record("1970-01-01T00:16:41Z")));
  EXPECT_FALSE(
      prove(T3CodeLockAnswer{true, 999}, true, record("1970-01-01T00:16:41Z")));  // not in the list
}

}  // namespace
}  // namespace oskel::engine
