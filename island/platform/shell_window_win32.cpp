// The shell window on Windows: a hidden tool window that owns the tray icon
// (Shell_NotifyIconW at version 4), shows the tray menu with
// TrackPopupMenuEx and hears the shell's and the system's notices.
#include <windows.h>
// After windows.h, which these need.
#include <dbt.h>
#include <shellapi.h>
#include <wtsapi32.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "base/wide_text.h"
#include "common/install/install_platform.h"
#include "island/platform/shell_window.h"
#include "island/platform/tray_art.h"
#include "island/platform/win_native_win32.h"

namespace oskel::island {
namespace {

constexpr UINT kTrayCallback = WM_APP + 1;
constexpr UINT kIconId = 1;
constexpr UINT_PTR kRetryTimer = 1;
constexpr UINT kRetryMs = 2000;
constexpr int kRetries = 5;
constexpr UINT kMenuFlags = TPM_RIGHTBUTTON | TPM_BOTTOMALIGN | TPM_NONOTIFY | TPM_RETURNCMD;
constexpr wchar_t kClassName[] = L"OskelShell";

std::string Hex(unsigned long long value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llX", value);
  return text;
}

std::wstring Wide(const std::string& text) {
  return base::wideText(text).value_or(L"");
}

// The current user's "SystemUsesLightTheme": none when the value is missing,
// of another type or unreadable (the taskbar's own light or dark).
std::optional<bool> SystemUsesLightTheme() {
  DWORD value = 0, size = sizeof value;
  if (::RegGetValueW(
          HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
          L"SystemUsesLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return value != 0;
}

// An icon of the drawn tray picture; none when a bitmap cannot be made.
HICON DrawnIcon(int size) {
  auto art = TrayArt::Create(size);
  if (!art) return nullptr;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = size;
  info.bmiHeader.biHeight = -size;  // rows top down, as the art is
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP colour = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!colour || !bits) {
    if (colour) ::DeleteObject(colour);
    return nullptr;
  }
  // 0xAARRGGBB in memory order B, G, R, A: what a 32-bit icon with straight
  // alpha holds.
  std::copy(art->begin(), art->end(), static_cast<std::uint32_t*>(bits));
  HBITMAP mask = ::CreateBitmap(size, size, 1, 1, nullptr);
  HICON icon = nullptr;
  if (mask) {
    ICONINFO parts{};
    parts.fIcon = TRUE;
    parts.hbmMask = mask;
    parts.hbmColor = colour;
    icon = ::CreateIconIndirect(&parts);
    ::DeleteObject(mask);
  }
  ::DeleteObject(colour);
  return icon;
}

struct LoadedIcon {
  std::string Description;
  HICON Icon = nullptr;
};

// The icon file for the taskbar's light or dark, from the program's folder,
// else the drawn picture.
LoadedIcon LoadTrayIcon(int size) {
  auto light = SystemUsesLightTheme();
  const std::string file = light && !*light ? "Oskel-dark.ico" : "Oskel.ico";
  const std::string path = common::InstallPlatform::ProgramFolder() + "/" + file;
  if (auto wide = base::widePath(path); wide && std::filesystem::exists(*wide)) {
    auto* loaded = static_cast<HICON>(
        ::LoadImageW(nullptr, wide->c_str(), IMAGE_ICON, size, size, LR_LOADFROMFILE));
    if (loaded) return {file, loaded};
  }
  return {"drawn placeholder (" + file + " not found)", DrawnIcon(size)};
}

// WM_SETTINGCHANGE's text for a change of the colours.
bool IsThemeChange(LPARAM lParam) {
  const auto* text = reinterpret_cast<const wchar_t*>(lParam);
  return text && std::wstring_view(text) == L"ImmersiveColorSet";
}

void AddMenuRow(HMENU menu, const TrayMenuRow& row) {
  if (row.Separator) {
    ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    return;
  }
  UINT flags = MF_STRING;
  if (row.Checked) flags |= MF_CHECKED;
  if (row.Grayed) flags |= MF_GRAYED;
  std::wstring text = Wide(row.Text);
  ::AppendMenuW(menu, flags, static_cast<UINT_PTR>(row.Id), text.c_str());
  if (row.Radio) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE;
    info.fType = MFT_STRING | MFT_RADIOCHECK;
    ::SetMenuItemInfoW(menu, static_cast<UINT>(row.Id), FALSE, &info);
  }
}

// The rows as a Win32 menu: a heading opens a submenu of the indented rows
// after it.
HMENU BuildMenu(const std::vector<TrayMenuRow>& rows) {
  HMENU menu = ::CreatePopupMenu();
  if (!menu) return nullptr;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].Heading) {
      AddMenuRow(menu, rows[i]);
      continue;
    }
    HMENU sub = ::CreatePopupMenu();
    std::size_t j = i + 1;
    for (; j < rows.size() && rows[j].Indent > rows[i].Indent; ++j)
      if (sub) AddMenuRow(sub, rows[j]);
    std::wstring text = Wide(rows[i].Text);
    if (sub) ::AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), text.c_str());
    i = j - 1;
  }
  return menu;
}

}  // namespace

struct ShellWindow::Native {
  ShellWindow* owner = nullptr;
  HWND window = nullptr;
  UINT taskbarCreated = 0, shellHook = 0;
  HICON icon = nullptr;
  std::string iconFile;
  bool added = false;
  int retries = 0;
  bool sessionRegistered = false, shellHooked = false;
  // While the menu is open.
  std::unique_ptr<TrayMenu> open;
  HMENU menu = nullptr;
  int chosenAside = 0;  // a choice made through ChooseFromMenu while it was open

  void Log(const std::string& line) const {
    if (owner->connection_.Log()) owner->connection_.Log()(line);
  }

  NOTIFYICONDATAW Data() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = kIconId;
    return data;
  }

  // The tip field holds 128 UTF-16 units with the closing zero.
  static void SetText(NOTIFYICONDATAW& data, const std::string& tip) {
    std::wstring wide = Wide(tip);
    std::size_t n = std::min<std::size_t>(wide.size(), std::size(data.szTip) - 1);
    std::copy_n(wide.begin(), n, data.szTip);
    data.szTip[n] = 0;
  }

  void LoadIcon() {
    int size = std::max(16, ::GetSystemMetricsForDpi(SM_CXSMICON, ::GetDpiForSystem()));
    LoadedIcon loaded = LoadTrayIcon(size);
    if (icon) ::DestroyIcon(icon);
    icon = loaded.Icon;
    if (loaded.Description != iconFile) Log("tray icon: " + loaded.Description);
    iconFile = loaded.Description;
  }

  bool TryAddTray(bool again) {
    if (again) {
      // A half-added icon must not stay behind.
      NOTIFYICONDATAW gone = Data();
      ::Shell_NotifyIconW(NIM_DELETE, &gone);
    }
    NOTIFYICONDATAW data = Data();
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    data.uCallbackMessage = kTrayCallback;
    data.hIcon = icon;
    SetText(data, owner->tip_);
    added = ::Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
    if (added) {
      data.uVersion = NOTIFYICON_VERSION_4;
      ::Shell_NotifyIconW(NIM_SETVERSION, &data);
    }
    Log(std::string("tray icon ") +
        (added ? "added" : "not added (no taskbar yet, or it did not answer)") +
        (again ? " on a later try" : ""));
    return added;
  }

  void AddTray() {
    if (!icon) LoadIcon();
    retries = kRetries;
    if (!TryAddTray(false)) ::SetTimer(window, kRetryTimer, kRetryMs, nullptr);
  }

  void RetryTray() {
    --retries;
    if (added || TryAddTray(true) || retries <= 0) ::KillTimer(window, kRetryTimer);
  }

  void ThemeChanged() {
    std::string before = iconFile;
    LoadIcon();
    if (!added || iconFile == before) return;
    NOTIFYICONDATAW data = Data();
    data.uFlags = NIF_ICON;
    data.hIcon = icon;
    ::Shell_NotifyIconW(NIM_MODIFY, &data);
  }

  void Layout(const std::string& why) const {
    if (owner->callbacks_.LayoutChanged) owner->callbacks_.LayoutChanged(why);
  }

  // False leaves the message to DefWindowProc.
  bool Handle(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    result = 0;
    const ShellCallbacks& cb = owner->callbacks_;
    if (message == kTrayCallback) {
      switch (LOWORD(lParam)) {
        case WM_CONTEXTMENU:
          owner->ShowMenu(static_cast<short>(LOWORD(wParam)), static_cast<short>(HIWORD(wParam)));
          break;
        case NIN_SELECT:
        case NIN_KEYSELECT:
          if (cb.OpenRequested) cb.OpenRequested();
          break;
        default:
          break;
      }
      return true;
    }
    if (taskbarCreated && message == taskbarCreated) {
      // Explorer restarted: the new taskbar knows no icons.
      added = false;
      AddTray();
      Layout("Explorer restarted");
      return true;
    }
    if (shellHook && message == shellHook) {
      if (cb.ShellChanged) {
        if (wParam == HSHELL_WINDOWCREATED || wParam == HSHELL_WINDOWDESTROYED ||
            wParam == HSHELL_WINDOWACTIVATED || wParam == HSHELL_MONITORCHANGED)
          cb.ShellChanged("shell " + Hex(wParam));
        else if (wParam == HSHELL_RUDEAPPACTIVATED)
          cb.ShellChanged("shell: fullscreen app activated");
      }
      return true;
    }
    switch (message) {
      case WM_DESTROY:
        owner->RemoveTray();
        if (shellHooked) ::DeregisterShellHookWindow(window);
        shellHooked = false;
        if (sessionRegistered) ::WTSUnRegisterSessionNotification(window);
        sessionRegistered = false;
        if (icon) ::DestroyIcon(icon);
        icon = nullptr;
        return true;
      case WM_CLOSE:
        if (cb.QuitRequested) cb.QuitRequested();
        return true;
      case WM_QUERYENDSESSION:
        result = TRUE;  // the session may end
        return true;
      case WM_ENDSESSION:
        if (wParam && cb.SessionEnding) cb.SessionEnding();
        return true;
      case WM_SETTINGCHANGE:
        if (IsThemeChange(lParam)) ThemeChanged();
        Layout(wParam == SPI_SETWORKAREA ? "work area change" : "setting change");
        return true;
      case WM_DISPLAYCHANGE:
        Layout("display change");
        return true;
      case WM_TIMER:
        if (wParam == kRetryTimer) RetryTray();
        return true;
      case WM_POWERBROADCAST:
        if ((wParam == PBT_APMRESUMESUSPEND || wParam == PBT_APMRESUMEAUTOMATIC) && cb.Woke)
          cb.Woke("resumed from sleep");
        result = TRUE;
        return true;
      case WM_DEVICECHANGE:
        if (wParam == DBT_DEVNODES_CHANGED) Layout("devices changed");
        result = TRUE;
        return true;
      case WM_WTSSESSION_CHANGE:
        if (wParam == WTS_SESSION_UNLOCK && cb.Woke) cb.Woke("session unlocked");
        return true;
      default:
        return false;
    }
  }

  // Every message reaches Handle; nothing it throws may escape into the
  // system's code: it is logged and the message gets the default answer.
  win::Handler handler = [this](UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (message == WM_NCDESTROY) {
      window = nullptr;
      return false;
    }
    if (!window) return false;  // still being created
    try {
      return Handle(message, wParam, lParam, result);
    } catch (const std::exception& e) {
      Log("window message " + Hex(message) + ": " + e.what());
    } catch (...) {
      Log("window message " + Hex(message));
    }
    return false;
  };
};

ShellWindow::ShellWindow(DisplayConnection& connection, ShellCallbacks callbacks,
                         common::Language language)
    : connection_(connection),
      callbacks_(std::move(callbacks)),
      language_(language),
      tip_(common::L10n::T("oskel", language)),
      native_(std::make_unique<Native>()) {
  native_->owner = this;
  native_->taskbarCreated = ::RegisterWindowMessageW(L"TaskbarCreated");
  native_->shellHook = ::RegisterWindowMessageW(L"SHELLHOOK");
}

ShellWindow::~ShellWindow() {
  Destroy();
}

bool ShellWindow::TrayAdded() const {
  return native_->added;
}
std::uint64_t ShellWindow::IconHandle() const {
  return reinterpret_cast<std::uintptr_t>(native_->icon);
}
std::uint64_t ShellWindow::MenuHandle() const {
  return reinterpret_cast<std::uintptr_t>(native_->menu);
}

void ShellWindow::Create() {
  auto& n = *native_;
  if (n.window) return;
  win::RegisterClassOnce(kClassName);
  // Never shown; a top-level window (not a message-only one), so that the
  // shell's broadcasts reach it.
  n.window = win::Create(WS_EX_TOOLWINDOW, kClassName, L"Oskel", WS_POPUP, 0, 0, 0, 0, nullptr,
                         &n.handler);
  n.shellHooked = ::RegisterShellHookWindow(n.window) != FALSE;
  n.sessionRegistered =
      ::WTSRegisterSessionNotification(n.window, NOTIFY_FOR_THIS_SESSION) != FALSE;
  n.AddTray();
}

void ShellWindow::SetTip(const std::string& tip) {
  if (tip == tip_) return;
  tip_ = tip;
  auto& n = *native_;
  if (!n.added) return;
  NOTIFYICONDATAW data = n.Data();
  data.uFlags = NIF_TIP | NIF_SHOWTIP;
  Native::SetText(data, tip_);
  ::Shell_NotifyIconW(NIM_MODIFY, &data);
}

void ShellWindow::RemoveTray() {
  auto& n = *native_;
  if (!n.window) return;
  ::KillTimer(n.window, kRetryTimer);
  NOTIFYICONDATAW data = n.Data();
  ::Shell_NotifyIconW(NIM_DELETE, &data);
  n.added = false;
}

void ShellWindow::ShowMenu(int x, int y) {
  auto& n = *native_;
  if (!n.window || n.menu) return;
  n.open = std::make_unique<TrayMenu>(callbacks_, language_);
  n.menu = BuildMenu(n.open->Rows());
  n.chosenAside = 0;
  int id = 0;
  if (n.menu) {
    // Without the foreground the menu would not close when clicked away.
    ::SetForegroundWindow(n.window);
    id = static_cast<int>(::TrackPopupMenuEx(n.menu, kMenuFlags, x, y, n.window, nullptr));
    ::PostMessageW(n.window, WM_NULL, 0, 0);
    ::DestroyMenu(n.menu);
  }
  n.menu = nullptr;
  if (n.chosenAside) id = n.chosenAside;
  auto open = std::move(n.open);
  if (n.added) {
    NOTIFYICONDATAW data = n.Data();
    ::Shell_NotifyIconW(NIM_SETFOCUS, &data);
  }
  open->Choose(id);
}

std::vector<TrayMenuRow> ShellWindow::MenuRows() const {
  if (!native_->menu || !native_->open) return {};
  return native_->open->Rows();
}

void ShellWindow::ChooseFromMenu(int id) {
  auto& n = *native_;
  if (!n.menu) return;
  // The menu's own loop ends and ShowMenu acts on this choice.
  n.chosenAside = id;
  ::EndMenu();
}

void ShellWindow::DismissMenu() {
  auto& n = *native_;
  if (!n.menu) return;
  n.chosenAside = 0;
  // Ends the menu loop of this thread: ShowMenu returns with nothing chosen.
  ::EndMenu();
}

bool ShellWindow::QuitWaiting() {
  return false;
}

void ShellWindow::Destroy() {
  auto& n = *native_;
  if (n.window) ::DestroyWindow(n.window);
  n.window = nullptr;
}

}  // namespace oskel::island
