#include "engine/core/tokens/token_log_scan_state.h"

namespace oskel::engine {

bool TokenLogScanState::cacheWriteDue(bool statesDiffer, bool changed,
                                      const std::set<std::string>& storedPaths, Instant now) {
  persistPaths_ = indexedPaths;
  if (statesDiffer || persistNeeded || changed) {
    persistNeeded = true;
  } else {
    if (!lastPersistedPaths_) lastPersistedPaths_ = storedPaths;
    persistNeeded = *lastPersistedPaths_ != indexedPaths;
  }
  if (!persistNeeded) return false;
  const double since = lastPersistAt ? now - *lastPersistAt : 0;
  return !lastPersistAt || since >= kPersistInterval ||
         (since >= kEagerPersistInterval && foldedBytesSincePersist > kEagerPersistBytes);
}

}  // namespace oskel::engine
