/*
 * Holds the latest limits, source health and day price, and lays them over a fleet snapshot on
 * request. The two update paths compare new input with what is held and call noteChange only for a
 * visible change; applying then adds the revision to the fleet's own.
 */
#include "engine/core/limits/shadow_fleet_state.h"

#include <algorithm>

namespace oskel::engine {

ShadowFleetState::ShadowFleetState(std::optional<APIPriceTable> priceTable)
    : priceTable_(std::move(priceTable)) {}

void ShadowFleetState::noteChange(Instant at) {
  ++revision_;  // unsigned: wraps at 2^64 by definition
  changedAt_ = at;
}

bool ShadowFleetState::updateLimits(const LimitPolicySnapshot& limits,
                                    const std::vector<SourceHealth>& health, Instant at) {
  // The first call counts as a change, even with empty limits, because nothing is held to compare
  // with.
  bool changed = true;
  if (limits_ && limits_->accounts == limits.accounts &&
      limits_->tightestLimitID == limits.tightestLimitID)
    changed = health_ != health;
  limits_ = limits;
  health_ = health;
  if (changed) noteChange(at);
  return changed;
}

std::optional<std::vector<ShadowFleetState::PriceInput>> ShadowFleetState::priceInputsOf(
    const std::optional<std::vector<TokenRecordSnapshot>>& snapshots) {
  if (!snapshots) return std::nullopt;
  std::vector<PriceInput> inputs;
  inputs.reserve(snapshots->size());
  for (const auto& s : *snapshots) inputs.push_back(PriceInput{s.kind, s.today});
  return inputs;
}

bool ShadowFleetState::updatePrices(
    const std::optional<std::vector<TokenRecordSnapshot>>& snapshots, Instant dayStart,
    Instant at) {
  if (!priceTable_) return false;
  // On the first call priceDay_ is empty and so differs from any day, which forces an evaluation
  // even without snapshots.
  if (priceInputsOf(priceInputs_) == priceInputsOf(snapshots) && priceDay_ == dayStart)
    return false;
  priceInputs_ = snapshots;
  priceDay_ = dayStart;
  ++priceEvaluationCount_;
  auto price =
      priceTable_->dayValue(snapshots.value_or(std::vector<TokenRecordSnapshot>{}), dayStart);
  if (price == price_) return false;
  price_ = std::move(price);
  noteChange(at);
  return true;
}

bool ShadowFleetState::reanchorPrices(Instant dayStart, Instant at) {
  // A copy, because updatePrices takes a reference and assigns priceInputs_ while still using its
  // argument.
  const auto held = priceInputs_;
  return updatePrices(held, dayStart, at);
}

FleetSnapshot ShadowFleetState::applying(const FleetSnapshot& fleet) const {
  if (!limits_ && !price_ && health_.empty()) return fleet;
  FleetSnapshot out = fleet;
  // The sum moves when either side does: fleet revision 5 with three changes here gives 8.
  out.revision = fleet.revision.value_or(0) + revision_;  // unsigned: wraps
  out.changedAt = std::max(changedAt_.value_or(base::kDistantPast),
                           fleet.changedAt.value_or(base::kDistantPast));
  out.totals.today.apiValue = price_;
  out.totals.today.runCoverage.reset();
  out.totals.today.agentTimeClock.reset();
  out.totals.today.hourlyCoverage.reset();
  if (limits_) {
    out.limits = limits_->accounts;
    // With no tightest window here, the fleet's own stays.
    if (limits_->tightestLimitID) out.tightestLimitID = limits_->tightestLimitID;
  }
  out.health.insert(out.health.end(), health_.begin(), health_.end());
  out.reportingFrame.reset();
  return out;
}

}  // namespace oskel::engine
