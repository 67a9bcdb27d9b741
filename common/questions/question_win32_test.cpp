#include <gtest/gtest.h>
#include <windows.h>

#include <future>
#include <thread>

#include "base/crypto.h"
#include "base/wide_text.h"
#include "common/questions/question.h"

namespace oskel::common {
namespace {

using namespace std::chrono_literals;

// The message box of `caption` once it is on screen, waited for a minute;
// none when the call ended without one.
HWND boxOf(const std::wstring& caption, const std::future<QuestionAnswer>& answer) {
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (answer.wait_for(0s) == std::future_status::ready) return nullptr;
    if (HWND box = ::FindWindowW(L"#32770", caption.c_str())) return box;
    std::this_thread::sleep_for(20ms);
  }
  return nullptr;
}

TEST(QuestionWindows, ASilentQuestionShowsNoBox) {
  // A box would wait for an answer nobody gives: the call returning is the
  // proof, and no box of the caption is left.
  std::string caption = "Oskel " + base::randomUuidString();
  for (auto kind : {QuestionKind::Error, QuestionKind::YesNoWarning, QuestionKind::YesNoQuestion})
    EXPECT_EQ(Question::Ask(caption, "not shown", kind, true), QuestionAnswer::Nothing);
  EXPECT_EQ(::FindWindowW(L"#32770", base::wideText(caption)->c_str()), nullptr);
}

TEST(QuestionWindows, TheBoxShowsTheTextAndGivesTheAnswer) {
  std::string caption = "Oskel " + base::randomUuidString();
  // On a thread of its own that may outlive a failed test: a box left open
  // must not hold the test program.
  auto promise = std::make_shared<std::promise<QuestionAnswer>>();
  auto answer = promise->get_future();
  std::thread([promise, caption] {
    promise->set_value(Question::Ask(caption, "Oskel is not responding. Restart it?",
                                     QuestionKind::YesNoWarning, false));
  }).detach();
  HWND box = boxOf(*base::wideText(caption), answer);
  if (box == nullptr && answer.wait_for(0s) == std::future_status::ready &&
      answer.get() == QuestionAnswer::Nothing)
    GTEST_SKIP() << "no display: the system shows no box at all";
  ASSERT_NE(box, nullptr);
  ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED), 0);
  ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(answer.get(), QuestionAnswer::No);
}

}  // namespace
}  // namespace oskel::common
