/*
 * Finds the rollout file that belongs to one thread id. Paths the owner already holds open are
 * preferred; without a match there, the dated day folders under the sessions root are walked
 * backwards from the current day, and the walk is charged to an ExecutionBudget. Running out of
 * budget is reported apart from finding nothing, so a caller can tell an unfinished search from a
 * real miss. A separate check asks whether a file at least as new as a known one lies in the
 * latest two day folders.
 */
#include <cstdio>
#include <limits>

#include "engine/sources/codex/codex_rollout_execution.h"

namespace oskel::engine {
namespace {

using CRE = CodexRolloutExecution;

// Sorts below any real date, so a file without a readable date loses to each dated one and ties
// with another undated one.
constexpr double kEarliestRolloutDate = -std::numeric_limits<double>::infinity();

double createdOf(const FileSystemFacade& fm, const std::string& path) {
  auto attributes = fm.attributesOfItem(path);
  return attributes && attributes->created ? attributes->created->sinceReference
                                           : kEarliestRolloutDate;
}

double modifiedOf(const FileSystemFacade& fm, const std::string& path) {
  auto attributes = fm.attributesOfItem(path);
  return attributes && attributes->modified ? attributes->modified->sinceReference
                                            : kEarliestRolloutDate;
}

}  // namespace

// The id must be followed by ".jsonl" at the very end or by "_" anywhere. With the id T,
// "x-T.jsonl" and "x-T_part.jsonl" bind, while "x-Ta.jsonl" does not. The comparison is
// case-sensitive.
bool CodexRolloutExecution::rolloutName(std::string_view name, std::string_view binds) {
  const std::string suffix = "-" + std::string(binds) + ".jsonl";
  if (name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix)
    return true;
  return name.find("-" + std::string(binds) + "_") != std::string_view::npos;
}

// Takes the 19 characters of a stamp such as "2025-01-02T03-04-05". Its fields are zero-padded and
// run from year to second, so comparing two stamps as text compares their times. A name without
// the prefix gives an empty stamp, which sorts before the others.
std::string CodexRolloutExecution::rolloutStamp(std::string_view name) {
  constexpr std::string_view prefix = "rollout-";
  if (!name.starts_with(prefix)) return {};
  return std::string(name.substr(prefix.size(), 19));
}

std::vector<std::string> CodexRolloutExecution::rolloutsInOpenPaths(
    const std::vector<std::string>& paths, const std::string& tid) {
  std::vector<std::string> out;
  for (const auto& p : paths) {
    if (p.find("/rollout-") == std::string::npos) continue;
    if (rolloutName(lastPathComponent(p), tid)) out.push_back(p);
  }
  return out;
}

std::optional<RolloutDirCache::Listing> CodexRolloutExecution::listRollouts(
    const std::string& in, const std::string& binding, const FileSystemFacade& fm,
    RolloutDirCache* dirs) {
  if (dirs != nullptr) return dirs->rollouts(in, binding, fm);
  auto names = fm.contentsOfDirectory(in, true);
  if (!names) return std::nullopt;
  RolloutDirCache::Listing out;
  // Counts each entry of the folder, not just the matching ones, because callers charge the budget
  // for the whole listing.
  out.listed = static_cast<std::int64_t>(names->size());
  for (const auto& n : *names) {
    if (rolloutName(n, binding)) out.names.push_back(n);
  }
  return out;
}

std::string CodexRolloutExecution::datedFolder(const std::string& sessionsRoot,
                                               const base::LocalDay& day) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d/%02d/%02d", day.year, day.month, day.day);
  return joinPath(sessionsRoot, buffer);
}

CRE::Cut CodexRolloutExecution::findRolloutCut(const std::string& sessionsRoot,
                                               const std::string& tid, base::Instant now,
                                               ExecutionBudget& budget, const FileSystemFacade& fm,
                                               RolloutDirCache* dirs) {
  base::LocalDay day = base::localDayOf(now);
  for (int i = 0; i < searchedDays; ++i, day = base::addDays(day, -1)) {
    // Charged even when the day has no folder, so a walk over empty days is bounded too.
    if (!budget.chargeEntries(1)) return {std::nullopt, true};
    const std::string folder = datedFolder(sessionsRoot, day);
    auto listing = listRollouts(folder, tid, fm, dirs);
    if (!listing) continue;
    if (!budget.chargeEntries(listing->listed)) return {std::nullopt, true};
    std::optional<std::string> kept;
    double keptDate = kEarliestRolloutDate;
    for (const auto& name : listing->names) {
      const double created = createdOf(fm, joinPath(folder, name));
      // The first name is taken whatever its date; after that only a strictly later creation wins,
      // so ties keep listing order.
      if (!kept || created > keptDate) {
        kept = name;
        keptDate = created;
      }
    }
    // The newest day folder with a match ends the search; creation dates are not compared across
    // days.
    if (kept) return {joinPath(folder, *kept), false};
  }
  return {std::nullopt, false};
}

// Answers true when in doubt: a refused charge or a failed listing counts as "maybe newer", which
// keeps the caller from relying on the path it has.
bool CodexRolloutExecution::newerGenerationOnDisk(const std::string& tid, const std::string& than,
                                                  const std::string& sessionsRoot,
                                                  ExecutionBudget& budget,
                                                  const FileSystemFacade& fm,
                                                  RolloutDirCache* dirs) {
  const std::string own = lastPathComponent(than);
  const std::string ownStamp = rolloutStamp(own);
  base::LocalDay day = base::localDayOf(base::now());
  for (int i = 0; i < 2; ++i, day = base::addDays(day, -1)) {
    const std::string folder = datedFolder(sessionsRoot, day);
    // An absent folder is a plain no. Testing for it first keeps it apart from a listing that
    // fails, which counts as yes.
    if (!fm.fileExists(folder)) continue;
    if (!budget.chargeEntries(1)) return true;
    auto listing = listRollouts(folder, tid, fm, dirs);
    if (!listing) return true;
    if (!budget.chargeEntries(listing->listed)) return true;
    for (const auto& name : listing->names) {
      // An equal stamp under another name counts as newer too, since the stamps alone cannot rank
      // the two files.
      if (name != own && !(rolloutStamp(name) < ownStamp)) return true;
    }
  }
  return false;
}

CRE::Location CodexRolloutExecution::locate(const std::string& tid,
                                            const std::vector<std::string>& ownerOpenPaths,
                                            const std::string& sessionsRoot,
                                            ExecutionBudget& budget, const FileSystemFacade& fm,
                                            RolloutDirCache* dirs) {
  auto candidates = rolloutsInOpenPaths(ownerOpenPaths, tid);
  if (candidates.empty()) {
    auto found = findRolloutCut(sessionsRoot, tid, base::now(), budget, fm, dirs);
    if (!found.url) return {std::nullopt, found.cut};
    candidates.push_back(*found.url);
  }
  std::size_t kept = 0;
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    const std::string a = rolloutStamp(lastPathComponent(candidates[kept]));
    const std::string b = rolloutStamp(lastPathComponent(candidates[i]));
    // The modification date is read only when the stamps are equal; if that ties as well, the
    // earlier candidate stays.
    const bool keptFirst =
        a < b || (a == b && modifiedOf(fm, candidates[kept]) < modifiedOf(fm, candidates[i]));
    if (keptFirst) kept = i;
  }
  return {candidates[kept], false};
}

}  // namespace oskel::engine
