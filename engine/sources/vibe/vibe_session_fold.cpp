/*
 * Folds journal records into one session value and answers two questions about a turn: whether it
 * waits for the user, and how many tokens it used. The constructor takes the snapshot's state,
 * `apply` then changes it record by record in journal order, and the two queries only read it.
 * Doubt is kept as state, so a gap in the records gives an unknown or empty answer instead of a
 * wrong one.
 */
#include "engine/sources/vibe/vibe_session_fold.h"

#include <type_traits>

namespace oskel::engine {

VibeSessionFold::VibeSessionFold(std::optional<VibeEnvelope> seed,
                                 const std::optional<Callbacks>& callbacks)
    : envelope(std::move(seed)) {
  // Exactly 64 callbacks are accepted; with 65, or no table, `pending` stays empty and the flag
  // makes `waiting` answer unknown.
  if (!callbacks || callbacks->size() > kMaxPending) {
    callbacksUnknown = true;
  } else {
    pending = *callbacks;
  }
}

void VibeSessionFold::apply(const VibeJournalLine::Kind& kind) {
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, VibeJournalLine::Projection>) {
          if (!k.envelope) return;
          const VibeEnvelope& env = *k.envelope;
          // A baseline needs a readable earlier state that did not show this turn yet; otherwise
          // the turn may have used tokens before it was seen. This must run before `envelope` and
          // `unreadable` are overwritten below. Missing counters count as zero.
          if (!unreadable && envelope && env.turn &&
              env.turn->status == VibeTurnStatus::inProgress &&
              (!envelope->turn || envelope->turn->id != env.turn->id)) {
            baseline = Baseline{env.turn->id, env.tokens.value_or(VibeTokens{})};
          }
          // Another turn ends the old baseline, even when that turn arrives already completed; a
          // state without a turn keeps it.
          if (env.turn && baseline && baseline->turnID != env.turn->id) baseline.reset();
          envelope = env;
          unreadable = false;
        } else if constexpr (std::is_same_v<K, VibeJournalLine::CallbackRegistered>) {
          if (pending.size() >= kMaxPending) {
            callbacksUnknown = true;
            return;
          }
          pending.insert_or_assign(k.id, Callback{k.kind, k.turnID});
        } else if constexpr (std::is_same_v<K, VibeJournalLine::CallbackResolved>) {
          pending.erase(k.id);
        } else if constexpr (std::is_same_v<K, VibeJournalLine::ProjectionUnreadable>) {
          unreadable = true;
          baseline.reset();
        } else if constexpr (std::is_same_v<K, VibeJournalLine::CallbackUnreadable>) {
          callbacksUnknown = true;
        }
      },
      kind);
}

VibeSessionFold::Waiting VibeSessionFold::waiting(const std::string& turnID) const {
  if (callbacksUnknown) return Waiting{};
  bool approval = false;
  bool question = false;
  for (const auto& [id, cb] : pending) {
    if (cb.turnID && *cb.turnID != turnID) continue;
    // Tested before callbacks without a turn are skipped, so a strange kind without a turn also
    // makes the answer unknown.
    if (cb.kind != "approval" && cb.kind != "user_input") return Waiting{};
    if (!cb.turnID) continue;
    if (cb.kind == "approval") approval = true;
    if (cb.kind == "user_input") question = true;
  }
  if (approval) return Waiting{Waiting::Kind::waiting, "approval"};
  if (question) return Waiting{Waiting::Kind::waiting, "question"};
  return Waiting{Waiting::Kind::notWaiting, {}};
}

std::optional<VibeTokens> VibeSessionFold::turnUsage(const std::string& turnID) const {
  if (!baseline || baseline->turnID != turnID || !envelope || !envelope->tokens)
    return std::nullopt;
  const VibeTokens& now = *envelope->tokens;
  const VibeTokens used{now.input - baseline->tokens.input, now.output - baseline->tokens.output,
                        now.total - baseline->tokens.total};
  // Counters that went backwards, or a total that did not grow, give no usage.
  if (used.input < 0 || used.output < 0 || used.total < 1) return std::nullopt;
  return used;
}

}  // namespace oskel::engine
