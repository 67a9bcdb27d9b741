/*
 * Sorts tool names into operations by fixed lists and boils a tool call's text down to one short
 * line. Each map tries its exact lists from top to bottom and returns at the first hit; the Claude
 * and Codex maps then fall back to searching for words inside "mcp__" names. A name that matches
 * nothing gives no operation rather than a default one. Nothing is kept between calls.
 */
#include "engine/sources/taskdetail/task_detail_operation_map.h"

#include <algorithm>
#include <initializer_list>

#include "base/lowercase.h"
#include "base/utf8.h"

namespace oskel::engine {

namespace {

using Op = AgentOperationKind;

bool oneOf(std::string_view s, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), s) != names.end();
}

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

}  // namespace

std::optional<AgentOperationKind> TaskDetailOperationMap::claude(
    const std::optional<std::string>& toolName) {
  if (!toolName) return std::nullopt;
  const std::string_view n = *toolName;
  if (oneOf(n, {"Bash", "PowerShell"})) return Op::command;
  if (oneOf(n, {"Read", "Glob", "Grep", "LS", "NotebookRead"})) return Op::reading;
  if (oneOf(n, {"Edit", "Write", "MultiEdit", "NotebookEdit"})) return Op::editing;
  if (n == "WebSearch") return Op::search;
  if (n == "WebFetch") return Op::fetch;
  // The whole name is searched, the part after the prefix included, so "mcp__browser__navigate" is
  // a fetch. The order decides when several words occur: fetch words win over "search", and
  // "search" over "read".
  if (n.starts_with("mcp__")) {
    const std::string l = base::lowercased(n);
    if (contains(l, "fetch") || contains(l, "browser") || contains(l, "preview")) return Op::fetch;
    if (contains(l, "search")) return Op::search;
    if (contains(l, "read")) return Op::reading;
  }
  return std::nullopt;
}

std::optional<AgentOperationKind> TaskDetailOperationMap::codex(
    const std::optional<std::string>& toolName, const std::optional<std::string>& toolNamespace) {
  // An absent name or namespace becomes the empty string, which is in none of the lists and has no
  // prefix.
  const std::string n = base::lowercased(toolName.value_or(""));
  const std::string ns = base::lowercased(toolNamespace.value_or(""));
  if (oneOf(n, {"exec", "shell", "run", "bash", "exec_command"})) return Op::command;
  if (oneOf(n, {"apply_patch", "edit", "write", "multi_edit", "notebook_edit"})) return Op::editing;
  if (oneOf(n, {"read", "read_file", "view", "list", "ls", "glob", "cat"})) return Op::reading;
  if (oneOf(n, {"search", "web_search", "websearch", "grep", "rg", "find"})) return Op::search;
  if (oneOf(n, {"fetch", "web_fetch", "webfetch", "open", "open_url", "browser", "browse"}))
    return Op::fetch;
  // The namespace only opens this branch; the words are looked for in the name alone. "get_rows"
  // with namespace "mcp__db" is thus a reading, and without a namespace nothing.
  if (ns.starts_with("mcp__") || n.starts_with("mcp__")) {
    if (contains(n, "fetch") || contains(n, "browser") || contains(n, "open")) return Op::fetch;
    if (contains(n, "search")) return Op::search;
    if (contains(n, "read") || contains(n, "get")) return Op::reading;
  }
  return std::nullopt;
}

std::optional<AgentOperationKind> TaskDetailOperationMap::devin(
    const std::optional<std::string>& kind, const std::optional<std::string>& toolName) {
  // A kind that is present but unknown hides the tool name: kind "unknown_step" with tool "read"
  // gives no operation.
  const std::string t = base::lowercased(kind ? *kind : toolName.value_or(""));
  if (oneOf(t, {"execute", "exec", "shell", "bash", "get_output", "run"})) return Op::command;
  if (oneOf(t, {"edit", "write", "apply_patch", "multiedit", "notebook_edit"})) return Op::editing;
  if (oneOf(t, {"read", "view", "list", "ls", "glob", "grep"})) return Op::reading;
  if (oneOf(t, {"search", "web_search", "websearch", "find"})) return Op::search;
  if (oneOf(t, {"fetch", "web_fetch", "webfetch", "browse", "open_url"})) return Op::fetch;
  return std::nullopt;
}

std::optional<std::string> TaskDetailOperationMap::boundedDetail(
    const std::optional<std::string>& text, std::size_t limit) {
  if (!text) return std::nullopt;
  // With a limit of 0, `limit` - 1 below would wrap around to a huge count.
  if (limit < 1) limit = 1;
  std::string joined;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string_view piece = rest.substr(0, nl);
    // Only empty lines are dropped here. A line of blanks is kept, so "\n \n  \n" joins to four
    // blanks, which the trim below reduces to nothing.
    if (!piece.empty()) {
      if (!joined.empty()) joined += ' ';
      joined.append(piece);
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  std::string_view t = joined;
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  if (t.empty()) return std::nullopt;
  // Counted in graphemes, not bytes, so the cut cannot split a multi-byte character. 200 letters
  // at limit 160 become 159 and the ellipsis, 160 in all.
  if (base::graphemeCount(t) <= limit) return std::string(t);
  std::string out(base::prefixGraphemes(t, limit - 1));
  out += "\u2026";
  return out;
}

}  // namespace oskel::engine
