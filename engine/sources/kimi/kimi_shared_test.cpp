/*
 * Checks the scanner, the session-id rule, the rotation, the host name and the status call against
 * literal inputs and their exact answers. Scanner cases go through `scan`, which hands over the
 * whole line under the default dialect, except those that call the single steps to look at the
 * position they leave. The tables pair accepted input with its nearest rejected neighbour, so a
 * limit that moves by one fails here. The host-name and status tests alone touch the real system,
 * the latter inside a scratch folder.
 */
#include "engine/sources/kimi/kimi_shared.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "engine/core/access/scan_work.h"

namespace oskel::engine {
namespace {

using KimiJSONScan::Fields;
using KimiJSONScan::Names;
using KimiJSONScan::Range;
using KimiJSONScan::Value;

// The range covers every byte of `line`, so anything but whitespace after a non-empty object makes
// the scan fail.
std::optional<Fields> scan(std::string_view line, const Names& wanted,
                           const Names* stop = nullptr) {
  return KimiJSONScan::fields(line, Range{0, line.size()}, wanted, stop);
}

TEST(KimiJSONScanTest, ValuesAreReadAsTheirKinds) {
  const Names wanted{"s", "n", "o", "a", "t", "esc", "ctl", "big", "long", "inf", "bad", "neg"};
  // One byte over the default limit of 256, so "big" comes back as `other` and the scan goes on.
  const std::string longText(257, 'x');
  // The control byte sits in a literal of its own because a hex escape takes every hex digit after
  // it, and the next character is a "b". The 33-digit number is one byte over the 32-byte token
  // limit, 1e999 overflows to infinity, and 1-2 is a single bare token that is no number.
  const std::string line =
      "{\"s\":\"caf\xc3\xa9 \xff\", "
      R"("n": -12.5e1, "o": {"x":[1,"}"]}, "a":[1,2], "t":true,)"
      R"("esc":"a\"b", "ctl":"a)"
      "\x01"
      R"(b", "big":")" +
      longText +
      R"(", "long":123456789012345678901234567890123, "inf":1e999, "bad":1-2, "neg":-0})";
  const auto found = scan(line, wanted);
  ASSERT_TRUE(found);
  // The lone byte 0xFF is ill-formed UTF-8 and comes back as the three bytes of U+FFFD, while the
  // well-formed é before it is untouched.
  EXPECT_EQ(found->at("s"), Value::ofString("caf\xc3\xa9 \xef\xbf\xbd"));
  EXPECT_EQ(found->at("n"), Value::ofNumber(-125));
  ASSERT_EQ(found->at("o").kind, Value::Kind::object);
  // The "}" inside the nested string must not end the object, so the range is compared as text.
  const Range inner = found->at("o").range;
  EXPECT_EQ(line.substr(inner.begin, inner.end - inner.begin), R"({"x":[1,"}"]})");
  for (const char* other : {"a", "t", "esc", "ctl", "big", "long", "inf", "bad"}) {
    EXPECT_EQ(found->at(other), Value::ofOther()) << other;
  }
  // Value equality compares doubles, and -0 equals 0, so the sign is not checked here.
  EXPECT_EQ(found->at("neg"), Value::ofNumber(0));
}

TEST(KimiJSONScanTest, ObjectShapes) {
  const Names wanted{"type", "id"};
  struct Case {
    std::string line;
    bool parses;
    std::size_t members;
  };
  // `members` counts wanted names only: "other" is skipped, yet damage inside it still fails the
  // line. In the "}}" case the count goes 1, 2, 1, 0, so the value ends at the second brace and
  // the "]" stands where a comma or the closing brace must be.
  const Case cases[] = {
      {"", false, 0},
      {"   ", false, 0},
      {"[1]", false, 0},
      {" {} ", true, 0},
      {"{} trailing", true, 0},  // an empty object ends the scan at once
      {R"({"id":"a"} x)", false, 0},
      {R"({"id":"a"}  )", true, 1},
      {R"({"id":"a",})", false, 0},
      {R"({"id":"a",)", false, 0},
      {R"({"id" "a"})", false, 0},
      {R"({id:"a"})", false, 0},
      {R"({"id":"a)", false, 0},
      {R"({"other":[1,{"q":"]"}],"id":"b"})", true, 1},
      {R"({"other":[1,{"q":"]"}}],"id":"b"})", false, 0},  // one count: the "}}" closed it
      {R"({"other":[1,2},"id":"b"})", true, 1},            // "[" closed by "}"
      {R"({"other":{"deep":[)", false, 0},
      {R"({"id":"a","id":"b"})", true, 1},
      {"{\"id\":\"a\"\t,\r\n\"type\" : \"x\" }", true, 2},
  };
  for (const auto& c : cases) {
    const auto found = scan(c.line, wanted);
    EXPECT_EQ(found.has_value(), c.parses) << c.line;
    if (found && c.parses) {
      EXPECT_EQ(found->size(), c.members) << c.line;
    }
  }
  EXPECT_EQ(scan(R"({"id":"a","id":"b"})", wanted)->at("id").text, "b");
}

TEST(KimiJSONScanTest, TypeStopEndsTheScanAtAnUnwantedType) {
  const Names wanted{"type", "id"};
  const Names types{"turn.prompt"};
  const Names none;
  // Damage after an ignored type goes unnoticed.
  auto found = scan(R"({"type":"other.kind","id":"a", broken)", wanted, &types);
  ASSERT_TRUE(found);
  // "id" comes after the stopping type, so it was never reached.
  EXPECT_EQ(found->size(), 1u);
  EXPECT_EQ(found->at("type").text, "other.kind");
  // A wanted type scans on, and damage then counts.
  EXPECT_FALSE(scan(R"({"type":"turn.prompt","id":"a", broken)", wanted, &types));
  // A non-text type stops too; an empty set stops at any type.
  EXPECT_TRUE(scan(R"({"type":7, broken)", wanted, &types));
  // The empty set stops at "turn.prompt" too, before the missing value of "model"; "id" was read
  // earlier and stays in the answer.
  found = scan(R"({"id":"a","type":"turn.prompt","model":)", wanted, &none);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size(), 2u);
}

TEST(KimiJSONScanTest, OverlongOrEscapedNamesAreNeverWanted) {
  const std::string longName(257, 'k');
  // The set holds views, so the strings behind it must outlive it. The second name is the raw
  // spelling with its backslash: it matches the line byte for byte and is still refused, because
  // the default dialect takes no name with a backslash.
  const Names wanted{longName, "a\\u0062"};
  const std::string line = "{\"" + longName + "\":1,\"a\\u0062\":2}";
  const auto found = scan(line, wanted);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->empty());
  // Exactly 256 bytes is still accepted.
  const std::string exact(256, 'k');
  const Names wantedExact{exact};
  EXPECT_EQ(scan("{\"" + exact + "\":1}", wantedExact)->size(), 1u);
}

TEST(KimiJSONScanTest, StepsLeaveThePositionWhereTheyStopped) {
  std::string_view bytes = R"("a\"b" tail)";
  std::size_t i = 0;
  // The quote at index 3 follows a backslash, so the string closes at index 5 and the position
  // moves to 6.
  EXPECT_EQ(KimiJSONScan::skipString(bytes, i, bytes.size()), 5u);
  EXPECT_EQ(i, 6u);
  // A backslash at the very end skips past the end.
  bytes = R"("ab\)";
  i = 0;
  // The backslash at index 3 skips two bytes and puts the position at 5 in a 4-byte buffer, so
  // callers must compare with `>=` and not `==`.
  EXPECT_FALSE(KimiJSONScan::skipString(bytes, i, bytes.size()));
  EXPECT_GE(i, bytes.size());
  bytes = "true,";
  i = 0;
  EXPECT_TRUE(KimiJSONScan::skipValue(bytes, i, bytes.size()));
  // The comma ends the bare token but is left for the caller.
  EXPECT_EQ(i, 4u);
  // A value cut by `end` inside a larger buffer does not read past `end`.
  bytes = R"({"a":1})";
  i = 0;
  // An end of 5 cuts just after the colon; the 6 below lets the "1" in but not the closing brace.
  EXPECT_FALSE(KimiJSONScan::skipValue(bytes, i, 5));
  i = 0;
  EXPECT_FALSE(KimiJSONScan::readValue(bytes, i, 6));
}

TEST(KimiSharedTest, SessionIDs) {
  const std::pair<std::string, bool> cases[] = {
      {"Ab-09_x.y", true},
      {"...", true},
      {std::string(128, 'a'), true},
      {"", false},
      {".", false},
      {"..", false},
      {"a b", false},
      {"a/b", false},
      {std::string(129, 'a'), false},
      {"caf\xc3\xa9", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(isSessionID(text), ok) << text;
}

TEST(KimiSharedTest, RotationStartsAfterTheCursorAndWraps) {
  const std::vector<std::string> abc{"a", "b", "c"};
  using V = std::vector<std::string>;
  EXPECT_EQ(rotated(abc, "b"), (V{"c", "a", "b"}));
  EXPECT_EQ(rotated(abc, "a"), (V{"b", "c", "a"}));
  // The cursor need not be in the list: "c" is the first name greater than "bb". With "zz" nothing
  // is greater, and with "0" the first greater name is already at the front, so both leave the
  // order alone.
  EXPECT_EQ(rotated(abc, "bb"), (V{"c", "a", "b"}));
  EXPECT_EQ(rotated(abc, "c"), abc);
  EXPECT_EQ(rotated(abc, "zz"), abc);
  EXPECT_EQ(rotated(abc, "0"), abc);
  EXPECT_EQ(rotated(abc, std::nullopt), abc);
  EXPECT_EQ(rotated({}, "a"), V{});
}

TEST(KimiSharedTest, HostNameIsTheKernelNodeName) {
  std::string expected;
  std::getline(std::ifstream("/proc/sys/kernel/hostname"), expected);
  EXPECT_FALSE(localHostName().empty());
  // Where the proc file cannot be read, `expected` stays empty and only the non-empty check above
  // applies.
  if (!expected.empty()) {
    EXPECT_EQ(localHostName(), expected);
  }
}

TEST(KimiSharedTest, PathStatFoldsFailures) {
  base::testing::ScratchFolder folder;
  const std::string empty = folder.write("empty", "");
  const auto [stat, work] = ScanWork::capture([&] { return KimiPathStat::read(empty); });
  EXPECT_EQ(stat.kind, KimiPathStat::Kind::present);
  ASSERT_TRUE(stat.stamp);
  EXPECT_EQ(stat.stamp->size, 0);
  EXPECT_EQ(stat.stamp->mode & 0xF000, 0x8000);
  EXPECT_EQ(work.fileStats, 1);

  EXPECT_EQ(KimiPathStat::read(folder / "absent").kind, KimiPathStat::Kind::missing);
  EXPECT_EQ(KimiPathStat::read(empty + "/below").kind,
            KimiPathStat::Kind::missing);  // not a directory
  if (base::testing::symbolicLinksWork()) {
    // The link names itself, so following it can never reach a file; that failure is neither a
    // missing path nor a non-folder component, hence `unreadable`.
    ASSERT_TRUE(base::testing::createSymbolicLink("loop", folder / "loop"));
    EXPECT_EQ(KimiPathStat::read(folder / "loop").kind, KimiPathStat::Kind::unreadable);
  }
  // A failed status call costs one stat as well.
  EXPECT_EQ(ScanWork::capture([&] { (void)KimiPathStat::read(folder / "absent"); }).fileStats, 1);
}

}  // namespace
}  // namespace oskel::engine
