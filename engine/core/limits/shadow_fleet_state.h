#pragma once
// The part of the fleet picture that does not come from scanning agents:
// the user's usage limits, the health of the limit sources and the API-price
// value of today's token use. The engine store feeds it limit snapshots and
// the day's token snapshots and lays it over every fleet snapshot it hands
// out. It counts its own revisions and change time, so that a change of
// limits or prices alone moves the fleet snapshot's revision and time.
// A plain value; its owner serialises every call.

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/core/limits/api_price_table.h"
#include "engine/core/limits/limit_policy.h"
#include "engine/core/model/fleet_snapshot.h"

namespace oskel::engine {

class ShadowFleetState {
 public:
  // Without a price table, prices are off.
  explicit ShadowFleetState(std::optional<APIPriceTable> priceTable = std::nullopt);

  // True when the accounts, the tightest window or the health changed; a
  // moved deadline alone is no change, but the snapshot is kept all the same.
  bool updateLimits(const LimitPolicySnapshot& limits, const std::vector<SourceHealth>& health,
                    Instant at);
  // Prices the day again only when the day or the kind and day record of the
  // token snapshots changed; true when the price changed.
  bool updatePrices(const std::optional<std::vector<TokenRecordSnapshot>>& snapshots,
                    Instant dayStart, Instant at);
  bool reanchorPrices(Instant dayStart, Instant at);

  FleetSnapshot applying(const FleetSnapshot& fleet) const;

  std::uint64_t priceEvaluationCount() const { return priceEvaluationCount_; }
  std::uint64_t revision() const { return revision_; }
  const std::optional<Instant>& changedAt() const { return changedAt_; }
  const std::optional<APIValue>& price() const { return price_; }

 private:
  struct PriceInput {
    AgentKind kind = AgentKind::unknown;
    std::optional<DailyTokenRecord> today;
    bool operator==(const PriceInput&) const = default;
  };
  static std::optional<std::vector<PriceInput>> priceInputsOf(
      const std::optional<std::vector<TokenRecordSnapshot>>& snapshots);
  void noteChange(Instant at);

  std::optional<LimitPolicySnapshot> limits_;
  std::optional<APIValue> price_;
  std::vector<SourceHealth> health_;
  std::optional<std::vector<TokenRecordSnapshot>> priceInputs_;
  std::optional<Instant> priceDay_;
  std::uint64_t priceEvaluationCount_ = 0;
  std::optional<APIPriceTable> priceTable_;
  std::uint64_t revision_ = 0;  // wraps at 2^64
  std::optional<Instant> changedAt_;
};

}  // namespace oskel::engine
