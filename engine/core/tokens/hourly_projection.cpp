/*
 * Joins two sources of figures into publishable entries: totals come from the caller's counts,
 * hours from the live builder. The day step drains the builder's changed keys and edits the held
 * entries in place, so its result depends on what earlier calls left there. The session step keeps
 * nothing and builds its list anew on each call.
 */
#include "engine/core/tokens/hourly_projection.h"

#include <algorithm>
#include <tuple>

namespace oskel::engine {

std::set<HourlyDayKey> HourlyProjection::updateDays(HourlyOutputBuilder& known,
                                                    std::vector<DayHourlyOutput>& days,
                                                    const DayModels& dayModels,
                                                    const std::string& zone, bool full) {
  const auto& retained = known.retainedDays();
  // This empties the builder's set, so the returned keys are the only remaining record of what
  // changed.
  std::set<HourlyDayKey> changed = known.takeChangedKeys();
  if (full) {
    // Held entries are included so that those whose day or totals have gone are visited and
    // removed. After a zone change the same day and model may be listed under both the old and the
    // new zone.
    for (const DayHourlyOutput& entry : days)
      changed.insert(HourlyDayKey{entry.day, entry.timeZoneID, entry.model});
    for (const auto& [day, models] : dayModels) {
      if (retained ? !retained->contains(day) : day.empty()) continue;
      for (const auto& [model, totals] : models) changed.insert(HourlyDayKey{day, zone, model});
    }
  }
  std::map<std::pair<std::string, TokenModelKey>, std::vector<TokenOutputHour>> builtHours;
  for (DayHourlyOutput& built : known.dayOutput())
    builtHours.emplace(std::pair(built.day, built.model), std::move(built.partition.hours));
  for (const HourlyDayKey& key : changed) {
    // The zone is left out of the match, so an entry of an earlier zone is replaced, not doubled.
    // The search runs afresh for each key because erasing and appending invalidate iterators.
    const auto found = std::find_if(days.begin(), days.end(), [&](const DayHourlyOutput& entry) {
      return entry.day == key.day && entry.model == key.model;
    });
    const TokenFieldTotals* totals = nullptr;
    if (const auto models = dayModels.find(key.day); models != dayModels.end())
      if (const auto it = models->second.find(key.model); it != models->second.end())
        totals = &it->second;
    if ((retained && !retained->contains(key.day)) || !totals) {
      if (found != days.end()) days.erase(found);
      continue;
    }
    DayHourlyOutput entry{key.day, zone, key.model, TokenOutputPartition{totals->output, {}}};
    // A counted key without built hours keeps its total and gets an empty hour list. The hours are
    // copied because two keys differing only in zone can both need them.
    if (const auto hours = builtHours.find(std::pair(key.day, key.model));
        hours != builtHours.end())
      entry.partition.hours = hours->second;
    if (found != days.end())
      *found = std::move(entry);
    else
      days.push_back(std::move(entry));
  }
  return changed;
}

std::vector<SessionHourlyOutput> HourlyProjection::sessions(
    const HourlyOutputBuilder& known,
    const std::vector<std::pair<TokenSessionKey, TokenFieldTotals::Amount>>& totals) {
  std::map<TokenSessionKey, std::vector<TokenOutputHour>> hoursBySession;
  for (SessionHourlyOutput& built : known.sessionOutput())
    hoursBySession.emplace(built.key, std::move(built.partition.hours));
  std::vector<SessionHourlyOutput> out;
  out.reserve(totals.size());
  // The counted sessions decide the result: a session known only to the builder is left out, and
  // one without hours still appears with its total.
  for (const auto& [key, output] : totals) {
    const auto hours = hoursBySession.find(key);
    out.push_back(SessionHourlyOutput{
        key,
        TokenOutputPartition{output, hours == hoursBySession.end() ? std::vector<TokenOutputHour>{}
                                                                   : hours->second}});
  }
  // Keys equal in both root and id, such as those of different agents, keep their order from
  // `totals`.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return std::tie(a.key.storageRoot, a.key.sessionID) <
           std::tie(b.key.storageRoot, b.key.sessionID);
  });
  return out;
}

}  // namespace oskel::engine
