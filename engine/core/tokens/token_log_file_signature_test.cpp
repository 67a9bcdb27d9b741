/*
 * Checks how signatures and identity keys are read from real files, and when a later signature
 * counts as the same file grown. The first test appends to scratch files and compares readings
 * before and after. The other two use hand-built signatures, for the growth rule and the JSON
 * round trip.
 */
#include "engine/core/tokens/token_log_file_signature.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/scratch_folder.h"
#include "base/test_platform.h"

namespace oskel::engine {
namespace {

TEST(TokenLogFileSignature, ReadsRegularFilesOnly) {
  base::testing::ScratchFolder folder;
  const std::string empty = folder.write("empty.jsonl", "");
  auto signature = TokenLogFileSignature::read(empty);
  ASSERT_TRUE(signature);
  EXPECT_EQ(signature->size, 0);
  EXPECT_EQ(signature->headFingerprint, 0u);

  const std::string small = folder.write("small.jsonl", std::string(100, 'a'));
  const auto before = *TokenLogFileSignature::read(small);
  std::ofstream(small, std::ios::app) << std::string(100, 'b');
  EXPECT_NE(TokenLogFileSignature::read(small)->headFingerprint, before.headFingerprint);

  // Growing from 5000 to 9000 bytes keeps the fingerprint, while 100 to 200 changed it: the hashed
  // head reaches past byte 100 and ends by byte 5000.
  const std::string big = folder.write("big.jsonl", std::string(5000, 'a'));
  const auto bigBefore = *TokenLogFileSignature::read(big);
  std::ofstream(big, std::ios::app) << std::string(4000, 'b');
  const auto bigAfter = *TokenLogFileSignature::read(big);
  EXPECT_EQ(bigAfter.headFingerprint, bigBefore.headFingerprint);
  EXPECT_TRUE(bigAfter.sameIdentityAndPrefix(bigBefore, bigBefore.size));
  EXPECT_EQ(TokenFileMeta::lstat(big), bigAfter.meta());

  const bool links = base::testing::symbolicLinksWork();
  if (links) {
    ASSERT_TRUE(base::testing::createSymbolicLink(big, folder / "link.jsonl"));
    EXPECT_FALSE(TokenLogFileSignature::read(folder / "link.jsonl"));
    EXPECT_FALSE(TokenFileMeta::lstat(folder / "link.jsonl"));
  }
  EXPECT_FALSE(TokenLogFileSignature::read(folder.path()));
  EXPECT_FALSE(TokenFileMeta::lstat(folder.path()));

  // The identity key follows the link to the file.
  if (links) {
    EXPECT_EQ(TokenLogIdentity::fileKey(folder / "link.jsonl"), TokenLogIdentity::fileKey(big));
  }
  // Searching back from position 0 can match only at the start, so 0 means the key has this
  // prefix.
  EXPECT_EQ(TokenLogIdentity::fileKey(big).rfind("ino:", 0), 0u);
  // A missing file is keyed by its path, with "x/.." folded away even though x does not exist.
  EXPECT_EQ(TokenLogIdentity::fileKey(folder.path() + "/x/../missing"),
            "path:" + folder.path() + "/missing");
}

TEST(TokenLogFileSignature, SameIdentityAndPrefix) {
  const TokenLogFileSignature old{1, 2, 100, 5, 77};
  struct Case {
    std::int64_t size, mtime;
    // Against size 100 and time 5, growth or no change passes; a new time at the same size, a
    // shrunken file or an earlier time does not.
    bool accepted;
  } cases[] = {{150, 9, true}, {100, 5, true}, {100, 6, false}, {99, 5, false}, {150, 4, false}};
  for (const auto& c : cases) {
    TokenLogFileSignature now = old;
    now.size = c.size;
    now.mtimeNS = c.mtime;
    EXPECT_EQ(now.sameIdentityAndPrefix(old, 100), c.accepted) << c.size << " " << c.mtime;
  }
  // Even a prefix of 0 bytes does not excuse another fingerprint or inode.
  TokenLogFileSignature other = old;
  other.headFingerprint = 78;
  EXPECT_FALSE(other.sameIdentityAndPrefix(old, 0));
  other = old;
  other.ino = 3;
  EXPECT_FALSE(other.sameIdentityAndPrefix(old, 0));
}

TEST(TokenLogFileSignature, Json) {
  // The largest unsigned 64-bit value and a negative time must both survive the round trip
  // exactly.
  const TokenLogFileSignature s{1, 18446744073709551615ULL, 10, -5, 9};
  EXPECT_EQ(*base::decodeJsonValue<TokenLogFileSignature>(toJson(s)), s);
  auto missing = toJson(s);
  missing.erase("headFingerprint");
  EXPECT_FALSE(base::decodeJsonValue<TokenLogFileSignature>(missing));
}

}  // namespace
}  // namespace oskel::engine
