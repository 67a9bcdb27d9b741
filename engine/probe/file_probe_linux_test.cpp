// The owner of a file the engine reads politely is never held up: its opens
// for writing, appends, renames and deletes go through at once while the
// engine's handle stays open and is never consulted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "base/scratch_folder.h"
#include "engine/probe/file_probe.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;

TEST(FileProbeLinux, OwnerWritesRenamesAndDeletesWhileTheEngineReads) {
  base::testing::ScratchFolder scratch{"oskel-polite-owner-"};
  const std::string file = scratch.write("transcript.jsonl", "hello");
  cpw_polite* h = cpw_polite_open(file.c_str(), nullptr);
  ASSERT_NE(h, nullptr);

  // A non-blocking open fails with EWOULDBLOCK exactly when a lease would
  // make a blocking one wait, so this shows the owner never waits.
  for (int round = 0; round < 3; ++round) {
    int owner = ::open(file.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(owner, 0) << "the owner's open for writing was refused: errno " << errno;
    EXPECT_EQ(::write(owner, "!", 1), 1);
    ::close(owner);
    char buf[16] = {};
    EXPECT_EQ(cpw_polite_read(h, 0, buf, sizeof buf), 6 + round);
  }
  const int truncating = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC);
  EXPECT_GE(truncating, 0);
  if (truncating >= 0) ::close(truncating);
  EXPECT_EQ(cpw_polite_size(h), 0);

  const std::string moved = (fs::path(scratch.path()) / "moved.jsonl").string();
  EXPECT_EQ(::rename(file.c_str(), moved.c_str()), 0);
  EXPECT_EQ(::unlink(moved.c_str()), 0);
  EXPECT_EQ(cpw_polite_size(h), 0);  // the engine's handle still answers
  EXPECT_EQ(cpw_polite_broken(h), 0);
  cpw_polite_close(h);
}

}  // namespace
}  // namespace oskel::engine
