/*
 * Drives the scanner through a real file in a scratch folder and checks the facts it returns. The
 * fixture keeps one scanner per test: scan writes a text and reads it, refresh reads again with a
 * new budget, and facts starts from a blank scanner. Tests of resumption depend on the scanner
 * keeping its state between those calls, while table-style tests reset it for each document.
 */
#include "engine/sources/vibe/vibe_runtime_state_scan.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/scratch_folder.h"

namespace oskel::engine {
namespace {

using Result = VibeRuntimeStateScan::Result;
using Identity = VibeRuntimeFacts::Identity;

class VibeRuntimeStateScanTest : public ::testing::Test {
 protected:
  Result scan(const std::string& text, VibeScanLimits limits = {}) {
    dir.write("runtime.json", text);
    return refresh(limits);
  }
  Result refresh(VibeScanLimits limits = {}) {
    // The clock stands still at 1, so elapsed time is zero in each scan and a positive deadline
    // cannot interrupt it. What is left to limit the read is the byte allowance.
    VibeScanBudget budget(limits, [] { return std::uint64_t{1}; });
    return scanner.refresh(path, budget);
  }
  std::optional<VibeRuntimeFacts> facts(const std::string& text) {
    // The path stays the same for each document, so without a blank scanner the offset and facts
    // of the previous text could carry over into this one.
    scanner = VibeRuntimeStateScan();
    const Result r = scan(text);
    EXPECT_EQ(r.kind, Result::Kind::done) << text;
    return r.facts;
  }
  static std::string doc(const std::string& version, const std::string& identity,
                         const std::string& callbacks) {
    return R"({"runtime_state_version":)" + version + R"(,"identity":)" + identity +
           R"(,"callbacks":)" + callbacks + "}";
  }
  base::testing::ScratchFolder dir;
  std::string path = dir / "runtime.json";
  VibeRuntimeStateScan scanner;
};

TEST_F(VibeRuntimeStateScanTest, Identity) {
  const std::string root = R"({"kind":"root","depth":0,"session_id":"S"})";
  struct Case {
    std::string text;
    std::optional<Identity> identity;
  };
  // The quoted "3" is counted as a version but supplies no number, and the repeated version or
  // identity pushes its count to 2; these all give nullopt. The fork case shows what is tolerated:
  // spaces, a trailing comma, and a "kind" nested under an unknown key, which does not replace the
  // outer one.
  const Case cases[] = {
      {doc("3", root, "[]"), Identity::root},
      {doc("2", root, "[]"), std::nullopt},
      {doc("\"3\"", root, "[]"), std::nullopt},
      {R"({"runtime_state_version":3,"runtime_state_version":3,"identity":)" + root + "}",
       std::nullopt},
      {doc("3", root, "[]").substr(0, doc("3", root, "[]").size() - 1) + R"(,"identity":)" + root +
           "}",
       std::nullopt},
      {doc("3", R"({"kind":"subagent","depth":1,"session_id":"S"})", "[]"), Identity::subagent},
      {doc("3", R"({"kind":"subagent","depth":0,"session_id":"S"})", "[]"), std::nullopt},
      {doc("3", R"({"kind":"root","depth":1,"session_id":"S"})", "[]"), std::nullopt},
      {doc("3",
           R"({ "kind" : "fork", "depth" : 0, "session_id" : "S", "x" : [1,{"kind":"root"}], })",
           "[]"),
       Identity::fork},
  };
  for (const Case& c : cases) {
    const std::optional<VibeRuntimeFacts> f = facts(c.text);
    ASSERT_TRUE(f) << c.text;
    EXPECT_EQ(f->identity("S"), c.identity) << c.text;
  }
}

TEST_F(VibeRuntimeStateScanTest, PendingCallbacks) {
  const std::string root = R"({"kind":"root","depth":0,"session_id":"S"})";
  auto entry = [](const std::string& id, const std::string& state, const std::string& extra = "") {
    return R"({"callback_id":")" + id + R"(","kind":"approval","state":")" + state + "\"" + extra +
           "}";
  };
  auto f = facts(doc("3", root,
                     "[" + entry("a", "pending", R"(,"routing":{"turnId":"T"})") + "," +
                         entry("b", "resolved") + "]"));
  ASSERT_TRUE(f->pendingCallbacks());
  // The resolved entry b is gone, and a carries the turnId found inside its routing object.
  EXPECT_EQ(*f->pendingCallbacks(), (VibeSessionFold::Callbacks{{"a", {"approval", "T"}}}));
  // An unknown state or a missing kind spoils the whole list and not just its entry.
  EXPECT_FALSE(facts(doc("3", root, "[" + entry("a", "waiting") + "]"))->pendingCallbacks());
  EXPECT_FALSE(
      facts(doc("3", root, R"([{"callback_id":"a","state":"pending"}])"))->pendingCallbacks());

  std::string overflow = "[";
  for (int i = 0; i < 258; ++i)
    overflow += (i ? "," : "") + entry("c" + std::to_string(i), "pending");
  EXPECT_FALSE(facts(doc("3", root, overflow + "]"))->pendingCallbacks());
  // 300 entries exceed the limit of 256, yet there is no overflow: the first 250 are resolved and
  // removed as they close, which leaves 50 pending.
  std::string mostlyResolved = "[";
  for (int i = 0; i < 300; ++i) {
    mostlyResolved +=
        (i ? "," : "") + entry("c" + std::to_string(i), i < 250 ? "resolved" : "pending");
  }
  EXPECT_EQ(facts(doc("3", root, mostlyResolved + "]"))->pendingCallbacks()->size(), 50u);
  // An escaped value is not captured.
  const auto escaped = facts(doc("3", R"({"kind":"ro\u006ft","depth":0,"session_id":"S"})", "[]"));
  EXPECT_EQ(escaped->identityKind, std::nullopt);
}

TEST_F(VibeRuntimeStateScanTest, GrammarFaults) {
  // Three of these fail at their first byte, because a bracket or digit cannot start a document.
  // The third text fails at its second closing brace, when no container is open.
  for (const std::string& text :
       {std::string("[]"), std::string("3"), std::string(R"({"a":1}})"), std::string(600, '[')}) {
    scanner = VibeRuntimeStateScan();
    const Result r = scan(text);
    EXPECT_EQ(r, (Result{Result::Kind::done, std::nullopt})) << text.substr(0, 20);
  }
  // 512 open containers, the document's own included, are read; one more fails.
  for (const auto& [depth, fails] : {std::pair{511, false}, std::pair{512, true}}) {
    const std::string deep = R"({"x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    scanner = VibeRuntimeStateScan();
    EXPECT_EQ(scan(deep).kind, Result::Kind::done);
    EXPECT_EQ(scanner.failed(), fails) << depth;
  }
}

TEST_F(VibeRuntimeStateScanTest, DocumentCutMidValueStaysPendingUntilItIsWhole) {
  const std::string full = doc("3", R"({"kind":"root","depth":0,"session_id":"SESSION"})", "[]");
  // The text stops after "SES, inside a captured string, so the scanner has to give up those bytes
  // and go back to the quote.
  const std::size_t cut = full.find("SESSION") + 3;
  EXPECT_EQ(scan(full.substr(0, cut)).kind,
            Result::Kind::pending);                     // never committed without facts
  EXPECT_EQ(scanner.offset(), full.find("\"SESSION"));  // the cut value is read again whole
  dir.write("runtime.json", full);
  // Works whether or not the rewrite keeps the file's identity: the scanner either resumes at the
  // quote or starts again from the beginning.
  const Result r = refresh();
  ASSERT_EQ(r.kind, Result::Kind::done);
  EXPECT_EQ(r.facts->identity("SESSION"), Identity::root);
}

TEST_F(VibeRuntimeStateScanTest, BudgetSpreadsTheReadOverScans) {
  // 200 notes of 1,000 bytes make over 200,000 bytes against 50,000 per scan, so several refreshes
  // are needed. The notes have no target and are skipped without being captured, even when a scan
  // stops inside one.
  std::string callbacks = "[";
  for (int i = 0; i < 200; ++i) {
    callbacks += (i ? "," : "") + std::string(R"({"callback_id":"c)") + std::to_string(i) +
                 R"(","kind":"approval","state":"resolved","note":")" + std::string(1000, 'n') +
                 "\"}";
  }
  const std::string text =
      doc("3", R"({"kind":"root","depth":0,"session_id":"S"})", callbacks + "]");
  int scans = 1;
  Result r = scan(text, VibeScanLimits{.bytes = 50'000});
  // The cap of 20 ends the loop if the scanner stops making progress; the assertion on done then
  // fails instead of the test hanging.
  while (r.kind == Result::Kind::pending && scans < 20) {
    r = refresh(VibeScanLimits{.bytes = 50'000});
    ++scans;
  }
  ASSERT_EQ(r.kind, Result::Kind::done);
  EXPECT_GT(scans, 1);
  EXPECT_EQ(r.facts->identity("S"), Identity::root);
  // The entries are all resolved, so the list is empty but present, which differs from nullopt.
  EXPECT_EQ(r.facts->pendingCallbacks()->size(), 0u);
}

TEST_F(VibeRuntimeStateScanTest, MissingFileIsPending) {
  EXPECT_EQ(refresh().kind, Result::Kind::pending);
}

}  // namespace
}  // namespace oskel::engine
