#include "rig/traced/known_drawings.h"

#include <gtest/gtest.h>

#include "rig/gfx/work_limit.h"
#include "rig/traced/costly_scenes_test_support.h"

namespace oskel::rig::traced {
namespace {

// A drawing of `stops` unused gradient stops, as a pack stores it.
std::string Stops(int stops) {
  return Performance::Deflate(testing::CountedJson({testing::CountedKind::Unused, stops}));
}

// A file is read once however often it is asked for, under whatever name,
// and read again only when its bytes change or it was pushed out by newer
// ones; a file refused is refused again, with the same kind and words,
// unread, and one refused for the room others hold is read again.
TEST(KnownDrawingsTest, EachFileIsReadAndJudgedOnce) {
  SceneMemory roomy(std::size_t{1} << 30);
  KnownDrawings known(roomy);
  const std::string a = Stops(1), b = Stops(2);
  auto first = known.Read(a);
  EXPECT_EQ(known.Read(a), first);
  EXPECT_EQ(known.Read(std::string(a)), first) << "the same bytes from another file";
  EXPECT_EQ(known.Reads(), 1u);
  EXPECT_NE(known.Read(b), first);
  EXPECT_EQ(known.Reads(), 2u);

  struct Case {
    const char* what;
    std::string bytes;
    RigError::Kind kind;
  } refused[] = {
      {"not DEFLATE", "not deflate", RigError::Kind::Decompressor},
      {"not JSON", Performance::Deflate("not json"), RigError::Kind::Parse},
      {"no nodes", Performance::Deflate(R"({"vb":[0,0,1],"duration":1,"once":true})"),
       RigError::Kind::MissingKey},
  };
  for (const Case& k : refused) {
    SCOPED_TRACE(k.what);
    std::string words;
    try {
      known.Read(k.bytes);
      ADD_FAILURE() << "read";
    } catch (const RigError& e) {
      EXPECT_EQ(e.kind(), k.kind);
      words = e.what();
    }
    const std::size_t reads = known.Reads();
    try {
      known.Read(k.bytes);
      ADD_FAILURE() << "read";
    } catch (const RigError& e) {
      EXPECT_EQ(e.kind(), k.kind);
      EXPECT_EQ(e.what(), words);
    }
    EXPECT_EQ(known.Reads(), reads) << "refused again unread";
  }

  SceneMemory small(4096);
  KnownDrawings crowded(small);
  const std::string many = Stops(200);
  EXPECT_THROW(crowded.Read(many), RoomHeldError);
  EXPECT_THROW(crowded.Read(many), RoomHeldError);
  EXPECT_EQ(crowded.Reads(), 2u) << "no verdict: read again";

  for (std::size_t i = 0; i < KnownDrawings::kKept; ++i) (void)known.Read(Stops(10 + i));
  const std::size_t reads = known.Reads();
  EXPECT_NE(known.Read(a), first) << "pushed out by newer ones";
  EXPECT_EQ(known.Reads(), reads + 1);
}

// A read over its processor budget may be the machine's (a clock that
// charged time slept): it is no verdict, and the next read of the bytes
// decides; a second overrun in a row is refused, again unread, in the same
// words. (A charge stands for such a clock: the next budgets start spent.)
TEST(KnownDrawingsTest, OneReadOverItsBudgetIsNoVerdictAndASecondInARowRefuses) {
  SceneMemory roomy(std::size_t{1} << 30);
  KnownDrawings known(roomy);
  const std::string once = Stops(3), twice = Stops(4);
  gfx::ChargeNextBudgets(60);
  EXPECT_THROW(known.Read(once), BudgetError);
  EXPECT_NE(known.Read(once), nullptr) << "read again, and kept";
  EXPECT_EQ(known.Reads(), 2u);

  gfx::ChargeNextBudgets(60, 2);
  std::string words;
  EXPECT_THROW(known.Read(twice), BudgetError);
  try {
    known.Read(twice);
    ADD_FAILURE() << "read";
  } catch (const BudgetError& e) {
    words = e.what();
  }
  EXPECT_NE(words.find("reading it takes more than"), std::string::npos) << words;
  try {
    known.Read(twice);
    ADD_FAILURE() << "read";
  } catch (const BudgetError& e) {
    EXPECT_EQ(e.what(), words);
  }
  EXPECT_EQ(known.Reads(), 4u) << "refused again unread";
}

// What is kept is bounded by the parsed bytes it holds, not only by count,
// and held from the account while it is kept: a drawing that fills most of
// the bound pushes the older ones out, and the newest is kept whatever it
// holds.
TEST(KnownDrawingsTest, WhatIsKeptIsBoundedByItsParsedBytes) {
  SceneMemory roomy(std::size_t{1} << 30);
  const std::string small = Stops(1), large = Stops(2000);
  std::size_t largeBytes = 0;
  {
    KnownDrawings probe(roomy);
    largeBytes = probe.Read(large)->ParsedBytes;
  }
  EXPECT_EQ(roomy.Held(), 0u) << "nothing held once nothing keeps it";
  KnownDrawings known(roomy, largeBytes * 3 / 2);
  auto first = known.Read(small);
  (void)known.Read(large);
  EXPECT_EQ(known.Read(small), first) << "both fit";
  EXPECT_GE(roomy.Held(), largeBytes);
  (void)known.Read(Stops(1999));
  EXPECT_EQ(known.Read(small), first) << "the large one went first: the small one was used since";
  EXPECT_EQ(known.Reads(), 3u);
  (void)known.Read(large);
  EXPECT_EQ(known.Reads(), 4u) << "pushed out by the bytes of a newer one";

  KnownDrawings tight(roomy, 1);
  (void)tight.Read(large);
  (void)tight.Read(large);
  EXPECT_EQ(tight.Reads(), 1u) << "the newest is kept whatever it holds";

  // In an account with room for one of them, what is kept gives way to a
  // new read, and is read again when next asked.
  SceneMemory one(largeBytes * 3 / 2);
  KnownDrawings giving(one);
  (void)giving.Read(large);
  EXPECT_NE(giving.Read(Stops(1999)), nullptr);
  EXPECT_LE(one.Held(), largeBytes * 3 / 2);
  (void)giving.Read(large);
  EXPECT_EQ(giving.Reads(), 3u);
  EXPECT_TRUE(giving.LetGo());
  EXPECT_EQ(one.Held(), 0u);
  EXPECT_FALSE(giving.LetGo()) << "nothing left";
}

}  // namespace
}  // namespace oskel::rig::traced
