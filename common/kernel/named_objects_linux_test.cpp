/*
 * Exercises the named objects on Linux: the private runtime folder, mutexes, events and shared
 * sections. Objects get fresh names, so runs don't meet each other. Where a holder has to die, a
 * PeerProcess takes the object and prints one line once it has it; the test reads that line before
 * probing, then kills the peer and probes again.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "base/scratch_folder.h"
#include "common/kernel/named_objects.h"
#include "common/kernel/named_objects_test_support.h"
#include "common/kernel/peer_process_linux_test_support.h"

namespace oskel::common {
namespace {

using namespace std::chrono_literals;
using testing::freshName;
using testing::PeerProcess;

TEST(RuntimeFolder, IsOursAndPrivateOrRefused) {
  base::testing::ScratchFolder dir;
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied, because the setenv below may invalidate the text getenv returned.
  std::string savedValue = saved ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  auto folder = RuntimeFolder();
  ASSERT_TRUE(folder.ok()) << folder.error().message;
  EXPECT_EQ(*folder, dir / "oskel");
  struct stat st {};
  ASSERT_EQ(::stat(folder->c_str(), &st), 0);
  // The mask keeps the set-id and sticky bits too, so 0700 is an exact match.
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  ::chmod(folder->c_str(), 0755);
  // A folder that already exists with mode 0755 is refused, not tightened.
  EXPECT_FALSE(RuntimeFolder().ok());
  ::rmdir(folder->c_str());
  ASSERT_EQ(::symlink(dir.path().c_str(), folder->c_str()), 0);
  EXPECT_FALSE(RuntimeFolder().ok());  // a link is never followed
  // The mutex depends on the runtime folder: when that is refused, Open fails too.
  EXPECT_FALSE(NamedMutex::Open(freshName("m")).ok());

  // A variable that was unset is removed again, not left empty.
  if (saved) {
    ::setenv("XDG_RUNTIME_DIR", savedValue.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

TEST(NamedMutex, ExcludesOtherHoldersEvenInOneProcess) {
  std::string name = freshName("mutex");
  auto a = NamedMutex::Open(name);
  auto b = NamedMutex::Open(name);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_TRUE(a->Wait(0ms));
  EXPECT_FALSE(b->Wait(20ms));
  a->Release();
  EXPECT_TRUE(b->Wait(0ms));
}

TEST(NamedMutex, AHolderKilledOutrightLetsGo) {
  std::string name = freshName("mutex");
  PeerProcess peer({"hold-mutex", name});
  ASSERT_TRUE(peer.started());
  ASSERT_EQ(peer.ReadLine(), "held");
  auto mine = NamedMutex::Open(name);
  ASSERT_TRUE(mine.ok());
  EXPECT_FALSE(mine->Wait(0ms));
  peer.Kill();
  EXPECT_TRUE(mine->Wait(10s));
}

TEST(NamedEvent, AnAutoEventIsTakenByOneWait) {
  std::string autoName = freshName("auto");
  auto setter = NamedEvent::Create(autoName, EventReset::Auto, false);
  ASSERT_TRUE(setter.ok());
  EXPECT_FALSE(setter->Existed());
  auto waiter = NamedEvent::OpenExisting(autoName);
  ASSERT_TRUE(waiter.ok());
  EXPECT_TRUE(waiter->Existed());
  EXPECT_FALSE(waiter->Wait(0ms));
  setter->Set();
  EXPECT_TRUE(waiter->Wait(10s));
  EXPECT_FALSE(waiter->Wait(0ms));  // taken by the first wait
}

TEST(NamedEvent, ExistsOnlyWhileALiveProcessHoldsIt) {
  std::string name = freshName("event");
  EXPECT_FALSE(NamedEvent::OpenExisting(name).ok());
  PeerProcess peer({"hold-event", name});
  ASSERT_TRUE(peer.started());
  ASSERT_EQ(peer.ReadLine(), "ready");
  EXPECT_TRUE(NamedEvent::OpenExisting(name).ok());
  peer.Kill();
  // There is no retry here, so the peer's hold must be gone by the time Kill returns.
  auto gone = NamedEvent::OpenExisting(name);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().code, ENOENT);
  // Made again, it starts afresh in our reset mode.
  auto again = NamedEvent::Create(name, EventReset::Auto, false);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->Existed());
}

TEST(SharedSection, TheLastHolderRemovesTheName) {
  std::string name = freshName("section");
  // This gives a path only because SystemName starts with a slash.
  std::string systemPath = "/dev/shm" + SharedSection::SystemName(name);
  struct stat st {};
  {
    auto first = SharedSection::Create(name, 4096);
    ASSERT_TRUE(first.ok()) << first.error().message;
    auto second = SharedSection::Create(name, 4096);
    ASSERT_TRUE(second.ok());
    // The assignment drops the first hold and moves the second into its place, so the name must
    // survive until the scope ends.
    first = std::move(second);  // one holder closes, the other still holds it
    EXPECT_EQ(::stat(systemPath.c_str(), &st), 0);
  }
  EXPECT_NE(::stat(systemPath.c_str(), &st), 0);
}

}  // namespace
}  // namespace oskel::common
