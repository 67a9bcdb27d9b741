/*
 * Feeds cut rollout lines to the line probe and checks its three answers: whether the line may
 * carry usage, its session metadata and its turn context. Each table case builds a fresh Probe,
 * which owns the text and the index that the line probe borrows, and compares the result as a
 * whole. The raw strings stop where the cut falls, so a missing quote or brace belongs to the
 * case.
 */
#include "engine/core/tokens/codex_truncated_prefix.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

// Member order matters: bytes, index and probe are constructed as declared, each from the ones
// before it. A copy's probe would still look into the original's bytes and index.
struct Probe {
  explicit Probe(std::string text) : bytes(std::move(text)), index(bytes), probe(bytes, index) {}
  std::string bytes;
  TokenUsageFastJSON::FieldIndex index;
  CodexTruncatedPrefix::LineProbe probe;
};

// Only a complete type that rules usage out gives false. In the case with two payload members the
// first is a string, so the lookup goes on to the object and reads agent_message there.
TEST(CodexTruncatedPrefix, MayCarryUsage) {
  struct Case {
    const char* prefix;
    bool expected;
  } cases[] = {
      {R"({"timestamp":"2024-05-02T10:00:00Z","type":"sess)", true},  // cut inside the type
      {R"({"type":"session_meta","payload":{"id":"a)", false},
      {R"({"type":"turn_context","payload":{)", false},
      {R"({"type":"response_item","payload":{"type":"message","content":"xxxx)", false},
      {R"({"type":"compacted","payload":{)", false},
      {R"({"type":"event_msg")", true},                             // no payload yet
      {R"({"type":"event_msg","payload":{"type":"token_c)", true},  // payload type cut
      {R"({"type":"event_msg","payload":{"type":"agent_message","message":"xxx)", false},
      {R"({"type":"event_msg","payload":{"type":"token_count","info":{"total)", true},
      {R"({"type":"event_msg","payload":{"type":"task_started","turn)", true},
      {R"({"type":"event_msg","payload":"text","payload":{"type":"agent_message",)", false},
      {R"({"type":"something_new","payload":{)", true},
      {"", true},
  };
  // The temporary Probe lives until the comparison ends, so what its line probe borrows stays
  // valid during the call.
  for (const auto& c : cases)
    EXPECT_EQ(Probe(c.prefix).probe.mayCarryUsage(), c.expected) << c.prefix;
}

// The flag and the id are independent: a cut id leaves the flag true. An empty "id" counts as
// absent, so "sessionId" supplies s2.
TEST(CodexTruncatedPrefix, SessionMetadata) {
  using Meta = CodexTruncatedPrefix::LineProbe::SessionMetadata;
  struct Case {
    const char* prefix;
    Meta expected;
  } cases[] = {
      {R"({"type":"session_meta","payload":{"id":"abc-)", {true, std::nullopt}},  // id cut
      {R"({"type":"session_meta","payload":{"session_id":"s1","instructions":"long)", {true, "s1"}},
      {R"({"type":"session_meta","payload":{"id":"","sessionId":"s2","x":")", {true, "s2"}},
      {R"({"type":"session_meta","id":"top","payload":{"cwd":"/x)",
       {true, std::nullopt}},  // top level ignored
      {R"({"type":"session_meta","id":"top")", {true, std::nullopt}},
      {R"({"type":"turn_context","payload":{"id":"x")", {false, std::nullopt}},
      {R"({"type":"sessi)", {false, std::nullopt}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Probe(c.prefix).probe.sessionMetadata(), c.expected) << c.prefix;
}

// A blank "model" gives way to "model_name", and a model inside "info" serves when the payload has
// none directly. A cut model yields nothing rather than the fragment gpt-5-co.
TEST(CodexTruncatedPrefix, TurnContext) {
  using Turn = CodexTruncatedPrefix::LineProbe::TurnContext;
  const auto calendar = TokenCalendar::utc();
  struct Case {
    const char* prefix;
    Turn expected;
  } cases[] = {
      {R"({"timestamp":"yesterday","type":"turn_context","payload":{"model":"gpt-5","cwd":")",
       {false, std::nullopt}},
      {R"({"type":"turn_context","payload":{"model":"gpt-5","cwd":")",
       {false, std::nullopt}},  // no timestamp
      {R"({"timestamp":"2024-05-02T10:00:00Z","type":"turn_context")",
       {false, std::nullopt}},  // no payload
      {R"({"timestamp":"2024-05-02T10:00:00Z","type":"turn_context","payload":{"cwd":"/wo)",
       {true, std::nullopt}},
      {R"({"timestamp":"2024-05-02T10:00:00Z","type":"turn_context","payload":{"info":{"model":"x"},"summary":")",
       {true, "x"}},
      {R"({"timestamp":"2024-05-02T10:00:00Z","type":"turn_context","payload":{"model":" ","model_name":"gpt-5",)",
       {true, "gpt-5"}},
      {R"({"timestamp":"2024-05-02T10:00:00Z","type":"turn_context","payload":{"model":"gpt-5-co)",
       {true, std::nullopt}},  // the model itself cut
      {R"({"timestamp":"2024-05-02T10:00:00Z","type":"event_msg","payload":{"model":"x")",
       {false, std::nullopt}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Probe(c.prefix).probe.turnContext(calendar), c.expected) << c.prefix;
}

}  // namespace
}  // namespace oskel::engine
