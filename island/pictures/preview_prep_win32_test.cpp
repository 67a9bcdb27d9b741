#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/wide_text.h"
#include "island/pictures/preview_prep.h"

namespace oskel::island {
namespace {

// A real child is let go of as soon as it ends, with its exit code: the
// island holds no handle of a run that has ended, and the process is gone
// from the system.
TEST(PreviewPrepTest, RealChildrenAreLetGoOfAtTheirEnd) {
  wchar_t system[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_GT(length, 0u);
  const std::string folder = base::narrowText(std::wstring_view(system, length));
  std::atomic<int> ended{0};
  std::atomic<std::uint32_t> code{0};
  auto run = PreviewPrep::StartProcess(folder + "\\cmd.exe", {"/c", "exit 1"}, folder,
                                       [&](std::int32_t, std::optional<std::uint32_t> exitCode) {
                                         code = exitCode.value_or(99);
                                         ++ended;
                                       });
  ASSERT_TRUE(run);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (ended == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_EQ(ended, 1);
  EXPECT_EQ(code, 1u);
  EXPECT_TRUE(run->Exited());
  run->Kill();  // nothing left to end
  // The system lets go of an ended process once the last handle on it is
  // closed, which may take it a moment after ours.
  auto held = [&] {
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(run->Pid()));
    if (!process) return false;
    ::CloseHandle(process);
    return true;
  };
  while (held() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_FALSE(held()) << "the ended run's process is still held";
}

}  // namespace
}  // namespace oskel::island
