/*
 * Runs LimitFileReader against real files in a scratch folder. The first test covers the size
 * limits and line splitting, partly by editing a returned LimitFileRead in memory. The second
 * covers files that are refused, using the afterOpen hook to alter the target between the first
 * metadata check and the read.
 */
#include "engine/sources/limits/limit_file_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/scratch_folder.h"
#include "base/test_platform.h"

namespace oskel::engine {
namespace {

using Failure = LimitFileReader::Failure;

// The body accepts each line, so a false result would mean the walk stopped early.
std::vector<std::string> lines(const LimitFileRead& read) {
  std::vector<std::string> out;
  EXPECT_TRUE(LimitFileReader::forEachCompleteLine(read, [&](std::string_view line) {
    out.emplace_back(line);
    return true;
  }));
  return out;
}

TEST(LimitFileReader, WholeAndTailReads) {
  base::testing::ScratchFolder scratch;
  const auto empty = LimitFileReader::read(scratch.write("empty", ""), false);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->bytesRead, 0);
  EXPECT_FALSE(empty->startsMidFile);
  EXPECT_TRUE(lines(*empty).empty());

  // The limit is inclusive: 2097152 bytes are read, one more is oversized, yet the same larger
  // file can still be read as a tail.
  const std::string exact =
      scratch.write("exact", std::string(LimitFileReader::kMaximumStateBytes, 'x'));
  EXPECT_TRUE(LimitFileReader::read(exact, false).ok());
  const std::string over =
      scratch.write("over", std::string(LimitFileReader::kMaximumStateBytes + 1, 'x'));
  EXPECT_EQ(LimitFileReader::read(over, false).error(), Failure::oversized);
  const auto tail = LimitFileReader::read(over, true);
  ASSERT_TRUE(tail.ok());
  EXPECT_EQ(tail->bytesRead, LimitFileReader::kMaximumTailBytes);
  EXPECT_TRUE(tail->startsMidFile);

  const std::string text = scratch.write("text", "a\nb\nc");
  EXPECT_EQ(lines(*LimitFileReader::read(text, false)), (std::vector<std::string>{"a", "b"}));
  auto midFile = *LimitFileReader::read(text, true);
  EXPECT_EQ(lines(midFile), (std::vector<std::string>{"a", "b"}));  // a short file is read whole
  // Setting the flag by hand tests the loss of the first line without a file larger than the tail
  // limit.
  midFile.startsMidFile = true;
  EXPECT_EQ(lines(midFile), (std::vector<std::string>{"b"}));
  midFile.data = "no line feed";
  EXPECT_TRUE(lines(midFile).empty());
  midFile.data = "x\n\n\ny\r\nz\nrest";
  EXPECT_EQ(lines(midFile), (std::vector<std::string>{"y\r", "z"}));

  int calls = 0;
  const auto five = *LimitFileReader::read(scratch.write("five", "1\n2\n3\n4\n5\n"), false);
  // The first call gives 1 < 2 and goes on, the second gives 2 < 2 and stops, so three of the five
  // lines are never seen.
  EXPECT_FALSE(
      LimitFileReader::forEachCompleteLine(five, [&](std::string_view) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2);
}

TEST(LimitFileReader, RefusesWhatIsNoStableRegularFile) {
  base::testing::ScratchFolder scratch;
  const std::string target = scratch.write("state.json", "{}\n");
  if (base::testing::symbolicLinksWork()) {
    ASSERT_TRUE(base::testing::createSymbolicLink(target, scratch / "link.json"));
    // The link fails at open, before the type check, which is why this is not nonRegular.
    EXPECT_EQ(LimitFileReader::read(scratch / "link.json", false).error(), Failure::unavailable);
    EXPECT_FALSE(LimitFileReader::signature(scratch / "link.json"));
  }
  EXPECT_TRUE(LimitFileReader::signature(target));
  EXPECT_EQ(LimitFileReader::read(scratch.path(), false).error(), Failure::nonRegular);
  EXPECT_EQ(LimitFileReader::read(scratch / "missing", false).error(), Failure::unavailable);

  // The append takes the file from 3 bytes to 8 after the first signature was taken. The 3
  // expected bytes still read well, so only the final comparison catches it.
  const auto appended = LimitFileReader::read(
      target, false, [&] { std::ofstream(target, std::ios::app) << "more\n"; });
  EXPECT_EQ(appended.error(), Failure::changed);
#ifndef _WIN32  // Windows refuses to replace a file that the reader holds open
  // The open descriptor still refers to the old file here, while the path now leads to a different
  // one.
  const auto replaced = LimitFileReader::read(target, false, [&] {
    const std::string other = scratch.write("other.json", "{}\n");
    std::filesystem::rename(other, target);
  });
  EXPECT_EQ(replaced.error(), Failure::changed);
#endif
  EXPECT_EQ(LimitFileReader::parseFailure("changed"), Failure::changed);
  EXPECT_FALSE(LimitFileReader::parseFailure("gone"));
}

}  // namespace
}  // namespace oskel::engine
