#include "engine/core/frames/display_frame.h"

#include <gtest/gtest.h>

#include <limits>

namespace oskel::engine {
namespace {

constexpr std::string_view kExampleLine =
    R"({"at":1767225600000,"counts":{"finishedToday":2,"teams":1,"working":1},"seq":42,"teams":[{"agents":1,)"
    R"("alias":"Otter","arrivedAt":1767224400000,"id":"team-7","members":[{"activity":"editing","approximate":false,)"
    R"("client":"claude","id":"run-31","since":1767225000000,"state":"working","title":"Fix the parser in src/json.c"}],)"
    R"("name":"website","ordinal":3,"seed":9876543210,"state":"working"}],"type":"frame","v":1})";

DisplayFrame exampleFrame() {
  DisplayMember m;
  m.id = "run-31";
  m.client = "claude";
  m.since = 1767225000000;
  m.approximate = false;
  m.title = "Fix the parser in src/json.c";
  m.activity = DisplayMember::Activity::editing;
  DisplayTeam t;
  t.id = "team-7";
  t.name = "website";
  t.alias = "Otter";
  t.ordinal = 3;
  t.seed = 9876543210ULL;
  t.agents = 1;
  t.arrivedAt = 1767224400000;
  t.members = {m};
  return DisplayFrame(42, 1767225600000, {t}, DisplayCounts{1, 1, 2});
}

std::string lineOf(const DisplayFrame& f) {
  auto line = DisplayFrameCodec::line(f);
  EXPECT_TRUE(line.ok());
  return line.ok() ? *line : std::string();
}

TEST(DisplayFrameCodec, ExampleLineIsWrittenByteForByteAndReadsBack) {
  EXPECT_EQ(lineOf(exampleFrame()), kExampleLine);
  auto read = DisplayFrameCodec::frame(kExampleLine);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read.frame(), exampleFrame());
  EXPECT_EQ(lineOf(*read.frame()), kExampleLine);
}

TEST(DisplayFrameCodec, WritesMinimalRecordsAndKeepsOptionalsApart) {
  EXPECT_EQ(
      lineOf(DisplayFrame(1, 0, {}, {})),
      R"({"at":0,"counts":{"finishedToday":0,"teams":0,"working":0},"seq":1,"teams":[],"type":"frame","v":1})");

  DisplayMember bare;
  bare.id = "m";
  bare.client = "codex";
  EXPECT_EQ(base::writeJson(toJson(bare), {.sortKeys = true}).value(),
            R"({"client":"codex","id":"m","state":"working"})");

  DisplayMember withEmptyHelpers = bare;
  withEmptyHelpers.helpers = std::vector<DisplayHelper>{};
  EXPECT_EQ(base::writeJson(toJson(withEmptyHelpers), {.sortKeys = true}).value(),
            R"({"client":"codex","helpers":[],"id":"m","state":"working"})");
  EXPECT_NE(bare, withEmptyHelpers);

  DisplayFrame big(std::numeric_limits<std::uint64_t>::max(), -5, {}, {});
  EXPECT_NE(lineOf(big).find(R"("seq":18446744073709551615)"), std::string::npos);
  EXPECT_NE(lineOf(big).find(R"("at":-5)"), std::string::npos);
}

TEST(DisplayFrameCodec, TitlesKeepSlashesAndRawUtf8AndEscapeTheRest) {
  DisplayFrame f = exampleFrame();
  f.teams[0].members[0].title = "a/b \"q\" \\ line\nbreak 修复解析器";
  std::string line = lineOf(f);
  EXPECT_NE(line.find(R"(a/b \"q\" \\ line\nbreak 修复解析器)"), std::string::npos) << line;
  auto read = DisplayFrameCodec::frame(line);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read.frame(), f);
}

TEST(DisplayFrameCodec, ChecksVersionBeforeTypeAndTellsFailuresFromJsonErrors) {
  auto versionFirst = DisplayFrameCodec::frame(R"({"v":2,"type":"nope"})");
  ASSERT_NE(versionFirst.failure(), nullptr);
  EXPECT_EQ(*versionFirst.failure(), DisplayFrameCodec::Failure::version(2));

  auto typeCase = DisplayFrameCodec::frame(R"({"v":1,"type":"Frame"})");
  ASSERT_NE(typeCase.failure(), nullptr);
  EXPECT_EQ(*typeCase.failure(), DisplayFrameCodec::Failure::type("Frame"));

  for (std::string_view bad :
       {R"({"v":1})", R"({"v":"1","type":"frame"})", "{not json", "[1,2]", ""}) {
    auto r = DisplayFrameCodec::frame(bad);
    EXPECT_NE(r.error(), nullptr) << bad;
    EXPECT_EQ(r.failure(), nullptr) << bad;
  }
}

TEST(DisplayFrameCodec, ReadsLenientlyWhereAllowedAndWholeOrNothingElsewhere) {
  std::string withExtras(kExampleLine);
  withExtras.insert(1, R"("extra":{"x":[1]},)");
  auto pos = withExtras.find(R"("alias":"Otter")");
  withExtras.replace(pos, std::string_view(R"("alias":"Otter")").size(), R"("alias":null)");
  auto lenient = DisplayFrameCodec::frame(withExtras);
  ASSERT_TRUE(lenient.ok()) << lenient.error()->message;
  EXPECT_FALSE(lenient.frame()->teams[0].alias.has_value());

  struct Case {
    std::string_view from, to;
  };
  for (auto [from, to] :
       {Case{R"("editing")", R"("typing")"}, Case{R"("seq":42)", R"("seq":-1)"},
        Case{R"("ordinal":3)", R"("ordinal":"3")"}, Case{R"("name":"website",)", ""},
        Case{R"("state":"working"})", R"("state":"Working"})"}}) {
    std::string line(kExampleLine);
    line.replace(line.find(from), from.size(), to);
    auto r = DisplayFrameCodec::frame(line);
    EXPECT_NE(r.error(), nullptr) << line;
  }

  std::string deep(200, '[');
  EXPECT_NE(DisplayFrameCodec::frame(deep).error(), nullptr);
}

TEST(DisplayFrame, EqualityTreatsCanonicallyEquivalentTextsAsEqual) {
  DisplayFrame a = exampleFrame(), b = exampleFrame();
  a.teams[0].name = "caf\xC3\xA9";   // é precomposed
  b.teams[0].name = "cafe\xCC\x81";  // e + combining acute
  EXPECT_EQ(a, b);
  b.teams[0].name = "cafe";
  EXPECT_NE(a, b);
  b = a;
  b.teams[0].members[0].approximate.reset();
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace oskel::engine
