/*
 * Exercises the small-file reader and writer, and the JSON string maps, against real files in a
 * scratch folder where files are needed. Reads are judged by both the outcome and the buffer,
 * writes by the bytes left on disk and by the folder's listing, so a temporary left behind fails a
 * test. BusyFiles stands in for file access that is refused a set number of times and counts the
 * calls, which lets the retry limit be checked without a second process.
 */
#include "common/state/small_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "base/json.h"
#include "base/scratch_folder.h"
#include "common/state/file_access_test_support.h"
#include "common/state/small_file_test_support.h"

namespace oskel::common {
namespace {

namespace fs = std::filesystem;
using base::testing::NamesIn;
using base::testing::ScratchFolder;
using testing::BusyFiles;

TEST(SmallFile, ReadsUpToTheLimitAndTellsWhyNot) {
  ScratchFolder dir;
  // Old content must be replaced, not appended to: appending would give kLimit + 5 bytes at the
  // size check below.
  std::string bytes = "stale";
  EXPECT_EQ(SmallFile::TryRead(dir.write("full", std::string(SmallFile::kLimit, 'x')), bytes),
            SmallRead::Read);
  EXPECT_EQ(bytes.size(), SmallFile::kLimit);
  // One byte past the limit is refused whole: the buffer ends empty, holding neither a cut-off
  // text nor the content of the read before.
  EXPECT_EQ(SmallFile::TryRead(dir.write("over", std::string(SmallFile::kLimit + 1, 'x')), bytes),
            SmallRead::TooLarge);
  EXPECT_TRUE(bytes.empty());
  // A missing parent folder counts as Missing, just as a missing file would, and not as Blocked.
  EXPECT_EQ(SmallFile::TryRead(dir / "no/such/folder/file", bytes), SmallRead::Missing);
  EXPECT_EQ(SmallFile::TryRead(dir.path(), bytes),
            SmallRead::Blocked);  // a folder is there but unreadable
}

TEST(SmallFile, BusyReadsAreRetriedFortyTimes) {
  ScratchFolder dir;
  std::string path = dir.write("f", "hello");
  std::string bytes;
  BusyFiles briefly;
  // Ten busy reads and the one that succeeds make 11; reading stops at the first success.
  briefly.busyReads = 10;
  EXPECT_EQ(SmallFile::TryRead(path, bytes, briefly), SmallRead::Read);
  EXPECT_EQ(bytes, "hello");
  EXPECT_EQ(briefly.reads, 11);

  BusyFiles always;
  // More busy reads than kAttempts, so the attempts run out. The "hello" of the read before must
  // then be gone from the buffer.
  always.busyReads = 1000;
  EXPECT_EQ(SmallFile::TryRead(path, bytes, always), SmallRead::Blocked);
  EXPECT_EQ(always.reads, SmallFile::kAttempts);
  EXPECT_TRUE(bytes.empty());
}

TEST(SmallFile, TextDropsByteOrderMarksAndReplacesBadBytes) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // The explicit length 8 keeps the null bytes, at which a plain literal would end. The fourth
  // case starts with the UTF-32 mark, whose first two bytes are also the UTF-16 mark of the second
  // case; taken for UTF-16 it would not give the one character expected. In the fifth only the
  // broken byte is replaced, and the "z" after it stays.
  const Case cases[] = {
      {"\xEF\xBB\xBF{}", "{}"},
      {std::string("\xFF\xFE{\0\x2D\x4E}\0", 8), "{中}"},
      {std::string("\xFE\xFF\0{\x4E\x2D\0}", 8), "{中}"},
      {std::string("\xFF\xFE\0\0\x00\xF6\x01\0", 8), "\xF0\x9F\x98\x80"},
      {"a\xC3z", "a\xEF\xBF\xBDz"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SmallFile::Text(c.bytes), c.text);
}

TEST(SmallFile, WriteCreatesTheFolderAndLeavesNoTemporaryFile) {
  ScratchFolder dir;
  std::string path = dir / "a/b/settings.json";
  ASSERT_TRUE(SmallFile::WriteAtomic(path, "first").ok());
  // Empty content is a real write: it replaces "first", and the file then reads as Read with no
  // bytes, not as Missing.
  ASSERT_TRUE(SmallFile::WriteAtomic(path, "").ok());
  std::string bytes = "x";
  EXPECT_EQ(SmallFile::TryRead(path, bytes), SmallRead::Read);
  EXPECT_EQ(bytes, "");
  EXPECT_EQ(NamesIn(dir / "a/b"), std::vector<std::string>{"settings.json"});

  std::string name = SmallFile::TemporaryName("settings.json");
  // A dot, the target's name, a dot, 32 characters and an ending of four: 15 + 32 + 4 = 51 here.
  EXPECT_EQ(name.size(), std::string(".settings.json.").size() + 32 + 4);
  EXPECT_EQ(name.rfind(".settings.json.", 0), 0u);
}

TEST(SmallFile, AWriteRemovesStaleTemporariesOfKilledWritersOnly) {
  ScratchFolder dir;
  const std::string path = dir.write("settings.json", "old");
  const std::string stale = SmallFile::TemporaryName("settings.json");
  const std::string live = SmallFile::TemporaryName("settings.json");
  const std::string other = SmallFile::TemporaryName("agents.json");
  for (const std::string& name : {stale, live, other}) dir.write(name, "partial");
  // Both are made old enough to count as abandoned, while live keeps its fresh time like the file
  // of a writer still at work. That other is old too shows that age alone does not get a file
  // removed.
  for (const std::string& name : {stale, other})
    fs::last_write_time(dir / name, fs::file_time_type::clock::now() - std::chrono::minutes(11));
  EXPECT_TRUE(SmallFile::IsTemporaryName(stale, "settings.json"));
  EXPECT_FALSE(SmallFile::IsTemporaryName(other, "settings.json"));
  // Without the 32-character middle part the name is not taken for a temporary.
  EXPECT_FALSE(SmallFile::IsTemporaryName(".settings.json.tmp", "settings.json"));

  ASSERT_TRUE(SmallFile::WriteAtomic(path, "new").ok());
  // Only stale goes: live is too young and other belongs to agents.json. The temporary names are
  // made at run time, so their order is settled by sorting.
  std::vector<std::string> expected{live, other, "settings.json"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(NamesIn(dir.path()), expected);
}

TEST(SmallFile, ABusyTargetIsRetriedThenTheErrorComesBackWithTheOldContent) {
  ScratchFolder dir;
  std::string path = dir.write("state.json", "old");
  BusyFiles briefly;
  // Three refused moves and a fourth that lands.
  briefly.busyMoves = 3;
  ASSERT_TRUE(SmallFile::WriteAtomic(path, "new", briefly).ok());
  EXPECT_EQ(briefly.moves, 4);

  BusyFiles always;
  always.busyMoves = 1000;
  // The target must keep the "new" of the write before, and the listing below shows that the
  // failed write took its temporary away.
  EXPECT_FALSE(SmallFile::WriteAtomic(path, "newer", always).ok());
  EXPECT_EQ(always.moves, SmallFile::kAttempts);
  std::string bytes;
  ASSERT_EQ(SmallFile::TryRead(path, bytes), SmallRead::Read);
  EXPECT_EQ(bytes, "new");
  EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"state.json"});
}

// Bytes the file's reader would refuse are never written: the file that
// stands is left byte for byte, and the error names the file and why.
TEST(SmallFile, AWriteItsReaderWouldRefuseIsNotMadeAndTheFileStays) {
  ScratchFolder dir;
  const std::string path = dir / "state.json";
  // Exactly the limit must still be accepted. The same text is then what every refused write has
  // to leave in place.
  const std::string full(SmallFile::kLimit, ' ');
  ASSERT_TRUE(SmallFile::WriteAtomic(path, full).ok());
  // Plays the file's own parser: an error from it stops the write, and its words end up in the
  // message of that write.
  const SmallFile::ReadBack json = [](std::string_view bytes) -> base::Status {
    auto parsed = base::parseJson(bytes, {SmallFile::kLimit, 64, SmallFile::kKeptLimit});
    if (!parsed.ok()) return parsed.error();
    return base::okStatus();
  };
  struct Case {
    std::string bytes;
    SmallFile::ReadBack reader;
    std::string why;
  };
  // Size is checked with or without a reader: 1048576 + 1 = 1048577. The third text is within the
  // size limit and is refused by the reader alone, for what the parsed document would keep.
  const Case cases[] = {
      {std::string(SmallFile::kLimit + 1, ' '), nullptr,
       "state.json is not written: as written it would be 1048577 bytes, more than the 1048576 "
       "bytes its readers take; the file is left as it was"},
      {std::string(SmallFile::kLimit + 1, ' '), json,
       "more than the 1048576 bytes its readers take"},
      {testing::PaddedToTheCap("[]"), json,
       "as written it would not be read back (" + testing::KeepsTooMuch()},
  };
  for (const auto& c : cases) {
    base::Status written = c.reader ? SmallFile::WriteReadable(path, c.bytes, c.reader)
                                    : SmallFile::WriteAtomic(path, c.bytes);
    ASSERT_FALSE(written.ok()) << c.why;
    EXPECT_NE(written.error().message.find(c.why), std::string::npos) << written.error().message;
    EXPECT_EQ(base::testing::Slurp(path), full);
    EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"state.json"});
  }
  EXPECT_TRUE(SmallFile::WriteReadable(path, "{}", json).ok());
  EXPECT_EQ(base::testing::Slurp(path), "{}");
}

TEST(CommonJson, StringMapsAndStringsEscapeForAnyReader) {
  CommonJson::StringMap map{{"LastCheckTime", "1700000000"}, {"note", "<é>+😀"}};
  std::string text = CommonJson::WriteStringMap(map);
  EXPECT_EQ(text,
            R"({"LastCheckTime":"1700000000","note":"\u003c\u00e9\u003e\u002b\ud83d\ude00"})");
  EXPECT_EQ(CommonJson::ReadStringMap(text), map);
  // A JSON null reads as an empty map, but one value that is not a string makes the whole text
  // unreadable: the good "a" is not returned alone.
  EXPECT_EQ(CommonJson::ReadStringMap("null"), CommonJson::StringMap{});
  EXPECT_EQ(CommonJson::ReadStringMap(R"({"a":"1","b":2})"), std::nullopt);
  EXPECT_EQ(CommonJson::ReadStringMap("[]"), std::nullopt);
  EXPECT_EQ(CommonJson::WriteString("1.4.2 'beta'"), R"("1.4.2 \u0027beta\u0027")");
}

// A string map at the cap that would keep many times its text is
// unreadable; blanks to the cap keep nothing.
TEST(CommonJson, AStringMapThatWouldKeepTooMuchIsUnreadable) {
  // Tiny items give the most values for the text: "7," takes two bytes, so about 524000 numbers
  // fit under the cap.
  for (const std::string item : {"[]", "{}", "7"}) {
    EXPECT_EQ(CommonJson::ReadStringMap(testing::PaddedToTheCap(item)), std::nullopt) << item;
  }
  // One brace, kLimit - 12 newlines and nine more characters make kLimit - 2 bytes, so the size
  // limit does not come into play.
  const std::string blanks = "{" + std::string(SmallFile::kLimit - 12, '\n') + "\"a\": \"b\"}";
  EXPECT_EQ(CommonJson::ReadStringMap(blanks), (CommonJson::StringMap{{"a", "b"}}));
}

}  // namespace
}  // namespace oskel::common
