/*
 * Checks how state roots are cut out of open paths, how a discovery call orders and limits them,
 * and how files get their identity key. The fixture builds real folders in a scratch directory but
 * feeds invented processes and open files, so no running Devin is needed. Its cache outlives a
 * single discover() call, which lets a test make several calls in a row and see what is
 * remembered.
 */
#include "engine/sources/devin/devin_state_roots.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "engine/sources/devin/devin_pipeline_session_scan.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;
using D = DevinStateRootDiscovery;

TEST(DevinStateRoots, RootOfAPath) {
  struct Case {
    const char* path;
    std::optional<std::string> root;
  };
  // A lock file needs a name before ".lock", a log needs a name below "logs", and the match is
  // case-sensitive. With two roots in one path the deeper one is returned, and doubled slashes are
  // collapsed in the answer.
  const Case cases[] = {
      {"/h/.local/share/devin/cli/session_locks/abc.lock", "/h/.local/share/devin/cli"},
      {"/h/devin/cli/session_locks/.lock", std::nullopt},
      {"/h/devin/cli/logs", std::nullopt},
      {"/h/devin/cli/logs/today.log", "/h/devin/cli"},
      {"/h/devin/cli/sessions.db-wal", "/h/devin/cli"},
      {"/h/devin/cli/sessions.db/x", std::nullopt},
      {"/h/devin/cli/notes.txt", std::nullopt},
      {"/a/devin/cli/b/devin/cli/sessions.db", "/a/devin/cli/b/devin/cli"},
      {"C:/u/devin/cli/logs/x", "C:/u/devin/cli"},
      {"/C:/u/devin/cli/logs/x", "/C:/u/devin/cli"},
      {"C:/devin/cli/sessions.db", "C:/devin/cli"},
      {"//h//devin/cli/sessions.db", "/h/devin/cli"},
      {"/h/Devin/cli/sessions.db", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(D::cliDirectoryComponent(c.path), c.root) << c.path;
}

class DevinDiscovery : public ::testing::Test {
 protected:
  // Creates the lock folder as well, because a root without it is not reported unless it is the
  // default.
  std::string root(const std::string& rel) {
    fs::create_directories(dir_ / (rel + "/devin/cli/session_locks"));
    return dir_ / (rel + "/devin/cli");
  }
  std::vector<std::string> discover(std::map<std::int32_t, std::vector<std::string>> open,
                                    D::Settings settings = {}) {
    std::vector<ProcessRecord> processes;
    // Pids below 1000 become Devin processes, others do not; the map hands them over in ascending
    // pid order.
    for (const auto& [pid, paths] : open)
      processes.emplace_back(ProcessIdentity{pid, {}}, 1, pid < 1000 ? "devin" : "other",
                             "/bin/devin", std::vector<std::string>{}, std::nullopt, 0);
    return D::cliDirectories(
        dir_ / "data", processes, [](const ProcessRecord& p) { return p.name() == "devin"; },
        [&](std::int32_t pid) { return OpenFileInventory::Result{open.at(pid)}; },
        FileSystemFacade::standard(), settings, cache_);
  }
  base::testing::ScratchFolder dir_{"oskel-devin-roots-"};
  D::Cache cache_;
};

TEST_F(DevinDiscovery, DefaultFirstThenHeldThenRemembered) {
  const std::string def = dir_ / "data/cli";
  // The default root is listed although nothing exists on disk yet.
  EXPECT_EQ(discover({}), (std::vector<std::string>{def}));
  auto a = root("a");
  auto b = root("b");
  fs::create_directories(def + "/session_locks");
  auto found = discover(
      {{1, {a + "/sessions.db", def + "/sessions.db", dir_ / "gone/devin/cli/sessions.db"}},
       {2000, {b + "/sessions.db"}}});
  // The "gone" root is held open too, but drops out because it has no lock folder.
  EXPECT_EQ(found,
            (std::vector<std::string>{def, a}));  // the default once; not-Devin processes unread
  fs::remove_all(dir_ / "a/devin/cli/session_locks");
  auto later = discover({{1, {b + "/logs/x.log"}}});
  EXPECT_EQ(later, (std::vector<std::string>{def, b}));  // a's lock folder is gone
  // With no process left, b comes from the cache alone.
  EXPECT_EQ(discover({}), (std::vector<std::string>{def, b}));
}

TEST_F(DevinDiscovery, Bounds) {
  std::vector<std::string> held;
  // One root more than maxDirectories allows, so one of the 17 is left out.
  for (int i = 0; i < 17; ++i) held.push_back(root("r" + std::to_string(i)) + "/sessions.db");
  EXPECT_EQ(discover({{1, held}}).size(), 17u);  // the default and 16 found
  std::map<std::int32_t, std::vector<std::string>> many;
  for (int pid = 1; pid <= 65; ++pid) many[pid] = {};
  // Pid 65 comes last, after the 64 processes that may be inspected, so its root is not seen.
  many[65] = {root("late") + "/sessions.db"};
  auto r = discover(many);
  EXPECT_EQ(std::count(r.begin(), r.end(), dir_ / "late/devin/cli"), 0);
  D::Settings none;
  none.maxCachedDirectories = 0;
  // A cap of 0 still leaves the default root.
  EXPECT_EQ(discover({{1, held}}, none).size(), 1u);
}

TEST(DevinFileKey, SameFileSameKey) {
  base::testing::ScratchFolder dir("oskel-devin-key-");
  auto file = dir.write("sessions.db", "x");
  const auto key = DevinPipelineSessionScan::fileKey(file);
  EXPECT_TRUE(key.starts_with("ino:"));
  EXPECT_EQ(DevinPipelineSessionScan::fileKey(dir.path() + "/./sessions.db"), key);
  if (base::testing::symbolicLinksWork()) {
    ASSERT_TRUE(base::testing::createSymbolicLink(file, dir / "link.db"));
    EXPECT_EQ(DevinPipelineSessionScan::fileKey(dir / "link.db"), key);
  }
  // A file that does not exist gets its normalised path as key instead of an "ino:" one.
  EXPECT_EQ(DevinPipelineSessionScan::fileKey("/nowhere/./x/../y"), "path:/nowhere/y");
  EXPECT_EQ(uniqued({"b", "a", "b", "c", "a"}), (std::vector<std::string>{"b", "a", "c"}));
}

}  // namespace
}  // namespace oskel::engine
