/*
 * Covers parsing, usage counts, and the recovery of a type from damaged lines. The tables pair raw
 * JSON lines with the expected result and keep three outcomes apart: no record at all, an
 * unreadable record with its type, and a usable record. The last test feeds cut lines to
 * leadingType and checks the loss assigned to each type.
 */
#include "engine/sources/kimi/kimi_code_record.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

using Kind = KimiCodeRecord::Kind;
using Count = KimiCodeRecord::Count;

// Hands over the whole text as a single line, so the range starts at 0 and ends at its size.
std::optional<KimiCodeRecord> parse(std::string_view line) {
  return KimiCodeRecord::parse(line, KimiJSONScan::Range{0, line.size()});
}

// An expected kind of nothing means that parse must return no record, which differs from an
// unreadable one.
struct KindCase {
  const char* line;
  std::optional<Kind> kind;  // nothing: not a record
  std::optional<std::string> unreadableType;
};

// The cases set near misses beside good lines: a turn id of 3.0 passes but 3.5 and 1e15 do not,
// and an ended turn needs a known reason. An id with an escaped quote is expected to be
// unreadable. Garbage after an unknown type still gives other, while a known type whose object is
// never closed gives no record.
TEST(KimiCodeRecordTest, KindsAndRequiredMembers) {
  const KindCase cases[] = {
      {R"({"type":"metadata","protocol_version":"1.5"})", Kind::metadata, {}},
      {R"({"x":[1,2},"type":"metadata","protocol_version":"1"})",
       Kind::metadata,
       {}},  // "[" closed by "}"
      {R"({"type":"metadata"})", Kind::unreadable, "metadata"},
      {R"({"type":"turn.prompt","turnId":3.0,"time":1.5})", Kind::turnPrompt, {}},
      {R"({"type":"turn.prompt","turnId":3.5,"time":1.5})", Kind::unreadable, "turn.prompt"},
      {R"({"type":"turn.prompt","turnId":1e15,"time":1.5})", Kind::unreadable, "turn.prompt"},
      {R"({"type":"turn.prompt","turnId":3})", Kind::unreadable, "turn.prompt"},
      {R"({"type":"turn.ended","turnId":3,"reason":"completed"})", Kind::turnEnded, {}},
      {R"({"type":"turn.ended","turnId":3,"reason":"exploded"})", Kind::unreadable, "turn.ended"},
      {R"({"type":"interaction.request","id":"i","kind":"approval"})",
       Kind::interactionRequest,
       {}},
      {R"({"type":"interaction.resolved","id":"a\"b"})", Kind::unreadable, "interaction.resolved"},
      {R"({"type":"task.started","info":{"kind":"question","toolCallId":"t"}})",
       Kind::backgroundQuestion,
       {}},
      {R"({"type":"task.started","info":{"kind":"shell"}})", Kind::other, {}},
      {R"({"type":"task.started","info":{"kind":"question"}})", Kind::unreadable, "task.started"},
      {R"({"type":"task.started","info":"question"})", Kind::unreadable, "task.started"},
      {R"({"type":"context.append_loop_event","event":{"type":"tool.result","toolCallId":"t"}})",
       Kind::toolResult,
       {}},
      {R"({"type":"context.append_loop_event","event":{"type":"text"}})", Kind::other, {}},
      {R"({"type":"something.else","a":1})", Kind::other, {}},
      {R"({"type":"ignored.kind", "then": garbage garbage)",
       Kind::other,
       {}},  // stops at the unknown type
      {R"({"turnId":1})", Kind::unreadable, std::nullopt},
      {R"({"type":7})", Kind::unreadable, std::nullopt},
      {R"({"type":"usage.record","model":"k2")", std::nullopt, {}},
      {"", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    const auto r = parse(c.line);
    // Presence is asserted first, because the checks below read the record and the expected kind.
    ASSERT_EQ(r.has_value(), c.kind.has_value()) << c.line;
    if (!r) continue;
    EXPECT_EQ(r->kind, *c.kind) << c.line;
    // The type is compared for unreadable records alone, as the other kinds leave that field
    // empty.
    if (r->kind == Kind::unreadable) {
      EXPECT_EQ(r->type, c.unreadableType) << c.line;
    }
  }
  // The kind alone would not show that 3.0 was converted to the whole number 3.
  EXPECT_EQ(parse(R"({"type":"turn.prompt","turnId":3.0,"time":1.5})")->turnId, 3);
}

// Input and output are judged apart. Leaving out inputCacheRead spoils the input but keeps an
// output of 4, and an output of -1 leaves the input sum of 1 + 2 + 3 = 6 intact. A missing output
// is absent, whereas a "usage" that is an array or has a trailing comma makes both invalid.
TEST(KimiCodeRecordTest, UsageCounts) {
  struct Case {
    const char* line;
    std::optional<Count> input;
    std::optional<Count> output;
  };
  const Case cases[] = {
      {R"({"type":"usage.record","usageScope":"turn","model":"k2","usage":{"inputOther":1,"inputCacheRead":2,"inputCacheCreation":3,"output":4}})",
       Count::of(6), Count::of(4)},
      {R"({"type":"usage.record","usage":{"inputOther":1,"inputCacheCreation":3,"output":4}})",
       Count::invalid(), Count::of(4)},
      {R"({"type":"usage.record","usage":{"inputOther":1,"inputCacheRead":2,"inputCacheCreation":3,"output":-1}})",
       Count::of(6), Count::invalid()},
      {R"({"type":"usage.record","usage":{"inputOther":1,"inputCacheRead":2,"inputCacheCreation":3}})",
       Count::of(6), std::nullopt},
      {R"({"type":"usage.record"})", Count::invalid(), std::nullopt},
      {R"({"type":"usage.record","usage":[1]})", Count::invalid(), Count::invalid()},
      {R"({"type":"usage.record","usage":{"output":4,}})", Count::invalid(), Count::invalid()},
  };
  for (const auto& c : cases) {
    const auto r = parse(c.line);
    ASSERT_TRUE(r) << c.line;
    // Even the lines with broken counts stay usage records and do not become unreadable.
    EXPECT_EQ(r->kind, Kind::usage);
    EXPECT_EQ(r->input, c.input) << c.line;
    EXPECT_EQ(r->output, c.output) << c.line;
  }
  // The first case also carries a model and a scope, which the loop above does not compare.
  const auto full = parse(cases[0].line);
  EXPECT_EQ(full->model, "k2");
  EXPECT_EQ(full->scope, "turn");
}

TEST(KimiCodeRecordTest, LeadingTypeAndLosses) {
  // The closing brace is missing, so parse gives nothing for this same text, yet the type can
  // still be read.
  const std::string cut = R"({"type":"usage.record","model":"k2")";
  EXPECT_EQ(KimiCodeRecord::leadingType(cut, {0, cut.size()}), "usage.record");
  // The type need not be the first member; it has to come before the damage.
  const std::string late = R"({"a":1,"type":"turn.ended","x)";
  EXPECT_EQ(KimiCodeRecord::leadingType(late, {0, late.size()}), "turn.ended");
  // The line breaks off before a type appears, so nothing can be recovered.
  const std::string none = R"({"a":)";
  EXPECT_EQ(KimiCodeRecord::leadingType(none, {0, none.size()}), std::nullopt);

  using Loss = KimiCodeRecord::Loss;
  // An unknown type counts as a lost boundary, the gravest case, while metadata and
  // interaction.request map to no loss.
  const std::pair<std::optional<std::string>, std::optional<Loss>> losses[] = {
      {std::nullopt, Loss::boundary},
      {"turn.prompt", Loss::boundary},
      {"turn.ended", Loss::boundary},
      {"interaction.resolved", Loss::interactions},
      {"context.append_loop_event", Loss::interactions},
      {"task.started", Loss::interactions},
      {"usage.record", Loss::counts},
      {"metadata", std::nullopt},
      {"interaction.request", std::nullopt},
  };
  for (const auto& [type, loss] : losses)
    EXPECT_EQ(KimiCodeRecord::loss(type), loss) << type.value_or("-");
}

}  // namespace
}  // namespace oskel::engine
