#pragma once
// The island's presence in the desktop shell: the tray icon with its tip
// and menu, and the desktop's notices that matter to the island (displays or
// the work area changed, settings changed, a tray came back), each turned
// into a callback; it decides nothing about the island itself. Platforms
// implement it (the X11 one docks an icon window with XEmbed when a tray
// manager owns _NET_SYSTEM_TRAY_S<screen>, re-docks when a new manager
// appears, and draws the menu in a popup of its own; the Windows one is a
// hidden tool window that owns a Shell_NotifyIconW icon, adds it again when
// the taskbar is re-created, and shows the system's popup menu).

#include <memory>
#include <string>

#include "common/text/l10n.h"
#include "island/platform/display_connection.h"
#include "island/platform/tray_menu.h"

namespace oskel::island {

class ShellWindow {
 public:
  ShellWindow(DisplayConnection& connection, ShellCallbacks callbacks, common::Language language);
  ~ShellWindow();

  // Hooks the notices and adds the tray icon where a tray runs (else one
  // log line; the icon follows when a tray starts).
  void Create();
  void SetTip(const std::string& tip);
  const std::string& Tip() const { return tip_; }
  void RemoveTray();
  bool TrayAdded() const;
  // Opens the menu with its top-left corner near (x, y) on the screen. On
  // Windows the menu is modal: this returns once it has closed and the
  // chosen row has acted.
  void ShowMenu(int x, int y);
  // The open menu's rows (empty when it is closed), and choosing one of
  // them as a click would.
  std::vector<TrayMenuRow> MenuRows() const;
  void ChooseFromMenu(int id);
  // Closes an open menu with nothing chosen. A quit asked by another launch
  // while the menu is open does it: on Windows the menu's own loop holds the
  // thread until the menu closes, and the island would not end before
  // someone clicked it away.
  void DismissMenu();
  // Whether the open menu's Quit has been chosen and waits to be handled
  // while the loop's thread is busy with other work: a costly frame asks
  // this between its shapes, and stops. Never on Windows, where the
  // system's menu reads the choice in a loop of its own and acts at once.
  bool QuitWaiting();
  std::uint64_t IconHandle() const;
  std::uint64_t MenuHandle() const;
  void Destroy();

  struct Native;

 private:
  DisplayConnection& connection_;
  ShellCallbacks callbacks_;
  common::Language language_;
  std::string tip_;
  std::unique_ptr<Native> native_;
};

}  // namespace oskel::island
