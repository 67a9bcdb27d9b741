/*
 * Builds small packs in memory and checks the working model from name parsing through tables,
 * temperaments and clips to sampled loops. Each test makes its own data, so they can run in any
 * order. Several checks compare exact values, so a change to the generator or to the order of its
 * draws can show up here as a different clip.
 */
#include "rig/working_motion.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/hash.h"
#include "rig/pack.h"

namespace oskel::rig {
namespace {

// The states map is copied into each character's catalogue entry, so a test can lower one
// character's count without touching the others.
std::shared_ptr<Pack> MakePack(std::string id, int characters, PackWorkingSpec spec,
                               std::map<std::string, int> states) {
  auto p = std::make_shared<Pack>();
  p->Id = std::move(id);
  p->Folder = "/nonexistent";
  for (int i = 0; i < characters; ++i) {
    p->Characters.push_back({});
    p->Catalog.push_back({"", states, {}, std::nullopt});
  }
  p->Working = std::move(spec);
  return p;
}

TEST(WorkingMotionTest, RandomNamesAndMaterials) {
  std::uint64_t s = 0;
  // The first SplitMix64 output for state 0 pins the algorithm bit for bit; a changed constant or
  // shift would alter the choices made from existing seeds.
  EXPECT_EQ(WorkingRandom::Next(s), 0xE220A8397B1DCDAFULL);
  // The part after the dot must be digits alone. A lenient integer parser would let "+1" and " 1"
  // through.
  for (const char* bad : {"think.+1", "think. 1", "Think.1", "think", "think.1.2", "think."})
    EXPECT_EQ(WorkingPack::Name(bad), std::nullopt) << bad;
  EXPECT_EQ(WorkingPack::Name("idle.2"), (std::pair{CharacterState::Idle, 2}));
  EXPECT_EQ(WorkingPack::ParseMaterial("ink"), WorkingMaterial::Ink);
  EXPECT_EQ(WorkingPack::ParseMaterial("Ink"), std::nullopt);
  EXPECT_EQ(WorkingTemperaments::Parse("Hasty"), std::nullopt);
  EXPECT_EQ(WorkingMotion::Presence(CharacterState::Done), std::nullopt);
  EXPECT_EQ(WorkingMotion::Presence(CharacterState::Asleep), CharacterPresence::Resting);
}

TEST(WorkingMotionTest, PacksFromTheirSpecOrTheTable) {
  // Two of the four base names survive: think.0 and run.1 lie below their counts of 2, while idle
  // has no entry in the states map and edit.x has no number.
  PackWorkingSpec spec{"none", {"think.0", "idle.1", "edit.x", "run.1"}, {"run.1"}, "idle.0", {}};
  auto own = MakePack("mine", 3, spec, {{"think", 2}, {"run", 2}});
  WorkingPack w = WorkingPack::Make(*own);
  EXPECT_EQ(w.Material, WorkingMaterial::None);
  EXPECT_TRUE(w.OwnsActing());
  ASSERT_EQ(w.BasePieces.size(), 2u);
  EXPECT_TRUE(w.BasePieces[1].Orbits);
  EXPECT_EQ(w.Waiting, std::nullopt) << "idle.0 is no waiting drawing";
  spec.Waiting = "idle.2";
  // This pack lists no states at all, so the waiting drawing is accepted by its name alone.
  EXPECT_EQ(WorkingPack::Make(*MakePack("mine", 1, spec, {})).Waiting,
            (std::pair{CharacterState::Idle, 2}));

  // Phrases that some character lacks: the built-in table answers for its ids.
  PackWorkingSpec phrased{std::nullopt, {}, {}, std::nullopt, {"think.5"}};
  auto gradient = MakePack("gradient", 22, phrased, {{"think", 6}});
  // Variant 5 needs a count of at least 6, so a single character with 2 is enough to drop the
  // phrases for the whole pack.
  gradient->Catalog[3].States["think"] = 2;
  WorkingPack table = WorkingPack::Make(*gradient);
  EXPECT_TRUE(table.Phrases.empty());
  EXPECT_EQ(table.BasePieces.size(), 9u);
  auto pieces = WorkingPack::Pieces(6, *gradient, table);
  // Nine base pieces plus the one act of character 6, which comes last.
  ASSERT_EQ(pieces.size(), 10u);
  EXPECT_EQ(pieces.back(), (WorkingPiece{CharacterState::Think, 5, "不耐烦地想", true}));
  // A pack without drawings still yields a piece, so taking the front of the list is valid here.
  EXPECT_EQ(WorkingPack::Pieces(0, *MakePack("empty", 1, {}, {}), WorkingPack{}).front().Name,
            "rest drawing");
}

TEST(WorkingMotionTest, TemperamentsAndClips) {
  auto p = MakePack("gradient", 30, {}, {{"think", 5}});
  // A character's own Work word wins over the signature that the pack's id brings.
  p->Characters[1].Work = "steady";
  EXPECT_EQ(WorkingMotion::Temperament(*p, 0), WorkingTemperament::Distracted);
  EXPECT_EQ(WorkingMotion::Temperament(*p, 1), WorkingTemperament::Steady);
  std::uint64_t h = base::fnv1a64("gradient");
  // The low two bits of the id's hash shift the cycle of four: with bits of 3, character 25 would
  // get (25 + 3) % 4 = 0, Hasty.
  EXPECT_EQ(WorkingMotion::Temperament(*p, 25), static_cast<WorkingTemperament>((25 + (h & 3)) % 4))
      << "beyond the signature";

  std::optional<WorkingClip> previous;
  for (int count = 0; count < 200; ++count) {
    WorkingClip c = WorkingMotion::Clip(count, previous, WorkingTemperament::Distracted, 77, p, 0);
    // Asking twice with the same arguments shows that Clip keeps no hidden state that affects its
    // answer.
    EXPECT_EQ(c, WorkingMotion::Clip(count, previous, WorkingTemperament::Distracted, 77, p, 0));
    if (c.Glancing) {
      // The first clip has no predecessor and so cannot be a glance, nor can two glances follow
      // each other.
      EXPECT_TRUE(previous.has_value());
      EXPECT_FALSE(previous->Glancing);
      EXPECT_EQ(c.Length, 1.6);
    } else {
      EXPECT_GE(c.Length, 2.6);
      EXPECT_LE(c.Length, 5.5);
    }
    previous = c;
  }
  // A Steady move that repeats the previous one steps to the next (Tiptoe → None).
  int checked = 0;
  // Looks for seeds whose free choice is Tiptoe, then asks again with the same seed and a Tiptoe
  // before it, so only the repeat rule can explain the new move.
  for (std::uint64_t seed = 0; seed < 400 && checked < 3; ++seed) {
    WorkingClip free = WorkingMotion::Clip(0, std::nullopt, WorkingTemperament::Steady, seed, p, 0);
    if (free.Move != WorkingMove::Tiptoe) continue;
    WorkingClip prev{5, WorkingMove::Tiptoe, 0.8f, false, false, free.Piece};
    EXPECT_EQ(WorkingMotion::Clip(0, prev, WorkingTemperament::Steady, seed, p, 0).Move,
              WorkingMove::None);
    ++checked;
  }
  // Without this the test would pass even if no seed had led to Tiptoe.
  EXPECT_GT(checked, 0);
}

TEST(WorkingMotionTest, LoopsAndEasing) {
  WorkingLoop hop = WorkingLayers::Hop(100);
  EXPECT_EQ(WorkingLoop::At(hop, 0), 0);
  EXPECT_NEAR(WorkingLoop::At(hop, 0.42 * 0.25), -14, 1e-9)
      << "a key time takes the segment that starts there";
  // -0.315 plus one cycle of 0.42 is 0.105, the same key time as above.
  EXPECT_NEAR(WorkingLoop::At(hop, -0.42 * 0.75), -14, 1e-9) << "negative times wrap";
  EXPECT_NEAR(WorkingLoop::EaseInOut(0.5), 0.5, 1e-9);
  // The curve's control points mirror each other through the centre, so its two halves must as
  // well.
  EXPECT_NEAR(WorkingLoop::EaseInOut(0.2), 1 - WorkingLoop::EaseInOut(0.8), 1e-9);
  auto squash = WorkingLayers::Move(WorkingMove::Squash, 100,
                                    WorkingTemperaments::Style(WorkingTemperament::Hasty));
  ASSERT_EQ(squash.size(), 3u);
  EXPECT_EQ(squash[0].Channel, WorkingChannel::ScaleY);
  EXPECT_EQ(squash[0].Values[0], 1) << "scales are offsets from 1";
  // The style's pace divides the duration: 0.95 / 1.4 is about 0.679.
  EXPECT_NEAR(squash[0].Duration, 0.95 / 1.4, 1e-12);
  EXPECT_TRUE(WorkingLayers::Move(WorkingMove::None, 100,
                                  WorkingTemperaments::Style(WorkingTemperament::Shy))
                  .empty());
  EXPECT_EQ(WorkingLayers::Habit(WorkingTemperament::Hasty, 100).size(), 2u);
}

}  // namespace
}  // namespace oskel::rig
