/*
 * Counts what reads consumed and decides after a pass whether the cache is written now. The
 * decision also fixes the paths that persistStates writes, so it has to come first.
 */
#include "engine/core/tokens/token_log_scan_state.h"

#include <climits>

#include "engine/core/access/scan_work.h"

namespace oskel::engine {

void TokenLogScanState::countRead(std::int64_t bytesRead, std::int64_t lines) {
  diagnosticBytesRead += bytesRead;
  // Stops at INT64_MAX instead of overflowing; this relies on bytesRead not being negative.
  foldedBytesSincePersist = bytesRead + std::min(foldedBytesSincePersist, INT64_MAX - bytesRead);
  ScanWork::add(ScanWork::Counter::bytesRead, bytesRead);
  ScanWork::add(ScanWork::Counter::logBytesRead, bytesRead);
  diagnosticLinesAccepted += lines;
}

bool TokenLogScanState::cacheWriteDue(bool statesDiffer, bool changed,
                                      const std::set<std::string>& storedPaths, Instant now) {
  persistPaths_ = indexedPaths;
  // Once set, the need outlasts later quiet passes until a write succeeds.
  if (statesDiffer || persistNeeded || changed) {
    persistNeeded = true;
  } else {
    if (!lastPersistedPaths_) lastPersistedPaths_ = storedPaths;
    persistNeeded = *lastPersistedPaths_ != indexedPaths;
  }
  if (!persistNeeded) return false;
  // Failed attempts count too, so they also delay the next try.
  const double since = lastPersistAt ? now - *lastPersistAt : 0;
  return !lastPersistAt || since >= kPersistInterval ||
         (since >= kEagerPersistInterval && foldedBytesSincePersist > kEagerPersistBytes);
}

}  // namespace oskel::engine
