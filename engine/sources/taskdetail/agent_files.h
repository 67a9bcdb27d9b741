#pragma once
// Small reads of files in another program's folders, for names that come
// from that program: nothing here follows a symbolic link, and only regular
// files (or folders, when asked) count.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/core/access/win_posix.h"
#include "engine/core/sources_api/execution_budget.h"
#include "engine/sources/tail/log_tail.h"

namespace oskel::engine {

// The stamp of the path itself, absent unless it is a folder (`directory`)
// or a regular file: a link, a pipe or a device gives nothing.
std::optional<LogTail::Stamp> regularStamp(const std::string& path, bool directory);
// The same of a status already taken (without following a link).
std::optional<LogTail::Stamp> regularStampOf(const WinStat& status, bool directory);
// The first bytes of a regular file opened without following links, at most
// `maxBytes`; with `entireFile` a longer file gives nothing. Charges one
// parse, one file and the bytes read.
std::optional<std::string> readSmallFile(const std::string& path, std::int64_t maxBytes,
                                         bool entireFile, ExecutionBudget& budget);

}  // namespace oskel::engine
