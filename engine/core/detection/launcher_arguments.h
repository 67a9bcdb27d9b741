#pragma once
// Reading a launcher's command line (node, bun, deno, Python, a POSIX shell,
// ruby, perl) the way the launcher itself would, just far enough to learn
// which script or module it runs and where the agent's own arguments begin,
// or that it runs no script at all. Also the splitter of one option argument
// of an agent's own command line.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/detection/brand_recognition.h"

namespace oskel::engine {

namespace AgentDetection {
// The name (a whole text or a part of one) names a launcher program: after
// any number of trailing ".exe" endings, "node", "nodejs", "deno", "bun",
// "bunx", "sh", "bash", "zsh", "dash", "ruby", "perl" or anything starting
// with "python", letter case ignored.
bool isInterpreter(std::string_view name);
}  // namespace AgentDetection

namespace AgentBrandDetection {

enum class Interpreter { python, node, bun, deno, shell, ruby, perl };

// The launcher named by a program name; nothing when it names none.
std::optional<Interpreter> interpreterOf(std::string_view name);

// What a launcher command line runs. `text` views the argument vector it
// was read from.
struct InterpreterEntry {
  enum class Case { script, module, noScript };
  Case kind = Case::noScript;
  std::string_view text;  // script path or module name
  std::size_t index = 0;  // where it stands; the agent's own arguments follow

  static InterpreterEntry script(std::string_view path, std::size_t index) {
    return {Case::script, path, index};
  }
  static InterpreterEntry module(std::string_view name, std::size_t index) {
    return {Case::module, name, index};
  }
  static InterpreterEntry noScript() { return {}; }
  bool operator==(const InterpreterEntry&) const = default;
};

// Nothing when the command line does not say.
std::optional<InterpreterEntry> interpreterEntry(std::span<const std::string> arguments,
                                                 Interpreter interpreter);

// How one letter of a short-option cluster behaves.
struct ShortLetter {
  enum class Case {
    digits,
    code,
    valueOrNext,
    attached,
    next,
    oneCharacter,
    rubyWarning,
    perlDebugger
  };
  Case kind = Case::next;
  int count = 0;  // digits only

  static constexpr ShortLetter digits(int count) { return {Case::digits, count}; }
  static constexpr ShortLetter of(Case kind) { return {kind, 0}; }
};

using LetterTable = std::map<char, ShortLetter>;

// How many following arguments the cluster's options consume; nothing when
// a letter says the program text is on the command line.
std::optional<std::size_t> shortCluster(std::string_view argument, const LetterTable& letters);

struct ParsedOption {
  std::string name;  // as typed, up to any "="
  std::optional<std::string_view> inlineValue;
  std::optional<OptionArity> arity;  // nothing: unknown to the lookup
  bool operator==(const ParsedOption&) const = default;
};

using ArityLookup = std::function<std::optional<OptionArity>(std::string_view)>;

// The options one argument (starting with "-") holds. Inline values view `argument`.
std::vector<ParsedOption> options(std::string_view argument, const ArityLookup& arity);

}  // namespace AgentBrandDetection
}  // namespace oskel::engine
