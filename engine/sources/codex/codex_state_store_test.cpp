/*
 * Runs `CodexStateStore` against real SQLite files in scratch folders. `make` writes a schema and
 * rows to `path`, and `open` then reads that file as a caller would. `openCounting` instead puts a
 * recording reader between store and database, so a test can check the text of a statement and how
 * many parameters it had. Tests that need another database point `path` to a new folder before
 * calling `make` again.
 */
#include "engine/sources/codex/codex_state_store.h"

#include <gtest/gtest.h>

#include "engine/core/access/access_test_support.h"
#include "engine/core/access/read_only_database.h"

namespace oskel::engine {
namespace {

using testing::ScratchFolder;
using testing::Writer;

// Holds both units of both times, so all the time flags are set. Tests about absent columns write
// their own schema.
constexpr const char* kThreads =
    "CREATE TABLE threads(id TEXT, title TEXT, cwd TEXT, tokens_used INTEGER, rollout_path TEXT, "
    "created_at INTEGER, updated_at INTEGER, created_at_ms INTEGER, updated_at_ms INTEGER);";

// Passes statements on and keeps what was asked.
class CountingReader final : public SessionDatabaseReading {
 public:
  explicit CountingReader(std::shared_ptr<SessionDatabaseReading> inner)
      : inner_(std::move(inner)) {}
  std::optional<std::string> helperSnapshotIdentity() const override { return std::nullopt; }
  QueryResult query(const std::string& statement,
                    const std::vector<std::string>& parameters) override {
    // Recorded before the call is passed on, so a query that fails is counted as well. Only the
    // number of parameters is kept, not their values.
    asked.emplace_back(statement, parameters.size());
    return inner_->query(statement, parameters);
  }
  std::vector<std::pair<std::string, std::size_t>> asked;

 private:
  std::shared_ptr<SessionDatabaseReading> inner_;
};

class CodexStateStoreTest : public ::testing::Test {
 protected:
  std::string make(const std::string& schema) {
    // The writer is local, so it is gone before a store opens the file.
    Writer w(path);
    w.exec(schema);
    return path;
  }
  std::unique_ptr<CodexStateStore> open() {
    auto store = CodexStateStore::open(path);
    // An `EXPECT` does not stop the test, so a failed open returns null and the caller has to
    // assert on the pointer before using it.
    EXPECT_TRUE(store.ok());
    return store.ok() ? std::move(*store) : nullptr;
  }
  // A store whose statements after the schema check land in `counting`.
  std::unique_ptr<CodexStateStore> openCounting() {
    auto db = ReadOnlyDatabase::open(path);
    if (!db.ok()) return nullptr;
    counting = std::make_shared<CountingReader>(std::move(*db));
    auto store = CodexStateStore::adopt(counting);
    // `adopt` sends its schema queries through the same reader. Clearing them makes `asked[0]` the
    // first statement of the test itself.
    counting->asked.clear();
    return store.ok() ? std::move(*store) : nullptr;
  }
  ScratchFolder dir;
  std::string path = dir / "state_5.sqlite";
  std::shared_ptr<CountingReader> counting;
};

TEST_F(CodexStateStoreTest, SchemaFailuresNameWhatIsMissing) {
  using Case = CodexStateStore::Failure::Case;
  struct Row {
    const char* schema;
    CodexStateStore::Failure failure;
  } rows[] = {
      {"CREATE TABLE other(x);", {Case::missingTable, "threads"}},
      {"CREATE TABLE threads(id, tokens_used, rollout_path, created_at, updated_at);",
       {Case::missingColumns, "threads: cwd,title"}},
      {"CREATE TABLE threads(id, title, cwd, tokens_used, rollout_path, created_at);",
       {Case::missingColumns, "threads: created_at/updated_at"}},
  };
  for (const Row& r : rows) {
    // Each schema gets a new folder, because creating `threads` a second time in the same file
    // would fail.
    ScratchFolder own;
    path = own / "state_5.sqlite";
    make(r.schema);
    auto store = CodexStateStore::open(path);
    ASSERT_FALSE(store.ok()) << r.schema;
    EXPECT_EQ(store.error().failure, r.failure) << r.schema;
  }
  // Nothing was ever written in `dir`, since the loop used folders of its own.
  auto missing = CodexStateStore::open(dir / "none.sqlite");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().failure->kind, Case::cannotOpen);
}

TEST_F(CodexStateStoreTest, ACorruptDatabaseCannotBeOpened) {
  // The file begins with the 16 bytes that mark an SQLite database, and the filler after them is
  // no valid header. The zero byte is added separately because a string literal would end at it.
  testing::writeBytes(path, "SQLite format 3" + std::string(1, '\0') + std::string(8000, '\x5a'));
  auto store = CodexStateStore::open(path);
  ASSERT_FALSE(store.ok());
  ASSERT_TRUE(store.error().failure);
  EXPECT_EQ(store.error().failure->kind, CodexStateStore::Failure::Case::cannotOpen);
}

TEST_F(CodexStateStoreTest, RowsReadTheirTimesAndTokenCounts) {
  // SQLite keeps '12a' as text even in an INTEGER column, so the bad count reaches the parser. The
  // doubled quote in the third row is SQL escaping: the stored identifier is x' OR 1=1 --.
  make(std::string(kThreads) +
       "INSERT INTO threads "
       "VALUES('a','Title','/w',-5,'/r/a.jsonl',1700000000,1700000100,1700000000500,NULL);"
       "INSERT INTO threads VALUES('b','','',  '12a','',1700000000,1700000100,NULL,NULL);"
       "INSERT INTO threads VALUES('x'' OR 1=1 --','t','/w',1,'',1,1,1,1);");
  auto store = open();
  ASSERT_TRUE(store);
  // There is no row "c", and it is simply left out of the result.
  auto rows = store->threads({"a", "b", "c"});
  ASSERT_EQ(rows.size(), 2u);
  const auto& a = rows.at("a");
  EXPECT_EQ(a.tokensUsed, -5);
  EXPECT_EQ(a.createdAt, base::Instant::fromUnixSeconds(1700000000.5));  // milliseconds win
  EXPECT_EQ(a.updatedAt, base::Instant::fromUnixSeconds(1700000100));    // else seconds
  EXPECT_EQ(a.title, "Title");
  const auto& b = rows.at("b");
  EXPECT_EQ(b.tokensUsed, std::nullopt);
  EXPECT_EQ(b.title, std::nullopt);
  EXPECT_EQ(b.rolloutPath, std::nullopt);
  // Identifiers are values, never statement text.
  EXPECT_TRUE(store->threads({"' OR 1=1 --", "a' OR '1'='1"}).empty());
  // The identifier that looks like SQL finds exactly its own row, which shows that it was compared
  // as a plain value.
  EXPECT_EQ(store->threads({"x' OR 1=1 --"}).size(), 1u);
  // Row a qualifies by its seconds, 1700000100, although its milliseconds are NULL. Row b is just
  // as recent, but its empty path is dropped.
  EXPECT_EQ(store->rolloutPathsUpdated(1700000050, 1700000050000),
            (std::vector<std::string>{"/r/a.jsonl"}));
}

TEST_F(CodexStateStoreTest, IdentifiersAreAskedFourHundredAtATime) {
  // This identifier sorts last of the 900 and so falls in the third piece; finding it shows that
  // the short remainder is asked too.
  make(std::string(kThreads) + "INSERT INTO threads VALUES('id-0899','t','/w',1,'',1,1,1,1);");
  auto store = openCounting();
  ASSERT_TRUE(store);
  std::set<std::string> ids;
  for (int i = 0; i < 900; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "id-%04d", i);
    ids.insert(id);
  }
  EXPECT_EQ(store->threads(ids).size(), 1u);
  ASSERT_EQ(counting->asked.size(), 3u);
  EXPECT_EQ(counting->asked[0].second, 400u);
  EXPECT_EQ(counting->asked[1].second, 400u);
  EXPECT_EQ(counting->asked[2].second, 100u);
}

TEST_F(CodexStateStoreTest, UpdatesAreAskedOnlyByTheColumnsThereAre) {
  // Row a lies exactly on the limit, which counts as updated. Row b shares its path, so the path
  // comes back once, and row c is too old.
  make(
      "CREATE TABLE threads(id, title, cwd, tokens_used, rollout_path, created_at, updated_at_ms);"
      "INSERT INTO threads VALUES('a','','',1,'/r/a.jsonl',1,1700000000000);"
      "INSERT INTO threads VALUES('b','','',1,'/r/a.jsonl',1,1700000000001);"
      "INSERT INTO threads VALUES('c','','',1,'/r/c.jsonl',1,1600000000000);");
  auto store = openCounting();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->rolloutPathsUpdated(1700000000, 1700000000000),
            (std::vector<std::string>{"/r/a.jsonl"}));
  EXPECT_EQ(counting->asked.at(0).first,
            "SELECT DISTINCT rollout_path FROM threads WHERE updated_at_ms >= 1700000000000");
}

TEST_F(CodexStateStoreTest, SpawnEdgesNeedBothColumnsAndStayAmongTheAskedThreads) {
  // Only the edge from p to c has both ends among the threads asked for. The parents "outside" and
  // the empty one are not in that list, so p and q get no parent.
  make(std::string(kThreads) +
       "CREATE TABLE thread_spawn_edges(parent_thread_id TEXT, child_thread_id TEXT);"
       "INSERT INTO thread_spawn_edges VALUES('p','c'),('outside','p'),('', 'q');");
  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->hasSpawnEdges);
  EXPECT_EQ(store->spawnEdges({"p", "c", "q"}), (std::map<std::string, std::string>{{"c", "p"}}));

  ScratchFolder other;
  path = other / "state_5.sqlite";
  // The second column has another name here, so the store opens normally but treats spawn edges as
  // absent.
  make(std::string(kThreads) +
       "CREATE TABLE thread_spawn_edges(parent_thread_id TEXT, child TEXT);");
  auto without = open();
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->hasSpawnEdges);
  EXPECT_TRUE(without->spawnEdges({"p", "c"}).empty());
}

}  // namespace
}  // namespace oskel::engine
