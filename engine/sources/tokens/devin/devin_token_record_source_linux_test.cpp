#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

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
