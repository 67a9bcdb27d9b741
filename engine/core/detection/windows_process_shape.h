#pragma once
// What detection knows about the shapes agent products take as Windows
// processes: the shape matcher over the agent process table, Cindy's private
// copies of other agents' tools, the package shapes merged into the
// recognition rules, and small predicates the other detection steps share.
//
// Paths use "/" as separator: a drive path starts with its letter, ":" and
// "/", a network path with "//". A path written with "\" is not absolute here
// and matches nothing.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/detection/brand_recognition.h"
#include "engine/core/detection/windows_agent_process_table.h"
#include "engine/core/model/agent_run_mode.h"

namespace oskel::engine::WindowsProcessShape {

// Extra package shapes for one kind's recognition rule.
struct Addition {
  TextMap<TextList> packages;
  // Any script a JavaScript runtime runs from under one of these counts for the kind.
  TextList nodeScriptTrees;
  bool operator==(const Addition&) const = default;
};

struct AgentScript {
  AgentKind kind;
  std::string tree;
  TextList entries;
};

// Script packages that a JavaScript runtime runs.
const std::vector<AgentScript>& agentScripts();
const std::map<AgentKind, Addition>& l1Additions();

// The Windows system folder ("SystemRoot", read once), lower case with "/"
// separators and a trailing "/". Its programs are never agents.
const std::vector<std::string>& systemPrefixBytes();

// The matched Windows agent shape and its run mode; nothing for other
// processes and for helper invocations (sign-in, update, help, version).
std::optional<AgentBrandMatch> agentProcess(std::string_view executable,
                                            std::span<const std::string> arguments);

// Cindy's copies of the Claude Code and Codex tools run as `cindy`.
std::optional<AgentBrandMatch> cindyAgent(std::string_view executable,
                                          std::span<const std::string> arguments);
bool isCindyBinary(std::string_view path);

// The executable carries the kind's brand but is not its command-line engine.
bool isBrandedNonEngine(std::string_view path, AgentKind kind);

// `qoderwork` or `qwenwork` for a command-line tool shipped inside that desktop app.
std::optional<AgentKind> qoderHost(std::string_view path);

// A script run by a JavaScript runtime may stand for a kind whose rule takes Python scripts only.
bool allowsNodeScript(std::string_view script, AgentKind kind);

// The arguments after the Hermes main module say "gateway run".
bool isHermesGatewayRun(std::span<const std::string> arguments);

bool isAbsolute(std::string_view path);

// The lower-cased file name without ".exe"; nothing when the name does not end in ".exe".
std::optional<std::string> stem(std::string_view path);

bool isAgentStem(std::string_view stem);

// The bytes without a trailing ".exe" (any letter case); nothing when they
// do not end in it or are nothing but it. A view into the input, never a copy.
constexpr std::optional<std::string_view> withoutExe(std::string_view bytes) {
  constexpr std::string_view exeSuffix = ".exe";
  if (bytes.size() <= exeSuffix.size()) return std::nullopt;
  const std::string_view tail = bytes.substr(bytes.size() - exeSuffix.size());
  for (std::size_t i = 0; i < exeSuffix.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
    if (c != exeSuffix[i]) return std::nullopt;
  }
  return bytes.substr(0, bytes.size() - exeSuffix.size());
}

// The rules with the Windows package shapes merged in, one per input rule, same order.
std::vector<BrandRecognition> adding(std::vector<BrandRecognition> rules);

}  // namespace oskel::engine::WindowsProcessShape
