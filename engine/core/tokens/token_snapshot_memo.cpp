#include "engine/core/tokens/token_snapshot_memo.h"

#include <algorithm>

#include "engine/core/tokens/token_calendar.h"

namespace oskel::engine {

std::optional<TokenRecordSnapshot> TokenSnapshotMemo::reused(const std::string& key, Instant at,
                                                             bool hasLiveRows) const {
  if (hasLiveRows || hadLiveRows_ || !key_ || *key_ != key || !snapshot_) return std::nullopt;
  if (!(snapshot_->capturedAt <= at && at <= expiry_)) return std::nullopt;
  TokenRecordSnapshot copy = *snapshot_;
  copy.capturedAt = at;
  return copy;
}

void TokenSnapshotMemo::store(TokenRecordSnapshot snapshot, std::string key, double lookbackSeconds,
                              bool hasLiveRows) {
  // Valid until the first session still inside the look-back would leave it;
  // sessions already outside when the snapshot was taken do not limit it.
  Instant expiry = kDistantFuture;
  for (const auto& session : snapshot.sessions) {
    if (!session.lastEventAt) continue;
    const Instant leaves = *session.lastEventAt + lookbackSeconds;
    if (leaves >= snapshot.capturedAt) expiry = std::min(expiry, leaves);
  }
  snapshot_ = std::move(snapshot);
  key_ = std::move(key);
  hadLiveRows_ = hasLiveRows;
  expiry_ = expiry;
}

}  // namespace oskel::engine
