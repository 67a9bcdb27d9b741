/*
 * Hands out one separate `TurnFacts` per agent from function-local statics, so the first call
 * builds it, even when threads race.
 */
#include "engine/sources/kimi/turn_facts.h"

#include "base/never_destroyed.h"

namespace oskel::engine {

TurnFacts& KimiTurnFacts::shared() {
  static base::NeverDestroyed<TurnFacts> facts;
  return *facts;
}

TurnFacts& MiniMaxTurnFacts::shared() {
  static base::NeverDestroyed<TurnFacts> facts;
  return *facts;
}

TurnFacts& DeepSeekTurnFacts::shared() {
  static base::NeverDestroyed<TurnFacts> facts;
  return *facts;
}

}  // namespace oskel::engine
