/*
 * Feeds hand-built journal records to the session fold and checks its baseline, callback table and
 * waiting answers. The usage test runs one fold through several turns, so each step depends on the
 * state left by the one before. Smaller folds cover seeding, the table limit and the choice
 * between reasons.
 */
#include "engine/sources/vibe/vibe_session_fold.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

using Line = VibeJournalLine;
using Waiting = VibeSessionFold::Waiting;

VibeEnvelope state(const std::string& turn, VibeTurnStatus status, VibeTokens tokens) {
  VibeEnvelope e;
  // Keeps the envelope consistent: a turn in progress has an active id and no completion time, a
  // finished one has a completion time and no active id.
  e.status =
      status == VibeTurnStatus::inProgress ? VibeSessionStatus::running : VibeSessionStatus::idle;
  if (status == VibeTurnStatus::inProgress) e.activeTurnID = turn;
  e.turn = VibeEnvelope::Turn{
      turn, status, 1,
      status == VibeTurnStatus::inProgress ? std::nullopt : std::optional<std::int64_t>(2)};
  e.tokens = tokens;
  return e;
}

// A known state without a turn. A fold with no envelope at all would take no baseline from the
// first turn it sees.
VibeEnvelope noTurn() {
  return VibeEnvelope{};
}

TEST(VibeSessionFold, TurnUsageFromTheTurnsFirstSighting) {
  VibeSessionFold fold(noTurn());
  fold.apply(Line::Projection{state("T", VibeTurnStatus::inProgress, {100, 10, 110})});
  EXPECT_EQ(fold.baseline, (VibeSessionFold::Baseline{"T", {100, 10, 110}}));
  fold.apply(Line::Projection{state("T", VibeTurnStatus::inProgress, {150, 30, 180})});
  // 150-100, 30-10 and 180-110 against the baseline.
  EXPECT_EQ(fold.turnUsage("T"), (VibeTokens{50, 20, 70}));
  fold.apply(Line::Projection{state("T", VibeTurnStatus::completed, {150, 30, 180})});
  EXPECT_TRUE(fold.baseline);  // a completed state of the same turn keeps it
  EXPECT_EQ(fold.turnUsage("T"), (VibeTokens{50, 20, 70}));
  // Input still differs by 50, but the total is back at the baseline's 110, and usage needs at
  // least 1.
  fold.apply(Line::Projection{state("T", VibeTurnStatus::inProgress, {150, 30, 110 + 0})});
  EXPECT_EQ(fold.turnUsage("T"), std::nullopt);  // total difference 0

  fold.apply(Line::Projection{state("U", VibeTurnStatus::inProgress, {200, 40, 240})});
  EXPECT_EQ(fold.baseline->turnID, "U");

  // A turn first seen while the state was stale has no baseline.
  fold.apply(Line::ProjectionUnreadable{});
  EXPECT_FALSE(fold.baseline);
  // The stale flag is still set while the baseline is decided and is cleared only afterwards, so V
  // gets none although it is new.
  fold.apply(Line::Projection{state("V", VibeTurnStatus::inProgress, {300, 50, 350})});
  EXPECT_FALSE(fold.baseline);
  EXPECT_FALSE(fold.unreadable);

  // Seeded mid-turn: no baseline either.
  VibeSessionFold seeded(state("W", VibeTurnStatus::inProgress, {1, 1, 2}));
  // The seed already showed W, so its tokens at the start are not known.
  seeded.apply(Line::Projection{state("W", VibeTurnStatus::inProgress, {5, 5, 10})});
  EXPECT_EQ(seeded.turnUsage("W"), std::nullopt);
}

TEST(VibeSessionFold, CallbackTable) {
  VibeSessionFold::Callbacks many;
  for (int i = 0; i < 65; ++i) many["c" + std::to_string(i)] = {"approval", "T"};
  EXPECT_TRUE(VibeSessionFold(std::nullopt, many).callbacksUnknown);
  // Leaves 64 entries, the largest table that is accepted.
  many.erase("c0");
  VibeSessionFold full(std::nullopt, many);
  EXPECT_FALSE(full.callbacksUnknown);
  // The size is tested before the id is looked up, so even an id already in the table sets the
  // flag.
  full.apply(Line::CallbackRegistered{"c1", "approval", "T"});  // a repeat, yet the table is full
  EXPECT_TRUE(full.callbacksUnknown);
  EXPECT_EQ(full.waiting("T").kind, Waiting::Kind::unknown);
  // No table at all differs from an empty one: the first is unknown, the second means nothing is
  // open.
  EXPECT_TRUE(VibeSessionFold(std::nullopt, std::nullopt).callbacksUnknown);
}

TEST(VibeSessionFold, Waiting) {
  using CB = VibeSessionFold::Callback;
  struct Case {
    std::vector<CB> pending;
    Waiting expected;
  };
  const Waiting approval{Waiting::Kind::waiting, "approval"};
  const Waiting question{Waiting::Kind::waiting, "question"};
  const Waiting no{Waiting::Kind::notWaiting, {}};
  // Approval wins over a question; a foreign kind spoils the answer only when it has no turn or
  // belongs to T; callbacks of U do not count for T.
  const Case cases[] = {
      {{{"approval", "T"}, {"user_input", "T"}}, approval},
      {{{"user_input", "T"}}, question},
      {{{"elicitation", std::nullopt}}, Waiting{}},
      {{{"elicitation", "U"}}, no},
      {{{"approval", std::nullopt}}, no},
      {{{"approval", "U"}, {"user_input", "T"}}, question},
  };
  for (const Case& c : cases) {
    VibeSessionFold fold;
    int n = 0;
    // Each callback gets its own id, since a repeated id would replace the earlier entry.
    for (const CB& cb : c.pending)
      fold.apply(Line::CallbackRegistered{"id" + std::to_string(n++), cb.kind, cb.turnID});
    EXPECT_EQ(fold.waiting("T"), c.expected);
  }
  VibeSessionFold fold;
  fold.apply(Line::CallbackRegistered{"a", "approval", "T"});
  fold.apply(Line::CallbackResolved{"a"});
  EXPECT_EQ(fold.waiting("T"), no);
  // The table is empty here, yet one unreadable record is enough to lose the answer.
  fold.apply(Line::CallbackUnreadable{});
  EXPECT_EQ(fold.waiting("T").kind, Waiting::Kind::unknown);
}

}  // namespace
}  // namespace oskel::engine
