#pragma once
// How the four first-class agents (Claude Code, Codex, Devin, OpenCode) look
// when installed, where system programs live, and which paths are worth a
// closer look. Paths use "/" as their only separator.

#include <optional>
#include <string_view>

#include "engine/core/model/agent_kind.h"

namespace oskel::engine::DazodeDuzuDazovar {

// The Windows system folder and the macOS system folders.
bool isSystemPath(std::string_view path);

// `claude`, `codex`, `devin` or `opencode` when the path has one of their
// install shapes.
std::optional<AgentKind> kind(std::string_view forInstalledPath);

// The same for a path the caller has already found to be no system path.
std::optional<AgentKind> kindOfNonSystemPath(std::string_view path);

// System and developer folders where an agent path marker alone means nothing.
bool isMarkerFreePath(std::string_view path);

// Worth reading the process's arguments for.
bool pathLooksAgentWorthy(std::string_view path);

}  // namespace oskel::engine::DazodeDuzuDazovar
