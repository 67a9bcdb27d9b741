#include "engine/sources/tokens/opencode/opencode_one_shot_session_flag.h"

#include <algorithm>
#include <set>
#include <string_view>

namespace oskel::engine {
namespace {

const std::set<std::string_view> kRunScopedFlags{"-s",         "--session", "-c",
                                                 "--continue", "-i",        "--interactive"};
const std::set<std::string_view> kValueOptions{"-m",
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
const std::set<std::string_view> kInterpreterNames{"node", "nodejs", "deno", "bun",  "bunx", "sh",
                                                   "bash", "zsh",    "dash", "ruby", "perl"};
const std::set<std::string_view> kInterpreterValueOptions{"-c",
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

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return out;
}

}  // namespace

std::size_t OpenCodeOneShotSessionFlag::programEnd(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) return arguments.size();
  // Only "/" separates: a backslashed path names no interpreter here.
  std::string_view program = arguments[0];
  if (const auto slash = program.rfind('/'); slash != std::string_view::npos)
    program.remove_prefix(slash + 1);
  if (!kInterpreterNames.contains(program) && !program.starts_with("python")) return 1;
  bool valuePending = false;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (valuePending) {
      valuePending = false;
      continue;
    }
    if (!a.starts_with("-")) return i + 1;
    if (a.find('=') == std::string::npos && kInterpreterValueOptions.contains(a))
      valuePending = true;
  }
  return arguments.size();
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
      if (name == "--interactive") {
        // The last non-empty piece between "=" signs decides.
        std::string_view last = a;
        std::string_view rest = a;
        while (!rest.empty()) {
          const auto cut = rest.find('=');
          const std::string_view piece = rest.substr(0, cut);
          if (!piece.empty()) last = piece;
          if (cut == std::string_view::npos) break;
          rest.remove_prefix(cut + 1);
        }
        const std::string value = lowered(last);
        if (value != "false" && value != "0" && value != "no") interactive = true;
      }
      if (name == "-c" || name == "--continue") continuing = true;
      if (eq != std::string::npos) {
        if (name == "--session" || name == "-s") session = a.substr(eq + 1);
      } else if (name == "-s" || name == "--session") {
        valuePending = true;
        if (i + 1 < arguments.size() && !arguments[i + 1].starts_with("-"))
          session = arguments[i + 1];
      } else {
        valuePending = kValueOptions.contains(name);
      }
      continue;
    }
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
