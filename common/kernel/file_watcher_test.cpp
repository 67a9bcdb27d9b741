#include "common/kernel/file_watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/scratch_folder.h"
#include "common/state/small_file.h"

namespace oskel::common {
namespace {
using namespace std::chrono_literals;

bool waitFor(const std::atomic<int>& calls, int atLeast) {
  for (int i = 0; i < 400 && calls.load() < atLeast; ++i) std::this_thread::sleep_for(10ms);
  return calls.load() >= atLeast;
}

TEST(FileWatcher, WritesCreatesAndReplacesOfTheOneFileButNotItsDeletion) {
  base::testing::ScratchFolder dir;
  std::atomic<int> calls{0};
  auto watcher = FileWatcher::Watch(dir.path(), "settings.json", [&] { ++calls; });
  ASSERT_TRUE(watcher) << watcher.error().message;

  dir.write("other.json", "{}");
  dir.write("settings.json", "{}");  // created and written
  ASSERT_TRUE(waitFor(calls, 1));
  // An atomic replace: written aside, then moved over the file.
  int before = calls.load();
  ASSERT_TRUE(SmallFile::WriteAtomic(dir / "settings.json", "{\"size\": 150}"));
  ASSERT_TRUE(waitFor(calls, before + 1));

  // Settle, then delete: no call.
  std::this_thread::sleep_for(100ms);
  before = calls.load();
  std::filesystem::remove(dir / "settings.json");
  std::filesystem::remove(dir / "other.json");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(calls.load(), before);
  watcher->reset();
  dir.write("settings.json", "{}");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(calls.load(), before) << "no call after the watcher is gone";
}

TEST(FileWatcher, RefusesAMissingFolderOrANameWithAPath) {
  base::testing::ScratchFolder dir;
  EXPECT_FALSE(FileWatcher::Watch(dir / "missing", "settings.json", [] {}));
  EXPECT_FALSE(FileWatcher::Watch(dir.path(), "../settings.json", [] {}));
  EXPECT_FALSE(FileWatcher::Watch(dir.path(), "", [] {}));
}

}  // namespace
}  // namespace oskel::common
