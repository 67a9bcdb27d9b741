/*
 * Finds the latest output time of a changing set of events, and how far that time can be relied
 * on. The plain accumulator counts events per time in ordered maps, so when a removal empties the
 * latest time the next lower key takes its place. The Codex accumulator hands timed events on to a
 * plain one and numbers arrivals itself, which lets it judge whether an untimed event leaves the
 * answer open. A removal has to repeat the time and basis of the addition, since the counts are
 * found again by those values.
 */
#include "engine/core/tokens/output_activity.h"

#include <algorithm>
#include <limits>

#include "engine/core/tokens/token_calendar.h"

namespace oskel::engine {
namespace {

std::size_t indexOf(OutputTimestampBasis basis) {
  return static_cast<std::size_t>(basis);
}

// The presence masks have 16 bits for ten bases, so an index must be checked against the basis
// count before it is shifted here.
std::uint16_t bit(std::size_t i) {
  return static_cast<std::uint16_t>(1u << i);
}

// Adds `d` to the count under `key`, dropping the entry when it reaches 0.
template <class Map, class Key>
void step(Map& map, const Key& key, std::int64_t d) {
  // A missing key starts at 0, so a removal that comes before its addition leaves -1, and the
  // addition then brings it to 0 and drops the entry.
  auto [it, inserted] = map.try_emplace(key, 0);
  it->second += d;
  if (it->second == 0) map.erase(it);
}

}  // namespace

bool isEstimatedOutputBasis(OutputTimestampBasis basis) {
  switch (basis) {
    case OutputTimestampBasis::lastAcceptedTokenEventFallback:
    case OutputTimestampBasis::nodeCreatedFallback:
    case OutputTimestampBasis::messageUpdatedFallback:
    case OutputTimestampBasis::messageCreatedColumnFallback:
    case OutputTimestampBasis::cachedEventBasisUnavailable:
      return true;
    default:
      return false;
  }
}

OutputBasisCounts::OutputBasisCounts(
    std::initializer_list<std::pair<OutputTimestampBasis, std::int64_t>> pairs) {
  for (const auto& [basis, count] : pairs) set(basis, count);
}

std::optional<std::int64_t> OutputBasisCounts::operator[](OutputTimestampBasis basis) const {
  const std::size_t i = indexOf(basis);
  // The range check has to come first: it guards the shift and the array access below it.
  if (i >= kOutputTimestampBasisCount || !(present_ & bit(i))) return std::nullopt;
  if (widePresent_ & bit(i)) return (*wide_)[i];
  return slots_[i];
}

void OutputBasisCounts::set(OutputTimestampBasis basis, std::optional<std::int64_t> count) {
  const std::size_t i = indexOf(basis);
  if (i >= kOutputTimestampBasisCount) return;
  // Decides where the count is kept: 32767 still goes into a slot, 32768 needs the wide array.
  const bool fits = count && *count >= std::numeric_limits<std::int16_t>::min() &&
                    *count <= std::numeric_limits<std::int16_t>::max();
  if (count && !fits) {
    present_ |= bit(i);
    // Copies of this object may point to the same wide array, so a shared one is cloned before the
    // write; otherwise their counts would change too.
    if (!wide_) {
      wide_ = std::make_shared<WideCounts>();
    } else if (wide_.use_count() > 1) {
      wide_ = std::make_shared<WideCounts>(*wide_);
    }
    (*wide_)[i] = *count;
    widePresent_ |= bit(i);
    slots_[i] = 0;
    return;
  }
  if (count) {
    present_ |= bit(i);
  } else {
    present_ &= static_cast<std::uint16_t>(~bit(i));
  }
  // Reached by small counts and by removals. In both cases an earlier wide value must stop being
  // read, and the array is let go once no basis needs it.
  widePresent_ &= static_cast<std::uint16_t>(~bit(i));
  if (widePresent_ == 0) wide_.reset();
  slots_[i] = count ? static_cast<std::int16_t>(*count) : 0;
}

std::vector<OutputTimestampBasis> OutputBasisCounts::keys() const {
  std::vector<OutputTimestampBasis> out;
  for (std::size_t i = 0; i < kOutputTimestampBasisCount; ++i) {
    if (present_ & bit(i)) out.push_back(static_cast<OutputTimestampBasis>(i));
  }
  return out;
}

std::vector<std::pair<OutputTimestampBasis, std::int64_t>> OutputBasisCounts::entries() const {
  std::vector<std::pair<OutputTimestampBasis, std::int64_t>> out;
  for (auto basis : keys()) out.emplace_back(basis, *(*this)[basis]);
  return out;
}

// Compares the counts as read, not the storage, because a wide array can still hold an old value
// of a basis that has since moved to its slot.
bool OutputBasisCounts::operator==(const OutputBasisCounts& other) const {
  if (present_ != other.present_) return false;
  for (auto basis : keys()) {
    if ((*this)[basis] != other[basis]) return false;
  }
  return true;
}

Json toJson(const OutputBasisCounts& v) {
  Json a = Json::array();
  for (const auto& [basis, count] : v.entries()) {
    a.push_back(std::string(toString(basis)));
    a.push_back(count);
  }
  return a;
}

void fromJson(const Json& j, OutputBasisCounts& out) {
  if (!j.is_array()) base::throwWrongType("an array of bases and counts", j);
  if (j.size() % 2 != 0) base::throwDecode("an array of bases and counts has an odd length");
  // Filled aside, so an element that fails to decode leaves `out` as it was.
  OutputBasisCounts counts;
  for (std::size_t i = 0; i < j.size(); i += 2) {
    OutputTimestampBasis basis{};
    fromJson(j[i], basis);
    std::int64_t count = 0;
    fromJson(j[i + 1], count);
    counts.set(basis, count);
  }
  out = std::move(counts);
}

void OutputActivityAccumulator::add(std::optional<std::int64_t> output, std::optional<Instant> at,
                                    std::optional<OutputTimestampBasis> basis, bool removing) {
  if (!output || *output < 1) return;
  const std::int64_t d = removing ? -1 : 1;
  // A time at or before kDistantPast is treated as no time at all.
  if (!at || !(*at > kDistantPast)) {
    unknown_ += d;
    return;
  }
  const Instant t = *at;
  step(clocks_, t, d);
  // Without a basis the time counts as an estimate, and no entry is made in the basis counts.
  if (!basis) {
    step(estimates_, t, d);
  } else {
    auto [it, inserted] = bases_.try_emplace(t);
    const std::int64_t count = (*it).second[*basis].value_or(0) + d;
    // A basis whose count returns to 0 is removed, because activity() names a basis only when it
    // is the single key left at that time.
    it->second.set(*basis, count == 0 ? std::nullopt : std::optional<std::int64_t>(count));
    if (it->second.empty()) bases_.erase(it);
    if (isEstimatedOutputBasis(*basis)) step(estimates_, t, d);
  }
  if (!removing) {
    if (!latest_ || !(t < *latest_)) latest_ = t;
  } else if (latest_ == t && !clocks_.contains(t)) {
    latest_ = clocks_.empty() ? std::nullopt : std::optional<Instant>(clocks_.rbegin()->first);
  }
}

std::optional<RecordedOutputActivity> OutputActivityAccumulator::activity(bool complete) const {
  if (unknown_ != 0 || !latest_) return std::nullopt;
  RecordedOutputActivity result;
  result.at = *latest_;
  // Only estimates at the latest time itself lower the quality; earlier ones have no effect.
  if (estimates_.contains(*latest_)) {
    result.quality = MeasureQuality::estimate;
  } else {
    result.quality = complete ? MeasureQuality::completeRecorded : MeasureQuality::lowerBound;
  }
  if (auto it = bases_.find(*latest_); it != bases_.end()) {
    auto keys = it->second.keys();
    if (keys.size() == 1) result.basis = keys.front();
  }
  return result;
}

void CodexOutputActivityAccumulator::add(std::int64_t output,
                                         const std::optional<CodexOutputClock>& clock,
                                         bool removing) {
  if (!clock || output < 1) return;
  std::uint64_t order = 0;
  if (!removing) {
    order = ++nextOrder_;
    orders_[clock->id] = order;
    if (!clock->at) {
      unknown_.insert(order);
      const auto known = clocks_.activity(false);
      // The untimed event may belong anywhere after the latest time known at its arrival, so that
      // time is stored as the boundary a later answer must exceed.
      const Instant boundary = known ? known->at : kDistantPast;
      unknownBoundaries_[order] = boundary;
      latestUnknownBoundary_ = std::max(boundary, latestUnknownBoundary_.value_or(kDistantPast));
      latestUnknown_ = order;
      return;
    }
  } else {
    auto it = orders_.find(clock->id);
    // An identifier that is not held ends here, so a second removal of the same event cannot lower
    // the counts again.
    if (it == orders_.end()) return;
    order = it->second;
    orders_.erase(it);
    if (!clock->at) {
      unknown_.erase(order);
      unknownBoundaries_.erase(order);
      // A maximum cannot be reduced by taking one value out, so it is built again from the
      // boundaries still held.
      latestUnknownBoundary_.reset();
      for (const auto& [o, boundary] : unknownBoundaries_) {
        latestUnknownBoundary_ = std::max(boundary, latestUnknownBoundary_.value_or(boundary));
      }
      if (latestUnknown_ == order) {
        latestUnknown_ =
            unknown_.empty() ? std::nullopt : std::optional<std::uint64_t>(*unknown_.rbegin());
      }
      return;
    }
  }
  clocks_.add(output, clock->at, clock->basis, removing);
  if (!removing) {
    known_.insert(order);
    latestKnown_ = order;
  } else {
    known_.erase(order);
    // Arrival numbers only grow, so the last element of the ordered set is the latest timed
    // arrival still held.
    if (latestKnown_ == order) {
      latestKnown_ = known_.empty() ? std::nullopt : std::optional<std::uint64_t>(*known_.rbegin());
    }
  }
}

std::optional<RecordedOutputActivity> CodexOutputActivityAccumulator::activity(
    bool complete) const {
  if (!latestKnown_) return std::nullopt;
  // Numbers start at 1, so 0 means no untimed event. Timed 1 followed by untimed 2 gives nothing;
  // a timed 3 gets past this check.
  if (!(latestUnknown_.value_or(0) < *latestKnown_)) return std::nullopt;
  auto result = clocks_.activity(complete);
  if (!result || result->quality == MeasureQuality::estimate) return std::nullopt;
  // Arriving later is not enough: with a boundary of 10 a latest time of 10 is refused and 20 is
  // accepted.
  if (!(result->at > latestUnknownBoundary_.value_or(kDistantPast))) return std::nullopt;
  return result;
}

}  // namespace oskel::engine
