/*
 * Runs readJsonStream over small texts with a reader that logs its calls, then compares the logs
 * or the error messages. Recorder picks a mode by path, so one text can pass through the skip,
 * members and whole branches. Limits are set per case, small enough for short inputs to cross
 * them.
 */
#include "base/json_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace oskel::base {
namespace {

// The root gives an empty string, and the key "walk" followed by index 0 gives "/walk/0".
std::string pathText(const JsonPath& path) {
  std::string out;
  for (const auto& step : path) {
    out += '/';
    if (const auto* key = std::get_if<std::string>(&step))
      out += *key;
    else
      out += std::to_string(std::get<std::size_t>(step));
  }
  return out;
}

// Walks the root and "walk" by members, takes "take" whole, passes over
// everything else; writes down what it is given.
class Recorder final : public JsonStreamReader {
 public:
  Take begin(const JsonPath& path, Json::value_t kind) override {
    begun.push_back(pathText(path));
    const std::string at = pathText(path);
    if (at.empty() || at == "/walk") return Take::members;
    if (at.starts_with("/take") || at.starts_with("/walk/")) return Take::whole;
    (void)kind;
    return Take::skip;
  }
  void value(const JsonPath& path, Json&& v) override {
    // Only values taken whole arrive here, so a "refuse" inside a skipped value would not throw.
    // The type is tested first because get<std::string> throws on other kinds.
    if (v.is_string() && v.get<std::string>() == "refuse") throw JsonDecodeError("refused here");
    values.push_back(pathText(path) + "=" + v.dump());
  }
  void end(const JsonPath& path) override { ended.push_back(pathText(path)); }

  std::vector<std::string> begun, values, ended;
};

TEST(JsonStream, WalksTakesAndPassesOverAsTheReaderSays) {
  Recorder r;
  ASSERT_TRUE(readJsonStream(
      R"({"skip":{"deep":[1,{"x":2}]},"walk":[3,{"b":1,"a":2,"b":4}],"take":{"k":[true,null]}})",
      {}, r));
  // Nothing below /skip or inside /walk/1 and /take appears, since begin is not asked about the
  // contents of a skipped or whole value.
  EXPECT_EQ(r.begun,
            (std::vector<std::string>{"", "/skip", "/walk", "/walk/0", "/walk/1", "/take"}));
  // A repeated key keeps its first place and its last value.
  EXPECT_EQ(r.values, (std::vector<std::string>{"/walk/0=3", R"(/walk/1={"b":4,"a":2})",
                                                R"(/take={"k":[true,null]})"}));
  // Inner containers end first, and the root's empty path comes last.
  EXPECT_EQ(r.ended, (std::vector<std::string>{"/walk", ""}));
}

TEST(JsonStream, RefusesWhatItsLimitsAndItsReaderRefuse) {
  // Ten arrays inside the root object reach depth 11, one past the limit of 10, although the
  // reader skips them.
  const std::string deepSkipped = R"({"skip":)" + std::string(10, '[') + std::string(10, ']') + "}";
  std::string wide = R"({"take":[)";
  for (int i = 0; i < 1000; ++i) wide += "[],";
  // Overwrites the trailing comma, which would otherwise make the text malformed.
  wide.back() = ']';
  wide += '}';
  struct Case {
    std::string text;
    JsonStreamLimits limits;
    std::string error;
  } cases[] = {
      {deepSkipped, {1024, 10, 1 << 20}, "JSON nesting deeper than 10"},
      {wide, {1 << 20, 10, 4096}, "a JSON value would keep more than 4096 bytes"},
      {R"({"take":1})", {5, 10, 4096}, "JSON text of 10 bytes exceeds the limit of 5"},
      {std::string(R"({"take":1})") + '\0' + "x", {}, "malformed JSON: NUL byte at offset 10"},
      {R"({"walk":["refuse"]})", {}, "refused here"},
  };
  for (const auto& c : cases) {
    Recorder r;
    auto read = readJsonStream(c.text, c.limits, r);
    ASSERT_FALSE(read.ok()) << c.text.substr(0, 40);
    EXPECT_EQ(read.error().message, c.error);
  }
  // Malformed text is told as the document parser tells it.
  const std::string broken = R"({"take":[1,2,,3]})";
  Recorder r;
  auto read = readJsonStream(broken, {}, r);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message, parseJson(broken).error().message);
}

}  // namespace
}  // namespace oskel::base
