/*
 * Runs the clean-up on real files in a scratch folder, backdating them where a case needs an old
 * one. The first test goes through the whole replacing write and compares the full folder listing,
 * so a file wrongly kept fails it as surely as one wrongly removed. The second calls the sweep
 * directly on a symbolic link.
 */
#include "base/stale_temporaries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "base/file_io.h"
#include "base/scratch_folder.h"
#include "base/test_platform.h"

namespace oskel::base {
namespace {

namespace fs = std::filesystem;
using testing::NamesIn;
using testing::ScratchFolder;

constexpr const char* kUuid = "0F1E2D3C-4B5A-4978-8877-665544332211";

// Counts back from the same clock the sweep reads, so no test has to wait for a file to grow old.
void age(const std::string& path, std::chrono::minutes by) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - by);
}

TEST(StaleTemporaries, OnlyOurOwnStaleCopiesOfTheFileGo) {
  ScratchFolder dir;
  const std::string target = dir.write("registry.json", "old");
  const std::string ours = std::string("registry.json.tmp-") + kUuid;
  struct Case {
    std::string name;
    bool old;
    bool removed;
  } cases[] = {
      {ours, true, true},
      {"registry.json.tmp-11111111-2222-4333-8444-555555555555", true, true},
      {"registry.json.tmp-abcdefab-cdef-4abc-8def-abcdefabcdef", false, false},  // a live writer's
      {std::string("other.json.tmp-") + kUuid, true, false},                     // another file's
      {"registry.json.tmp-not-a-uuid", true, false},                             // not our pattern
      {std::string("registry.json.tmp-") + kUuid + "x", true, false},
      {std::string("xregistry.json.tmp-") + kUuid, true, false},
  };
  for (const Case& c : cases) {
    dir.write(c.name, "partial");
    // Must follow the write, which sets a fresh time. 11 minutes are 660 seconds, past the default
    // limit of 600.
    if (c.old) age(dir / c.name, std::chrono::minutes(11));
  }
  // A folder with our pattern's name is no temporary file of ours.
  const std::string folderName = "registry.json.tmp-22222222-2222-4333-8444-555555555555";
  fs::create_directories(dir / folderName);
  // Windows' run time cannot set a folder's time; a young folder there still
  // shows that only files are taken.
  std::error_code folderAged;
  fs::last_write_time(dir / folderName, fs::file_time_type::clock::now() - std::chrono::minutes(11),
                      folderAged);

  ASSERT_TRUE(replaceOwnFile(target, "new").ok());

  // Seven names in the end: the target, the folder and the five cases that stay.
  std::vector<std::string> expected{"registry.json", folderName};
  for (const Case& c : cases)
    if (!c.removed) expected.push_back(c.name);
  // The listing comes back sorted, and the cases are not in that order.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(NamesIn(dir.path()), expected);
  EXPECT_EQ(*readFileLimited(target, 100), "new");
}

TEST(StaleTemporaries, LinksAreLeftAlone) {
  if (!testing::symbolicLinksWork()) GTEST_SKIP() << "no symbolic links here";
  ScratchFolder dir;
  const std::string kept = dir.write("kept", "x");
  age(kept, std::chrono::minutes(11));
  const std::string link = dir / (std::string("f.tmp-") + kUuid);
  ASSERT_TRUE(testing::createSymbolicLink(kept, link));
  // With a limit of 0 and an old regular file behind the link, age cannot be what spares it: a
  // sweep that followed the link would count 1.
  EXPECT_EQ(
      removeStaleTemporaries(
          dir / "f", [](std::string_view name) { return isAtomicWriteTemporary(name, "f"); }, 0),
      0);
  // Looks at the link itself, since removing a link leaves its target in place.
  EXPECT_TRUE(fs::is_symlink(link));
}

}  // namespace
}  // namespace oskel::base
