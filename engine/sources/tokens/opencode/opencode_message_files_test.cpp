/*
 * These tests pin how OpenCode message JSON becomes usage events and which files a folder scan
 * opens. The first two feed literal text to the parsers, so they need no disk. The third builds a
 * scratch folder and passes one OpenCodeRootState through three scans in turn, so each stage
 * depends on the state the stage before it left behind. Bytes counted by ScanWork show whether a
 * file was really opened.
 */
#include "engine/sources/tokens/opencode/opencode_message_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "engine/core/access/scan_work.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;

// The sum appears once every part is there: 1+2+3+4+5 gives 15, while a missing reasoning or cache
// leaves no total. An explicit null total gives 0 instead of the sum. A numeric string is accepted
// as a number, but an object in its place counts as malformed. In the last case INT64_MAX plus 1
// would overflow, so the total is withheld and the entry counts as malformed too.
TEST(OpenCodeMessageFiles, TokenDictionaries) {
  const struct {
    const char* json;
    std::optional<std::int64_t> input, total;
    std::int64_t malformed;
  } cases[] = {
      {R"({"input":1,"output":2,"reasoning":3,"cache":{"read":4,"write":5}})", 1, 15, 0},
      {R"({"input":1,"output":2,"reasoning":3,"cache":{"read":4,"write":5},"total":null})", 1, 0,
       0},
      {R"({"input":"12","output":2})", 12, std::nullopt, 0},
      {R"({"input":{},"output":2})", std::nullopt, std::nullopt, 1},
      {R"({"input":1,"output":2,"reasoning":0,"cache":[1]})", 1, std::nullopt, 0},
      {R"({"input":9223372036854775807,"output":1,"reasoning":0,"cache":{"read":0,"write":0}})",
       INT64_MAX, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    const auto t = OpenCodeMessageFiles::parseTokensDict(Json::parse(c.json));
    EXPECT_EQ(t.input, c.input) << c.json;
    EXPECT_EQ(t.total, c.total) << c.json;
    EXPECT_EQ(t.malformed, c.malformed) << c.json;
  }
}

TEST(OpenCodeMessageFiles, MessageFiles) {
  const auto e = OpenCodeMessageFiles::parseMessageFile(
      R"({"id":"msg_1","tokens":{"input":10,"output":5},"time":{"created":1700000000000},"modelID":"m"})",
      "x", "ses_1", true);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->sessionID, "ses_1");
  EXPECT_EQ(e->dedupKey, "msg_1");
  EXPECT_EQ(e->input, 10);
  EXPECT_FALSE(e->total);
  // The created time is in milliseconds, so 1700000000000 becomes second 1,700,000,000.
  EXPECT_EQ(e->eventAt, Instant::fromUnixSeconds(1'700'000'000));
  EXPECT_EQ(e->hourlyBasis, OutputTimestampBasis::messageCreated);
  // An empty id falls back to the file stem, so the event still has a key to deduplicate by.
  EXPECT_EQ(OpenCodeMessageFiles::parseMessageFile(R"({"id":""})", "stem", "s", false)->dedupKey,
            "stem");
  // Without a session ID from the body or the caller there is no event.
  EXPECT_FALSE(OpenCodeMessageFiles::parseMessageFile(R"({"id":"a"})", "a", std::nullopt, false));
  EXPECT_FALSE(OpenCodeMessageFiles::parseMessageFile("[]", "a", "s", false));
  // Deep nesting must end in a plain refusal and not exhaust the stack.
  EXPECT_FALSE(OpenCodeMessageFiles::parseMessageFile(std::string(100'000, '['), "a", "s", false));
  EXPECT_FALSE(OpenCodeMessageFiles::parseMessageFile("{\"id\":\"\xff\xfe\"", "a", "s", false));
}

TEST(OpenCodeMessageFiles, WalkReadsEachFileOnce) {
  base::testing::ScratchFolder folder;
  const std::string dir = folder / "storage/message";
  fs::create_directories(dir + "/ses_1/sub");
  folder.write("storage/message/ses_1/msg_1.json",
               R"({"id":"msg_1","tokens":{"input":10,"output":5}})");
  folder.write("storage/message/ses_1/sub/x.json", R"({"id":"x","tokens":{"input":1}})");
  folder.write("storage/message/loose.json", R"({"id":"loose"})");
  // One byte more than 1 MiB (1,048,576), which puts the file in fileUnread and not in fileBad.
  folder.write("storage/message/ses_1/big.json", std::string(1'048'577, ' '));
  // A read through this link would never reach an end, so the small bytesRead bound below also
  // shows that it was not followed.
  if (base::testing::symbolicLinksWork()) {
    ASSERT_TRUE(base::testing::createSymbolicLink("/dev/zero", dir + "/ses_1/zero.json"));
  }
  OpenCodeRootState state;
  const auto& fm = FileSystemFacade::standard();
  const auto [unused, first] = ScanWork::capture([&] {
    OpenCodeMessageFiles::scan(dir, state, std::nullopt, fm, false);
    return 0;
  });
  EXPECT_EQ(state.fileEvents.size(), 1u);
  EXPECT_EQ(state.fileEvents.at(dir + "/ses_1/msg_1.json").input, 10);
  // A file directly under the message folder has no session folder around it and names no session
  // itself, so it is bad. The nested sub/x.json is in neither set, because the full walk does not
  // go that deep.
  EXPECT_EQ(state.fileBad, (std::set<std::string>{dir + "/loose.json"}));
  EXPECT_EQ(state.fileUnread, (std::set<std::string>{dir + "/ses_1/big.json"}));
  EXPECT_TRUE(state.filesTruncated);
  EXPECT_LT(first.bytesRead, 1000);

  // Unchanged files are not read again; the too-large file stays unread.
  state.filesTruncated = false;
  const auto [unused2, second] = ScanWork::capture([&] {
    OpenCodeMessageFiles::scan(dir, state, std::nullopt, fm, false);
    return 0;
  });
  EXPECT_EQ(second.bytesRead, 0);
  EXPECT_EQ(state.fileUnread.size(), 1u);

  // A selection of a deleted file drops only its entries; a nested file is
  // read when selected.
  fs::remove(dir + "/ses_1/msg_1.json");
  OpenCodeMessageFiles::scan(
      dir, state, std::set<std::string>{dir + "/ses_1/msg_1.json", dir + "/ses_1/sub/x.json"}, fm,
      false);
  EXPECT_FALSE(state.fileIndex.contains(dir + "/ses_1/msg_1.json"));
  EXPECT_TRUE(state.fileIndex.contains(dir + "/loose.json"));
  // The session ID comes from the folder directly around the file, here "sub" and not "ses_1".
  EXPECT_EQ(state.fileEvents.at(dir + "/ses_1/sub/x.json").sessionID, "sub");
}

}  // namespace
}  // namespace oskel::engine
