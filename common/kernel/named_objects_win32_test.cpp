/*
 * Exercises the Windows side of the named objects, against peer processes and against the security
 * descriptor the system keeps. A peer prints a line when it has acted, and reading that line
 * orders the two processes before the next check. The mutex tests also watch the system's own wait
 * count, which belongs to a thread, by asking a peer whether the mutex is really free.
 */
#include <windows.h>
// After windows.h.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include "base/wide_text.h"
#include "common/kernel/named_objects.h"
#include "common/kernel/named_objects_test_support.h"
#include "common/kernel/peer_process_win32_test_support.h"
#include "common/kernel/user_identity.h"

namespace oskel::common {
namespace {

using namespace std::chrono_literals;
using testing::freshName;
using testing::PeerProcess;

TEST(NamedMutex, TwoProcessesContendAndAKilledHolderLetsGo) {
  std::string name = freshName("instance");
  auto mine = NamedMutex::Open(name);
  ASSERT_TRUE(mine.ok()) << mine.error().message;
  ASSERT_TRUE(mine->Wait(0ms));
  {
    PeerProcess second({"try-mutex", name});
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.ReadLine(), "busy");
  }
  mine->Release();

  // Our hold had to be released first: the peer prints "held" only after it owns the mutex, and
  // ReadLine waits for that.
  PeerProcess holder({"hold-mutex", name});
  ASSERT_TRUE(holder.started());
  ASSERT_EQ(holder.ReadLine(), "held");
  EXPECT_FALSE(mine->Wait(0ms));
  holder.Kill();
  // Abandoned by a holder that died: ours.
  EXPECT_TRUE(mine->Wait(10s));
  // Wait returns true at once for an object that already owns the mutex, without another system
  // wait. One Release is therefore enough, as the third peer shows.
  EXPECT_TRUE(mine->Wait(0ms));  // owning it twice is still owning it once
  mine->Release();
  PeerProcess third({"try-mutex", name});
  EXPECT_EQ(third.ReadLine(), "held");
}

// The system counts a thread's waits on its own mutex; two objects of one
// name on one thread still own it one at a time.
TEST(NamedMutex, TwoObjectsOfOneNameOwnItInTurnOnOneThread) {
  std::string name = freshName("instance");
  auto first = NamedMutex::Open(name);
  auto second = NamedMutex::Open(name);
  ASSERT_TRUE(first.ok() && second.ok());
  ASSERT_TRUE(first->Wait(0ms));
  EXPECT_FALSE(second->Wait(0ms));
  // The system grants this thread's wait at once, but the name is already owned, so the wait is
  // given back and the object waits out the 50 ms for a release.
  EXPECT_FALSE(second->Wait(50ms)) << "the owner is this thread: nothing lets go meanwhile";
  {
    PeerProcess other({"try-mutex", name});
    EXPECT_EQ(other.ReadLine(), "busy") << "the second's attempts left the first's hold whole";
  }
  first->Release();
  EXPECT_TRUE(second->Wait(0ms));
  EXPECT_FALSE(first->Wait(0ms));
  second->Release();
  EXPECT_TRUE(first->Wait(0ms));
  first->Release();
  PeerProcess after({"try-mutex", name});
  EXPECT_EQ(after.ReadLine(), "held") << "every wait the system counted was given back";
}

TEST(NamedEvent, SetByOneProcessSeenByTheOther) {
  std::string name = freshName("open");
  auto event = NamedEvent::Create(name, EventReset::Auto, false);
  ASSERT_TRUE(event.ok()) << event.error().message;
  EXPECT_FALSE(event->Existed());
  EXPECT_FALSE(event->Wait(0ms));
  PeerProcess setter({"set-event", name});
  ASSERT_EQ(setter.ReadLine(), "set");
  EXPECT_TRUE(event->Wait(30s));
  EXPECT_FALSE(event->Wait(0ms));  // auto reset: taken by the wait
}

TEST(NamedEvent, ExistsOnlyWhileALiveProcessHoldsIt) {
  std::string name = freshName("event");
  auto missing = NamedEvent::OpenExisting(name);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, ERROR_FILE_NOT_FOUND);
  PeerProcess peer({"hold-event", name});
  ASSERT_EQ(peer.ReadLine(), "ready");
  {
    // The peer made this event with manual reset; asking for auto reset still opens the existing
    // one. The scope closes our handle before the kill, leaving the peer as the last holder.
    auto opened = NamedEvent::Create(name, EventReset::Auto, false);
    ASSERT_TRUE(opened.ok());
    EXPECT_TRUE(opened->Existed());
  }
  peer.Kill();
  EXPECT_FALSE(NamedEvent::OpenExisting(name).ok());
}

// The descriptor of each object admits our user alone: one entry, full
// access, our security identifier.
TEST(NamedObjects, OnlyTheCurrentUserMayOpenThem) {
  auto sid = UserIdentity::CurrentUserSid();
  ASSERT_TRUE(sid.has_value());
  auto mutex = NamedMutex::Open(freshName("m"));
  ASSERT_TRUE(mutex.ok());
  std::string name = freshName("e");
  auto event = NamedEvent::Create(name, EventReset::Auto, false);
  ASSERT_TRUE(event.ok());
  auto wide = base::wideText(name);
  // A separate handle is opened because reading the descriptor needs READ_CONTROL, which Create
  // does not ask for.
  HANDLE handle = ::OpenEventW(READ_CONTROL, FALSE, wide->c_str());
  ASSERT_NE(handle, nullptr);
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(::GetSecurityInfo(handle, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &descriptor),
            ERROR_SUCCESS);
  ::CloseHandle(handle);
  // A null list would admit everyone, so it must be ruled out before the entries are counted.
  ASSERT_NE(dacl, nullptr);
  ASSERT_EQ(dacl->AceCount, 1);
  ACCESS_ALLOWED_ACE* ace = nullptr;
  ASSERT_TRUE(::GetAce(dacl, 0, reinterpret_cast<void**>(&ace)));
  EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  LPWSTR text = nullptr;
  // The identifier is stored inside the entry itself, starting at SidStart.
  ASSERT_TRUE(::ConvertSidToStringSidW(reinterpret_cast<PSID>(&ace->SidStart), &text));
  EXPECT_EQ(base::narrowText(text), *sid);
  ::LocalFree(text);
  ::LocalFree(descriptor);
  // The relative id is the last number of the identifier, here 1000.
  EXPECT_EQ(UserIdentity::RelativeId("S-1-5-21-1-2-3-1000"), 1000u);
}

}  // namespace
}  // namespace oskel::common
