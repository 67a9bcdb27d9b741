/*
 * Checks the completion record through its public functions alone, with no database: merging two
 * reports, deriving spans, converting from a task and from the two older JSON forms, and the
 * stored JSON. Tests that need a record start from one shared minimal sample and set only the
 * fields they examine. The round-trip test compares whole records, so it also covers fields it
 * does not mention.
 */
#include "engine/core/history/history_completion.h"

#include <gtest/gtest.h>

#include "engine/core/history/history_database.h"

namespace oskel::engine {
namespace {

HistoryCompletion sample() {
  HistoryCompletion c;
  c.id = "run-1";
  c.kind = AgentKind::claude;
  c.projectName = "app";
  // The fraction is finer than a microsecond, so a round trip through whole microseconds alone
  // would not give this date back.
  c.observedAt = Instant{800000000.123456789};
  return c;
}

// The newer report has the earlier observedAt (90 against 100) and the later firstObservedAt (20
// against 10). The merge must therefore take the maximum of one and the minimum of the other, not
// simply copy the newer report.
TEST(HistoryCompletionTest, MergingFollowsTheNewerReportFieldByField) {
  HistoryCompletion old = sample();
  old.projectPath = "/w/app";
  old.firstObservedAt = Instant{10};
  old.observedAt = Instant{100};
  old.endEvidence = RunEndEvidence{"message.stop_reason", "end_turn"};
  old.figure = HistoryCompatibilityFigure{"opus", 42, true, false};
  HistoryCompletion newer = sample();
  newer.firstObservedAt = Instant{20};
  newer.observedAt = Instant{90};
  newer.endReason = RunEndReason::finished;
  newer.figure = HistoryCompatibilityFigure{std::nullopt, std::nullopt, false, std::nullopt};
  auto m = old.merging(newer);
  EXPECT_EQ(m.firstObservedAt, Instant{10});
  EXPECT_EQ(m.observedAt, Instant{100});
  EXPECT_FALSE(m.projectPath);  // the newer report's absence wins
  EXPECT_EQ(m.endReason, RunEndReason::finished);
  EXPECT_EQ(m.endEvidence, old.endEvidence);
  // The newer figure carries only usageIsOutput = false. Without a usage value that flag says
  // nothing, so it must not overturn the true that belongs to the stored 42.
  EXPECT_EQ(m.figure, (HistoryCompatibilityFigure{"opus", 42, true, false}));
  HistoryCompletion bare = sample();
  auto n = bare.merging(newer);
  EXPECT_EQ(n.figure, HistoryCompatibilityFigure{});  // a usage flag without a value is dropped
}

TEST(HistoryCompletionTest, SpansAndTaskConversion) {
  auto c = sample();
  EXPECT_EQ(c.span(), (TimeInterval{c.observedAt, 0}));
  // The start lies five seconds after the effective end, so the span must swap the two rather than
  // come out with a negative length.
  c.startedAt = c.observedAt + 5;
  EXPECT_EQ(c.span(), (TimeInterval{c.observedAt, 5}));
  CompletedAgentTask task;
  task.id = "t";
  task.row.id = "row";
  task.row.process = ProcessIdentity{42, Instant{3}};
  auto fromTask = HistoryCompletion(task, std::nullopt);
  EXPECT_EQ(fromTask.pid, 42);
  EXPECT_EQ(fromTask.processStartedAt, Instant{3});
  EXPECT_EQ(fromTask.rowID, "row");
  EXPECT_FALSE(fromTask.startedAt);
  EXPECT_FALSE(fromTask.compatibilityClockBits);
}

TEST(HistoryCompletionTest, StoredJsonRoundTripsExactlyThroughItsClockBits) {
  auto c = sample();
  c.startedAt = Instant{1.0};
  c.projectPath = "C:/work/app";
  c.pid = 7;
  // A record's own clock bits are rebuilt from its dates on writing, so whatever the map held
  // before must not reach the text.
  c.compatibilityClockBits = std::map<std::string, std::string>{{"junk", "1"}};
  std::string text = completionJSON(c);
  EXPECT_EQ(text, completionJSON(c));
  EXPECT_NE(text.find("C:\\/work\\/app"), std::string::npos);
  EXPECT_NE(text.find("\"startedAt\":\"4607182418800017408\""),
            std::string::npos);  // 0x3FF0000000000000
  EXPECT_EQ(text.find("junk"), std::string::npos);
  auto back = decodeCompletion(text);
  // Decoding uses the bits to restore the dates and then leaves the map unset, so the expected
  // record must have none either.
  c.compatibilityClockBits.reset();
  EXPECT_EQ(back, c);

  // Without bits a date comes back to the nearest microsecond; bad bits are ignored.
  auto minimal = sample();
  // Each date tests another case: observedAt has microseconds and unusable bits and falls back to
  // 1000000 µs, startedAt has bits alone and is restored from them, and endedAt has only unusable
  // bits and stays absent.
  auto plain = decodeCompletion(
      R"({"id":"a","kind":"claude","projectName":"p","observedAt":1000000,"reason":"finished",)"
      R"("compatibilityClockBits":{"observedAt":"-5","startedAt":"4607182418800017408","endedAt":"x"}})");
  EXPECT_EQ(plain.observedAt, Instant::fromUnixSeconds(1));
  EXPECT_EQ(plain.startedAt, Instant{1.0});
  EXPECT_FALSE(plain.endedAt);
  // Position 1 is just after the opening brace: keys are sorted, and dates that are not set leave
  // no entry ahead of observedAt.
  EXPECT_EQ(completionJSON(minimal).find("\"compatibilityClockBits\":{\"observedAt\""), 1u);
}

TEST(HistoryCompletionTest, BadDatesAndRecordsFailClearly) {
  auto c = sample();
  // 1e14 seconds is finite, but as microseconds it is 1e20, beyond the 64-bit range of about
  // 9.2e18.
  for (double bad : {double(NAN), double(INFINITY), 1e14}) {
    c.endedAt = Instant{bad};
    try {
      completionJSON(c);
      FAIL() << bad;
    } catch (const HistoryDatabaseError& e) {
      EXPECT_EQ(e.code(), 20);
      EXPECT_EQ(e.operation(), "invalid timestamp");
    }
  }
  // In order: a missing reason, a fractional microsecond count, an unknown reason, cut-off JSON
  // and empty text.
  for (const char* text :
       {R"({"id":"a","kind":"claude","projectName":"p","observedAt":1})",
        R"({"id":"a","kind":"claude","projectName":"p","observedAt":1.5,"reason":"finished"})",
        R"({"id":"a","kind":"claude","projectName":"p","observedAt":1,"reason":"nope"})", "[",
        ""}) {
    EXPECT_THROW(decodeCompletion(text), base::JsonDecodeError) << text;
  }
}

TEST(HistoryCompletionTest, LegacyFormsConvert) {
  auto archive = HistoryCompletion::fromArchive(Json::parse(
      R"({"id":"a","kind":"codex","projectName":"p","observedAt":5,"reason":"failed","ignored":1})"));
  // An archive entry without figure data gets a figure with no fields set, whereas a finished-task
  // entry gets no figure at all.
  EXPECT_EQ(archive.figure, HistoryCompatibilityFigure{});
  EXPECT_EQ(archive.observedAt, Instant{5});
  auto finished = HistoryCompletion::fromFinished(Json::parse(
      R"({"id":"f","observedAt":6,"reason":"finished","row":{"id":"r","kind":"claude","projectName":"p",)"
      R"("process":{"pid":3,"startTime":2},"observed":{"sourceRoot":"/s"}}})"));
  EXPECT_EQ(finished.rowID, "r");
  EXPECT_EQ(finished.pid, 3);
  EXPECT_EQ(finished.sourceRoot, "/s");
  EXPECT_FALSE(finished.startedAt);
  EXPECT_FALSE(finished.figure);
  EXPECT_THROW(HistoryCompletion::fromFinished(
                   Json::parse(R"({"id":"f","observedAt":6,"reason":"finished"})")),
               base::JsonDecodeError);
}

TEST(HistoryCompletionTest, KeptFigureRowsAreEmptyOnlyWithoutFigures) {
  KeptRunFigureRow row{"r"};
  row.models = std::vector<TokenRunModelFigures>{};
  EXPECT_TRUE(row.isEmpty());
  // Presence counts, not size: a recorded zero is a figure, while an empty model list is not.
  row.helpersStarted = 0;
  EXPECT_FALSE(row.isEmpty());
}

}  // namespace
}  // namespace oskel::engine
