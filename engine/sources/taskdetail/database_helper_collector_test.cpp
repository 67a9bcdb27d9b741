/*
 * Checks the helper collector at two levels: the exact text of its SQL, and its results from real
 * SQLite files in scratch folders. Most database tests write rows through a Writer, open the file
 * read-only, call summary and look at the records. Query counts taken before and after a repeated
 * call show whether the answer came from memory. Times are offsets from one fixed start, so the
 * limits at both ends of the run can be tested exactly.
 */
#include "engine/sources/taskdetail/database_helper_collector.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/core/access/access_test_support.h"
#include "engine/core/access/read_only_database.h"

namespace oskel::engine {
namespace {

using base::Instant;

// This is 2025-01-02T06:40:00Z, and now is one hour later; a child must start within that hour to
// be listed.
const Instant kDatabaseHelperStart = Instant::fromUnixSeconds(1'735'800'000);
const Instant kDatabaseHelperNow = kDatabaseHelperStart + 3600;

// Ample limits, so that no refusal affects a result. The deadline uses the real clock, unlike the
// fixed times of the test data.
ExecutionBudget budget() {
  ExecutionBudget b;
  b.deadline = base::now() + 3600;
  b.bytesLeft = b.filesLeft = b.entriesLeft = b.parsesLeft = 100000;
  return b;
}

// The run starts exactly at kDatabaseHelperStart, the earliest start a child may have.
AgentTaskBinding parentBinding(const std::string& rowID = "codex:parent-thread") {
  return AgentTaskBinding(rowID, ProcessIdentity{99, kDatabaseHelperStart - 100}, "parent-thread",
                          kDatabaseHelperStart);
}

TEST(DatabaseHelperCollector, ChildrenStatementsAreFixedTextAroundCheckedIndexNames) {
  DatabaseHelperCollector codex(AgentKind::codex);
  DatabaseHelperCollector::Schema s{
      "edges_by_parent", {"id", "created_at", "created_at_ms"}, std::nullopt, true};
  // The full text is compared because the index name is the one part taken from the schema, and
  // the parent id must remain a parameter.
  EXPECT_EQ(
      codex.childrenStatement(s),
      "SELECT substr(e.child_thread_id, 1, 129) AS child_id,\n"
      "       substr(c.id, 1, 129) AS record_id,\n"
      "       CASE WHEN typeof(c.created_at_ms) IN ('integer', 'real') THEN c.created_at_ms END AS "
      "created_ms, "
      "CASE WHEN typeof(c.created_at) IN ('integer', 'real') THEN c.created_at END AS created_s,\n"
      "       substr(e.status, 1, 32) AS status\n"
      "FROM thread_spawn_edges e INDEXED BY \"edges_by_parent\"\n"
      "LEFT JOIN threads c ON c.id = e.child_thread_id\n"
      "WHERE e.parent_thread_id = ? LIMIT 128");
  // Without the millisecond and status columns the statement must select NULL under the same
  // names, so that reading the rows needs no second form.
  s.columns = {"id", "created_at"};
  s.status = false;
  EXPECT_NE(codex.childrenStatement(s).find("NULL AS created_ms, CASE WHEN typeof(c.created_at)"),
            std::string::npos);
  EXPECT_NE(codex.childrenStatement(s).find("NULL AS status\n"), std::string::npos);

  DatabaseHelperCollector opencode(AgentKind::opencode);
  // The columns may stay empty here, because the OpenCode statement depends only on the two index
  // names.
  const DatabaseHelperCollector::Schema o{"session_parent", {}, "message_session", false};
  EXPECT_EQ(opencode.childrenStatement(o),
            "SELECT substr(c.id, 1, 129) AS child_id,\n"
            "       substr(c.id, 1, 129) AS record_id,\n"
            "       CASE WHEN typeof(c.time_created) IN ('integer', 'real') THEN\n"
            "         c.time_created END AS created, "
            "CASE WHEN length(CAST(m.data AS BLOB)) <= 65536 THEN\n"
            "  CASE WHEN json_valid(m.data) THEN\n"
            "    substr(json_extract(m.data, '$.role'), 1, 32) END END AS role,\n"
            "CASE WHEN length(CAST(m.data AS BLOB)) <= 65536 THEN\n"
            "  CASE WHEN json_valid(m.data) THEN\n"
            "    substr(json_extract(m.data, '$.finish'), 1, 32) END END AS finish,\n"
            "CASE WHEN length(CAST(m.data AS BLOB)) <= 65536 THEN\n"
            "  CASE WHEN json_valid(m.data) THEN\n"
            "    CASE WHEN json_type(m.data, '$.time.completed') IN ('integer', 'real') THEN\n"
            "      json_extract(m.data, '$.time.completed') END END END AS ended,\n"
            "CASE WHEN length(CAST(m.data AS BLOB)) <= 65536 THEN\n"
            "  length(CAST(m.data AS BLOB)) ELSE 0 END AS proof_bytes\n"
            "FROM session c INDEXED BY \"session_parent\"\n"
            "LEFT JOIN message m ON m.id = (\n"
            "  SELECT id FROM message INDEXED BY \"message_session\"\n"
            "  WHERE session_id = c.id\n"
            "  ORDER BY time_created DESC, id DESC LIMIT 1)\n"
            "WHERE c.parent_id = ? LIMIT 128");
}

// A small Codex database that stays open for writing while a test reads it. The threads table has
// only created_at, so start times come from the seconds column. Members are declared in the order
// they depend on one another: folder, path, writer.
struct CodexDatabase {
  testing::ScratchFolder dir{"oskel-td-db-"};
  std::string path = dir / "state_5.sqlite";
  testing::Writer w{path};
  // The index name is placed between double quotes, so a quote inside it must be passed doubled.
  CodexDatabase(const std::string& index = "edges_by_parent") {
    w.exec(
        "CREATE TABLE threads(id TEXT PRIMARY KEY, created_at INTEGER, title TEXT);"
        "CREATE TABLE thread_spawn_edges(parent_thread_id TEXT, child_thread_id TEXT, status TEXT);"
        "CREATE INDEX \"" +
        index + "\" ON thread_spawn_edges(parent_thread_id);");
  }
  // With withThread false only the edge is written, which leaves a link to a thread that does not
  // exist.
  void child(const std::string& id, double createdUnix, bool withThread = true) {
    w.exec("INSERT INTO thread_spawn_edges VALUES('parent-thread','" + id + "','open');");
    if (withThread)
      w.exec("INSERT INTO threads VALUES('" + id + "'," +
             std::to_string(static_cast<long long>(createdUnix)) + ",'t');");
  }
};

TEST(DatabaseHelperCollector, CodexChildrenFromAReadOnlySnapshot) {
  CodexDatabase db;
  // Of these five children only child-a passes. The others each fail one rule: no thread row, a
  // start 60 seconds before the run, a live row of its own, and a start 60 seconds after now.
  db.child("child-a", kDatabaseHelperStart.unixSeconds() + 60);
  db.child("no-thread-row", kDatabaseHelperStart.unixSeconds() + 60, false);
  db.child("too-early", kDatabaseHelperStart.unixSeconds() - 60);
  db.child("a-panel-row", kDatabaseHelperStart.unixSeconds() + 60);
  db.child("in-the-future", kDatabaseHelperNow.unixSeconds() + 60);
  auto store = ReadOnlyDatabase::open(db.path);
  ASSERT_TRUE(store.ok());

  DatabaseHelperCollector c(AgentKind::codex);
  auto b = budget();
  auto s = c.summary(**store, db.path, "parent-thread", parentBinding(), {"a-panel-row"},
                     kDatabaseHelperNow, b);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->records.size(), 1u);
  const HelperRecord& r = s->records[0];
  EXPECT_EQ(r.state, HelperState::recorded);  // Codex children are never finished
  EXPECT_FALSE(r.endedAt);
  EXPECT_EQ(r.client, ClientKind::codex);
  EXPECT_EQ(r.startedAt, kDatabaseHelperStart + 60);
  EXPECT_EQ(r.evidence.kind, EvidenceKind::database);
  EXPECT_EQ(r.evidence.recordID, "child-a");
  EXPECT_TRUE(r.evidence.sourceID.starts_with("database-helpers-v1:"));

  // The same snapshot: answered from memory, no query.
  const auto queries = c.queryCount();
  b = budget();
  // The set of top-level sessions is empty this time, yet one record remains: the entry still
  // remembers that a-panel-row was excluded.
  EXPECT_EQ(c.summary(**store, db.path, "parent-thread", parentBinding(), {}, kDatabaseHelperNow, b)
                ->records.size(),
            1u);
  EXPECT_EQ(c.queryCount(), queries);

  // No start, an unsafe session id: nothing.
  b = budget();
  AgentTaskBinding noStart = parentBinding();
  noStart.startedAt.reset();
  EXPECT_FALSE(c.summary(**store, db.path, "parent-thread", noStart, {}, kDatabaseHelperNow, b));
  // The id fails the check at the start of summary, before the store is asked anything.
  EXPECT_FALSE(
      c.summary(**store, db.path, "x' OR 1=1 --", parentBinding(), {}, kDatabaseHelperNow, b));
}

TEST(DatabaseHelperCollector, AtMost64Records) {
  CodexDatabase db;
  // All 70 children start within the first 70 seconds of the run and fit under the limit of 128
  // children, so only the record limit can cut the list.
  for (int i = 0; i < 70; ++i)
    db.child("child-" + std::to_string(100 + i), kDatabaseHelperStart.unixSeconds() + i);
  auto store = ReadOnlyDatabase::open(db.path);
  ASSERT_TRUE(store.ok());
  DatabaseHelperCollector c(AgentKind::codex);
  auto b = budget();
  auto s = c.summary(**store, db.path, "parent-thread", parentBinding(), {}, kDatabaseHelperNow, b);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->records.size(), 64u);
  EXPECT_EQ(s->startedCount, 64);
  // Records are ordered by their derived id, not by start time or by child id.
  EXPECT_TRUE(std::is_sorted(s->records.begin(), s->records.end(),
                             [](const auto& x, const auto& y) { return x.id < y.id; }));
}

TEST(DatabaseHelperCollector, IndexNamesThatAreNotPlainIdsAreNeverUsed) {
  // In the second name the doubled quotes stand for one quote inside the SQL identifier, so the
  // index really is created with that name.
  for (const std::string name : {"has space", "quote\"\"; DROP TABLE threads; --"}) {
    SCOPED_TRACE(name);
    CodexDatabase db(name);
    db.child("child-a", kDatabaseHelperStart.unixSeconds() + 60);
    auto store = ReadOnlyDatabase::open(db.path);
    ASSERT_TRUE(store.ok());
    DatabaseHelperCollector c(AgentKind::codex);
    auto b = budget();
    // The only index on the parent column has an unusable name, so no schema is found even though
    // the child itself is valid.
    EXPECT_FALSE(
        c.summary(**store, db.path, "parent-thread", parentBinding(), {}, kDatabaseHelperNow, b));
    // Remembered as unusable for this snapshot: not probed again.
    const auto queries = c.queryCount();
    b = budget();
    EXPECT_FALSE(
        c.summary(**store, db.path, "parent-thread", parentBinding(), {}, kDatabaseHelperNow, b));
    // The first call had budget to spare, so its failure was stored for the snapshot and the
    // second call runs no query.
    EXPECT_EQ(c.queryCount(), queries);
  }
}

TEST(DatabaseHelperCollector, OpenCodeChildFinishesWithItsLastAssistantMessage) {
  testing::ScratchFolder dir{"oskel-td-oc-"};
  const std::string path = dir / "opencode.db";
  {
    // The writer lives in its own block, so it is closed before the database is opened for
    // reading.
    testing::Writer w(path);
    // The OpenCode times are stored in milliseconds, which the collector divides by 1000.
    const auto ms = [](Instant t) {
      return std::to_string(static_cast<long long>(t.unixSeconds() * 1000));
    };
    w.exec(
        "CREATE TABLE session(id TEXT PRIMARY KEY, parent_id TEXT, time_created INTEGER);"
        "CREATE INDEX session_parent ON session(parent_id);"
        "CREATE TABLE message(id TEXT PRIMARY KEY, session_id TEXT, time_created INTEGER, data "
        "TEXT);"
        "CREATE INDEX message_session ON message(session_id, time_created, id);");
    // Both children have a last assistant message that says stop. Only m1 carries a completion
    // time, at start + 40, so only done-child can count as finished.
    w.exec("INSERT INTO session VALUES('done-child','parent-thread'," +
           ms(kDatabaseHelperStart + 10) +
           ");"
           "INSERT INTO session VALUES('open-child','parent-thread'," +
           ms(kDatabaseHelperStart + 20) +
           ");"
           "INSERT INTO message VALUES('m1','done-child'," +
           ms(kDatabaseHelperStart + 30) +
           ",'{\"role\":\"assistant\",\"finish\":\"stop\",\"time\":{\"completed\":" +
           ms(kDatabaseHelperStart + 40) +
           "}}');"
           "INSERT INTO message VALUES('m2','open-child'," +
           ms(kDatabaseHelperStart + 30) +
           ",'{\"role\":\"assistant\",\"finish\":\"stop\",\"time\":{}}');");
  }
  auto store = ReadOnlyDatabase::open(path);
  ASSERT_TRUE(store.ok());
  DatabaseHelperCollector c(AgentKind::opencode);
  auto b = budget();
  auto s = c.summary(**store, path, "parent-thread",
                     parentBinding("opencode:session:parent-thread"), {}, kDatabaseHelperNow, b);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->records.size(), 2u);
  // The order of the records follows their derived ids, so the test looks them up by the child id
  // kept in the evidence.
  std::map<std::string, HelperRecord> byChild;
  for (const auto& r : s->records) byChild[*r.evidence.recordID] = r;
  EXPECT_EQ(byChild.at("done-child").state, HelperState::finished);
  EXPECT_EQ(byChild.at("done-child").endedAt, kDatabaseHelperStart + 40);
  // A stop without a completion time is not enough to finish a child, and no end time is made up
  // for it.
  EXPECT_EQ(byChild.at("open-child").state, HelperState::recorded);
  EXPECT_FALSE(byChild.at("open-child").endedAt);
}

TEST(DatabaseHelperCollector, TopLevelSessionsOfLiveTargets) {
  TaskDetailContext context;
  // The row id and the run name different sessions here, which shows that the run's session id
  // wins and "ignored" never appears.
  AgentTaskBinding withRun = parentBinding("codex:ignored");
  withRun.run = AgentRunBinding{"key", "run", "/root", std::string("from-run")};
  // Two of the five targets count. "../bad" is not a valid id, "done" is completed, and the last
  // one has a codex prefix but another kind, which shows that the kind decides and not the prefix.
  context.targets = {{parentBinding("codex:thread-1"), AgentKind::codex, false},
                     {parentBinding("codex:../bad"), AgentKind::codex, false},
                     {parentBinding("codex:done"), AgentKind::codex, true},
                     {withRun, AgentKind::codex, false},
                     {parentBinding("codex:other-kind"), AgentKind::claude, false}};
  EXPECT_EQ(DatabaseHelperCollector::topLevelSessions(AgentKind::codex, context),
            (std::set<std::string>{"from-run", "thread-1"}));
}

}  // namespace
}  // namespace oskel::engine
