/*
 * Reads launch lines in two stages: `programEnd` finds where the program's own arguments begin,
 * stepping over an interpreter and its script when there is one, and `isOpenCodeOneShot` reads the
 * rest from there. Both stages use a table of options that take a value, so that a value is not
 * mistaken for a script or a subcommand. Separately, the two `nearestAncestor` overloads share one
 * bounded walk up the parent pids and differ only in how a pid is looked up.
 */
#include "engine/sources/runtime/one_shot_invocation.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/lowercase.h"
#include "engine/core/detection/process_kind_detection.h"

namespace oskel::engine::OneShotInvocation {
namespace {

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view s) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

// An option missing here would have its value read as the subcommand: without "-s", the line
// "opencode -s run serve" would count as a run. Plain switches such as "-i" must stay out, or
// "opencode -i run" would lose its "run".
constexpr std::array<std::string_view, 24> kOpencodeValueOptions = {"-m",
                                                                    "--model",
                                                                    "-s",
                                                                    "--session",
                                                                    "--prompt",
                                                                    "--agent",
                                                                    "--port",
                                                                    "--hostname",
                                                                    "--mdns-domain",
                                                                    "--cors",
                                                                    "--replay-limit",
                                                                    "--log-level",
                                                                    "-f",
                                                                    "--file",
                                                                    "--command",
                                                                    "--title",
                                                                    "--attach",
                                                                    "-p",
                                                                    "--password",
                                                                    "-u",
                                                                    "--username",
                                                                    "--dir",
                                                                    "--variant",
                                                                    "--format"};

// Compared whole and case-sensitively, so "node.exe" is not matched.
constexpr std::array<std::string_view, 11> kInterpreterNames = {
    "node", "nodejs", "deno", "bun", "bunx", "sh", "bash", "zsh", "dash", "ruby", "perl"};

// One list serves every interpreter. With "bash -c text" the text is skipped as a value, so no
// script is found.
constexpr std::array<std::string_view, 31> kInterpreterValueOptions = {"-c",
                                                                       "-e",
                                                                       "--eval",
                                                                       "-p",
                                                                       "--print",
                                                                       "-m",
                                                                       "-r",
                                                                       "--require",
                                                                       "--loader",
                                                                       "--experimental-loader",
                                                                       "--import",
                                                                       "--inspect",
                                                                       "--inspect-brk",
                                                                       "--cpu-prof",
                                                                       "--heap-prof",
                                                                       "--diagnostic-dir",
                                                                       "--conditions",
                                                                       "-C",
                                                                       "-f",
                                                                       "--file",
                                                                       "-o",
                                                                       "--output",
                                                                       "-O",
                                                                       "-W",
                                                                       "-X",
                                                                       "--user-agent",
                                                                       "--icu-data-dir",
                                                                       "--snapshot-blob",
                                                                       "--test-reporter",
                                                                       "--input-type",
                                                                       "--check"};

}  // namespace

bool isInterpreterName(std::string_view base) {
  // The prefix admits versioned names such as python3.12 without listing them.
  return contains(kInterpreterNames, base) || base.starts_with("python");
}

std::size_t scriptEnd(const std::vector<std::string>& arguments) {
  bool skip = false;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (skip) {
      skip = false;
      continue;
    }
    if (!a.starts_with('-')) return i + 1;
    // An option with "=" carries its own value, so nothing after it is skipped: in "node
    // --require=x /opt/oc run" the script is at index 2 and the result is 3.
    skip = a.find('=') == std::string::npos && contains(kInterpreterValueOptions, a);
  }
  // For "node -e code" this is 3, the argument count, which tells callers that no program
  // arguments follow.
  return arguments.size();
}

bool isOpenCodeValueOption(std::string_view name) {
  return contains(kOpencodeValueOptions, name);
}

// The option's own name counts as a piece, so a bare "--interactive" and "--interactive=" both end
// with the name as the last piece and turn it on. "--interactive=false=0" ends with "0" and does
// not.
bool turnsInteractiveOn(std::string_view argument) {
  std::string_view last;
  std::string_view rest = argument;
  while (!rest.empty()) {
    auto cut = rest.find('=');
    auto piece = rest.substr(0, cut);
    if (!piece.empty()) last = piece;
    // Must leave before the next line: npos + 1 wraps to 0, which would remove nothing and loop
    // forever.
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  // Lowercasing makes "No" and "FALSE" count as off too.
  const std::string value = base::asciiLowercased(last);
  return value != "false" && value != "0" && value != "no";
}

std::size_t programEnd(const ProcessRecord& process) {
  const auto& args = process.arguments();
  // Also guards the read of args[0] below; an empty vector gives 0 and a lone program name gives
  // 1.
  if (args.size() < 2) return args.size();
  // Either name is enough, since a process can report a first argument that differs from its
  // executable. When neither is an interpreter, the arguments start right after the first.
  if (!isInterpreterName(AgentDetection::basename(process.executable())) &&
      !isInterpreterName(AgentDetection::basename(args[0])))
    return 1;
  return scriptEnd(args);
}

bool isOpenCodeOneShot(const ProcessRecord& process) {
  const auto& args = process.arguments();
  const std::size_t n = args.size();
  const std::size_t start = programEnd(process);
  // Nothing follows the program, as with a bare "opencode" or an interpreter that names no script.
  if (start >= n) return false;
  bool skip = false, run = false, interactive = false;
  for (std::size_t i = start; i < n; ++i) {
    const std::string& a = args[i];
    if (skip) {
      skip = false;
      continue;
    }
    // What follows "--" is plain text: "run -- --interactive" stays a one-shot run, while "-- run"
    // ends with no subcommand seen and gives false.
    if (a == "--") break;
    if (a.starts_with('-')) {
      const auto eq = a.find('=');
      // With no "=", eq is npos and the name is the whole argument.
      const std::string_view name = std::string_view(a).substr(0, eq);
      if (name == "-i") interactive = true;
      if (name == "--interactive" && turnsInteractiveOn(a)) interactive = true;
      // The next argument is skipped only when the value is not already joined with "=".
      skip = eq == std::string::npos && isOpenCodeValueOption(name);
      continue;
    }
    // Only the first plain argument must be "run"; later ones are words of the message, as in "run
    // fix it please". Options are still read after it, since "-i" may come last.
    if (!run && a != "run") return false;
    run = true;
  }
  return run && !interactive;
}

namespace {

template <typename Lookup>
const ProcessRecord* nearestAncestorIn(const ProcessRecord& of, Lookup lookup,
                                       const std::function<bool(const ProcessRecord&)>& matching) {
  // Starting with the process's own pid keeps a chain that leads back to it from returning the
  // process itself.
  std::unordered_set<std::int32_t> visited{of.identity().pid};
  std::int32_t current = of.parentPID;
  // Each step tests one ancestor, so the 64th can still match and the 65th is not looked up.
  for (int step = 0; step < 64; ++step) {
    const ProcessRecord* ancestor = lookup(current);
    if (ancestor == nullptr) return nullptr;
    // Has to come before the match and the move upward. For parents 20 to 21 to 22 to 21, the
    // second visit to 21 fails the insert and ends the walk.
    if (!visited.insert(current).second) return nullptr;
    if (matching(*ancestor)) return ancestor;
    current = ancestor->parentPID;
  }
  return nullptr;
}

}  // namespace

const ProcessRecord* nearestAncestor(const ProcessRecord& of,
                                     const std::unordered_map<std::int32_t, ProcessRecord>& in,
                                     const std::function<bool(const ProcessRecord&)>& matching) {
  return nearestAncestorIn(
      of,
      [&](std::int32_t pid) -> const ProcessRecord* {
        auto it = in.find(pid);
        // The result points into the caller's map, so it must not be used after that entry is
        // erased or the map destroyed.
        return it == in.end() ? nullptr : &it->second;
      },
      matching);
}

const ProcessRecord* nearestAncestor(const ProcessRecord& of, const ScanContext& in,
                                     const std::function<bool(const ProcessRecord&)>& matching) {
  return nearestAncestorIn(
      of, [&](std::int32_t pid) { return in.processForPID(pid); }, matching);
}

}  // namespace oskel::engine::OneShotInvocation
