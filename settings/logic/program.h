#pragma once
// The settings program's start: version, the vetted state folder, switches,
// its log, and the one way each launch ends (print the version, refuse, close
// the open window, start the island so that it opens the window, hand over
// to the open window, or become the window).

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/dialog/user_message.h"
#include "common/install/install_platform.h"
#include "common/state/state_root.h"
#include "settings/logic/options.h"

namespace oskel::settings {

class WindowInstance;

struct Program {
  static constexpr int kSuccess = 0;
  static constexpr int kFailed = 1;
  static constexpr int kRefusedSwitch = 2;
  static constexpr int kNoWindow = 3;
  static constexpr int kTestIdentity = 5;
  static constexpr int kNoStateFolder = 6;

  // How long a second launch keeps ringing an open window that does not
  // answer, and how often.
  static constexpr std::chrono::milliseconds kHandOverFor{10'000};
  static constexpr std::chrono::milliseconds kHandOverPause{250};

  static int Main(const std::vector<std::string>& args);

  // The window itself, given by the program that links a toolkit: it runs
  // until the window closes and gives the exit code, or none when no
  // display can be opened. `instance` is none in capture and bench runs.
  using WindowRun = std::function<std::optional<int>(WindowInstance* instance)>;
  static void SetWindowRun(WindowRun run);
  // How a message reaches the user before the window exists (a dialog of
  // the toolkit); without one, standard error is all there is.
  using TellRun =
      std::function<int(const std::string& caption, const std::string& text, common::MessageKind)>;
  static void SetTell(TellRun tell);
  // `line` on standard error always; `text` in the dialog too, except in a
  // test run (a state folder given by OSKEL_STATE_ROOT), which never stops
  // for a user.
  static void Tell(const common::StateRoot& root, const std::string& line, const std::string& text);

  // The options and state folder of this run, set once by `Main`.
  static const Options& CurrentOptions();
  static const common::StateRoot& Root();
  // Why nothing can be saved in the state folder, as found at the start;
  // none when files can be made there.
  static const std::optional<std::string>& FolderProblem();

  // Whether an island holds the state folder (its mutex "instance").
  static bool IslandRunning(const common::StateRoot& root);
  // Starts "Oskel" beside this program with "--settings" or "--open"
  // (another page asked for is left as a window request for the window the
  // island opens); false when there is none or it could not start.
  static bool StartIslandForWindow(const std::optional<std::string>& pane);
  // A variable of the user's or the machine's stored environment
  // (InstallPlatform::KeptVariable); none when it cannot be read.
  static std::optional<std::string> KeptVariable(const std::string& name,
                                                 common::InstallPlatform::KeptEnvironment target);
  static std::string ProgramFolder();
  // The island program the link starts: "--oskel" only as the full path of
  // an existing regular file, else "Oskel" beside this program.
  static std::string IslandExe(const std::optional<std::string>& oskel);
  // The page a second launch passes on: "today", "home" or "settings" only.
  static std::optional<std::string> PaneToPass(const std::optional<std::string>& pane);

  // The run as the window while the window itself does not exist yet: it
  // holds the window mutex, answers the window's events in its log and ends
  // on "close".
  static int RunWithoutWindow(WindowInstance& instance);
};

}  // namespace oskel::settings
