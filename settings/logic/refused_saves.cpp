/*
 * Keeps the refused saves, one per source, and drops each when its cause is gone. A refusal is
 * stored with its edit and the file's stamp; a later look replays the edits on a copy of the
 * settings whenever the stamp differs. The list is shared between threads under one lock, while
 * reading the file, running edits and telling the listener happen outside it.
 */
#include "settings/logic/refused_saves.h"

#include <algorithm>

#include "settings/logic/settings_log.h"

namespace oskel::settings {

RefusedSaves::RefusedSaves(std::string stateRoot) : root_(std::move(stateRoot)) {}

void RefusedSaves::Refused(const std::string& source, Edit edit,
                           const common::OskelSettings::SaveError& error) {
  {
    std::lock_guard hold(lock_);
    // Removing the old entry and adding the new one at the end keeps one per source and the newest
    // last, which Standing relies on.
    std::erase_if(entries_, [&](const Entry& e) { return e.Source == source; });
    entries_.push_back(
        Entry{source, std::move(edit), error, common::OskelSettings::StampOf(root_)});
  }
  // Called after the lock is released: the mutex is not recursive, so a listener that asks
  // Standing or Stands would otherwise block itself.
  Tell();
}

void RefusedSaves::Saved(const std::string& source) {
  bool gone = false;
  {
    std::lock_guard hold(lock_);
    gone = std::erase_if(entries_, [&](const Entry& e) { return e.Source == source; }) > 0;
  }
  if (gone) Tell();
}

// Works in three steps: copy the entries under the lock, try them without it, then take the lock
// again and merge the answers into whatever stands by then.
bool RefusedSaves::Recheck() {
  std::vector<Entry> entries;
  {
    std::lock_guard hold(lock_);
    entries = entries_;
  }
  // Taken before the file is read. If the file changes in between, the stored stamp is already out
  // of date and the next look tries again.
  const auto now = common::OskelSettings::StampOf(root_);
  // True for an empty list as well, so without refusals the file isn't read.
  if (std::all_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.Seen == now; }))
    return false;
  // Read once for every refusal, outside the lock: the file may be near
  // 1 MiB.
  common::SmallRead outcome = common::SmallRead::Missing;
  const auto file = common::OskelSettings::Load(root_, outcome);
  // A file held by another program says nothing yet; the next look reads it.
  if (outcome == common::SmallRead::Blocked) return false;
  struct Found {
    std::string Source;
    std::optional<common::OskelSettings::SaveError> Error;
  };
  std::vector<Found> found;
  for (const auto& entry : entries) {
    if (entry.Seen == now) continue;
    // A fresh copy per entry, so that one source's edit doesn't count towards the size of
    // another's.
    common::OskelSettings tried = file;
    std::optional<common::OskelSettings::SaveError> refused;
    try {
      entry.Change(tried);
      refused = tried.Refused(root_);
    } catch (...) {
      Log::Error("refused save recheck", std::current_exception());
      // An edit that throws has given no new answer, so the earlier error stands in for it.
      refused = entry.Error;
    }
    found.push_back({entry.Source, std::move(refused)});
  }
  bool changed = false;
  {
    std::lock_guard hold(lock_);
    for (const auto& f : found) {
      // Looked up by source, because positions may have shifted while the lock was free.
      auto it = std::find_if(entries_.begin(), entries_.end(),
                             [&](const Entry& e) { return e.Source == f.Source; });
      // Refused again or saved meanwhile: that answer is newer.
      if (it == entries_.end() || it->Seen == now) continue;
      if (!f.Error || !f.Error->Refused) {
        Log::Line("settings: the refused save of " + f.Source +
                  " would now be written; its notice goes");
        entries_.erase(it);
        changed = true;
        continue;
      }
      // Marks this state of the file as tried, even when the figures are the same and nobody is
      // told.
      it->Seen = now;
      if (it->Error != *f.Error) {
        it->Error = *f.Error;
        changed = true;
      }
    }
  }
  if (changed) Tell();
  return changed;
}

std::optional<common::OskelSettings::SaveError> RefusedSaves::Standing() const {
  std::lock_guard hold(lock_);
  if (entries_.empty()) return std::nullopt;
  return entries_.back().Error;
}

bool RefusedSaves::Stands(const std::string& source) const {
  std::lock_guard hold(lock_);
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& e) { return e.Source == source; });
}

// Call without holding the lock. A listener's exception is logged and goes no further, so it can't
// break off the save or recheck that led here.
void RefusedSaves::Tell() {
  if (!Changed) return;
  try {
    Changed();
  } catch (...) {
    Log::Error("refused saves changed", std::current_exception());
  }
}

}  // namespace oskel::settings
