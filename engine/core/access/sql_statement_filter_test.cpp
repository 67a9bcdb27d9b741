#include "engine/core/access/sql_statement_filter.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

TEST(SqlStatementFilter, AcceptsOnlyReadingHeads) {
  struct Case {
    const char* text;
    bool allowed;
  };
  const Case cases[] = {
      {"SELECT 1", true},
      {"select * from threads where id = ?", true},
      {"  -- leading comment\n/* block */ WITH x AS (SELECT 1) SELECT * FROM x", true},
      {"PRAGMA table_info(threads)", true},
      {"pragma main.table_info('threads');", true},
      {"PRAGMA main . table_info ( \"odd)name\" ) ; -- done", true},
      {"PRAGMA table_info('it''s (quoted')", true},
      {"PRAGMA table_info([a)b])", true},
      {"PRAGMA table_info", true},
      {"PRAGMA table_info(threads) extra", false},
      {"PRAGMA table_info(threads); SELECT 1", false},
      {"PRAGMA table_info('unclosed)", false},
      {"PRAGMA table_info((threads)", false},
      {"PRAGMA user_version", false},
      {"PRAGMA writable_schema=ON", false},
      {"PRAGMA main.", false},
      {"INSERT INTO t VALUES (1)", false},
      {"ATTACH DATABASE '/tmp/x' AS x", false},
      {"", false},
      {"   /* only a comment */", false},
      {"(SELECT 1)", false},
      {"SELECTED", false},
  };
  for (const auto& c : cases) EXPECT_EQ(validateStatementText(c.text), c.allowed) << c.text;
}

TEST(SqlStatementFilter, ScannerSkipsTriviaAndReadsWords) {
  SQLScanner s("  /* a */ -- b\n\tmain . x_1 /* unclosed");
  EXPECT_EQ(s.nextWord(), "main");
  EXPECT_TRUE(s.skipDot());
  EXPECT_EQ(s.nextWord(), "x_1");
  s.skipTrivia();
  EXPECT_TRUE(s.atEnd());
  EXPECT_FALSE(s.nextWord());
}

}  // namespace
}  // namespace oskel::engine
