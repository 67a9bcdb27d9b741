/*
 * Tests the process check with a table of records, then runs whole scans of a `CodexSource` over a
 * scratch home folder. The fixture writes a real SQLite database and empty lock files there, while
 * `FakeHolders` supplies the process ids that hold each lock. A test puts its files in place,
 * calls `scan` with the processes that are to count as live, and checks the observations, the note
 * text and the day's total.
 */
#include "engine/sources/codex/codex_source.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/internet_date_time.h"
#include "engine/core/access/access_test_support.h"
#include "engine/sources/codex/codex_lock_test_support.h"

namespace oskel::engine {
namespace {

TEST(CodexSource, EngineProcessesByNameExecutableOrFirstArgument) {
  struct Case {
    const char* name;
    const char* executable;
    std::vector<std::string> arguments;
    bool engine;
  };
  // Several rows isolate one rule. "Codex.EXE" can match by name alone, as its executable is
  // "y.exe" and it has no arguments, and the "codexx" row run from "/opt/bin/codex" shows that a
  // name that fails does not end the check.
  const Case cases[] = {
      {"codex", "/usr/bin/codex", {"codex"}, true},
      {"Codex.EXE", "C:/x/y.exe", {}, true},
      {"codex-linux-x64", "/opt/x", {}, true},
      {"codex_helper", "/opt/x", {}, true},
      {"mycodex", "/opt/mycodex", {"mycodex"}, false},
      {"codexx", "/opt/codexx", {}, false},
      {"codexx", "/opt/bin/codex", {}, true},  // the executable decides
      {"node.exe", "C:/node/node.exe", {"C:\\npm\\node_modules\\codex.js", "exec"}, true},
      {"node", "/usr/bin/node", {"/usr/lib/node_modules/@openai/codex/bin/codex.js"}, true},
      {"node", "/usr/bin/node", {"node", "/usr/lib/codex.js"}, false},  // only argument 0 counts
      {"", "", {}, false},
  };
  for (const auto& c : cases) {
    ProcessRecord p(ProcessIdentity{1, {}}, 0, c.name, c.executable, c.arguments, std::nullopt, 0);
    EXPECT_EQ(CodexSource::isCodexEngine(p), c.engine) << c.name << " " << c.executable;
  }
}

namespace fs = std::filesystem;
using testing::thread;

class OlderCodexSourceTest : public ::testing::Test {
 protected:
  // The source gets a cache of its own in place of the shared default, so holders remembered
  // elsewhere cannot leak into a test.
  OlderCodexSourceTest() : cache(30, 60, 100, holders.probe()), source(cache) {}

  // The schema has only the second-based time columns. `extra` runs after the tables are created,
  // so it can insert rows.
  void database(const std::string& extra = "") {
    fs::create_directories(codex);
    testing::Writer w(codex + "/state_5.sqlite");
    w.exec(
        "CREATE TABLE threads(id TEXT, title TEXT, cwd TEXT, tokens_used INTEGER, rollout_path "
        "TEXT, "
        "created_at INTEGER, updated_at INTEGER);"
        "CREATE TABLE thread_spawn_edges(parent_thread_id TEXT, child_thread_id TEXT);" +
        extra);
  }
  void lock(int n, std::vector<std::int32_t> pids) {
    fs::create_directories(codex + "/thread-writer-locks");
    const std::string path = codex + "/thread-writer-locks/" + thread(n) + ".lock";
    testing::writeBytes(path, "");
    // The answer is keyed by the full path, which must be spelled as the source will ask for it.
    // `now - 100` is the lock's creation time, which a thread without a row later reports as its
    // start.
    holders.answers[path] =
        WindowsFileHolders::Answer::open(std::move(pids), now - 100, std::nullopt);
  }
  static ProcessRecord codexProcess(std::int32_t pid) {
    return ProcessRecord({pid, base::Instant::fromUnixSeconds(1e9)}, 1, "codex", "/usr/bin/codex",
                         {"codex"}, "/w", 0);
  }
  SourceSnapshot scan(std::vector<ProcessRecord> processes) {
    return source.scan(ScanContext(now, std::move(processes), home.path()));
  }

  testing::ScratchFolder home;
  std::string codex = home / ".codex";
  base::Instant now = base::now();
  // Declaration order matters from here on: `cache` is built from `holders`, and `source` keeps a
  // reference to `cache`.
  testing::FakeHolders holders;
  CodexLockHolderCache cache;
  CodexSource source;
};

TEST_F(OlderCodexSourceTest, WithNothingThereTheSnapshotIsEmptyAndSilent) {
  const SourceSnapshot s = scan({});
  EXPECT_TRUE(s.observations.empty());
  EXPECT_EQ(s.unavailableReason, std::nullopt);
  EXPECT_EQ(s.dailyTokens, std::nullopt);
}

TEST_F(OlderCodexSourceTest, DatabaseAndLockFolderTexts) {
  database();
  EXPECT_EQ(scan({codexProcess(10)}).unavailableReason,
            "codex: thread-writer-locks directory missing; thread rows unavailable");
  // The old file has to go first, or the new table would join a database that still has `threads`.
  // The inner block then ends the writer's life before the next scan.
  fs::remove(codex + "/state_5.sqlite");
  {
    testing::Writer w(codex + "/state_5.sqlite");
    w.exec("CREATE TABLE other(x);");
  }
  // The lock folder is still missing, but the text speaks only of the database, because a failed
  // open returns before the folder note is made.
  const SourceSnapshot s = scan({codexProcess(10)});
  EXPECT_EQ(
      s.unavailableReason,
      "codex: state_5.sqlite unavailable (missing table threads); showing engine process only");
  EXPECT_EQ(s.dailyTokens, std::nullopt);
}

TEST_F(OlderCodexSourceTest, OwnedThreadsBecomeObservationsWithParentsAmongThemselves) {
  // Thread 1 is the parent of thread 2, and thread 3 has the parent 9, which has no lock. Thread 2
  // has neither a token count nor an update time.
  database("INSERT INTO threads VALUES('" + thread(1) +
           "','Top','/w/p',1500,'',1700000000,1700000100);"
           "INSERT INTO threads VALUES('" +
           thread(2) +
           "','Child','/w/p',NULL,'',1700000050,NULL);"
           "INSERT INTO thread_spawn_edges VALUES('" +
           thread(1) + "','" + thread(2) +
           "'),"
           "('" +
           thread(9) + "','" + thread(3) + "');");
  lock(1, {10});
  lock(2, {10});
  lock(3, {10});  // its parent is not owned
  // Processes 555 and 556 are not passed to the scan, so these two locks make up the count of 2 in
  // the note.
  lock(4, {555});
  lock(5, {556});
  fs::create_directories(codex + "/sessions");
  const SourceSnapshot s = scan({codexProcess(10)});
  EXPECT_EQ(s.unavailableReason, "codex: 2 held thread lock(s) not attributable to a live process");
  ASSERT_EQ(s.observations.size(), 3u);
  std::map<std::string, AgentObservation> byId;
  for (const auto& o : s.observations) byId[o.id] = o;
  const AgentObservation& top = byId.at("codex:" + thread(1));
  EXPECT_EQ(top.title, "Top");
  EXPECT_EQ(top.usage, (TokenUsage{1500, std::nullopt, std::nullopt}));
  EXPECT_EQ(top.startedAt, base::Instant::fromUnixSeconds(1700000000));
  EXPECT_EQ(top.depth, 0);
  const AgentObservation& child = byId.at("codex:" + thread(2));
  EXPECT_EQ(child.parentID, "codex:" + thread(1));
  EXPECT_EQ(child.depth, 1);
  EXPECT_FALSE(child.usage);
  const AgentObservation& orphan = byId.at("codex:" + thread(3));
  EXPECT_EQ(orphan.parentID, std::nullopt);
  EXPECT_EQ(orphan.depth, 0);
  EXPECT_EQ(orphan.startedAt, now - 100);  // the lock's creation without a row
  // The sessions folder exists but is empty, which gives a total of 0 and not an unset one.
  EXPECT_EQ(s.dailyTokens, 0);
}

TEST_F(OlderCodexSourceTest, TheDayTotalReadsTheLocalAndTheUniversalDayFolders) {
  database();
  // A zone thirteen hours away, so that its day is never the universal one.
  const int hour = TokenCalendar::utc().fields(now)->hour;
  // At 11:00 universal time, thirteen hours back is 22:00 of the day before; at 12:00, thirteen
  // hours ahead is 01:00 of the day after.
  source.calendar = *TokenCalendar::fixedOffset(hour < 12 ? -13 * 3600 : 13 * 3600);
  const std::string stamp = base::formatInternetDateTime(now);
  for (const TokenCalendar& c : {source.calendar, TokenCalendar::utc()}) {
    auto f = *c.fields(now);
    char folder[32];
    std::snprintf(folder, sizeof folder, "%04d/%02d/%02d", static_cast<int>(f.year), f.month,
                  f.day);
    const fs::path dir = fs::path(codex) / "sessions" / folder;
    fs::create_directories(dir);
    // Each of the two folders gets one file with a single event of 100 tokens, stamped with the
    // current time. The expected 200 is reached only if both folders are read.
    testing::writeBytes((dir / ("rollout-" + std::to_string(f.day) + ".jsonl")).string(),
                        R"({"timestamp":")" + stamp +
                            R"(","type":"event_msg","payload":{"type":"token_count","info":)"
                            R"({"last_token_usage":{"total_tokens":100}}}})"
                            "\n");
  }
  // The day's files are read within a time allowance that starts with the
  // scan: on a loaded machine one scan can spend it before it reaches them,
  // and the next goes on from there.
  SourceSnapshot s;
  // `dailyTokens` stays unset while the source is still indexing, so the loop ends at the first
  // finished total. If none comes in 100 attempts, the expectation below fails.
  for (int attempt = 0; attempt < 100 && !s.dailyTokens; ++attempt) {
    now = base::now();
    s = scan({});
  }
  EXPECT_EQ(s.dailyTokens, 200);
  // The lock folder is missing here too, but without a Codex process that adds no note.
  EXPECT_EQ(s.unavailableReason, std::nullopt);
}

}  // namespace
}  // namespace oskel::engine
