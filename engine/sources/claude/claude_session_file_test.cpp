/*
 * Checks the registration parser on literal JSON, the process start reader on a table of texts,
 * and loading on real files in a scratch folder. Together they fix which input gives no record at
 * all and which only leaves a field absent.
 */
#include "engine/sources/claude/claude_session_file.h"

#include <gtest/gtest.h>

#include "engine/sources/tail/tail_test_support.h"

namespace oskel::engine {
namespace {

using base::Instant;

TEST(ClaudeSessionFile, ParsesEveryFieldAndToleratesWrongTypes) {
  auto full = ClaudeSessionFileParse::parse(
      R"({"pid":4242,"sessionId":"abc","cwd":"/w/p","startedAt":1700000000123,"procStart":"Mon Jan  6 09:05:03 2025",)"
      R"("kind":"interactive","status":"busy","entrypoint":"cli","name":"Fix it","nameSource":"user",)"
      R"("updatedAt":1700000001000,"statusUpdatedAt":1700000002000,"pidDomain":"win32","extra":[1,2]})",
      Instant::fromUnixSeconds(5));
  // An assertion that ends the test, because the lines below dereference the record.
  ASSERT_TRUE(full);
  EXPECT_EQ(full->pid, 4242);
  EXPECT_EQ(full->sessionId, "abc");
  EXPECT_EQ(full->cwd, "/w/p");
  // Compared with a tolerance because the division by 1000 and the instant itself work in doubles,
  // which may round the last digits.
  EXPECT_NEAR(*full->startedAt - Instant::fromUnixSeconds(1700000000.123), 0, 1e-6);
  EXPECT_EQ(full->procStart, "Mon Jan  6 09:05:03 2025");  // read when matched
  EXPECT_EQ(full->status, "busy");
  EXPECT_EQ(full->name, "Fix it");
  EXPECT_EQ(full->nameSource, "user");
  EXPECT_EQ(full->statusUpdatedAt, Instant::fromUnixSeconds(1700000002));
  EXPECT_EQ(full->pidDomain, "win32");
  EXPECT_EQ(full->fileModifiedAt, Instant::fromUnixSeconds(5));
  EXPECT_FALSE(full->registrationPath);

  auto bare = ClaudeSessionFileParse::parse(
      R"({"pid":7,"sessionId":3,"startedAt":"1700000000000","status":null})", std::nullopt);
  ASSERT_TRUE(bare);
  // Equality covers every field, so this shows that the number, the string and the null of the
  // wrong type were all left absent, as was the file time.
  EXPECT_EQ(*bare, (ClaudeSessionFile{.pid = 7}));

  // In turn: pids out of range or of the wrong type, no pid, JSON that is not an object, a cut-off
  // object, a pid beyond 32 bits, and empty input.
  for (const char* bad : {R"({"pid":0})", R"({"pid":-3})", R"({"pid":"7"})", R"({"sessionId":"x"})",
                          "[1]", "7", R"({"pid":7)", R"({"pid":99999999999})", ""}) {
    EXPECT_FALSE(ClaudeSessionFileParse::parse(bad, std::nullopt)) << bad;
  }
  // Deep nesting is refused before the parser sees it.
  std::string deep = R"({"pid":7,"x":)" + std::string(10000, '[') + std::string(10000, ']') + "}";
  // The pid alone would be acceptable; the 10000 nested arrays exceed maxDepth, and that refuses
  // the whole record.
  EXPECT_FALSE(ClaudeSessionFileParse::parse(deep, std::nullopt));
}

TEST(ClaudeSessionFile, ProcessStartForms) {
  // 1970 as a Windows file time, which counts steps of 100 nanoseconds from 1601. One step more is
  // 1e-7 seconds after 1970, and 17'000'000'000'000'000 more are 1'700'000'000 seconds.
  const std::int64_t epoch = 116444736000000000;
  struct Case {
    std::string text;
    std::optional<Instant> want;
  };
  // File times must lie after 1970, so the epoch itself is refused. Clock texts may vary in their
  // white space but not in their fields: a one-digit hour or a trailing word gives nothing.
  const Case cases[] = {
      {std::to_string(epoch), std::nullopt},
      {"0", std::nullopt},
      {std::to_string(epoch + 1), Instant::fromUnixSeconds(1e-7)},
      {std::to_string(epoch + 17'000'000'000'000'000LL), Instant::fromUnixSeconds(1'700'000'000)},
      {"+" + std::to_string(epoch + 1), std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"Mon Jan 6 09:05:03 2025", Instant::fromUnixSeconds(1736154303)},
      {"  Mon\tJan  6 09:05:03   2025 ", Instant::fromUnixSeconds(1736154303)},
      {"Mon Jan 32 09:05:03 2025", std::nullopt},
      {"Mon Foo 6 09:05:03 2025", std::nullopt},
      {"Mon Jan 6 9:05:03 2025", std::nullopt},
      {"Mon Jan 6 09:05:03 2025 extra", std::nullopt},
      // Only ASCII digits make a field: no signs.
      {"Mon Jan  6 -1:05:03 2025", std::nullopt},
      {"Mon Jan  6 09:-1:03 2025", std::nullopt},
      {"Mon Jan  6 09:05:-1 2025", std::nullopt},
      {"Mon Jan  6 09:05:03 -999", std::nullopt},
      {"Mon Jan  6 09:05:03 +202", std::nullopt},
      {"Mon Jan +6 09:05:03 2025", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = ClaudeSessionFileParse::parseProcStart(c.text);
    // Presence must agree before the values are compared, since both sides are dereferenced below.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got) {
      EXPECT_NEAR(*got - *c.want, 0, 1e-6) << c.text;
    }
  }
}

TEST(ClaudeSessionFile, LoadReadsAtMostAQuarterMebibyte) {
  testing::TailScratch dir;
  testing::writeFile(dir / "a.json", R"({"pid":12,"sessionId":"s"})");
  auto loaded = ClaudeSessionFileParse::load(dir / "a.json");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->registrationPath, dir / "a.json");
  EXPECT_TRUE(loaded->fileModifiedAt);
  // The padding alone is 300'000 bytes, over the cap of 262'144, so a valid pid does not help.
  testing::writeFile(dir / "big.json", R"({"pid":12,"pad":")" + std::string(300'000, 'x') + "\"}");
  EXPECT_FALSE(ClaudeSessionFileParse::load(dir / "big.json"));
  EXPECT_FALSE(ClaudeSessionFileParse::load(dir / "missing.json"));
}

}  // namespace
}  // namespace oskel::engine
