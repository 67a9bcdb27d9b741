/*
 * Feeds hand-written lines to the parser and checks the kind, reason, protocol and frame that come
 * back. Small builders splice JSON fragments, valid or broken, into an otherwise complete frame
 * line, so a case can break one place and leave the rest good. One table fixes the outcomes and
 * reason texts; the later tests look into the built frame, at values that are dropped instead of
 * failing the line, and at the limits on length and nesting. The tests share only constant
 * strings, so they can run in any order.
 */
#include "common/link/frame_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace oskel::common {
namespace {

// All three totals are needed: a case below without finishedToday expects "frame has no complete
// counts". The text is a bare object member, so the builders put the comma before it and the
// closing brace after it.
const std::string kCounts = R"("counts":{"working":1,"teams":1,"finishedToday":0})";

// A frame line with one team whose members are `members` (a JSON array text).
std::string frameWithMembers(const std::string& members, const std::string& teamExtra = "") {
  // `teamExtra` lands right after the member list, inside the same team object, so it must be
  // empty or start with a comma, as in `,"seed":0`. Neither argument is escaped or checked, which
  // lets a case pass broken text.
  return R"({"v":1,"type":"frame","seq":7,"at":1000,"teams":[{"id":"t1","name":"alpha","state":"working",)"
         R"("agents":1,"arrivedAt":500,"members":)" +
         members + teamExtra + "}]," + kCounts + "}";
}

// Takes the whole `teams` value as JSON text, so a case may pass `[null]` or a team with fields
// left out. The frame fields around it are complete, which leaves the teams as the only cause of a
// rejection.
std::string frameWithTeams(const std::string& teams) {
  return R"({"v":1,"type":"frame","seq":7,"at":1000,"teams":)" + teams + "," + kCounts + "}";
}

// Passes every member check when it stands alone. Listed twice in one team it fails on the
// repeated id m1, but once in each of two teams it is accepted.
const std::string kMember = R"({"id":"m1","client":"claude","state":"working"})";

// `count` working members m0, m1, ...; member `repeatAt` takes the id of m3.
std::string manyMembers(int count, int repeatAt) {
  // `repeatAt` must be above 3 for the repeat to be reported there: with 5 the ids run m0 to m4,
  // then m3, then m6, and member 5 is named. With -1 no index matches and all ids differ.
  std::string members = "[";
  for (int j = 0; j < count; ++j) {
    if (j > 0) members += ",";
    members += R"({"id":"m)" + std::to_string(j == repeatAt ? 3 : j) +
               R"(","client":"c","state":"working"})";
  }
  return members + "]";
}

// Reasons are compared word for word, so a reworded message or a shifted byte offset fails here.
// The cases also fix which problem wins when a line has several: `"seq":"5"` gives the wrong-shape
// reason although at, teams and counts are missing too.
TEST(FrameParser, SortsLinesIntoOutcomesWithExactReasons) {
  struct Case {
    std::string line;
    LineKind kind;
    // Empty stands for no reason, since the check below turns an absent reason into an empty text.
    std::string reason;
    // None for an invalid line, even where its v was read as 1; a mismatch carries the foreign
    // number, such as 2 or -3.
    std::optional<std::int64_t> protocol;
  };
  // Valid on its own, with no members and an empty but present name, so listing it twice can fail
  // only on the repeated id.
  const std::string team0 =
      R"({"id":"a","name":"","state":"working","agents":0,"arrivedAt":1,"members":[]})";
  // Byte offsets count from 0: `{"v":1` is six bytes long and fails at 6, where the text ends. The
  // incomplete teams each add one more field, which fixes the order of the checks as id, name,
  // state, agents, arrivedAt, members; `{"id":"a"}` lacks five fields and is reported for its
  // name.
  const Case cases[] = {
      {"", LineKind::Blank, "", std::nullopt},
      {" \t\r ", LineKind::Blank, "", std::nullopt},
      {"\xEF\xBB\xBF", LineKind::Blank, "", std::nullopt},
      {"{}", LineKind::Invalid, "no v", std::nullopt},
      {R"({"v":1)", LineKind::Invalid, "invalid JSON at byte 6", std::nullopt},
      {"hello", LineKind::Invalid, "invalid JSON at byte 0", std::nullopt},
      {"[1]", LineKind::Invalid, "not a JSON object", std::nullopt},
      {R"("frame")", LineKind::Invalid, "not a JSON object", std::nullopt},
      {R"({"type":"frame"})", LineKind::Invalid, "no v", std::nullopt},
      {R"({"v":2})", LineKind::Mismatch, "", 2},
      {R"({"v":-3,"type":"frame"})", LineKind::Mismatch, "", -3},
      {R"({"v":1})", LineKind::Invalid, "no type", std::nullopt},
      {R"({"v":1,"type":"status","x":[1,{"y":null}]})", LineKind::Ignored, "", 1},
      {R"({"v":1,"type":"Frame"})", LineKind::Ignored, "", 1},
      {R"({"v":"1","type":"frame"})", LineKind::Invalid, "v is not an integer", std::nullopt},
      {R"({"v":1.0,"type":"frame"})", LineKind::Invalid, "v is not an integer", std::nullopt},
      {R"({"v":1e0,"type":"frame"})", LineKind::Invalid, "v is not an integer", std::nullopt},
      {R"({"v":null})", LineKind::Invalid, "v is not an integer", std::nullopt},
      {R"({"v":99999999999999999999})", LineKind::Invalid, "v is not an integer", std::nullopt},
      {R"({"v":1,"type":7})", LineKind::Invalid, "type is not a string", std::nullopt},
      {R"({"v":1,"type":null})", LineKind::Invalid, "type is not a string", std::nullopt},
      {"{\"v\":1,\"type\":\"fr\xFF\"}", LineKind::Invalid, "type is not readable text",
       std::nullopt},
      {R"({"v":1,"type":"\ud800"})", LineKind::Invalid, "type is not readable text", std::nullopt},
      {R"({"v":1,"\u0074ype":"frame","seq":1})", LineKind::Invalid, "frame has no at",
       std::nullopt},
      {R"({"v":1,"type":"status"}{"v":1})", LineKind::Invalid, "trailing data after the object",
       std::nullopt},
      {R"({"v":1,"type":"status"} x)", LineKind::Invalid, "trailing data after the object",
       std::nullopt},
      {"  {\"v\":1,\"type\":\"status\"}  \r", LineKind::Ignored, "", 1},
      {R"({"v":1,"type":"status",})", LineKind::Invalid, "invalid JSON at byte 23", std::nullopt},
      {R"({"v":1,"type":"frame","x":01})", LineKind::Invalid, "invalid JSON at byte 27",
       std::nullopt},
      {R"({"v":1 // note
})",
       LineKind::Invalid, "invalid JSON at byte 7", std::nullopt},
      {"\xEF\xBB\xBF" + frameWithTeams("[]"), LineKind::Frame, "", 1},
      {" \xEF\xBB\xBF" + frameWithTeams("[]"), LineKind::Invalid, "invalid JSON at byte 0",
       std::nullopt},
      // The shapes.
      {R"({"v":1,"type":"frame"})", LineKind::Invalid, "frame has no seq", std::nullopt},
      {R"({"v":1,"type":"frame","Seq":1})", LineKind::Invalid, "frame has no seq", std::nullopt},
      {R"({"v":1,"type":"frame","seq":null,"at":1})", LineKind::Invalid, "frame has no seq",
       std::nullopt},
      {R"({"v":1,"type":"frame","seq":1,"at":2})", LineKind::Invalid, "frame has no teams",
       std::nullopt},
      {R"({"v":1,"type":"frame","seq":1,"at":2,"teams":[]})", LineKind::Invalid,
       "frame has no complete counts", std::nullopt},
      {R"({"v":1,"type":"frame","seq":1,"at":2,"teams":[],"counts":{"working":0,"teams":0}})",
       LineKind::Invalid, "frame has no complete counts", std::nullopt},
      {frameWithTeams("[]"), LineKind::Frame, "", 1},
      {R"({"v":1,"type":"frame","seq":"5"})", LineKind::Invalid,
       "frame field of the wrong shape at $.seq", std::nullopt},
      {R"({"v":1,"type":"frame","teams":{}})", LineKind::Invalid,
       "frame field of the wrong shape at $.teams", std::nullopt},
      {R"({"v":1,"type":"frame","teams":[5]})", LineKind::Invalid,
       "frame field of the wrong shape at $.teams[0]", std::nullopt},
      {R"({"v":1,"type":"frame","counts":{"working":2147483648}})", LineKind::Invalid,
       "frame field of the wrong shape at $.counts.working", std::nullopt},
      {frameWithTeams(R"([{"agents":3000000000}])"), LineKind::Invalid,
       "frame field of the wrong shape at $.teams[0].agents", std::nullopt},
      {frameWithTeams(R"([{"id":4}])"), LineKind::Invalid,
       "frame field of the wrong shape at $.teams[0].id", std::nullopt},
      {frameWithTeams("[{\"name\":\"b\xC3\"}]"), LineKind::Invalid,
       "frame field of the wrong shape at $.teams[0].name", std::nullopt},
      {frameWithMembers("[" + kMember + "," + kMember + R"(,{"since":1.5}])"), LineKind::Invalid,
       "frame field of the wrong shape at $.teams[0].members[2].since", std::nullopt},
      {frameWithMembers(R"([{"approximate":"yes"}])"), LineKind::Invalid,
       "frame field of the wrong shape at $.teams[0].members[0].approximate", std::nullopt},
      {frameWithTeams("[null]"), LineKind::Invalid, "team 0 is null", std::nullopt},
      {frameWithTeams(R"([{"name":"x"}])"), LineKind::Invalid, "team 0 has no id", std::nullopt},
      {frameWithTeams(R"([{"id":""}])"), LineKind::Invalid, "team 0 has no id", std::nullopt},
      {frameWithTeams("[" + team0 + "," + team0 + "]"), LineKind::Invalid, "team 1 repeats an id",
       std::nullopt},
      {frameWithTeams(R"([{"id":"a"}])"), LineKind::Invalid, "team 0 has no name", std::nullopt},
      {frameWithTeams(R"([{"id":"a","name":"","state":"Working"}])"), LineKind::Invalid,
       "team 0 has an unknown state", std::nullopt},
      {frameWithTeams(R"([{"id":"a","name":"","state":"working","agents":-1}])"), LineKind::Invalid,
       "team 0 has no agents count", std::nullopt},
      {frameWithTeams(R"([{"id":"a","name":"","state":"working","agents":0}])"), LineKind::Invalid,
       "team 0 has no arrivedAt", std::nullopt},
      {frameWithTeams(R"([{"id":"a","name":"","state":"working","agents":0,"arrivedAt":1}])"),
       LineKind::Invalid, "team 0 has no members", std::nullopt},
      {frameWithMembers("[null]"), LineKind::Invalid, "team 0 member 0 is null", std::nullopt},
      {frameWithMembers(R"([{"client":"c"}])"), LineKind::Invalid, "team 0 member 0 has no id",
       std::nullopt},
      {frameWithMembers("[" + kMember + "," + kMember + "]"), LineKind::Invalid,
       "team 0 member 1 repeats an id", std::nullopt},
      {frameWithMembers(manyMembers(20, 5)), LineKind::Invalid, "team 0 member 5 repeats an id",
       std::nullopt},
      {frameWithMembers(manyMembers(20, 18)), LineKind::Invalid, "team 0 member 18 repeats an id",
       std::nullopt},
      {frameWithMembers(manyMembers(40, -1)), LineKind::Frame, "", 1},
      {frameWithMembers(R"([{"id":"m","client":""}])"), LineKind::Invalid,
       "team 0 member 0 has no client", std::nullopt},
      {frameWithMembers(R"([{"id":"m","client":"c","state":"idle"}])"), LineKind::Invalid,
       "team 0 member 0 has an unknown state", std::nullopt},
      // A team is checked whole, members included, before the next one.
      {frameWithTeams(
           R"([{"id":"a","name":"","state":"working","agents":0,"arrivedAt":1,"members":[{"id":"m"}]},)"
           R"({"id":"a"}])"),
       LineKind::Invalid, "team 0 member 0 has no client", std::nullopt},
  };
  for (const Case& c : cases) {
    // The four expectations are shared by all cases, so the trace is what tells a failing line
    // from the others.
    SCOPED_TRACE(c.line);
    ParsedLine parsed = FrameParser::Parse(c.line);
    EXPECT_EQ(parsed.Kind, c.kind);
    EXPECT_EQ(parsed.Reason.value_or(""), c.reason);
    EXPECT_EQ(parsed.Protocol, c.protocol);
    // A frame must be absent from every other outcome, so a line that fails late, in its last
    // team, may not leave a half-built one behind.
    EXPECT_EQ(parsed.Frame.has_value(), c.kind == LineKind::Frame);
  }
}

// Covers a line that uses every field at once, together with content the parser must pass over:
// the unknown "extra" and "other" members, a negative seed, a repeated name, and activity and
// helpers on a finished member.
TEST(FrameParser, BuildsTheFrameFromAWellFormedLine) {
  const std::string line =
      R"({"v":1,"type":"frame","seq":42,"at":1700000000123,"extra":{"deep":[[{}]]},"teams":[)"
      R"({"id":"t1","name":"alpha","alias":"A","ordinal":3,"generic":"home","state":"working","agents":2,)"
      R"("arrivedAt":99,"seed":18446744073709551615,"members":[)"
      R"({"id":"m1","client":"claude","state":"working","since":5,"approximate":true,"title":"Fix it",)"
      R"("activity":"editing","helpers":[{"id":"h1","state":"working","since":6},{"id":"h2","state":"finished"}]},)"
      R"({"id":"m2","client":"codex","state":"finished","title":"","activity":"reading",)"
      R"("helpers":[{"id":"h1","state":"working"}]}]},)"
      R"({"id":"t2","name":"b\u00e9ta","state":"finished","agents":0,"arrivedAt":1,"members":[],"seed":-5,)"
      R"("name":"beta"}],)"
      R"("counts":{"working":2,"teams":1,"finishedToday":4,"other":true}})";
  ParsedLine parsed = FrameParser::Parse(line);
  // Stops the test on any other kind, because `Frame` is then empty and the dereference below
  // would be undefined.
  ASSERT_EQ(parsed.Kind, LineKind::Frame) << parsed.Reason.value_or("");
  const Frame& frame = *parsed.Frame;
  EXPECT_EQ(frame.Seq, 42);
  EXPECT_EQ(frame.At, 1700000000123);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(frame.Counts, (Counts{2, 1, 4}));
  ASSERT_EQ(frame.TeamItems().size(), 2u);
  const Team& t1 = frame.TeamItems()[0];
  // A `Team` built here could not equal `t1`, since team equality wants the very same member list.
  // The text form shows the other fields and only the length of the list, so the members are
  // compared one by one below.
  EXPECT_EQ(toString(t1),
            "Team { Id = t1, Name = alpha, Alias = A, Ordinal = 3, Generic = home, State = "
            "Working, Agents = 2, "
            "ArrivedAt = 99, Members = [2], Seed = 18446744073709551615 }");
  ASSERT_EQ(t1.MemberItems().size(), 2u);
  const Member& m1 = t1.MemberItems()[0];
  // Members compare by content, helpers included, so a literal works here. The second helper has
  // no "since" and must read as none, not as 0.
  EXPECT_EQ(
      m1, (Member{"m1",
                  "claude",
                  MemberState::Working,
                  5,
                  true,
                  "Fix it",
                  MemberActivity::Editing,
                  {{"h1", MemberState::Working, 6}, {"h2", MemberState::Finished, std::nullopt}}}));
  // A finished member keeps its empty title but drops activity and helpers.
  EXPECT_EQ(
      t1.MemberItems()[1],
      (Member{"m2", "codex", MemberState::Finished, std::nullopt, false, "", std::nullopt, {}}));
  const Team& t2 = frame.TeamItems()[1];
  EXPECT_EQ(t2.Name, "beta");  // the last of a repeated member counts
  // -5 cannot be an unsigned seed, so the seed is dropped while the team stays.
  EXPECT_EQ(t2.Seed, std::nullopt);
  EXPECT_EQ(t2.Alias, std::nullopt);
}

// Separates values whose loss the frame survives from those that reject the line. A bad seed,
// activity or helper list is survivable; an ordinal is survivable only if it is an integer that
// fits 64 bits.
TEST(FrameParser, WrongKindsOfSeedOrdinalActivityAndHelpersOnlyDropThoseValues) {
  struct Case {
    std::string seed;
    std::optional<std::uint64_t> expected;
  };
  // 18446744073709551615 is the largest unsigned 64-bit value and is kept, while one more is
  // dropped. "0" must give a present zero, not none.
  for (const Case& c : {Case{"-5", std::nullopt}, Case{"1.5", std::nullopt},
                        Case{"\"12\"", std::nullopt}, Case{"18446744073709551616", std::nullopt},
                        Case{"1e3", std::nullopt}, Case{"{\"a\":[1]}", std::nullopt}, Case{"0", 0},
                        Case{"18446744073709551615", UINT64_MAX}}) {
    ParsedLine parsed = FrameParser::Parse(frameWithMembers("[]", ",\"seed\":" + c.seed));
    ASSERT_EQ(parsed.Kind, LineKind::Frame) << c.seed;
    EXPECT_EQ(parsed.Frame->TeamItems()[0].Seed, c.expected) << c.seed;
  }
  // The engine's ordinals are 64-bit: one beyond the island's 32 bits is no
  // ordinal, and the frame still reads.
  struct OrdinalCase {
    std::string ordinal;
    std::optional<std::int32_t> expected;
  };
  // The pairs sit on both sides of the 32-bit limits: 2147483647 is kept and 2147483648 is
  // dropped, and -2147483649 is one below the smallest value.
  for (const OrdinalCase& c :
       {OrdinalCase{"14819323198485", std::nullopt}, OrdinalCase{"2147483648", std::nullopt},
        OrdinalCase{"18446744073709551615", std::nullopt}, OrdinalCase{"-2147483649", std::nullopt},
        OrdinalCase{"2147483647", INT32_MAX}, OrdinalCase{"-3", -3}, OrdinalCase{"7", 7}}) {
    ParsedLine parsed = FrameParser::Parse(frameWithMembers("[]", ",\"ordinal\":" + c.ordinal));
    ASSERT_EQ(parsed.Kind, LineKind::Frame) << c.ordinal;
    EXPECT_EQ(parsed.Frame->TeamItems()[0].Ordinal, c.expected) << c.ordinal;
  }
  // Here the whole line is rejected. A fraction and a string are not integers, and
  // 18446744073709551616 is one more than 64 unsigned bits hold, whereas 18446744073709551615
  // above is merely dropped. An absent reason would not equal the text, so this also proves the
  // rejection.
  for (const std::string bad : {"1.5", "\"7\"", "18446744073709551616"})
    EXPECT_EQ(FrameParser::Parse(frameWithMembers("[]", ",\"ordinal\":" + bad)).Reason,
              "frame field of the wrong shape at $.teams[0].ordinal")
        << bad;

  // The literal is split after `\xFF` because a hex escape takes all hex digits that follow, and
  // the "d" of "ding" would be read as part of it.
  for (const std::string activity : {"\"Thinking\"", "3", "null",
                                     "\"re\xFF"
                                     "ding\"",
                                     "[\"reading\"]", "\"\""}) {
    ParsedLine parsed = FrameParser::Parse(frameWithMembers(
        R"([{"id":"m","client":"c","state":"working","activity":)" + activity + "}]"));
    ASSERT_EQ(parsed.Kind, LineKind::Frame) << activity;
    EXPECT_EQ(parsed.Frame->TeamItems()[0].MemberItems()[0].Activity, std::nullopt) << activity;
  }

  // 70 good helpers give the first 64; bad entries are passed over silently.
  std::string helpers =
      R"([7,null,{"id":"","state":"working"},{"id":"x","state":"idle"},{"id":5,"state":"working"},)"
      "{\"id\":\"h\xFF\",\"state\":\"working\"},"
      R"({"id":"x","state":"working","id":3},)"
      R"({"id":"h0","state":"working","since":"1"},{"id":"h0","state":"finished"})";
  // Adds h1 to h69, which with the h0 above makes 70 good helpers. Each `since` equals its index,
  // so a helper kept in the wrong place shows up in the checks.
  for (int i = 1; i < 70; ++i)
    helpers += R"(,{"id":"h)" + std::to_string(i) + R"(","state":"working","since":)" +
               std::to_string(i) + "}";
  helpers += "]";
  ParsedLine parsed = FrameParser::Parse(
      frameWithMembers(R"([{"id":"m","client":"c","state":"working","helpers":)" + helpers + "}]"));
  ASSERT_EQ(parsed.Kind, LineKind::Frame) << parsed.Reason.value_or("");
  // Refers into `parsed`, so it must not be used after `parsed` is assigned again below.
  const std::vector<Helper>& got = parsed.Frame->TeamItems()[0].MemberItems()[0].Helpers;
  // Must stop the test on failure, as the last check reads index 63.
  ASSERT_EQ(got.size(), 64u);
  // The first h0 stays although its "since" is a string; only that value is lost. The later h0,
  // which is finished, does not replace it.
  EXPECT_EQ(got[0], (Helper{"h0", MemberState::Working, std::nullopt}));
  // Shows that passed-over entries take no place among the 64: had the repeated h0 counted, index
  // 63 would hold h62.
  EXPECT_EQ(got[63], (Helper{"h63", MemberState::Working, 63}));

  // Helpers of the wrong type: an empty list, never a rejected frame.
  parsed = FrameParser::Parse(
      frameWithMembers(R"([{"id":"m","client":"c","state":"working","helpers":{"id":"h"}}])"));
  ASSERT_EQ(parsed.Kind, LineKind::Frame);
  EXPECT_TRUE(parsed.Frame->TeamItems()[0].MemberItems()[0].Helpers.empty());

  // One member id in two teams is fine.
  std::string team =
      R"({"id":"T","name":"","state":"working","agents":1,"arrivedAt":1,"members":[)" + kMember +
      "]}";
  std::string other = team;
  // Matches with the quotes, so only the id "T" is replaced. Without the change the second team
  // would fail for repeating a team id before the shared member id could be tested.
  other.replace(other.find("\"T\""), 3, "\"U\"");
  EXPECT_EQ(FrameParser::Parse(frameWithTeams("[" + team + "," + other + "]")).Kind,
            LineKind::Frame);
}

// Matching is exact: a capital letter, an empty word and no word all give none.
TEST(FrameParser, ActivityWords) {
  EXPECT_EQ(FrameParser::ActivityOf("thinking"), MemberActivity::Thinking);
  EXPECT_EQ(FrameParser::ActivityOf("fetch"), MemberActivity::Fetch);
  EXPECT_EQ(FrameParser::ActivityOf("search"), MemberActivity::Search);
  EXPECT_EQ(FrameParser::ActivityOf("Reading"), std::nullopt);
  EXPECT_EQ(FrameParser::ActivityOf(""), std::nullopt);
  EXPECT_EQ(FrameParser::ActivityOf(std::nullopt), std::nullopt);
}

TEST(FrameParser, HostileLinesGiveOutcomes) {
  // Longer than a line may be.
  std::string huge =
      frameWithMembers("[]", ",\"pad\":\"" + std::string(FrameParser::kMaxLineBytes, 'x') + "\"");
  // Cuts the text inside the padding string, one byte over the limit. The JSON is now unfinished,
  // yet the reason must be the length, which shows that the length is checked first.
  huge.resize(FrameParser::kMaxLineBytes + 1, ' ');
  EXPECT_EQ(FrameParser::Parse(huge).Reason, "line longer than 1048576 bytes");
  // Exactly the limit is read.
  std::string atLimit = frameWithTeams("[]");
  // The padding goes in right after the opening brace. Its name, quotes, colon and comma take 9
  // bytes, `"pad":"` being 7 and `",` being 2, so the x's fill the limit less the original size
  // and those 9.
  atLimit.insert(
      1, "\"pad\":\"" + std::string(FrameParser::kMaxLineBytes - atLimit.size() - 9, 'x') + "\",");
  ASSERT_EQ(atLimit.size(), FrameParser::kMaxLineBytes);
  EXPECT_EQ(FrameParser::Parse(atLimit).Kind, LineKind::Frame);

  // Nesting 10,000 deep fails at the 65th opening bracket.
  std::string deep = R"({"x":)" + std::string(10000, '[') + std::string(10000, ']') + "}";
  // The outer object is level 1 and its first bracket, at byte 5, is level 2. Level 65 is
  // therefore the 64th bracket, at 5 + 63 = 68.
  EXPECT_EQ(FrameParser::Parse(deep).Reason, "invalid JSON at byte 68");
  std::string deepObjects = "{";
  for (int i = 0; i < 10000; ++i) deepObjects += "\"a\":{";
  // After the first brace each repeat is 5 bytes with its brace last. The 65th brace ends the 64th
  // repeat, so it sits at 1 + 63 * 5 + 4 = 320.
  EXPECT_EQ(FrameParser::Parse(deepObjects).Reason,
            "invalid JSON at byte " + std::to_string(1 + 63 * 5 + 4));
  // 64 levels are fine.
  std::string deep64 =
      R"({"v":1,"type":"x","y":)" + std::string(63, '[') + std::string(63, ']') + "}";
  // The object and 63 arrays make exactly 64 levels, one fewer than fails above.
  EXPECT_EQ(FrameParser::Parse(deep64).Kind, LineKind::Ignored);

  // A NUL byte inside or outside a string.
  EXPECT_EQ(FrameParser::Parse(std::string("{\"v\":1,\"type\":\"a\0b\"}", 20)).Reason,
            "invalid JSON at byte 16");
  // The explicit lengths matter: a string built from the bare literal would end at the NUL, and
  // the parser would never see it.
  EXPECT_EQ(FrameParser::Parse(std::string("{\"v\":1,\0}", 9)).Reason, "invalid JSON at byte 7");
  // Invalid UTF-8 in a skipped value passes the pre-read; in a shape it fails its path.
  EXPECT_EQ(FrameParser::Parse("{\"v\":1,\"type\":\"x\",\"z\":\"\xC0\xAF\"}").Kind,
            LineKind::Ignored);
  // The three bytes encode the surrogate U+D800, which UTF-8 does not allow.
  EXPECT_EQ(
      FrameParser::Parse(frameWithMembers("[{\"id\":\"m\",\"client\":\"\xED\xA0\x80\"}]")).Reason,
      "frame field of the wrong shape at $.teams[0].members[0].client");
  // Garbage bytes.
  std::string noise;
  // 131 is odd, so the low byte runs through all 256 values before it repeats. The first byte is
  // 7, a control character that cannot start JSON.
  for (int i = 0; i < 4096; ++i) noise.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
  EXPECT_EQ(FrameParser::Parse(noise).Kind, LineKind::Invalid);
  // Here the pre-read has already met a valid v and type when the broken nesting begins, and the
  // line must still come out as invalid.
  EXPECT_EQ(
      FrameParser::Parse("{\"v\":1,\"type\":\"frame\",\"teams\":[" + std::string(5000, '{')).Kind,
      LineKind::Invalid);
}

}  // namespace
}  // namespace oskel::common
