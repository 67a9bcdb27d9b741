#pragma once
// Output tokens placed into whole hours of universal time, per session and
// per (day, model), within an optional window of retained days. The day an
// event belongs to is the day text its caller passes; the builder only
// compares day texts, and the empty text names no day. Sums wrap around on
// 64-bit overflow.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/core/model/hourly_output.h"
#include "engine/core/model/token_keys.h"

namespace oskel::engine {

class HourlyOutputBuilder {
 public:
  struct HourKey {
    Instant start;
    TokenModelKey model;
    auto operator<=>(const HourKey&) const = default;
    bool operator==(const HourKey&) const = default;
  };
  struct DayKey {
    std::string day;
    TokenModelKey model;
    auto operator<=>(const DayKey&) const = default;
    bool operator==(const DayKey&) const = default;
  };

  struct Accum {
    std::optional<std::int64_t> total;  // known only from compacted events
    std::map<HourKey, std::map<OutputTimestampBasis, std::int64_t>> hours;

    // One event of a one-pass projection: always into the total, into an
    // hour only when the output is not 0 and the time and basis are known.
    void add(std::optional<std::int64_t> output, const TokenModelKey& model,
             std::optional<Instant> at, std::optional<OutputTimestampBasis> basis);
    // One event into its hour only; a negative output takes one out, and an
    // hour or basis that returns to 0 goes.
    void addClock(std::int64_t output, const TokenModelKey& model, Instant at,
                  OutputTimestampBasis basis);
    TokenOutputPartition partition() const;
  };

  explicit HourlyOutputBuilder(std::string timeZoneID,
                               std::optional<std::set<std::string>> retainedDays = std::nullopt);

  void touch(const std::string& day, const TokenModelKey& model);
  void addClock(const TokenSessionKey& session, const std::string& day, const TokenModelKey& model,
                std::optional<std::int64_t> output, std::optional<Instant> at,
                std::optional<OutputTimestampBasis> basis);
  // A compacted event: an optional output total and output per hour start.
  void addCompact(const TokenSessionKey& session, const std::string& day,
                  const TokenModelKey& model, std::optional<std::int64_t> output,
                  const std::map<Instant, std::int64_t>& hours);
  void add(const TokenSessionKey& session, const std::string& day, const TokenModelKey& model,
           std::optional<std::int64_t> output, std::optional<Instant> at,
           std::optional<OutputTimestampBasis> basis);
  // The accumulators themselves, for callers that decide alone what goes
  // where (each made empty on first use, whatever the window).
  Accum& sessionAccum(const TokenSessionKey& session) { return sessions_[session]; }
  Accum& dayAccum(const std::string& day, const TokenModelKey& model) {
    return days_[DayKey{day, model}];
  }
  // Narrows the builder to a window of days; a windowed builder keeps no
  // per-session figures.
  void retain(std::optional<std::set<std::string>> days);

  std::vector<SessionHourlyOutput> sessionOutput() const;
  std::vector<DayHourlyOutput> dayOutput() const;

  const std::set<HourlyDayKey>& changedKeys() const { return changedKeys_; }
  // Hands the keys changed since the last call to a projection.
  std::set<HourlyDayKey> takeChangedKeys() { return std::exchange(changedKeys_, {}); }
  const std::string& timeZoneID() const { return timeZoneID_; }
  const std::optional<std::set<std::string>>& retainedDays() const { return retainedDays_; }

  // The start of the universal-time hour that holds `t`; absent when `t` is
  // not a finite time.
  static std::optional<Instant> hourStart(Instant t);

 private:
  bool accepts(const std::string& day) const;

  std::unordered_map<TokenSessionKey, Accum> sessions_;
  std::map<DayKey, Accum> days_;
  std::string timeZoneID_;
  std::optional<std::set<std::string>> retainedDays_;
  std::set<HourlyDayKey> changedKeys_;
};

// A copy of the report with its cache checkpoint replaced.
TokenHourlyOutput withCacheCheckpoint(TokenHourlyOutput report,
                                      std::optional<std::string> checkpoint);

}  // namespace oskel::engine
