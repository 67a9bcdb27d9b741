/*
 * Takes one PlaceholderWindow through show, show again, close and show once more, and checks the
 * steps against what Win32 itself reports for the raw handle.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "island/platform/placeholder_window.h"

namespace oskel::island {
namespace {

HWND hwnd(std::uint64_t handle) {
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle));
}

TEST(PlaceholderWindowWindows, ShownAgainUntilClosedThenMadeAnew) {
  auto session = DisplayConnection::Open(std::nullopt, {});
  PlaceholderWindow window(*session, "Oskel", "This copy of Oskel is missing its settings window.");
  EXPECT_FALSE(window.Exists());
  window.Show();
  ASSERT_TRUE(window.Exists());
  HWND first = hwnd(window.Handle());
  wchar_t name[64] = {}, title[64] = {};
  ::GetClassNameW(first, name, 64);
  ::GetWindowTextW(first, title, 64);
  EXPECT_STREQ(name, L"OskelPlaceholder");
  EXPECT_STREQ(title, L"Oskel");
  EXPECT_TRUE(::IsWindowVisible(first));
  auto style = static_cast<DWORD>(::GetWindowLongPtrW(first, GWL_STYLE));
  // The thick frame and the maximize box are in the mask but not in the expected value, so a
  // window that can be resized or maximized fails here.
  EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_THICKFRAME | WS_MAXIMIZEBOX),
            static_cast<DWORD>(WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX));
  RECT r{};
  ::GetWindowRect(first, &r);
  auto m = PlaceholderWindow::MetricsAt(static_cast<int>(::GetDpiForSystem()));
  // GetWindowRect gives the outer size, caption and borders included, so Width and Height have to
  // count those too.
  EXPECT_EQ(r.right - r.left, m.Width);
  EXPECT_EQ(r.bottom - r.top, m.Height);

  window.Show();
  EXPECT_EQ(hwnd(window.Handle()), first) << "the same window comes forward";

  // The caption's close button ends it; the next Show makes a new one.
  ::SendMessageW(first, WM_CLOSE, 0, 0);
  EXPECT_FALSE(window.Exists());
  EXPECT_FALSE(::IsWindow(first));
  window.Show();
  EXPECT_TRUE(window.Exists());
  EXPECT_TRUE(::IsWindow(hwnd(window.Handle())));
}

}  // namespace
}  // namespace oskel::island
