#pragma once
// Brand detection: whether a scanned process is a run of one of the agent
// products the recognition rules describe, which one, and in which run mode
// (headless, server or interactive). It first finds the rule (from the
// executable path, the Windows process shapes, or the script or module a
// launcher runs) and then reads the agent's own arguments against that rule
// to decide the run mode or to turn the process away as a helper invocation.
// It answers only for processes the legacy verdict leaves unclassified.

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/detection/brand_recognition.h"
#include "engine/core/detection/brand_token_table.h"
#include "engine/core/detection/launcher_arguments.h"
#include "engine/core/model/agent_run_mode.h"
#include "engine/core/model/process.h"

namespace oskel::engine::AgentBrandDetection {

// The scanner's cached brand when the record has one, else a full evaluation
// with the record's legacy verdict.
std::optional<AgentBrandMatch> match(const ProcessRecord& process);

// Nothing whenever a legacy kind is given: a process has at most one of the two classifications.
std::optional<AgentBrandMatch> evaluate(const ProcessRecord& process,
                                        std::optional<AgentKind> legacyKind);

// The tables detection builds once from the catalogue's rules.
const std::vector<BrandRecognition>& rules();
const std::vector<OptionScope>& scopes();
const BrandTokenTable& table();

struct TitleEntry {
  std::size_t rule = 0;
  AgentRunMode mode = AgentRunMode::interactive;
};
using TitleMap = std::map<std::string, TitleEntry, std::less<>>;
const TitleMap& titles();
// Stops the program when two rules share a title or a title means a headless run.
TitleMap makeTitles(const std::vector<BrandRecognition>& rules);

// The run mode the agent's own arguments (from `from` on) say; nothing for a
// helper invocation.
std::optional<AgentRunMode> mode(const BrandRecognition& rule, const OptionScope& scope,
                                 std::span<const std::string> arguments, std::ptrdiff_t from);

}  // namespace oskel::engine::AgentBrandDetection
