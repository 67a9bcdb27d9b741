#pragma once
// The tray's context menu and tip: which rows the menu shows, what each
// chosen row does, and the tip text from the island's health. Built anew
// each time the menu opens; drawn by the platform's tray.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/text/l10n.h"
#include "island/logic/hit_math.h"

namespace oskel::island {

struct MonitorEntry {
  std::string Label;
  std::string Key;
  bool Checked = false;
  bool operator==(const MonitorEntry&) const = default;
};

// What the application sets; each is optional.
struct ShellCallbacks {
  std::function<void()> OpenRequested, SettingsRequested, QuitRequested, SessionEnding;
  std::function<bool()> LoginIsOn, LoginChangeable;
  std::function<void(bool)> LoginChosen;
  std::function<std::vector<MonitorEntry>()> MonitorList;
  std::function<void(const std::string&)> MonitorChosen;
  std::function<void(const std::string&)> LayoutChanged, ShellChanged, Woke;
};

struct TrayMenuRow {
  int Id = 0;  // 0 for separators and the submenu's heading
  std::string Text;
  bool Separator = false, Checked = false, Grayed = false, Radio = false, Heading = false;
  int Indent = 0;
  bool operator==(const TrayMenuRow&) const = default;
};

class TrayMenu {
 public:
  static constexpr int kQuit = 9;  // the id of the row that quits the island
  // Opens: asks the callbacks and keeps the monitor list for `Choose`.
  TrayMenu(const ShellCallbacks& callbacks, common::Language language);
  const std::vector<TrayMenuRow>& Rows() const { return rows_; }
  // Acts on a chosen id; 0 (nothing chosen) does nothing.
  void Choose(int id) const;

 private:
  const ShellCallbacks& callbacks_;
  std::vector<MonitorEntry> monitors_;
  std::vector<TrayMenuRow> rows_;
};

// Where the menu opens on a screen of `screenWidth` x `screenHeight`:
// beside the icon it came from, never over it. Below an icon in the upper
// half of the screen (a tray at the top), above one in the lower half, on
// the other side when that side has no room; its left edge at `pointerX`,
// kept on the screen. An icon of no size stands for the pointer alone.
RectI TrayMenuPlace(const RectI& icon, int pointerX, int width, int height, int screenWidth,
                    int screenHeight);

struct TrayHealth {
  enum class EngineProblem { None, NotRunning, Mismatch };
  enum class OtherEdition { None, Store, Direct };
  struct Facts {
    EngineProblem Engine = EngineProblem::None;
    bool PacksMissing = false;
    bool IsCopy = false;
    OtherEdition Other = OtherEdition::None;
    bool StateReadOnly = false;  // nothing can be saved in the state folder
    bool operator==(const Facts&) const = default;
  };
  // "Oskel" alone, or "Oskel — " and the first problem; under 128 characters.
  static std::string Tip(const Facts& facts, common::Language language);
};

}  // namespace oskel::island
