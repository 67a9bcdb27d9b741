#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/core/access/test_child.h"
#include "engine/core/tokens/token_test_support.h"
#include "engine/sources/tokens/database/database_token_test_support.h"
#include "engine/sources/tokens/devin/devin_token_record_source.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;

// A FIFO or a link in place of sessions.db is refused without being opened
// (opening a FIFO would block the scan).
TEST(DevinTokenSourceLinux, FifoAndLinkAreNotDatabases) {
  testing::ScratchFolder folder;
  const std::string root = folder / "home/.local/share/devin/cli";
  fs::create_directories(root);
  testing::Writer real(folder / "elsewhere.db");
  real.exec(testing::kDevinSchema);
  DevinTokenRecordSource::Seams seams;
  seams.calendar = TokenCalendar::utc();
  seams.vnodePaths = [](std::int32_t) { return OpenFileInventory::Result::unavailable(); };
  DevinTokenRecordSource source(std::nullopt, seams);
  TokenRecordScanContext context;
  context.now = engine::testing::utcTime(2024, 5, 1, 12);
  context.homeDirectory = folder / "home";
  const std::string expected =
      "sessions.db under " + canonicalRootPath(root) + " is not a readable regular file";

  ASSERT_EQ(::mkfifo((root + "/sessions.db").c_str(), 0600), 0);
  EXPECT_EQ(source.scan(context).unavailableReason, expected);
  fs::remove(root + "/sessions.db");
  fs::create_symlink(folder / "elsewhere.db", root + "/sessions.db");
  EXPECT_EQ(source.scan(context).unavailableReason, expected);
}

}  // namespace
}  // namespace oskel::engine

namespace oskel::engine {
namespace {

// A database in write-ahead-log mode that another process keeps writing to
// while the source reads it: a scan either reads a coherent state or says
// that the copy changed under it (never a torn count), and the counts only
// grow, also when the reads switch between a staged copy (the log folded in
// and removed) and the database with its log, and an older copy of one of
// them stands in while the database is mid-write.
TEST(DevinTokenSourceLinux, WalDatabaseWithAChildWriting) {
  testing::ScratchFolder folder;
  const std::string root = folder / "home/.local/share/devin/cli";
  fs::create_directories(root);
  const std::string db = root + "/sessions.db";
  {
    testing::Writer w(db);
    w.exec("PRAGMA journal_mode=WAL");
    w.exec(testing::kDevinSchema);
  }
  folder.write(
      "insert.sql",
      "PRAGMA busy_timeout=2000;\n"
      "INSERT INTO message_nodes(session_id, node_id, created_at, chat_message) VALUES ('s', "
      "abs(random() % 1000000000), 1714557600, json_object('metadata', json_object('metrics', "
      "json_object('input_tokens', 1, 'output_tokens', 1))));\n");
  testing::TestChild writer(folder.path(), "",
                            "while true; do sqlite3 \"" + db + "\" < insert.sql; done");
  ASSERT_GT(writer.pid(), 0);

  DevinTokenRecordSource::Seams seams;
  seams.calendar = TokenCalendar::utc();
  seams.vnodePaths = [](std::int32_t) { return OpenFileInventory::Result::unavailable(); };
  DevinTokenRecordSource source(std::nullopt, seams);
  TokenRecordScanContext context;
  context.now = engine::testing::utcTime(2024, 5, 1, 12);
  context.homeDirectory = folder / "home";
  std::int64_t last = 0;
  for (int scan = 0; scan < 1500 && last < 20; ++scan) {
    context.now = context.now + 1;
    const auto snapshot = source.scan(context);
    if (snapshot.unavailableReason) {
      ASSERT_NE(snapshot.unavailableReason->find("snapshotIncoherent"), std::string::npos)
          << *snapshot.unavailableReason;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    const std::int64_t input =
        snapshot.sessions.empty() ? 0 : snapshot.sessions[0].tokens.input.value_or(0);
    EXPECT_GE(input, last);
    last = input;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GE(last, 20);
}

}  // namespace
}  // namespace oskel::engine
