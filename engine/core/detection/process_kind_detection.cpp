/*
 * Decides which of four agents a scanned process is a run of, from its name, executable path and
 * arguments, or answers nothing. kind() first takes a cached verdict or rules the process out,
 * then looks for evidence in a fixed order: the executable's install path, a path in argument 0,
 * and last the script an interpreter runs. An agent found by any of these is still dropped when
 * the first positional argument is a helper subcommand of that agent, such as "codex login".
 * Script paths are judged on lower-cased components, so the brand tokens and word lists here must
 * be lower case.
 */
#include "engine/core/detection/process_kind_detection.h"

#include <array>
#include <vector>

#include "base/lowercase.h"
#include "engine/core/access/current_process.h"
#include "engine/core/detection/ascii_probe.h"
#include "engine/core/detection/installed_tool_paths.h"

namespace oskel::engine::AgentDetection {
namespace {

using K = AgentKind;

// The product's own application.
constexpr std::string_view ownProgramName = "Ormlet";

struct Brand {
  AgentKind kind;
  std::string_view token;
};
constexpr Brand brandBytes[] = {
    {K::claude, "claude"}, {K::codex, "codex"}, {K::devin, "devin"}, {K::opencode, "opencode"}};

constexpr std::string_view typeFlagToken = "--type=";
// containsHelperToken tries a token just where the text has an "h" or "(", so a token with another
// first character would go unnoticed until that filter is widened too.
constexpr std::string_view helperTokens[] = {"helper", "(renderer", "(gpu", "(plugin", "(utility"};

// These are prefixes, not whole names: "clipboard.js" passes through "cli" and "application.js"
// through "app". The folders above must then confirm the brand.
constexpr std::string_view entryBasenamePrefixes[] = {"cli", "index",  "main",   "bin",   "entry",
                                                      "app", "worker", "daemon", "server"};

// Folders that make a directory named exactly like a brand credible as an installed package:
// "node_modules/codex/index.js" counts, "projects/claude/index.js" does not.
const TextSet& infrastructureDirs() {
  static const TextSet set{"node_modules", "bin",       "sbin", "lib",    "lib64", "libexec",
                           "share",        "resources", ".bin", "vendor", "dist",  "src"};
  return set;
}

// Keyed by the text toString gives for the kind. The word is lower-cased before the lookup, so
// entries must be lower case, and a token without an entry has no helper subcommands.
const TextMap<TextSet>& helperSubcommands() {
  static const TextMap<TextSet> map{
      {"claude",
       {"doctor", "config", "update", "install", "uninstall", "setup-token", "migrate-installer",
        "login", "logout", "completion", "help", "version"}},
      {"codex", {"sandbox", "login", "logout", "completion", "help", "version"}},
      {"devin", {"login", "logout", "completion", "help", "version"}},
      {"opencode", {"auth", "login", "logout", "completion", "help", "version", "upgrade"}},
  };
  return map;
}

// Options that consume the next argument when written without "=": the
// agents' own and the launchers' alike.
const TextSet& cliValueOptions() {
  // Compared with exact case, which is why "-c" and "-C" both appear. If an option that takes a
  // value were absent, its value would be read as the first positional and could pass for a
  // subcommand.
  static const TextSet set{
      "-c",
      "--config",
      "-m",
      "--model",
      "-o",
      "--output",
      "-p",
      "--profile",
      "-s",
      "--sandbox",
      "-a",
      "--ask-for-approval",
      "-C",
      "--cd",
      "-i",
      "--image",
      "-w",
      "--cwd",
      "--prompt-file",
      "-f",
      "--file",
      "-e",
      "--eval",
      "--print",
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
      "-O",
      "-W",
      "-X",
      "--user-agent",
      "--icu-data-dir",
      "--snapshot-blob",
      "--test-reporter",
      "--input-type",
      "--check",
  };
  return set;
}

// One pass over the text for all helper tokens: each starts with "h" or "(".
bool containsHelperToken(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = ASCIIProbe::fold(text[i]);
    if (c != 'h' && c != '(') continue;
    for (std::string_view token : helperTokens) {
      if (static_cast<unsigned char>(token[0]) == c && ASCIIProbe::hasPrefix(text.substr(i), token))
        return true;
    }
  }
  return false;
}

// Splits on "/" and drops empty pieces: "/x//Codex/" gives "x" and "codex", and an empty path
// gives an empty list. A backslash does not split.
std::vector<std::string> lowercasedComponents(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) parts.push_back(base::lowercased(path.substr(start, end - start)));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// Equal to the token, or the token followed by "-" or ".".
bool namedLike(std::string_view text, std::string_view token) {
  // With the prefix matched and the sizes different, the text is longer than the token, so the
  // index stays in range. "claude-code" and "claude.js" pass, "claudette" fails on its "t".
  if (!text.starts_with(token)) return false;
  return text.size() == token.size() || text[token.size()] == '-' || text[token.size()] == '.';
}

}  // namespace

std::string_view basename(std::string_view path) {
  return ASCIIProbe::lastComponent(path);
}

bool isHelperProcess(const ProcessRecord& process, std::string_view exeBase) {
  for (const std::string& arg : process.arguments()) {
    // What follows "--" is no longer an option, so a "--type=" there says nothing about the
    // process.
    if (arg == "--") break;
    if (ASCIIProbe::hasPrefix(arg, typeFlagToken)) return true;
  }
  return containsHelperToken(process.name()) || containsHelperToken(exeBase);
}

// The result is a view into `arguments` and lives no longer than they do. A start beyond the end
// gives nothing.
std::optional<std::string_view> firstPositional(std::span<const std::string> arguments,
                                                std::size_t after) {
  bool skipNext = false;
  for (std::size_t i = after; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    if (skipNext) {
      skipNext = false;
      continue;
    }
    if (!arg.starts_with("-")) return std::string_view(arg);
    // "--model opus chat" skips "opus", while "--model=opus chat" carries its value and skips
    // nothing; both give "chat". A lone "-" or "--" is passed over like an option without a value.
    skipNext = arg.find('=') == std::string::npos && cliValueOptions().contains(arg);
  }
  return std::nullopt;
}

bool isHelperInvocation(std::string_view token, std::span<const std::string> arguments,
                        std::size_t after) {
  // Just the first positional counts, so "codex exec login" remains a run of the agent.
  const std::optional<std::string_view> word = firstPositional(arguments, after);
  if (!word) return false;
  const auto entry = helperSubcommands().find(token);
  return entry != helperSubcommands().end() && entry->second.contains(base::lowercased(*word));
}

namespace {

// Expects components from lowercasedComponents. Either the file itself is named like the brand, or
// it has a generic entry name and its folders carry the brand.
bool componentsLookLike(const std::vector<std::string>& parts, std::string_view token) {
  if (parts.empty()) return false;
  const std::string& base = parts.back();
  // The stem is the first non-empty piece between dots, so ".claude.js" yields "claude". A name
  // made of dots alone keeps the whole base.
  std::string_view stem = base;
  for (std::size_t start = 0; start < base.size();) {
    const std::size_t dot = base.find('.', start);
    const std::size_t end = dot == std::string::npos ? base.size() : dot;
    if (end > start) {
      stem = std::string_view(base).substr(start, end - start);
      break;
    }
    start = end + 1;
  }
  if (namedLike(stem, token) || namedLike(base, token)) return true;

  bool entryName = false;
  for (std::string_view prefix : entryBasenamePrefixes)
    entryName = entryName || base.starts_with(prefix);
  if (!entryName) return false;
  // Missing ancestors become empty views, which match neither a brand nor an infrastructure
  // folder.
  const std::string_view parent =
      parts.size() >= 2 ? std::string_view(parts[parts.size() - 2]) : std::string_view();
  const std::string_view grandparent =
      parts.size() >= 3 ? std::string_view(parts[parts.size() - 3]) : std::string_view();
  // A suffixed folder such as "claude-tools" is proof enough. A bare "claude" could be any project
  // folder, so it also needs an infrastructure folder or an "@" scope above it.
  if (namedLike(parent, token) && parent != token) return true;
  if (parent == token)
    return infrastructureDirs().contains(grandparent) || grandparent.starts_with("@");
  return false;
}

}  // namespace

bool scriptLooksLike(std::string_view path, std::string_view token) {
  return componentsLookLike(lowercasedComponents(path), token);
}

std::optional<AgentKind> scriptKind(std::string_view path) {
  const std::vector<std::string> parts = lowercasedComponents(path);
  for (const Brand& brand : brandBytes) {
    if (componentsLookLike(parts, brand.token)) return brand.kind;
  }
  return std::nullopt;
}

std::optional<AgentKind> kind(const ProcessRecord& process) {
  if (process.identity().pid == currentProcessID()) return std::nullopt;
  // A cached verdict without a kind is an answer as well: it returns nothing and spares the work
  // below.
  if (process.cachedClassification) return process.cachedClassification->kind;

  const std::string& executable = process.executable();
  const std::vector<std::string>& arguments = process.arguments();
  const std::string_view exeBase = basename(executable);
  const std::string_view argv0 =
      arguments.empty() ? std::string_view() : std::string_view(arguments[0]);
  const std::string_view argv0Base = basename(argv0);

  if (exeBase == ownProgramName || process.name() == ownProgramName) return std::nullopt;
  if (isHelperProcess(process, exeBase)) return std::nullopt;
  if (DazodeDuzuDazovar::isSystemPath(executable)) return std::nullopt;

  const std::optional<AgentKind> installed = DazodeDuzuDazovar::kindOfNonSystemPath(executable);

  std::optional<std::string_view> script;
  std::size_t scriptIndex = 0;
  // An executable inside an agent's install is not treated as a launcher merely because argument 0
  // names an interpreter. Argument 0 helps when the executable is unknown.
  if (isInterpreter(exeBase) || (!installed && isInterpreter(argv0Base))) {
    std::optional<AgentBrandDetection::Interpreter> launcher =
        AgentBrandDetection::interpreterOf(exeBase);
    if (!launcher) launcher = AgentBrandDetection::interpreterOf(argv0Base);
    if (launcher) {
      const auto entry = AgentBrandDetection::interpreterEntry(arguments, *launcher);
      // Applies even when the executable lies in an agent's package: a bundled runtime given
      // inline code is not a run of the agent.
      if (entry && entry->kind == AgentBrandDetection::InterpreterEntry::Case::noScript)
        return std::nullopt;
      if (entry && entry->kind == AgentBrandDetection::InterpreterEntry::Case::script) {
        if (DazodeDuzuDazovar::isSystemPath(entry->text)) return std::nullopt;
        script = entry->text;
        scriptIndex = entry->index;
      }
    }
  }

  // `after` is the index just past the program or script, where the agent's own arguments begin.
  auto unlessHelper = [&](AgentKind k, std::size_t after) -> std::optional<AgentKind> {
    if (isHelperInvocation(toString(k), arguments, after)) return std::nullopt;
    return k;
  };

  // The install of the executable outranks the script: a node inside the codex package that runs
  // "claude.js" is codex.
  if (installed) return unlessHelper(*installed, 1);

  // A bare word such as "claude" in argument 0 is no evidence; it must be a path, and one that
  // differs from the executable already examined.
  if (argv0 != executable && argv0.find('/') != std::string_view::npos) {
    if (const auto k = DazodeDuzuDazovar::kind(argv0)) return unlessHelper(*k, 1);
  }

  if (!script) return std::nullopt;
  std::optional<AgentKind> k = DazodeDuzuDazovar::kindOfNonSystemPath(*script);
  if (!k) k = scriptKind(*script);
  if (!k) return std::nullopt;
  // For "node codex.js login" the script has index 1, so the search starts at 2, finds "login" and
  // gives nothing.
  return unlessHelper(*k, scriptIndex + 1);
}

}  // namespace oskel::engine::AgentDetection
