// The clock replay: a rollout restored from a cache written before its usage
// carried event clocks is read a second time, without counting anything, and
// its stored usage takes the clocks and workspace tags of that reading when
// the two agree delta for delta. Only one file is replayed at a time; a
// replay may span many scans and shares each scan's byte budget.

#include <algorithm>

#include "engine/sources/tokens/codex/codex_token_record_source.h"

namespace oskel::engine {

void CodexTokenRecordSource::dropClockReplay(const std::string& path) {
  clockBackfills.erase(path);
  if (activeClockReplay_ && activeClockReplay_->path == path) activeClockReplay_.reset();
}

bool CodexTokenRecordSource::replayClocks(const Probe& probe, TokenScanBudget& budget, Instant now,
                                          const CodexBaselineResolver& resolver) {
  const std::string& path = probe.path;
  const auto storedIt = files.find(path);
  if (storedIt == files.end() || !probe.meta || !fileIsSettled(storedIt->second, probe))
    return false;
  if (activeClockReplay_ && activeClockReplay_->path != path) return false;
  ClockReplay replay =
      activeClockReplay_ ? std::move(*activeClockReplay_) : ClockReplay{path, {}, {}, {}, 0, false};
  activeClockReplay_.reset();
  CodexRolloutFileState& stored = storedIt->second;
  bool changed = false;
  const auto park = [&] {
    if (clockBackfills.contains(path)) activeClockReplay_ = std::move(replay);
  };

  const std::int64_t from =
      replay.state.resumeState ? replay.state.resumeState->offset : replay.state.committedOffset;
  const std::int64_t maxShare = std::max(budget.bytesLeft / 2, kMinShare);
  const auto grant = budget.admit(std::max<std::int64_t>(1, probe.meta->size - from), maxShare);
  if (!grant) {
    park();
    return false;
  }
  const auto signature = TokenLogFileSignature::read(probe.rawPath);
  ++diagnosticSignatureReads;
  if (signature != stored.signature) {
    // Changed since it was restored: the normal reading takes over.
    clockBackfills.erase(path);
    return false;
  }

  // A read that fails part-way is taken again from the same place, so what
  // its lines matched is counted only when the read succeeds.
  const std::size_t matchedBefore = replay.matched;
  const bool disagreedBefore = replay.disagrees;
  const ClockReplayDrain drain = [&](CodexRolloutFileState& fresh) {
    auto& deltas = stored.deltas.mutableRows();
    for (const CodexUsageDelta& d : fresh.deltas.rows()) {
      const std::size_t i = replay.matched++;
      if (i >= deltas.size() || replay.disagrees || !(d == deltas[i])) {
        replay.disagrees = true;
        continue;
      }
      replay.clocks.push_back(d.packedClock);
      replay.workspaces.push_back(d.workspaceTag);
      if (deltas[i].reasoningPresence == 0 && d.reasoningPresence == 1) {
        deltas[i].reasoningValue = d.reasoningValue;
        deltas[i].reasoningPresence = 2;  // until the replay is settled
      }
    }
    fresh.deltas = CompactDeltas();
  };
  const ScanOutcome outcome =
      scanFile(probe.rawPath, replay.state, signature, replay.state.signature.has_value(), *grant,
               calendar_, false, std::nullopt, nullptr, "", now, resolver, &drain);
  if (outcome.unreadable) {
    replay.matched = matchedBefore;
    replay.disagrees = disagreedBefore;
    replay.clocks.resize(std::min(replay.clocks.size(), matchedBefore));
    replay.workspaces.resize(std::min(replay.workspaces.size(), matchedBefore));
    park();
    return false;
  }
  diagnosticBytesRead += outcome.bytesRead;
  diagnosticLinesAccepted += outcome.lines;
  replay.state.caughtUp = outcome.caughtUp;
  if (outcome.caughtUp && !replay.state.hasUnresolvedForkBaseline &&
      !replay.state.pendingSubagentLines) {
    auto& deltas = stored.deltas.mutableRows();
    if (!replay.disagrees && replay.matched == deltas.size()) {
      // Out of the aggregates first: the merge folds the file again, and
      // the clock index files its requests under their new clocks.
      aggregates.detachMerged(path, files, hourlyEnabled);
      for (std::size_t i = 0; i < deltas.size(); ++i) {
        deltas[i].packedClock = replay.clocks[i];
        deltas[i].workspaceTag = replay.workspaces[i];
        deltas[i].finishReasoningReplay(true);
      }
      stored.workspaceTable = replay.state.workspaceTable;
      stored.currentUsageWorkspaceTag = replay.state.currentUsageWorkspaceTag;
      bumpFileEpoch(path);
      changed = true;
    } else {
      for (CodexUsageDelta& d : deltas) d.finishReasoningReplay(false);
      clockBackfillRejected.insert(path);
    }
    clockBackfills.erase(path);
  }
  park();
  return changed;
}

}  // namespace oskel::engine
