/*
 * Checks how `LiveSnapshot::Parse` turns JSON text back into a snapshot, and how strict it is at
 * each level. A fault in the text itself or in the version refuses the whole document; below that,
 * a bad optional member falls back to its default and a list element lacking a required member is
 * dropped alone. The first test runs `ToJson` output through `Parse`, so writer and reader are
 * held to the same format. The others feed handwritten text, and the last one calls the word
 * readers directly.
 */
#include "common/live/live_snapshot.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace oskel::common {
namespace {

TEST(LiveSnapshotParse, ReadsBackWhatTheIslandWrites) {
  LiveSnapshot s;
  s.Pid = 42;
  s.Started = 638000000000000000;
  s.At = 1700000000000;
  s.Engine = LiveEngine::Unavailable;
  s.Demo = true;
  LiveTeam t{"p1", "Oskel <dev>", "o", 2, "home", LiveTeamState::Working, 2, {}};
  // The title mixes a three-byte character with U+FFFD itself, so a genuine replacement character
  // must survive the trip and not be taken for a decoding failure.
  t.Members.push_back({"a", "claude", LiveMemberState::Working, 1699999999000, true,
                       "Fix the \xe4\xb8\xad bug \xef\xbf\xbd", LiveActivity::Editing, 3});
  t.Members.push_back(
      {"b", "codex", LiveMemberState::Leaving, std::nullopt, false, std::nullopt, std::nullopt});
  s.Teams.push_back(t);
  // The last value is a face of 0, which has to come back as 0 and not as none.
  s.Finished.push_back({"p0", "done", "Pip", 1, 1699999990000, 0});
  // Comparing the optional with a plain snapshot covers two things at once: an empty result is
  // unequal to any snapshot, so a refusal fails here too.
  EXPECT_EQ(LiveSnapshot::Parse(s.ToJson(true)), s);
  s.Closed = true;
  s.Teams.clear();
  EXPECT_EQ(LiveSnapshot::Parse(s.ToJson(true)), s);
}

// Documents refused whole: the reader keeps the snapshot it had.
TEST(LiveSnapshotParse, RefusesAnythingButAnObjectWithVersionOne) {
  // The version must be the integer 1 as written, so `1.0` and `1e0` are refused although they are
  // equal in value. 4294967297 is 2^32 + 1 and would pass for 1 if it were cut to 32 bits before
  // the comparison.
  const char* refused[] = {
      "",
      "[]",
      "[{\"v\":1}]",
      "\"v\"",
      "{\"v\":\"1\"}",
      "{\"v\":1.0}",
      "{\"v\":1e0}",
      "{\"v\":2}",
      "{\"v\":4294967297}",
      "{\"teams\":[]}",
      "{\"v\":1,",
      "{\"v\":1}{}",
      "{\"v\":1,\"teams\":[{\"id\":\"\xff\"}]}",  // not UTF-8
      "{\"v\":1,\"x\":\"\xed\xa0\x80\"}",         // an encoded surrogate
      "{\"v\":1,\"x\":\"\\ud800\"}",              // half a surrogate pair
      "{\"v\":1,\"x\":\"\\x41\"}",
      "{\"v\":1,\"x\":\"a\tb\"}",  // a raw control character
      "{\"v\":01}",
      "{\"v\":1,\"x\":-}",
      "{\"v\":1,\"x\":tru}",
      "{\"v\":1,}",
      "\xef\xbb\xbf{\"v\":1}",
  };
  for (const char* text : refused) EXPECT_FALSE(LiveSnapshot::Parse(text)) << text;
  // A NUL inside the bytes is no JSON either, whatever stands before it.
  EXPECT_FALSE(LiveSnapshot::Parse(std::string("{\"v\":1}\0", 8)));
  // Deeper than any snapshot nests.
  auto nested = [](int depth) {
    // The enclosing object counts as a level of its own. With `kParseDepth - 1` arrays inside it
    // the text nests exactly `kParseDepth` deep and is accepted; one more array is refused.
    return "{\"v\":1,\"x\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  EXPECT_TRUE(LiveSnapshot::Parse(nested(LiveSnapshot::kParseDepth - 1)));
  EXPECT_FALSE(LiveSnapshot::Parse(nested(LiveSnapshot::kParseDepth)));
  EXPECT_FALSE(LiveSnapshot::Parse(std::string(LiveSnapshot::kParseLimit + 1, ' ')));
}

TEST(LiveSnapshotParse, TheBareVersionGivesTheDefaults) {
  auto s = LiveSnapshot::Parse(R"({"v":1})");
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, LiveSnapshot{});
  // Members of the wrong kind fall back the same way.
  s = LiveSnapshot::Parse(
      R"({"v":1,"pid":1.5,"started":"9","at":-1,"engine":"Running","demo":1,"closed":"true",)"
      R"("teams":{},"finished":7})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Pid, 0);
  EXPECT_EQ(s->Started, 0);
  // A negative time is still a whole number, so it is kept while the fraction and the string
  // beside it fall back.
  EXPECT_EQ(s->At, -1);
  // Words are matched with their case, so "Running" is unknown and the engine stays at its
  // default.
  EXPECT_EQ(s->Engine, LiveEngine::Starting);
  EXPECT_FALSE(s->Demo);
  EXPECT_FALSE(s->Closed);
  EXPECT_TRUE(s->Teams.empty());
  EXPECT_TRUE(s->Finished.empty());
  // 2147483648 is one more than a signed 32-bit integer holds; it gives the default rather than
  // wrapping to a negative pid.
  EXPECT_EQ(LiveSnapshot::Parse(R"({"v":1,"pid":2147483648})")->Pid, 0);
  // Escapes decode before names compare; a later duplicate wins.
  s = LiveSnapshot::Parse(
      R"({"\u0076":1,"pid":5,"pid":"5","at":7,"at":-9223372036854775808,"teams":[)"
      R"({"id":"\ud83d\ude00\u00e9\n","name":"a\/b","state":"working","x":{"y":[1.5e3,null,true]}}]})");
  ASSERT_TRUE(s);
  // The later `"pid":"5"` replaces the earlier 5 even though it is of the wrong kind, so the
  // result is the default and not the last usable value.
  EXPECT_EQ(s->Pid, 0);
  EXPECT_EQ(s->At, INT64_MIN);
  ASSERT_EQ(s->Teams.size(), 1u);
  // The surrogate pair joins into one four-byte UTF-8 character, and the escaped newline becomes a
  // real one.
  EXPECT_EQ(s->Teams[0].Id, "\xf0\x9f\x98\x80\xc3\xa9\n");
  EXPECT_EQ(s->Teams[0].Name, "a/b");
  // The lower 32-bit bound is itself accepted, the counterpart of the upper bound tested above.
  EXPECT_EQ(LiveSnapshot::Parse(R"({"v":1,"pid":-2147483648})")->Pid, -2147483648LL);
}

TEST(LiveSnapshotParse, ElementsWithoutTheirRequiredMembersAreLeftOut) {
  // Teams need an id, a name and a known state; members need a client as well, and finishes need a
  // whole-number `at`. Team "a" fails on the capital in its state, "b" has none, and 3 is no
  // object.
  auto s = LiveSnapshot::Parse(R"({"v":1,"teams":[
    {"id":"a","name":"A","state":"Working"},
    {"id":"b","name":"B"},
    3,
    {"id":"","name":"C","state":"leaving","agents":-3,"ordinal":1.0,"alias":5,"members":[
      {"id":"m1","client":"codex","state":"working","activity":"dreaming","since":12.5},
      {"id":"m2","state":"working"},
      {"id":"m3","client":"claude","state":"finished","approximate":true,"title":" t ","activity":"fetch"}
    ]},
    {"id":"d","name":"D","state":"finished","agents":7,"members":"none"}
  ],"finished":[
    {"id":"f1","name":"F1"},
    {"id":"f2","name":"F2","at":5,"ordinal":3},
    {"id":"f3","name":"F3","at":"5"}
  ]})");
  ASSERT_TRUE(s);
  ASSERT_EQ(s->Teams.size(), 2u);
  const LiveTeam& c = s->Teams[0];
  // Required means present, not filled: an empty id is enough to keep the team.
  EXPECT_EQ(c.Id, "");
  EXPECT_EQ(c.State, LiveTeamState::Leaving);
  // A count below zero reads as 0, while the malformed ordinal and alias read as none.
  EXPECT_EQ(c.Agents, 0);
  EXPECT_EQ(c.Ordinal, std::nullopt);
  EXPECT_EQ(c.Alias, std::nullopt);
  ASSERT_EQ(c.Members.size(), 2u);
  // An unknown activity or a fractional `since` costs the member only that field. m2 is gone
  // because it names no client.
  EXPECT_EQ(c.Members[0], (LiveMember{"m1", "codex", LiveMemberState::Working, std::nullopt, false,
                                      std::nullopt, std::nullopt}));
  EXPECT_EQ(c.Members[1], (LiveMember{"m3", "claude", LiveMemberState::Finished, std::nullopt, true,
                                      " t ", LiveActivity::Fetch}));
  EXPECT_EQ(s->Teams[1].Agents, 7);
  // A `members` value that is no array gives an empty list, and the team itself stays.
  EXPECT_TRUE(s->Teams[1].Members.empty());
  ASSERT_EQ(s->Finished.size(), 1u);
  EXPECT_EQ(s->Finished[0], (LiveFinish{"f2", "F2", std::nullopt, 3, 5}));
}

// The drawing an agent wears reads only as a whole number from 0 that fits
// 32 bits; anything else, and a file written before agents carried one,
// reads as none, so the reader falls back to the team's own drawing.
TEST(LiveSnapshotParse, AFaceReadsOnlyAsAWholeDrawingNumber) {
  const std::pair<const char*, std::optional<std::int32_t>> cases[] = {
      {"", std::nullopt},
      {R"(,"face":0)", 0},
      {R"(,"face":7)", 7},
      {R"(,"face":2147483647)", 2147483647},
      {R"(,"face":2147483648)", std::nullopt},
      {R"(,"face":-1)", std::nullopt},
      {R"(,"face":1.0)", std::nullopt},
      {R"(,"face":"2")", std::nullopt},
      {R"(,"face":null)", std::nullopt},
  };
  for (const auto& [face, expected] : cases) {
    // The same fragment is spliced into a member and into a finish, so both readers are held to
    // one rule. Each case brings its own leading comma, which lets the empty one leave the member
    // out altogether.
    std::string text = std::string(R"({"v":1,"teams":[{"id":"t","name":"T","state":"working",)") +
                       R"("members":[{"id":"m","client":"codex","state":"working")" + face +
                       R"(}]}],"finished":[{"id":"f","name":"F","at":5)" + face + "}]}";
    auto s = LiveSnapshot::Parse(text);
    ASSERT_TRUE(s) << text;
    ASSERT_EQ(s->Teams.size(), 1u) << text;
    ASSERT_EQ(s->Teams[0].Members.size(), 1u) << text;
    EXPECT_EQ(s->Teams[0].Members[0].Face, expected) << text;
    ASSERT_EQ(s->Finished.size(), 1u) << text;
    EXPECT_EQ(s->Finished[0].Face, expected) << text;
  }
}

TEST(LiveSnapshotParse, WordReaders) {
  EXPECT_EQ(LiveSnapshot::TeamState("leaving"), LiveTeamState::Leaving);
  EXPECT_EQ(LiveSnapshot::TeamState("Leaving"), std::nullopt);
  EXPECT_EQ(LiveSnapshot::MemberState("finished"), LiveMemberState::Finished);
  // Going through `toString` ties the reader to the words the writer uses, so a word changed on
  // one side only fails here.
  for (auto a : {LiveActivity::Thinking, LiveActivity::Reading, LiveActivity::Editing,
                 LiveActivity::Command, LiveActivity::Search, LiveActivity::Fetch})
    EXPECT_EQ(LiveSnapshot::Activity(toString(a)), a);
  EXPECT_EQ(LiveSnapshot::Activity("searching"), std::nullopt);
}

}  // namespace
}  // namespace oskel::common
