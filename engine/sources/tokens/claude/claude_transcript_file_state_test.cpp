/*
 * Checks how transcript lines become a file state and how that state survives being stored. Lines
 * built by replyLine or written out by hand go through feed into accept, and the tests then look
 * at claims, buckets, drop counts and workspace tags. The storage tests turn a fed state into its
 * stored form, damage or rearrange one part, and read it back through the tree reader, the direct
 * reader or both. Order matters within a state: workspace tags are handed out as paths first
 * appear, and a later line can replace an earlier claim.
 */
#include "engine/sources/tokens/claude/claude_transcript_file_state.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/json_writer.h"
#include "engine/sources/tokens/claude/claude_claims_test_support.h"

namespace oskel::engine {
namespace {

// A fixed UTC calendar keeps day keys independent of the machine's time zone, so a reply stamped
// 2024-05-02T10:00:00Z lands on day "2024-05-02" everywhere.
const TokenCalendar kFileStateUtc = TokenCalendar::utc();

// An empty id leaves out both the message id and the request id, which makes the reply unkeyed;
// otherwise the request id is "r-" plus the id. The text in extra is spliced between two members,
// so it has to be complete members ending in a comma, such as "isSidechain":true followed by a
// comma.
std::string replyLine(const std::string& id, int output, const std::string& extra = "",
                      const std::string& stamp = "2024-05-02T10:00:00Z") {
  std::string idPart = id.empty() ? "" : R"("id":")" + id + R"(",)";
  return R"({"type":"assistant","timestamp":")" + stamp + R"(","sessionId":"s",)" + extra +
         (id.empty() ? "" : R"("requestId":"r-)" + id + R"(",)") + R"("message":{)" + idPart +
         R"("model":"opus","usage":{"input_tokens":1,"output_tokens":)" + std::to_string(output) +
         "}}}";
}

// The truncated flag is passed on without shortening the bytes, so a test can mark a complete line
// as cut by the reader.
void feed(ClaudeTranscriptFileState& state, const std::string& bytes, bool truncated = false,
          std::optional<std::set<std::string>> hourlyDays = std::nullopt) {
  state.accept(TokenUsageJsonl::Line{bytes, truncated, 0, static_cast<std::int64_t>(bytes.size())},
               kFileStateUtc, "fallback", hourlyDays);
}

// A stored state as the columnar claims' predecessor wrote it: a hash
// object and an event object per claim.
Json oldForm(Json stored) {
  // Goes through a decoded state to get at the claims, so stored must still be readable when this
  // is called; any damage has to be applied to the result. The claims come out as one flat array
  // that alternates hash and event: element 0 is the first hash, element 1 its event, element 3
  // the second event.
  ClaudeTranscriptFileState state;
  fromJson(stored, state);
  stored.erase("claims");
  stored["keyedClaims"] = toJson(state.keyedClaims);
  return stored;
}

TEST(ClaudeTranscriptFileState, LastLineOfAReplyWins) {
  ClaudeTranscriptFileState state;
  // A new state has no edit log, so one is created before the first line is fed; otherwise there
  // would be nothing to count below.
  state.contribLog.emplace();
  for (int output : {10, 20, 30}) feed(state, replyLine("m1", output));
  ASSERT_EQ(state.keyedClaims.count(), 1u);
  // The last value stands alone: 30, not the sum 60. Repeated lines of one reply report the same
  // usage again, so adding them up would count it several times.
  state.keyedClaims.forEach(
      [](const TokenClaimHash&, const ClaudeCompactEvent& e) { EXPECT_EQ(e.outputValue, 30); });
  // Each line that changed the claim left its own edit, although only one claim is held at the
  // end.
  EXPECT_EQ(state.contribLog->size(), 3u);
}

TEST(ClaudeTranscriptFileState, UnkeyedLinesAddUp) {
  ClaudeTranscriptFileState state;
  state.hourlyEnabled = true;
  feed(state, replyLine("", 5));
  feed(state, replyLine("", 7));
  feed(state, replyLine("", 9, "", "not a time"));
  // The two dated replies share one bucket and the reply with the unreadable time gets another,
  // whose day is empty.
  ASSERT_EQ(state.unkeyedBuckets.size(), 2u);
  const ClaudeUnkeyedBucketKey key{"s", "2024-05-02", "opus"};
  EXPECT_EQ(state.unkeyedBuckets.at(key).totals.output, 12);
  EXPECT_EQ(state.unkeyedBuckets.at(key).totals.eventCount, 2);
  EXPECT_EQ(state.droppedUsageLines, 1);  // the line without a usable time still counts
  EXPECT_EQ(state.unkeyedBuckets.at(ClaudeUnkeyedBucketKey{"s", "", "opus"}).totals.output, 9);
  // Only the dated bucket has hours. Both of its replies fall in the same hour, so the single
  // entry holds 5 + 7 = 12.
  ASSERT_EQ(state.unkeyedHours.size(), 1u);
  EXPECT_EQ(state.unkeyedHours.at(key).begin()->second, 12);

  feed(state, replyLine("", 3), true);  // cut short by the reader
  feed(state, R"({"type":"user","message":"long"})", true);
  // The cut reply raises the count from 1 to 2, while the cut user line adds nothing because it
  // carries no usage.
  EXPECT_EQ(state.droppedUsageLines, 2);
}

TEST(ClaudeTranscriptFileState, FullTablesRefuseOnlyNewKeys) {
  ClaudeTranscriptFileState state;
  feed(state, replyLine("kept", 1));
  // Starts at 1 because the "kept" reply already holds one place: 1 + 131,071 fills the table to
  // exactly its limit. Writing to the map directly skips the limit check that accept makes.
  for (std::size_t i = 1; i < ClaudeTranscriptFileState::kMaxKeyedClaims; ++i)
    state.keyedClaims[TokenClaimHash{i, 0}] = ClaudeCompactEvent{};
  // A claim that finds no room is not stored, and the state is marked as incomplete for good,
  // since its totals can no longer be full.
  feed(state, replyLine("new", 1));
  EXPECT_TRUE(state.permanentlyIncomplete);
  EXPECT_EQ(state.keyedClaims.count(), ClaudeTranscriptFileState::kMaxKeyedClaims);
  // Updating a claim that is already held needs no new place, so it still works in a full table.
  feed(state, replyLine("kept", 99));
  const auto hash = ClaudeRowKey{ClaudeRowKey::Request{"kept", "r-kept"}}.claimHash();
  EXPECT_EQ(state.keyedClaims.find(hash)->outputValue, 99);
}

TEST(ClaudeTranscriptFileState, Workspaces) {
  // One state runs through all the rows, so a row's tag depends on those above it. Paths are
  // numbered from 1 as they first appear, and returning to "/work/a" gives 1 again rather than a
  // fourth entry. The nested and broken rows expect 0 because the null before them had set it.
  ClaudeTranscriptFileState state;
  struct Case {
    std::string line;
    std::uint16_t tag;
  } cases[] = {
      {R"({"cwd":"/work/a","type":"user"})", 1},
      {R"({"cwd":"C:\\work","type":"user"})", 2},
      {R"({"cwd":"C:/work"})", 2},  // the same folder in "/" form
      {R"({"cwd":"C:work"})", 0},
      {R"({"cwd":"relative/path"})", 0},
      {R"({"cwd":"/work/b"})", 3},
      {R"({"cwd":"/work/a"})", 1},
      {R"({"cwd":null})", 0},
      {R"({"nested":{"cwd":"/x"}})", 0},  // not top level: left alone
      {R"({"cwd":"/broken)", 0},
  };
  for (const auto& c : cases) {
    feed(state, c.line);
    EXPECT_EQ(state.currentWorkspaceTag.value_or(0), c.tag) << c.line;
  }
  // The tag is 0 before this line, so an event tagged 3 shows that a line's own "cwd" takes effect
  // before its usage is recorded.
  feed(state, replyLine("m", 1, R"("cwd":"/work/b",)"));
  state.keyedClaims.forEach(
      [](const TokenClaimHash&, const ClaudeCompactEvent& e) { EXPECT_EQ(e.workspaceTag, 3); });
}

// Bulky text with escapes in it, as a tool's output in a transcript.
std::string toolOutput() {
  // The raw string keeps the backslashes, so these are JSON escapes inside a JSON string, not real
  // tabs and newlines. Whole pieces are appended until the text reaches 5000 bytes, so it never
  // ends in the middle of an escape.
  std::string text;
  while (text.size() < 5000) text += R"(1\tint main() {\n  return \"ok\";\n}\n)";
  return text;
}

// Lines that name the current workspace skip decoding; these lines look
// like that in their first or last bytes but are not, and must still be
// decoded. Claude Code writes "cwd" after the bulky content, so the line's
// end is read first.
TEST(ClaudeTranscriptFileState, WorkspaceShortcutDecodesWhenUnsure) {
  const std::string bulk(5000, 'x');
  const std::string content =
      R"("message":{"role":"user","content":[{"type":"tool_result","content":")" + toolOutput() +
      R"("}]},)";
  // The content between head and tail ends in a comma, so a head must bring its own trailing comma
  // and a tail must be non-empty and have none. With more than 5000 bytes in between, whatever is
  // in the head is out of reach of a short look from the line's end.
  const auto ending = [&](const std::string& head, const std::string& tail) {
    return "{" + head + content + tail + "}";
  };
  // Between two bulky members: more than 4 KiB from both ends.
  const auto between = [&](const std::string& middle) {
    return "{" + content + middle + R"(,"toolUseResult":{"type":"text","content":")" +
           toolOutput() + R"("}})";
  };
  struct Case {
    std::string line;
    std::uint16_t tag;  // after the line, with "/a" (tag 1) current before it
  };
  // A 1 can mean that the line names "/a" or that it was left alone, and a 2 that it names "/b".
  // Many rows pair a look-alike with a different real path, so that following the look-alike would
  // give another tag.
  std::vector<Case> cases = {
      {R"({"cwd":"/a","type":"user"})", 1},
      {R"({"x":{"cwd":"/a"},"cwd":"/b"})", 2},         // the nested one is not the line's
      {R"({"c\u0077d":"/b","cwd":"/a"})", 2},          // an escaped name spells it first
      {R"({"note":"\"cwd\":\"/a\"","cwd":"/b"})", 2},  // quoted inside a value
      {R"({"cwd" : "/a","cwd":"/b"})", 1},             // the first of a repeated key
      {R"({"cwd":"\/b"})", 2},                         // an escaped value
      {R"({"cwd":null})", 0},
      {R"({"cwd":"/b","broken)", 1},                       // not JSON: left alone
      {R"({"content":")" + bulk + R"(","cwd":"/b"})", 2},  // past the first bytes
      // "cwd" near the end, as Claude Code writes it.
      {ending("", R"("uuid":"u","cwd":"/a","sessionId":"s","version":"2.1.351")"), 1},
      {ending("", R"("uuid":"u","cwd":"/b","sessionId":"s","version":"2.1.351")"), 2},
      {ending("", R"( "cwd" : "/a" )") + " \r", 1},
      {ending(R"("cwd":"/b",)", R"("cwd":"/a")"), 2},        // the first of a repeated key
      {ending(R"("c\u0077d":"/b",)", R"("cwd":"/a")"), 2},   // an escaped name spells it first
      {ending(R"("x":{"cwd":"/b"},)", R"("cwd":"/a")"), 1},  // a nested one earlier
      {ending(R"("cwd":"/b",)", R"("x":{"cwd":"/a"})"), 2},  // the nested one is not the line's
      {ending(R"("cwd":"/b",)", R"("x":["cwd","/a"])"), 2},
      {ending(R"("cwd":"/b",)", R"("x":"cwd","y":"/a")"), 2},
      {ending(R"("cwd":"/b",)", R"("note":"\"cwd\":\"/a\"")"), 2},  // quoted inside a value
      {ending(R"("cwd":"/b",)", R"("x\"cwd":"/a")"), 2},  // a name ending in an escaped quote
      {ending(R"("ansi":"\u001b[0m",)", R"("cwd":"/b")"), 2},
      {ending(R"("ansi":"\u0063",)", R"("cwd":"/a")"), 1},
      {ending("", R"("cwd":"\/b")"), 2},  // an escaped value
      {ending("", R"("cwd":"\/a")"), 1},
      {ending("", R"("cwd":null)"), 0},
      {ending("", R"("cwd":{"path":"/a"})"), 0},
      {ending("", R"("cwd":["/a"])"), 0},
      {ending(R"("cwd":"/b",)", R"("uuid":"u")"), 2},  // first, with escapes after it
      {"{" + content + R"("cwd":"/b")", 1},            // not JSON: left alone
      {"[" + ending("", R"("cwd":"/b")") + "]", 1},    // not an object
      // "cwd" first, or before the tool result, with the bulk after it.
      {ending(R"("cwd":"/a",)", R"("uuid":"u")"), 1},
      {ending(R"("userType":"external","cwd":"/a","sessionId":"s",)", R"("uuid":"u")"), 1},
      {ending(R"("userType":"external","cwd":"/b","sessionId":"s",)", R"("uuid":"u")"), 2},
      {ending(R"("cwd":"/a",)", R"("x":{"cwd":"/b"})"), 1},
      {ending(R"("x":{"cwd":"/b"},"cwd":"/a",)", R"("uuid":"u")"), 1},
      {ending(R"("x":{"cwd":"/a"},"cwd":"/b",)", R"("uuid":"u")"), 2},
      {ending(R"("c\u0077d":"/b","cwd":"/a",)", R"("uuid":"u")"), 2},
      // "cwd" far from both ends, as a tool result after it puts it.
      {between(R"("userType":"external","cwd":"/a","sessionId":"s")"), 1},
      {between(R"("userType":"external","cwd":"/b","sessionId":"s")"), 2},
      {between(R"("cwd":null)"), 0},
      {between(R"("cwd":"\/b")"), 2},                         // an escaped value
      {between(R"("x":{"cwd":"/b"},"cwd":"/a")"), 1},         // a nested one earlier
      {between(R"("c\u0077d":"/b","cwd":"/a")"), 2},          // an escaped name spells it first
      {between(R"("x\"cwd":"/b","cwd":"/a")"), 1},            // a name ending in an escaped quote
      {between(R"("note":"\"cwd\":\"/b\"","cwd":"/a")"), 1},  // quoted inside a value
      {between(R"("cwd":"/b")").substr(0, 7000), 1},          // not JSON: left alone
      {between(R"("x":{"cwd":"/b"})"), 1},                    // only a nested one
  };
  // A "cwd" near the end with text after it as long as the walk from the
  // end goes, just within it or just past it: the walk stops in the middle
  // of a text, or of an escape, and the answer is the same.
  for (std::size_t tail = 4060; tail <= 4100; ++tail) {
    // The 41 lengths from 4060 to 4100 lie on both sides of 4096, so every position near the limit
    // is tried, whatever the few bytes around the text add.
    const std::string after = std::string(tail, 'y');
    cases.push_back({ending("", R"("cwd":"/b","tail":")" + after + R"(")"), 2});
    // The nearby "/a" is the second "cwd" of the line; the one that counts is "/b", in front of
    // the bulky content, so the end of the line alone cannot settle the answer.
    cases.push_back({ending(R"("cwd":"/b",)", R"("cwd":"/a","tail":")" + after + R"(")"), 2});
    // The text opens with an escaped quote. Read from the end, that quote must not be taken for
    // the start of the string.
    cases.push_back({ending("", R"("cwd":"/a","tail":"\")" + after + R"(")"), 1});
    // The text ends in an escaped backslash, so the quote after it really closes the string.
    // Telling this from an escaped quote takes counting the backslashes: two here, one in the case
    // above.
    cases.push_back({ending("", R"("cwd":"/b","tail":")" + after + R"(\\")"), 2});
  }
  for (const auto& c : cases) {
    // A fresh state per case, fed "/a", "/b" and "/a" again, fixes the tags at 1 and 2 and leaves
    // "/a" current. Without the second line, "/b" would not yet be in the table.
    ClaudeTranscriptFileState state;
    feed(state, R"({"cwd":"/a"})");
    feed(state, R"({"cwd":"/b"})");
    feed(state, R"({"cwd":"/a"})");
    feed(state, c.line);
    EXPECT_EQ(state.currentWorkspaceTag.value_or(0), c.tag) << c.line;
  }
}

// Every line of up to three members drawn from shapes that look like a
// "cwd" in places, whole and cut short, against the decoded line's own
// answer: its first top-level "cwd" sets the workspace, and a line that
// is not a JSON object, or never spells "cwd" plainly, leaves it alone.
TEST(ClaudeTranscriptFileState, WorkspaceShortcutAgreesWithTheDecodedLine) {
  const std::string members[] = {
      R"("cwd":"/a")",
      R"("cwd":"/b")",
      R"( "cwd" : "/a" )",
      R"("cwd":null)",
      R"("cwd":"\/b")",
      R"("c\u0077d":"/b")",
      R"("x":{"cwd":"/b"})",
      R"("x":["cwd","/b"])",
      R"("x\"cwd":"/b")",
      R"("note":"\"cwd\":\"/b\"")",
      R"("ansi":"\u001b[0m")",
      R"("content":")" + toolOutput() + R"(")",
      R"("content":")" + std::string(5000, 'x') + R"(")",
      R"("tail":")" + std::string(4090, 'y') + R"(")",  // about as long as the walk from the end
  };
  const std::size_t shapes = std::size(members);
  // lines is the number of ordered choices for count members, repeats included: 14, then 196, then
  // 2744. That makes 2954 lines, each tried whole and cut.
  for (std::size_t count = 1, lines = shapes; count <= 3; ++count, lines *= shapes) {
    for (std::size_t code = 0; code < lines; ++code) {
      std::string whole = "{";
      // Reads code as a number in base 14, lowest digit first. For two members, code 14 has the
      // digits 0 and 1, which gives "cwd":"/a" followed by "cwd":"/b", and the expected tag is 1
      // because the first one counts.
      for (std::size_t k = 0, rest = code; k < count; ++k, rest /= shapes)
        whole += (k == 0 ? "" : ",") + members[rest % shapes];
      whole += "}";
      // Dropping only the closing brace makes the line invalid JSON while all its members stay
      // readable, which tests that a visible "/b" is not trusted in a broken line.
      for (const std::string& line : {whole, whole.substr(0, whole.size() - 1)}) {
        std::uint16_t expected = 1;  // "/a", as before the line
        // The plain spelling is tested before decoding, because a line whose only "cwd" is written
        // with an escape leaves the workspace alone. Decoding alone would find "/b" there and
        // wrongly expect 2.
        const auto top = line.find(R"("cwd")") == std::string::npos
                             ? std::nullopt
                             : ClaudeTranscriptParser::decode(line);
        if (top) {
          if (const auto value = (*top)["cwd"]) {
            // A value that is not a string, such as null, becomes an empty path and so tag 0,
            // unlike a missing "cwd", which keeps the 1 set above.
            const std::string_view path =
                value->is_string() ? value->get_string().value_unsafe() : "";
            expected = path == "/a" ? 1 : path == "/b" ? 2 : 0;
          }
        }
        ClaudeTranscriptFileState state;
        feed(state, R"({"cwd":"/a"})");
        feed(state, R"({"cwd":"/b"})");
        feed(state, R"({"cwd":"/a"})");
        feed(state, line);
        ASSERT_EQ(state.currentWorkspaceTag.value_or(0), expected) << line;
      }
    }
  }
}

// An edit of a stored state's packed claim records, byte by byte.
std::function<void(Json&)> repacked(std::function<void(std::string&)> edit) {
  // The edited bytes are encoded again, so the text stays proper base64 and a refusal must come
  // from the checks on the records. The stored form given must have packed claims, since the
  // decoded result is used without a test.
  return [edit](Json& s) {
    std::string bytes = *base::decodeBase64(s["claims"]["packed"].get<std::string>());
    edit(bytes);
    s["claims"]["packed"] = base::encodeBase64(bytes);
  };
}

TEST(ClaudeTranscriptFileState, StoredFormAndValidation) {
  ClaudeTranscriptFileState state;
  feed(state, R"({"cwd":"/w"})");
  feed(state, replyLine("m1", 4));
  feed(state, replyLine("", 6));
  // The third number is the file size the stored offsets are held against: 400 lies inside 500,
  // while the first bad case below uses 501.
  state.signature = TokenLogFileSignature{1, 2, 500, 3, 4};
  state.committedOffset = 400;
  state.timeZoneIdentifier = "UTC";
  const Json j = toJson(state);
  // The unchanged form has to load and check out first; otherwise the refusals below would prove
  // nothing about the single change each one makes.
  auto back = base::decodeJsonValue<ClaudeTranscriptFileState>(j);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->keyedClaims, state.keyedClaims);
  EXPECT_EQ(back->unkeyedBuckets, state.unkeyedBuckets);
  EXPECT_EQ(back->workspaceTable, state.workspaceTable);
  EXPECT_TRUE(back->consistentWith(*state.signature));

  struct Bad {
    const char* name;
    std::function<void(Json&)> change;
  } bads[] = {
      {"offset past the file", [](Json& s) { s["committedOffset"] = 501; }},
      {"negative drops", [](Json& s) { s["droppedUsageLines"] = -1; }},
      {"tag outside the table", [](Json& s) { s["currentWorkspaceTag"] = 5; }},
      {"event tag outside the table", [](Json& s) { s["claims"]["keys"][4] = 9; }},
      {"negative count",
       [](Json& s) {
         // Packed records cannot be addressed by index, so the claims are first spelled out as the
         // columns hashes, rows and timestamps, and one number is changed there.
         s = testing::withNumberColumns(s);
         s["claims"]["rows"][5] = -4;
       }},
      {"packed: negative count", repacked([](std::string& b) {
         // A varint carries seven bits per byte. Nine 0xff bytes give 63 one-bits and the final
         // 0x01 the 64th, so the number fits 64 bits but is negative when read as signed.
         b.replace(b.size() - 1, 1, std::string(9, '\xff') + '\x01');
       })},
      {"packed: a record cut short", repacked([](std::string& b) { b.pop_back(); })},
      {"packed: part of a record after the last",
       repacked([](std::string& b) { b += b.substr(0, 24) + std::string(5, '\0'); })},
      {"packed: a time not finite",
       repacked([](std::string& b) { b.replace(16, 8, "\0\0\0\0\0\0\xf0\x7f"); })},
      {"packed: a varint past 64 bits", repacked([](std::string& b) {
         // The same ten bytes with a last byte of 0x02 set bit 64, one past the widest number
         // allowed, so the varint itself must be refused rather than wrapped.
         b.replace(b.size() - 1, 1, std::string(9, '\xff') + '\x02');
       })},
      {"packed: not base64", [](Json& s) { s["claims"]["packed"] = "***"; }},
      {"packed: not text", [](Json& s) { s["claims"]["packed"] = 5; }},
      {"text index outside the strings", [](Json& s) { s["claims"]["keys"][0] = 7; }},
      {"key index outside the keys",
       [](Json& s) {
         // The state has one keyed claim and so one key, at index 0; index 1 is the first that
         // points past it.
         s = testing::withNumberColumns(s);
         s["claims"]["rows"][0] = 1;
       }},
      {"a key short", [](Json& s) { s["claims"]["keys"].erase(4); }},
      {"negative text index", [](Json& s) { s["claims"]["keys"][1] = -1; }},
      {"unknown presence bit", [](Json& s) { s["claims"]["keys"][3] = 64; }},
      {"a count for an absent field",
       [](Json& s) {
         // The reply gave only input and output counts, so a number for a field whose presence bit
         // is not set contradicts the key.
         s = testing::withNumberColumns(s);
         s["claims"]["rows"][2] = 3;
       }},
      {"a row short",
       [](Json& s) {
         s = testing::withNumberColumns(s);
         s["claims"]["rows"].erase(5);
       }},
      {"a hash half short",
       [](Json& s) {
         s = testing::withNumberColumns(s);
         s["claims"]["hashes"].erase(1);
       }},
      {"a time too many",
       [](Json& s) {
         s = testing::withNumberColumns(s);
         s["claims"]["timestamps"].push_back(1.5);
       }},
      {"old form: event tag outside the table",
       [](Json& s) {
         // The damage comes after the conversion, because oldForm has to decode a good state
         // first. Element 1 is the first event.
         s = oldForm(s);
         s["keyedClaims"][1]["workspaceTag"] = 9;
       }},
      {"old form: negative count",
       [](Json& s) {
         s = oldForm(s);
         s["keyedClaims"][1]["output"] = -4;
       }},
  };
  for (const auto& bad : bads) {
    Json changed = j;
    bad.change(changed);
    auto decoded = base::decodeJsonValue<ClaudeTranscriptFileState>(changed);
    // A bad state may be stopped by either step, decoding or the check against the signature. A
    // loader therefore needs both before it uses a state.
    EXPECT_TRUE(!decoded || !decoded->consistentWith(*state.signature)) << bad.name;
  }
  Json missing = j;
  missing.erase("claims");
  EXPECT_FALSE(base::decodeJsonValue<ClaudeTranscriptFileState>(missing));
  // A null column object counts as absent, and without the older claims member either, there is
  // nothing to read the claims from.
  missing["claims"] = nullptr;
  EXPECT_FALSE(base::decodeJsonValue<ClaudeTranscriptFileState>(missing));
}

std::optional<ClaudeTranscriptFileState> readDirect(const std::string& bytes);
std::string direct(const ClaudeTranscriptFileState& state);

TEST(ClaudeTranscriptFileState,
     ClaimsKeptStoredAreWrittenBackAsTheyAreAndDecodeWithTheLoadsChecks) {
  ClaudeTranscriptFileState state;
  feed(state, R"({"cwd":"/w"})");
  feed(state, replyLine("m1", 4));
  feed(state, replyLine("m2", 9));
  state.signature = TokenLogFileSignature{1, 2, 500, 3, 4};
  state.committedOffset = 400;
  const std::string bytes = direct(state);
  const auto kept = [](const std::string& stored) {
    // The guard lives only for this one read, so anything loaded after the lambda returns is
    // decoded as usual.
    const ClaudeTranscriptFileState::KeepClaimsStored keep;
    return readDirect(stored);
  };

  auto back = kept(bytes);
  ASSERT_TRUE(back);
  ASSERT_TRUE(back->storedClaims);
  EXPECT_TRUE(back->keyedClaims.isEmpty());
  // The claims map is still empty here; the 2 comes from the stored count.
  EXPECT_EQ(back->claimCount(), 2u);
  // Writing before decoding must give the same bytes, so a state can be loaded and saved again
  // without its claims ever being unpacked.
  EXPECT_EQ(direct(*back), bytes);
  EXPECT_TRUE(back->consistentWith(*state.signature));
  ASSERT_TRUE(back->decodeStoredClaims());
  // Decoding moves the state over to keyedClaims and lets go of the stored copy, so claimCount and
  // appendStored then work from the map.
  EXPECT_FALSE(back->storedClaims);
  EXPECT_EQ(back->keyedClaims, state.keyedClaims);
  EXPECT_EQ(direct(*back), bytes);
  // Without a count (older caches) claims are decoded as they load.
  Json uncounted = base::parseJson(bytes).value();
  uncounted["claims"].erase("count");
  back = kept(uncounted.dump());
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->storedClaims);
  EXPECT_EQ(back->keyedClaims, state.keyedClaims);

  // What a full load refuses in the claims is refused when they decode.
  struct Bad {
    const char* name;
    std::function<void(Json&)> change;
  } bads[] = {
      {"a negative count", repacked([](std::string& b) {
         b.replace(b.size() - 1, 1, std::string(9, '\xff') + '\x01');
       })},
      {"a record cut short", repacked([](std::string& b) { b.pop_back(); })},
      {"not base64", [](Json& s) { s["claims"]["packed"] = "***"; }},
      {"event tag outside the table", [](Json& s) { s["claims"]["keys"][4] = 9; }},
      {"text index outside the strings", [](Json& s) { s["claims"]["keys"][0] = 7; }},
      {"a count other than the records'", [](Json& s) { s["claims"]["count"] = 3; }},
      {"a count past the bound", [](Json& s) { s["claims"]["count"] = 1 << 30; }},
  };
  for (const auto& bad : bads) {
    Json changed = base::parseJson(bytes).value();
    bad.change(changed);
    auto loaded = kept(changed.dump());
    // The order of the tests matters: decodeStoredClaims runs only on a state that loaded and
    // passed the consistency check, and any one of the three may refuse.
    EXPECT_TRUE(!loaded || !loaded->consistentWith(*state.signature) ||
                !loaded->decodeStoredClaims())
        << bad.name;
    if (loaded) {
      // Whichever step refused, no claims may be left behind: a failed decode must not keep the
      // records it had read before the bad one.
      EXPECT_TRUE(loaded->keyedClaims.isEmpty()) << bad.name;
    }
  }
}

// The direct coding of the stored form against the tree coding it stands in
// for: the same bytes written, and the same states read or refused.
std::string direct(const ClaudeTranscriptFileState& state) {
  std::string out;
  TokenJsonAppender appender(out);
  state.appendStored(appender);
  EXPECT_TRUE(appender.ok());
  return out;
}

std::optional<ClaudeTranscriptFileState> readDirect(const std::string& bytes) {
  // simdjson elements point into their parser, so the parser has to live until readStored is done.
  // The state returned outlives it and must hold its own copies of all text.
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(bytes).get(root) != simdjson::SUCCESS) return std::nullopt;
  ClaudeTranscriptFileState out;
  if (!ClaudeTranscriptFileState::readStored(root, out)) return std::nullopt;
  return out;
}

void expectSameState(const ClaudeTranscriptFileState& a, const ClaudeTranscriptFileState& b,
                     const std::string& name) {
  EXPECT_EQ(a.signature, b.signature) << name;
  EXPECT_EQ(a.committedOffset, b.committedOffset) << name;
  EXPECT_EQ(a.resumeState, b.resumeState) << name;
  EXPECT_EQ(a.keyedClaims, b.keyedClaims) << name;
  EXPECT_EQ(a.unkeyedBuckets, b.unkeyedBuckets) << name;
  EXPECT_EQ(a.droppedUsageLines, b.droppedUsageLines) << name;
  EXPECT_EQ(a.permanentlyIncomplete, b.permanentlyIncomplete) << name;
  EXPECT_EQ(a.caughtUp, b.caughtUp) << name;
  EXPECT_EQ(a.timeZoneIdentifier, b.timeZoneIdentifier) << name;
  EXPECT_EQ(a.workspaceTable, b.workspaceTable) << name;
  EXPECT_EQ(a.currentWorkspaceTag, b.currentWorkspaceTag) << name;
  // Workspace tags take no part in event equality; compare them apart.
  a.keyedClaims.forEach([&](const TokenClaimHash& hash, const ClaudeCompactEvent& e) {
    const ClaudeCompactEvent* other = b.keyedClaims.find(hash);
    // Stops before the null pointer is used below. An ASSERT inside a lambda leaves only that
    // call, so the remaining claims are still compared.
    ASSERT_NE(other, nullptr) << name;
    EXPECT_EQ(e.workspaceTag, other->workspaceTag) << name;
    EXPECT_EQ(e.presence, other->presence) << name;
  });
}

TEST(ClaudeTranscriptFileState, DirectCodingWritesAndReadsWhatTheTreeCodingDoes) {
  ClaudeTranscriptFileState empty;
  ClaudeTranscriptFileState full;
  // The path holds escaped quotes, a tab and a non-ASCII letter, so both writers must escape text
  // in the same way to give equal bytes.
  feed(full, R"({"cwd":"/w/with \"quote\" and \t tab/\u00e9"})");
  feed(full, replyLine("m1", 4));
  // An output count of 0 that was given is not the same as a missing one; the presence bits
  // compared in expectSameState keep the two apart.
  feed(full, replyLine("m2", 0, R"("isSidechain":true,)"));
  // This reply has cache counts but no input or output, so its presence bits differ from those of
  // the others, and the half second in its timestamp must survive storage.
  feed(
      full,
      R"({"type":"assistant","sessionId":"s","message":{"id":"m3","model":"opus","usage":{"cache_creation_input_tokens":100,"cache_read_input_tokens":7,"cache_creation":{"ephemeral_1h_input_tokens":60}}},"requestId":"r3","timestamp":"2024-05-02T10:00:00.5Z"})");
  // Counts that take several varint bytes in the packed records.
  feed(
      full,
      R"({"type":"assistant","sessionId":"s","message":{"id":"m4","model":"opus","usage":{"input_tokens":9000000000000000000,"output_tokens":1234567}},"requestId":"r4","timestamp":"2024-05-02T11:00:00Z"})");
  // Confirms that the large counts reached the claims unchanged. 9,000,000,000,000,000,000 needs
  // 63 bits and 1,234,567 needs 21; had parsing cut them down, the round trip below would pass
  // without testing long varints.
  bool manyBytes = false;
  full.keyedClaims.forEach([&](const TokenClaimHash&, const ClaudeCompactEvent& e) {
    manyBytes =
        manyBytes || (e.inputValue == 9'000'000'000'000'000'000 && e.outputValue == 1'234'567);
  });
  EXPECT_TRUE(manyBytes);
  feed(full, replyLine("", 6));
  feed(full, replyLine("", 6, "", "no time"));
  // The last number is the largest unsigned 64-bit value. Passing it through a signed integer or a
  // double on the way would change it.
  full.signature = TokenLogFileSignature{1, 2, 500, 3, 18'446'744'073'709'551'615ULL};
  full.committedOffset = 400;
  full.droppedUsageLines = 2;
  full.permanentlyIncomplete = true;
  full.caughtUp = true;
  full.timeZoneIdentifier = "Europe/Berlin";
  // The numbers fit together: the unfinished line starts at the committed offset 400, and 50 bytes
  // of it have been read, which gives offset 450, inside the file's 500.
  TokenUsageJsonl::ResumeState resume;
  resume.offset = 450;
  resume.lineStartOffset = 400;
  resume.prefix = "{\"type\":";
  resume.lineBytes = 50;
  full.resumeState = resume;
  ClaudeTranscriptFileState settled = full;
  settled.resumeState.reset();
  // Compacting changes how the map holds its claims but not which ones it holds, so both writers
  // are tried on that layout as well.
  settled.keyedClaims.compact();

  for (const auto& [name, state] :
       {std::pair{"empty", &empty}, {"full", &full}, {"settled", &settled}}) {
    const std::string bytes = direct(*state);
    // Equal bytes, not just equal meaning: a cache written by one coding cannot be told from one
    // written by the other.
    EXPECT_EQ(bytes, base::writeJsonOrThrow(toJson(*state))) << name;
    const auto back = readDirect(bytes);
    ASSERT_TRUE(back) << name;
    expectSameState(*back, *state, name);
  }

  // Edits of the stored form: both readers accept, or both refuse.
  const Json j = toJson(full);
  struct Edit {
    const char* name;
    std::function<void(Json&)> change;
  } edits[] = {
      {"members in another order",
       [](Json& s) {
         Json copy = Json::object();
         for (auto it = s.rbegin(); it != s.rend(); ++it) copy[it.key()] = it.value();
         s = copy;
       }},
      {"unknown member",
       [](Json& s) {
         s["later"] = Json::array({1, 2});
       }},
      {"null optionals",
       [](Json& s) {
         s["signature"] = nullptr;
         s["resumeState"] = nullptr;
         s["timeZoneIdentifier"] = nullptr;
         s["workspaceTable"] = nullptr;
         s["currentWorkspaceTag"] = nullptr;
       }},
      {"old form", [](Json& s) { s = oldForm(s); }},
      {"both forms: the columns count",
       [](Json& s) {
         Json old = oldForm(s);
         s["keyedClaims"] = old["keyedClaims"];
         // The older form now disagrees with the columns. A reader that took its 999 while the
         // other used the columns would show up as a difference between the two states.
         s["keyedClaims"][1]["output"] = 999;
       }},
      {"null columns: the older form counts",
       [](Json& s) {
         s = oldForm(s);
         s["claims"] = nullptr;
       }},
      {"null columns without the older form", [](Json& s) { s["claims"] = nullptr; }},
      {"no model", [](Json& s) { s["claims"]["keys"][2] = -1; }},
      {"number columns", [](Json& s) { s = testing::withNumberColumns(s); }},
      {"packed wins over number columns",
       [](Json& s) {
         // The packed text is saved before the conversion and put back afterwards. The rows column
         // is made unreadable, so a reader that looked at it in spite of the packed records would
         // fail.
         Json packed = s["claims"]["packed"];
         s = testing::withNumberColumns(s);
         s["claims"]["rows"] = "not read";
         s["claims"]["packed"] = packed;
       }},
      {"packed null", [](Json& s) { s["claims"]["packed"] = nullptr; }},
      {"packed not base64", [](Json& s) { s["claims"]["packed"] = "AAA"; }},
      {"packed empty", [](Json& s) { s["claims"]["packed"] = ""; }},
      {"packed cut short",
       [](Json& s) {
         // Four characters are one whole base64 group, so the text still decodes and the fault is
         // a last record that ends too early.
         std::string p = s["claims"]["packed"];
         s["claims"]["packed"] = p.substr(0, p.size() - 4);
       }},
      {"a count other than the records'",
       [](Json& s) { s["claims"]["count"] = s["claims"]["count"].get<std::int64_t>() + 1; }},
      {"count null", [](Json& s) { s["claims"]["count"] = nullptr; }},
      {"count missing, as older caches", [](Json& s) { s["claims"].erase("count"); }},
      {"count as text", [](Json& s) { s["claims"]["count"] = "4"; }},
      {"model index below -1", [](Json& s) { s["claims"]["keys"][2] = -2; }},
      {"hash half negative",
       [](Json& s) {
         s = testing::withNumberColumns(s);
         s["claims"]["hashes"][0] = -1;
       }},
      {"hash half too large",
       [](Json& s) {
         s = testing::withNumberColumns(s);
         // This is 2 to the 64th, one more than the largest unsigned 64-bit number, so it must not
         // be wrapped or clamped into a hash half.
         s["claims"]["hashes"][0] = 18'446'744'073'709'551'616.0;
       }},
      {"row count with a zero fraction",
       [](Json& s) {
         s = testing::withNumberColumns(s);
         s["claims"]["rows"][5] = 4.0;
       }},
      {"row count with a fraction",
       [](Json& s) {
         s = testing::withNumberColumns(s);
         s["claims"]["rows"][5] = 4.5;
       }},
      {"time as text",
       [](Json& s) {
         s = testing::withNumberColumns(s);
         s["claims"]["timestamps"][0] = "10";
       }},
      {"integer time",
       [](Json& s) {
         s = testing::withNumberColumns(s);
         s["claims"]["timestamps"][0] = 10;
       }},
      {"strings not text", [](Json& s) { s["claims"]["strings"][0] = 1; }},
      {"column missing",
       [](Json& s) {
         s = testing::withNumberColumns(s);
         s["claims"].erase("rows");
       }},
      {"columns not an object", [](Json& s) { s["claims"] = Json::array(); }},
      {"unknown column", [](Json& s) { s["claims"]["later"] = 1; }},
      {"workspace tag past 16 bits", [](Json& s) { s["claims"]["keys"][4] = 65'536; }},
      {"a key no claim uses",
       [](Json& s) {
         // Five zeros form one complete further key whose parts are all in range, so the only
         // unusual thing is that no claim refers to it.
         for (int i = 0; i < 5; ++i) s["claims"]["keys"].push_back(0);
       }},
      {"repeated claim in the columns",
       [](Json& s) {
         s = testing::withNumberColumns(s);
         Json& c = s["claims"];
         // Adds a second copy of the first claim to each column. The width is the column's length
         // divided by the number of claims, read from timestamps, so timestamps must come last:
         // extending it earlier would spoil the division for the others.
         for (const char* column : {"hashes", "rows", "timestamps"}) {
           const std::size_t width = c[column].size() / c["timestamps"].size();
           for (std::size_t i = 0; i < width; ++i) c[column].push_back(c[column][i]);
         }
         // Makes the copy's row differ from the original, so the comparison shows whether both
         // readers keep the same one of the two.
         c["rows"][c["rows"].size() - 2] = 77;
       }},
      {"null model and counts",
       [](Json& s) {
         s = oldForm(s);
         s["keyedClaims"][1]["model"] = nullptr;
         s["keyedClaims"][1]["output"] = nullptr;
         s["keyedClaims"][1]["workspaceTag"] = nullptr;
       }},
      {"old form: count with a zero fraction",
       [](Json& s) {
         s = oldForm(s);
         s["keyedClaims"][1]["output"] = 4.0;
       }},
      {"old form: count with a fraction",
       [](Json& s) {
         s = oldForm(s);
         s["keyedClaims"][1]["output"] = 4.5;
       }},
      {"old form: count as text",
       [](Json& s) {
         s = oldForm(s);
         s["keyedClaims"][1]["output"] = "4";
       }},
      {"old form: integer timestamp",
       [](Json& s) {
         s = oldForm(s);
         s["keyedClaims"][1]["timestamp"] = 10;
       }},
      {"tag too large", [](Json& s) { s["currentWorkspaceTag"] = 65'536; }},
      {"old form: negative hash half",
       [](Json& s) {
         s = oldForm(s);
         s["keyedClaims"][0]["lo"] = -1;
       }},
      {"old form: hash half missing",
       [](Json& s) {
         s = oldForm(s);
         s["keyedClaims"][0].erase("hi");
       }},
      {"old form: odd claims",
       [](Json& s) {
         // One more element makes the array's length odd, which leaves a hash position without an
         // event after it.
         s = oldForm(s);
         s["keyedClaims"].push_back(Json::object());
       }},
      {"old form: missing day key",
       [](Json& s) {
         s = oldForm(s);
         s["keyedClaims"][1].erase("dayKey");
       }},
      {"old form: sidechain as number",
       [](Json& s) {
         s = oldForm(s);
         s["keyedClaims"][1]["isSidechain"] = 1;
       }},
      {"missing required", [](Json& s) { s.erase("caughtUp"); }},
      {"null required", [](Json& s) { s["committedOffset"] = nullptr; }},
      {"bucket without totals", [](Json& s) { s["unkeyedBuckets"][1].erase("totals"); }},
      {"four counts per field",
       [](Json& s) { s["unkeyedBuckets"][1]["totals"]["presentPerField"].erase(0); }},
      {"workspace not text", [](Json& s) { s["workspaceTable"][0] = 3; }},
      {"signature part missing", [](Json& s) { s["signature"].erase("mtimeNS"); }},
      {"broken resume state", [](Json& s) { s["resumeState"]["prefix"] = "***"; }},
      {"old form: repeated claim",
       [](Json& s) {
         // Adds the first hash again, this time with the second claim's event. Both readers must
         // settle the repeated hash in the same way, whether they refuse it or keep one of the
         // events.
         s = oldForm(s);
         s["keyedClaims"].push_back(s["keyedClaims"][0]);
         s["keyedClaims"].push_back(s["keyedClaims"][3]);
       }},
  };
  for (const auto& edit : edits) {
    Json changed = j;
    edit.change(changed);
    const auto tree = base::decodeJsonValue<ClaudeTranscriptFileState>(changed);
    const auto fast = readDirect(changed.dump());
    // Agreement is what is tested here, so an edit may be accepted or refused as long as both
    // readers do the same. It has to be an ASSERT because the next line uses both results.
    ASSERT_EQ(static_cast<bool>(tree), fast.has_value()) << edit.name;
    if (tree) expectSameState(*fast, *tree, edit.name);
  }
}

}  // namespace
}  // namespace oskel::engine
