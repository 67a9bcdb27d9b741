/*
 * Folds journal records, in the order they are applied, into the state of one open turn and the
 * last ended one. A prompt opens a turn, later records add pending interactions and token counts
 * to it, and a matching end moves its figures to lastEnded. Where lines were lost, the affected
 * part is marked unknown rather than guessed. The reason for waiting is worked out on request from
 * what is still pending.
 */
#include "engine/sources/kimi/kimi_code_turn_state.h"

#include <limits>

namespace oskel::engine {
namespace {

// Adds a count to a running total; an unusable count or an overflow loses it.
void addCount(const std::optional<KimiCodeRecord::Count>& count, std::optional<std::int64_t>& total,
              bool& lost) {
  // Once lost, a total stays lost for the turn, so later good counts cannot build a partial sum.
  // An absent count changes nothing.
  if (!count || lost) return;
  if (!count->valid) {
    lost = true;
    total.reset();
    return;
  }
  const std::int64_t base = total.value_or(0);
  // Compares against the room that is left, because adding first could overflow, which is
  // undefined for signed integers.
  if (count->value > std::numeric_limits<std::int64_t>::max() - base) {
    lost = true;
    total.reset();
    return;
  }
  total = base + count->value;
}

}  // namespace

void KimiCodeTurnState::apply(const KimiCodeRecord& record) {
  using Kind = KimiCodeRecord::Kind;
  switch (record.kind) {
    case Kind::metadata:
      // The first version seen is kept; later metadata lines do not replace it.
      if (!protocolVersion) protocolVersion = record.protocolVersion;
      return;
    case Kind::turnPrompt: {
      OpenTurn turn;
      turn.turnId = record.turnId;
      turn.startMs = record.timeMs.value_or(0);
      // A new prompt replaces a turn that is still open, dropping its counts and pending entries
      // without recording an end.
      open = std::move(turn);
      return;
    }
    case Kind::turnEnded: {
      // An end without an open turn is still recorded, but its start, counts and model are
      // unknown.
      if (!open) {
        lastEnded = EndedTurn{record.turnId, std::nullopt, record.timeMs, record.reason,
                              std::nullopt,  std::nullopt, std::nullopt};
        return;
      }
      // An end for another turn is ignored and the open turn stays open.
      if (open->turnId != record.turnId) return;
      lastEnded = EndedTurn{open->turnId,
                            open->startMs,
                            record.timeMs,
                            record.reason,
                            open->inputLost ? std::nullopt : open->input,
                            open->outputLost ? std::nullopt : open->output,
                            open->model};
      open.reset();
      return;
    }
    case Kind::interactionRequest:
      if (!open) return;
      // At the limit the request is not stored and the turn is flagged instead, since the pending
      // list is no longer complete.
      if (open->pending.size() >= kMaxPending) {
        open->pendingOverflow = true;
        return;
      }
      open->pending.insert_or_assign(record.id,
                                     Interaction{record.interactionKind, record.toolCallId});
      return;
    case Kind::interactionResolved:
      if (open) open->pending.erase(record.id);
      return;
    case Kind::usage:
      // A record without a scope is skipped as well, because an empty optional differs from
      // "turn".
      if (!open || record.scope != "turn") return;
      addCount(record.input, open->input, open->inputLost);
      addCount(record.output, open->output, open->outputLost);
      if (record.model && !record.model->empty()) open->model = record.model;
      return;
    case Kind::backgroundQuestion:
      if (!open || !record.toolCallId) return;
      if (open->backgroundQuestions.size() >= kMaxBackgroundQuestions) return;
      open->backgroundQuestions.insert(*record.toolCallId);
      return;
    case Kind::toolResult:
      if (!open || !record.toolCallId) return;
      // A tool result settles each interaction with the same tool call id. The id is known to be
      // present here, so interactions without one never match.
      std::erase_if(open->pending,
                    [&](const auto& e) { return e.second.toolCallId == record.toolCallId; });
      return;
    case Kind::unreadable:
      if (const auto loss = KimiCodeRecord::loss(record.type)) lose(*loss);
      return;
    case Kind::other:
      return;
  }
}

void KimiCodeTurnState::lose(Loss loss) {
  // With no turn open there is nothing to spoil; lastEnded is left as it is.
  if (!open) return;
  switch (loss) {
    case Loss::boundary:
      // The turn may already have ended or been replaced, so it is dropped without being recorded
      // as ended.
      open.reset();
      return;
    case Loss::interactions:
      // A missed line may have resolved a pending request, so waitingReason gives no answer for
      // the rest of this turn.
      open->pendingOverflow = true;
      return;
    case Loss::counts:
      open->input.reset();
      open->output.reset();
      open->inputLost = true;
      open->outputLost = true;
      return;
  }
}

std::optional<std::string> KimiCodeTurnState::waitingReason() const {
  // An incomplete pending list could name a request that is already settled, so no reason is
  // given.
  if (!open || open->pendingOverflow) return std::nullopt;
  bool question = false;
  for (const auto& [id, interaction] : open->pending) {
    if (!interaction.toolCallId) continue;
    // An approval wins at once, whatever the order of the entries; a question is noted and
    // returned only after the loop finds no approval.
    if (interaction.kind == "approval") return std::string("approval");
    if (interaction.kind == "question" &&
        !open->backgroundQuestions.contains(*interaction.toolCallId))
      question = true;
  }
  if (question) return std::string("question");
  return std::nullopt;
}

}  // namespace oskel::engine
