#pragma once
// What a process's command line says about how an agent was started: whether
// OpenCode was started for one non-interactive "run", and which ancestor of a
// process launched it. Pure functions over process records.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/core/model/process.h"

namespace oskel::engine::OneShotInvocation {

// The index in the argument vector just after the program the process runs:
// 1 for an agent started directly, just after the script for an interpreter
// (node, bun, python3.12, ...) launch, the argument count when no script is
// named.
std::size_t programEnd(const ProcessRecord& process);

// The pieces of a launch line both readers of OpenCode's one-shot runs share.
// Whether a program's base name is an interpreter that runs a script (node,
// bun, a shell, ruby, perl, python...).
bool isInterpreterName(std::string_view base);
// Where the script an interpreter runs ends: the index after its first
// argument that is no option (skipping the values of the interpreter's own
// options), or the argument count when none is.
std::size_t scriptEnd(const std::vector<std::string>& arguments);
// An option of OpenCode's that takes the next argument as its value.
bool isOpenCodeValueOption(std::string_view name);
// Whether an "--interactive" argument turns it on: the last non-empty piece
// between "=" signs is anything but false, 0 or no.
bool turnsInteractiveOn(std::string_view argument);

// An OpenCode "run" invocation that is not interactive ("-i", or
// "--interactive" unless its value is false, 0 or no).
bool isOpenCodeOneShot(const ProcessRecord& process);

// The closest ancestor (never the process itself) that matches, found within
// 64 generations; nothing for a chain that loops, breaks or runs longer.
const ProcessRecord* nearestAncestor(const ProcessRecord& of,
                                     const std::unordered_map<std::int32_t, ProcessRecord>& in,
                                     const std::function<bool(const ProcessRecord&)>& matching);
// The same over the processes of a scan.
const ProcessRecord* nearestAncestor(const ProcessRecord& of, const ScanContext& in,
                                     const std::function<bool(const ProcessRecord&)>& matching);

}  // namespace oskel::engine::OneShotInvocation
