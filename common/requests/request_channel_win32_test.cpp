#include <gtest/gtest.h>
#include <windows.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/crypto.h"
#include "base/lowercase.h"
#include "base/test_platform.h"
#include "base/wide_text.h"
#include "common/kernel/peer_process_win32_test_support.h"
#include "common/kernel/user_identity.h"
#include "common/requests/request_channel.h"

namespace oskel::common {
namespace {

using namespace std::chrono_literals;
using testing::PeerProcess;

std::string freshName() {
  return "Local\\Oskel." +
         base::uppercased(base::sha256Hex(base::randomUuidString()).substr(0, 16)) + ".requests";
}

// What a listener was told and logged, waited for with a generous ceiling.
struct Heard {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> requests;
  std::vector<std::string> lines;

  bool WaitFor(std::vector<std::string>& list, std::size_t count) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, 60s, [&] { return list.size() >= count; });
  }
  RequestListener::Handler Handler() {
    return [this](const std::string& request) {
      std::lock_guard guard(lock);
      requests.push_back(request);
      changed.notify_all();
    };
  }
  RequestListener::LogLine Log() {
    return [this](const std::string& line) {
      std::lock_guard guard(lock);
      lines.push_back(line);
      changed.notify_all();
    };
  }
};

TEST(RequestChannel, ARequestOfASecondLaunchReachesTheFirstAndIsAcknowledged) {
  std::string name = freshName();
  {
    PeerProcess nobody({name, "open"}, "request_sender_win32_test_program");
    EXPECT_EQ(nobody.ReadLine(), "missing");
  }
  Heard heard;
  auto listener = RequestListener::Listen(name, heard.Handler(), heard.Log());
  ASSERT_TRUE(listener.ok()) << listener.error().message;
  // A second island on the same name cannot listen in the first one's place
  // (Wine does not keep a pipe's first instance to its maker).
  if (!base::testing::runningUnderWine()) {
    EXPECT_FALSE(RequestListener::Listen(name, nullptr, nullptr).ok());
  }

  PeerProcess quit({name, "quit"}, "request_sender_win32_test_program");
  EXPECT_EQ(quit.ReadLine(), "delivered");
  ASSERT_TRUE(heard.WaitFor(heard.requests, 1));

  PeerProcess open({name, "open", "ack"}, "request_sender_win32_test_program");
  ASSERT_TRUE(heard.WaitFor(heard.requests, 2));
  (*listener)->Acknowledge("open");
  EXPECT_EQ(open.ReadLine(), "delivered");
  std::lock_guard guard(heard.lock);
  EXPECT_EQ(heard.requests, (std::vector<std::string>{"quit", "open"}));
  EXPECT_TRUE(heard.lines.empty());
}

// The listener is busy with an "open" while `second` sends "dump" on the
// name; both must be heard, in order, and nothing refused.
void BothHeardThroughABusyListener(const std::function<void(const std::string&)>& second) {
  std::string name = freshName();
  Heard heard;
  std::mutex gate;
  std::condition_variable gateChanged;
  bool holding = false, letGo = false;
  auto record = heard.Handler();
  auto listener = RequestListener::Listen(
      name,
      [&](const std::string& request) {
        if (request == "open") {
          std::unique_lock guard(gate);
          holding = true;
          gateChanged.notify_all();
          gateChanged.wait(guard, [&] { return letGo; });
        }
        record(request);
      },
      heard.Log());
  ASSERT_TRUE(listener.ok());
  EXPECT_EQ(SendRequest(name, "open", std::nullopt), SendResult::Delivered);
  {
    std::unique_lock guard(gate);
    EXPECT_TRUE(gateChanged.wait_for(guard, 60s, [&] { return holding; }));
  }
  second(name);
  {
    std::lock_guard guard(gate);
    letGo = true;
  }
  gateChanged.notify_all();
  ASSERT_TRUE(heard.WaitFor(heard.requests, 2));
  std::lock_guard guard(heard.lock);
  EXPECT_EQ(heard.requests, (std::vector<std::string>{"open", "dump"}));
  EXPECT_TRUE(heard.lines.empty()) << heard.lines[0];
}

// The next launch finds the pipe, writes its request and goes before the
// listener waits for a client again.
TEST(RequestChannel, ARequestWhoseSenderHasGoneIsStillHeard) {
  BothHeardThroughABusyListener([](const std::string& name) {
    EXPECT_EQ(SendRequest(name, "dump", std::nullopt), SendResult::Delivered);
  });
}

// A launch without --wait sends its request and ends at once: by the time
// the busy listener comes to it, its process is gone and cannot be asked
// who it ran as. The pipe still knows.
TEST(RequestChannel, ARequestOfALaunchThatHasEndedIsStillHeard) {
  BothHeardThroughABusyListener([](const std::string& name) {
    PeerProcess dump({name, "dump"}, "request_sender_win32_test_program");
    EXPECT_EQ(dump.ReadLine(), "delivered");
    EXPECT_EQ(dump.Wait(), 0);
  });  // and no handle keeps its process
}

// What the fallback above rests on: once read from, a pipe tells who its
// client was after the client has closed its end, and the thread that asked
// is itself again afterwards.
TEST(RequestChannel, ThePipeTellsWhoItsClientWas) {
  auto name = base::wideText("\\\\.\\pipe\\" + freshName().substr(6));
  ASSERT_TRUE(name);
  HANDLE server =
      ::CreateNamedPipeW(name->c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 64, 64, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  HANDLE client =
      ::CreateFileW(name->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  ASSERT_TRUE(::WriteFile(client, "q\n", 2, &done, nullptr));
  ::CloseHandle(client);
  char byte = 0;
  ASSERT_TRUE(::ReadFile(server, &byte, 1, &done, nullptr));
  EXPECT_EQ(UserIdentity::PipeClientUserSid(server), UserIdentity::CurrentUserSid());
  HANDLE token = nullptr;
  EXPECT_FALSE(::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
  ::CloseHandle(server);
}

TEST(RequestChannel, AnUnansweredRequestSaysSo) {
  std::string name = freshName();
  Heard heard;
  auto listener = RequestListener::Listen(name, heard.Handler(), heard.Log());
  ASSERT_TRUE(listener.ok());
  EXPECT_EQ(SendRequest(name, "settings", 100ms), SendResult::NotAnswered);
  ASSERT_TRUE(heard.WaitFor(heard.requests, 1));
}

// Wine runs every program as one user, so the other user is played by the
// check: the client's user is found from its process and refused before its
// request is read.
TEST(RequestChannel, AClientOfAnotherUserIsRefused) {
  std::string name = freshName();
  Heard heard;
  std::vector<std::uint32_t> asked;
  auto listener =
      RequestListener::Listen(name, heard.Handler(), heard.Log(), [&](std::uint32_t uid) {
        asked.push_back(uid);
        return false;
      });
  ASSERT_TRUE(listener.ok());
  PeerProcess other({name, "quit"}, "request_sender_win32_test_program");
  const std::int32_t pid = other.pid();
  ASSERT_TRUE(heard.WaitFor(heard.lines, 1));
  other.Wait();
  std::lock_guard guard(heard.lock);
  EXPECT_TRUE(heard.requests.empty());
  EXPECT_NE(heard.lines[0].find("refused a request from pid " + std::to_string(pid)),
            std::string::npos)
      << heard.lines[0];
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], UserIdentity::RelativeId(UserIdentity::CurrentUserSid().value_or("")));
}

}  // namespace
}  // namespace oskel::common
