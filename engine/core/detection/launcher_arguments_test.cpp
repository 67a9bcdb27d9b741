/*
 * Checks the reading of launcher command lines, launcher names, letter clusters and single option
 * arguments against fixed answers. The command lines are table rows fed to one parameterised test,
 * which compares presence first and then kind, text and index. The other tests call the helpers
 * directly, with a small letter table and a sample arity lookup in place of real ones.
 */
#include "engine/core/detection/launcher_arguments.h"

#include <gtest/gtest.h>

namespace oskel::engine::AgentBrandDetection {
namespace {

using I = Interpreter;
using E = InterpreterEntry;

// The expected entry holds a string_view, so its text must outlive the table; the rows use string
// literals, which last for the whole run.
struct EntryCase {
  I interpreter;
  std::vector<std::string> arguments;
  std::optional<InterpreterEntry> expected;
};

// Brackets around each argument keep "a b" apart from "a" and "b" in a failure message.
std::string describe(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += "[" + a + "]";
  return out;
}

class InterpreterEntryCases : public ::testing::TestWithParam<EntryCase> {};

TEST_P(InterpreterEntryCases, Reads) {
  const EntryCase& c = GetParam();
  const auto entry = interpreterEntry(c.arguments, c.interpreter);
  // A mismatch here does not stop the test, so the block below needs its own guard before it reads
  // either entry.
  EXPECT_EQ(entry.has_value(), c.expected.has_value()) << describe(c.arguments);
  if (entry && c.expected) {
    EXPECT_EQ(entry->kind, c.expected->kind) << describe(c.arguments);
    EXPECT_EQ(entry->text, c.expected->text) << describe(c.arguments);
    EXPECT_EQ(entry->index, c.expected->index) << describe(c.arguments);
  }
}

// "Nothing" means that the command line does not say what runs; "noScript" means that it rules a
// script out. The rows rely on the two being different.
const std::optional<InterpreterEntry> nothing;
const InterpreterEntry noScript = E::noScript();
InterpreterEntry script(std::string_view p, std::size_t i) {
  return E::script(p, i);
}

// Near pairs show what decides. "-i" alone is a prompt, but with "s.js" after it the script wins.
// "--inspect_port 9229" takes a value and moves the script to index 3, while the "=" form leaves
// it at 2. "--title x" uses up "x", so no script remains. A run task keeps its no-script answer
// even when "--" and a file follow.
INSTANTIATE_TEST_SUITE_P(
    Node, InterpreterEntryCases,
    ::testing::Values(
        EntryCase{I::node, {"node"}, nothing}, EntryCase{I::node, {"node", "-i"}, noScript},
        EntryCase{I::node, {"node", "-i", "s.js"}, script("s.js", 2)},
        EntryCase{I::node, {"node", "--check", "s.js"}, noScript},
        EntryCase{I::node, {"node", "--eval=1"}, noScript},
        EntryCase{I::node, {"node", "-e", "code"}, noScript},
        EntryCase{I::node, {"node", "-pe", "code"}, noScript},
        EntryCase{I::node, {"node", "-r", "mod", "s.js", "-p"}, script("s.js", 3)},
        EntryCase{I::node, {"node", "--inspect_port", "9229", "s.js"}, script("s.js", 3)},
        EntryCase{I::node, {"node", "--inspect-port=9229", "s.js"}, script("s.js", 2)},
        EntryCase{I::node, {"node", "--run", "build"}, noScript},
        EntryCase{I::node, {"node", "--run=build", "--", "s.js"}, noScript},
        EntryCase{I::node, {"node", "--no-warnings", "s.js"}, script("s.js", 2)},
        EntryCase{I::node, {"node", "--", "s.js"}, script("s.js", 2)},
        EntryCase{I::node, {"node", "--"}, nothing}, EntryCase{I::node, {"node", "-"}, noScript},
        EntryCase{I::node, {"node", "--title", "x"}, nothing},
        // A Windows install: argument vectors carry "/" in place of "\".
        EntryCase{
            I::node,
            {"C:/Program Files/nodejs/node.exe",
             "C:/Users/u/AppData/Roaming/npm/node_modules/@google/gemini-cli/dist/index.js", "-p"},
            script("C:/Users/u/AppData/Roaming/npm/node_modules/@google/gemini-cli/dist/index.js",
                   1)}));

// The index matters as much as the text. "-m hermes_cli.main" puts the module at 2 and the
// attached form at 1, and the agent's arguments are read from there. "-W ignore" against
// "-Wignore" and "-I /lib" against "-I/lib" check that a value is skipped only when it stands
// apart. "-W:deprecated" and "-d:Trace" must claim no further argument, and "-l0777" must not lose
// its digits to other letters.
INSTANTIATE_TEST_SUITE_P(
    OtherLaunchers, InterpreterEntryCases,
    ::testing::Values(
        EntryCase{I::bun, {"bun", "run", "s.ts"}, script("s.ts", 2)},
        EntryCase{I::bun, {"bun", "x", "s.ts"}, script("s.ts", 2)},
        EntryCase{I::bun, {"bun", "-e", "code"}, noScript},
        EntryCase{I::bun, {"bun", "--print=1"}, noScript},
        EntryCase{I::bun, {"bun", "--cwd", "/tmp", "s.ts"}, script("s.ts", 3)},
        EntryCase{I::bun, {"bun", "-r", "m", "s.ts"}, script("s.ts", 3)},
        EntryCase{I::deno, {"deno", "run", "-c", "deno.json", "s.ts"}, script("s.ts", 4)},
        EntryCase{I::deno, {"deno", "eval", "code"}, noScript},
        EntryCase{I::python, {"python3", "-m", "hermes_cli.main"}, E::module("hermes_cli.main", 2)},
        EntryCase{I::python, {"python3", "-mhermes_cli.main"}, E::module("hermes_cli.main", 1)},
        EntryCase{I::python, {"python3", "-m"}, nothing},
        EntryCase{I::python, {"python3", "-Wignore", "s.py"}, script("s.py", 2)},
        EntryCase{I::python, {"python3", "-W", "ignore", "s.py"}, script("s.py", 3)},
        EntryCase{I::python, {"python3", "-c", "code"}, noScript},
        EntryCase{I::python, {"python3", "-um", "aider"}, E::module("aider", 2)},
        EntryCase{
            I::python, {"python3", "--check-hash-based-pycs", "always", "s.py"}, script("s.py", 3)},
        EntryCase{I::shell, {"sh", "-o", "errexit", "s.sh"}, script("s.sh", 3)},
        EntryCase{I::shell, {"bash", "+o", "errexit", "s.sh"}, script("s.sh", 3)},
        EntryCase{I::shell, {"bash", "-c", "echo"}, noScript},
        EntryCase{I::shell, {"bash", "-"}, noScript},
        EntryCase{I::shell, {"bash", "--rcfile", "rc", "s.sh"}, script("s.sh", 3)},
        EntryCase{I::ruby, {"ruby", "-W0", "-I/lib", "s.rb"}, script("s.rb", 3)},
        EntryCase{I::ruby, {"ruby", "-I", "/lib", "s.rb"}, script("s.rb", 3)},
        EntryCase{I::ruby, {"ruby", "-W:deprecated", "s.rb"}, script("s.rb", 2)},
        EntryCase{I::ruby, {"ruby", "-e", "code"}, noScript},
        EntryCase{I::ruby, {"ruby", "--encoding", "utf-8", "s.rb"}, script("s.rb", 3)},
        EntryCase{I::perl, {"perl", "-d:Trace", "s.pl"}, script("s.pl", 2)},
        EntryCase{I::perl, {"perl", "-l0777", "s.pl"}, script("s.pl", 2)},
        EntryCase{I::perl, {"perl", "-E", "say 1"}, noScript},
        EntryCase{I::perl, {"perl", "-I", "lib", "s.pl"}, script("s.pl", 3)}));

TEST(LauncherNames, InterpretersAndTheirKinds) {
  // Covers letter case, a doubled ending, and Python names with a version or a suffix.
  for (const char* yes : {"node", "node.exe", "NODE.EXE", "node.exe.exe", "python3.12.exe",
                          "Python3.12", "pythonw", "bunx", "dash"}) {
    EXPECT_TRUE(AgentDetection::isInterpreter(yes)) << yes;
  }
  // "nodejs22" passes the first-letter filter but equals no listed name, as only Python may carry
  // a suffix. "pwsh" also passes that filter and fails later.
  for (const char* no : {"nodejs22", "pwsh", "fish", "", ".exe", "nod"}) {
    EXPECT_FALSE(AgentDetection::isInterpreter(no)) << no;
  }
  EXPECT_EQ(interpreterOf("PYTHON3.EXE"), I::python);
  EXPECT_EQ(interpreterOf("NODE.EXE"), I::node);
  EXPECT_EQ(interpreterOf("bunx"), I::bun);
  EXPECT_EQ(interpreterOf("zsh"), I::shell);
  EXPECT_EQ(interpreterOf("perl.exe"), I::perl);
  EXPECT_EQ(interpreterOf("pwsh"), std::nullopt);
  // A doubled ending names the same launcher as a single one, not some other.
  EXPECT_EQ(interpreterOf("node.exe.exe"), I::node);
  EXPECT_EQ(interpreterOf("Ruby.EXE.exe"), I::ruby);
}

TEST(ShortClusters, CountTheValuesTheLettersTake) {
  const LetterTable table{{'o', ShortLetter::of(ShortLetter::Case::next)},
                          {'c', ShortLetter::of(ShortLetter::Case::code)},
                          {'r', ShortLetter::of(ShortLetter::Case::valueOrNext)},
                          {'K', ShortLetter::of(ShortLetter::Case::oneCharacter)}};
  // Each "o" claims one following argument and lets the scan go on.
  EXPECT_EQ(shortCluster("-oo", table), 2u);
  EXPECT_EQ(shortCluster("-or", table), 2u);
  // "x" is the value of "r", so no following argument is needed.
  EXPECT_EQ(shortCluster("-rx", table), 0u);
  // The unknown "x" is passed over and "o" is counted, but "c" then discards the count.
  EXPECT_EQ(shortCluster("-xoc", table), std::nullopt);
  EXPECT_EQ(shortCluster("-Kco", table), 1u);  // "c" is K's value
  EXPECT_EQ(shortCluster("-K", table), 0u);
}

// "-y" and "-d" are boolean so that clusters can continue past them, and "-m" takes a value so
// that it ends one. Letters not named here, such as "q", stand for unknown options.
std::optional<OptionArity> sampleArity(std::string_view name) {
  if (name == "--model" || name == "-m") return OptionArity::required;
  if (name == "-y" || name == "-d" || name == "--yolo") return OptionArity::boolean;
  if (name == "--tools") return OptionArity::array;
  return std::nullopt;
}

TEST(OptionParsing, SplitsOneArgumentIntoOptions) {
  using P = ParsedOption;
  EXPECT_EQ(options("--model=opus", sampleArity),
            (std::vector<P>{{"--model", "opus", OptionArity::required}}));
  // The attached value and the "=" form below must give the same result, although the first goes
  // through the cluster loop and the second is split at the "=".
  EXPECT_EQ(options("-mopus", sampleArity),
            (std::vector<P>{{"-m", "opus", OptionArity::required}}));
  EXPECT_EQ(options("-m=opus", sampleArity),
            (std::vector<P>{{"-m", "opus", OptionArity::required}}));
  EXPECT_EQ(options("-yd", sampleArity),
            (std::vector<P>{{"-y", std::nullopt, OptionArity::boolean},
                            {"-d", std::nullopt, OptionArity::boolean}}));
  // "-m" ends the argument without a value, but its required arity is still reported, so a caller
  // can look to the next argument.
  EXPECT_EQ(options("-ym", sampleArity),
            (std::vector<P>{{"-y", std::nullopt, OptionArity::boolean},
                            {"-m", std::nullopt, OptionArity::required}}));
  // The first unknown letter is reported and ends the cluster; "z" appears nowhere in the result.
  EXPECT_EQ(options("-yqz", sampleArity),
            (std::vector<P>{{"-y", std::nullopt, OptionArity::boolean},
                            {"-q", std::nullopt, std::nullopt}}));
  EXPECT_EQ(options("--no-yolo", sampleArity),
            (std::vector<P>{{"--no-yolo", std::nullopt, OptionArity::boolean}}));
  // "--model" is known but not boolean, so its negation keeps an empty arity.
  EXPECT_EQ(options("--no-model", sampleArity),
            (std::vector<P>{{"--no-model", std::nullopt, std::nullopt}}));
  EXPECT_EQ(options("-x", sampleArity), (std::vector<P>{{"-x", std::nullopt, std::nullopt}}));
}

}  // namespace
}  // namespace oskel::engine::AgentBrandDetection
