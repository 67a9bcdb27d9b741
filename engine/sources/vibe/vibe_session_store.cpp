/*
 * Turns one session's files into an outcome, a step at a time. A changed CURRENT file starts a
 * load into the loading fields: first the manifest, which names the other two files, then the
 * projection state, then the runtime state. When the three are there they move together into the
 * committed fields, and the journal is read from those. An early return in the middle of a load
 * mostly keeps the parts already read, so the next refresh carries on from there.
 */
#include "engine/sources/vibe/vibe_session_store.h"

namespace oskel::engine {
namespace {

using Read = VibeFixedRead::Kind;
using Outcome = VibeSessionStore::Outcome;

}  // namespace

// The id is moved out before the whole object is replaced by a fresh one. This clears the stamps
// and journalPath too, so callers save a stamp they still need and call forgetJournal first.
void VibeSessionStore::reset() {
  std::string id = std::move(sessionID);
  *this = VibeSessionStore(std::move(id));
}

// The reader keeps its state by path, so this has to run while journalPath still names the old
// journal.
void VibeSessionStore::forgetJournal(VibeJournalReader& reader) {
  if (journalPath) reader.states.erase(*journalPath);
}

Outcome VibeSessionStore::refresh(const std::string& root, VibeJournalReader& reader,
                                  VibeScanBudget& budget) {
  const std::string sessionFolder = root + "/unified/" + sessionID;
  const std::string pointerPath = sessionFolder + "/CURRENT";

  const RuntimeFileStamp::Probe probe = RuntimeFileStamp::probe(pointerPath);
  if (probe.kind == RuntimeFileStamp::Probe::Kind::missing) {
    forgetJournal(reader);
    reset();
    return Outcome::none();
  }
  if (probe.kind == RuntimeFileStamp::Probe::Kind::failed) return Outcome::failed(false);
  const RuntimeFileStamp stamp = *probe.stamp;

  // The file is read again only if its stamp matches neither the pointer last settled nor the one
  // being loaded. Both stamps start empty, so the first refresh reads it.
  if (stamp != pointerStamp && stamp != loadingStamp) {
    const VibeFixedRead read = vibeReadFile(pointerPath, VibeCurrentPointer::kMaxBytes, budget);
    // No stamp is recorded on these returns, so the next refresh tries the read again.
    if (read.kind == Read::refused || read.kind == Read::absent) return Outcome::gap();
    if (read.kind == Read::unreadable) return Outcome::failed(false);
    std::optional<VibeCurrentPointer> parsed;
    if (read.kind == Read::bytes) parsed = VibeCurrentPointer::parse(read.data, sessionID);
    if (!parsed) {
      forgetJournal(reader);
      reset();
      // Set again after the reset cleared it. Without it a malformed pointer would be read on each
      // refresh.
      pointerStamp = stamp;
      return Outcome::none();
    }
    if (parsed == pointer) {
      pointerStamp = stamp;
    } else {
      loading = std::move(parsed);
      loadingStamp = stamp;
      // Parts read for another generation must not be mixed with the new pointer.
      loadingManifest.reset();
      loadingSeed.reset();
      runtimeScan = VibeRuntimeStateScan();
    }
  }

  if (loading) {
    const std::string generationFolder = sessionFolder + "/generations/" + loading->generation;
    // A part that is malformed discards the store; the stamp keeps the same
    // pointer from being loaded again until it changes.
    auto discard = [&]() {
      const std::optional<RuntimeFileStamp> seen = loadingStamp;
      forgetJournal(reader);
      reset();
      pointerStamp = seen;
      return Outcome::none();
    };
    if (!loadingManifest) {
      const VibeFixedRead read =
          vibeReadFile(generationFolder + "/manifest.json", VibeManifest::kMaxBytes, budget);
      if (read.kind == Read::refused) return Outcome::gap();
      // Dropping the loading stamp makes the pointer count as changed next time, so a generation
      // whose files are not written yet is looked up afresh. The committed generation stays in
      // place.
      if (read.kind == Read::absent) {
        loading.reset();
        loadingStamp.reset();
        return Outcome::gap();
      }
      if (read.kind == Read::unreadable) return Outcome::failed(false);
      std::optional<VibeManifest> m;
      if (read.kind == Read::bytes) m = VibeManifest::parse(read.data, sessionID, *loading);
      if (!m) return discard();
      loadingManifest = std::move(m);
    }
    if (!loadingSeed) {
      const VibeFixedRead read =
          vibeReadFile(generationFolder + "/" + loadingManifest->projectionPath,
                       VibeEnvelope::kMaxProjectionBytes, budget);
      if (read.kind == Read::refused) return Outcome::gap();
      if (read.kind == Read::absent) {
        loading.reset();
        loadingStamp.reset();
        return Outcome::gap();
      }
      if (read.kind == Read::unreadable) return Outcome::failed(false);
      std::optional<VibeEnvelope> e;
      if (read.kind == Read::bytes) e = VibeEnvelope::parseProjectionState(read.data, sessionID);
      if (!e) return discard();
      loadingSeed = std::move(e);
    }
    // The scan is a member, so a pending one keeps its progress for the next refresh.
    const VibeRuntimeStateScan::Result scanned =
        runtimeScan.refresh(generationFolder + "/" + loadingManifest->runtimeStatePath, budget);
    if (scanned.kind == VibeRuntimeStateScan::Result::Kind::unreadable)
      return Outcome::failed(false);
    if (scanned.kind == VibeRuntimeStateScan::Result::Kind::pending) return Outcome::gap();
    // Must come before journalPath is replaced below, or the old journal's state would stay in the
    // reader.
    forgetJournal(reader);
    pointer = std::move(loading);
    pointerStamp = loadingStamp;
    manifest = std::move(loadingManifest);
    seed = std::move(loadingSeed);
    // Cleared first because the scan may end without facts, and the last generation's identity
    // must not carry over.
    identity.reset();
    callbacks.reset();
    if (scanned.facts) {
      identity = scanned.facts->identity(sessionID);
      callbacks = scanned.facts->pendingCallbacks();
    }
    // The journal path is relative to the session folder, whereas the projection and runtime paths
    // are relative to the generation folder.
    journalPath = sessionFolder + "/" + manifest->journalPath;
    loading.reset();
    loadingStamp.reset();
    loadingManifest.reset();
    loadingSeed.reset();
    runtimeScan = VibeRuntimeStateScan();
  }

  if (!manifest || !journalPath || !identity || *identity == VibeRuntimeFacts::Identity::subagent) {
    return Outcome::none();
  }
  const std::optional<VibeJournalReader::FileState> state =
      reader.refresh(*journalPath, manifest->firstSequence, seed, callbacks, budget);
  if (!state) return reader.lastReadFailed ? Outcome::failed(true) : Outcome::gap();
  // Tested before the read failure, so a rejected journal gives none even when the last read
  // failed as well.
  if (state->rejected) return Outcome::none();
  if (reader.lastReadFailed) return Outcome::failed(true);
  if (state->caughtUp) return Outcome::folded(state->fold);
  return Outcome::gap();
}

}  // namespace oskel::engine
