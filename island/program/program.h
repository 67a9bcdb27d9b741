#pragma once
// The entry of the island program: its one-shot modes and exit codes, the
// hand-off of a request to an island that runs already, or the start of the
// resident island.

#include <optional>
#include <string>
#include <vector>

#include "common/dialog/user_message.h"
#include "common/state/state_root.h"
#include "island/shell/launch_options.h"
#include "island/shell/single_instance.h"

namespace oskel::island {

struct Program {
  // The exit codes: the program's contract with installers and scripts.
  enum Exit : int {
    kSuccess = 0,
    kFailed = 1,
    kOtherState = 2,
    kNoIsland = 3,
    kStillRunning = 4,
    kTestIdentity = 5,
    kNoStateFolder = 6,
  };

  // `arguments` exclude the program's path.
  static int Main(const std::vector<std::string>& arguments);
  static std::string ExePath();
  // What "--help" prints.
  static const char* Usage();
  // The picture children ("--previews", "--boards") on a UI loop without a
  // display; their own exit codes, 1 for an error that escapes them.
  static int PictureRun(const std::vector<std::string>& arguments);
  // A message for the user: a dialog where a display is there, standard
  // error as well (a terminal start sees it there). Never in a test run or
  // a login start. Gives the button pressed (0: none, as for a refused box).
  static int Tell(const common::StateRoot& root, const LaunchOptions& options,
                  const std::string& text, common::MessageKind kind);
  // Ends a hung island of this same program file and user session and takes
  // over its instance mutex (waiting at most 10 s); whether that worked.
  static bool RestartRunningOskel(SingleInstance& instance);
  static int LoginItemCommand(const common::StateRoot& root, const std::string& verb);
  static int UnregisterCommand(const common::StateRoot& root);
};

}  // namespace oskel::island
