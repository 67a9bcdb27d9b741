/*
 * These tests drive a token log state cache against real files in a scratch folder, with a small
 * fake state in place of a real one. Each test persists states, or writes the file's bytes by
 * hand, then opens a cache on that path and checks what it loaded. The counters for writes and
 * encoded states show whether a persist did any work, which the file's contents alone cannot tell.
 * Within a test the steps depend on order, because each persist is compared with what the previous
 * one left on disk.
 */
#include "engine/core/tokens/token_log_state_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/scratch_folder.h"

namespace oskel::engine {
namespace {

// Carries just what the cache asks of a state: an optional signature, an offset, some content and
// the two hooks below. `shared` counts calls to `shareIdentifiers` and is left out of both the
// JSON and the comparison, so a loaded state starts again at 0.
struct FakeState {
  std::optional<TokenLogFileSignature> signature;
  std::int64_t committedOffset = 0;
  std::string text;
  int shared = 0;
  void shareIdentifiers() { ++shared; }
  // An offset equal to the size is still consistent: the whole file has been consumed. With size
  // 100, offset 50 passes and 500 does not, which is what the "offset past the file" case relies
  // on.
  bool consistentWith(const TokenLogFileSignature& s) const {
    return committedOffset >= 0 && committedOffset <= s.size;
  }
  bool operator==(const FakeState& o) const {
    return signature == o.signature && committedOffset == o.committedOffset && text == o.text;
  }
};

Json toJson(const FakeState& s) {
  return JsonObjectWriter()
      .optional("signature", s.signature)
      .field("committedOffset", s.committedOffset)
      .field("text", s.text)
      .take();
}
void fromJson(const Json& j, FakeState& out) {
  JsonObjectReader r(j);
  r.optional("signature", out.signature);
  r.required("committedOffset", out.committedOffset);
  r.required("text", out.text);
}

using Cache = TokenLogStateCache<FakeState>;

// The size of 100 matters to the tests: the default offset of 50 lies inside it, 150 stands for
// growth and 99 for shrinkage.
const TokenLogFileSignature kSig{1, 2, 100, 5, 9};

FakeState state(std::string text, std::int64_t offset = 50) {
  return FakeState{kSig, offset, std::move(text)};
}

// Gives every path the same stamp, so a repeated persist never sees a state's stamp move.
std::uint64_t stampOne(const std::string&) {
  return 1;
}

TEST(TokenLogStateCache, WritesOnlyWhatChanged) {
  base::testing::ScratchFolder folder;
  const std::string file = folder / "engine/claude-token-logs-v1.json";

  // Without a path there is nothing to load, yet persisting still counts as success.
  Cache none(std::nullopt);
  EXPECT_TRUE(none.loadedEntryPaths().empty());
  EXPECT_TRUE(none.persist({{"/a", state("x")}}, {"/a"}, stampOne));

  Cache cache(file);
  EXPECT_TRUE(cache.persist({}, {}, stampOne));
  EXPECT_EQ(base::testing::Slurp(file), R"({"version":2,"entries":{}})");
#ifndef _WIN32  // Windows keeps these files private through access lists, not mode bits.
  using std::filesystem::perms;
  EXPECT_EQ(std::filesystem::status(file).permissions() & perms::all,
            perms::owner_read | perms::owner_write);
#endif

  // The keys cover ordering and escaping, while the default state for "/m" has no signature and so
  // must stay out of the file.
  std::map<std::string, FakeState> states{
      {"/z", state("last")}, {"/a\t\"q", state("first")}, {"/m", FakeState{}}};
  ASSERT_TRUE(cache.persist(states, {"/z", "/a\t\"q", "/m"}, stampOne));
  const std::string written = base::testing::Slurp(file);
  // The opening `{"version":2,"entries":{` takes 24 characters and a line break follows at index
  // 24, so the first key starts at 25.
  EXPECT_EQ(written.find(R"("/a\t\"q":)"), 25u);  // ascending paths, escaped key, one a line
  const auto lines = TokenLogArchiveScanner::lines(written);
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->size(), 2u);
  EXPECT_EQ(written.find("/m"), std::string::npos);  // never read: not written
  // The empty persist was the first write and this one the second.
  EXPECT_EQ(cache.persistWrites(), 2);

  ASSERT_TRUE(cache.persist(states, {"/z", "/a\t\"q", "/m"}, stampOne));
  EXPECT_EQ(cache.persistWrites(), 2);  // nothing changed
  // Kept as a baseline, so that the next check measures only the encoding caused by the changed
  // file.
  const auto encoded = cache.persistEncodedStates();

  std::ofstream(file, std::ios::app) << " ";  // someone touched the file
  ASSERT_TRUE(cache.persist(states, {"/z", "/a\t\"q", "/m"}, stampOne));
  EXPECT_EQ(cache.persistWrites(), 3);
  EXPECT_EQ(cache.persistEncodedStates(), encoded + 2);  // old bytes unusable: encoded again

  Cache reader(file);
  EXPECT_EQ(reader.loadedEntryPaths(), (std::set<std::string>{"/a\t\"q", "/z"}));
  auto taken = reader.takeState("/z", kSig);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->text, "last");
  // Taking a state out runs `shareIdentifiers` on it once; a value of 0 would mean the hook was
  // skipped.
  EXPECT_EQ(taken->shared, 1);
  EXPECT_FALSE(reader.takeState("/z", kSig));  // taken once
}

TEST(TokenLogStateCache, HandsOutStatesOnlyForGrownFiles) {
  base::testing::ScratchFolder folder;
  const std::string file = folder / "cache.json";
  {
    Cache writer(file);
    ASSERT_TRUE(
        writer.persist({{"/grown", state("g")}, {"/shrunk", state("s")}, {"/other", state("o")}},
                       {"/grown", "/shrunk", "/other"}, stampOne));
  }
  Cache cache(file);
  TokenFileMeta meta = kSig.meta();
  EXPECT_EQ(cache.unchangedSignature("/grown", meta), kSig);
  // One nanosecond is enough to make the metadata differ, and then no stored signature is offered.
  meta.mtimeNS += 1;
  EXPECT_FALSE(cache.unchangedSignature("/grown", meta));

  // A longer file with a later time but the same head has been appended to, so the state up to
  // offset 50 still holds.
  TokenLogFileSignature grown = kSig;
  grown.size = 150;
  grown.mtimeNS = 9;
  EXPECT_TRUE(cache.takeState("/grown", grown));
  // The offset of 50 would still fit into 99 bytes; the state is refused because the file is
  // shorter than the 100 recorded.
  TokenLogFileSignature shrunk = kSig;
  shrunk.size = 99;
  EXPECT_FALSE(cache.takeState("/shrunk", shrunk));
  // A refused state is also dropped from the cache, not kept for another try.
  EXPECT_FALSE(cache.loadedEntryPaths().contains("/shrunk"));
  // Size and time are unchanged here, so the head fingerprint alone shows that the content is
  // different.
  TokenLogFileSignature otherHead = kSig;
  otherHead.headFingerprint = 10;
  EXPECT_FALSE(cache.takeState("/other", otherHead));
}

TEST(TokenLogStateCache, DamagedFilesGiveColdStarts) {
  base::testing::ScratchFolder folder;
  const std::string good =
      R"({"version":2,"entries":{"/a":{"signature":{"dev":1,"ino":2,"size":100,"mtimeNS":5,"headFingerprint":9},"state":{"committedOffset":50,"text":"a"}}}})";
  // `entries` is how many entries must survive loading. Damage to the file as a whole leaves 0,
  // while one bad entry costs only itself, so its good neighbour still counts as 1.
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t entries;
  } cases[] = {
      {"good", good, 1},
      {"truncated", good.substr(0, good.size() / 2), 0},
      {"other version", R"({"version":3,"entries":{}})", 0},
      {"offset past the file",
       R"({"version":2,"entries":{"/a":{"signature":{"dev":1,"ino":2,"size":100,"mtimeNS":5,"headFingerprint":9},"state":{"committedOffset":500,"text":"a"}}}})",
       0},
      {"one bad entry among good",
       R"({"version":2,"entries":{"/b":{"signature":{"dev":1},"state":{}},"/a":{"signature":{"dev":1,"ino":2,"size":100,"mtimeNS":5,"headFingerprint":9},"state":{"committedOffset":50,"text":"a"}}}})",
       1},
      {"spaced out", " {\n \"entries\" : { } , \"version\" : 2 }\n", 0},
      {"one entry per line, a bad one among them",
       R"({"version":2,"entries":{)"
       "\n"
       R"("/b":{"signature":{"dev":1},"state":{}},)"
       "\n" +
           good.substr(24, good.size() - 26) + "}}",
       1},
      {"a line break inside an entry",
       R"({"version":2,"entries":{)"
       "\n"
       R"("/a":{"signature":{"dev":1,"ino":2,"size":100,"mtimeNS":5,"headFingerprint":9},)"
       "\n"
       R"("state":{"committedOffset":50,"text":"a"}}}})",
       1},
      {"not json", "\x01\x02garbage", 0},
  };
  // Iterating by reference is required: `&c - cases` gives the case's index, and with it a
  // separate file name.
  for (const auto& c : cases) {
    const std::string file =
        folder.write(std::string("cache-") + std::to_string(&c - cases) + ".json", c.bytes);
    Cache cache(file);
    EXPECT_EQ(cache.loadedEntryPaths().size(), c.entries) << c.name;
    EXPECT_TRUE(cache.persist({}, {}, stampOne))
        << c.name;  // a damaged file is replaced at the next write
    EXPECT_EQ(base::testing::Slurp(file), R"({"version":2,"entries":{}})") << c.name;
  }
  // A stray temporary file beside the cache changes nothing.
  folder.write("cache.json.tmp-123", "{");
  const std::string file = folder.write("cache.json", good);
  EXPECT_EQ(Cache(file).loadedEntryPaths().size(), 1u);
}

TEST(TokenLogStateCache, EntryLimitAndFailedWrites) {
  base::testing::ScratchFolder folder;
  const std::string file = folder / "cache.json";
  Cache cache(file);
  // The text alone fills the entry limit, so the key and the other fields push the entry over it.
  std::string big(static_cast<std::size_t>(TokenLogCacheFormat::kMaxEntryBytes), 'x');
  ASSERT_TRUE(
      cache.persist({{"/big", state(big)}, {"/small", state("s")}}, {"/big", "/small"}, stampOne));
  EXPECT_EQ(base::testing::Slurp(file).find("/big"), std::string::npos);
  EXPECT_NE(base::testing::Slurp(file).find("/small"), std::string::npos);
  const auto encoded = cache.persistEncodedStates();
  ASSERT_TRUE(
      cache.persist({{"/big", state(big)}, {"/small", state("s")}}, {"/big", "/small"}, stampOne));
  EXPECT_EQ(cache.persistEncodedStates(), encoded);  // not encoded again under the same stamp

  // A cache whose folder cannot be written keeps the old file and says so.
  const std::string blocked = folder.write("blocker", "") + "/cache.json";
  // "blocker" is a regular file, so no folder can exist at that path and each persist must fail.
  Cache failing(blocked);
  std::vector<std::string> logged;
  failing.setFailureLog([&](const std::string& line) { logged.push_back(line); });
  EXPECT_FALSE(failing.persist({{"/a", state("a")}}, {"/a"}, stampOne));
  EXPECT_FALSE(failing.persist({{"/a", state("b")}}, {"/a"}, stampOne));
  // Told once, with the writer's reason and the file it met.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with("token cache not written: ")) << logged[0];
  EXPECT_NE(logged[0].find("blocker"), std::string::npos) << logged[0];
}

TEST(TokenLogCacheFormat, JsonKey) {
  // Quote, backslash and control character are escaped, while the slash and the two UTF-8 bytes
  // pass through unchanged.
  EXPECT_EQ(TokenLogCacheFormat::jsonKey("a\"b\\c\x01/\xC3\xA9"),
            "\"a\\\"b\\\\c\\u0001/\xC3\xA9\"");
}

}  // namespace
}  // namespace oskel::engine
