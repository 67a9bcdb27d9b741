/*
 * Reduces a list of runs to the figures of a time window and marks how complete each figure is. A
 * frame does this for two adjacent 24-hour windows. Each reduction clips the coverage, picks the
 * runs that touch the window, measures them, and then repeats itself once per project and per
 * agent kind. The completeness worked out along the way ends up in every metric, where it decides
 * the "at least " wording and whether two figures may be compared.
 */
#include "engine/core/model/reporting_frame.h"

#include <algorithm>
#include <cmath>

namespace oskel::engine {

namespace {

// The windows clipped to `in`, those that overlap or touch merged, in time order.
std::vector<TimeInterval> joined(std::vector<TimeInterval> windows, const TimeInterval& in) {
  std::vector<TimeInterval> clipped;
  for (const TimeInterval& w : windows) {
    Instant s = std::max(w.start, in.start);
    Instant e = std::min(w.end(), in.end());
    if (!(e > s)) continue;  // outside, or only touching an edge
    clipped.push_back(TimeInterval{s, e - s});
  }
  // The merge below looks only at the last window it produced, so it depends on this order.
  std::sort(clipped.begin(), clipped.end(),
            [](const TimeInterval& a, const TimeInterval& b) { return a.start < b.start; });
  std::vector<TimeInterval> out;
  for (const TimeInterval& w : clipped) {
    if (!out.empty() && w.start <= out.back().end()) {
      // The later end wins, because a window may lie inside the one before it: 0 to 20 followed by
      // 5 to 8 must still end at 20.
      Instant e = std::max(out.back().end(), w.end());
      out.back().duration = e - out.back().start;
    } else {
      out.push_back(w);
    }
  }
  return out;
}

std::optional<Instant> startOf(const ReportingRun& r) {
  return r.startedAt ? r.startedAt : r.firstObservedAt;
}

std::optional<std::int64_t> wholeSeconds(double seconds) {
  // The upper bound is the first double too large for a 64-bit integer, and casting such a value
  // would be undefined. Fractions are dropped, so 59.9 gives 59.
  if (!std::isfinite(seconds) || seconds < 0 || seconds >= 9223372036854775808.0)
    return std::nullopt;
  return static_cast<std::int64_t>(std::floor(seconds));
}

}  // namespace

bool LifecycleMetric::complete() const {
  return amount && amount->quality == MeasureQuality::completeRecorded && recordingComplete &&
         allocationExact && sourceSetComplete;
}

std::optional<std::int64_t> LifecycleMetric::value() const {
  if (!amount) return std::nullopt;
  return amount->value;
}

std::string LifecycleMetric::prefix() const {
  // An absent amount also gives "", which is why `text` handles that case before it asks for a
  // prefix.
  return !amount || complete() ? "" : "at least ";
}

std::string LifecycleMetric::text(const std::function<std::string(std::int64_t)>& format) const {
  if (!amount) return "not recorded";
  return prefix() + format(amount->value);
}

std::optional<std::int64_t> LifecycleMetric::comparison(const LifecycleMetric& to, bool sameScope,
                                                        bool periodEnded) const {
  // The order matters: `complete` implies an amount, so the earlier figure's value is read only
  // after that check. Requiring it to be above 0 also rules out dividing by zero.
  if (metricScope != to.metricScope || !complete() || !to.complete() || to.amount->value <= 0 ||
      !sameScope || !periodEnded) {
    return std::nullopt;
  }
  // For example, 150 against 120 gives 1.25 - 1 = 25 percent, and 90 against 120 gives -25.
  double change = std::round(
      (static_cast<double>(amount->value) / static_cast<double>(to.amount->value) - 1.0) * 100.0);
  if (!std::isfinite(change) || std::fabs(change) >= 9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(change);
}

LifecycleResults LifecycleResults::reduce(
    const std::vector<ReportingRun>& runs, const TimeInterval& interval,
    const std::vector<TimeInterval>& coverage, bool continuousObservationProven,
    bool historyAvailable, const std::optional<std::vector<TimeInterval>>& provenCoverage,
    bool group, const std::string& scope) {
  const Instant windowStart = interval.start;
  const Instant windowEnd = interval.end();
  std::vector<TimeInterval> joinedCoverage = joined(coverage, interval);
  std::vector<TimeInterval> proven = joined(provenCoverage ? *provenCoverage : coverage, interval);
  // Coverage proves the window only if it joins into a single stretch equal to the whole of it;
  // any gap leaves two pieces or a shorter one. When no proven list is given, the ordinary
  // coverage is used in its place.
  bool continuous = continuousObservationProven && proven.size() == 1 && proven[0] == interval;

  // Distinct runs: the first of each id; unknown kinds drop out but their id counts as seen.
  std::vector<ReportingRun> distinct;
  std::vector<std::string> seen;
  for (const ReportingRun& r : runs) {
    if (std::find(seen.begin(), seen.end(), r.id) != seen.end()) continue;
    seen.push_back(r.id);
    if (r.client != AgentKind::unknown) distinct.push_back(r);
  }

  std::vector<ReportingRun> included;
  for (const ReportingRun& r : distinct) {
    std::optional<Instant> start = startOf(r);
    std::optional<Instant> end = r.endedAt       ? r.endedAt
                                 : r.observedEnd ? r.observedEnd
                                                 : r.knownThrough;
    // With neither an end nor a last known moment, the run cannot be placed in time and is left
    // out.
    if (!end) continue;
    if (start) {
      if (*start<windowEnd&& * end> windowStart && !(*end < *start)) included.push_back(r);
    } else if (*end >= windowStart && *end < windowEnd) {
      included.push_back(r);
    }
  }

  // This holds for an empty list as well, so a fully proven window without runs reports a complete
  // zero.
  bool exact = std::all_of(included.begin(), included.end(), [](const ReportingRun& r) {
    return r.startedAt && r.endedAt && !r.isLastKnown;
  });
  bool everythingProven = continuous && historyAvailable && exact;
  // With no runs and only partial coverage the counts read "at least 0"; with no coverage either,
  // they are absent and read "not recorded".
  bool anythingToSay = !included.empty() || everythingProven || !joinedCoverage.empty();

  std::int64_t endedCount = 0;
  double agentTime = 0;
  double longest = 0;
  std::vector<std::pair<Instant, int>> events;
  for (const ReportingRun& r : included) {
    std::optional<Instant> endSeen = r.endedAt ? r.endedAt : r.observedEnd;
    bool ended = endSeen && *endSeen >= windowStart && *endSeen < windowEnd;
    if (ended) ++endedCount;
    std::optional<Instant> start = startOf(r);
    // `observedEnd` counts a run as ended but does not measure it. A run that has neither
    // `endedAt` nor `knownThrough` adds to the counts and nothing to the times.
    std::optional<Instant> spanEnd = r.endedAt ? r.endedAt : r.knownThrough;
    if (!start || !spanEnd) continue;
    // The longest run is measured over its full length, while agent time takes only the part
    // inside the window. A 30-hour run that ended 2 hours into the window gives 108000 seconds
    // here and 7200 there.
    if (ended) longest = std::max(longest, std::max(0.0, *spanEnd - *start));
    Instant from = std::max(*start, windowStart);
    Instant to = std::min(*spanEnd, windowEnd);
    if (to - from > 0) {
      agentTime += to - from;
      events.emplace_back(from, +1);
      events.emplace_back(to, -1);
    }
  }
  // Ends before starts at equal times: a run ending as another starts does not overlap it.
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second < b.second;
  });
  std::int64_t running = 0;
  std::int64_t peak = 0;
  // Runs of 0 to 10, 5 to 15 and 10 to 20 give running totals of 1, 2, 1, 2, 1, 0 and a peak of 2.
  // Were starts sorted first, moment 10 would reach 3.
  for (const auto& e : events) {
    running += e.second;
    peak = std::max(peak, running);
  }

  // A run with only an end, in a window without coverage, still counts as a run but leaves the
  // time figures absent instead of 0.
  bool timed = anythingToSay && (!events.empty() || everythingProven || !joinedCoverage.empty());
  MeasureQuality quality =
      everythingProven ? MeasureQuality::completeRecorded : MeasureQuality::lowerBound;
  // All figures of one reduction share the same quality and flags. The scope text, such as
  // "runs|fleet", keeps `comparison` from setting different figures against each other.
  auto metric = [&](const char* name, std::optional<std::int64_t> v) {
    LifecycleMetric m;
    m.metricScope = std::string(name) + "|" + scope;
    if (v) m.amount = Amount{*v, quality};
    m.recordingComplete = continuous;
    m.allocationExact = exact;
    m.sourceSetComplete = historyAvailable;
    return m;
  };

  LifecycleResults out;
  out.interval = interval;
  out.runs =
      metric("runs", anythingToSay
                         ? std::optional<std::int64_t>(static_cast<std::int64_t>(included.size()))
                         : std::nullopt);
  out.ended =
      metric("ended", anythingToSay ? std::optional<std::int64_t>(endedCount) : std::nullopt);
  out.agentTime = metric("time", timed ? wholeSeconds(agentTime) : std::nullopt);
  out.peak = metric("peak", timed ? std::optional<std::int64_t>(peak) : std::nullopt);
  out.longestEnded = metric("longestEnded", timed ? wholeSeconds(longest) : std::nullopt);

  // The inner calls pass false for `group`, which ends the recursion after one level. Exactness is
  // judged again for each list, so one project can be complete while the fleet is only a lower
  // bound. Projects without an included run get no entry.
  if (group) {
    std::map<std::string, std::vector<ReportingRun>> byProject;
    std::map<AgentKind, std::vector<ReportingRun>> byClient;
    for (const ReportingRun& r : included) {
      byProject[r.project].push_back(r);
      byClient[r.client].push_back(r);
    }
    for (const auto& [project, list] : byProject) {
      out.byProject[project] =
          reduce(list, interval, coverage, continuousObservationProven, historyAvailable,
                 provenCoverage, false, "project:" + project);
    }
    for (const auto& [client, list] : byClient) {
      out.byClient[client] =
          reduce(list, interval, coverage, continuousObservationProven, historyAvailable,
                 provenCoverage, false, "client:" + std::string(toString(client)));
    }
  }
  return out;
}

std::optional<ReportingTokenResults> ReportingTokenResults::make(std::uint64_t generation,
                                                                 TokenIntervalResult current,
                                                                 TokenIntervalResult previous) {
  // The match is exact, so even a small gap or overlap between the two windows yields no result.
  if (previous.query.end != current.query.start) return std::nullopt;
  return ReportingTokenResults{generation, std::move(current), std::move(previous)};
}

ReportingFrame ReportingFrame::make(std::uint64_t generation, Instant asOf,
                                    const std::string& timeZoneID,
                                    const std::vector<ReportingRun>& runs,
                                    const std::vector<TimeInterval>& coverage,
                                    bool continuousObservationProven, bool historyAvailable,
                                    const std::optional<std::vector<TimeInterval>>& provenCoverage,
                                    std::optional<ReportingTokenResults> tokens) {
  ReportingFrame f;
  f.generation = generation;
  f.asOf = asOf;
  f.timeZoneID = timeZoneID;
  f.calendarID = "gregorian";
  // The windows are fixed spans of 86400 seconds, not calendar days. The time zone is stored but
  // does not shift them. With `asOf` at 172800, the current window runs from 86400 to 172800 and
  // the previous one from 0 to 86400.
  f.currentInterval = TimeInterval{asOf - 86400, 86400};
  f.previousInterval = TimeInterval{asOf - 172800, 86400};
  f.current =
      LifecycleResults::reduce(runs, f.currentInterval, coverage, continuousObservationProven,
                               historyAvailable, provenCoverage, true, "fleet");
  f.previous =
      LifecycleResults::reduce(runs, f.previousInterval, coverage, continuousObservationProven,
                               historyAvailable, provenCoverage, true, "fleet");
  f.tokens = std::move(tokens);
  return f;
}

}  // namespace oskel::engine
