/*
 * Checks how a process's environment and working folder become a configuration location, first
 * through resolve with plain maps, then through probe with a fake process table. The fixture makes
 * a real home folder because resolve follows links on disk before it compares a candidate with the
 * standard folder. Paths such as /srv/cfg are compared as text and need not exist.
 */
#include "engine/core/monitor/claude_config_location.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "base/test_platform.h"
#include "engine/core/access/fake_process_table.h"

namespace oskel::engine {
namespace {

using Location = ClaudeConfigLocation;

class ClaudeConfigResolve : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock reading in the name keeps one run's folder apart from another's.
    root_ = std::filesystem::temp_directory_path() /
            ("oskel-claude-config-" +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    home_ = (root_ / "home").generic_string();
    std::filesystem::create_directories(root_ / "home" / ".claude");
    // Where links cannot be made, the link case is skipped and the others still run.
    links_ = base::testing::symbolicLinksWork();
    if (links_) {
      EXPECT_TRUE(base::testing::createSymbolicLink((root_ / "home" / ".claude").string(),
                                                    (root_ / "link").string(), true));
    }
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::optional<Location> resolve(std::map<std::string, std::string> env,
                                  std::optional<std::string> cwd = {}) {
    // home_ is the engine user's home; the process's own home comes from `env`.
    return Location::resolve(env, cwd, home_);
  }

  std::filesystem::path root_;
  std::string home_;
  bool links_ = false;
};

TEST_F(ClaudeConfigResolve, Cases) {
  const std::string home = Location::homeKey();
  EXPECT_EQ(resolve({}), Location::standard());
  EXPECT_EQ(resolve({{"CLAUDE_CONFIG_DIR", ""}, {home, "/other/user"}}),
            Location::custom("/other/user/.claude"))
      << "an empty setting is ignored; the profile decides";
  EXPECT_EQ(resolve({{home, home_}}), Location::standard());
  // A relative profile falls back to the standard folder, whereas a relative CLAUDE_CONFIG_DIR
  // with no absolute working folder gives no answer at all, as the last two cases show.
  EXPECT_EQ(resolve({{home, "relative"}}), Location::standard());
  EXPECT_EQ(resolve({{"CLAUDE_CONFIG_DIR", home_ + "/.claude/"}}), Location::standard());
  if (links_) {
    EXPECT_EQ(resolve({{"CLAUDE_CONFIG_DIR", (root_ / "link").generic_string()}}),
              Location::standard());
  }
  // No folder x exists under home_, so the dot segments have to go before the disk is asked to
  // resolve the path.
  EXPECT_EQ(resolve({{"CLAUDE_CONFIG_DIR", home_ + "/x/../.claude"}}), Location::standard());
  EXPECT_EQ(resolve({{"CLAUDE_CONFIG_DIR", "/srv/cfg/./a/.."}}), Location::custom("/srv/cfg"));
  EXPECT_EQ(resolve({{"CLAUDE_CONFIG_DIR", "cfg"}}, "/work/repo"),
            Location::custom("/work/repo/cfg"));
  EXPECT_EQ(resolve({{"CLAUDE_CONFIG_DIR", "cfg"}}), std::nullopt);
  EXPECT_EQ(resolve({{"CLAUDE_CONFIG_DIR", "cfg"}}, "relative"), std::nullopt);
}

TEST(ClaudeConfigLocation, Directory) {
  EXPECT_EQ(Location::standard().directory("/home/a"), "/home/a/.claude");
  EXPECT_EQ(Location::standard().directory("/home/b/"), "/home/b/.claude");
  EXPECT_EQ(Location::custom("/srv/cfg").directory("/home/a"), "/srv/cfg");
}

TEST(ClaudeConfigLocation, ProbeChecksTheIdentityAfterReading) {
  testing::FakeProcessTable fake;
  testing::FakeProcess p;
  p.pid = 77;
  p.createTime = testing::fileTimeAt(5);
  p.name = "claude";
  p.cwd = "/work/repo";
  // The setting is relative, so the expected result also proves that the working folder was read
  // from the table.
  p.environment = {"CLAUDE_CONFIG_DIR=cfg", "PATH=/usr/bin"};
  fake.processes.push_back(p);
  ZadivoDuredovIzira table(fake.entries());
  auto entry = table.entryForPID(77);
  ASSERT_TRUE(entry);
  // The start time is taken from the table because probe compares it for exact equality.
  ProcessIdentity identity{77, entry->startTime()};

  EXPECT_EQ(Location::probe(identity, table), Location::custom("/work/repo/cfg"));
  // Same pid, but a start 10 s earlier: the reads succeed and the start time check then discards
  // them.
  ProcessIdentity older{77, entry->startTime() - 10};
  EXPECT_EQ(Location::probe(older, table), std::nullopt) << "a reused process id";
  fake.remove(77);
  EXPECT_EQ(Location::probe(identity, table), std::nullopt);
}

}  // namespace
}  // namespace oskel::engine
