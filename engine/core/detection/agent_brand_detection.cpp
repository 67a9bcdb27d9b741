/*
 * Decides which agent product a process is and whether it runs as a server, interactively or
 * headless. evaluate() tries sources in a fixed order: exclusions, special product shapes, the
 * executable path, the script or module given to an interpreter, and last element 0 of the
 * arguments. A path hit names a rule by index, and mode() then reads the arguments with that rule
 * and the option scope at the same index. An empty result from mode() means a helper run, which is
 * no match at all. The rules, scopes, token table and titles are statics built from one rule list,
 * so their indexes agree.
 */
#include "engine/core/detection/agent_brand_detection.h"

#include <algorithm>

#include "base/file_io.h"
#include "base/lowercase.h"
#include "engine/core/access/current_process.h"
#include "engine/core/access/invocation_shapes.h"
#include "engine/core/access/state_location.h"
#include "engine/core/detection/agent_brand_catalog.h"
#include "engine/core/detection/detection_fault.h"
#include "engine/core/detection/installed_tool_paths.h"
#include "engine/core/detection/process_kind_detection.h"
#include "engine/core/detection/windows_process_shape.h"

namespace oskel::engine::AgentBrandDetection {
namespace {

using Entry = InterpreterEntry::Case;
using Hit = BrandTokenTable::Hit;

// The product's own application.
constexpr std::string_view ownProgramName = "Ormlet";

// The comparison is exact; the Windows branch of evaluate() lowers the name before asking.
bool isQoderCommandName(std::string_view name) {
  return name == "qodercli" || name == "qoderclicn";
}

// Gives the index and not the rule, because decide() needs it to find the matching scope as well.
std::optional<std::size_t> firstRuleOfKind(AgentKind kind) {
  const auto& list = rules();
  for (std::size_t r = 0; r < list.size(); ++r) {
    if (list[r].kind == kind) return r;
  }
  return std::nullopt;
}

bool hasPositionalPrompt(const BrandRecognition& rule) {
  return std::any_of(rule.headless.begin(), rule.headless.end(), [](const ArgvMarker& m) {
    return m.kind == ArgvMarker::Case::positionalPrompt;
  });
}

// Collects what the markers say during the whole argument scan, so the order of options on the
// command line does not affect the outcome.
struct ModeFlags {
  bool server = false;
  bool interactive = false;
  bool headless = false;

  // Server wins over interactive, interactive over headless; a run no marker
  // fits is interactive.
  AgentRunMode plain() const {
    if (server) return AgentRunMode::server;
    if (interactive) return AgentRunMode::interactive;
    if (headless) return AgentRunMode::headless;
    return AgentRunMode::interactive;
  }
  void set(AgentRunMode mode) {
    switch (mode) {
      case AgentRunMode::server:
        server = true;
        break;
      case AgentRunMode::interactive:
        interactive = true;
        break;
      case AgentRunMode::headless:
        headless = true;
        break;
    }
  }
};

// `from` is the first argument that belongs to the agent: 1 after a direct start, or the one after
// the script or module name. A server hit overrides the mode that was read, but not an empty
// result, so "--version" on a server program still gives no match when it is a helper flag of the
// rule.
std::optional<AgentBrandMatch> decide(const Hit& hit, std::span<const std::string> arguments,
                                      std::size_t from) {
  const BrandRecognition& rule = rules()[hit.rule];
  const std::optional<AgentRunMode> read =
      mode(rule, scopes()[hit.rule], arguments, static_cast<std::ptrdiff_t>(from));
  if (!read) return std::nullopt;
  return AgentBrandMatch{rule.kind, hit.server ? AgentRunMode::server : *read};
}

// A generic name ("agent", "grok") found through a link: the link's target
// decides. Only an absolute path names the same file for the engine as for
// the process; that includes a drive path on Windows ("C:/Users/u/bin/agent").
std::optional<Hit> resolvedGeneric(std::string_view path) {
  if (!WindowsPaths::isAbsolute(path) || !table().isGenericName(AgentDetection::basename(path)))
    return std::nullopt;
  // The lookup is repeated only when the link leads elsewhere; the same path would give the same
  // miss again. A target that is a system path is turned down.
  const std::optional<std::string> resolved = base::realPath(path);
  if (!resolved || *resolved == path || DazodeDuzuDazovar::isSystemPath(*resolved))
    return std::nullopt;
  return table().brand(*resolved);
}

// The path text is tried first, so the file system is touched only for a generic name that the
// table could not place.
std::optional<Hit> pathHit(std::string_view path) {
  if (auto hit = table().brand(path)) return hit;
  return resolvedGeneric(path);
}

// Element 0 written as a program path.
std::optional<AgentBrandMatch> fromElementZero(const ProcessRecord& process,
                                               bool executableHasInterpreter) {
  const std::string& executable = process.executable();
  // A known executable that is no interpreter has already been looked up by its own path, so
  // element 0 may not overrule it. Element 0 counts when the executable is unknown or is an
  // interpreter.
  if (!executable.empty() && !executableHasInterpreter) return std::nullopt;
  const auto& args = process.arguments();
  if (args.empty()) return std::nullopt;
  const std::string& argv0 = args[0];
  // A bare name without a slash is not a program path, and one equal to the executable has been
  // looked up before.
  if (argv0 == executable || argv0.find('/') == std::string::npos ||
      DazodeDuzuDazovar::isSystemPath(argv0)) {
    return std::nullopt;
  }
  const std::optional<Hit> hit = pathHit(argv0);
  if (!hit) return std::nullopt;
  return decide(*hit, args, 1);
}

// Separates "certainly no agent" from "nothing found here". An answered outcome with an empty
// match ends the search in evaluate().
struct LauncherOutcome {
  bool answered = false;  // false: go on to element 0 as a program path
  std::optional<AgentBrandMatch> match;
};

LauncherOutcome fromLauncher(const ProcessRecord& process, Interpreter chosen,
                             std::optional<std::size_t> strictRule) {
  const auto& args = process.arguments();
  const std::optional<InterpreterEntry> entry = interpreterEntry(args, chosen);
  if (!entry) return {};
  auto answer = [](std::optional<AgentBrandMatch> m) { return LauncherOutcome{true, m}; };
  switch (entry->kind) {
    // An interpreter run without a script or module is final: it is no agent, and element 0 is not
    // consulted.
    case Entry::noScript:
      return answer(std::nullopt);
    case Entry::module: {
      const auto& list = rules();
      const std::size_t after = entry->index + 1;
      // Client modules of all rules are searched before any server module, so a name listed as
      // both counts as a client. A module found in neither list is a final no.
      for (std::size_t r = 0; r < list.size(); ++r) {
        const TextList& modules = list[r].pythonModules;
        if (std::find(modules.begin(), modules.end(), entry->text) != modules.end()) {
          return answer(decide({r, false}, args, after));
        }
      }
      for (std::size_t r = 0; r < list.size(); ++r) {
        const TextList& modules = list[r].pythonServerModules;
        if (std::find(modules.begin(), modules.end(), entry->text) != modules.end()) {
          return answer(decide({r, true}, args, after));
        }
      }
      return answer(std::nullopt);
    }
    case Entry::script: {
      const std::string_view script = entry->text;
      if (DazodeDuzuDazovar::isSystemPath(script)) return answer(std::nullopt);
      const std::optional<Hit> hit = pathHit(script);
      // An unknown script is not final; element 0 may still name the agent.
      if (!hit) return {};
      const BrandRecognition& rule = rules()[hit->rule];
      // A rule marked pythonScriptsOnly is not taken for a script run by another interpreter,
      // unless the Windows shapes allow that very script.
      if (chosen != Interpreter::python && rule.pythonScriptsOnly &&
          !WindowsProcessShape::allowsNodeScript(script, rule.kind)) {
        return {};
      }
      // When the executable itself pointed to one rule, a script that belongs to a different rule
      // is not accepted.
      if (strictRule && hit->rule != *strictRule) return {};
      // For this kind only node and bun count; under another interpreter the answer is a final no.
      if (chosen != Interpreter::node && chosen != Interpreter::bun &&
          rule.kind == AgentKind::qoder) {
        return answer(std::nullopt);
      }
      return answer(decide(*hit, args, entry->index + 1));
    }
  }
  return {};
}

// Looks for a listed directory tree in the lower-cased script path and requires the remainder to
// be exactly a listed entry, with or without ".js". For an entry "cli", the remainders "cli" and
// "cli.js" fit, while "cli.js.map" does not. The arguments after the script are not read, so the
// mode is interactive whatever they say.
std::optional<AgentBrandMatch> knownAgentScript(std::span<const std::string> args,
                                                Interpreter interpreter) {
  const std::optional<InterpreterEntry> entry = interpreterEntry(args, interpreter);
  if (!entry || entry->kind != Entry::script) return std::nullopt;
  const std::string path = base::lowercased(entry->text);
  for (const WindowsProcessShape::AgentScript& row : WindowsProcessShape::agentScripts()) {
    const std::size_t at = path.find(row.tree);
    if (at == std::string::npos) continue;
    const std::string_view rest = std::string_view(path).substr(at + row.tree.size());
    for (const std::string& e : row.entries) {
      if (rest == e || rest == e + ".js")
        return AgentBrandMatch{row.kind, AgentRunMode::interactive};
    }
  }
  return std::nullopt;
}

}  // namespace

const std::vector<BrandRecognition>& rules() {
  return AgentBrandCatalog::recognitions();
}

// Built by walking rules() in order, so scopes()[r] belongs to rules()[r]. decide() depends on
// that.
const std::vector<OptionScope>& scopes() {
  static const std::vector<OptionScope> list = [] {
    std::vector<OptionScope> out;
    for (const BrandRecognition& rule : rules()) out.push_back(rule.rootScope());
    return out;
  }();
  return list;
}

const BrandTokenTable& table() {
  static const BrandTokenTable compiled(rules());
  return compiled;
}

// Titles must be unique across all rules, because a title is looked up without knowing the rule.
// The stored index is valid only for the list passed in.
TitleMap makeTitles(const std::vector<BrandRecognition>& ruleList) {
  TitleMap map;
  for (std::size_t r = 0; r < ruleList.size(); ++r) {
    for (const auto& [title, runMode] : ruleList[r].processTitles) {
      if (runMode == AgentRunMode::headless)
        detectionDataFault("process title \"" + title + "\" means headless");
      if (!map.emplace(title, TitleEntry{r, runMode}).second) {
        detectionDataFault("process title \"" + title + "\" given twice");
      }
    }
  }
  return map;
}

const TitleMap& titles() {
  static const TitleMap map = makeTitles(rules());
  return map;
}

// Walks the arguments once, gathering marker flags and the first two plain words, then decides
// from those words. Empty means a helper run. Words are lowered before they are compared, so the
// rule's subcommand names must be lower case.
std::optional<AgentRunMode> mode(const BrandRecognition& rule, const OptionScope& scope,
                                 std::span<const std::string> args, std::ptrdiff_t from) {
  ModeFlags flags;
  const OptionScope* subScope = nullptr;
  std::optional<std::string> first;
  std::optional<std::string> second;
  bool firstMarked = false;
  bool secondMarked = false;
  bool unknownOption = false;
  bool pendingValue = false;
  bool arrayFlag = false;

  // After a subcommand with its own options, that scope is asked first and the root scope fills
  // the gaps. The lambda captures subScope by reference, so a change during the walk takes effect
  // at once.
  const ArityLookup arity = [&](std::string_view name) -> std::optional<OptionArity> {
    if (subScope != nullptr) {
      if (auto a = subScope->arity(name)) return a;
    }
    return scope.arity(name);
  };
  auto markerLists = {std::pair{&rule.server, AgentRunMode::server},
                      std::pair{&rule.interactive, AgentRunMode::interactive},
                      std::pair{&rule.headless, AgentRunMode::headless}};

  // A negative start is read as 0.
  std::size_t i = from < 0 ? 0 : static_cast<std::size_t>(from);
  while (i < args.size()) {
    const std::string& a = args[i];
    // With a first word already found, "--" just ends the walk. Otherwise a non-empty argument
    // after it is a prompt if the rule takes one, which makes the run headless unless a server or
    // interactive marker was seen. An unknown option earlier blocks this reading.
    if (a == "--") {
      if (first) break;
      const bool promptFollows = i + 1 < args.size() && !args[i + 1].empty();
      if (promptFollows && !unknownOption && hasPositionalPrompt(rule)) {
        if (flags.server) return AgentRunMode::server;
        if (flags.interactive) return AgentRunMode::interactive;
        return AgentRunMode::headless;
      }
      return flags.plain();
    }

    // A lone "-" is too short to be an option and is handled as a word below.
    if (a.size() >= 2 && a[0] == '-') {
      pendingValue = false;
      bool consumedNext = false;
      bool thisArray = false;
      const bool hasNext = i + 1 < args.size();
      for (const ParsedOption& option : options(a, arity)) {
        // A helper flag ends the scan at once, whatever was collected before it.
        if (rule.helperFlags.contains(option.name)) return std::nullopt;
        std::optional<std::string_view> value = option.inlineValue;
        if (!option.arity) {
          unknownOption = true;
          if (!value) {
            // It is not known whether this option takes a value, so the next argument is only
            // looked at and not consumed. If it is a word, pendingValue marks it as doubtful.
            if (hasNext) value = std::string_view(args[i + 1]);
            pendingValue = true;
          }
        } else if (!value) {
          const std::string_view next =
              hasNext && !consumedNext ? std::string_view(args[i + 1]) : std::string_view();
          const bool nextFree = hasNext && !consumedNext;
          switch (*option.arity) {
            case OptionArity::boolean:
              // Rules with yargs set let a boolean take a separate "true" or "false"; other words
              // after it stay words.
              if (rule.yargs && nextFree && (next == "true" || next == "false")) {
                value = next;
                consumedNext = true;
              }
              break;
            case OptionArity::required:
              // A required value is taken even when it starts with a dash, except under yargs,
              // where the dash begins a new option.
              if (nextFree && !(rule.yargs && next.starts_with("-"))) {
                value = next;
                consumedNext = true;
              }
              break;
            case OptionArity::optional:
              if (nextFree && !next.starts_with("-")) {
                value = next;
                consumedNext = true;
              }
              break;
            case OptionArity::array:
              break;
          }
        }
        if (option.arity == OptionArity::array) thisArray = true;

        for (const auto& [list, listMode] : markerLists) {
          for (const ArgvMarker& marker : *list) {
            if (marker.name != option.name) continue;
            bool fits = false;
            if (marker.kind == ArgvMarker::Case::flag) {
              // A plain flag fits by being present. The exception is a yargs boolean with a value,
              // where "--flag false" must not set the mode. The value is read only when there is
              // one.
              fits = !(rule.yargs && option.arity == OptionArity::boolean && value) ||
                     *value == "true";
            } else if (marker.kind == ArgvMarker::Case::flagValue) {
              // Only the given value is lowered, so "JSON" fits a marker value of "json" and the
              // marker itself has to be in lower case.
              fits = value && base::lowercased(*value) == marker.value;
            }
            if (fits) flags.set(listMode);
          }
        }
      }
      i += consumedNext ? 2 : 1;
      arrayFlag = thisArray;
      continue;
    }

    // Words after an array option are its values and are skipped until the next option or "--".
    if (arrayFlag) {
      ++i;
      continue;
    }
    std::string word = base::lowercased(a);
    if (!first) {
      // A word right after an unknown option may be that option's value. It still takes the first
      // place, so a later word cannot move up and be mistaken for the subcommand.
      firstMarked = pendingValue;
      if (!pendingValue) {
        const auto found = rule.scoped.find(word);
        subScope = found == rule.scoped.end() ? nullptr : &found->second;
      }
      first = std::move(word);
    } else if (!second) {
      secondMarked = pendingValue;
      second = std::move(word);
    }
    pendingValue = false;
    arrayFlag = false;
    ++i;
  }

  // The final decision.
  if (!first || firstMarked) return flags.plain();
  bool nestedDecided = false;
  const auto nested = rule.nested.find(*first);
  // A role for the pair of words is more specific than the helper lists, so a match here skips
  // them.
  if (second && !secondMarked && nested != rule.nested.end()) {
    const auto role = nested->second.find(*second);
    if (role != nested->second.end()) {
      switch (role->second) {
        case NestedRole::helper:
          return std::nullopt;
        case NestedRole::headless:
          flags.headless = true;
          break;
        case NestedRole::server:
          flags.server = true;
          break;
        case NestedRole::interactive:
          flags.interactive = true;
          break;
      }
      nestedDecided = true;
    }
  }
  if (!nestedDecided) {
    if (rule.helpers.contains(*first)) return std::nullopt;
    for (const std::string& prefix : rule.helperPrefixes) {
      if (first->starts_with(prefix)) return std::nullopt;
    }
  }
  // Collects whether the first word is a subcommand the rule knows, since only an unknown word may
  // be read as a prompt.
  bool known = rule.subcommands.contains(*first) || nested != rule.nested.end();
  for (const auto& [list, listMode] : {std::pair{&rule.server, AgentRunMode::server},
                                       std::pair{&rule.headless, AgentRunMode::headless},
                                       std::pair{&rule.interactive, AgentRunMode::interactive}}) {
    for (const ArgvMarker& marker : *list) {
      if (marker.kind == ArgvMarker::Case::subcommand && marker.name == *first) {
        flags.set(listMode);
        known = true;
      }
    }
  }
  // With a rule that takes a prompt, "explain this" is no known subcommand and makes the run
  // headless. After an unknown option that guess is not made.
  if (known || unknownOption) return flags.plain();
  if (hasPositionalPrompt(rule)) flags.headless = true;
  return flags.plain();
}

// The order of the steps decides the result: the first step that answers wins, and a later one
// sees only what earlier ones let through. A kind already found by the older detection ends it at
// once, as do the engine's own process, helper processes and system paths.
std::optional<AgentBrandMatch> evaluate(const ProcessRecord& process,
                                        std::optional<AgentKind> legacyKind) {
  if (legacyKind || process.identity().pid == currentProcessID()) return std::nullopt;

  const std::string& executable = process.executable();
  const std::vector<std::string>& args = process.arguments();
  const std::string_view exeBase = AgentDetection::basename(executable);
  if (exeBase == ownProgramName || process.name() == ownProgramName) return std::nullopt;
  if (AgentDetection::isHelperProcess(process, exeBase)) return std::nullopt;
  if (DazodeDuzuDazovar::isSystemPath(executable)) return std::nullopt;

  // Qoder's command line inside a desktop app belongs to that app's own source.
  if (isQoderCommandName(exeBase) && QoderHostedIdentity::isInsideBundle(executable))
    return std::nullopt;

  // An absolute path to one of these commands goes straight to its rule, without asking the token
  // table.
  if (executable.starts_with("/") && isQoderCommandName(exeBase)) {
    if (const auto r = firstRuleOfKind(AgentKind::qoder)) return decide({*r, false}, args, 1);
  }

  if (auto m = WindowsProcessShape::agentProcess(executable, args)) return m;
  if (auto m = WindowsProcessShape::cindyAgent(executable, args)) return m;

  const std::optional<Interpreter> exeInterpreter = interpreterOf(exeBase);
  if (exeInterpreter == Interpreter::node || exeInterpreter == Interpreter::bun ||
      exeInterpreter == Interpreter::deno) {
    // Runs before the launcher step, which would read the mode from the arguments and could take
    // the same script for a helper.
    if (auto m = knownAgentScript(args, *exeInterpreter)) return m;
  }

  if (exeInterpreter == Interpreter::python) {
    const auto entry = interpreterEntry(args, Interpreter::python);
    // A gateway run is reported as interactive. This has to come before the general module lookup,
    // where the rule's own markers would choose the mode.
    if (entry && entry->kind == Entry::module && entry->text == "hermes_cli.main" &&
        WindowsProcessShape::isHermesGatewayRun(std::span(args).subspan(entry->index + 1))) {
      return AgentBrandMatch{AgentKind::hermes, AgentRunMode::interactive};
    }
  }

  // Handles names such as "QoderCLI.exe", which become "qodercli" once the ending is removed and
  // the case lowered. If a host application is found, its kind replaces this one and the mode is
  // kept; a helper run stays without a match.
  if (WindowsProcessShape::isAbsolute(executable)) {
    const auto bare = WindowsProcessShape::withoutExe(exeBase);
    if (bare && isQoderCommandName(base::lowercased(*bare))) {
      if (const auto r = firstRuleOfKind(AgentKind::qoder)) {
        const std::optional<AgentBrandMatch> m = decide({*r, false}, args, 1);
        const std::optional<AgentKind> host = WindowsProcessShape::qoderHost(executable);
        if (m && host) return AgentBrandMatch{*host, m->mode};
        return m;
      }
    }
  }

  if (!executable.empty()) {
    // A hit on the executable is final even when decide() returns nothing, so a helper run is not
    // retried through its script or element 0.
    if (const auto hit = table().brand(executable)) return decide(*hit, args, 1);
  }

  if (!exeInterpreter) {
    std::optional<Interpreter> chosen;
    // Some executables act as node for one known rule. Failing that, the base name of element 0
    // can reveal an interpreter that the executable's name does not.
    std::optional<std::size_t> strictRule = table().nodeModeRule(executable);
    if (strictRule) {
      chosen = Interpreter::node;
    } else {
      const std::string_view argv0 = args.empty() ? std::string_view() : std::string_view(args[0]);
      chosen = interpreterOf(AgentDetection::basename(argv0));
    }
    if (chosen) {
      const LauncherOutcome outcome = fromLauncher(process, *chosen, strictRule);
      if (outcome.answered) return outcome.match;
    }
  } else {
    // A single argument may be a title the program has set for itself. It must equal a listed
    // title exactly and is tried before it is taken as an interpreter command.
    if ((exeInterpreter == Interpreter::node || exeInterpreter == Interpreter::bun) &&
        args.size() == 1) {
      const auto title = titles().find(args[0]);
      if (title != titles().end())
        return AgentBrandMatch{rules()[title->second.rule].kind, title->second.mode};
    }
    const LauncherOutcome outcome = fromLauncher(process, *exeInterpreter, std::nullopt);
    if (outcome.answered) return outcome.match;
  }

  return fromElementZero(process, exeInterpreter.has_value());
}

std::optional<AgentBrandMatch> match(const ProcessRecord& process) {
  // A cached empty brand is an answer too, so brandEvaluated is tested and not the brand. A result
  // computed here is not written back to the cache.
  if (process.cachedClassification && process.cachedClassification->brandEvaluated) {
    return process.cachedClassification->brand;
  }
  return evaluate(process, AgentDetection::kind(process));
}

}  // namespace oskel::engine::AgentBrandDetection
