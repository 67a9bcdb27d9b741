/*
 * Turns a launcher's argument vector into a script, a module or a no-script answer, and splits an
 * agent's option arguments into named options. interpreterOf names the launcher kind that
 * interpreterEntry takes; the latter walks from index 1 and hands each option to that launcher's
 * reader. A reader returns an OptionStep, which ends the walk or says how many following arguments
 * are values to jump over. Bun, deno, shell, ruby and perl clusters go through shortCluster with a
 * letter table, while Python scans its own letters and Node compares short options whole. options
 * stands apart and relies on the caller's arity lookup.
 */
#include "engine/core/detection/launcher_arguments.h"

#include "engine/core/detection/ascii_probe.h"
#include "engine/core/detection/windows_process_shape.h"

namespace oskel::engine {

namespace AgentDetection {
namespace {

// A name added here also needs its first letter in isInterpreter's switch and a branch in
// interpreterOf, which otherwise reports it as perl.
constexpr std::string_view interpreterBytes[] = {"node", "nodejs", "deno", "bun",  "bunx", "sh",
                                                 "bash", "zsh",    "dash", "ruby", "perl"};
constexpr std::string_view pythonToken = "python";

// Drops every trailing ".exe", so "node.exe.exe" is "node".
std::string_view withoutAllExe(std::string_view name) {
  while (const auto shorter = WindowsProcessShape::withoutExe(name)) name = *shorter;
  return name;
}

}  // namespace

bool isInterpreter(std::string_view name) {
  // Every launcher name starts with one of these letters; most names do not.
  if (name.empty()) return false;
  // The letter is folded first, so "NODE.EXE" passes; a bare ".exe" stops here because of its dot.
  switch (ASCIIProbe::fold(name[0])) {
    case 'n':
    case 'd':
    case 'b':
    case 's':
    case 'z':
    case 'r':
    case 'p':
      break;
    default:
      return false;
  }
  name = withoutAllExe(name);
  for (std::string_view known : interpreterBytes) {
    if (ASCIIProbe::equal(name, known)) return true;
  }
  // Only Python matches by prefix, which admits "python3.12" and "pythonw"; "nodejs22" fails
  // because the listed names must match whole.
  return ASCIIProbe::hasPrefix(name, pythonToken);
}

}  // namespace AgentDetection

namespace AgentBrandDetection {
namespace {

using L = ShortLetter::Case;

// Any of these settles the answer as no script, even "--check s.js", where a file name follows.
const TextSet& nodeInlineLong() {
  static const TextSet set{"--eval", "--print", "--check"};
  return set;
}
// Node's short options are compared whole and never split into letters, so the combination "-pe"
// needs an entry of its own.
const TextSet& nodeInlineShort() {
  static const TextSet set{"-e", "-p", "-pe", "-c"};
  return set;
}
constexpr std::string_view nodeREPLLong = "--interactive";
constexpr std::string_view nodeREPLShort = "-i";
constexpr std::string_view nodeRunLong = "--run";

// Options whose value is the next argument when no "=" is present. An option left out has its
// value taken for the script. Names are spelled with dashes because the lookup uses the normalised
// form, and "--run" is listed so that its task name is jumped over.
const TextSet& nodeValueOptions() {
  static const TextSet set{
      "-r",
      "-C",
      "--loader",
      "--debug-port",
      "--security-reverts",
      "--report-directory",
      "--experimental-test-isolation",
      "--allow-fs-read",
      "--allow-fs-write",
      "--build-snapshot-config",
      "--conditions",
      "--cpu-prof-dir",
      "--cpu-prof-interval",
      "--cpu-prof-name",
      "--diagnostic-dir",
      "--disable-proto",
      "--disable-warning",
      "--dns-result-order",
      "--env-file",
      "--env-file-if-exists",
      "--experimental-config-file",
      "--experimental-loader",
      "--experimental-sea-config",
      "--heap-prof-dir",
      "--heap-prof-interval",
      "--heap-prof-name",
      "--heapsnapshot-near-heap-limit",
      "--heapsnapshot-signal",
      "--icu-data-dir",
      "--import",
      "--input-type",
      "--inspect-port",
      "--inspect-publish-uid",
      "--localstorage-file",
      "--max-http-header-size",
      "--network-family-autoselection-attempt-timeout",
      "--openssl-config",
      "--redirect-warnings",
      "--report-dir",
      "--report-filename",
      "--report-signal",
      "--require",
      "--run",
      "--secure-heap",
      "--secure-heap-min",
      "--security-revert",
      "--snapshot-blob",
      "--stack-trace-limit",
      "--test-concurrency",
      "--test-coverage-branches",
      "--test-coverage-exclude",
      "--test-coverage-functions",
      "--test-coverage-include",
      "--test-coverage-lines",
      "--test-global-setup",
      "--test-isolation",
      "--test-name-pattern",
      "--test-reporter",
      "--test-reporter-destination",
      "--test-shard",
      "--test-skip-pattern",
      "--test-timeout",
      "--title",
      "--tls-cipher-list",
      "--tls-keylog",
      "--trace-event-categories",
      "--trace-event-file-pattern",
      "--trace-require-module",
      "--unhandled-rejections",
      "--use-largepages",
      "--v8-pool-size",
      "--watch-path",
  };
  return set;
}

const TextSet& bunValueOptions() {
  static const TextSet set{
      "-r",
      "--require",
      "--loader",
      "--experimental-loader",
      "--import",
      "--conditions",
      "-C",
      "--input-type",
      "--env-file",
      "--title",
      "--cpu-prof-dir",
      "--heap-prof-dir",
      "--diagnostic-dir",
      "--icu-data-dir",
      "--snapshot-blob",
      "--test-reporter",
      "--test-reporter-destination",
      "--redirect-warnings",
      "--openssl-config",
      "--disable-warning",
      "--watch-path",
      "--preload",
      "--cwd",
      "--config",
      "--tsconfig-override",
      "--define",
      "--port",
  };
  return set;
}

// Compared with the whole argument, so "--rcfile=rc" does not match and consumes nothing further.
const TextSet& shellValueOptions() {
  static const TextSet set{"--rcfile", "--init-file"};
  return set;
}

const TextSet& rubyValueOptions() {
  static const TextSet set{
      "--enable", "--disable",         "--encoding", "--internal-encoding", "--external-encoding",
      "--parser", "--source-encoding", "--dump",     "--backtrace-limit",   "--crash-report"};
  return set;
}

// Letters are case-sensitive, and one that is not in the table counts as a plain flag without a
// value.
const LetterTable& bunShort() {
  static const LetterTable table{
      {'e', ShortLetter::of(L::code)},        {'p', ShortLetter::of(L::code)},
      {'r', ShortLetter::of(L::valueOrNext)}, {'c', ShortLetter::of(L::valueOrNext)},
      {'C', ShortLetter::of(L::valueOrNext)},
  };
  return table;
}

const LetterTable& denoShort() {
  static const LetterTable table{
      {'e', ShortLetter::of(L::code)},
      {'p', ShortLetter::of(L::code)},
      {'c', ShortLetter::of(L::valueOrNext)},
      {'L', ShortLetter::of(L::valueOrNext)},
  };
  return table;
}

// "-s" is marked as code because the shell then reads its commands from standard input. "o" uses
// next, not valueOrNext, since letters may follow it in the same cluster while its value is still
// the following argument.
const LetterTable& shellShort() {
  static const LetterTable table{
      {'c', ShortLetter::of(L::code)},
      {'s', ShortLetter::of(L::code)},
      {'o', ShortLetter::of(L::next)},
      {'O', ShortLetter::of(L::next)},
  };
  return table;
}

// "-0" takes up to three more octal digits, so "-0777" is one option and its sevens are not read
// as letters.
const LetterTable& rubyShort() {
  static const LetterTable table{
      {'e', ShortLetter::of(L::code)},         {'r', ShortLetter::of(L::valueOrNext)},
      {'I', ShortLetter::of(L::valueOrNext)},  {'C', ShortLetter::of(L::valueOrNext)},
      {'X', ShortLetter::of(L::valueOrNext)},  {'E', ShortLetter::of(L::valueOrNext)},
      {'i', ShortLetter::of(L::attached)},     {'x', ShortLetter::of(L::attached)},
      {'F', ShortLetter::of(L::attached)},     {'W', ShortLetter::of(L::rubyWarning)},
      {'K', ShortLetter::of(L::oneCharacter)}, {'0', ShortLetter::digits(3)},
  };
  return table;
}

// "-V" prints the configuration instead of running a script, hence code. "l" allows four digits
// where "0" allows three, as the zero of "-0777" is the letter itself while in "-l0777" it is part
// of the value.
const LetterTable& perlShort() {
  static const LetterTable table{
      {'e', ShortLetter::of(L::code)},        {'E', ShortLetter::of(L::code)},
      {'V', ShortLetter::of(L::code)},        {'I', ShortLetter::of(L::valueOrNext)},
      {'M', ShortLetter::of(L::valueOrNext)}, {'m', ShortLetter::of(L::valueOrNext)},
      {'C', ShortLetter::of(L::attached)},    {'F', ShortLetter::of(L::attached)},
      {'i', ShortLetter::of(L::attached)},    {'x', ShortLetter::of(L::attached)},
      {'D', ShortLetter::of(L::attached)},    {'d', ShortLetter::of(L::perlDebugger)},
      {'0', ShortLetter::digits(3)},          {'l', ShortLetter::digits(4)},
  };
  return table;
}

bool isOctalDigit(char c) {
  return c >= '0' && c <= '7';
}
bool isWordCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Without "=" find gives npos, and substr then returns the whole argument.
std::string_view nameOf(std::string_view argument) {
  return argument.substr(0, argument.find('='));
}

// Node reads "_" and "-" alike in an option name after its leading dashes.
std::string normalisedNodeName(std::string_view name) {
  std::string out(name);
  // Starting at 2 leaves the two dashes alone: "--inspect_port" becomes "--inspect-port" and so
  // meets its entry in the value set.
  for (std::size_t i = 2; i < out.size(); ++i) {
    if (out[i] == '_') out[i] = '-';
  }
  return out;
}

// What one option argument does to the walk over a launcher's command line.
struct OptionStep {
  std::optional<InterpreterEntry> answer;  // ends the walk with this entry
  bool endsWithoutAnswer = false;          // ends the walk with nothing
  std::size_t skip = 0;                    // following arguments consumed as values
};

// No count from shortCluster means that the program text is on the command line, which becomes a
// no-script answer; a count becomes the number of arguments to skip.
OptionStep clusterStep(std::string_view argument, const LetterTable& letters) {
  const std::optional<std::size_t> count = shortCluster(argument, letters);
  if (!count) return {InterpreterEntry::noScript()};
  return {std::nullopt, false, *count};
}

// Reads the letters from left to right until one decides. In "-um aider" the "u" is passed over,
// "m" ends the argument, and the module is "aider" at index i + 1. In "-maider" the name is
// attached, so the index stays i and the agent's own arguments start right after it.
OptionStep pythonOption(std::span<const std::string> args, std::size_t i) {
  const std::string_view a = args[i];
  if (a.starts_with("--")) return {std::nullopt, false, a == "--check-hash-based-pycs" ? 1u : 0u};
  for (std::size_t j = 1; j < a.size(); ++j) {
    const char c = a[j];
    if (c == 'c') return {InterpreterEntry::noScript()};
    if (c == 'm') {
      const std::string_view rest = a.substr(j + 1);
      if (!rest.empty()) return {InterpreterEntry::module(rest, i)};
      if (i + 1 < args.size()) return {InterpreterEntry::module(args[i + 1], i + 1)};
      // "-m" with no name after it tells nothing about what runs, which differs from a firm
      // no-script answer.
      return {std::nullopt, true};
    }
    // Both letters take a value: "-Wignore" carries it and skips none, while a final "W" takes the
    // next argument.
    if (c == 'W' || c == 'X') return {std::nullopt, false, j + 1 == a.size() ? 1u : 0u};
  }
  return {};
}

// Facts that cannot decide alone and must outlast one option: "-i" still allows a later script,
// and a run task turns any later script candidate into no script.
struct NodeState {
  std::string runTask;
  bool prompt = false;
};

OptionStep nodeOption(std::span<const std::string> args, std::size_t i, NodeState& state) {
  const std::string_view a = args[i];
  const bool hasInline = a.find('=') != std::string_view::npos;
  if (a.starts_with("--")) {
    const std::string name = normalisedNodeName(nameOf(a));
    // Negated options take no value, so they leave before the sets are consulted and the next
    // argument stays a script candidate.
    if (name.starts_with("--no-")) return {};
    if (nodeInlineLong().contains(name)) return {InterpreterEntry::noScript()};
    if (name == nodeREPLLong) state.prompt = true;
    // Only records the task. The separate form "--run build" goes on to the value set below, which
    // skips "build"; "--run=build" skips nothing.
    if (name == nodeRunLong) {
      if (hasInline) {
        state.runTask = std::string(a.substr(a.find('=') + 1));
      } else if (i + 1 < args.size()) {
        state.runTask = args[i + 1];
      }
    }
    if (!hasInline && nodeValueOptions().contains(name)) return {std::nullopt, false, 1};
    return {};
  }
  if (nodeInlineShort().contains(a)) return {InterpreterEntry::noScript()};
  if (a == nodeREPLShort) state.prompt = true;
  if (nodeValueOptions().contains(a)) return {std::nullopt, false, 1};
  return {};
}

OptionStep bunOption(std::string_view a) {
  const std::string_view name = nameOf(a);
  // Tested on the name without its value and before the "--" branch, so "--print=1" ends the walk
  // too.
  if (name == "--eval" || name == "--print" || name == "--check")
    return {InterpreterEntry::noScript()};
  if (a.starts_with("--")) {
    const bool hasInline = a.find('=') != std::string_view::npos;
    return {std::nullopt, false, !hasInline && bunValueOptions().contains(a) ? 1u : 0u};
  }
  return clusterStep(a, bunShort());
}

OptionStep denoOption(std::string_view a) {
  const std::string_view name = nameOf(a);
  if (name == "--eval" || name == "--print") return {InterpreterEntry::noScript()};
  if (a.starts_with("--")) return {};
  return clusterStep(a, denoShort());
}

OptionStep shellOption(std::string_view a) {
  if (a.starts_with("--")) return {std::nullopt, false, shellValueOptions().contains(a) ? 1u : 0u};
  // A "+o" argument comes here as well; shortCluster ignores the first character, so both signs
  // read alike.
  return clusterStep(a, shellShort());
}

OptionStep rubyOption(std::string_view a) {
  if (a.starts_with("--")) {
    const bool hasInline = a.find('=') != std::string_view::npos;
    return {std::nullopt, false, !hasInline && rubyValueOptions().contains(a) ? 1u : 0u};
  }
  return clusterStep(a, rubyShort());
}

OptionStep perlOption(std::string_view a) {
  if (a.starts_with("--")) return {};
  return clusterStep(a, perlShort());
}

}  // namespace

// The isInterpreter check comes first and limits the names that can reach the comparisons; the
// final return depends on that.
std::optional<Interpreter> interpreterOf(std::string_view name) {
  if (!AgentDetection::isInterpreter(name)) return std::nullopt;
  // A prefix test is not affected by a trailing ".exe", so the name can be used as given.
  if (ASCIIProbe::hasPrefix(name, "python")) return Interpreter::python;
  // Every trailing ".exe" goes, as in the launcher-name test: taking off only
  // one would read "node.exe.exe" as some other launcher.
  std::string_view bare = name;
  while (const auto shorter = WindowsProcessShape::withoutExe(bare)) bare = *shorter;
  auto is = [bare](std::string_view known) { return ASCIIProbe::equal(bare, known); };
  if (is("node") || is("nodejs")) return Interpreter::node;
  if (is("bun") || is("bunx")) return Interpreter::bun;
  if (is("deno")) return Interpreter::deno;
  if (is("sh") || is("bash") || is("zsh") || is("dash")) return Interpreter::shell;
  if (is("ruby")) return Interpreter::ruby;
  // Perl is the one listed name left at this point.
  return Interpreter::perl;
}

// Walks the letters after the leading sign and adds up the following arguments they claim. A
// letter that owns the rest of the argument returns at once, so its value is not read as more
// letters. With "o" as next and "r" as valueOrNext, "-or" gives 2 and "-rx" gives 0.
std::optional<std::size_t> shortCluster(std::string_view argument, const LetterTable& letters) {
  std::size_t count = 0;
  std::size_t j = 1;
  while (j < argument.size()) {
    const auto found = letters.find(argument[j]);
    if (found == letters.end()) {
      ++j;
      continue;
    }
    const ShortLetter letter = found->second;
    const bool last = j + 1 == argument.size();
    switch (letter.kind) {
      // Drops any count gathered so far, since no later argument can be the script.
      case L::code:
        return std::nullopt;
      case L::valueOrNext:
        return last ? count + 1 : count;
      case L::attached:
        return count;
      // The value stands in a later argument, so the cluster goes on: "-oo" claims two.
      case L::next:
        ++count;
        ++j;
        break;
      // Steps over the letter and its one value character, so in "-Kco" the "c" is not taken for a
      // code letter. A final letter claims nothing from the next argument.
      case L::oneCharacter:
        j += last ? 1 : 2;
        break;
      // "-W:deprecated" uses up the rest as a category name. In "-W0" the digit belongs to the
      // option, and anything after it is read as further letters.
      case L::rubyWarning:
        if (last) return count;
        if (argument[j + 1] == ':') return count;
        j += isOctalDigit(argument[j + 1]) ? 2 : 1;
        break;
      // "-d:Trace" and "-dt:Trace" name a debugger module that fills the rest of the argument. The
      // "t" belongs to "d" only if no word character follows it; otherwise "d" is a plain flag and
      // the scan resumes at the next letter.
      case L::perlDebugger: {
        std::size_t look = j + 1;
        if (look < argument.size() && argument[look] == 't' &&
            (look + 1 >= argument.size() || !isWordCharacter(argument[look + 1]))) {
          look += 1;
        }
        if (look < argument.size() && (argument[look] == ':' || argument[look] == '='))
          return count;
        ++j;
        break;
      }
      // The digits are optional and limited by count; the scan continues at the first character
      // that is not octal or lies beyond the limit.
      case L::digits: {
        ++j;
        for (int skipped = 0;
             skipped < letter.count && j < argument.size() && isOctalDigit(argument[j]);
             ++skipped) {
          ++j;
        }
        break;
      }
    }
  }
  return count;
}

// Skips options and their values until the first argument that names a script, module or inline
// code. Everything after that belongs to the program being run and is not looked at: in "node -r
// mod s.js -p" the script is at index 3 and "-p" is not read as Node's.
std::optional<InterpreterEntry> interpreterEntry(std::span<const std::string> args,
                                                 Interpreter interpreter) {
  // Index 0 is the launcher itself, so a lone "node" says nothing.
  if (args.size() < 2) return std::nullopt;
  NodeState node;
  std::size_t i = 1;
  while (i < args.size()) {
    const std::string_view a = args[i];
    // After "--" the next argument is the script even if it starts with a dash, unless a run task
    // already holds the place. With nothing after it, the loop ends and the final check decides.
    if (a == "--") {
      if (!node.runTask.empty()) return InterpreterEntry::noScript();
      if (i + 1 < args.size()) return InterpreterEntry::script(args[i + 1], i + 1);
      break;
    }
    // Means standard input. It must be caught before the option readers, which would take it for
    // an option without letters.
    if (a == "-") return InterpreterEntry::noScript();

    // Shells also switch options off with a plus sign, as in "+o errexit". A lone "+" is too short
    // and counts as a script name.
    const bool shellPlusOption = interpreter == Interpreter::shell && a.size() >= 2 && a[0] == '+';
    if (!a.starts_with("-") && !shellPlusOption) {
      // Each case returns or continues the outer loop, so below this block the argument is known
      // to be an option. In "deno run -c deno.json s.ts" the word "run" is stepped over, "-c"
      // takes one value, and the script is found at index 4.
      switch (interpreter) {
        case Interpreter::python:
        case Interpreter::ruby:
        case Interpreter::perl:
        case Interpreter::shell:
          return InterpreterEntry::script(a, i);
        case Interpreter::node:
          if (!node.runTask.empty()) return InterpreterEntry::noScript();
          return InterpreterEntry::script(a, i);
        case Interpreter::bun:
          if (a == "run" || a == "x" || a == "exec") {
            ++i;
            continue;
          }
          return InterpreterEntry::script(a, i);
        case Interpreter::deno:
          if (a == "eval") return InterpreterEntry::noScript();
          if (a == "run") {
            ++i;
            continue;
          }
          return InterpreterEntry::script(a, i);
      }
    }

    OptionStep step;
    switch (interpreter) {
      case Interpreter::python:
        step = pythonOption(args, i);
        break;
      case Interpreter::node:
        step = nodeOption(args, i, node);
        break;
      case Interpreter::bun:
        step = bunOption(a);
        break;
      case Interpreter::deno:
        step = denoOption(a);
        break;
      case Interpreter::shell:
        step = shellOption(a);
        break;
      case Interpreter::ruby:
        step = rubyOption(a);
        break;
      case Interpreter::perl:
        step = perlOption(a);
        break;
    }
    if (step.answer) return step.answer;
    if (step.endsWithoutAnswer) return std::nullopt;
    // A value option at the very end moves i past the size, which the loop condition absorbs.
    i += 1 + step.skip;
  }
  // Only Node's reader sets these, so the other launchers fall through to nothing. "node -i" gets
  // here and answers no script.
  if (node.prompt || !node.runTask.empty()) return InterpreterEntry::noScript();
  return std::nullopt;
}

// Tries three forms in turn: a long option, a single option whose name is whole, and a cluster of
// letters. A lone "-" that the lookup does not know yields an empty list.
std::vector<ParsedOption> options(std::string_view argument, const ArityLookup& arity) {
  const std::size_t equals = argument.find('=');
  const std::string_view name = argument.substr(0, equals);
  const std::optional<std::string_view> inlineValue =
      equals == std::string_view::npos ? std::nullopt : std::optional(argument.substr(equals + 1));

  if (argument.starts_with("--")) {
    std::optional<OptionArity> a = arity(name);
    // A negation is accepted only for a boolean: "--no-yolo" is boolean if "--yolo" is, while
    // "--no-model" stays unknown because "--model" takes a value. The name is returned with its
    // "--no-" either way.
    if (!a && name.starts_with("--no-")) {
      const std::string positive = "--" + std::string(name.substr(5));
      if (arity(positive) == OptionArity::boolean) a = OptionArity::boolean;
    }
    return {{std::string(name), inlineValue, a}};
  }
  // Two characters are one option, known or not. A longer name counts as one only if the lookup
  // knows it; otherwise "-mopus" goes on to the cluster loop.
  if (const std::optional<OptionArity> a = arity(name); name.size() == 2 || a) {
    return {{std::string(name), inlineValue, a}};
  }

  // A cluster of one-letter options: booleans go on, the first other letter
  // takes the rest of the argument as its value and ends the cluster.
  std::vector<ParsedOption> out;
  for (std::size_t j = 1; j < argument.size(); ++j) {
    std::string letter{'-', argument[j]};
    const std::optional<OptionArity> a = arity(letter);
    if (a == OptionArity::boolean) {
      out.push_back({std::move(letter), std::nullopt, a});
      continue;
    }
    std::string_view rest = argument.substr(j + 1);
    if (!rest.empty() && rest[0] == '=') rest.remove_prefix(1);
    // An unknown letter gets no value, so the "z" of "-yqz" is dropped instead of being reported
    // as a guess. A known letter at the end also has none, and its arity tells the caller whether
    // one is still due.
    out.push_back({std::move(letter), !rest.empty() && a ? std::optional(rest) : std::nullopt, a});
    break;
  }
  return out;
}

}  // namespace AgentBrandDetection
}  // namespace oskel::engine
