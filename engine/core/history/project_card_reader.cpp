/*
 * Answers two questions from the run history: what one project's runs add up to, and which
 * projects come on one page of a list ordered by last activity. The lifetime path pages through a
 * project's runs inside one transaction, feeds each row to an accumulator and turns its totals
 * into facts. The album path runs a single grouped statement and matches its rows with the
 * identities the caller passed. Both hold the same mutex, look in their own cache first, and store
 * with an answer the next instant at which it must be read again.
 */
#include "engine/core/history/project_card_reader.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/json.h"
#include "base/utf8.h"
#include "engine/core/history/history_completion.h"

namespace oskel::engine {
namespace {

using V = HistorySQLValue;

constexpr double kTwoTo63 = 9223372036854775808.0;

// The page statement's fixed part; a continuation clause follows directly.
constexpr const char* kRunPageBase =
    "SELECT run_id,started_us,ended_us,first_observed_us,terminal_observed_us,\n"
    "    finish_reason,compat_display_json,client,\n"
    "    json_extract(structural_json,'$.compatibilityClockBits')\n"
    "FROM invocations INDEXED BY invocations_project_start\n"
    "WHERE project_id=? ";
// The limit must equal kRunPage, because a page shorter than that is taken as the last one. SQLite
// sorts null starts first in ascending order, and the run id breaks ties, so each run has one
// fixed place to continue from.
constexpr const char* kRunPageOrder = "\nORDER BY started_us,run_id LIMIT 512";

// Nine parameters: now seven times, the page size plus one, the offset.
constexpr const char* kAlbumStatement =
    "SELECT p.project_id,\n"
    "    MAX(CASE WHEN COALESCE(i.ended_us,i.terminal_observed_us)<=?\n"
    "        THEN COALESCE(i.ended_us,i.terminal_observed_us)\n"
    "        WHEN i.started_us<=? AND COALESCE(i.ended_us,i.terminal_observed_us)>=i.started_us\n"
    "        THEN i.started_us END) AS last_active,\n"
    "    MAX(CASE WHEN i.ended_us<=? THEN i.ended_us END) AS last_recorded_end,\n"
    "    SUM(CASE WHEN COALESCE(i.ended_us,i.terminal_observed_us)<=?\n"
    "        THEN 1 ELSE 0 END) AS runs_ended,\n"
    "    MAX(CASE WHEN i.started_us<=?\n"
    "        AND COALESCE(i.ended_us,i.terminal_observed_us)>=i.started_us THEN i.started_us END) "
    "AS "
    "last_recorded_start,\n"
    "    (SELECT MIN(next_us) FROM (\n"
    "        SELECT MIN(started_us) AS next_us FROM invocations INDEXED BY invocations_start WHERE "
    "started_us>?\n"
    "        UNION ALL\n"
    "        SELECT MIN(COALESCE(ended_us,terminal_observed_us)) AS next_us\n"
    "            FROM invocations INDEXED BY invocations_end WHERE "
    "COALESCE(ended_us,terminal_observed_us)>?\n"
    "    )) AS next_clock_change\n"
    "FROM projects p\n"
    "LEFT JOIN invocations i INDEXED BY invocations_project_start ON i.project_id=p.project_id\n"
    "GROUP BY p.project_id\n"
    "ORDER BY last_active DESC,length(p.allocation_ordinal),p.allocation_ordinal,p.project_id\n"
    "LIMIT ? OFFSET ?";

std::optional<Instant> instantOf(const V& value) {
  auto us = value.asInteger();
  if (!us) return std::nullopt;
  return Instant::fromUnixMicros(*us);
}

// The exact instant a run's clock bits keep, else the column's.
std::optional<Instant> originalDate(const std::optional<std::string>& bits,
                                    std::optional<Instant> fallback) {
  if (!bits || bits->empty()) return fallback;
  if (auto exact = dateFromClockBits(*bits)) return exact;
  return fallback;
}

struct ClockBits {
  std::optional<std::string> startedAt, endedAt, observedAt;
};

// Text that is not valid JSON, or a member that is not a text, throws instead of falling back to
// the columns. The exception passes through add() and makes the whole lifetime read answer
// nothing.
ClockBits decodeClockBits(const std::string& text) {
  auto parsed = base::parseJson(text, {64 * 1024, 8});
  if (!parsed) throw base::JsonDecodeError(parsed.error().message);
  JsonObjectReader r(*parsed, "a run's clock bits");
  ClockBits bits;
  r.optional("startedAt", bits.startedAt);
  r.optional("endedAt", bits.endedAt);
  r.optional("observedAt", bits.observedAt);
  return bits;
}

// Called only for runs that have ended by now, so a malformed figure on a run still going does not
// fail the read until that run's end is reached.
HistoryCompatibilityFigure decodeFigure(const std::string& text) {
  auto parsed = base::parseJson(text, {64 * 1024, 8});
  if (!parsed) throw base::JsonDecodeError(parsed.error().message);
  HistoryCompatibilityFigure figure;
  fromJson(*parsed, figure);
  return figure;
}

Amount lowerBound(std::int64_t value) {
  return Amount{value, MeasureQuality::lowerBound};
}

// A whole count of seconds when the sum is one.
std::optional<Amount> wholeSeconds(double seconds) {
  // Casting a double that is not finite or does not fit in an int64 is undefined in C++, so the
  // range is checked first.
  if (!std::isfinite(seconds) || seconds < 0 || seconds >= kTwoTo63) return std::nullopt;
  // Rounding down keeps the lower bound true: 3600.25 seconds become 3600.
  return lowerBound(static_cast<std::int64_t>(std::floor(seconds)));
}

// The map sorts names by their bytes, so the pairs are copied and sorted again by normalized code
// points.
template <class Entry, class Make>
std::vector<Entry> inNameOrder(const std::map<std::string, std::int64_t>& counts, Make make) {
  std::vector<std::pair<std::string, std::int64_t>> sorted(counts.begin(), counts.end());
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    return base::compareNfcCodePoints(a.first, b.first) < 0;
  });
  std::vector<Entry> out;
  out.reserve(sorted.size());
  for (const auto& [name, runs] : sorted) out.push_back(make(name, lowerBound(runs)));
  return out;
}

// The fold of one project's runs into its lifetime facts.
class LifetimeAccumulator {
 public:
  LifetimeAccumulator(Instant now, const TokenCalendar& calendar)
      : now_(now), calendar_(calendar) {}

  Instant nextClockChange = kDistantFuture;

  // Folds in one run in two stages. Its dates and its start count even while the run is going on;
  // reason, client, timing, model and output count only once its end is at or before now.
  void add(const HistoryRow& row) {
    ClockBits bits;
    if (const std::string* text = row[8].asText()) bits = decodeClockBits(*text);
    auto S = originalDate(bits.startedAt, instantOf(row[1]));
    auto E = originalDate(bits.endedAt, instantOf(row[2]));
    auto T = originalDate(bits.observedAt, instantOf(row[4]));
    auto F = instantOf(row[3]);
    const std::string* reason = row[5].asText();
    const std::string* client = row[7].asText();
    if (!T || !reason || !client) throw HistoryDatabaseError(11, "project lifetime row");

    // The nearest of the run's times still ahead limits how long the finished answer is reused.
    for (const auto& at : {S, E, F, T})
      if (at && *at > now_ && *at < nextClockChange) nextClockChange = *at;

    Instant end = E ? *E : *T;
    bool inOrder = !S || end >= *S;
    if (!inOrder) ++invalid_;

    if (inOrder) remember(S, ProjectLifetimeDateBasis::recordedStart, true);
    remember(E, ProjectLifetimeDateBasis::recordedEnd, true);
    remember(F, ProjectLifetimeDateBasis::observed, false);
    // The observed end counts only without a recorded one, so a late observation does not move the
    // last activity.
    if (!E) remember(T, ProjectLifetimeDateBasis::observed, true);

    if (S && inOrder && *S <= now_) {
      ++started_;
      auto first = dayIndex(*S);
      addDays(first, first);
      // A recorded end fills in the days between, cut off at now: a run from day 10 to day 14 read
      // on day 12 adds 10 to 12. With only an observed end, the days between stay uncounted.
      if (E) addDays(first, dayIndex(std::min(now_, *E)));
    }
    if (end > now_) return;

    ++ended_;
    ++reasons_[*reason];
    ++clients_[*client];
    auto endDay = dayIndex(end);
    addDays(endDay, endDay);

    // These counts can overlap: a run with neither start nor recorded end adds to both of the
    // first two. Only a run with both times in order has a length to sum.
    if (!S) {
      ++unknownStarts_;
      if (!E) ++observedEnds_;
    } else if (!E) {
      ++observedEnds_;
    } else if (inOrder) {
      ++validTiming_;
      seconds_ += *E - *S;
      longest_ = std::max(longest_, *E - *S);
    }

    const std::string* figureText = row[6].asText();
    if (!figureText) {
      ++noModel_;
      ++missingOutput_;
      return;
    }
    auto figure = decodeFigure(*figureText);
    if (figure.model && !figure.model->empty())
      ++models_[*figure.model];
    else
      ++noModel_;
    if (figure.usageValue && *figure.usageValue >= 0 && figure.usageIsOutput == true) {
      ++outputRuns_;
      // A missing flag counts as a lower bound; only an explicit false makes the number exact.
      if (figure.usageIsLowerBound != false) ++lowerOutput_;
      std::int64_t sum = 0;
      if (overflowed_) {
      } else if (__builtin_add_overflow(output_, *figure.usageValue, &sum)) {
        // output_ keeps its last value but is no longer reported, and later runs skip the addition
        // while still being counted.
        overflowed_ = true;
      } else {
        output_ = sum;
      }
    } else {
      ++missingOutput_;
      if (figure.usageIsOutput == false) ++totalNotOutput_;
    }
  }

  ProjectLifetimeFacts facts(const ProjectCardIdentity& identity,
                             std::optional<Instant> registryKnownAt) const {
    ProjectLifetimeFacts f;
    f.identity = identity;
    f.timeZoneID = calendar_.timeZoneID();
    f.firstKnown = first_;
    // The registry's date is only a substitute: once a run time gives a first date it is ignored,
    // even if it is earlier.
    if (!f.firstKnown && registryKnownAt && *registryKnownAt <= now_)
      f.firstKnown = ProjectLifetimeDate{*registryKnownAt, ProjectLifetimeDateBasis::observed};
    f.lastActive = last_;
    f.knowledgeMayBeginAfterProject = true;
    std::int64_t days = 0;
    // Both ends of a range count, so days 10 to 12 give 3. addDays() keeps the ranges apart, so no
    // day counts twice.
    for (const auto& [lo, hi] : dayRanges_) days += hi - lo + 1;
    if (days > 0) f.daysActive = lowerBound(days);
    if (ended_ > 0) {
      f.runsEnded = lowerBound(ended_);
      f.endedByReason.emplace();
      for (const auto& [reason, count] : reasons_) (*f.endedByReason)[reason] = lowerBound(count);
    }
    if (started_ > 0) f.runsStarted = lowerBound(started_);
    if (validTiming_ > 0) {
      f.agentSeconds = wholeSeconds(seconds_);
      f.longestRunSeconds = wholeSeconds(longest_);
    }
    // An invalid run is counted before its end is compared with now, so there can be invalid runs
    // while none has ended.
    if (ended_ > 0 || invalid_ > 0)
      f.timingCoverage =
          ProjectLifetimeTimingCoverage{validTiming_, unknownStarts_, observedEnds_, invalid_};
    if (ended_ > 0) {
      ProjectRecordedOutput o;
      // One run without output, or with a lower bound, is enough to make the whole sum a lower
      // bound.
      if (!overflowed_ && outputRuns_ > 0)
        o.tokens = Amount{output_, missingOutput_ > 0 || lowerOutput_ > 0
                                       ? MeasureQuality::lowerBound
                                       : MeasureQuality::completeRecorded};
      o.contributingRuns = outputRuns_;
      o.noncontributingRuns = missingOutput_;
      o.lowerBoundRuns = lowerOutput_;
      o.totalNotOutputRuns = totalNotOutput_;
      o.overflowed = overflowed_;
      f.output = o;
      f.runsWithoutModel = noModel_;
    }
    if (!models_.empty())
      f.models =
          inNameOrder<ProjectRecordedModel>(models_, [](const std::string& name, Amount runs) {
            return ProjectRecordedModel{name, runs};
          });
    if (!clients_.empty())
      f.clients =
          inNameOrder<ProjectRecordedClient>(clients_, [](const std::string& name, Amount runs) {
            return ProjectRecordedClient{name, runs};
          });
    return f;
  }

 private:
  void remember(const std::optional<Instant>& at, ProjectLifetimeDateBasis basis, bool activity) {
    if (!at || *at > now_) return;
    using B = ProjectLifetimeDateBasis;
    if (!first_ || *at < first_->at || (*at == first_->at && first_->basis == B::observed))
      first_ = {*at, basis};
    // The latest time wins. At equal times an observed basis gives way, and a recorded end
    // replaces a recorded start.
    if (activity &&
        (!last_ || *at > last_->at ||
         (*at == last_->at && (last_->basis == B::observed || basis == B::recordedEnd))))
      last_ = {*at, basis};
  }

  // The calendar day of `t` in the requested zone, as days since 1970.
  std::optional<std::int64_t> dayIndex(Instant t) const {
    auto fields = calendar_.fields(t);
    if (!fields) return std::nullopt;
    // The local date is read as a UTC midnight, so consecutive dates differ by exactly one even
    // where the zone's day has 23 or 25 hours. 2026-01-01 gives 1767225600 / 86400 = 20454.
    auto midnight = TokenCalendar::utc().instant(fields->year, fields->month, fields->day);
    if (!midnight) return std::nullopt;
    double days = std::floor(midnight->unixSeconds() / 86400.0);
    if (!std::isfinite(days) || std::fabs(days) >= kTwoTo63) return std::nullopt;
    return static_cast<std::int64_t>(days);
  }

  // Merges the closed range of days into the sorted list, absorbing every
  // range it overlaps or touches.
  void addDays(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
    if (!a || !b || *b < *a) return;
    std::int64_t lo = *a, hi = *b;
    std::vector<std::pair<std::int64_t, std::int64_t>> merged;
    merged.reserve(dayRanges_.size() + 1);
    bool placed = false;
    for (const auto& r : dayRanges_) {
      // The margin of one joins neighbouring days: adding 3 to 4 to the ranges 1 to 2 and 5 to 6
      // widens the new range to 1 to 4, then to 1 to 6.
      if (r.second < lo - 1) {
        merged.push_back(r);
      } else if (r.first > hi + 1) {
        if (!placed) merged.emplace_back(lo, hi), placed = true;
        merged.push_back(r);
      } else {
        lo = std::min(lo, r.first);
        hi = std::max(hi, r.second);
      }
    }
    if (!placed) merged.emplace_back(lo, hi);
    dayRanges_ = std::move(merged);
  }

  Instant now_;
  const TokenCalendar& calendar_;
  std::optional<ProjectLifetimeDate> first_, last_;
  // Sorted, with at least one free day between neighbouring ranges.
  std::vector<std::pair<std::int64_t, std::int64_t>> dayRanges_;
  std::int64_t ended_ = 0, started_ = 0;
  std::map<std::string, std::int64_t> reasons_, models_, clients_;
  std::int64_t noModel_ = 0, validTiming_ = 0, unknownStarts_ = 0, observedEnds_ = 0, invalid_ = 0;
  double seconds_ = 0, longest_ = 0;
  std::int64_t output_ = 0, outputRuns_ = 0, missingOutput_ = 0, lowerOutput_ = 0,
               totalNotOutput_ = 0;
  bool overflowed_ = false;
};

std::unique_ptr<HistoryDatabase> openForReading(const std::string& file,
                                                const ProjectCardReader::Configure& configure) {
  auto database = std::make_unique<HistoryDatabase>(file, true);
  if (configure) configure(*database);
  return database;
}

}  // namespace

std::uint64_t ProjectCardReader::fileReads() const {
  std::lock_guard guard(lock_);
  return fileReads_;
}

std::optional<ProjectLifetimeFacts> ProjectCardReader::lifetime(const std::string& file,
                                                                const ProjectCardIdentity& identity,
                                                                const TokenCalendar& timeZone,
                                                                Instant now, std::uint64_t revision,
                                                                const Configure& configure) {
  std::lock_guard guard(lock_);
  // The path is not in the key, so stored answers belong to one file at a given revision.
  std::string key = identity.id.rawValue + ":" + timeZone.timeZoneID();
  if (auto hit = lifetimes_.find(key); hit != lifetimes_.end()) {
    const auto& c = hit->second;
    // A moment earlier than the stored one needs a new read, and so does the exact instant of the
    // next change, when a run's end already counts.
    if (c.revision == revision && c.value.identity == identity && c.computedAt <= now &&
        now < c.nextClockChange)
      return c.value;
  }
  // Counted before the attempt, so failed reads count too.
  ++fileReads_;
  Instant nextClockChange = kDistantFuture;
  auto facts = readLifetime(file, identity, timeZone, now, configure, nextClockChange);
  if (!facts) return std::nullopt;
  // A full cache is emptied as a whole. Failures do not get here, so they are tried again on the
  // next call.
  if (lifetimes_.size() >= kMaxLifetimes) lifetimes_.clear();
  lifetimes_[key] = LifetimeCache{*facts, revision, now, nextClockChange};
  return facts;
}

std::optional<ProjectLifetimeFacts> ProjectCardReader::readLifetime(
    const std::string& file, const ProjectCardIdentity& identity, const TokenCalendar& timeZone,
    Instant now, const Configure& configure, Instant& nextClockChange) {
  std::unique_ptr<HistoryDatabase> db;
  try {
    db = openForReading(file, configure);
    // One snapshot of the file for every page.
    db->execute("BEGIN");
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // A failed rollback must not replace the answer already found or let an exception out of the
  // catch block below.
  auto rollback = [&] {
    try {
      db->execute("ROLLBACK");
    } catch (const std::exception&) {
    }
  };
  try {
    V id = V::text(identity.id.rawValue);
    auto created = db->query("SELECT created_us FROM projects WHERE project_id=?", {id});
    if (created.empty() || created[0].empty()) {
      rollback();
      return std::nullopt;
    }
    LifetimeAccumulator accumulator(now, timeZone);
    std::string clause;
    std::vector<V> parameters{id};
    for (;;) {
      auto rows = db->query(std::string(kRunPageBase) + clause + kRunPageOrder, parameters);
      for (const auto& row : rows) {
        if (row.size() < 9) throw HistoryDatabaseError(11, "project lifetime row");
        accumulator.add(row);
      }
      // A short page is the last. With exactly 512 runs a second query comes back empty, and the
      // loop ends before rows.back() is used.
      if (static_cast<std::int64_t>(rows.size()) < kRunPage) break;
      const HistoryRow& last = rows.back();
      if (!last[0].asText()) throw HistoryDatabaseError(11, "project lifetime row");
      V runID = V::text(*last[0].asText());
      // A comparison with null is not true in SQL, so a null start needs its own clause: the
      // remaining nulls by run id, then the runs with a start.
      if (last[1].isNull()) {
        clause = "AND (started_us IS NOT NULL OR (started_us IS NULL AND run_id>?))";
        parameters = {id, runID};
      } else {
        clause = "AND (started_us>? OR (started_us=? AND run_id>?))";
        parameters = {id, last[1], last[1], runID};
      }
    }
    std::optional<Instant> registryKnownAt = instantOf(created[0][0]);
    // A creation date still ahead can become the first known date later, so it also ends the reuse
    // of the answer.
    if (registryKnownAt && *registryKnownAt > now)
      accumulator.nextClockChange = std::min(accumulator.nextClockChange, *registryKnownAt);
    auto facts = accumulator.facts(identity, registryKnownAt);
    nextClockChange = accumulator.nextClockChange;
    rollback();
    return facts;
  } catch (const std::exception&) {
    rollback();
    return std::nullopt;
  }
}

// The dates come from the table's columns alone, without the clock bits that lifetime() prefers.
std::optional<ProjectAlbumPage> ProjectCardReader::album(
    const std::string& file, const std::vector<ProjectCardIdentity>& identities, std::int64_t limit,
    const std::optional<ProjectAlbumCursor>& cursor, Instant now, std::uint64_t revision,
    const std::string& readerInstance, const Configure& configure) {
  // Clamped before the cache key is built, so limits of 128 and 1000 share one entry.
  const std::int64_t pageSize = std::clamp<std::int64_t>(limit, 1, kMaxAlbumPage);
  const std::int64_t offset = cursor ? cursor->offset : 0;
  // The statement adds the page size plus one to the offset; keep that in range.
  if (offset < 0 || offset >= std::numeric_limits<std::int64_t>::max() - 129) return std::nullopt;

  std::lock_guard guard(lock_);
  std::string key = std::to_string(offset) + ":" + std::to_string(pageSize);
  if (auto hit = albums_.find(key); hit != albums_.end()) {
    const auto& c = hit->second;
    if (c.revision == revision && c.identities == identities && c.computedAt <= now &&
        now < c.nextClockChange)
      return c.value;
  }
  ++fileReads_;
  std::vector<HistoryRow> rows;
  try {
    auto db = openForReading(file, configure);
    V at = V::instant(now);
    // One row more than the page is asked for, to learn whether another page follows. Per run the
    // statement takes the end if it has passed, else a passed start that is not after the end; a
    // run from now minus 300 to now plus 300 counts as active at now minus 300. Projects without
    // activity sort last, and comparing the ordinal's length first puts 2 before 10.
    rows = db->query(kAlbumStatement,
                     {at, at, at, at, at, at, at, V::integer(pageSize + 1), V::integer(offset)});
  } catch (const std::exception&) {
    return std::nullopt;
  }

  std::map<std::string, const ProjectCardIdentity*> byID;
  for (const auto& identity : identities) byID.emplace(identity.id.rawValue, &identity);

  ProjectAlbumPage page;
  page.historyRevision = revision;
  const std::size_t shown = std::min<std::size_t>(rows.size(), static_cast<std::size_t>(pageSize));
  for (std::size_t i = 0; i < shown; ++i) {
    const HistoryRow& row = rows[i];
    if (row.size() < 6) return std::nullopt;
    const std::string* projectID = row[0].asText();
    if (!projectID) return std::nullopt;
    auto identity = byID.find(*projectID);
    if (identity == byID.end()) return std::nullopt;
    ProjectAlbumEntry entry;
    entry.identity = *identity->second;
    if (auto lastActive = row[1].asInteger()) {
      auto basis = ProjectLifetimeDateBasis::observed;
      // The end is compared first, so it wins when an end and a start share the instant. A match
      // with neither leaves the observed basis.
      if (row[2].asInteger() == lastActive)
        basis = ProjectLifetimeDateBasis::recordedEnd;
      else if (row[4].asInteger() == lastActive)
        basis = ProjectLifetimeDateBasis::recordedStart;
      entry.lastActive = ProjectLifetimeDate{Instant::fromUnixMicros(*lastActive), basis};
    }
    if (auto ended = row[3].asInteger(); ended && *ended > 0) entry.runsEnded = lowerBound(*ended);
    page.entries.push_back(std::move(entry));
  }
  if (rows.size() > shown)
    page.next = ProjectAlbumCursor{offset + pageSize, revision, readerInstance};
  Instant nextClockChange = kDistantFuture;
  // Each row carries the same value, taken over the runs of all projects, so the first row is
  // enough. An empty page has none, and time alone does not end its reuse.
  if (!rows.empty())
    if (auto next = instantOf(rows[0].size() > 5 ? rows[0][5] : V())) nextClockChange = *next;

  if (albums_.size() >= kMaxAlbums) albums_.clear();
  albums_[key] = AlbumCache{page, identities, revision, now, nextClockChange};
  return page;
}

}  // namespace oskel::engine
