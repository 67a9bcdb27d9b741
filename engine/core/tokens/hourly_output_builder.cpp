/*
 * Sums output into clock hours, per session and per day and model. The adding methods choose the
 * accumulators and pass each event to an `Accum`, whose `total` and `hours` are kept apart and may
 * differ. Sessions are filled only while no set of retained days is given; with a set, only its
 * days are filled. `partition` turns an accumulator into sorted hours for `sessionOutput` and
 * `dayOutput`.
 */
#include "engine/core/tokens/hourly_output_builder.h"

#include <algorithm>
#include <cmath>

#include "base/utf8.h"
#include "engine/core/tokens/token_arithmetic.h"

namespace oskel::engine {
namespace {

int compareSharedText(const std::optional<SharedText>& a, const std::optional<SharedText>& b) {
  return base::compareNfcCodePoints(a.value_or(""), b.value_or(""));
}

// Provider first (absent as the empty text), then model.
int compareModels(const TokenModelKey& a, const TokenModelKey& b) {
  if (int c = compareSharedText(a.providerID, b.providerID); c != 0) return c;
  return compareSharedText(a.modelID, b.modelID);
}

}  // namespace

// Hours are cut on Unix time, whatever `timeZoneID_` says: 7300 gives 7200, and `floor` takes -1
// to -3600, not to 0. A time that is not finite has no hour.
std::optional<Instant> HourlyOutputBuilder::hourStart(Instant t) {
  const double unix = t.unixSeconds();
  if (!std::isfinite(unix)) return std::nullopt;
  return Instant::fromUnixSeconds(std::floor(unix / 3600.0) * 3600.0);
}

void HourlyOutputBuilder::Accum::add(std::optional<std::int64_t> output, const TokenModelKey& model,
                                     std::optional<Instant> at,
                                     std::optional<OutputTimestampBasis> basis) {
  if (!output) return;
  // The total is raised before the checks below, so output without a time or basis counts here but
  // in no hour.
  addWrapping(total, *output);
  if (*output == 0 || !at || !basis) return;
  const auto start = hourStart(*at);
  if (!start) return;
  auto& amount = hours[HourKey{*start, model}][*basis];
  amount = wrappingAdd(amount, *output);
}

// Changes the hours and leaves `total` alone. A negative amount takes back an earlier one.
void HourlyOutputBuilder::Accum::addClock(std::int64_t output, const TokenModelKey& model,
                                          Instant at, OutputTimestampBasis basis) {
  const auto start = hourStart(at);
  if (!start) return;
  auto hour = hours.try_emplace(HourKey{*start, model}).first;
  auto& amount = hour->second[basis];
  amount = wrappingAdd(amount, output);
  // Amounts that cancel leave no trace: 50 and then -50 under one basis erases the basis, and then
  // the hour if no other basis remains.
  if (amount == 0) hour->second.erase(basis);
  if (hour->second.empty()) hours.erase(hour);
}

TokenOutputPartition HourlyOutputBuilder::Accum::partition() const {
  TokenOutputPartition p;
  p.total = total;
  for (const auto& [key, bases] : hours) {
    TokenOutputHour hour;
    hour.start = key.start;
    hour.model = key.model;
    // An hour's output is the sum over its bases, so 30 under one and 20 under another give 50.
    for (const auto& [basis, amount] : bases) hour.output = wrappingAdd(hour.output, amount);
    hour.bases = bases;
    p.hours.push_back(std::move(hour));
  }
  // Keys that compare equal, as an absent and an empty provider do, keep the order in which
  // `hours` yields them.
  std::stable_sort(p.hours.begin(), p.hours.end(),
                   [](const TokenOutputHour& a, const TokenOutputHour& b) {
                     if (a.start != b.start) return a.start < b.start;
                     return compareModels(a.model, b.model) < 0;
                   });
  return p;
}

HourlyOutputBuilder::HourlyOutputBuilder(std::string timeZoneID,
                                         std::optional<std::set<std::string>> retainedDays)
    : timeZoneID_(std::move(timeZoneID)), retainedDays_(std::move(retainedDays)) {}

bool HourlyOutputBuilder::accepts(const std::string& day) const {
  // An empty day is refused even when there is no set, and an empty set refuses every day.
  return !day.empty() && (!retainedDays_ || retainedDays_->contains(day));
}

void HourlyOutputBuilder::touch(const std::string& day, const TokenModelKey& model) {
  if (accepts(day)) changedKeys_.insert(HourlyDayKey{day, timeZoneID_, model});
}

void HourlyOutputBuilder::addClock(const TokenSessionKey& session, const std::string& day,
                                   const TokenModelKey& model, std::optional<std::int64_t> output,
                                   std::optional<Instant> at,
                                   std::optional<OutputTimestampBasis> basis) {
  // Runs before the amount is looked at, so a call without output still marks an accepted day and
  // model as changed.
  touch(day, model);
  if (!accepts(day) || !output || !at || !basis || *output == 0) return;
  if (!retainedDays_) {
    auto it = sessions_.try_emplace(session).first;
    it->second.addClock(*output, model, *at, *basis);
    // `try_emplace` may have just made this accumulator for a time that has no hour; it must not
    // stay behind as an empty session.
    if (it->second.hours.empty()) sessions_.erase(it);
  }
  auto it = days_.try_emplace(DayKey{day, model}).first;
  it->second.addClock(*output, model, *at, *basis);
  if (it->second.hours.empty()) days_.erase(it);
}

void HourlyOutputBuilder::addCompact(const TokenSessionKey& session, const std::string& day,
                                     const TokenModelKey& model, std::optional<std::int64_t> output,
                                     const std::map<Instant, std::int64_t>& hours) {
  // A null pointer means that this side takes no part: sessions when days are limited, the day
  // when it is not accepted.
  Accum* sessionAccum = nullptr;
  Accum* dayAccum = nullptr;
  if (!retainedDays_) {
    sessionAccum = &sessions_[session];
    if (output) addWrapping(sessionAccum->total, *output);
  }
  if (accepts(day)) {
    dayAccum = &days_[DayKey{day, model}];
    if (output) addWrapping(dayAccum->total, *output);
  }
  // Each hour lands under the assistant-message basis while the total keeps
  // the value the event stated.
  for (const auto& [start, amount] : hours) {
    for (Accum* accum : {sessionAccum, dayAccum}) {
      if (!accum) continue;
      accum->add(amount, model, start, OutputTimestampBasis::assistantMessage);
      // `add` has also raised the total, so the amount is taken off again. With a stated output of
      // 100 and hours of 60 and 30, the total goes 100, 160, 100, 130, 100, while the hours sum to
      // 90.
      addWrapping(accum->total, wrappingNegate(amount));
    }
  }
}

void HourlyOutputBuilder::add(const TokenSessionKey& session, const std::string& day,
                              const TokenModelKey& model, std::optional<std::int64_t> output,
                              std::optional<Instant> at,
                              std::optional<OutputTimestampBasis> basis) {
  // An event with an empty day still reaches its session, though no day entry.
  if (!retainedDays_) sessions_[session].add(output, model, at, basis);
  if (accepts(day)) days_[DayKey{day, model}].add(output, model, at, basis);
}

void HourlyOutputBuilder::retain(std::optional<std::set<std::string>> days) {
  retainedDays_ = std::move(days);
  if (!retainedDays_) return;
  // Session sums do not record the day they came from, so they cannot be narrowed and are dropped
  // whole. Lifting the limit later does not bring them back.
  sessions_.clear();
  std::erase_if(days_,
                [&](const auto& entry) { return !retainedDays_->contains(entry.first.day); });
}

std::vector<SessionHourlyOutput> HourlyOutputBuilder::sessionOutput() const {
  std::vector<SessionHourlyOutput> out;
  out.reserve(sessions_.size());
  for (const auto& [key, accum] : sessions_)
    out.push_back(SessionHourlyOutput{key, accum.partition()});
  // Sorted by storage root and then session, in NFC code point order, so the result does not lean
  // on the container's own order.
  std::stable_sort(
      out.begin(), out.end(), [](const SessionHourlyOutput& a, const SessionHourlyOutput& b) {
        if (int c = base::compareNfcCodePoints(a.key.storageRoot, b.key.storageRoot); c != 0)
          return c < 0;
        return base::compareNfcCodePoints(a.key.sessionID, b.key.sessionID) < 0;
      });
  return out;
}

std::vector<DayHourlyOutput> HourlyOutputBuilder::dayOutput() const {
  std::vector<DayHourlyOutput> out;
  out.reserve(days_.size());
  for (const auto& [key, accum] : days_)
    out.push_back(DayHourlyOutput{key.day, timeZoneID_, key.model, accum.partition()});
  std::stable_sort(out.begin(), out.end(), [](const DayHourlyOutput& a, const DayHourlyOutput& b) {
    if (int c = base::compareNfcCodePoints(a.day, b.day); c != 0) return c < 0;
    return compareModels(a.model, b.model) < 0;
  });
  return out;
}

TokenHourlyOutput withCacheCheckpoint(TokenHourlyOutput report,
                                      std::optional<std::string> checkpoint) {
  // An absent `checkpoint` clears one the report already carried.
  report.cacheCheckpoint = std::move(checkpoint);
  return report;
}

}  // namespace oskel::engine
