// inotify watches one folder per watch, so the port bounds how much of a tree
// it watches; these tests check that a tree cut short by a bound says so.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/scratch_folder.h"
#include "engine/core/access/directory_watch_port.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;
using Kind = DirectoryWatchEvent::Kind;

// Makes root/d1/d2/.../dN and gives the deepest folder's path relative to the root.
std::string makeChain(const std::string& root, int depth) {
  std::string rel;
  for (int i = 1; i <= depth; ++i) rel += (rel.empty() ? "d" : "/d") + std::to_string(i);
  fs::create_directories(root + "/" + rel);
  return rel;
}

bool hasOverflow(const std::vector<DirectoryWatchEvent>& events) {
  for (const auto& e : events)
    if (e.kind == Kind::overflow && e.root == 0) return true;
  return false;
}

// Everything the port reports within `cap`, until `done` holds of it.
template <typename Done>
std::vector<DirectoryWatchEvent> collectUntil(DirectoryWatchPort& port, Done done,
                                              std::chrono::seconds cap = std::chrono::seconds(30)) {
  std::vector<DirectoryWatchEvent> all;
  auto until = std::chrono::steady_clock::now() + cap;
  while (!done(all) && std::chrono::steady_clock::now() < until) {
    for (auto& e : port.wait(500)) all.push_back(std::move(e));
  }
  return all;
}

TEST(DirectoryWatchPortLinux, TreeCutByABoundAsksForARescanWhenOpened) {
  // The bound on the number of folders is left untested: dropping sixteen
  // thousand watches takes the kernel minutes.
  struct Case {
    const char* name;
    int depth;            // length of a chain of folders under the root
    bool expectOverflow;  // the bound cuts the watch
  };
  const Case cases[] = {
      {"32 deep is watched whole", 32, false},
      {"33 deep is cut", 33, true},
      {"34 deep is cut", 34, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::testing::ScratchFolder root("oskel-watch-cut-");
    makeChain(root.path(), c.depth);
    auto port = makeDirectoryWatchPort();
    ASSERT_TRUE(port);
    ASSERT_TRUE(port->openRoot(0, root.path()));
    // What opening found is reported at once, without waiting for a change.
    EXPECT_EQ(hasOverflow(port->wait(0)), c.expectOverflow);
    // It is reported once, not again at every wait.
    EXPECT_FALSE(hasOverflow(port->wait(0)));
  }
}

TEST(DirectoryWatchPortLinux, FolderMadeBeyondTheDepthBoundAsksForARescan) {
  base::testing::ScratchFolder root("oskel-watch-cut-");
  const std::string deepest = makeChain(root.path(), 32);
  auto port = makeDirectoryWatchPort();
  ASSERT_TRUE(port);
  ASSERT_TRUE(port->openRoot(0, root.path()));
  ASSERT_FALSE(hasOverflow(port->wait(0)));

  fs::create_directory(root / (deepest + "/d33"));
  auto events = collectUntil(*port, hasOverflow);
  EXPECT_TRUE(hasOverflow(events));
  // The new folder itself is still reported as a change of its watched parent.
  bool sawFolder = false;
  for (const auto& e : events)
    for (const auto& p : e.relativePaths) sawFolder = sawFolder || p == deepest + "/d33";
  EXPECT_TRUE(sawFolder);
}

// A folder that may be entered but not read cannot be watched, while its
// files can still be looked at: the watch says it is cut, so that no one
// trusts it to report their changes.
TEST(DirectoryWatchPortLinux, AFolderThatRefusesItsWatchCutsTheTree) {
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser may watch any folder";
  base::testing::ScratchFolder root("oskel-watch-cut-");
  fs::create_directories(root / std::string("closed/inner"));
  fs::permissions(root / std::string("closed"), fs::perms::owner_exec);
  auto port = makeDirectoryWatchPort();
  ASSERT_TRUE(port);
  ASSERT_TRUE(port->openRoot(0, root.path()));
  EXPECT_TRUE(hasOverflow(port->wait(0)));
  fs::permissions(root / std::string("closed"), fs::perms::owner_all);
}

}  // namespace
}  // namespace oskel::engine
