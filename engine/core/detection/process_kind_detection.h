#pragma once
// The legacy verdict of a scanned process: is it a run of Claude Code,
// Codex, Devin or OpenCode, and which. Computed first for every process;
// brand detection only looks at processes this leaves unclassified.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/core/detection/launcher_arguments.h"
#include "engine/core/model/agent_kind.h"
#include "engine/core/model/process.h"

namespace oskel::engine::AgentDetection {

// Nothing: not one of the four agents, a helper of one, or the engine itself.
std::optional<AgentKind> kind(const ProcessRecord& process);

// A helper sub-process of an application: a "--type=" argument, or a helper
// token ("helper", "(renderer", ...) in its names.
bool isHelperProcess(const ProcessRecord& process, std::string_view exeBase);

// The text after the last "/", the whole text when it has none.
std::string_view basename(std::string_view path);

// The first positional argument from `after` on, skipping the values of
// options that take one.
std::optional<std::string_view> firstPositional(std::span<const std::string> arguments,
                                                std::size_t after);

// The first positional argument from `after` on is a helper subcommand of the kind named by
// `token`.
bool isHelperInvocation(std::string_view token, std::span<const std::string> arguments,
                        std::size_t after);

// The script path is named like the agent whose brand token this is.
bool scriptLooksLike(std::string_view path, std::string_view token);

std::optional<AgentKind> scriptKind(std::string_view path);

}  // namespace oskel::engine::AgentDetection
