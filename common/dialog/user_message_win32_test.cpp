#include <gtest/gtest.h>
#include <windows.h>

#include <future>
#include <thread>

#include "base/crypto.h"
#include "base/wide_text.h"
#include "common/dialog/user_message.h"

namespace oskel::common {
namespace {

using namespace std::chrono_literals;

// The message box of `caption` once it is on screen, waited for a minute;
// none when the call ended without one.
HWND boxOf(const std::wstring& caption, const std::future<int>& answer) {
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (answer.wait_for(0s) == std::future_status::ready) return nullptr;
    if (HWND box = ::FindWindowW(L"#32770", caption.c_str())) return box;
    std::this_thread::sleep_for(20ms);
  }
  return nullptr;
}

TEST(UserMessageWindows, TheBoxShowsTheTextAndGivesTheAnswer) {
  std::string caption = "Oskel " + base::randomUuidString();
  // On a thread of its own that may outlive a failed test: a box left open
  // must not hold the test program.
  auto promise = std::make_shared<std::promise<int>>();
  auto answer = promise->get_future();
  std::thread([promise, caption] {
    promise->set_value(UserMessage::Show(caption, "Oskel is not responding. Restart it?",
                                         MessageKind::YesNoWarning));
  }).detach();
  HWND box = boxOf(*base::wideText(caption), answer);
  if (box == nullptr && answer.wait_for(0s) == std::future_status::ready &&
      answer.get() == UserMessage::kNone)
    GTEST_SKIP() << "no display: the system shows no box at all";
  ASSERT_NE(box, nullptr);
  ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED), 0);
  ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(answer.get(), UserMessage::kNo);
}

}  // namespace
}  // namespace oskel::common
