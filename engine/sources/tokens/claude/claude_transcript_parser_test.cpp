#include "engine/sources/tokens/claude/claude_transcript_parser.h"

#include <gtest/gtest.h>

#include "engine/core/tokens/token_symbols.h"

namespace oskel::engine {
namespace {

const TokenCalendar kParserUtc = TokenCalendar::utc();

std::optional<ClaudeUsageEvent> parse(const std::string& line,
                                      const std::string& fallback = "fallback") {
  return ClaudeTranscriptParser::event(line, fallback, kParserUtc);
}

std::string usageLine(const std::string& usage, const std::string& extra = "") {
  return R"({"type":"assistant",)" + extra + R"("message":{"usage":)" + usage + "}}";
}

TEST(ClaudeTranscriptParser, MinimalAndRefusedLines) {
  auto e = parse(usageLine(R"({"output_tokens":5})"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->output, 5);
  EXPECT_FALSE(e->input);
  EXPECT_EQ(e->dayKey, "");
  EXPECT_EQ(e->timestamp, kDistantPast);
  EXPECT_EQ(e->sessionId, "fallback");

  for (
      const std::string& refused : {
          usageLine(R"({"cache_creation":{"ephemeral_1h_input_tokens":5}})"),
          usageLine(R"({"output_tokens":5})") + "x",
          std::string(
              R"({"type":"assistant","note":"\"type\":\"assistant\"","message":{"usage":5}})"),
          std::string(
              R"({"type":"user","x":"\"type\":\"assistant\"","message":{"usage":{"output_tokens":5}}})"),
          std::string(""),
          // Both byte sequences present, but not where a reply keeps them.
          std::string(
              R"({"type":"user","message":{"type":"assistant","usage":{"output_tokens":5}}})"),
          std::string(
              R"({"type":"assistant","message":{"content":[{"type":"tool_result","usage":{"output_tokens":5}}]}})"),
          std::string(R"({"type":"assistant","message":{"id":"m"},"usage":{"output_tokens":5}})"),
          std::string(
              R"({"type":"assistant","message":{"stop_reason":"usage","output_tokens":5}})"),
          // Escaped quotation marks are not the bytes looked for.
          std::string(
              R"({"type":"assistant","message":{"text":"\"usage\":{\"output_tokens\":5}"}})"),
      }) {
    EXPECT_FALSE(parse(refused)) << refused;
  }
  // Lines as other writers spell them: blanks around the colons, a stray
  // byte that is not UTF-8 in a text. The usage is intact and counts.
  for (const std::string& written : {
           std::string(R"({"type": "assistant", "message": {"usage": {"output_tokens": 5}}})"),
           std::string(R"({"type" : "assistant","message":{"usage":{"output_tokens":5}}})"),
           std::string("{\"type\":\"assistant\",\"message\":{\"content\":[{\"text\":\"caf\xE9\"}],"
                       "\"usage\":{\"output_tokens\":5}}}"),
           std::string("{\"type\": \"assistant\", \"message\": {\"content\": \"\xFF\", "
                       "\"usage\": {\"output_tokens\": 5}}}"),
       }) {
    const auto e = parse(written);
    ASSERT_TRUE(e) << written;
    EXPECT_EQ(e->output, 5);
  }
  // A quoted "type" inside a spaced text is not the line's own.
  EXPECT_FALSE(parse(
      R"({"type": "user", "text": "\"type\": \"assistant\"", "message": {"usage": {"output_tokens": 5}}})"));

  // An escaped copy of the needle beside the real one does not hide it.
  const auto escaped = parse(
      R"({"type":"assistant","message":{"text":"say \"usage\"","usage":{"output_tokens":7}}})");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->output, 7);
}

TEST(ClaudeTranscriptParser, IntegersPastSixtyFourBitsOnlyLoseTheirField) {
  // A tool's input may hold any number; the reply's usage still counts.
  auto e = parse(
      R"({"type":"assistant","message":{"content":[{"type":"tool_use","input":{"n":18446744073709551616,"m":-9223372036854775809,"s":"123456789012345678901234"}}],"usage":{"input_tokens":12,"output_tokens":7}}})");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->input, 12);
  EXPECT_EQ(e->output, 7);
  // A count that large is out of range for its field alone.
  auto big = parse(usageLine(R"({"input_tokens":123456789012345678901234,"output_tokens":7})"));
  ASSERT_TRUE(big);
  EXPECT_FALSE(big->input);
  EXPECT_EQ(big->output, 7);
  EXPECT_FALSE(parse(usageLine(R"({"output_tokens":18446744073709551616)")));
}

TEST(ClaudeTranscriptParser, LenientCounts) {
  struct Case {
    const char* value;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {"12.0", 12},
      {"12.5", std::nullopt},
      {"-3", std::nullopt},
      {"9.5e18", std::nullopt},
      {"true", std::nullopt},
      {R"("42")", 42},
      {"\" 42\\t\"", 42},
      {R"("4 2")", std::nullopt},
      {R"("-0")", 0},
      {R"("+")", std::nullopt},
      {R"("+7")", 7},
      {"null", std::nullopt},
      {"[1]", std::nullopt},
      {"-0.0", 0},
      {R"("99999999999999999999")", std::nullopt},
      {"\"\xC2\xA0"
       "8\"",
       8},
      {R"("8\n")", std::nullopt},
  };
  for (const auto& c : cases) {
    auto e = parse(usageLine(std::string(R"({"output_tokens":1,"input_tokens":)") + c.value + "}"));
    ASSERT_TRUE(e) << c.value;
    EXPECT_EQ(e->input, c.expected) << c.value;
  }
}

TEST(ClaudeTranscriptParser, CacheSplit) {
  struct Case {
    const char* usage;
    std::optional<std::int64_t> create, hour;
  } cases[] = {
      {R"({"cache_creation_input_tokens":100,"cache_creation":{"ephemeral_5m_input_tokens":40,"ephemeral_1h_input_tokens":60}})",
       100, 60},
      {R"({"cache_creation_input_tokens":100,"cache_creation":{"ephemeral_5m_input_tokens":40,"ephemeral_1h_input_tokens":50}})",
       100, std::nullopt},
      {R"({"cache_creation_input_tokens":"100","cache_creation":{"ephemeral_5m_input_tokens":40,"ephemeral_1h_input_tokens":60}})",
       100, std::nullopt},
      {R"({"cache_creation_input_tokens":100,"cache_creation":{"ephemeral_1h_input_tokens":100}})",
       100, std::nullopt},
  };
  for (const auto& c : cases) {
    auto e = parse(usageLine(c.usage));
    ASSERT_TRUE(e) << c.usage;
    EXPECT_EQ(e->cacheCreate, c.create) << c.usage;
    EXPECT_EQ(e->cacheCreate1h, c.hour) << c.usage;
  }
}

TEST(ClaudeTranscriptParser, FieldsAndKeys) {
  const std::string line =
      R"({"type":"assistant","timestamp":"2024-05-02T10:00:00.500Z","sessionId":"s-1","requestId":"req","isSidechain":1,)"
      R"("message":{"id":"msg","model":"  claude-opus \n","usage":{"input_tokens":3,"output_tokens":4}}})";
  auto e = parse(line);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->dayKey, "2024-05-02");
  EXPECT_EQ(e->model, "claude-opus");
  EXPECT_TRUE(e->isSidechain);
  EXPECT_EQ(ClaudeTranscriptParser::canonicalRowKey(*e),
            (ClaudeRowKey{ClaudeRowKey::Request{"msg", "req"}}));

  // Session id order: top level, snake case, metadata, the message's metadata.
  EXPECT_EQ(parse(usageLine(R"({"output_tokens":1})",
                            R"("session_id":"snake","metadata":{"sessionId":"m"},)"))
                ->sessionId,
            "snake");
  EXPECT_EQ(
      parse(usageLine(R"({"output_tokens":1})", R"("sessionId":7,"metadata":{"sessionId":"m"},)"))
          ->sessionId,
      "m");
  auto empty = parse(usageLine(R"({"output_tokens":1})", R"("sessionId":"",)"));
  EXPECT_EQ(empty->sessionId, "");
  const auto inner = parse(
      R"({"type":"assistant","message":{"metadata":{"sessionId":"in"},"usage":{"output_tokens":1}}})");
  EXPECT_EQ(inner->sessionId, "in");

  // A repeated key: its first value is the one read, whatever its kind.
  EXPECT_EQ(parse(usageLine(R"({"output_tokens":1})", R"("sessionId":"one","sessionId":"two",)"))
                ->sessionId,
            "one");
  EXPECT_EQ(
      parse(R"({"type":"assistant","message":{"usage":{"output_tokens":1,"output_tokens":2}}})")
          ->output,
      1);
  EXPECT_FALSE(parse(R"({"type":"assistant","message":{"usage":5,"usage":{"output_tokens":2}}})"));
  EXPECT_FALSE(
      parse(R"({"type":"user","type":"assistant","message":{"usage":{"output_tokens":2}}})"));

  ClaudeUsageEvent keyed;
  keyed.messageId = "msg";
  keyed.sessionId = "s";
  EXPECT_EQ(ClaudeTranscriptParser::canonicalRowKey(keyed),
            (ClaudeRowKey{ClaudeRowKey::Session{"s", "msg"}}));
  keyed.messageId = "  ";
  EXPECT_FALSE(ClaudeTranscriptParser::canonicalRowKey(keyed));
  keyed.requestId = "r";
  EXPECT_TRUE(ClaudeTranscriptParser::canonicalRowKey(keyed));
  keyed = ClaudeUsageEvent{};
  keyed.messageId = "msg";
  keyed.sessionId = "";
  EXPECT_FALSE(ClaudeTranscriptParser::canonicalRowKey(keyed));
}

TEST(ClaudeTranscriptParser, ClaimHashAndRowKeyJson) {
  const ClaudeRowKey a{ClaudeRowKey::Request{"m", "r"}};
  EXPECT_EQ(a.claimHash(), (TokenClaimHash{std::string_view("request"), std::string_view("m"),
                                           std::string_view("r")}));
  EXPECT_NE(a.claimHash(), (ClaudeRowKey{ClaudeRowKey::Session{"m", "r"}}.claimHash()));
  EXPECT_EQ(*base::decodeJsonValue<ClaudeRowKey>(toJson(a)), a);
  auto both = base::decodeJson<ClaudeRowKey>(
      R"({"request":{"messageId":"m","requestId":"r"},"session":{"sessionId":"s","messageId":"m"}})");
  ASSERT_FALSE(both);
  EXPECT_NE(both.error().message.find("Invalid number of keys found, expected one."),
            std::string::npos);
}

TEST(ClaudeCompactEvent, PacksAndRoundTrips) {
  ClaudeUsageEvent e;
  e.dayKey = "2024-05-02";
  e.input = 5;
  e.output = 7;
  e.cacheRead = 0;
  ClaudeCompactEvent compact(e, "fallback");
  auto tokens = compact.recordedTokens();
  EXPECT_EQ(tokens.input, 5);
  EXPECT_EQ(tokens.total, 12);
  EXPECT_EQ(tokens.cacheRead, 0);
  EXPECT_FALSE(tokens.cacheWrite);

  e.cacheCreate = 100;
  e.cacheCreate1h = 60;
  tokens = ClaudeCompactEvent(e, "f").recordedTokens();
  EXPECT_EQ(tokens.cacheWriteKnownSplit, 100);
  EXPECT_EQ(tokens.cacheWrite1h, 60);
  e.cacheCreate1h.reset();
  tokens = ClaudeCompactEvent(e, "f").recordedTokens();
  EXPECT_EQ(tokens.cacheWrite, 100);
  EXPECT_FALSE(tokens.cacheWriteKnownSplit);

  compact.workspaceTag = 3;
  const Json j = toJson(compact);
  EXPECT_EQ(j["sessionId"], "fallback");
  EXPECT_EQ(j["cacheRead"], 0);
  EXPECT_FALSE(j.contains("cacheCreate"));
  auto back = base::decodeJsonValue<ClaudeCompactEvent>(j);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, compact);
  EXPECT_EQ(back->workspaceTag, 3);
  EXPECT_TRUE(back->has(ClaudeCompactEvent::kCacheRead));
  ClaudeCompactEvent otherTag = compact;
  otherTag.workspaceTag = 9;
  EXPECT_EQ(otherTag, compact);
}

TEST(ClaudeCompactEvent, SymbolsFollowEachEventsTexts) {
  // Packing remembers the texts it interned last; alternating ones must
  // still each get their own symbol.
  auto& symbols = TokenSymbols::identifiers();
  const struct {
    std::optional<std::string> session;
    std::string day;
    std::optional<std::string> model;
  } events[] = {
      {"s-a", "2024-05-01", "opus"},       {"s-b", "2024-05-01", "opus"},
      {"s-a", "2024-05-02", std::nullopt}, {std::nullopt, "", "sonnet"},
      {"s-a", "2024-05-02", "opus"},
  };
  for (const auto& given : events) {
    ClaudeUsageEvent e;
    e.sessionId = given.session;
    e.dayKey = given.day;
    e.model = given.model;
    const ClaudeCompactEvent compact(e, "fallback");
    EXPECT_EQ(symbols.text(compact.sessionIdSymbol), given.session.value_or("fallback"));
    EXPECT_EQ(symbols.text(compact.dayKeySymbol), given.day);
    EXPECT_EQ(compact.modelSymbol == 0 ? std::string() : symbols.text(compact.modelSymbol),
              given.model.value_or(""));
    EXPECT_EQ(compact.modelSymbol == 0, !given.model);
  }
}

// The backward search looks at 16 or 32 bytes at a time: one or two bytes
// of either kind, alone or together, at every place of lines up to three
// blocks long (and of views that start inside a block), against the plain
// search.
TEST(ClaudeLastOfEither, FindsTheLastOfEitherByte) {
  const std::string filler(100, 'x');
  for (std::size_t length = 0; length <= filler.size(); ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (const std::string_view marks : {"\"", "\\", "\"\\", "\\\"", "\"x\""}) {
        std::string line = filler.substr(0, length);
        line.replace(at, std::min(marks.size(), length - at), marks.substr(0, length - at));
        for (const std::size_t skip : {std::size_t{0}, std::size_t{1}, at}) {
          const std::string_view view = std::string_view(line).substr(skip);
          ASSERT_EQ(claudeLastOfEither(view, '"', '\\'), view.find_last_of("\"\\")) << line;
        }
      }
    }
    ASSERT_EQ(claudeLastOfEither(filler.substr(0, length), '"', '\\'), std::string_view::npos);
  }
}

TEST(ClaudeLineNeedle, FindsExactlyTheBytes) {
  const ClaudeLineNeedle needle(R"("usage")");
  struct Case {
    std::string_view line;
    bool found;
  } cases[] = {
      {R"("usage")", true},          {R"({"usage":1})", true},
      {R"({"a":"b","usage")", true}, {R"("usag")", false},
      {R"("usagee")", false},        {R"(""usage"")", true},
      {R"("Usage")", false},         {"", false},
      {R"(usage" "usage)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(needle.in(c.line), c.found) << c.line;
  // The search looks at 16, 32 or 64 places at a time: every placement in
  // lines long enough to cross several such blocks, over fillers that hold the
  // needle's own bytes, against the plain search, which also says where
  // the first match stands at or after a given start.
  for (const std::string_view text :
       {std::string_view(R"("type":"assistant")"), std::string_view(R"("cwd")")}) {
    const ClaudeLineNeedle other(text);
    for (const std::string_view filler :
         {std::string_view("x"), std::string_view(R"("tyassistant":")"),
          std::string_view(R"(\"cw"cwd)")}) {
      std::string longLine;
      while (longLine.size() < 140) longLine += filler;
      for (std::size_t length = 0; length <= longLine.size(); ++length) {
        const std::string_view head(longLine.data(), length);
        ASSERT_EQ(other.in(head), head.find(text) != std::string_view::npos) << head;
        ASSERT_EQ(other.find(head), head.find(text)) << head;
        std::string placed(head);
        for (std::size_t at = 0; at <= placed.size(); at += 5) {
          std::string withNeedle = placed;
          withNeedle.insert(at, text);
          ASSERT_TRUE(other.in(withNeedle)) << withNeedle;
          for (const std::size_t from : {std::size_t{0}, at, at + 1, withNeedle.size()})
            ASSERT_EQ(other.find(withNeedle, from), withNeedle.find(text, from)) << withNeedle;
        }
        if (length >= text.size()) {
          // Cut by one byte at either end: absent unless the filler holds it.
          std::string cut = placed + std::string(text.substr(0, text.size() - 1));
          EXPECT_EQ(other.in(cut), cut.find(text) != std::string::npos) << cut;
        }
      }
    }
  }
  // Every placement in a longer line, against the plain search.
  const std::string filler = R"({"x":""u","s":"age"})";
  for (std::size_t at = 0; at <= filler.size(); ++at) {
    std::string line = filler;
    line.insert(at, R"("usage")");
    EXPECT_TRUE(needle.in(line)) << line;
    EXPECT_EQ(needle.in(filler.substr(0, at)),
              filler.substr(0, at).find(R"("usage")") != std::string::npos);
  }
}

// What the decoded line holds under "cwd", in the walk's terms.
ClaudeTopLevelText decodedCwd(const std::string& line) {
  const auto top = ClaudeTranscriptParser::decode(line);
  if (!top) return {};
  const auto value = (*top)["cwd"];
  if (!value) return {ClaudeTopLevelText::Found::none, {}};
  if (!value->is_string()) return {};
  return {ClaudeTopLevelText::Found::text, value->get_string().value_unsafe()};
}

using Found = ClaudeTopLevelText::Found;

TEST(ClaudeTopLevelText, AnswersAsTheDecodedLineOrSaysItIsUnsure) {
  // Tool output as transcripts hold it, longer than 4 KiB, with escapes.
  std::string bulk;
  while (bulk.size() < 5000) bulk += R"(12\tconst auto v = parse(\"a.json\");  // {[ \\ ]}\n)";
  const std::string before =
      R"({"message":{"content":[{"type":"text","text":")" + bulk + R"("}]},)";
  const std::string after = R"(,"toolUseResult":{"file":{"content":")" + bulk + R"("}}})";
  struct Case {
    std::string line;
    Found found;
    std::string_view text;
  } cases[] = {
      {R"({"cwd":"/a"})", Found::text, "/a"},
      {" \t{\"type\":\"user\", \"cwd\" : \"/a\" } ", Found::text, "/a"},
      {R"({"cwd":"","cwd":"/b"})", Found::text, ""},  // the first of a repeated name
      {R"({"a":1})", Found::none, ""},
      {R"({})", Found::none, ""},
      {R"({"x":{"cwd":"/b"}})", Found::none, ""},  // nested
      {R"({"x":["cwd","/b"],"y":[{"cwd":"/b"}]})", Found::none, ""},
      {R"({"x":"cwd","y":"/b"})", Found::none, ""},  // a value, not a name
      {R"({"x\"cwd":"/b"})", Found::unsure, ""},     // a name with an escape
      {R"({"c\u0077d":"/b","cwd":"/a"})", Found::unsure, ""},
      {R"({"cwd":"/a","c\u0077d":"/b"})", Found::text, "/a"},    // the escaped one comes after
      {R"({"note":"\u0063wd","cwd":"/a"})", Found::text, "/a"},  // an escape in a value
      {R"({"note":"\\","cwd":"/a"})", Found::text, "/a"},
      {R"({"note":"\\\"cwd\":\"/b\"","cwd":"/a"})", Found::text, "/a"},
      {R"({"cwd":"\/a"})", Found::unsure, ""},
      {R"({"cwd":null})", Found::unsure, ""},
      {R"({"cwd":{"path":"/a"}})", Found::unsure, ""},
      {R"([{"cwd":"/a"}])", Found::unsure, ""},  // not an object
      {R"("cwd")", Found::unsure, ""},
      {"", Found::unsure, ""},
      // "cwd" far from both ends, between two bulky members.
      {before + R"("cwd":"/a")" + after, Found::text, "/a"},
      {before + R"("uuid":"u","cwd":"/b","sessionId":"s")" + after, Found::text, "/b"},
      {before + R"("x":{"cwd":"/b"},"cwd":"/a")" + after, Found::text, "/a"},
      {before + R"("c\u0077d":"/b","cwd":"/a")" + after, Found::unsure, ""},
      {before + R"("cwd":"/a\\b")" + after, Found::unsure, ""},
      {before + R"("uuid":"u")" + after, Found::none, ""},
  };
  for (const auto& c : cases) {
    const auto got = ClaudeTopLevelText::of(c.line, "cwd");
    EXPECT_EQ(got.found, c.found) << c.line;
    EXPECT_EQ(got.text, c.text) << c.line;
    if (got.found == Found::unsure) continue;
    const auto decoded = decodedCwd(c.line);
    EXPECT_EQ(decoded.found, got.found) << c.line;
    EXPECT_EQ(decoded.text, got.text) << c.line;
  }
  // Cut short anywhere, a line that does not decode may be answered anyhow;
  // a cut in the name or value asked for is never taken for it.
  const std::string whole = before + R"("cwd":"/a")" + after;
  for (const std::size_t cut : {std::size_t{1}, before.size() + 3, before.size() + 8}) {
    const auto got = ClaudeTopLevelText::of(whole.substr(0, cut), "cwd");
    EXPECT_NE(got.found, Found::text) << cut;
  }
}

// The walk reads 64 bytes at a time, carrying an escape or a text from one
// block into the next: texts whose escapes, quotes and brackets fall on
// every place around the edges of the first blocks, against the decoder.
TEST(ClaudeTopLevelText, AgreesWithTheDecodedLineAcrossBlockEdges) {
  const std::string_view insides[] = {
      R"(\"cwd\":\"/b\")",
      R"(\\)",
      R"(\\\")",
      R"(\\\\\"{[)",
      R"(\u0063wd)",
      R"(}],{\"cwd\":\")",
      R"(\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\)",
  };
  const std::string_view members[] = {
      R"("cwd":"/a")",
      R"("x":{"cwd":"/b","y":"\"}"},"cwd":"/a")",
      R"("x":["cwd",{"cwd":"/b"}],"y":"z")",
      R"( "cwd" : "/a" )",
  };
  for (std::size_t pad = 0; pad < 140; ++pad) {
    for (const std::string_view inside : insides) {
      for (const std::string_view member : members) {
        const std::string line = R"({"text":")" + std::string(pad, 'x') + std::string(inside) +
                                 R"(",)" + std::string(member) + "}";
        const auto decoded = decodedCwd(line);
        ASSERT_NE(decoded.found, Found::unsure) << line;
        const auto got = ClaudeTopLevelText::of(line, "cwd");
        ASSERT_EQ(got.found, decoded.found) << line;
        ASSERT_EQ(got.text, decoded.text) << line;
      }
    }
  }
}

}  // namespace
}  // namespace oskel::engine
