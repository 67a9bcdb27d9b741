/*
 * Pins the exact limits of the lease parsers and the outcomes of reading a lease file. Accepted
 * texts sit beside near misses, and the file tests use real files, folders, links and pipes in a
 * scratch folder.
 */
#include "engine/sources/minimax/minimax_leases.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/scratch_folder.h"
#include "base/test_platform.h"

namespace oskel::engine {
namespace {

std::string lease(const std::string& firstLine, const std::string& json) {
  return firstLine + "\n" + json;
}
// A valid body for pid 4242, used with a varying first line.
const std::string kJSON = R"({"schemaVersion":1,"pid":4242,"startToken":"darwin:1700000000"})";

// 64 characters is the longest id allowed; 65, an underscore, a dot and an empty text are refused.
TEST(MiniMaxLeasesTest, InstanceIDs) {
  EXPECT_TRUE(MiniMaxOwnerLease::isInstanceID(std::string(64, 'a')));
  EXPECT_TRUE(MiniMaxOwnerLease::isInstanceID("inst-01-AB"));
  for (const std::string& bad :
       {std::string(65, 'a'), std::string("a_b"), std::string("a.b"), std::string("")}) {
    EXPECT_FALSE(MiniMaxOwnerLease::isInstanceID(bad)) << bad;
  }
}

TEST(MiniMaxLeasesTest, ParseIsStrict) {
  EXPECT_EQ(MiniMaxOwnerLease::parse(lease(" \t4242 ", kJSON), "inst"),
            (MiniMaxOwnerLease{"inst", 4242, 1700000000}));
  // A schema version written as 1.0 counts as 1, and zeros in front of the start second are
  // ignored.
  EXPECT_EQ(
      MiniMaxOwnerLease::parse(
          lease("4242", R"({"schemaVersion":1.0,"pid":4242,"startToken":"darwin:0000000001"})"),
          "inst")
          ->startSeconds,
      1);
  // Near misses of an accepted lease. Among them are 2147483648, one above the largest pid, a
  // first line with no line feed, a boolean schema version, a JSON pid that differs from the first
  // line, and a start second of 13 digits.
  const std::string refused[] = {
      lease("04242", kJSON),
      lease("0", kJSON),
      lease("+4242", kJSON),
      lease("4242x", kJSON),
      lease("2147483648", kJSON),
      lease("4242\r", kJSON),
      "4242",
      lease("4242", R"({"schemaVersion":2,"pid":4242,"startToken":"darwin:1"})"),
      lease("4242", R"({"schemaVersion":true,"pid":4242,"startToken":"darwin:1"})"),
      lease("4242", R"({"schemaVersion":1.5,"pid":4242,"startToken":"darwin:1"})"),
      lease("4242", R"({"pid":4242,"startToken":"darwin:1"})"),
      lease("4242", R"({"schemaVersion":1,"pid":"4242","startToken":"darwin:1"})"),
      lease("4242", R"({"schemaVersion":1,"pid":4243,"startToken":"darwin:1"})"),
      lease("4242", R"({"schemaVersion":1,"pid":4242,"startToken":"darwin:1234567890123"})"),
      lease("4242", R"({"schemaVersion":1,"pid":4242,"startToken":"linux:1"})"),
      lease("4242", "[1]"),
      lease("4242", "\xff"),
  };
  for (const auto& text : refused) EXPECT_FALSE(MiniMaxOwnerLease::parse(text, "inst")) << text;
  // The text is valid here; the underscore in the instance id alone causes the refusal.
  EXPECT_FALSE(MiniMaxOwnerLease::parse(lease("4242", kJSON), "in_st"));
}

TEST(MiniMaxLeasesTest, ReadOutcomes) {
  using Kind = MiniMaxLeaseRead::Kind;
  base::testing::ScratchFolder folder;
  std::string exact = lease("4242", kJSON);
  // Pads the lease to exactly 4096 bytes. The parser trims the trailing spaces, so it stays valid,
  // and one more space makes the next file too long.
  exact += std::string(4096 - exact.size(), ' ');
  EXPECT_TRUE(MiniMaxOwnerLease::read(folder.write("a.owner", exact), "a").lease);
  EXPECT_EQ(MiniMaxOwnerLease::read(folder.write("b.owner", exact + " "), "b"),
            MiniMaxLeaseRead::completed(std::nullopt));
  // A file that is not there must be told apart from one that is there but holds no lease.
  EXPECT_EQ(MiniMaxOwnerLease::read(folder / "none.owner", "none").kind, Kind::missing);
  std::filesystem::create_directory(folder / "dir.owner");
  EXPECT_EQ(MiniMaxOwnerLease::read(folder / "dir.owner", "dir"),
            MiniMaxLeaseRead::completed(std::nullopt));
  if (base::testing::symbolicLinksWork()) {
    // The link points to the valid lease a.owner, so following it would return a lease and fail
    // the test.
    ASSERT_TRUE(base::testing::createSymbolicLink(folder / "a.owner", folder / "link.owner"));
    EXPECT_EQ(MiniMaxOwnerLease::read(folder / "link.owner", "link"),
              MiniMaxLeaseRead::completed(std::nullopt));
  }
  if (base::testing::systemHasFifos()) {
    ASSERT_TRUE(base::testing::createFifo(folder / "fifo.owner"));
    EXPECT_EQ(MiniMaxOwnerLease::read(folder / "fifo.owner", "fifo"),
              MiniMaxLeaseRead::completed(std::nullopt));
  }
}

TEST(MiniMaxLeasesTest, TurnLeaseOwners) {
  EXPECT_EQ(MiniMaxTurnLeaseOwner::parse("turn-lease:4242:inst-01.7"),
            (MiniMaxTurnLeaseOwner{4242, "inst-01"}));
  // The id ends at the first dot; further dots belong to the suffix.
  EXPECT_EQ(MiniMaxTurnLeaseOwner::parse("turn-lease:4242:inst-01.a.b"),
            (MiniMaxTurnLeaseOwner{4242, "inst-01"}));
  // The refused texts lack a suffix or its text, lack an id, have a zero before the pid, have a
  // fourth piece, or start with another word.
  for (const char* bad :
       {"turn-lease:4242:inst-01", "turn-lease:4242:inst-01.", "turn-lease:4242:.x",
        "turn-lease:04242:inst-01.7", "turn-lease:4242:inst-01.7:8", "lease:4242:inst-01.7"}) {
    EXPECT_FALSE(MiniMaxTurnLeaseOwner::parse(bad)) << bad;
  }
}

}  // namespace
}  // namespace oskel::engine
