/*
 * Merges the record files of a folder into a table that lives on between scans. Each scan lists
 * and filters the files, decodes those that changed, merges them by run key, ages out runs without
 * a file and trims the table. The result is copied and remembered before the sweep runs, so a file
 * deleted by the sweep still counts as present in that scan's answer. The maps of listed names,
 * decodings and first failures carry state from one scan to the next.
 */
#include "engine/sources/observed/observed_run_store.h"

#include <algorithm>

namespace oskel::engine {

std::optional<std::string> ObservedRunStore::Scan::notReadReason() const {
  if (notReadCount == 0) return std::nullopt;
  return "pipeline: " + std::to_string(notReadCount) +
         " record(s) not read (over 256 KiB or unreadable)";
}

std::optional<std::string> ObservedRunStore::Scan::reasons() const {
  std::optional<std::string> joined;
  auto add = [&](const std::string& text) { joined = joined ? *joined + "; " + text : text; };
  if (!readable) add("observed-runs directory unreadable");
  if (truncated) add("observed-runs directory over capacity");
  if (!rejected.empty()) add(std::to_string(rejected.size()) + " observed-run record(s) rejected");
  if (const auto notRead = notReadReason()) add(*notRead);
  return joined;
}

ObservedRunStore::Scan ObservedRunStore::scan(const std::string& directory, base::Instant now,
                                              bool cleanup, const OwnerIsDead& ownerIsDead) {
  // A repeated call returns here whatever its clean-up arguments are, so it neither reads nor
  // sweeps.
  if (memo_ && memo_->dir == directory && memo_->now == now) {
    ++counters_.memoizedScans;
    return memo_->scan;
  }
  ++scanOrdinal_;
  ++counters_.scans;

  const ObservedRunFolder::Listing listing = fm_.list(directory);
  // A missing folder counts as readable and empty, since no producer may have written yet. The
  // accepted table is left untouched, though this result shows none of it.
  if (listing.kind != ObservedRunFolder::Listing::Kind::listed) {
    Scan result;
    result.readable = listing.kind == ObservedRunFolder::Listing::Kind::missing;
    memo_ = Memo{directory, now, result};
    if (cleanup) sweep(directory, result, ownerIsDead, now);
    return result;
  }

  Scan result;
  std::vector<const ObservedRunFolder::Entry*> candidates;
  for (const ObservedRunFolder::Entry& e : listing.entries) {
    if (!e.name.ends_with(".json")) continue;
    // Tested before the file type, which is unknown when the properties could not be read. Entries
    // known not to be regular files are passed over without being counted.
    if (!e.propertiesRead) {
      ++result.notReadCount;
      continue;
    }
    if (!e.regular) continue;
    if (!e.size || *e.size < 0 || *e.size > maxFileBytes) {
      ++result.notReadCount;
      continue;
    }
    if (!e.modified) {
      ++result.notReadCount;
      continue;
    }
    candidates.push_back(&e);
  }
  counters_.filesListed += static_cast<std::int64_t>(candidates.size());
  // Filled before the cut to maxFiles, so files beyond the limit keep their decodings and stay
  // known to the sweep.
  lastListed_.clear();
  for (const auto* e : candidates) lastListed_.emplace(e->name, e->identity);
  std::erase_if(decodeMemo_, [&](const auto& item) { return !lastListed_.contains(item.first); });

  if (candidates.size() <= maxFiles) {
    std::sort(candidates.begin(), candidates.end(),
              [](const auto* a, const auto* b) { return a->name < b->name; });
  } else {
    // Over the limit the newest files win: of 600 files the 88 oldest are left out. The stable
    // sort keeps the listing order among equal times.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto* a, const auto* b) { return *a->modified > *b->modified; });
    candidates.resize(maxFiles);
    result.truncated = true;
  }

  std::map<std::string, ObservedRunRecord> perScan;
  std::set<std::string> refused;
  for (const ObservedRunFolder::Entry* e : candidates) {
    const auto memo = decodeMemo_.find(e->name);
    // Both time and size must match for the content to be taken as unchanged. The record still
    // joins perScan, otherwise its run would look as if its file had gone.
    if (memo != decodeMemo_.end() && memo->second.mtime == *e->modified &&
        memo->second.size == *e->size) {
      ++counters_.unchangedFilesSkipped;
      perScan.insert_or_assign(e->name, memo->second.record);
      continue;
    }
    const ObservedRunFolder::Read read = fm_.read(directory, e->name, maxFileBytes);
    if (read.kind == ObservedRunFolder::Read::Kind::unreadable) {
      ++result.notReadCount;
      continue;
    }
    ++counters_.filesRead;
    counters_.bytesRead += static_cast<std::int64_t>(read.data.size());
    // The size was checked at listing, but a file can grow before it is read.
    if (read.kind == ObservedRunFolder::Read::Kind::tooLarge) {
      ++result.notReadCount;
      decodeMemo_.erase(e->name);
      continue;
    }
    ObservedRunCodec::Result decoded = ObservedRunCodec::decode(read.data, now);
    if (auto* record = std::get_if<ObservedRunRecord>(&decoded)) {
      decodeMemo_.insert_or_assign(e->name, Decoded{*e->modified, *e->size, *record});
      perScan.insert_or_assign(e->name, std::move(*record));
    } else {
      const ObservedRunRejection rejection = std::get<ObservedRunRejection>(decoded);
      decodeMemo_.erase(e->name);
      ++counters_.recordsRejected;
      result.rejected.push_back(FileRejection{e->name, rejection});
      refused.insert(e->name);
      // try_emplace keeps the time of the first failure, so repeated failures do not push the
      // deletion back.
      if (rejection == ObservedRunRejection::undecodable)
        undecodableSince_.try_emplace(e->name, now);
    }
  }
  std::erase_if(undecodableSince_, [&](const auto& item) { return !refused.contains(item.first); });

  std::set<std::string> seen;
  for (auto& [file, record] : perScan) {
    std::string key = record.runKey();
    seen.insert(key);
    const auto it = accepted_.find(key);
    // An equal sequence is accepted again, which renews the time the file was last seen. perScan
    // runs in file-name order, so between two files with equal sequences the later name wins.
    if (it == accepted_.end() || it->second.record.sequence <= record.sequence) {
      ++counters_.recordsAccepted;
      accepted_.insert_or_assign(key, Accepted{record, file, true, now});
    } else {
      ++counters_.staleSequences;
      ++counters_.cacheServed;
      // An older sequence does not replace the record, but its file still proves that the run has
      // one.
      it->second.file = file;
      it->second.filePresent = true;
      it->second.fileLastSeen = now;
    }
  }
  for (auto it = accepted_.begin(); it != accepted_.end();) {
    if (seen.contains(it->first)) {
      ++it;
      continue;
    }
    it->second.filePresent = false;
    // At exactly 90 s the run stays; it goes once the gap is larger.
    it = now - it->second.fileLastSeen > fileGoneRetention ? accepted_.erase(it) : std::next(it);
  }
  if (accepted_.size() > maxRuns) {
    std::vector<std::map<std::string, Accepted>::iterator> order;
    for (auto it = accepted_.begin(); it != accepted_.end(); ++it) order.push_back(it);
    // Runs without a file go first, then those seen longest ago. Erasing from a map leaves the
    // other iterators in order valid.
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
      if (a->second.filePresent != b->second.filePresent) return !a->second.filePresent;
      return a->second.fileLastSeen < b->second.fileLastSeen;
    });
    const std::size_t excess = accepted_.size() - maxRuns;
    for (std::size_t i = 0; i < excess; ++i) accepted_.erase(order[i]);
  }

  result.records = accepted_;
  memo_ = Memo{directory, now, result};
  if (cleanup) sweep(directory, result, ownerIsDead, now);
  return result;
}

void ObservedRunStore::sweep(const std::string& directory, const Scan& scan,
                             const OwnerIsDead& ownerIsDead, base::Instant now) {
  // Ages are measured against local midnight, so a run that ended at 23:59 is old a minute later.
  const base::Instant dayStart = base::startOfLocalDay(base::localDayOf(now));
  std::vector<std::string> victims;
  for (const auto& [key, entry] : scan.records) {
    if (victims.size() >= maxSweepPerScan) break;
    if (!entry.filePresent) continue;
    const ObservedRunRecord& r = entry.record;
    if (r.phase == ObservedRunRecord::Phase::finished) {
      // Finished runs need no owner test. Unfinished ones are taken only if the caller supplied a
      // test and it reports the owner dead.
      if (r.endedAt.value_or(r.observedAt) < dayStart) victims.push_back(entry.file);
    } else if (ownerIsDead && ownerIsDead(r) && r.lastEventAt.value_or(r.observedAt) < dayStart) {
      victims.push_back(entry.file);
    }
  }
  for (const auto& [name, since] : undecodableSince_) {
    // Both loops fill the same list, so they share the limit of 8 files; what is left over waits
    // for a later scan.
    if (victims.size() >= maxSweepPerScan) break;
    if (now - since >= invalidRetention && lastListed_.contains(name)) victims.push_back(name);
  }
  for (const std::string& name : victims) {
    ++counters_.sweptFiles;
    const auto listed = lastListed_.find(name);
    if (listed == lastListed_.end()) continue;  // only files this folder listed are ever deleted
    (void)fm_.remove(directory, name, listed->second);
  }
}

}  // namespace oskel::engine
