/*
 * Runs the collector over a scratch state folder with a real SQLite database, and its static
 * message reader over a store with scripted answers as well. DevinHome lays out the folder, seeds
 * the database, writes the lock and supplies the processes among which the lock's owner is sought.
 * Its collect() reuses one collector, so what one call remembers is there for the next, while
 * tests that count openings build fresh collectors over a StoreLog. Lock and process have to be in
 * place before a live session is collected, because both are evidence of ownership.
 */
#include "engine/sources/taskdetail/devin_task_detail_collector.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "engine/core/access/access_test_support.h"
#include "engine/core/access/read_only_database.h"
#include "engine/sources/taskdetail/task_detail_test_support.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;
using testing::roomyBudget;
using C = DevinTaskDetailCollector;

// A file system that must not be listed.
struct NoListing final : FileSystemFacade {
  std::optional<std::vector<std::string>> contentsOfDirectory(const std::string& path,
                                                              bool) const override {
    ADD_FAILURE() << "listed " << path;
    return std::nullopt;
  }
  std::optional<Attributes> attributesOfItem(const std::string&) const override {
    return std::nullopt;
  }
  bool fileExists(const std::string&) const override { return false; }
};

TEST(DevinTaskDetailCollector, SlugsAndToolPrefixes) {
  EXPECT_EQ(C::slug("devin:session:abc@x"), "abc");
  // A leading "@" is skipped instead of ending the slug at once, so "@x" gives "x", while nothing
  // after the prefix gives no slug.
  EXPECT_EQ(C::slug("devin:session:@x"), "x");
  EXPECT_EQ(C::slug("devin:session:"), std::nullopt);
  EXPECT_EQ(C::slug("opencode:session:abc"), std::nullopt);
  EXPECT_EQ(C::toolPrefix("read_1f2e"), "read");
  EXPECT_EQ(C::toolPrefix("read"), std::nullopt);
}

// Answers the message scan's statements and remembers them.
struct ScriptedStore final : SessionDatabaseReading {
  std::string newest;  // created_at of every window
  std::vector<std::string> statements;
  std::optional<std::string> helperSnapshotIdentity() const override { return std::nullopt; }
  QueryResult query(const std::string& statement, const std::vector<std::string>&) override {
    statements.push_back(statement);
    if (statement.starts_with("SELECT max(row_id)")) return Rows{{{"m", "10000"}}};
    if (statement.starts_with("SELECT min(created_at)"))
      return Rows{{{"lo", newest}, {"hi", newest}}};
    // Any other statement finds no rows, so a scan over this store sees neither messages nor tool
    // calls.
    return Rows{};
  }
  std::vector<std::string> windows() const {
    std::vector<std::string> out;
    for (const auto& s : statements)
      if (s.starts_with("SELECT row_id")) {
        // Skips the 8 characters of "BETWEEN " and takes the rest of that line, giving text such
        // as "5905 AND 10000". This relies on the statement breaking its line right after the
        // upper bound.
        const auto at = s.find("BETWEEN ") + 8;
        out.push_back(s.substr(at, s.find('\n', at) - at));
      }
    return out;
  }
};

TEST(DevinSessionReader, WindowsGoBackToTheStartOrTheFloor) {
  const base::Instant now = testing::at("2026-01-01T12:00:00Z");
  TaskDetailTarget target{AgentTaskBinding{}, AgentKind::devin, false};
  // With a start 60 seconds ago and messages 10 seconds ago, no window is old enough to end the
  // scan, so it runs down to row 0.
  target.binding.startedAt = now - 60;
  const std::set<std::string> cols{"row_id", "session_id", "created_at", "chat_message"};
  {
    ScriptedStore store;
    store.newest = std::to_string(now.unixSeconds() - 10);
    auto budget = roomyBudget();
    AgentTaskDetails d;
    EXPECT_FALSE(C::readSessionDetail(store, "abc", std::nullopt, cols, target,
                                      TaskDetailContext{now, "/h"}, budget, d));
    // Each window spans kWindow (4096) row ids: 10000 - 4095 = 5905, then 5904 - 4095 = 1809. The
    // next would begin below zero, so it is placed at 0 with its full width, and rows 1809 to 4095
    // are covered twice.
    EXPECT_EQ(store.windows(),
              (std::vector<std::string>{"5905 AND 10000", "1809 AND 5904", "0 AND 4095"}));
    EXPECT_EQ(d.operation,
              AgentOperationKind::thinking);  // a start and a window read, no open call
  }
  {
    ScriptedStore store;  // every window older than the 30-minute floor: one window
    store.newest = std::to_string(now.unixSeconds() - 3600);
    auto budget = roomyBudget();
    AgentTaskDetails d;
    (void)C::readSessionDetail(store, "abc", std::nullopt, cols, target,
                               TaskDetailContext{now, "/h"}, budget, d);
    EXPECT_EQ(store.windows().size(), 1u);
  }
  {
    ScriptedStore store;  // the node columns lack chat_message: nothing read at all
    auto budget = roomyBudget();
    AgentTaskDetails d;
    // The session row holds a title, yet it must not be taken over: the columns are checked before
    // anything is written to the details.
    EXPECT_FALSE(C::readSessionDetail(store, "abc", SessionDatabaseReading::Row{{"title", "t"}},
                                      {"row_id", "session_id", "created_at"}, target,
                                      TaskDetailContext{now, "/h"}, budget, d));
    EXPECT_TRUE(store.statements.empty());
    EXPECT_FALSE(d.title);
  }
}

// A Devin CLI state folder with its database.
struct DevinHome {
  // The order of these members matters: home is built from dir, cli from home, and the collector
  // further down from options(), whose process callback holds this object's address. A DevinHome
  // must therefore stay where it was built.
  base::testing::ScratchFolder dir;
  std::string home = dir.path();
  std::string cli = home + "/.local/share/devin/cli";
  base::Instant now = base::now();

  DevinHome() {
    for (const char* sub : {"session_locks", "logs", "transcripts"})
      fs::create_directories(cli + "/" + sub);
  }

  // Both values are pasted in as they are: toolCalls has to be a JSON array, and since the result
  // ends up inside an SQL literal, neither may contain a single quote.
  static std::string chat(const std::string& role, const std::string& toolCalls) {
    return R"({"role":")" + role + R"(","tool_calls":)" + toolCalls + "}";
  }
  std::string t(double ago) const { return std::to_string(now.unixSeconds() - ago); }

  void database() {
    testing::Writer w(cli + "/sessions.db");
    w.exec(
        "CREATE TABLE sessions(id TEXT, title TEXT, last_activity_at REAL, main_chain_id INTEGER)");
    w.exec(
        "CREATE TABLE message_nodes(row_id INTEGER PRIMARY KEY, session_id TEXT, created_at REAL, "
        "chat_message TEXT, metadata TEXT, node_id INTEGER)");
    w.exec(
        "CREATE TABLE tool_call_state(session_id TEXT, tool_call_id TEXT, tool_call_json TEXT, "
        "tool_call_update_json TEXT)");
    // Main chain 7 matches the node id of row 2 below, which carries the model and the token count
    // that the collector is expected to report.
    w.exec("INSERT INTO sessions VALUES('abc', 'Port the parser', " + t(100) + ", 7)");
    const auto node = [&](int row, double ago, const std::string& message,
                          const std::string& metadata, int id) {
      w.exec("INSERT INTO message_nodes VALUES(" + std::to_string(row) + ", 'abc', " + t(ago) +
             ", '" + message + "', '" + metadata + "', " + std::to_string(id) + ")");
    };
    // The same call appears in rows 1 and 2, 550 and 500 seconds ago, so a test can tell the first
    // sighting from the latest.
    node(1, 550, chat("assistant", R"([{"id":"read_1f2e","name":"read"}])"), "{}", 5);
    node(2, 500, chat("assistant", R"([{"id":"read_1f2e","name":"read"}])"),
         R"({"generation_model":"main-model","num_tokens_preceding":1234})", 7);
    node(3, 400,
         chat("assistant", R"([{"id":"edit_1","name":"edit","kind":"edit"},{"id":"","name":"x"}])"),
         R"({"generation_model":"side-model"})", 9);
    node(4, 300, chat("user", R"([{"id":"ignored_1"}])"), "{}", 9);
    // edit_1 is finished, which leaves read_1f2e as the call still running even though it began
    // earlier.
    w.exec(
        R"(INSERT INTO tool_call_state VALUES('abc','edit_1','{"kind":"edit","title":"Edit x"}','{"status":"completed"}'))");
    // This state has no kind, so the operation has to come from the call's id. The title holds a
    // JSON-escaped line break, which the expected activity text shows as a space.
    w.exec(
        R"(INSERT INTO tool_call_state VALUES('abc','read_1f2e','{"title":"Read\nmain.cpp"}','{"status":"running"}'))");
  }
  void lock(std::int32_t pid, const std::string& slug = "abc") {
    // The pid is the lock's whole content. The file system stamps the modification time at this
    // moment, and a process's start is judged against that time.
    dir.write(".local/share/devin/cli/session_locks/" + slug + ".lock", std::to_string(pid));
  }

  std::vector<ProcessRecord> processes;
  // The process list is read when the collector asks for it, not when the options are built, so a
  // test can change it between collections. The open-file table has no answer for any pid, which
  // keeps the real machine's open files out of the proof.
  C::Options options(C::MakeStore makeStore = nullptr) {
    return C::Options{.makeStore = std::move(makeStore),
                      .processes = [this] { return processes; },
                      .isDevinProcess = [](const ProcessRecord& p) { return p.name() == "devin"; },
                      .openFiles =
                          [] {
                            return std::make_unique<ScanFDTable>([](std::int32_t) {
                              return std::optional<OpenFileInventory::FDSnapshot>();
                            });
                          }};
  }
  C collector{options()};

  TaskDetailTarget target(bool completed = false, base::Instant start = base::Instant()) {
    if (start == base::Instant()) start = now - 1000;
    TaskDetailTarget tg{AgentTaskBinding{}, AgentKind::devin, completed};
    tg.binding.rowID = "devin:session:abc";
    tg.binding.process = ProcessIdentity{4242, start};
    // The task starts 600 seconds ago, after the process but before the first seeded message at
    // 550, so the seeded calls fall within it.
    tg.binding.startedAt = now - 600;
    return tg;
  }
  void running(base::Instant start, const std::string& name = "devin") {
    processes = {ProcessRecord(ProcessIdentity{4242, start}, 1, name, "/usr/bin/" + name, {name},
                               std::nullopt, 0)};
  }
  std::optional<AgentTaskDetails> collect(const TaskDetailTarget& tg) {
    auto budget = roomyBudget();
    auto out = collector.collect({tg}, TaskDetailContext{now, home, {tg}, {}, 15}, budget);
    if (!out.count(tg.binding)) return std::nullopt;
    return out.at(tg.binding);
  }
};

TEST(DevinTaskDetailCollector, ReadsTheSessionOfAnOwnedLock) {
  DevinHome h;
  h.database();
  h.lock(4242);
  h.running(h.now - 1000);
  const auto d = h.collect(h.target());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->sessionID, "abc");
  EXPECT_EQ(d->title, "Port the parser");
  EXPECT_EQ(d->modelID, "main-model");  // the main chain's model beats a newer one
  EXPECT_EQ(d->contextTokens, 1234);
  EXPECT_EQ(d->operation, AgentOperationKind::reading);  // no kind: the id's prefix names the tool
  EXPECT_EQ(d->activityDetail, "Read main.cpp");
  ASSERT_TRUE(d->activityAt);
  EXPECT_NEAR(d->activityAt->unixSeconds(), h.now.unixSeconds() - 550,
              0.01);  // the earliest sighting
  ASSERT_TRUE(d->activityMinutes);
  EXPECT_EQ(d->activityMinutes->size(), 30u);
  EXPECT_EQ(h.collector.rootByBinding().size(), 1u);
}

TEST(DevinTaskDetailCollector, OnlyTheLocksOwnerGetsTheSession) {
  struct Case {
    const char* what;
    std::int32_t lockPID;
    // Added to the lock's modification time, so a negative value means the process was already
    // running when the lock was written. A process can't have written a lock older than itself: 30
    // seconds later means a reused pid, while 1.5 is tolerated as slack.
    double startAfterLock;  // seconds
    const char* name;
    bool owned;
  };
  const Case cases[] = {
      {"owner", 4242, -100, "devin", true},
      {"started just after the lock", 4242, 1.5, "devin", true},
      {"reused pid", 4242, 30, "devin", false},
      {"another pid in the lock", 4343, -100, "devin", false},
      {"not a Devin process", 4242, -100, "python3", false},
  };
  for (const auto& c : cases) {
    DevinHome h;
    h.database();
    h.lock(c.lockPID);
    const auto lockTime =
        FileSystemFacade::standard().attributesOfItem(h.cli + "/session_locks/abc.lock")->modified;
    const base::Instant start = *lockTime + c.startAfterLock;
    h.running(start, c.name);
    EXPECT_EQ(h.collect(h.target(false, start)).has_value(), c.owned) << c.what;
  }
}

TEST(DevinTaskDetailCollector, HostileLocksAndDatabasesGiveNoSession) {
  std::vector<std::function<void(DevinHome&)>> hostile = {
      [](DevinHome& h) {
        // 5 << 20 is 5,242,880 digits, far more than any pid has, so the lock has to be refused
        // rather than parsed.
        h.dir.write(".local/share/devin/cli/session_locks/abc.lock", std::string(5 << 20, '7'));
      },
      [](DevinHome& h) {
        // Opening a FIFO to read normally blocks until a writer appears, so the collector has to
        // notice that this is no regular file. Where FIFOs don't exist, no lock is made and no
        // session is expected either.
        if (base::testing::systemHasFifos()) {
          ASSERT_TRUE(base::testing::createFifo(h.cli + "/session_locks/abc.lock"));
        }
      },
  };
  for (const auto& make : hostile) {
    DevinHome h;
    h.database();
    make(h);
    h.running(h.now - 1000);
    EXPECT_FALSE(h.collect(h.target()));
  }
  // A corrupt database: the owned session still gets its id, nothing more.
  DevinHome h;
  testing::writeBytes(h.cli + "/sessions.db", "SQLite format 3" + std::string(4096, '\x7f'));
  h.lock(4242);
  h.running(h.now - 1000);
  const auto d = h.collect(h.target());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->sessionID, "abc");
  EXPECT_FALSE(d->title);
}

TEST(DevinTaskDetailCollector, AFinishedTaskKeepsItsRootAndReadsItsTranscript) {
  DevinHome h;
  h.database();
  h.lock(4242);
  h.running(h.now - 1000);
  // This collection has to succeed while process and lock exist: it records the root for the
  // binding, and the same collector is used below.
  ASSERT_TRUE(h.collect(h.target()));

  // The process and its lock are gone; the finished task keeps its root.
  h.processes.clear();
  fs::remove(h.cli + "/session_locks/abc.lock");
  const std::string head = R"({"session_id": "abc", "steps": [)";
  // The file is over 600,000 bytes, more than kTranscriptHead (262,144) or kTranscriptTail
  // (524,288). The session id therefore lies within the head but not the tail, and the totals the
  // other way round, so both parts are needed. The braces in "note" sit inside a string, where
  // they must not count as the end of an object.
  h.dir.write(
      ".local/share/devin/cli/transcripts/abc.json",
      head + std::string(600'000, ' ') +
          R"(], "final_metrics": {"total_prompt_tokens": 1200, "total_completion_tokens": 300, "note": "{x}"}})");
  auto done = h.target(true);
  auto d = h.collect(done);
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->tokens);
  EXPECT_EQ(d->tokens->input, 1200);
  EXPECT_EQ(d->tokens->output, 300);
  // The transcript gives no total, so it is the sum 1200 + 300; a missing cache figure stays
  // absent instead of becoming 0.
  EXPECT_EQ(d->tokens->total, 1500);
  EXPECT_FALSE(d->tokens->cacheRead);
  EXPECT_EQ(d->title, "Port the parser");

  // Token counts given as text are no counts; another session's transcript is not read.
  h.dir.write(
      ".local/share/devin/cli/transcripts/abc.json",
      R"({"session_id":"abc","final_metrics":{"total_prompt_tokens":"1200","total_completion_tokens":300}})");
  // One unusable count drops the whole set, so the valid 300 isn't shown alone.
  EXPECT_FALSE(h.collect(done)->tokens);
  h.dir.write(
      ".local/share/devin/cli/transcripts/abc.json",
      R"({"session_id":"xyz","final_metrics":{"total_prompt_tokens":1,"total_completion_tokens":2}})");
  EXPECT_FALSE(h.collect(done)->tokens);

  // Once read, a database that cannot be read now gives no thinner result.
  testing::writeBytes(h.cli + "/sessions.db", "SQLite format 3" + std::string(4096, '\x7f'));
  // A database that was never read still leaves an entry with the session id. One that fails after
  // a good read yields no entry at all, so a caller can tell this from a result with fewer fields.
  EXPECT_FALSE(h.collect(done));
}

// Opens stores as asked and remembers where and what was asked.
struct StoreLog {
  std::vector<std::string> opened;
  std::vector<std::pair<std::string, std::size_t>> statements;  // statement, parameter count
  int failures = 0;  // openings to fail with an I/O error first

  struct Recording final : SessionDatabaseReading {
    std::shared_ptr<SessionDatabaseReading> inner;
    // Not owned: the StoreLog has to outlive the collector that holds this store, so the tests
    // declare it first.
    StoreLog* log = nullptr;
    std::optional<std::string> helperSnapshotIdentity() const override { return std::nullopt; }
    QueryResult query(const std::string& statement,
                      const std::vector<std::string>& parameters) override {
      log->statements.emplace_back(statement, parameters.size());
      return inner->query(statement, parameters);
    }
  };
  C::MakeStore make() {
    return [this](const std::string& path) -> DatabaseResult<C::Store> {
      // Noted before the failure check, so attempts that fail count as openings too.
      opened.push_back(path);
      if (failures > 0) {
        --failures;
        return ReadOnlyDatabaseError::sqlite("disk I/O error");
      }
      auto db = ReadOnlyDatabase::open(path);
      if (!db.ok()) return db.error();
      auto r = std::make_shared<Recording>();
      r->inner = *db;
      r->log = this;
      return C::Store(r);
    };
  }
  // Adds up bound parameters rather than statements: one query for three slugs gives 3, and a slug
  // asked for twice would count twice.
  std::size_t sessionQueries() const {
    std::size_t n = 0;
    for (const auto& [s, count] : statements)
      if (s.find("FROM sessions WHERE id IN") != std::string::npos) n += count;
    return n;
  }
};

TEST(DevinTaskDetailCollector, TargetsOfOneRootShareOneOpeningAndOneQuery) {
  DevinHome h;
  h.database();
  StoreLog log;
  C collector(h.options(log.make()));
  std::vector<TaskDetailTarget> targets;
  h.processes.clear();
  for (int i = 0; i < 3; ++i) {
    // Only "abc" has a row in sessions; s1 and s2 are owned locks without one, and they still
    // count towards the three results.
    const std::string slug = i == 0 ? "abc" : "s" + std::to_string(i);
    h.lock(5000 + i, slug);
    const base::Instant start = h.now - 1000;
    h.processes.emplace_back(ProcessIdentity{5000 + i, start}, 1, "devin", "/usr/bin/devin",
                             std::vector<std::string>{"devin"}, std::nullopt, 0);
    TaskDetailTarget t = h.target(false, start);
    t.binding.rowID = "devin:session:" + slug;
    t.binding.process.pid = 5000 + i;
    targets.push_back(t);
  }
  auto budget = roomyBudget();
  const auto out =
      collector.collect(targets, TaskDetailContext{h.now, h.home, targets, {}, 15}, budget);
  EXPECT_EQ(out.size(), 3u);
  EXPECT_EQ(log.opened.size(), 1u);
  EXPECT_EQ(log.sessionQueries(), 3u);
  EXPECT_EQ(out.at(targets[0].binding).title, "Port the parser");
}

TEST(DevinTaskDetailCollector, OpensInPlaceOrThroughAStagedCopyAndRetriesAnIOErrorOnce) {
  DevinHome h;
  h.database();
  h.lock(4242);
  h.running(h.now - 1000);
  const std::string db = h.cli + "/sessions.db";
  // Each run gets a fresh collector and log, so no remembered root or earlier read affects the
  // next. The pair holds the paths opened and whether a title was read; the entry itself must
  // exist either way.
  const auto opened = [&](int failures) {
    StoreLog log;
    log.failures = failures;
    C collector(h.options(log.make()));
    auto budget = roomyBudget();
    const auto t = h.target();
    const auto out = collector.collect({t}, TaskDetailContext{h.now, h.home, {t}, {}, 15}, budget);
    EXPECT_TRUE(out.count(t.binding));
    return std::make_pair(log.opened, out.count(t.binding) && out.at(t.binding).title.has_value());
  };
  // An I/O error is tried once more; a second one leaves the session unread.
  for (int failures : {0, 1, 2}) {
    const auto [locations, read] = opened(failures);
    // No failure takes one opening; one and two failures both take two, because there is no third
    // attempt.
    EXPECT_EQ(locations, std::vector<std::string>(failures == 0 ? 1 : 2, db));
    EXPECT_EQ(read, failures < 2) << failures;
  }
  // Write-ahead-log mode with no log beside it: through a staged copy; with
  // a rollback journal beside it: in place.
  {
    // The journal mode is stored in the database file, so it outlasts this connection. The scope
    // closes the writer before the "-wal" file is removed.
    testing::Writer w(db);
    w.exec("PRAGMA journal_mode=WAL");
  }
  fs::remove(db + "-wal");
  auto [staged, stagedRead] = opened(0);
  ASSERT_EQ(staged.size(), 1u);
  EXPECT_NE(staged[0], db);
  EXPECT_TRUE(stagedRead);
  h.dir.write(".local/share/devin/cli/sessions.db-journal", "");
  EXPECT_EQ(opened(0).first, std::vector<std::string>{db});
}

TEST(DevinSessionReader, OldCallsAndMissingStarts) {
  DevinHome h;
  {
    testing::Writer w(h.cli + "/sessions.db");
    w.exec("CREATE TABLE sessions(id TEXT, title TEXT, last_activity_at REAL)");
    w.exec(
        "CREATE TABLE message_nodes(row_id INTEGER PRIMARY KEY, session_id TEXT, created_at REAL, "
        "chat_message TEXT, metadata TEXT)");
    w.exec(
        "CREATE TABLE tool_call_state(session_id TEXT, tool_call_id TEXT, tool_call_json TEXT, "
        "tool_call_update_json TEXT)");
    w.exec("INSERT INTO sessions VALUES('abc', '', 0)");
    // 31 * 60 is 1860 seconds, just past kRecent (1800), while the task started 3600 seconds ago:
    // the message belongs to the task, but its call is too old to count as running.
    w.exec("INSERT INTO message_nodes VALUES(100, 'abc', " + h.t(31 * 60) + ", '" +
           DevinHome::chat("assistant", R"([{"id":"exec_1","name":"exec"}])") +
           R"(', '{"generation_model":"m"}'))");
    w.exec(R"(INSERT INTO tool_call_state VALUES('abc','exec_1','{}','{"status":"running"}'))");
  }
  auto store = ReadOnlyDatabase::open(h.cli + "/sessions.db");
  ASSERT_TRUE(store.ok());
  const std::set<std::string> cols{"row_id", "session_id", "created_at", "chat_message",
                                   "metadata"};
  const SessionDatabaseReading::Row row{{"id", "abc"}, {"title", ""}, {"last_activity_at", "0"}};
  TaskDetailTarget t = h.target();
  t.binding.startedAt = h.now - 3600;
  AgentTaskDetails d;
  auto budget = roomyBudget();
  EXPECT_TRUE(C::readSessionDetail(**store, "abc", row, cols, t, TaskDetailContext{h.now, h.home},
                                   budget, d));
  EXPECT_EQ(d.operation, AgentOperationKind::thinking);  // the call began 31 minutes ago
  EXPECT_EQ(d.modelID, "m");
  EXPECT_FALSE(d.title);
  ASSERT_TRUE(d.sourceUpdatedAt);  // from the message, not from a last activity of 0
  EXPECT_NEAR(d.sourceUpdatedAt->unixSeconds(), h.now.unixSeconds() - 31 * 60, 0.01);

  t.binding.startedAt.reset();  // no start: no model, no call, the operation as it was
  AgentTaskDetails bare;
  bare.operation = AgentOperationKind::editing;
  EXPECT_TRUE(C::readSessionDetail(**store, "abc", row, cols, t, TaskDetailContext{h.now, h.home},
                                   budget, bare));
  EXPECT_FALSE(bare.modelID);
  EXPECT_EQ(bare.operation, AgentOperationKind::editing);
}

TEST(DevinTaskDetailCollector, LogPaths) {
  DevinHome h;
  const std::string log = h.cli + "/logs/devin_a_4242.log";
  h.dir.write(".local/share/devin/cli/logs/devin_a_4242.log", "x");
  const auto attributes = *FileSystemFacade::standard().attributesOfItem(log);
  const base::Instant written = attributes.created ? *attributes.created : *attributes.modified;
  // A start 5 seconds after the log was written is beyond kLogStartSlack (1.0), so the log is
  // taken for another process's despite the matching pid; the 0.5 seconds used further down are
  // within it.
  auto target = h.target(false, written + 5);
  target.binding.rowID = "devin:other";  // no slug: the log alone
  EXPECT_FALSE(h.collect(target));
  target.binding.process.startTime = written + 0.5;
  ASSERT_TRUE(h.collect(target));
  EXPECT_EQ(h.collect(target)->logPath, log);
  EXPECT_FALSE(h.collect(target)->sessionID);

  // A log the process holds open is the answer without any listing.
  const NoListing noListing;
  C held{C::Options{.vnodePaths =
                        [&](std::int32_t) {
                          OpenFileInventory::Result r;
                          // This path is outside the scratch home, so it can only have come from
                          // the open files.
                          r.paths = std::vector<std::string>{
                              "/x/.local/share/devin/cli/logs/devin_20250101_4242.log"};
                          return r;
                        },
                    .fm = &noListing}};
  auto budget = roomyBudget();
  const auto out =
      held.collect({target}, TaskDetailContext{h.now, h.home, {target}, {}, 15}, budget);
  ASSERT_TRUE(out.count(target.binding));
  EXPECT_EQ(out.at(target.binding).logPath,
            "/x/.local/share/devin/cli/logs/devin_20250101_4242.log");
}

}  // namespace
}  // namespace oskel::engine
