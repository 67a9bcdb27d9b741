// Writes finished runs, observation spans and hourly output into a history
// file in a loop until it is killed, logging each piece after the store said
// it was saved. The crash test kills it at random moments and checks that
// everything logged survived.
//
// Usage: history_crash_test_program <history file> <log file> <first index>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "engine/core/history/history_test_support.h"

using namespace oskel::engine;

namespace {

TokenRecordSnapshot hourlyReport(long index, Instant now) {
  // One day whose two hours are a function of the index, so that the rows
  // under a checkpoint tell which report wrote them.
  const TokenCalendar utc = TokenCalendar::utc();
  Instant midnight = *utc.startOfDay(now);
  TokenHourlyOutput h;
  h.instance = "crash-writer";
  h.revision = static_cast<std::uint64_t>(index);
  h.checkpoint = "cp-" + std::to_string(index);
  h.reportingTimeZoneID = "UTC";
  DayHourlyOutput day{
      HourlyHistoryWriter::dayString(midnight, utc), "UTC", {}, {index * 3 + 7, {}}};
  day.partition.hours.push_back(
      {midnight + 3600, {}, index + 1, {{OutputTimestampBasis::assistantMessage, index + 1}}});
  day.partition.hours.push_back(
      {midnight + 7200, {}, index * 2, {{OutputTimestampBasis::tokenCountEvent, index * 2}}});
  h.days = {day};
  TokenRecordSnapshot s;
  s.kind = AgentKind::claude;
  s.capturedAt = now;
  s.hourlyOutput = h;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  std::string file = argv[1];
  std::string logPath = argv[2];
  long first = std::stol(argv[3]);
  std::thread worker([&] {
    auto store = std::make_shared<EngineHistoryStore>(file);
    auto registry = testing::registryOver(store);
    std::FILE* log = std::fopen(logPath.c_str(), "a");
    if (!log) return;
    for (long i = first;; ++i) {
      Instant now = oskel::base::now();
      auto run = testing::completionAt("run-" + std::to_string(i), now,
                                       "/home/u/work/app" + std::to_string(i % 3));
      store->record({run}, *registry, now, "live");
      store->flushCompletions(*registry, now);
      if (store->persistence().kind == EngineHistoryStore::Persistence::Kind::persisted)
        std::fprintf(log, "run %ld\n", i);
      store->recordHourlyOutput({hourlyReport(i, now)});
      if (store->persistence().kind == EngineHistoryStore::Persistence::Kind::persisted)
        std::fprintf(log, "hour %ld\n", i);
      store->observe(now);
      store->flush();
      std::fflush(log);  // into the kernel: a killed process loses nothing written
    }
  });
  worker.join();
  return 0;
}
