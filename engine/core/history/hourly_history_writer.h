#pragma once
// Output tokens per client, day, zone, model and hour in the history file.
// Each token snapshot's hourly report is merged with what is stored (and,
// after a source restart, with the carry that its rebuilt cache lacks) and
// only the days and hours that differ are rewritten. A checkpoint row names
// the source state the rows reflect, and a recovery record keeps the days as
// of the source's own cache so that a restarted source can be reconciled.
//
// Rows, recovery record and checkpoint of one report are written in one
// transaction: a crash leaves the client's rows and checkpoint in agreement.
//
// Not synchronised: the history store calls it under its own lock.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/history/history_database.h"
#include "engine/core/model/day_totals.h"
#include "engine/core/model/hourly_output.h"
#include "engine/core/model/token_records.h"
#include "engine/core/tokens/token_calendar.h"

namespace oskel::engine {

// The numbers of a day name split at "-" (empty pieces dropped). A piece
// that is not a number is dropped, or, when `strict`, empties the answer.
std::vector<std::int64_t> dayNumbers(std::string_view day, bool strict);

// The local calendar day that holds `t` (23 or 25 hours on a clock change).
std::optional<TimeInterval> calendarDay(const TokenCalendar& calendar, Instant t);

struct HourlyDayProjection {
  std::vector<HourOutput> hours;
  DayHourlyCoverage coverage;
  bool operator==(const HourlyDayProjection&) const = default;
};

class HourlyHistoryWriter {
 public:
  struct DayKey {
    std::string day;
    std::string zone;
    TokenModelKey model;
    static DayKey of(const DayHourlyOutput& d) { return {d.day, d.timeZoneID, d.model}; }
    static DayKey of(const HourlyDayKey& k) { return {k.day, k.timeZoneID, k.model}; }
    auto operator<=>(const DayKey&) const = default;
    bool operator==(const DayKey&) const = default;
  };
  struct Revision {
    std::string instance;
    std::string checkpoint;
    std::uint64_t revision = 0;
    bool operator==(const Revision&) const = default;
  };
  struct Recovery {
    std::string checkpoint;
    std::vector<DayHourlyOutput> days;
  };
  struct LoadedRecovery {
    Recovery recovery;
    bool partitioned = false;
  };

  static constexpr std::int64_t kDayRowMarker = INT64_MIN;

  std::string recoveryStatus(AgentKind client) const;
  bool needsUpdate(const std::vector<TokenRecordSnapshot>& snapshots) const;
  // Throws the database's and the JSON coding's errors.
  void update(const std::vector<TokenRecordSnapshot>& snapshots, HistoryDatabase& database);
  void updateInMemory(const std::vector<TokenRecordSnapshot>& snapshots);

  // The day of `day` in `timeZone`, from the database (stored rows) or, with
  // snapshots, from memory. Throws the errors of `load`.
  HourlyDayProjection query(Instant day, const TokenCalendar& timeZone,
                            const std::optional<std::vector<TokenRecordSnapshot>>& snapshots,
                            HistoryDatabase& database, bool persisted);
  HourlyDayProjection memoryQuery(
      Instant day, const TokenCalendar& timeZone,
      const std::optional<std::vector<TokenRecordSnapshot>>& snapshots) const;
  static HourlyDayProjection project(
      const std::map<AgentKind, std::vector<DayHourlyOutput>>& days, Instant day,
      const TokenCalendar& timeZone,
      const std::optional<std::vector<TokenRecordSnapshot>>& snapshots, bool persisted);

  // --- read side and arithmetic (exposed for tests and the projection)
  static std::vector<DayHourlyOutput> load(AgentKind client, HistoryDatabase& database,
                                           const std::optional<TimeInterval>& range,
                                           const std::optional<TokenCalendar>& zone);
  static std::optional<LoadedRecovery> loadRecovery(AgentKind client, HistoryDatabase& database);
  std::optional<std::vector<DayHourlyOutput>> restoredCarry(
      const std::vector<DayHourlyOutput>& saved, const std::vector<DayHourlyOutput>& baseline);
  DayHourlyOutput merged(const DayHourlyOutput& live, const TokenHourlyOutput& output,
                         AgentKind client) const;
  static bool retained(const DayKey& key, const std::optional<TimeInterval>& window);
  static bool dayOrder(const DayHourlyOutput& a, const DayHourlyOutput& b);
  static std::string dayString(Instant t, const TokenCalendar& calendar);
  static std::string recoveryPartitionKey(const DayKey& key, AgentKind client);
  static std::string json(const Json& value);

 private:
  HourlyDayProjection projectMemory(
      Instant day, const TokenCalendar& timeZone,
      const std::optional<std::vector<TokenRecordSnapshot>>& snapshots, bool persisted) const;

  std::map<AgentKind, std::set<DayKey>> recoveryDirty_;
  std::string carryFailure_ = "baseline-totals-mismatch";
  std::map<AgentKind, std::string> restartStatus_;
  std::map<AgentKind, Revision> revisions_;
  std::map<AgentKind, std::map<DayKey, DayHourlyOutput>> days_;
  std::map<AgentKind, std::vector<DayHourlyOutput>> carry_;
  std::map<AgentKind, std::map<DayKey, DayHourlyOutput>> saved_;
  std::set<AgentKind> loaded_;
  std::set<AgentKind> unpersisted_;
};

}  // namespace oskel::engine
