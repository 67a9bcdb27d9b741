/*
 * Reads an argument vector and returns the session ID it names, provided that it is a plain `run`
 * which neither continues a session nor turns interactive. programEnd first skips the program, or
 * an interpreter with its script, and explicitSessionID then walks the rest once from left to
 * right.
 */
#include "engine/sources/tokens/opencode/opencode_one_shot_session_flag.h"

#include <set>
#include <string_view>

#include "engine/sources/runtime/one_shot_invocation.h"

namespace oskel::engine {
namespace {

// Any of these before the word `run` makes the whole command line yield nothing.
const std::set<std::string_view> kRunScopedFlags{"-s",         "--session", "-c",
                                                 "--continue", "-i",        "--interactive"};

}  // namespace

// The result is an index into arguments and may equal their count, which callers must treat as
// nothing left to parse.
std::size_t OpenCodeOneShotSessionFlag::programEnd(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) return arguments.size();
  // Only "/" separates: a backslashed path names no interpreter here.
  std::string_view program = arguments[0];
  if (const auto slash = program.rfind('/'); slash != std::string_view::npos)
    program.remove_prefix(slash + 1);
  if (!OneShotInvocation::isInterpreterName(program)) return 1;
  return OneShotInvocation::scriptEnd(arguments);
}

std::optional<std::string> OpenCodeOneShotSessionFlag::explicitSessionID(
    const std::vector<std::string>& arguments) {
  if (arguments.empty()) return std::nullopt;
  const std::size_t start = programEnd(arguments);
  if (start >= arguments.size()) return std::nullopt;
  bool runSeen = false, interactive = false, continuing = false, valuePending = false;
  std::optional<std::string> session;
  for (std::size_t i = start; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    // The word after a value-taking option is skipped whatever it looks like, so in `--model m1
    // run` the m1 is not taken for a command.
    if (valuePending) {
      valuePending = false;
      continue;
    }
    if (a == "--") break;
    if (a.starts_with("-")) {
      const auto eq = a.find('=');
      const std::string_view name = std::string_view(a).substr(0, eq);
      if (!runSeen && kRunScopedFlags.contains(name)) return std::nullopt;
      if (name == "-i") interactive = true;
      if (name == "--interactive" && OneShotInvocation::turnsInteractiveOn(a)) interactive = true;
      if (name == "-c" || name == "--continue") continuing = true;
      if (eq != std::string::npos) {
        if (name == "--session" || name == "-s") session = a.substr(eq + 1);
      } else if (name == "-s" || name == "--session") {
        valuePending = true;
        // In `run -s -v` the -v is still skipped as the value, but session stays unset and the
        // result is empty.
        if (i + 1 < arguments.size() && !arguments[i + 1].starts_with("-"))
          session = arguments[i + 1];
      } else {
        valuePending = OneShotInvocation::isOpenCodeValueOption(name);
      }
      continue;
    }
    // Once `run` has been seen, further bare words are accepted as its message; before it, any
    // other bare word ends the parse with nothing.
    if (runSeen || a == "run") {
      runSeen = true;
    } else {
      return std::nullopt;
    }
  }
  if (!runSeen || interactive || continuing || !session || session->empty()) return std::nullopt;
  return session;
}

}  // namespace oskel::engine
