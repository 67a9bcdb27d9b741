#pragma once
// The cheap Claude Code process test the Claude Code sources share: used
// when the registration folder cannot be read, to tell whether any session
// may be unobserved.

#include "engine/core/model/process.h"

namespace oskel::engine {

struct ClaudeSource {
  // The lower-cased last path component of the process's name, executable or
  // first argument contains "claude".
  static bool looksLikeClaude(const ProcessRecord& process);
};

}  // namespace oskel::engine
