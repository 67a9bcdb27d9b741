// A writer killed at random moments never leaves a damaged history: the file
// checks out, every run and hourly report it logged as saved is there, and
// the hourly rows always match their checkpoint.

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "engine/core/access/test_child.h"
#include "engine/core/history/history_schema.h"
#include "engine/core/history/history_test_support.h"

namespace oskel::engine {
namespace {

using V = HistorySQLValue;

struct Logged {
  std::set<long> runs;
  long lastHour = -1;
  long lines = 0;
};

Logged readLog(const std::string& path) {
  Logged logged;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string what;
    long index = -1;
    if (!(words >> what >> index)) continue;  // a line cut by the kill
    ++logged.lines;
    if (what == "run") logged.runs.insert(index);
    if (what == "hour") logged.lastHour = std::max(logged.lastHour, index);
  }
  return logged;
}

TEST(HistoryCrashTest, KilledWritersLoseOnlyWhatWasPending) {
  base::testing::ScratchFolder folder;
  std::string file = folder / "Engine/history.sqlite";
  std::string log = folder / "saved.log";
  std::string program = std::string(OSKEL_TEST_PROGRAM_DIR) + "/history_crash_test_program";
  std::mt19937 random(20261218);
  long next = 0;
  for (int round = 0; round < 50; ++round) {
    long before = readLog(log).lines;
    long wanted = before + 1 + static_cast<long>(random() % 12);
    {
      testing::TestChild child(
          folder.path(), "",
          "exec " + program + " " + file + " " + log + " " + std::to_string(next));
      ASSERT_GT(child.pid(), 0);
      ASSERT_TRUE(testing::waitFor([&] { return readLog(log).lines >= wanted; }, 120))
          << "round " << round;
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
      // Read once it has ended: a writer still dying may hold its locks.
      ASSERT_TRUE(child.killAndWait()) << "round " << round;
    }
    next += 100000;

    Logged logged = readLog(log);
    HistoryDatabase db(file, true);
    EXPECT_EQ(db.query("PRAGMA quick_check")[0][0], V::text("ok")) << "round " << round;
    EXPECT_TRUE(db.query("PRAGMA foreign_key_check").empty()) << "round " << round;
    EXPECT_EQ(HistorySchema::version(db), 3);
    std::set<long> stored;
    for (const auto& row : db.query("SELECT run_id FROM invocations"))
      stored.insert(std::stol(row[0].asText()->substr(4)));
    for (long run : logged.runs)
      ASSERT_TRUE(stored.contains(run)) << "run " << run << " round " << round;

    auto checkpoint = db.query("SELECT value FROM metadata WHERE key='hourly-checkpoint:claude'");
    if (logged.lastHour >= 0) {
      ASSERT_FALSE(checkpoint.empty()) << "round " << round;
    }
    if (checkpoint.empty()) continue;
    long k = std::stol(checkpoint[0][0].asText()->substr(3));
    EXPECT_GE(k, logged.lastHour) << "round " << round;
    // The rows are exactly those of report k.
    auto rows = db.query(
        "SELECT hour_us,output,total_output FROM hourly_output WHERE client='claude' ORDER BY day, "
        "hour_us");
    ASSERT_EQ(rows.size() % 3, 0u) << "round " << round;
    const auto& last = rows.end() - 3;
    EXPECT_EQ(last[0][2], V::integer(k * 3 + 7)) << "round " << round;
    EXPECT_EQ(last[1][1], V::integer(k + 1)) << "round " << round;
    EXPECT_EQ(last[2][1], V::integer(k * 2)) << "round " << round;
  }
}

}  // namespace
}  // namespace oskel::engine
