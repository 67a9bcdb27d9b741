#pragma once
// The shapes in which agent products run as Windows processes where the
// cross-platform recognition rules do not describe them: a desktop app's own
// server executable, an editor extension's language server, a package
// manager's install folder, a versioned install folder.

#include <vector>

#include "engine/core/detection/brand_recognition.h"
#include "engine/core/model/agent_kind.h"

namespace oskel::engine::WindowsProcessShape {

// One shape. Every text is lower case: the matcher compares them with the
// lower-cased executable path and arguments.
struct AgentProcess {
  AgentKind kind = AgentKind::unknown;
  // Must occur in the executable's folder ("/"-separated, trailing "/");
  // empty means any folder.
  std::string folder;
  // Executable file names without ".exe"; "x*" covers every longer stem starting with "x".
  TextList stems;
  // At least one argument must be one of these, or one of these followed by "=".
  TextList needs;
  TextList headless;       // one- or two-word subcommands of a headless run
  TextList headlessFlags;  // options of a headless run
  TextList serverFlags;    // options of a server run; they win over headlessFlags
  TextList helperFlags;    // options of a helper invocation ("-v" here is never taken as a value)
  // For a runtime running a script: the first non-option argument ends with one of these.
  TextList entries;
  TextList server;     // one- or two-word subcommands of a server run
  TextList helpers;    // one- or two-word subcommands of a helper invocation
  TextSet values;      // options that take the next argument
  TextSet firstWords;  // when not empty, the first positional must be one of these

  bool operator==(const AgentProcess&) const = default;
};

// The 32 shapes, in the order the matcher tries them.
const std::vector<AgentProcess>& agentProcesses();

}  // namespace oskel::engine::WindowsProcessShape
