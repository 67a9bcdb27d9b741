/*
 * Runs the store against real SQLite files that the tests build in a scratch folder with the
 * support helpers and raw SQL. Each test writes its data before open(), because the store reads
 * from a snapshot. Together they fix the gate's errors, the filtering of rows, the shape of the
 * liveness statement and the usage totals.
 */
#include "engine/sources/minimax/minimax_runtime_store.h"

#include <gtest/gtest.h>

#include "base/scratch_folder.h"
#include "engine/sources/minimax/minimax_test_support.h"

namespace oskel::engine {
namespace {

using testing::holdTurn;
using testing::makeRuntimeDatabase;
using testing::sqlExec;

class MiniMaxRuntimeStoreTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so folder must stay above path, which is built
  // from it. GoogleTest creates a new fixture for each test, so no database is shared.
  base::testing::ScratchFolder folder;
  std::string path = folder / "v2/sqlite/runtime-state.sqlite";
};

TEST_F(MiniMaxRuntimeStoreTest, SchemaGate) {
  // 52 lies between the accepted levels 51 and 53, which shows that the gate wants an exact match
  // and not a range.
  ASSERT_TRUE(makeRuntimeDatabase(path, 52));
  auto store = MiniMaxRuntimeStore::open(path);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(),
            (MiniMaxStoreError{MiniMaxStoreError::Kind::unverifiedSchema, {}, "migration level"}));

  const std::string bare = folder / "bare.sqlite";
  ASSERT_TRUE(sqlExec(bare, "CREATE TABLE other(x);"));
  EXPECT_EQ(MiniMaxRuntimeStore::open(bare).error().text, "no migration table");

  const std::string thin = folder / "thin.sqlite";
  ASSERT_TRUE(makeRuntimeDatabase(thin));
  // The table still exists, so the gate gets past the name check and fails on session_id, the
  // first column missing. The error names the table, not the column.
  ASSERT_TRUE(sqlExec(
      thin, "DROP TABLE local_runtime_token_usage; CREATE TABLE local_runtime_token_usage(id);"));
  EXPECT_EQ(MiniMaxRuntimeStore::open(thin).error(),
            (MiniMaxStoreError{
                MiniMaxStoreError::Kind::schemaUnreadable, {}, "local_runtime_token_usage"}));

  const auto missing = MiniMaxRuntimeStore::open(folder / "none.sqlite");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, MiniMaxStoreError::Kind::database);
  EXPECT_EQ(missing.error().database.kind, ReadOnlyDatabaseError::Kind::notFound);
}

TEST_F(MiniMaxRuntimeStoreTest, HeldTurnsKeepOnlyWellFormedRows) {
  ASSERT_TRUE(makeRuntimeDatabase(path));
  ASSERT_TRUE(holdTurn(path, "s-good", "t1", "turn-lease:42:inst-a.1", 1000, 9000));
  // From here to s-owner each row breaks one rule, in turn: source, owner kind, acceptance time,
  // id length, id characters and owner format.
  ASSERT_TRUE(
      holdTurn(path, "s-sub", "t2", "turn-lease:42:inst-a.1", 1000, 9000, "/w", "subagent"));
  ASSERT_TRUE(
      holdTurn(path, "s-kind", "t3", "turn-lease:42:inst-a.1", 1000, 9000, "/w", "turn", "reader"));
  ASSERT_TRUE(holdTurn(path, "s-zero", "t4", "turn-lease:42:inst-a.1", 0, 9000));
  ASSERT_TRUE(holdTurn(path, std::string(129, 's'), "t5", "turn-lease:42:inst-a.1", 1000, 9000));
  ASSERT_TRUE(holdTurn(path, "s space", "t6", "turn-lease:42:inst-a.1", 1000, 9000));
  ASSERT_TRUE(holdTurn(path, "s-owner", "t7", "not an owner", 1000, 9000));
  ASSERT_TRUE(holdTurn(path, "s-drive", "t8", "turn-lease:42:inst-a.1", 1000, 9000, "C:/work"));
  // Neither turn has a lock, so they can appear only among the ends, and "run" is dropped there
  // because its status is not final.
  ASSERT_TRUE(sqlExec(
      path,
      "INSERT INTO local_runtime_turn_ingress VALUES('old','s-old','turn','completed',500,1,700);"
      "INSERT INTO local_runtime_turn_ingress VALUES('run','s-run','turn','running',500,1,NULL);"));
  auto store = MiniMaxRuntimeStore::open(path);
  ASSERT_TRUE(store) << store.error().text;
  const auto live = (*store)->heldTurns({{"old", "s-old"}, {"run", "s-run"}});
  ASSERT_TRUE(live);
  ASSERT_EQ(live->held.size(), 2u);
  // s-drive was inserted last but comes first, since the statement sorts by session id. The owner
  // text is expected to parse to 42 and "inst-a", without the ".1".
  EXPECT_EQ(live->held[0],
            (MiniMaxRuntimeStore::HeldTurn{
                "s-drive", {42, "inst-a"}, "t8", 1000, 9000, std::string("C:/work")}));
  EXPECT_EQ(live->held[1],
            (MiniMaxRuntimeStore::HeldTurn{
                "s-good", {42, "inst-a"}, "t1", 1000, 9000, std::string("/work/minimax-project")}));
  ASSERT_EQ(live->ends.size(), 1u);
  EXPECT_EQ(live->ends.at("old"), (MiniMaxRuntimeStore::TurnEnd{"completed", 700, 500}));
  // The query succeeds and holds an empty optional: a turn still running is not an error.
  EXPECT_EQ((*store)->turnEnd("run", "s-run").value(), std::nullopt);
  EXPECT_EQ((*store)->turnEnd("old", "s-old").value(),
            (MiniMaxRuntimeStore::TurnEnd{"completed", 700, 500}));
}

TEST_F(MiniMaxRuntimeStoreTest, StatementShape) {
  // Leaving out workspace_dir must not fail the gate; it only changes the SELECT.
  ASSERT_TRUE(makeRuntimeDatabase(path, 41, /*workspace=*/false));
  auto store = MiniMaxRuntimeStore::open(path);
  ASSERT_TRUE(store);
  EXPECT_FALSE((*store)->hasWorkspace());
  EXPECT_NE((*store)->heldTurnsStatement(0).find(
                "NULL AS workspace_dir\nFROM local_runtime_session_locks"),
            std::string::npos);
  // heldTurnsStatement() writes as many pairs as it is told; the cap of eight is applied in
  // heldTurns(), which the nine keys below exercise.
  const std::string nine = (*store)->heldTurnsStatement(8);
  std::size_t pairs = 0;
  for (auto at = nine.find("(turn_id = ?"); at != std::string::npos;
       at = nine.find("(turn_id = ?", at + 1))
    ++pairs;
  EXPECT_EQ(pairs, 8u);
  std::vector<MiniMaxRuntimeStore::TurnKey> keys(9, {"t", "s"});
  EXPECT_TRUE((*store)->heldTurns(keys));  // nine asked, eight bound
}

TEST_F(MiniMaxRuntimeStoreTest, Usage) {
  ASSERT_TRUE(makeRuntimeDatabase(path));
  // Rows 1 and 2 add up to 10 + 0 and 3 + 2, and row 2 supplies the model because its ts is later.
  // Row 3 belongs to another turn; the space in its model name loses the model but keeps the
  // counts.
  ASSERT_TRUE(
      sqlExec(path,
              "INSERT INTO local_runtime_token_usage VALUES(1,'s','t','MiniMax-M2',1,10,3);"
              "INSERT INTO local_runtime_token_usage VALUES(2,'s','t','MiniMax-M2.1',2,0,2);"
              "INSERT INTO local_runtime_token_usage VALUES(3,'s','u','bad model',1,1,1);"));
  auto store = MiniMaxRuntimeStore::open(path);
  ASSERT_TRUE(store);
  EXPECT_EQ((*store)->usage("t", "s").value(),
            (MiniMaxRuntimeStore::TurnUsage{10, 5, std::string("MiniMax-M2.1")}));
  EXPECT_EQ((*store)->usage("u", "s").value(),
            (MiniMaxRuntimeStore::TurnUsage{1, 1, std::nullopt}));
  EXPECT_EQ((*store)->usage("none", "s").value(), MiniMaxRuntimeStore::TurnUsage{});
}

}  // namespace
}  // namespace oskel::engine
