/*
 * Quick checks on a process's name and executable path that tell whether a full classification, or
 * a look at its arguments, could be worthwhile. A true result means "possible" and not a verdict.
 * None of them looks at the arguments, and the agent checks fall back on the brand check when
 * their own tests find nothing.
 */
#include "engine/core/detection/process_pretests.h"

#include "engine/core/detection/agent_brand_detection.h"
#include "engine/core/detection/ascii_probe.h"
#include "engine/core/detection/installed_tool_paths.h"
#include "engine/core/detection/launcher_arguments.h"
#include "engine/core/detection/windows_process_shape.h"

namespace oskel::engine {
namespace {

constexpr std::string_view brandTokens[] = {"claude", "codex", "devin", "opencode"};

// Matches anywhere in the text, so a name like "my-claude-tool" passes; too wide for a verdict,
// but enough for a first sieve.
bool containsBrandToken(std::string_view text) {
  for (std::string_view token : brandTokens) {
    if (ASCIIProbe::contains(text, token)) return true;
  }
  return false;
}

// A name of the token table, with or without its ".exe" ending.
bool isTableName(std::string_view word) {
  const BrandTokenTable& table = AgentBrandDetection::table();
  if (table.hasName(word)) return true;
  const auto bare = WindowsProcessShape::withoutExe(word);
  return bare && table.hasName(*bare);
}

}  // namespace

bool AgentBrandDetection::mightBeAgentProcess(const ProcessRecord& process) {
  if (isTableName(process.name())) return true;
  const std::string& executable = process.executable();
  // Without a path the name was the sole evidence, and it has already failed.
  if (executable.empty()) return false;
  if (isTableName(ASCIIProbe::lastComponent(executable))) return true;
  if (const auto stem = WindowsProcessShape::stem(executable)) {
    if (WindowsProcessShape::isAgentStem(*stem) || WindowsProcessShape::isCindyBinary(executable))
      return true;
  }
  // Comes after the name checks, so a program with a table name passes wherever it lies. These
  // folders rule out just the marker and node rules below.
  if (DazodeDuzuDazovar::isSystemPath(executable) ||
      DazodeDuzuDazovar::isMarkerFreePath(executable))
    return false;
  return table().hasMarker(executable) || table().nodeModeRule(executable).has_value();
}

bool AgentDetection::mightBeAgentProcess(const ProcessRecord& process) {
  const std::string& name = process.name();
  if (isInterpreter(name) || containsBrandToken(name)) return true;
  const std::string& executable = process.executable();
  if (executable.empty()) return AgentBrandDetection::mightBeAgentProcess(process);
  const std::string_view last = ASCIIProbe::lastComponent(executable);
  if (isInterpreter(last) || containsBrandToken(last)) return true;
  if (DazodeDuzuDazovar::pathLooksAgentWorthy(executable)) return true;
  return AgentBrandDetection::mightBeAgentProcess(process);
}

bool AgentDetection::argvCouldDecide(const ProcessRecord& process) {
  const std::string& executable = process.executable();
  // With no executable known, argument 0 may still settle it: kind() recognizes an agent from a
  // path there. For a known executable the tests are those of mightBeAgentProcess in another
  // order, so both give the same answer; keep them in step.
  if (executable.empty()) return true;
  const std::string_view last = ASCIIProbe::lastComponent(executable);
  if (isInterpreter(last) || containsBrandToken(last)) return true;
  const std::string& name = process.name();
  if (isInterpreter(name) || containsBrandToken(name)) return true;
  if (DazodeDuzuDazovar::pathLooksAgentWorthy(executable)) return true;
  return AgentBrandDetection::mightBeAgentProcess(process);
}

}  // namespace oskel::engine
