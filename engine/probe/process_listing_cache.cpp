#include "engine/probe/process_listing_cache.h"

#include <algorithm>

namespace oskel::engine::probe {

double ProcessListingCache::spreadOf(std::int32_t pid) {
  // SplitMix64's finaliser.
  std::uint64_t z =
      static_cast<std::uint64_t>(static_cast<std::uint32_t>(pid)) + 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  return static_cast<double>(z >> 11) / 9007199254740992.0;
}

void ProcessListingCache::begin(const std::vector<std::pair<std::int32_t, std::uint64_t>>& listed,
                                double now) {
  std::lock_guard<std::mutex> g(lock_);
  // Into the last listing's room: a listing of a thousand pids would
  // otherwise take and give back that room every time.
  listed_.assign(listed.begin(), listed.end());
  if (!std::is_sorted(listed_.begin(), listed_.end())) std::sort(listed_.begin(), listed_.end());
  now_ = now;
}

std::uint64_t ProcessListingCache::tokenOf(std::int32_t pid) const {
  auto it = std::lower_bound(listed_.begin(), listed_.end(), pid,
                             [](const auto& entry, std::int32_t p) { return entry.first < p; });
  return it == listed_.end() || it->first != pid ? 0 : it->second;
}

double ProcessListingCache::dueAfter(std::int32_t pid, double age, double now) const {
  if (age < options_.youngSeconds) return now;  // read again at the next listing
  return now + options_.refreshSeconds * (0.75 + 0.5 * spreadOf(pid));
}

bool ProcessListingCache::known(std::int32_t pid, std::uint64_t token, Facts& out) const {
  std::lock_guard<std::mutex> g(lock_);
  auto it = entries_.find(pid);
  if (it == entries_.end()) return false;
  const Entry& e = it->second;
  if (!(now_ < e.dueAt) || !holdsButForTime(e, token)) return false;
  out = e.facts;
  return true;
}

bool ProcessListingCache::holdsButForTime(const Entry& e, std::uint64_t token) const {
  if (e.token != token || now_ < e.firstSeen) return false;
  if (e.facts.statRead && e.facts.ppid > 0) {
    // The parent must be the one it was read with, and not known to have
    // exited: children pass to another parent as theirs exits.
    if (tokenOf(e.facts.ppid) != e.parentToken) return false;
    auto parent = entries_.find(e.facts.ppid);
    if (parent != entries_.end() && parent->second.facts.statRead &&
        !parent->second.facts.running && !parent->second.facts.kernelThread)
      return false;
  }
  return true;
}

std::optional<std::uint64_t> ProcessListingCache::dueRun(std::int32_t pid, std::uint64_t token,
                                                         Facts& out) const {
  std::lock_guard<std::mutex> g(lock_);
  auto it = entries_.find(pid);
  if (it == entries_.end()) return std::nullopt;
  const Entry& e = it->second;
  if (!e.runNanos || !e.facts.statRead || !holdsButForTime(e, token)) return std::nullopt;
  if (e.facts.ppid > 0) {
    // A parent read in full is read again once it has run (and so once it
    // has exited); one known by its owner only would not tell.
    auto parent = entries_.find(e.facts.ppid);
    if (parent == entries_.end() || !parent->second.facts.statRead) return std::nullopt;
  }
  out = e.facts;
  return e.runNanos;
}

bool ProcessListingCache::renew(std::int32_t pid, std::uint64_t token, double age) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = entries_.find(pid);
  if (it == entries_.end() || it->second.token != token) return false;
  Entry& e = it->second;
  if (!e.facts.running) age = std::max(age, options_.youngSeconds);
  e.dueAt = dueAfter(pid, age, now_);
  return true;
}

void ProcessListingCache::keep(std::int32_t pid, std::uint64_t token, Facts facts, double age,
                               std::optional<std::uint64_t> runNanos) {
  std::lock_guard<std::mutex> g(lock_);
  Entry& e = entries_[pid];
  if (e.token != token || e.firstSeen > now_) e.firstSeen = now_;
  e.token = token;
  if (age < 0) age = now_ - e.firstSeen;
  e.parentToken = facts.statRead && facts.ppid > 0 ? tokenOf(facts.ppid) : 0;
  // A kernel thread or an exited process runs no other program: only its
  // refresh time brings it back.
  if (facts.statRead && !facts.running) age = std::max(age, options_.youngSeconds);
  e.facts = std::move(facts);
  e.dueAt = dueAfter(pid, age, now_);
  e.runNanos = e.facts.statRead ? runNanos : std::nullopt;
}

void ProcessListingCache::refresh(std::int32_t pid, const Facts& facts, double age, double now) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = entries_.find(pid);
  if (it == entries_.end()) return;
  Entry& e = it->second;
  if (!e.facts.statRead || !facts.statRead || e.facts.startTicks != facts.startTicks) return;
  // A read before the current listing began must not make its facts look
  // newer than that listing's.
  if (now < now_) return;
  e.parentToken = facts.ppid > 0 ? tokenOf(facts.ppid) : 0;
  e.facts = facts;
  e.dueAt = dueAfter(pid, age, now);
}

std::optional<std::string> ProcessListingCache::keptName(std::int32_t pid, std::int64_t startTicks,
                                                         const std::string& comm) const {
  std::lock_guard<std::mutex> g(lock_);
  auto it = entries_.find(pid);
  if (it == entries_.end()) return std::nullopt;
  const Facts& f = it->second.facts;
  if (!f.statRead || f.startTicks != startTicks || f.comm != comm || f.name.empty())
    return std::nullopt;
  return f.name;
}

void ProcessListingCache::end() {
  std::lock_guard<std::mutex> g(lock_);
  std::erase_if(entries_, [&](const auto& kv) { return tokenOf(kv.first) == 0; });
}

std::size_t ProcessListingCache::size() const {
  std::lock_guard<std::mutex> g(lock_);
  return entries_.size();
}

}  // namespace oskel::engine::probe
