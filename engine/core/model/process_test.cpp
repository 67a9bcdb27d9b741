#include "engine/core/model/process.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

TEST(ProcessIdentity, KeyIsPidAndMicrosecondsSince1970) {
  struct Case {
    double startSince2001;
    const char* key;
  };
  const Case cases[] = {
      {725760000.0, "4242:1704067200000000"},
      {725760000.000001, "4242:1704067200000001"},
      {725760000.0000004, "4242:1704067200000000"},             // truncated below a microsecond
      {-978307201.5, "4242:-1500000"},                          // before 1970, toward zero
      {1e300, "4242:invalid"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ((ProcessIdentity{4242, Instant{c.startSince2001}}.key()), c.key);
  }
  ProcessIdentity a{1, Instant{725760000.0}};
  ProcessIdentity b{1, Instant{725760000.000001}};
  EXPECT_NE(a, b);
  EXPECT_NE(a.key(), b.key());
  EXPECT_NE((ProcessGeneration{1, Instant{10}}), (ProcessGeneration{1, Instant{11}}));
}

TEST(ProcessRecord, MemoFollowsWhatDetectionReads) {
  ProcessRecord r({7, Instant{1}}, 1, "node", "/usr/bin/node", {"node", "x.js"}, std::nullopt, 0.5);
  auto memo = ProcessRecord::Classification{AgentKind::claude, std::nullopt, true};
  r.cachedClassification = memo;
  r.cpuTime = 2;
  r.parentPID = 3;
  r.cwd = "/tmp";
  EXPECT_EQ(r.cachedClassification, memo);
  r.setName("bun");
  EXPECT_FALSE(r.cachedClassification.has_value());
  r.cachedClassification = memo;
  r.setArguments({});
  EXPECT_FALSE(r.cachedClassification.has_value());
}

TEST(ProcessRecord, JsonLeavesArgumentsAndMemoOut) {
  ProcessRecord r({7, Instant{1.5}}, 1, "node", "/usr/bin/node", {"node", "x.js"}, std::nullopt, 0.25);
  EXPECT_EQ(*base::writeJson(toJson(r)),
            R"({"identity":{"pid":7,"startTime":1.5},"parentPID":1,"name":"node","executable":"/usr/bin/node","cpuTime":0.25})");
  auto back = base::decodeJsonValue<ProcessRecord>(toJson(r));
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(back->arguments().empty());
  EXPECT_EQ(back->identity(), r.identity());
  EXPECT_FALSE(back->cwd.has_value());
  auto missing = base::decodeJson<ProcessRecord>(R"({"identity":{"pid":7,"startTime":1},"name":"n","executable":"e","cpuTime":0})");
  EXPECT_FALSE(missing.ok());
}

TEST(ScanContext, FirstRecordWinsPerPidAndKey) {
  ProcessRecord first({9, Instant{1}}, 0, "first", "/a", {}, std::nullopt, 0);
  ProcessRecord second({9, Instant{2}}, 0, "second", "/b", {}, std::nullopt, 0);
  ProcessRecord dup({9, Instant{1}}, 0, "dup", "/c", {}, std::nullopt, 0);
  ScanContext c(Instant{}, {first, second, dup}, "/home/u");
  EXPECT_EQ(c.processes.size(), 3u);
  EXPECT_EQ(c.processesByPID.at(9).name(), "first");
  EXPECT_EQ(c.processesByKey.size(), 2u);
  EXPECT_EQ(c.processesByKey.at(first.identity().key()).name(), "first");
  // A map the caller passes is taken as it is.
  ScanContext given(Instant{}, {first}, "/", std::unordered_map<std::int32_t, ProcessRecord>{});
  EXPECT_TRUE(given.processesByPID.empty());
  EXPECT_EQ(given.processesByKey.size(), 1u);
}

}  // namespace
}  // namespace oskel::engine
