/*
 * Checks that a view finds members and descends into nested objects, and that a bucket key
 * survives the trip into symbols and back.
 */
#include "engine/core/tokens/claude_token_views.h"

#include <gtest/gtest.h>

#include <thread>

namespace oskel::engine {
namespace {

TEST(ClaudeJSONObject, LooksUpAndDescends) {
  simdjson::dom::parser parser;
  const auto line =
      parser
          .parse(std::string_view(
              R"({"type":"assistant","message":{"usage":{}},"list":[],"text":"x","none":null})"))
          .value();
  ClaudeJSONObject view(line);
  EXPECT_EQ(std::string_view(view["type"]->get_string().value()), "assistant");
  EXPECT_FALSE(view["missing"]);
  auto message = view.dictionary("message");
  ASSERT_TRUE(message);
  auto usage = message->dictionary("usage");
  ASSERT_TRUE(usage);
  EXPECT_FALSE((*usage)["input_tokens"]);
  // An array, a string, a null and a missing key must all read as no nested object.
  for (const char* key : {"list", "text", "none", "missing"})
    EXPECT_FALSE(view.dictionary(key)) << key;

  // A second parser, because parsing again with the first would invalidate the document that view
  // still points into.
  simdjson::dom::parser other;
  ClaudeJSONObject empty(other.parse(std::string_view("[1]")).value());
  EXPECT_FALSE(empty["type"]);
  EXPECT_FALSE(ClaudeJSONObject()["type"]);
}

TEST(ClaudeUnplacedReference, RoundTripsThroughSymbols) {
  const ClaudeUnkeyedBucketKey withModel{"session-1", "2024-05-02", "claude-opus"};
  const ClaudeUnkeyedBucketKey noModel{"session-1", "2024-05-02", std::nullopt};
  ClaudeUnplacedReference a(withModel);
  ClaudeUnplacedReference b(noModel);
  EXPECT_NE(a.session, 0u);
  EXPECT_EQ(b.model, 0u);
  EXPECT_EQ(a.key(), withModel);
  EXPECT_EQ(b.key(), noModel);

  // The same key interned on another thread must give the same symbols, which a per-thread table
  // would not ensure.
  ClaudeUnplacedReference fromThread;
  std::thread([&] { fromThread = ClaudeUnplacedReference(withModel); }).join();
  EXPECT_EQ(fromThread, a);
  EXPECT_EQ(std::hash<ClaudeUnplacedReference>{}(fromThread),
            std::hash<ClaudeUnplacedReference>{}(a));
}

}  // namespace
}  // namespace oskel::engine
