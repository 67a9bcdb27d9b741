/*
 * Decides from an executable path and its arguments which agent a Windows process is and in what
 * mode it runs. agentProcess filters by absolute path and known stem, then lets tryRow test the
 * table rows in order until one gives a match or a helper invocation. tryRow relies on split to
 * tell options, their values and command words apart, so a row's value list shapes its verdict.
 * cindyAgent does a similar job for Cindy's private tool copies under its own rules. The remaining
 * functions supply extra package shapes and small predicates, and the function-local tables are
 * built on first use and then stay unchanged.
 */
#include "engine/core/detection/windows_process_shape.h"

#include <algorithm>
#include <cstdlib>
#include <set>

#include "base/lowercase.h"
#include "base/utf8.h"

namespace oskel::engine::WindowsProcessShape {
namespace {

using K = AgentKind;

// Options that make any shape a helper invocation.
const TextSet& helperFlags() {
  static const TextSet set{"-h", "--help", "--version"};
  return set;
}

// Options before a runtime's script that mean it runs no agent at all.
const TextSet& nodeExitFlags() {
  // Tested only against arguments in front of the script; after it, "-c" or "-v" belongs to the
  // agent and is read by the row's own lists.
  static const TextSet set{"--check", "-c", "--version", "-v", "--help", "-h"};
  return set;
}

constexpr std::string_view codexHelperPrefixes[] = {"codex-windows-sandbox", "codex-command-runner",
                                                    "codex-computer-use"};

constexpr std::string_view cindyHomes[] = {"cindyglobal", "cindy", "cindydev", "xdt-maker"};

struct CindyBinary {
  std::string_view folder;
  std::string_view stem;
};
// Folder and stem belong together: claude.exe under "codex-package/" is not one of these binaries.
constexpr CindyBinary cindyBinaries[] = {{"claude-code/", "claude"}, {"codex-package/", "codex"}};

const TextSet& cindyClaudeHelpers() {
  static const TextSet set{"auth",   "setup-token", "login",  "logout", "update",
                           "doctor", "mcp",         "config", "install"};
  return set;
}

// The stems of all table rows, split into exact names and star prefixes, so that one lookup can
// reject an unrelated process before any row is tried.
struct StemTables {
  TextSet stems;
  std::vector<std::string> prefixes;
};

const StemTables& stemTables() {
  static const StemTables tables = [] {
    StemTables t;
    for (const AgentProcess& row : agentProcesses()) {
      for (const std::string& s : row.stems) {
        if (!s.empty() && s.back() == '*') {
          // The star is dropped: "muse-bin-*" is kept as "muse-bin-".
          t.prefixes.push_back(s.substr(0, s.size() - 1));
        } else {
          t.stems.insert(s);
        }
      }
    }
    return t;
  }();
  return tables;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}
bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// A stem entry ending in "*" covers every longer stem starting with the text before the star.
bool covers(std::string_view entry, std::string_view stem) {
  if (!entry.empty() && entry.back() == '*') {
    const std::string_view prefix = entry.substr(0, entry.size() - 1);
    // The strict size comparison keeps the bare prefix out: "muse-bin-*" covers "muse-bin-x64" but
    // not "muse-bin-". isAgentStem applies the same rule and has to stay in step with this one, or
    // it would filter out stems that a row accepts.
    return prefix.size() < stem.size() && stem.starts_with(prefix);
  }
  return entry == stem;
}

std::vector<std::string> lowercasedArguments(std::span<const std::string> arguments) {
  std::vector<std::string> out;
  // Argument 0 is the program itself and is dropped. The early return also keeps size() - 1 below
  // from wrapping around on an empty vector.
  if (arguments.size() < 2) return out;
  out.reserve(arguments.size() - 1);
  for (std::size_t i = 1; i < arguments.size(); ++i) out.push_back(base::lowercased(arguments[i]));
  return out;
}

// A token that is one of the names, or a name followed by "=".
bool has(std::span<const std::string> tokens, std::span<const std::string> names) {
  if (tokens.empty() || names.empty()) return false;
  for (const std::string& token : tokens) {
    for (const std::string& name : names) {
      if (token == name) return true;
      // The size test comes first so that the index stays in range. "--acp=x" counts as "--acp",
      // while "--acpx" does not.
      if (token.size() > name.size() && token.starts_with(name) && token[name.size()] == '=')
        return true;
    }
  }
  return false;
}

// The arguments sorted into options and positionals; afterOption runs parallel to positionals, one
// entry for each. Values swallowed by an option appear in neither list.
struct Split {
  std::vector<std::string> options;
  std::vector<std::string> positionals;
  std::vector<bool>
      afterOption;  // the positional directly follows an option that may have taken it
};

// Reads the arguments left to right and stops at "--", so nothing behind it can influence the
// verdict. With "--model" in values, "--model x run" gives the option "--model" and the positional
// "run"; "x" is dropped.
Split split(std::span<const std::string> arguments, const TextSet& values, const TextSet& exits) {
  Split out;
  bool valueFlag = false;
  bool adjacency = false;
  for (const std::string& arg : arguments) {
    if (arg == "--") break;
    // An exit option is not swallowed as a value, so "--model --help" still shows up as a request
    // for help.
    if (valueFlag && !exits.contains(arg)) {
      valueFlag = false;
      continue;
    }
    if (!arg.empty() && arg[0] == '-') {
      out.options.push_back(arg);
      if (values.contains(arg)) {
        valueFlag = true;
        adjacency = false;
      } else {
        valueFlag = false;
        // An option outside the value list might still take the next argument, so that argument is
        // marked as doubtful. With "=" the option already carries its value, and the next argument
        // stands on its own.
        adjacency = arg.find('=') == std::string::npos;
      }
      continue;
    }
    out.positionals.push_back(arg);
    out.afterOption.push_back(adjacency);
    valueFlag = false;
    adjacency = false;
  }
  return out;
}

bool holds(const TextList& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// The folder of a lower-cased path with a trailing "/".
std::string folderOf(const std::string& lowerPath) {
  // The trailing "/" lets a fragment such as "/agy/bin/" match the innermost folder too:
  // "c:/x/agy/bin/agy.exe" gives "c:/x/agy/bin/".
  const std::size_t slash = lowerPath.rfind('/');
  return (slash == std::string::npos ? lowerPath : lowerPath.substr(0, slash)) + "/";
}

// skip passes the process on to the next row; helper and match both end the search, helper with no
// agent reported.
enum class RowOutcome { skip, helper, match };

struct RowResult {
  RowOutcome outcome = RowOutcome::skip;
  AgentRunMode mode = AgentRunMode::interactive;
};

// Tests one row, from the cheap checks to the costly ones: stem, folder, needed arguments, script
// entry, then the command line itself. stemText, folder and args must already be lower case,
// because the row's texts are compared as they stand.
RowResult tryRow(const AgentProcess& row, std::string_view stemText, const std::string& folder,
                 const std::vector<std::string>& args) {
  const bool coversStem = std::any_of(row.stems.begin(), row.stems.end(),
                                      [&](const std::string& e) { return covers(e, stemText); });
  if (!coversStem) return {};
  if (!row.folder.empty() && !contains(folder, row.folder)) return {};

  TextSet exits = helperFlags();
  // "-v" protects itself from being swallowed only in rows that list it as a helper flag;
  // elsewhere it is an ordinary argument that a value option may take.
  if (holds(row.helperFlags, "-v")) exits.insert("-v");

  if (!row.needs.empty()) {
    // The needed argument is looked for after splitting, so an option's value cannot stand in for
    // it: "agy -p --hub" does not satisfy "--hub", because "-p" takes it as its prompt.
    Split whole = split(args, row.values, exits);
    std::vector<std::string> tokens = std::move(whole.options);
    tokens.insert(tokens.end(), whole.positionals.begin(), whole.positionals.end());
    if (!has(tokens, row.needs)) return {};
  }

  std::size_t start = 0;
  if (!row.entries.empty()) {
    // The first argument that is not an option is taken as the script. If there is none, or it
    // ends with no known entry, the runtime is doing something else and the row is skipped.
    const auto script = std::find_if(args.begin(), args.end(),
                                     [](const std::string& a) { return a.empty() || a[0] != '-'; });
    if (script == args.end()) return {};
    const bool isEntry = std::any_of(row.entries.begin(), row.entries.end(),
                                     [&](const std::string& e) { return endsWith(*script, e); });
    if (!isEntry) return {};
    if (std::any_of(args.begin(), script,
                    [](const std::string& a) { return nodeExitFlags().contains(a); })) {
      return {};
    }
    // Parsing goes on behind the script, so its path is not mistaken for a command word. For the
    // arguments "--x", ".../lib/cli.js", "acp" start is 2 and "acp" becomes the first positional.
    start = static_cast<std::size_t>(script - args.begin()) + 1;
  }

  const Split parts = split(std::span(args).subspan(start), row.values, exits);
  const bool helperOption =
      std::any_of(parts.options.begin(), parts.options.end(),
                  [](const std::string& o) { return helperFlags().contains(o); });
  // Help, version and helper options outrank every command word and mode flag, and they end the
  // search even where the first word would not have fitted the row.
  if (helperOption || has(parts.options, row.helperFlags)) return {RowOutcome::helper};

  const bool headlessFlag = has(parts.options, row.headlessFlags);
  const bool serverFlag = has(parts.options, row.serverFlags);

  if (!row.firstWords.empty()) {
    const std::string first = parts.positionals.empty() ? std::string() : parts.positionals[0];
    // With no positional, first is empty and not in the set, so such a row needs an explicit
    // command word to match.
    if (!row.firstWords.contains(first)) return {};
  }

  auto mode = [](AgentRunMode m) { return RowResult{RowOutcome::match, m}; };
  if (parts.positionals.empty()) {
    return mode(serverFlag     ? AgentRunMode::server
                : headlessFlag ? AgentRunMode::headless
                               : AgentRunMode::interactive);
  }

  std::string pair;
  // Only a second word that does not directly follow an unlisted option forms a pair. In "github
  // --x run" the "run" may be the value of "--x", so no pair is built and "github" is judged
  // alone.
  if (parts.positionals.size() >= 2 && !parts.afterOption[1])
    pair = parts.positionals[0] + " " + parts.positionals[1];
  // Pairs go before single words because they are more specific: "acp setup" can be a helper where
  // "acp" is a server. A pair found in no list falls through to its first word.
  if (!pair.empty()) {
    if (holds(row.helpers, pair)) return {RowOutcome::helper};
    if (holds(row.server, pair)) return mode(AgentRunMode::server);
    if (holds(row.headless, pair)) return mode(AgentRunMode::headless);
  }

  // A positional holding a space is a prompt, not a command word.
  const std::string word =
      contains(parts.positionals[0], " ") ? std::string() : parts.positionals[0];
  if (holds(row.helpers, word)) return {RowOutcome::helper};
  // A server flag is tested before the headless words, so "traex exec --acp" is a server run. When
  // the first positional is a prompt, word is empty, no list holds it, and the flags alone decide.
  if (holds(row.server, word) || serverFlag) return mode(AgentRunMode::server);
  if (holds(row.headless, word) || headlessFlag) return mode(AgentRunMode::headless);
  return mode(AgentRunMode::interactive);
}

// Splits at "/" and drops empty pieces, so doubled and trailing slashes do not count: "c:/a//b/"
// gives "c:", "a" and "b".
std::vector<std::string> nonEmptyPieces(std::string_view path) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) pieces.emplace_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return pieces;
}

}  // namespace

const std::vector<AgentScript>& agentScripts() {
  static const std::vector<AgentScript> rows{
      {K::codebuddy,
       "/@tencent-ai/codebuddy-code/",
       {"bin/codebuddy", "bin/codebuddy-lowmem", "dist/codebuddy-headless.js"}},
      {K::codebuddy, "/@tencent-ai/agent-sdk/cli/", {"dist/codebuddy-headless.js"}},
      {K::zulu, "/@comate/zulu/", {"bin/cli.mjs"}},
  };
  return rows;
}

// Two readers share this map: adding merges the packages into the recognition rules, and
// allowsNodeScript consults nodeScriptTrees. Only kimi fills the latter, so it is the only kind
// that allowsNodeScript can accept.
const std::map<AgentKind, Addition>& l1Additions() {
  static const std::map<AgentKind, Addition> additions{
      {K::kimi,
       {.packages = {{"/@moonshot-ai/kimi-code/", {"dist/main.mjs"}}},
        .nodeScriptTrees = {"/@moonshot-ai/kimi-code/"}}},
      {K::cursor,
       {.packages = {{"/appdata/local/cursor-agent/",
                      {"agent", "cursor-agent", "versions/*/index.js", "versions/*/agent",
                       "versions/*/cursor-agent"}}}}},
      {K::vibe, {.packages = {{"/mistral-vibe/", {"scripts/vibe"}}}}},
      {K::commandcode, {.packages = {{"/command-code/", {"dist/cli.mjs"}}}}},
      {K::hermes,
       {.packages = {{"/appdata/local/hermes/", {"bin/hermes"}},
                     {"/hermes-agent/",
                      {"scripts/hermes", "venv/scripts/hermes", ".venv/scripts/hermes"}}}}},
      // The package is also published under its author's personal npm scope;
      // that scope is not recorded here, so only this shape is known.
      {K::pi, {.packages = {{"/@earendil-works/pi-coding-agent/", {"dist/bundle/cli.js"}}}}},
      {K::goose,
       {.packages = {{"/appdata/local/programs/goose/", {"resources/bin/goose"}},
                     {"/winget/packages/"
                      "agenticaifoundation.goosecli_microsoft.winget.source_8wekyb3d8bbwe/",
                      {"goose", "*/goose"}},
                     {"/winget/packages/"
                      "agenticaifoundation.goosecli.cuda_microsoft.winget.source_8wekyb3d8bbwe/",
                      {"goose", "*/goose"}}}}},
  };
  return additions;
}

const std::vector<std::string>& systemPrefixBytes() {
  static const std::vector<std::string> prefixes = [] {
    const char* root = std::getenv("SystemRoot");
    std::string text = root != nullptr ? root : "C:\\Windows";
    std::replace(text.begin(), text.end(), '\\', '/');
    text = base::lowercased(text);
    // The closing slash makes the prefix end at a folder boundary, so "c:/windows/" does not cover
    // a sibling such as "c:/windowsapps/".
    if (text.empty() || text.back() != '/') text.push_back('/');
    return std::vector<std::string>{text};
  }();
  return prefixes;
}

// A drive letter alone is not enough: "c:/x" is absolute, while "c:x" depends on the drive's
// current folder and is refused.
bool isAbsolute(std::string_view path) {
  if (path.size() >= 3) {
    const char c = path[0];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter && path[1] == ':' && path[2] == '/') return true;
  }
  return path.starts_with("//");
}

std::optional<std::string> stem(std::string_view path) {
  const std::vector<std::string> pieces = nonEmptyPieces(path);
  // last and kept are views into pieces, which therefore has to live until the lower-cased copy is
  // made. "C:/x/Codex.EXE" gives "codex"; a file named just ".exe" gives nothing.
  const std::string_view last = pieces.empty() ? path : std::string_view(pieces.back());
  const auto kept = withoutExe(last);
  if (!kept) return std::nullopt;
  return base::lowercased(*kept);
}

bool isAgentStem(std::string_view stemText) {
  const StemTables& tables = stemTables();
  if (tables.stems.contains(stemText)) return true;
  return std::any_of(tables.prefixes.begin(), tables.prefixes.end(),
                     [&](const std::string& prefix) {
                       return prefix.size() < stemText.size() && stemText.starts_with(prefix);
                     });
}

// The path and stem checks come first, so unrelated processes leave before the arguments are
// copied and lower-cased.
std::optional<AgentBrandMatch> agentProcess(std::string_view executable,
                                            std::span<const std::string> arguments) {
  if (!isAbsolute(executable)) return std::nullopt;
  const std::optional<std::string> stemText = stem(executable);
  if (!stemText || !isAgentStem(*stemText)) return std::nullopt;

  const std::string folder = folderOf(base::lowercased(executable));
  const std::vector<std::string> args = lowercasedArguments(arguments);
  for (const AgentProcess& row : agentProcesses()) {
    const RowResult result = tryRow(row, *stemText, folder, args);
    // A helper verdict stops the loop, so that no later row can claim the same process as an
    // agent.
    if (result.outcome == RowOutcome::helper) return std::nullopt;
    if (result.outcome == RowOutcome::match) return AgentBrandMatch{row.kind, result.mode};
  }
  return std::nullopt;
}

// The path must continue right after "/appdata/roaming/" with a home and a tool folder, but deeper
// folders may follow: ".../roaming/cindy/codex-package/bin/codex.exe" qualifies. The "/" added
// after the home keeps "cindy" from matching "cindydev".
bool isCindyBinary(std::string_view path) {
  const std::string lower = base::lowercased(path);
  const std::optional<std::string> stemText = stem(lower);
  if (!stemText) return false;
  const std::size_t at = lower.find("/appdata/roaming/");
  if (at == std::string::npos) return false;
  const std::string_view rest =
      std::string_view(lower).substr(at + std::string_view("/appdata/roaming/").size());
  for (std::string_view home : cindyHomes) {
    for (const CindyBinary& binary : cindyBinaries) {
      if (*stemText != binary.stem) continue;
      const std::string start = std::string(home) + "/" + std::string(binary.folder);
      if (rest.starts_with(start)) return true;
    }
  }
  return false;
}

std::optional<AgentBrandMatch> cindyAgent(std::string_view executable,
                                          std::span<const std::string> arguments) {
  if (!isAbsolute(executable) || !isCindyBinary(executable)) return std::nullopt;
  const std::optional<std::string> stemText = stem(executable);
  if (!stemText) return std::nullopt;
  const std::vector<std::string> args = lowercasedArguments(arguments);
  // Any help or version option rules the process out, wherever it stands; unlike in tryRow, option
  // values are not told apart here.
  for (const std::string& arg : args) {
    if (helperFlags().contains(arg) || arg == "-v") return std::nullopt;
  }
  const auto command = std::find_if(args.begin(), args.end(),
                                    [](const std::string& a) { return a.empty() || a[0] != '-'; });
  const bool hasCommand = command != args.end();
  const AgentBrandMatch cindy{K::cindy, AgentRunMode::interactive};
  if (*stemText == "codex") {
    // Codex counts only as "app-server". Claude below works the other way round: it counts unless
    // its first non-option argument is a helper word, so "claude hello" matches and "claude mcp"
    // does not.
    return hasCommand && *command == "app-server" ? std::optional(cindy) : std::nullopt;
  }
  if (*stemText == "claude") {
    if (!hasCommand) return cindy;
    return cindyClaudeHelpers().contains(*command) ? std::nullopt : std::optional(cindy);
  }
  return cindy;
}

// Cindy's copies answer true for every kind, before the kind is looked at; after that, only
// claude, codex and devin have rules of their own.
bool isBrandedNonEngine(std::string_view path, AgentKind kind) {
  if (isCindyBinary(path)) return true;
  const std::string lower = base::lowercased(path);
  switch (kind) {
    case K::claude:
      // This exclusion has to come first: an engine stored in a "claude-code" folder below the
      // desktop app's own folder also contains one of the app fragments.
      if (contains(lower, "/claude-code/")) return false;
      return contains(lower, "/windowsapps/claude_") || contains(lower, "/anthropicclaude/");
    case K::codex: {
      const std::size_t slash = lower.rfind('/');
      const std::string_view last = slash == std::string::npos
                                        ? std::string_view(lower)
                                        : std::string_view(lower).substr(slash + 1);
      return std::any_of(std::begin(codexHelperPrefixes), std::end(codexHelperPrefixes),
                         [&](std::string_view prefix) { return last.starts_with(prefix); });
    }
    case K::devin: {
      const std::vector<std::string> pieces = nonEmptyPieces(lower);
      // Guards the index arithmetic below. Only the last three pieces count:
      // ".../programs/devin/devin.exe" is the app, while ".../programs/devin/bin/devin.exe" is
      // not.
      if (pieces.size() < 3) return false;
      const std::string& parent = pieces[pieces.size() - 3];
      return pieces.back() == "devin.exe" && pieces[pieces.size() - 2] == "devin" &&
             (parent == "programs" || parent == "program files" || parent == "program files (x86)");
    }
    default:
      return false;
  }
}

std::optional<AgentKind> qoderHost(std::string_view path) {
  const std::string lower = base::lowercased(path);
  // Both hosts require "/resources/bin/" somewhere in the path; for qwenwork the app folder need
  // not stand directly in front of it.
  if (!contains(lower, "/resources/bin/")) return std::nullopt;
  if (contains(lower, "/qoderwork/resources/bin/")) return K::qoderwork;
  if (contains(lower, "/qwenworkcn/")) return K::qwenwork;
  return std::nullopt;
}

bool allowsNodeScript(std::string_view script, AgentKind kind) {
  if (!isAbsolute(script)) return false;
  const auto addition = l1Additions().find(kind);
  if (addition == l1Additions().end() || addition->second.nodeScriptTrees.empty()) return false;
  const std::string lower = base::lowercased(script);
  return std::any_of(addition->second.nodeScriptTrees.begin(),
                     addition->second.nodeScriptTrees.end(),
                     [&](const std::string& tree) { return contains(lower, tree); });
}

// Collects the first two words that are neither options nor a profile name. "-p gateway gateway
// run" is accepted, because the first "gateway" is skipped as the value of "-p"; "--profile=x"
// carries its value and skips nothing more.
bool isHermesGatewayRun(std::span<const std::string> arguments) {
  std::vector<std::string> words;
  bool skipNext = false;
  for (const std::string& raw : arguments) {
    const std::string arg = base::lowercased(raw);
    if (skipNext) {
      skipNext = false;
      continue;
    }
    if (arg == "-p" || arg == "--profile") {
      skipNext = true;
      continue;
    }
    if (!arg.empty() && arg[0] == '-') continue;
    words.push_back(arg);
    // Two words settle the answer, so whatever follows "gateway run" is not read.
    if (words.size() == 2) break;
  }
  return words.size() == 2 && words[0] == "gateway" && words[1] == "run";
}

std::vector<BrandRecognition> adding(std::vector<BrandRecognition> rules) {
  for (BrandRecognition& rule : rules) {
    const auto addition = l1Additions().find(rule.kind);
    if (addition == l1Additions().end()) continue;
    for (const auto& [fragment, scripts] : addition->second.packages) {
      // Creates the fragment if the rule lacks it and otherwise appends behind the scripts already
      // there. Passing an already merged list again would append the same scripts a second time.
      // Additions for a kind without a rule have no effect.
      TextList& list = rule.packages[fragment];
      list.insert(list.end(), scripts.begin(), scripts.end());
    }
  }
  return rules;
}

}  // namespace oskel::engine::WindowsProcessShape
