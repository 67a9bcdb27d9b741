/*
 * Pins down the one-line JSON form of a display frame: the exact bytes written, which lines are
 * read back and which are refused. One reference line and a frame built by hand to equal it are
 * shared by the tests, and many of them copy one of the two, change a single piece and check the
 * outcome. A read ends in a frame, in a failure (a wrong version or type) or in an error
 * (malformed or unacceptable content), and the tests keep these apart.
 */
#include "engine/core/frames/display_frame.h"

#include <gtest/gtest.h>

#include <limits>

namespace oskel::engine {
namespace {

// Keys are sorted at each level and there is no whitespace, because the comparison is byte for
// byte. Later tests search this text for fragments, so changing a field here means changing their
// search strings too.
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
  // The counts go in as working and teams, both 1, then finishedToday, 2. No state is set on the
  // member or the team, yet the line says "working" for both.
  return DisplayFrame(42, 1767225600000, {t}, DisplayCounts{1, 1, 2});
}

// A failed write is recorded as a test failure and gives an empty string, so the result is never
// dereferenced without a value and the calling test goes on.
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
  // Writing the frame that was read must give the same bytes again, which catches a field lost on
  // reading even if equality overlooked it.
  EXPECT_EQ(lineOf(*read.frame()), kExampleLine);
}

TEST(DisplayFrameCodec, WritesMinimalRecordsAndKeepsOptionalsApart) {
  EXPECT_EQ(
      lineOf(DisplayFrame(1, 0, {}, {})),
      R"({"at":0,"counts":{"finishedToday":0,"teams":0,"working":0},"seq":1,"teams":[],"type":"frame","v":1})");

  // With only id and client set, the unset optionals leave no key at all rather than a null.
  DisplayMember bare;
  bare.id = "m";
  bare.client = "codex";
  EXPECT_EQ(base::writeJson(toJson(bare), {.sortKeys = true}).value(),
            R"({"client":"codex","id":"m","state":"working"})");

  // A present but empty helper list is written as [] and compares unequal to an absent one, so the
  // two must not be merged.
  DisplayMember withEmptyHelpers = bare;
  withEmptyHelpers.helpers = std::vector<DisplayHelper>{};
  EXPECT_EQ(base::writeJson(toJson(withEmptyHelpers), {.sortKeys = true}).value(),
            R"({"client":"codex","helpers":[],"id":"m","state":"working"})");
  EXPECT_NE(bare, withEmptyHelpers);

  // The writer takes the whole unsigned 64-bit range, while a line with a seq of 2^63 or more is
  // refused on reading, so this frame is only written here.
  DisplayFrame big(std::numeric_limits<std::uint64_t>::max(), -5, {}, {});
  EXPECT_NE(lineOf(big).find(R"("seq":18446744073709551615)"), std::string::npos);
  EXPECT_NE(lineOf(big).find(R"("at":-5)"), std::string::npos);
}

TEST(DisplayFrameCodec, TitlesKeepSlashesAndRawUtf8AndEscapeTheRest) {
  DisplayFrame f = exampleFrame();
  // In this ordinary literal \n is a real newline; in the raw literal searched for below it is a
  // backslash and an n, which is what the JSON must contain.
  f.teams[0].members[0].title = "a/b \"q\" \\ line\nbreak 修复解析器";
  std::string line = lineOf(f);
  EXPECT_NE(line.find(R"(a/b \"q\" \\ line\nbreak 修复解析器)"), std::string::npos) << line;
  auto read = DisplayFrameCodec::frame(line);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read.frame(), f);
}

TEST(DisplayFrameCodec, ChecksVersionBeforeTypeAndTellsFailuresFromJsonErrors) {
  // Both fields are wrong here, and only the version may be reported.
  auto versionFirst = DisplayFrameCodec::frame(R"({"v":2,"type":"nope"})");
  ASSERT_NE(versionFirst.failure(), nullptr);
  EXPECT_EQ(*versionFirst.failure(), DisplayFrameCodec::Failure::version(2));

  auto typeCase = DisplayFrameCodec::frame(R"({"v":1,"type":"Frame"})");
  ASSERT_NE(typeCase.failure(), nullptr);
  EXPECT_EQ(*typeCase.failure(), DisplayFrameCodec::Failure::type("Frame"));

  // A missing type, a version given as a string, broken JSON, a non-object and empty input are all
  // errors, never version or type failures.
  for (std::string_view bad :
       {R"({"v":1})", R"({"v":"1","type":"frame"})", "{not json", "[1,2]", ""}) {
    auto r = DisplayFrameCodec::frame(bad);
    EXPECT_NE(r.error(), nullptr) << bad;
    EXPECT_EQ(r.failure(), nullptr) << bad;
  }
}

TEST(DisplayFrameCodec, ReadsLenientlyWhereAllowedAndWholeOrNothingElsewhere) {
  std::string withExtras(kExampleLine);
  // Position 1 is just after the opening brace, so the unknown key becomes the first member of the
  // object and must be skipped.
  withExtras.insert(1, R"("extra":{"x":[1]},)");
  auto pos = withExtras.find(R"("alias":"Otter")");
  withExtras.replace(pos, std::string_view(R"("alias":"Otter")").size(), R"("alias":null)");
  auto lenient = DisplayFrameCodec::frame(withExtras);
  ASSERT_TRUE(lenient.ok()) << lenient.error()->message;
  EXPECT_FALSE(lenient.frame()->teams[0].alias.has_value());

  struct Case {
    std::string_view from, to;
  };
  // Each pair spoils one field, and that alone must refuse the whole frame. The last one hits the
  // team's state, since the member's is followed by a comma and not a brace.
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

// What the engine may write is what the island reads: a line the island
// would refuse (its counts are 32-bit, its sequence number signed 64-bit,
// its ids and clients never empty, ids unique) is not a frame read back,
// so that every frame read here writes a line the island reads.
TEST(DisplayFrameCodec, ReadsOnlyFramesTheIslandReads) {
  // Replaces the first match only, so "teams":1 changes the count and not the array. The text must
  // be present, because replace throws when find gives npos.
  const auto with = [](std::string_view from, std::string_view to) {
    std::string line(kExampleLine);
    line.replace(line.find(from), from.size(), to);
    return line;
  };
  // Starts with a comma and ends with the array's closing bracket, because the replacement it is
  // appended to leaves that bracket out. The member below works the same way.
  const std::string secondTeam =
      R"(,{"agents":0,"arrivedAt":1,"id":"team-7","members":[],"name":"b","state":"working"}])";
  const std::string secondMember = R"(,{"client":"codex","id":"run-31","state":"working"}])";
  // Limits are tried on both sides: 2147483647 reads and 2147483648 does not. The teams count may
  // go down to -2^31, but agents may not be negative.
  const struct {
    const char* what;
    std::string line;
    bool reads;
  } cases[] = {
      {"a working count beyond 32 bits (the fuzz finding)",
       with(R"("working":1)", R"("working":666666666666661)"), false},
      {"working 2^31", with(R"("working":1)", R"("working":2147483648)"), false},
      {"working 2^31 - 1", with(R"("working":1)", R"("working":2147483647)"), true},
      {"teams -2^31 - 1", with(R"("teams":1)", R"("teams":-2147483649)"), false},
      {"teams -2^31", with(R"("teams":1)", R"("teams":-2147483648)"), true},
      {"finished today 2^31", with(R"("finishedToday":2)", R"("finishedToday":2147483648)"), false},
      {"agents 3000000000", with(R"("agents":1)", R"("agents":3000000000)"), false},
      {"agents -1", with(R"("agents":1)", R"("agents":-1)"), false},
      {"agents 2^31 - 1", with(R"("agents":1)", R"("agents":2147483647)"), true},
      {"seq 2^63", with(R"("seq":42)", R"("seq":9223372036854775808)"), false},
      {"seq 2^63 - 1", with(R"("seq":42)", R"("seq":9223372036854775807)"), true},
      {"an empty team id", with(R"("id":"team-7")", R"("id":"")"), false},
      {"a repeated team id", with(R"("state":"working"}])", R"("state":"working"})" + secondTeam),
       false},
      {"an empty member id", with(R"("id":"run-31")", R"("id":"")"), false},
      {"a repeated member id",
       with(R"("title":"Fix the parser in src/json.c"}])",
            R"("title":"Fix the parser in src/json.c"})" + secondMember),
       false},
      {"an empty client", with(R"("client":"claude")", R"("client":"")"), false},
      {"an ordinal beyond 32 bits (the island reads it as none)",
       with(R"("ordinal":3)", R"("ordinal":18446744073709551615)"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto read = DisplayFrameCodec::frame(c.line);
    EXPECT_EQ(read.ok(), c.reads) << c.line;
    if (!c.reads) {
      ASSERT_NE(read.error(), nullptr);
      // Searching backwards from position 0 is a prefix test. The prefix shows that the island's
      // rules refused the line, not the JSON parser.
      EXPECT_EQ(read.error()->message.rfind("a display frame the island refuses: ", 0), 0u);
    }
  }
}

TEST(DisplayFrame, EqualityTreatsCanonicallyEquivalentTextsAsEqual) {
  DisplayFrame a = exampleFrame(), b = exampleFrame();
  // The two names differ in bytes, five against six, so a plain string comparison would fail here.
  a.teams[0].name = "caf\xC3\xA9";   // é precomposed
  b.teams[0].name = "cafe\xCC\x81";  // e + combining acute
  EXPECT_EQ(a, b);
  b.teams[0].name = "cafe";
  EXPECT_NE(a, b);
  b = a;
  // An absent flag is not the same as false.
  b.teams[0].members[0].approximate.reset();
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace oskel::engine
