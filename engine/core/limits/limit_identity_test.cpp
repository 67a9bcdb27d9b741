/*
 * Pins down the key format and the properties that identifiers rely on: which inputs must share
 * one, which must not, and that emptying the memo changes no answer.
 */
#include "engine/core/limits/limit_identity.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

TEST(LimitIdentity, DigestOfLengthPrefixedComponents) {
  EXPECT_EQ(LimitIdentity::keyText({"source", "abc"}), "6:source3:abc");
  EXPECT_EQ(LimitIdentity::keyText({"", "\xC3\xA9"}), "0:2:\xC3\xA9");  // bytes, not characters
  const std::string id = LimitIdentity::source("abc");
  EXPECT_EQ(id.substr(0, 8), "dc71e224");
  EXPECT_EQ(id.substr(60), "bb4d");
  EXPECT_EQ(id.size(), 64u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Joined plainly, both lists would read "abc"; with lengths they are "1:a2:bc" and "2:ab1:c".
  EXPECT_NE(LimitIdentity::opaque({"a", "bc"}), LimitIdentity::opaque({"ab", "c"}));
}

TEST(LimitIdentity, AccountsAndWindows) {
  const auto a = LimitIdentity::account(ClientKind::codex, "/r1", std::string("acct"));
  // With a stamp the root plays no part, so two roots give one account.
  EXPECT_EQ(a, LimitIdentity::account(ClientKind::codex, "/r2", std::string("acct")));
  EXPECT_NE(a, LimitIdentity::account(ClientKind::claude, "/r1", std::string("acct")));
  EXPECT_NE(LimitIdentity::account(ClientKind::codex, "/r1", std::nullopt),
            LimitIdentity::account(ClientKind::codex, "/r2", std::nullopt));
  EXPECT_EQ(LimitIdentity::account(ClientKind::codex, "/r1", std::nullopt).rawValue,
            LimitIdentity::opaque({"codex", "root-epoch-0", "/r1"}));
  EXPECT_EQ(LimitIdentity::window(a, "primary", "5h", std::nullopt, std::nullopt),
            LimitIdentity::window(a, "primary", "5h", std::string(), std::string()));
  // The same text as model and as surface sits in different positions and must give different
  // windows.
  EXPECT_NE(LimitIdentity::window(a, "primary", "5h", std::string("m"), std::nullopt),
            LimitIdentity::window(a, "primary", "5h", std::nullopt, std::string("m")));
}

TEST(LimitIdentity, FullMemoIsEmptiedWholesaleAndAnswersStay) {
  const std::string first = LimitIdentity::opaque({"memo", "0"});
  // Runs until the memo reports itself full rather than for a fixed count, since other tests in
  // the process may have left entries in it.
  for (std::size_t i = 0; LimitIdentity::memoSizeForTesting() < LimitIdentity::kMemoCapacity; ++i)
    LimitIdentity::opaque({"memo-fill", std::to_string(i)});
  // A new key at capacity clears the memo and then adds itself, hence the size of 1.
  LimitIdentity::opaque({"memo", "one more"});
  EXPECT_EQ(LimitIdentity::memoSizeForTesting(), 1u);
  // The first entry is gone by now, so this digest is computed afresh.
  EXPECT_EQ(LimitIdentity::opaque({"memo", "0"}), first);
}

}  // namespace
}  // namespace oskel::engine
