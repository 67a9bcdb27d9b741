#pragma once
// Whether a Devin session lock ("session_locks/<slug>.lock" in a state root)
// belongs to a given Devin process. A lock names its owner by pid, but pids
// are reused and lock files outlive their writers, so every piece of
// evidence must agree: the slug is a plain session id, the lock names the
// process's pid, it was written no earlier than 2 s before the process
// started, the process is not known to have the file closed, and no other
// Devin process is seen holding it.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/access/open_file_inventory.h"
#include "engine/core/model/process.h"

namespace oskel::engine {

struct DevinSessionLockOwner {
  static constexpr double kStartTolerance = 2;

  // `devinProcesses` are the Devin processes of the scan (the owner among
  // them or not); `fdTable` the scan's open-file table.
  static bool owns(const std::string& root, const std::string& slug, const ProcessRecord& process,
                   const std::function<bool(const ProcessRecord&)>& isDevinProcess,
                   const std::vector<ProcessRecord>& devinProcesses, ScanFDTable* fdTable);

  // The first candidate root whose lock for `slug` the process owns.
  static std::optional<std::string> rootOf(
      const std::vector<std::string>& candidateRoots, const std::string& slug,
      const ProcessRecord& process, const std::function<bool(const ProcessRecord&)>& isDevinProcess,
      const std::vector<ProcessRecord>& devinProcesses, ScanFDTable* fdTable);
};

}  // namespace oskel::engine
