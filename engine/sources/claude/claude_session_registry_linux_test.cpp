// The registry over watched statuses: a registration whose status is
// remembered from the last listing must still be read again, or refused,
// when it changed in a way that leaves its size alone.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "engine/core/access/watched_file_status.h"
#include "engine/sources/claude/claude_session_registry.h"
#include "engine/sources/tail/tail_test_support.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;
using testing::TailScratch;
using testing::writeFile;

// The same size for every session id of four letters.
std::string registration(const std::string& session) {
  return R"({"pid":1,"sessionId":")" + session + R"(","startedAt":1700000000000})";
}

// Writes `bytes` over the file in place, a later write time than it had.
void rewrite(const std::string& path, const std::string& bytes) {
  const auto written = fs::last_write_time(path);
  writeFile(path, bytes);
  fs::last_write_time(path, written + std::chrono::seconds(10));
}

TEST(ClaudeSessionRegistryWatched, ChangedRegistrationsAreNotAnsweredFromMemory) {
  struct Case {
    const char* name;
    std::function<void(const std::string& file, const std::string& dir)> before;
    std::function<void(const std::string& file, const std::string& dir)> change;
    bool remembered;  // whether the first listing leaves the status remembered
    std::optional<std::string> after;
  };
  const auto noSetup = [](const std::string&, const std::string&) {};
  const Case cases[] = {
      {"rewritten in place", noSetup,
       [](const std::string& file, const std::string&) { rewrite(file, registration("bbbb")); },
       true, "bbbb"},
      {"replaced by a link", noSetup,
       [](const std::string& file, const std::string& dir) {
         writeFile(dir + "/elsewhere.json", registration("bbbb"));
         fs::create_symlink(dir + "/elsewhere.json", dir + "/sessions/.swap");
         fs::rename(dir + "/sessions/.swap", file);
       },
       true, std::nullopt},
      {"removed", noSetup, [](const std::string& file, const std::string&) { fs::remove(file); },
       true, std::nullopt},
      // A second name outside the watched folder: a write through it is
      // reported there only.
      {"written through another name",
       [](const std::string& file, const std::string& dir) {
         fs::create_hard_link(file, dir + "/other.json");
       },
       [](const std::string&, const std::string& dir) {
         rewrite(dir + "/other.json", registration("bbbb"));
       },
       false, "bbbb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TailScratch dir;
    const std::string sessions = dir / "sessions";
    const std::string file = sessions + "/1.json";
    writeFile(file, registration("aaaa"));
    c.before(file, dir.path());
    WatchedFileStatus statuses;
    statuses.watch(sessions);
    statuses.catchUp();
    ASSERT_EQ(statuses.openRoots(), 1u);
    ClaudeSessionRegistry registry;
    const auto first = registry.loadAllDetailed(sessions, FileSystemFacade::standard(), &statuses);
    ASSERT_EQ(first.records.size(), 1u);
    EXPECT_EQ(first.records[0].sessionId, "aaaa");
    EXPECT_EQ(statuses.remembered(), c.remembered ? 1u : 0u);

    c.change(file, dir.path());
    statuses.catchUp();
    const auto second = registry.loadAllDetailed(sessions, FileSystemFacade::standard(), &statuses);
    if (c.after) {
      ASSERT_EQ(second.records.size(), 1u);
      EXPECT_EQ(second.records[0].sessionId, c.after);
    } else {
      EXPECT_TRUE(second.records.empty());
    }
  }
}

}  // namespace
}  // namespace oskel::engine
