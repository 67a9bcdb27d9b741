/*
 * Checks the JSON form of a saved cast, its way through a real folder on disk, and how AgentCast
 * reacts when writing it fails. The tests that touch the disk each use a scratch folder of their
 * own, so they do not depend on one another's files.
 */
#include "motion/cast/agent_cast_file.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/scratch_folder.h"
#include "common/state/small_file.h"

namespace oskel::motion {
namespace {

// Flaws in the root or in "savedAt" refuse the whole text, while flaws further down cost only the
// entry they are in.
TEST(AgentCastFile, ParseIsLenientBelowTheRoot) {
  EXPECT_FALSE(AgentCastFile::Parse(""));
  EXPECT_FALSE(AgentCastFile::Parse("{}"));
  EXPECT_FALSE(AgentCastFile::Parse("[]"));
  EXPECT_FALSE(AgentCastFile::Parse(R"({"savedAt":"5"})"));
  // 1e400 lies beyond the largest double, about 1.8e308, so there is no finite time to keep.
  EXPECT_FALSE(AgentCastFile::Parse(R"({"savedAt":1e400})"));
  EXPECT_FALSE(AgentCastFile::Parse(R"({"savedAt":1,})"));
  // Twenty arrays inside the root object nest 21 deep, over the limit of 16. The depth counts even
  // though "x" is a key the reader otherwise ignores.
  std::string deep = R"({"savedAt":1,"x":)" + std::string(20, '[') + std::string(20, ']') + "}";
  EXPECT_FALSE(AgentCastFile::Parse(deep));

  std::optional<CastSaved> bare = AgentCastFile::Parse(R"({"savedAt":0})");
  ASSERT_TRUE(bare);
  // The tables are dereferenced without a null check: Parse must set all four even when the text
  // names none of them.
  EXPECT_TRUE(bare->Seats->empty() && bare->Books->empty() && bare->Ended->empty() &&
              bare->Counts->empty());

  std::optional<CastSaved> cast = AgentCastFile::Parse(R"({"savedAt":12.5,
    "seats":{"T":{"a":1.0,"b":3000000000,"c":-2,"d":"1","e":1e2},"U":7,"V":{}},
    "books":{"p":{"ok":{"face":2,"team":"T","arrived":-62135769600},"neg":{"face":-1,"team":"T","arrived":0},
                  "frac":{"face":2.5,"team":"T","arrived":0},"null":{"face":1,"team":null,"arrived":0},
                  "late":{"face":1,"team":"T"},"list":[1]}, "q":[]},
    "ended":{"p":{"x":{"face":3,"at":9,"extra":true},"y":{"face":3}}},
    "counts":{"p":22,"q":"22","r":0},
    "unknown":{"deep":[1,2,3]}})");
  ASSERT_TRUE(cast);
  EXPECT_EQ(cast->SavedAt, 12.5);
  // "b" is too large for an int and "d" is a string, so both go. 1.0 and 1e2 are whole numbers
  // despite their spelling, and -2 stays because the reader sets no lower bound for slots.
  EXPECT_EQ(*cast->Seats, (SeatTable{{"T", {{"a", 1}, {"c", -2}, {"e", 100}}}, {"V", {}}}));
  ASSERT_EQ(cast->Books->size(), 1u);
  // Each of the other entries in "p" fails on one point: a negative face, a fractional face, a
  // null team, a missing arrival, or not being an object. The time far before 1970 is kept, since
  // arrivals have no lower bound.
  EXPECT_EQ(cast->Books->at("p"), (AgentFaceRule::WornMap{{"ok", {2, "T", -62135769600.0}}}));
  // "x" survives its unknown extra key, while "y" lacks its time and is dropped.
  EXPECT_EQ(cast->Ended->at("p"), (OrdinalMap<AgentFaceBook::Ended>{{"x", {3, 9}}}));
  EXPECT_EQ(*cast->Counts, (AgentFaceBook::Counts{{"p", 22}, {"r", 0}}));
}

CastSaved sample(bool reversed) {
  SeatTable seats;
  AgentFaceBook::Books books;
  // The ids mix ASCII, a three-byte and a four-byte UTF-8 character, and a quote that must be
  // escaped. Their byte lengths modulo 3 give the values 1, 1, 0, 1 and 0.
  std::vector<std::string> ids{"b", "A", "\xEF\xBC\xA1", "\xF0\x9F\x98\x80", "a\"q"};
  if (reversed) std::reverse(ids.begin(), ids.end());
  for (const std::string& id : ids) {  // the values follow the id, the filling order does not
    int n = static_cast<int>(id.size() % 3);
    seats["T"][id] = n;
    books["p"][id] = {n, "T", 0.1 * n};
  }
  return {1700000000.25, std::make_shared<const SeatTable>(seats),
          std::make_shared<const AgentFaceBook::Books>(books),
          std::make_shared<const AgentFaceBook::Remembered>(
              AgentFaceBook::Remembered{{"p", {{"z", {1, 5}}}}}),
          std::make_shared<const AgentFaceBook::Counts>(AgentFaceBook::Counts{{"p", 22}})};
}

TEST(AgentCastFile, WritesSortedCompactAndReadsBackTheSame) {
  std::string text = AgentCastFile::ToJson(sample(false));
  // The same content filled in the opposite order must give identical text, or an unchanged cast
  // could produce different files.
  EXPECT_EQ(text, AgentCastFile::ToJson(sample(true)));
  // Keys in UTF-16 order: the surrogate pair of U+1F600 sorts before U+FF21.
  EXPECT_LT(text.find("\xF0\x9F\x98\x80"), text.find("\xEF\xBC\xA1"));
  // Pins the end of the text exactly: no spaces, a whole time written as 5 without a fraction, and
  // the counts last.
  EXPECT_NE(text.find(R"("ended":{"p":{"z":{"face":1,"at":5}}},"counts":{"p":22}})"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"({"face":1,"team":"T","arrived":0.1})"), std::string::npos);

  base::testing::ScratchFolder scratch;
  // Neither level of this folder exists yet, so Save has to create both.
  std::string folder = scratch / "state/nested";
  ASSERT_TRUE(AgentCastFile::Save(folder, sample(false)));
  std::optional<CastSaved> loaded = AgentCastFile::Load(folder);
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(AgentCastFile::Save(scratch / "again", *loaded));
  std::string first, second;
  ASSERT_EQ(common::SmallFile::TryRead(folder + "/agent-cast.json", first),
            common::SmallRead::Read);
  ASSERT_EQ(common::SmallFile::TryRead(scratch / "again/agent-cast.json", second),
            common::SmallRead::Read);
  // Saving, loading and saving again must not change a byte; this would catch a time that loses
  // digits or an entry lost on reading.
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, text);
}

TEST(AgentCastFile, LoadRefusesWhatItCannotRead) {
  base::testing::ScratchFolder scratch;
  EXPECT_FALSE(AgentCastFile::Load(scratch / "missing"));
  scratch.write("agent-cast.json", "");
  EXPECT_FALSE(AgentCastFile::Load(scratch.path()));
  // A UTF-8 byte order mark in front of the JSON must not make the file unreadable.
  scratch.write("agent-cast.json", "\xEF\xBB\xBF{\"savedAt\":3}");
  ASSERT_TRUE(AgentCastFile::Load(scratch.path()));
  EXPECT_EQ(AgentCastFile::Load(scratch.path())->SavedAt, 3);
  std::string big = "{\"savedAt\":3}";
  // JSON allows trailing spaces, so the padding changes only the size: one byte over the limit is
  // refused, and exactly the limit below is accepted.
  big.resize(common::SmallFile::kLimit + 1, ' ');
  scratch.write("agent-cast.json", big);
  EXPECT_FALSE(AgentCastFile::Load(scratch.path()));
  big.resize(common::SmallFile::kLimit);
  scratch.write("agent-cast.json", big);
  EXPECT_TRUE(AgentCastFile::Load(scratch.path()));
}

TEST(AgentCastFile, AFailedSaveIsOfferedAgain) {
  base::testing::ScratchFolder scratch;
  // A plain file with this name makes creating the folder fail, and with it the save.
  std::string blocked = scratch.write("blocked", "a file where the folder should be");
  AgentCast cast;
  CastDelivery d;
  d.At = 10;
  d.Teams["T"] = CastTeam{1, 2};
  d.Runs["T"] = {{"a", 1.0}};
  d.Members = {"a"};
  cast.Deliver(d);
  // Asked for before the first snapshot, so that the books do not change between the snapshots
  // compared below.
  cast.Faces().Face("a", PackInfo::Default());
  std::optional<CastSaved> snapshot = cast.Snapshot(10);
  ASSERT_TRUE(snapshot);
  std::string error;
  EXPECT_FALSE(AgentCastFile::Save(blocked, *snapshot, common::FileAccess::System(), &error));
  EXPECT_FALSE(error.empty());
  // Without this report the cast would still count the first snapshot as in flight and offer
  // nothing at 11.
  cast.Saved(*snapshot, false);
  std::optional<CastSaved> again = cast.Snapshot(11);  // no seat or face changed in between
  ASSERT_TRUE(again);
  ASSERT_TRUE(AgentCastFile::Save(scratch / "ok", *again));
  cast.Saved(*again, true);
  // Now the same tables count as saved, so there is nothing new to offer.
  EXPECT_FALSE(cast.Snapshot(12));
}

}  // namespace
}  // namespace oskel::motion
