/*
 * Runs the Qwen scanner over short literals, covering object shape, value kinds and the early stop
 * on type. The tests go through scan, which passes the whole text as the range, so stray bytes
 * after the object count as errors.
 */
#include "engine/sources/qwen/qwen_json_scan.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

using namespace QwenJSONScan;

std::optional<Fields> scan(std::string_view text, const Names& wanted,
                           const Names* stop = nullptr) {
  return fields(text, {0, text.size()}, wanted, stop);
}

TEST(QwenJSONScan, ObjectShape) {
  const Names a{"a"};
  EXPECT_EQ(scan(" { } \n", a)->size(), 0u);
  for (const char* bad :
       {"", "   ", "{", "{\"a\":1,}", "{\"a\":1} x", "{\"a\":\"open}", "{\"b\":{\"c\":1}"}) {
    EXPECT_FALSE(scan(bad, a)) << bad;
  }
  EXPECT_TRUE(scan("{\"a\":1}\r\n  ", a));
  // With a repeated name the last value wins.
  EXPECT_EQ(scan(R"({"a":1,"a":2})", a)->at("a").number, 2);
  EXPECT_EQ(scan(R"({"\u0061":7})", a)->at("a").number, 7);  // an escaped key letter
}

TEST(QwenJSONScan, Values) {
  const Names v{"v"};
  auto value = [&](const std::string& literal) {
    return scan("{\"v\":" + literal + "}", v)->at("v");
  };
  EXPECT_EQ(value("2").number, 2);
  EXPECT_EQ(value("2.0").number, 2);
  // These are delimited but unusable, so the scan still succeeds. The brace inside a string does
  // not end the array, and [1} passes because bracket kinds are not matched.
  const std::vector<std::string> others = {
      "1e999", "-",        std::string(33, '1'),
      "true",  "null",     "[1,\"}\",2]",
      "[1}",   "\"a\tb\"", "\"" + std::string(5000, 'x') + "\""};
  for (const auto& other : others) {
    EXPECT_EQ(value(other).kind, Value::Kind::other) << other.substr(0, 20);
  }
  EXPECT_EQ(value(R"("a\nb")").text, "a\nb");
  EXPECT_EQ(value(R"({"x":1})").kind, Value::Kind::object);
}

TEST(QwenJSONScan, TypeStop) {
  const Names wanted{"type", "x"};
  const Names stop{"assistant"};
  EXPECT_EQ(scan(R"({"type":"user","x":1,"broken)", wanted, &stop)->size(), 1u);
  EXPECT_EQ(scan(R"({"type":3,"x":1})", wanted, &stop)->at("type").number, 3);
  EXPECT_EQ(scan(R"({"type":"assistant","x":1})", wanted, &stop)->size(), 2u);
  EXPECT_EQ(scan(R"({"x":1,"type":"user"})", wanted, &stop)->size(), 2u);
  const Names onlyX{"x"};
  // Here type is not a wanted name, so the stop never triggers and the broken tail is reached.
  EXPECT_FALSE(scan(R"({"type":"user","x":1,"broken)", onlyX, &stop));
}

}  // namespace
}  // namespace oskel::engine
