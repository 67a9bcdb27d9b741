/*
 * These tests pin down how process identities turn into keys and how a scan's records are found
 * again by pid or by key. Expected keys are written out as literal text, then compared with the
 * three places that produce one: the identity, the stack copy and the record's stored key. The
 * record tests cover which changes discard the detection memo and what JSON drops. The scan tests
 * build contexts with repeated pids, caller-made maps and thousands of records, then copy or alter
 * them to show what the lookups still find.
 */
#include "engine/core/model/process.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>

namespace oskel::engine {
namespace {

// The start times count seconds from 2001, so the expected text includes the 978307200 seconds
// between 1970 and 2001: 725760000 + 978307200 = 1704067200 seconds, written as 1704067200000000
// microseconds.
TEST(ProcessIdentity, KeyIsPidAndMicrosecondsSince1970) {
  struct Case {
    double startSince2001;
    const char* key;
  };
  const Case cases[] = {
      {725760000.0, "4242:1704067200000000"},
      {725760000.000001, "4242:1704067200000001"},
      {725760000.0000004, "4242:1704067200000000"},  // truncated below a microsecond
      {-978307201.5, "4242:-1500000"},               // before 1970, toward zero
      {1e300, "4242:invalid"},
  };
  for (const auto& c : cases) {
    const ProcessIdentity id{4242, Instant{c.startSince2001}};
    EXPECT_EQ(id.key(), c.key);
    // The key written on the stack for lookups is the same text.
    EXPECT_EQ(ProcessKeyText(id).view(), c.key);
    // A record keeps the same key, also after its identity changes.
    ProcessRecord r(ProcessIdentity{1, Instant{}}, 0, "n", "/n", {}, std::nullopt, 0);
    // The record starts with another pid and start time, so a key formatted only in the
    // constructor would fail the check that follows.
    r.setIdentity(id);
    EXPECT_EQ(r.key(), c.key);
  }
  // The widest key: the lowest pid and a 20-character microsecond number.
  const ProcessIdentity widest{INT32_MIN, Instant{-9.2e12}};
  // Eleven characters of pid, the colon and twenty of microseconds make 32, which fills the key
  // buffer exactly. A longer key format needs a larger kMaxKeyLength.
  EXPECT_EQ(widest.key(), "-2147483648:-9199021692800000000");
  EXPECT_EQ(ProcessRecord(widest, 0, "n", "/n", {}, std::nullopt, 0).key(), widest.key());
  EXPECT_EQ(ProcessKeyText(widest).view(), widest.key());
  // A default record must already carry the key of a default identity, not an empty text, although
  // its stored length begins at 0.
  EXPECT_EQ(ProcessRecord().key(), ProcessIdentity{}.key());
  ProcessIdentity a{1, Instant{725760000.0}};
  ProcessIdentity b{1, Instant{725760000.000001}};
  // One microsecond is the smallest step a key can show, so these two processes with the same pid
  // stay apart both as values and as text.
  EXPECT_NE(a, b);
  EXPECT_NE(a.key(), b.key());
  EXPECT_NE((ProcessGeneration{1, Instant{10}}), (ProcessGeneration{1, Instant{11}}));
}

TEST(ProcessRecord, MemoFollowsWhatDetectionReads) {
  ProcessRecord r({7, Instant{1}}, 1, "node", "/usr/bin/node", {"node", "x.js"}, std::nullopt, 0.5);
  auto memo = ProcessRecord::Classification{AgentKind::claude, std::nullopt, true};
  r.cachedClassification = memo;
  // CPU time, parent and working directory are plain fields outside what detection reads, so
  // assigning them leaves the memo standing. Name and arguments go through setters that drop it.
  r.cpuTime = 2;
  r.parentPID = 3;
  r.cwd = "/tmp";
  EXPECT_EQ(r.cachedClassification, memo);
  r.setName("bun");
  EXPECT_FALSE(r.cachedClassification.has_value());
  r.cachedClassification = memo;
  // Setting an empty list counts as a change too.
  r.setArguments({});
  EXPECT_FALSE(r.cachedClassification.has_value());
}

TEST(ProcessRecord, JsonLeavesArgumentsAndMemoOut) {
  ProcessRecord r({7, Instant{1.5}}, 1, "node", "/usr/bin/node", {"node", "x.js"}, std::nullopt,
                  0.25);
  EXPECT_EQ(
      *base::writeJson(toJson(r)),
      R"({"identity":{"pid":7,"startTime":1.5},"parentPID":1,"name":"node","executable":"/usr/bin/node","cpuTime":0.25})");
  // The missing working directory reads back as absent without an error, and the argument list
  // comes back empty because it was never written.
  auto back = base::decodeJsonValue<ProcessRecord>(toJson(r));
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(back->arguments().empty());
  EXPECT_EQ(back->identity(), r.identity());
  EXPECT_FALSE(back->cwd.has_value());
  // Only parentPID is gone here compared with the accepted form above, which shows that it is
  // required even though the field has a default of 0.
  auto missing = base::decodeJson<ProcessRecord>(
      R"({"identity":{"pid":7,"startTime":1},"name":"n","executable":"e","cpuTime":0})");
  EXPECT_FALSE(missing.ok());
}

TEST(ScanContext, FirstRecordWinsPerPidAndKey) {
  // All three share pid 9, but only `first` and `dup` share a start time and therefore a key. The
  // pid lookup has three candidates, while the key lookup has two for one key and one for the
  // other.
  ProcessRecord first({9, Instant{1}}, 0, "first", "/a", {}, std::nullopt, 0);
  ProcessRecord second({9, Instant{2}}, 0, "second", "/b", {}, std::nullopt, 0);
  ProcessRecord dup({9, Instant{1}}, 0, "dup", "/c", {}, std::nullopt, 0);
  ScanContext c(Instant{}, {first, second, dup}, "/home/u");
  EXPECT_EQ(c.processes.size(), 3u);
  EXPECT_EQ(c.processForPID(9)->name(), "first");
  EXPECT_EQ(c.processForKey(first.identity().key())->name(), "first");
  EXPECT_EQ(c.processForKey(second.identity().key())->name(), "second");
  EXPECT_EQ(c.processForPID(8), nullptr);
  EXPECT_EQ(c.processForKey("9:0"), nullptr);
  // The scan's own order can let the last record stand instead.
  ScanContext last(Instant{}, {first, second, dup}, "/home/u", ScanContext::Repeats::lastStands);
  EXPECT_EQ(last.processForPID(9)->name(), "dup");
  EXPECT_EQ(last.processForKey(first.identity().key())->name(), "dup");
  EXPECT_EQ(last.processForKey(second.identity().key())->name(), "second");
  // A map the caller passes is taken as it is.
  ScanContext given(Instant{}, {first}, "/", std::unordered_map<std::int32_t, ProcessRecord>{});
  EXPECT_EQ(given.processForPID(9), nullptr);
  EXPECT_EQ(given.processForKey(first.identity().key())->name(), "first");
  // The reverse case: the given map answers under its own key "x", even for a process that is not
  // in the scan's list, and the pid lookup is still built from the records.
  ScanContext givenKeys(Instant{}, {first}, "/", std::nullopt,
                        std::unordered_map<std::string, ProcessRecord>{{"x", second}});
  EXPECT_EQ(givenKeys.processForKey("x")->name(), "second");
  EXPECT_EQ(givenKeys.processForKey(first.identity().key()), nullptr);
  EXPECT_EQ(givenKeys.processForPID(9)->name(), "first");
}

TEST(ScanContext, LookupsFollowCopiesAndLargeScans) {
  std::vector<ProcessRecord> records;
  for (std::int32_t pid = 1; pid <= 5000; ++pid) {
    records.emplace_back(ProcessIdentity{pid, Instant{static_cast<double>(pid)}}, pid - 1,
                         "p" + std::to_string(pid), "/p", std::vector<std::string>{}, std::nullopt,
                         0);
  }
  // The list is passed by copy, so `records` remains usable below for the second context and for
  // its keys.
  auto original = std::make_unique<ScanContext>(Instant{}, records, "/home/u");
  const ScanContext copy = *original;
  original.reset();  // the copy must not point into the original
  for (std::int32_t pid : {1, 2500, 5000}) {
    const ProcessRecord* byPID = copy.processForPID(pid);
    ASSERT_NE(byPID, nullptr);
    EXPECT_EQ(byPID->name(), "p" + std::to_string(pid));
    // Comparing pointers, not names, proves that both lookups lead to the same element of the
    // copy's own list.
    EXPECT_EQ(copy.processForKey(byPID->key()), byPID);
  }
  EXPECT_EQ(copy.processForPID(0), nullptr);
  EXPECT_EQ(copy.processForPID(5001), nullptr);
  // A record replaced after the scan is not found under the old pid.
  ScanContext changed(Instant{}, records, "/home/u");
  // The index still holds position 0 for pid 1, but the record there now has pid 7000, so a lookup
  // has to check the record itself before returning it.
  changed.processes[0].setIdentity(ProcessIdentity{7000, Instant{1}});
  EXPECT_EQ(changed.processForPID(1), nullptr);
  // The stored positions now lie past the end of the list. Lookups must return null here and not
  // read a removed element.
  changed.processes.clear();
  EXPECT_EQ(changed.processForPID(2), nullptr);
  EXPECT_EQ(changed.processForKey(records[1].key()), nullptr);
}

}  // namespace
}  // namespace oskel::engine
