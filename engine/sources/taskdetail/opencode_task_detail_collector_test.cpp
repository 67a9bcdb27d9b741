/*
 * Exercises the collector at two levels. The static readers run directly against small databases
 * written through a test helper, while whole collections run on a scratch home with a data folder
 * and observed-run records. Times are fixed and expressed as offsets from one process start, so
 * freshness limits can be hit to the second. The collection tests change arguments or open files
 * between calls on one collector, because what an earlier call read affects later results.
 */
#include "engine/sources/taskdetail/opencode_task_detail_collector.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/internet_date_time.h"
#include "base/json.h"
#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "engine/core/access/access_test_support.h"
#include "engine/core/access/read_only_database.h"
#include "engine/sources/taskdetail/task_detail_test_support.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;
using testing::at;
using testing::roomyBudget;
using OpenCodeCollector = OpenCodeTaskDetailCollector;

const base::Instant kStart = at("2026-01-01T10:00:00Z");
const base::Instant kOpenCodeNow = at("2026-01-01T10:30:00Z");
const double kStartSeconds = kStart.unixSeconds();

// Calls with the same pid build equal bindings, so the collector sees them as one target across
// collections. Completion lies outside the binding and does not change that.
TaskDetailTarget target(std::int32_t pid = 4242, bool completed = false) {
  TaskDetailTarget t{AgentTaskBinding{}, AgentKind::opencode, completed};
  t.binding.rowID = "opencode:" + std::to_string(pid);
  t.binding.process = ProcessIdentity{pid, kStart};
  t.binding.startedAt = kStart;
  return t;
}

// In the last case "-x" is taken as the value of "-s" and then refused for its dash. In the fifth
// the word "run" does not stop the scan, so the later "ses_b" replaces "ses_a".
TEST(OpenCodeTaskDetailCollector, ExplicitSessionOption) {
  const std::pair<std::vector<std::string>, std::optional<std::string>> cases[] = {
      {{"opencode", "--model", "m", "-s", "ses_a"}, "ses_a"},
      {{"opencode", "--model", "-s", "ses_a"}, std::nullopt},
      {{"opencode", "--", "--session", "ses_a"}, std::nullopt},
      {{"opencode", "--session="}, std::nullopt},
      {{"opencode", "--session=ses_a", "run", "--session", "ses_b"}, "ses_b"},
      {{"opencode", "--port=4000", "-s", "ses_c"}, "ses_c"},
      {{"opencode", "-s", "-x"}, std::nullopt},
  };
  for (const auto& [args, want] : cases)
    EXPECT_EQ(OpenCodeCollector::explicitSession(args), want) << args.size();
}

// The first three names have an empty channel, a space and a non-ASCII letter, and none of them is
// picked, which leaves "zeta". "beta" then wins by sorting before it, and "opencode.db" wins over
// any channel.
TEST(OpenCodeTaskDetailCollector, PicksTheDatabaseOfAFolder) {
  base::testing::ScratchFolder dir;
  auto budget = roomyBudget();
  const auto& fm = FileSystemFacade::standard();
  for (const char* name :
       {"opencode-.db", "opencode-a b.db", "opencode-\xC3\xA9.db", "opencode-zeta.db"})
    dir.write(name, "x");
  EXPECT_EQ(OpenCodeCollector::pickDatabase(dir.path(), fm, budget), dir / "opencode-zeta.db");
  dir.write("opencode-beta.db", "x");
  EXPECT_EQ(OpenCodeCollector::pickDatabase(dir.path(), fm, budget), dir / "opencode-beta.db");
  dir.write("opencode.db", "x");
  EXPECT_EQ(OpenCodeCollector::pickDatabase(dir.path(), fm, budget), dir / "opencode.db");
}

// An OpenCode database under test.
struct Database {
  // The order of these members matters: the path is made from the folder and the writer opens the
  // path, and members are initialised as declared.
  base::testing::ScratchFolder dir;
  std::string path = dir / "opencode.db";
  testing::Writer writer{path};

  std::shared_ptr<SessionDatabaseReading> store() {
    auto opened = ReadOnlyDatabase::open(path);
    EXPECT_TRUE(opened.ok());
    return opened.ok() ? *opened : nullptr;
  }
  std::set<std::string> tables() {
    std::set<std::string> names;
    auto rows = store()->query("SELECT name FROM sqlite_master WHERE type='table'", {});
    for (const auto& r : *rows) names.insert(r.at("name"));
    return names;
  }
  // Every call opens the database anew and brings a budget of its own, so calls do not influence
  // each other. The target's process starts at kStart, which is what `fresh` is measured against.
  std::optional<OpenCodeCollector::BoundSession> bind(const std::string& session,
                                                      bool fresh = false) {
    auto budget = roomyBudget();
    return OpenCodeCollector::bindSession(*store(), tables(), session, target(), fresh, budget);
  }
  void sessionTable(const std::string& table = "session") {
    writer.exec(
        "CREATE TABLE " + table +
        "(id TEXT, time_created INTEGER, time_updated INTEGER, title TEXT, tokens_input INTEGER, "
        "tokens_output INTEGER, tokens_cache_read INTEGER, tokens_cache_write INTEGER)");
  }
  // `values` is raw SQL that follows the id. The insert names no columns, so it must supply every
  // remaining one in table order, with text already quoted.
  void session(const std::string& id, const std::string& values,
               const std::string& table = "session") {
    writer.exec("INSERT INTO " + table + " VALUES('" + id + "'," + values + ")");
  }
};

// Whole Unix seconds as ten digits. Appending "000" in a statement turns the value into
// milliseconds, which exercises the other unit.
std::string seconds(double offset) {
  return std::to_string(static_cast<std::int64_t>(kStartSeconds + offset));
}

TEST(OpenCodeSessionDatabase, BindsTheSessionRow) {
  Database db;
  db.sessionTable();
  // The creation time lies one second beyond the 30-second slack, so this row binds only when
  // freshness is not asked for. The next row sits exactly on the limit.
  db.session("ses_a", seconds(-31) + ", " + seconds(10) + "000, '', 100, 20, 5, 3");
  db.session("ses_b", seconds(-30) + ", 12345, 'Fix the build', 1, 2, 3, NULL");
  db.session("twice", "1, 2, 't', 1, 1, 1, 1");
  db.session("twice", "1, 2, 't', 1, 1, 1, 1");
  db.writer.exec("CREATE TABLE session_v2(id TEXT, time_created INTEGER, title TEXT)");
  // A single, fresh row that would bind by itself. It shows that the duplicate in "session" ends
  // the search instead of moving on to this table.
  db.session("twice", seconds(0) + ", 'v2'", "session_v2");
  db.session("only_v2", seconds(0) + ", 'From v2'", "session_v2");

  const auto a = db.bind("ses_a");
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->title);  // an empty title is none
  ASSERT_TRUE(a->tokens);
  EXPECT_EQ(a->tokens->total, 128);      // no reasoning column: the four counts alone
  EXPECT_EQ(a->lastEvent, kStart + 10);  // 13 digits: milliseconds
  EXPECT_FALSE(db.bind("ses_a", true));  // created 31 s before the process

  const auto b = db.bind("ses_b", true);  // 30 s before is fresh enough
  ASSERT_TRUE(b);
  EXPECT_EQ(b->title, "Fix the build");
  EXPECT_FALSE(b->tokens);               // a null count: no tokens at all
  EXPECT_EQ(b->lastEvent, kStart - 30);  // a 5-digit update time is no time

  EXPECT_FALSE(db.bind("twice"));  // two rows: nothing, not even from session_v2
  ASSERT_TRUE(db.bind("only_v2"));
  EXPECT_EQ(db.bind("only_v2")->title, "From v2");
}

// The "session" table holds the id but has no time_created column, so it is passed over before its
// rows are read.
TEST(OpenCodeSessionDatabase, SessionV2WhenSessionLacksItsTimes) {
  Database db;
  db.writer.exec("CREATE TABLE session(id TEXT, title TEXT)");
  db.session("s", "'old'");
  db.writer.exec("CREATE TABLE session_v2(id TEXT, time_created INTEGER, title TEXT)");
  db.session("s", seconds(0) + ", 'new'", "session_v2");
  ASSERT_TRUE(db.bind("s"));
  EXPECT_EQ(db.bind("s")->title, "new");
}

// The two messages get row numbers 1 and 2, so "m2" is read first. Its broken JSON yields no model
// but its time column still counts, and the search goes on to "m1" for the model. The 60 seconds
// also beat the session's own update time of 1 second.
TEST(OpenCodeSessionDatabase, MessagesGiveTheModelAndTheNewestTime) {
  Database db;
  db.sessionTable();
  db.session("s", seconds(0) + ", " + seconds(1) + ", 't', 1, 1, 1, 1");
  db.session("far", seconds(0) + ", " + seconds(1) + ", 't', 1, 1, 1, 1");
  db.writer.exec("CREATE TABLE message(id TEXT, session_id TEXT, data TEXT, time_created INTEGER)");
  db.writer.exec(
      "INSERT INTO message "
      "VALUES('m1','s','{\"model\":{\"providerID\":\"anthropic\",\"id\":\"claude-x\"}}'," +
      seconds(20) + ")");
  db.writer.exec("INSERT INTO message VALUES('m2','s','not json'," + seconds(60) + ")");
  const auto s = db.bind("s");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->modelID, "anthropic/claude-x");
  EXPECT_EQ(s->lastEvent, kStart + 60);  // the newest row's time, though it names no model

  // 8 windows of 4,096 rows reach back 32,768 rows: "far"'s message lies below.
  db.writer.exec("INSERT INTO message VALUES('m3','far','{\"modelID\":\"deep\"}',NULL)");
  // "m3" has row number 3 and the fillers take 4 to 33003. Eight windows of 4096 starting at 33003
  // end at row 236, so row 3 is never reached. The fillers belong to another session, so each
  // window comes back empty and the walk steps down by its full width.
  db.writer.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 33000) "
      "INSERT INTO message SELECT 'x' || i, 'other', '{}', NULL FROM n");
  const auto far = db.bind("far");
  ASSERT_TRUE(far);
  EXPECT_FALSE(far->modelID);
}

// A machine for whole collections: a home with an OpenCode data folder and
// observed-run records.
struct Machine {
  base::testing::ScratchFolder dir;
  std::string home = dir.path();
  std::string data = home + "/.local/share/opencode";
  std::string runs = home + "/runs";
  std::map<std::int32_t, std::vector<std::string>> arguments;
  // Absent means the open files are unknown, and the collector then turns to the configured
  // folder.
  std::optional<std::vector<std::string>> openFiles;
  // Declared last and bound to `this`: the callbacks read the members when they are called, so a
  // test may change `arguments` or `openFiles` between collections. A Machine has to stay where it
  // was built, as a copy's callbacks would still point at the first one.
  OpenCodeCollector collector{OpenCodeCollector::Options{
      .vnodePaths =
          [this](std::int32_t) {
            OpenFileInventory::Result r;
            r.paths = openFiles;
            return r;
          },
      .argumentsOf = [this](std::int32_t pid) { return arguments[pid]; },
      .configuredDirectories =
          [this](const std::string&) { return std::vector<std::string>{data}; },
      .observedRunsDirectory = [this](const std::string&) { return runs; },
      .collectHelpers = false}};

  // Created 5 seconds before the process, the session passes the freshness check without any run.
  // The table has neither token columns nor a message table beside it, so a title is all it can
  // add besides the time.
  Machine() {
    fs::create_directories(data);
    fs::create_directories(runs);
    testing::Writer w(data + "/opencode.db");
    w.exec("CREATE TABLE session(id TEXT, time_created INTEGER, title TEXT)");
    w.exec("INSERT INTO session VALUES('ses_db', " + seconds(-5) + ", 'From the database')");
  }

  // Writes one record owned by pid 4242, the default target, and observed 5 seconds before the
  // collection time. The file is named after the run, so a repeated name would overwrite the
  // earlier record.
  void run(const std::string& name, const std::string& session, std::int64_t sequence,
           const std::string& phase, std::optional<std::string> activity = std::nullopt,
           const std::string& model = "gpt-run") {
    base::Json j{{"schemaVersion", 1},
                 {"source", "opencode"},
                 {"sourceRoot", data},
                 {"runID", name},
                 {"producerInstanceID", "p"},
                 {"ownerPID", 4242},
                 {"sequence", sequence},
                 {"observedAt", base::formatInternetDateTime(kOpenCodeNow - 5)},
                 {"phase", phase},
                 {"sessionID", session},
                 {"title", "Run " + name},
                 {"model", {{"providerID", "openai"}, {"modelID", model}}},
                 {"usage", {{"input", 7}, {"output", 8}}}};
    if (activity) j["activity"] = *activity;
    dir.write("runs/" + name + ".json", j.dump());
  }

  // The budget is new for each call but the collector is not, so bindings it has read stay
  // remembered from one call to the next.
  TaskDetailCollecting::Results collect(const std::vector<TaskDetailTarget>& targets) {
    auto budget = roomyBudget();
    TaskDetailContext context{kOpenCodeNow, home, targets, {}, 15};
    return collector.collect(targets, context, budget);
  }
  // None means the target is missing from the results, not that its details are empty.
  std::optional<AgentTaskDetails> one(const TaskDetailTarget& t = target()) {
    auto out = collect({t});
    if (!out.count(t.binding)) return std::nullopt;
    return out.at(t.binding);
  }
};

TEST(OpenCodeTaskDetailCollector, TheSessionComesFromTheCommandLineOrTheOneCurrentRun) {
  Machine m;
  m.run("r1", "ses_a", 1, "running");
  m.run("r2", "ses_b", 1, "running");
  EXPECT_FALSE(m.one());  // two sessions, no option: no session

  // The option settles what the two runs left open. "ses_b" is not in the database, so title,
  // model and usage all come from run "r2".
  m.arguments[4242] = {"opencode", "-s", "ses_b"};
  auto d = m.one();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->sessionID, "ses_b");
  EXPECT_EQ(d->title, "Run r2");
  EXPECT_EQ(d->modelID, "openai/gpt-run");
  EXPECT_EQ(d->tokens->input, 7);

  // The database's word on the title wins over the run's.
  m.arguments[4242] = {"opencode", "--session=ses_db"};
  d = m.one();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->title, "From the database");
}

// Sequence 2 beats sequence 1, so nothing of "r1" may show. A waiting phase ignores the activity,
// and the unknown word "juggling" gives no operation instead of falling back to the older run's
// "reading".
TEST(OpenCodeTaskDetailCollector, TheNewestRunGivesTheOperation) {
  const std::tuple<const char*, std::optional<std::string>, std::optional<AgentOperationKind>>
      cases[] = {
          {"waiting", "editing", AgentOperationKind::waiting},
          {"running", "editing", AgentOperationKind::editing},
          {"running", "juggling", std::nullopt},
      };
  for (const auto& [phase, activity, want] : cases) {
    // A new machine for each case, so that records and remembered reads do not carry over.
    Machine m;
    m.run("r1", "ses_a", 1, "running", "reading", "gpt-old");
    m.run("r2", "ses_a", 2, phase, activity, "gpt-new");
    const auto d = m.one();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->modelID, "openai/gpt-new");
    EXPECT_EQ(d->operation, want) << phase;
  }
}

// Both rows bind "ses_db" in the same folder, which makes two claims on it. With no open log to
// report either, the results stay empty.
TEST(OpenCodeTaskDetailCollector, TwoRowsOfOneSessionShareNothing) {
  Machine m;
  m.arguments[4242] = {"opencode", "-s", "ses_db"};
  m.arguments[4343] = {"opencode", "-s", "ses_db"};
  auto a = target(4242), b = target(4343);
  const auto out = m.collect({a, b});
  EXPECT_TRUE(out.empty());
}

TEST(OpenCodeTaskDetailCollector, OneFolderReachedByTwoPathsIsReadOnce) {
  Machine m;
  if (!base::testing::symbolicLinksWork()) GTEST_SKIP() << "no symbolic links here";
  ASSERT_TRUE(base::testing::createSymbolicLink(m.data, m.home + "/again"));
  // Both paths must come down to one folder key. Counted as two folders, the session would be
  // bound twice and its title withheld.
  m.openFiles = std::vector<std::string>{m.data + "/opencode.db", m.home + "/again/opencode.db"};
  m.arguments[4242] = {"opencode", "-s", "ses_db"};
  const auto d = m.one();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->title, "From the database");
}

TEST(OpenCodeTaskDetailCollector, LogPathsAndKeptReads) {
  Machine m;
  // The default open files give nothing, so no log is ever found.
  {
    OpenCodeTaskDetailCollector plain(OpenCodeCollector::Options{
        .argumentsOf = [](std::int32_t) { return std::vector<std::string>{}; },
        .collectHelpers = false});
    auto budget = roomyBudget();
    const auto t = target(4242, true);
    EXPECT_TRUE(
        plain.collect({t}, TaskDetailContext{kOpenCodeNow, m.home, {t}, {}, 15}, budget).empty());
  }
  const std::string log = m.data + "/log/2026-01-01.log";
  fs::create_directories(m.data + "/log");
  m.dir.write(".local/share/opencode/log/2026-01-01.log", "x");
  // The data folder ends in "/opencode", so this path contains the "/opencode/log/" part the
  // collector looks for.
  m.openFiles = std::vector<std::string>{log};

  // A completed target gets its log only while it has never been read.
  auto done = m.one(target(4242, true));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->logPath, log);
  EXPECT_FALSE(done->sessionID);

  m.arguments[4242] = {"opencode", "-s", "ses_db"};
  const auto read = m.one();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->sessionID, "ses_db");  // read from the database the open log leads to
  // No row and no run match this session, so nothing is applied. The binding was read just before,
  // so the log is held back too, although it is still open. The completed target below has the
  // same binding and is silent for the same reason.
  m.arguments[4242] = {"opencode", "-s", "ses_gone"};
  EXPECT_FALSE(m.one());  // read before: the service keeps the earlier details
  EXPECT_FALSE(m.one(target(4242, true)));
}

TEST(OpenCodeTaskDetailCollector, ACorruptDatabaseLeavesTheRunsWord) {
  Machine m;
  // Replaces the database with 8192 bytes that do not begin with SQLite's header, so no session
  // can be bound from it. The run makes its claim independently of the database and still supplies
  // the title and the operation.
  testing::writeBytes(m.data + "/opencode.db", std::string(8192, '\x5a'));
  m.run("r1", "ses_a", 1, "running", "command");
  const auto d = m.one();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->operation, AgentOperationKind::command);
  EXPECT_EQ(d->title, "Run r1");
}

}  // namespace
}  // namespace oskel::engine
