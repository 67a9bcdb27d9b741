#pragma once
// What the Codex sources share about Codex processes.

#include "engine/core/model/process.h"

namespace oskel::engine {

struct CodexSource {
  // Whether a process is a Codex process (an "engine"): its name, its
  // executable's file name or its first argument's file name, lower-cased,
  // is "codex" or begins with "codex-", "codex_" or "codex.". Nothing else
  // of the process is looked at.
  static bool isCodexEngine(const ProcessRecord& process);
};

}  // namespace oskel::engine
