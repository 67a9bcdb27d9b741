/*
 * Tests lock parsing member by member, the size limit at its exact edge, and the binding of a lock
 * to a process. Each binding check changes one thing from a lock that binds, so a failure points
 * to a single rule.
 */
#include "engine/sources/kimi/kimi_code_session_lock.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

// Extra members go in before the closing brace, so the argument has to begin with a comma.
std::string lockText(const std::string& members) {
  return R"({"version":1,"pid":4242,"hostname":"box","startedAt":1700000000500)" + members + "}";
}

TEST(KimiCodeSessionLockTest, ParseChecksEachMember) {
  const auto lock = KimiCodeSessionLock::parse(lockText(""), "s1");
  ASSERT_TRUE(lock);
  // The session id comes from the caller's argument, not from the JSON text.
  EXPECT_EQ(*lock, (KimiCodeSessionLock{"s1", 4242, "box", std::nullopt, 1700000000500.0}));
  EXPECT_EQ(
      KimiCodeSessionLock::parse(lockText(R"(,"clientIdentity":"vscode")"), "s1")->clientIdentity,
      "vscode");
  // A client identity of the wrong type is dropped without rejecting the lock.
  EXPECT_EQ(KimiCodeSessionLock::parse(lockText(R"(,"clientIdentity":7)"), "s1")->clientIdentity,
            std::nullopt);

  // Each text breaks one rule, except the pid 2147483646, which is the largest one accepted. The
  // last text lacks its closing brace.
  const std::pair<std::string, bool> cases[] = {
      {R"({"version":2,"pid":1,"hostname":"h","startedAt":1})", false},
      {R"({"version":1.5,"pid":1,"hostname":"h","startedAt":1})", false},
      {R"({"pid":1,"hostname":"h","startedAt":1})", false},
      {R"({"version":1,"pid":0,"hostname":"h","startedAt":1})", false},
      {R"({"version":1,"pid":-3,"hostname":"h","startedAt":1})", false},
      {R"({"version":1,"pid":2147483647,"hostname":"h","startedAt":1})", false},
      {R"({"version":1,"pid":2147483646,"hostname":"h","startedAt":1})", true},
      {R"({"version":1,"pid":3.5,"hostname":"h","startedAt":1})", false},
      {R"({"version":1,"pid":"3","hostname":"h","startedAt":1})", false},
      {R"({"version":1,"pid":3,"hostname":"","startedAt":1})", false},
      {R"({"version":1,"pid":3,"hostname":"h"})", false},
      {R"({"version":1,"pid":3,"hostname":"h","startedAt":0})", false},
      {R"({"version":1,"pid":3,"hostname":"h","startedAt":1)", false},
  };
  for (const auto& [text, ok] : cases)
    EXPECT_EQ(KimiCodeSessionLock::parse(text, "s").has_value(), ok) << text;
}

TEST(KimiCodeSessionLockTest, SizeLimitIsExactly4096Bytes) {
  std::string text = lockText("");
  // Pads with spaces before the closing brace, so the text stays valid JSON and size alone decides
  // the outcome.
  text.insert(text.size() - 1, std::string(4096 - text.size(), ' '));
  ASSERT_EQ(text.size(), 4096u);
  EXPECT_TRUE(KimiCodeSessionLock::parse(text, "s"));
  // One more space makes 4097 bytes, the first size refused.
  text.insert(text.size() - 1, " ");
  EXPECT_FALSE(KimiCodeSessionLock::parse(text, "s"));
}

TEST(KimiCodeSessionLockTest, BindsOnlyItsOwnLiveProcess) {
  // The process started half a second after a whole second.
  const auto start = base::Instant::fromUnixSeconds(1700000000.5);
  const auto now = base::Instant::fromUnixSeconds(1700000100.0);
  const ProcessIdentity process{4242, start};
  // The lock time equals the process start, 1700000000.5 s or 1700000000500 ms, which is the
  // earliest time that binds.
  KimiCodeSessionLock lock{"s", 4242, "box", std::nullopt, 1700000000500.0};
  EXPECT_TRUE(lock.binds(process, "box", now));
  EXPECT_FALSE(lock.binds(process, "", now));
  EXPECT_FALSE(lock.binds(process, "other", now));
  EXPECT_FALSE(lock.binds(ProcessIdentity{4243, start}, "box", now));
  lock.startedAtMs = 1700000000499.0;  // written before the process started: a reused pid
  EXPECT_FALSE(lock.binds(process, "box", now));
  // Exactly 2000 ms after now still binds; the next case, one millisecond later, does not.
  lock.startedAtMs = 1700000100000.0 + 2000;
  EXPECT_TRUE(lock.binds(process, "box", now));
  lock.startedAtMs = 1700000100000.0 + 2001;
  EXPECT_FALSE(lock.binds(process, "box", now));
}

}  // namespace
}  // namespace oskel::engine
