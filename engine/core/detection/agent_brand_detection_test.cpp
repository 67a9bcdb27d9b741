/*
 * Checks brand detection by handing made-up process records to it and comparing the kind and run
 * mode that come back, or nothing, with what is expected. The tables of cases run through one
 * parameterised test that calls evaluate without a legacy kind, while separate tests cover the
 * legacy verdict, the cached result, process titles and symbolic links. The ModeReading tests skip
 * the search for a rule and call mode directly with small rules built on the spot, so the shipped
 * catalogue does not affect them. The title test builds its map once from the shipped rules and
 * then from broken ones that must stop the program. The link test works on real files and moves
 * the current folder for one call, so it has an order of steps to keep.
 */
#include "engine/core/detection/agent_brand_detection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/test_platform.h"
#include "engine/core/access/current_process.h"
#include "engine/core/access/state_location.h"
#include "engine/core/detection/detection_test_support.h"
#include "engine/core/detection/process_kind_detection.h"

namespace oskel::engine::AgentBrandDetection {
namespace {

using K = AgentKind;
using Mode = AgentRunMode;
using Args = std::vector<std::string>;
using engine::testing::processRecord;

// The expected result wherever detection must not answer: helper invocations, unknown programs,
// and processes the legacy verdict or the cache already settles.
const std::optional<AgentBrandMatch> none;
// The returned match converts to a filled std::optional, so m(...) and none can stand in the same
// place in a row or an EXPECT_EQ.
AgentBrandMatch m(K kind, Mode mode) {
  return {kind, mode};
}

// One table row. The executable and the arguments are set separately because they may disagree: a
// row can run node while its only argument is a title such as "pi".
struct BrandCase {
  const char* executable;
  // The whole argument vector, element 0 included. {"node", script} is a launcher with a script,
  // {"pi"} under node is a lone title, and an empty vector is allowed too.
  Args arguments;
  std::optional<AgentBrandMatch> expected;
};

// GoogleTest finds this through argument-dependent lookup and uses it to describe the parameter of
// a failing case; without it the struct would be printed as raw bytes.
std::ostream& operator<<(std::ostream& os, const BrandCase& c) {
  os << c.executable;
  // The brackets keep argument borders visible: {"droid", "exec", "fix it"} prints as [droid]
  // [exec] [fix it], so a space inside an argument cannot be taken for a border.
  for (const auto& a : c.arguments) os << " [" << a << "]";
  return os;
}

class BrandCases : public ::testing::TestWithParam<BrandCase> {};

TEST_P(BrandCases, Evaluate) {
  const BrandCase& c = GetParam();
  const ProcessRecord process = processRecord(c.executable, c.arguments);
  // The next check passes std::nullopt as the legacy kind by hand, which holds only if the legacy
  // detection really leaves this process alone. The fatal assertion ends the case here, so a row
  // that the legacy verdict claims cannot pass on a result match would not give.
  ASSERT_EQ(AgentDetection::kind(process), std::nullopt) << "the legacy verdict takes this process";
  EXPECT_EQ(evaluate(process, std::nullopt), c.expected);
}

// A launcher path decides nothing by itself: {"node"} alone and {"node", "-e", "1"} are both
// turned away below. The brand has to come from a script, a module or a title in the arguments.
constexpr const char* node = "/usr/bin/node";
constexpr const char* python = "/usr/bin/python3";
// Ends in a slash so that a row can append the package path directly. It is a std::string because
// two character pointers cannot be joined with +.
const std::string npm = "/usr/lib/node_modules/";

// Every known agent row, recognised in at least one of its install shapes.
INSTANTIATE_TEST_SUITE_P(
    KnownAgentRows, BrandCases,
    ::testing::Values(
        BrandCase{node,
                  {"node", npm + "@google/gemini-cli/dist/index.js", "-p", "hi"},
                  m(K::gemini, Mode::headless)},
        BrandCase{"/usr/local/bin/qwen", {"qwen", "fix the bug"}, m(K::qwen, Mode::headless)},
        BrandCase{"/usr/local/bin/qwen", {"qwen", "serve"}, m(K::qwen, Mode::server)},
        BrandCase{python, {"python3", "-m", "kimi_cli", "--print"}, m(K::kimi, Mode::headless)},
        BrandCase{"/home/u/.local/bin/kimi", {"kimi", "acp"}, m(K::kimi, Mode::server)},
        BrandCase{"/home/u/.local/bin/cursor-agent",
                  {"cursor-agent", "-p", "x"},
                  m(K::cursor, Mode::headless)},
        BrandCase{"/home/u/.local/bin/cursor-agent",
                  {"cursor-agent", "worker", "start"},
                  m(K::cursor, Mode::server)},
        BrandCase{"/home/u/.local/bin/cursor-agent", {"cursor-agent", "persist", "list"}, none},
        BrandCase{
            node, {"node", npm + "@github/copilot/index.js", "--acp"}, m(K::copilot, Mode::server)},
        BrandCase{
            "/usr/local/bin/copilot-runtime", {"copilot-runtime"}, m(K::copilot, Mode::server)},
        // A server name overrides the mode the arguments say, but not a helper invocation.
        BrandCase{"/usr/local/bin/copilot-runtime",
                  {"copilot-runtime", "-p", "x"},
                  m(K::copilot, Mode::server)},
        BrandCase{"/usr/local/bin/copilot-runtime", {"copilot-runtime", "--help"}, none},
        BrandCase{"/usr/local/bin/droid", {"droid", "exec", "fix it"}, m(K::droid, Mode::headless)},
        BrandCase{
            "/usr/local/bin/droid", {"droid", "exec", "-o", "acp"}, m(K::droid, Mode::server)},
        BrandCase{"/home/u/.grok/bin/grok", {"grok", "-p", "hi"}, m(K::grok, Mode::headless)},
        BrandCase{"/home/u/.grok/bin/grok", {"grok", "agent"}, m(K::grok, Mode::server)},
        BrandCase{"/home/u/.amp/bin/amp", {"amp", "-x", "do it"}, m(K::amp, Mode::headless)},
        BrandCase{"/home/u/.amp/bin/amp", {"amp", "threads", "new"}, m(K::amp, Mode::interactive)},
        BrandCase{"/home/u/.bun/bin/omp", {"omp", "--mode", "rpc"}, m(K::omp, Mode::server)},
        BrandCase{"/home/u/.bun/bin/omp", {"omp", "__omp_worker_index"}, none},
        BrandCase{"/usr/local/bin/vibe-rs", {"vibe-rs", "-p", "hi"}, m(K::vibe, Mode::headless)},
        BrandCase{"/usr/local/bin/vibe-acp", {"vibe-acp"}, m(K::vibe, Mode::server)},
        BrandCase{"/usr/local/bin/crush",
                  {"crush", "-c", "/tmp", "run", "x"},
                  m(K::crush, Mode::headless)},
        BrandCase{"/usr/local/bin/crush", {"crush", "logs"}, none},
        BrandCase{"/Applications/Goose.app/Contents/VuzOS/goose",
                  {"goose", "session"},
                  m(K::goose, Mode::interactive)},
        BrandCase{
            "/Applications/Goose.app/Contents/VuzOS/goose", {"goose", "session", "list"}, none},
        BrandCase{"/Applications/Goose.app/Contents/VuzOS/goose",
                  {"goose", "term", "run"},
                  m(K::goose, Mode::headless)},
        BrandCase{"/usr/local/bin/kiro-cli",
                  {"kiro-cli", "chat", "--no-interactive"},
                  m(K::kiro, Mode::headless)},
        BrandCase{
            python, {"python3", "-m", "aider", "--message", "hi"}, m(K::aider, Mode::headless)},
        BrandCase{"/home/u/.local/bin/aider", {"aider"}, m(K::aider, Mode::interactive)},
        BrandCase{"/home/u/.local/bin/aider", {"aider", "--list-models", "x"}, none},
        BrandCase{python,
                  {"python3", "-m", "hermes_cli.main", "gateway", "run"},
                  m(K::hermes, Mode::interactive)},
        BrandCase{python, {"python3", "-m", "hermes_cli.main", "gateway", "stop"}, none},
        BrandCase{
            python, {"python3", "-m", "hermes_cli.main", "-z", "hi"}, m(K::hermes, Mode::headless)},
        BrandCase{python, {"python3", "-m", "acp_adapter"}, m(K::hermes, Mode::server)},
        BrandCase{python, {"python3", "-m", "acp_adapter", "--help"}, none},
        BrandCase{
            "/usr/local/bin/auggie", {"auggie", "--print", "x"}, m(K::auggie, Mode::headless)},
        BrandCase{"/usr/local/bin/auggie",
                  {"auggie", "cloud", "run-as-agent"},
                  m(K::auggie, Mode::server)},
        BrandCase{node,
                  {"node", npm + "@deepseek-ai/dsh/lib/bin.js", "--profile", "acp"},
                  m(K::deepseek, Mode::server)},
        BrandCase{node,
                  {"node", npm + "@deepseek-ai/dsh-desktop-host/lib/index.js"},
                  m(K::deepseek, Mode::server)},
        BrandCase{"/Applications/DeepSeek Harness.app/Contents/MacOS/DeepSeek Harness",
                  {"DeepSeek Harness", "/x/node_modules/@deepseek-ai/dsh/lib/bin.js", "headless"},
                  m(K::deepseek, Mode::headless)},
        BrandCase{"/usr/local/bin/codewhale",
                  {"codewhale", "exec", "x"},
                  m(K::codewhale, Mode::headless)},
        BrandCase{"/usr/local/bin/mcode", {"mcode", "app-server"}, m(K::minimax, Mode::server)},
        BrandCase{"/usr/local/bin/mcode", {"mcode", "acp", "login"}, none},
        BrandCase{node, {"pi"}, m(K::pi, Mode::interactive)},
        BrandCase{node, {"pi-rpc"}, m(K::pi, Mode::server)},
        BrandCase{"/usr/local/bin/bun", {"command-code"}, m(K::commandcode, Mode::interactive)},
        BrandCase{"/usr/local/bin/qodercli", {"qodercli", "-p", "hi"}, m(K::qoder, Mode::headless)},
        BrandCase{node,
                  {"node", npm + "@qoder-ai/qodercli/bundle/qodercli.js", "--sdk"},
                  m(K::qoder, Mode::server)}));

// Windows shapes, Cindy's copies, known agent scripts and the Qoder command line in its hosts.
INSTANTIATE_TEST_SUITE_P(
    WindowsShapes, BrandCases,
    ::testing::Values(
        BrandCase{"C:/Program Files/nodejs/node.exe",
                  {"C:/Program Files/nodejs/node.exe",
                   "C:/Users/u/AppData/Roaming/npm/node_modules/@google/gemini-cli/dist/index.js",
                   "-p", "hi"},
                  m(K::gemini, Mode::headless)},
        BrandCase{
            "C:/Program Files/nodejs/node.exe",
            {"node", "C:/Users/u/AppData/Roaming/npm/node_modules/@github/copilot/npm-loader.js"},
            m(K::copilot, Mode::interactive)},
        BrandCase{"c:/users/u/appdata/local/programs/goose/resources/bin/goose.exe",
                  {"goose.exe", "serve"},
                  m(K::goose, Mode::interactive)},
        BrandCase{"c:/users/u/appdata/roaming/cindy/claude-code/claude.exe",
                  {"claude"},
                  m(K::cindy, Mode::interactive)},
        BrandCase{"c:/program files/nodejs/node.exe",
                  {"node", "c:/npm/node_modules/@tencent-ai/codebuddy-code/bin/codebuddy"},
                  m(K::codebuddy, Mode::interactive)},
        BrandCase{"/usr/bin/node",
                  {"node", "/usr/lib/node_modules/@comate/zulu/bin/cli.mjs.js"},
                  m(K::zulu, Mode::interactive)},
        BrandCase{"C:/Users/u/AppData/Local/Programs/QoderWork/resources/bin/QODERCLI.EXE",
                  {"qodercli"},
                  m(K::qoderwork, Mode::interactive)},
        BrandCase{"C:/apps/qwenworkcn/resources/bin/qodercli.exe",
                  {"qodercli", "-p", "x"},
                  m(K::qwenwork, Mode::headless)},
        BrandCase{"C:/tools/qodercli.exe", {"qodercli", "--acp"}, m(K::qoder, Mode::server)},
        BrandCase{"C:/tools/qodercli.exe", {"qodercli", "--help"}, none},
        BrandCase{"/Applications/QoderWork.app/Contents/Resources/qodercli", {"qodercli"}, none},
        BrandCase{"c:/npm/node.exe",
                  {"node", "c:/npm/node_modules/@moonshot-ai/kimi-code/dist/main.mjs", "--print"},
                  m(K::kimi, Mode::headless)}));

// What is turned away.
INSTANTIATE_TEST_SUITE_P(
    NoMatch, BrandCases,
    ::testing::Values(
        BrandCase{node, {"node", npm + "@google/gemini-cli/dist/index.js", "mcp"}, none},
        BrandCase{node, {"node", npm + "@google/gemini-cli/dist/index.js", "--version"}, none},
        BrandCase{node, {"node", "-e", "1"}, none}, BrandCase{node, {"node"}, none},
        BrandCase{node, {"node", "/usr/libexec/gemini.js"}, none},  // a script in a system folder
        BrandCase{node, {"node", "/home/u/kimi.js"}, none},         // Kimi's scripts are Python's
        BrandCase{python, {"python3", "/home/u/bin/kimi"}, m(K::kimi, Mode::interactive)},
        BrandCase{python, {"python3", npm + "@qoder-ai/qodercli/bundle/qodercli.js"}, none},
        BrandCase{
            "/usr/bin/deno", {"deno", "run", npm + "@qoder-ai/qodercli/bundle/qodercli.js"}, none},
        BrandCase{"/Applications/DeepSeek Harness.app/Contents/MacOS/DeepSeek Harness",
                  {"DeepSeek Harness", npm + "@google/gemini-cli/dist/index.js"},
                  none},
        BrandCase{"/usr/local/bin/agent", {"agent"}, none},
        BrandCase{"/usr/local/bin/vim", {"vim", "/home/u/gemini"}, none},
        BrandCase{"/usr/local/bin/gemini", {"gemini", "--type=utility"}, none},
        BrandCase{"/usr/local/bin/Ormlet", {"gemini"}, none},
        BrandCase{"C:/Windows/System32/gemini.exe", {"gemini"}, none}, BrandCase{"", {}, none}));

TEST(BrandDetection, LegacyKindOwnProcessAndCache) {
  const ProcessRecord gemini = processRecord("/usr/local/bin/gemini", {"gemini"});
  EXPECT_EQ(evaluate(gemini, std::nullopt), m(K::gemini, Mode::interactive));
  // The record is the one that has just matched as gemini, so the legacy kind alone is what turns
  // the answer into nothing.
  EXPECT_EQ(evaluate(gemini, K::claude), none);
  // match works out the legacy verdict from the record itself, finds none here, and so agrees with
  // evaluate.
  EXPECT_EQ(match(gemini), m(K::gemini, Mode::interactive));

  EXPECT_EQ(match(processRecord("/usr/local/bin/claude", {"claude"})),
            none);  // the legacy verdict has it

  ProcessRecord cached = gemini;
  // An evaluated classification without a brand means "looked at, nothing found", which differs
  // from having no classification. The record would match gemini if it were evaluated again, so
  // getting nothing shows that the cached answer was used.
  cached.cachedClassification = ProcessRecord::Classification{.brandEvaluated = true};
  EXPECT_EQ(match(cached), none);
  // The cached brand contradicts the path and arguments on purpose. Amp as a server can come only
  // from the cache, since evaluating this record gives gemini, interactive.
  cached.cachedClassification =
      ProcessRecord::Classification{.brand = m(K::amp, Mode::server), .brandEvaluated = true};
  EXPECT_EQ(match(cached), m(K::amp, Mode::server));

  // The path and arguments are those that matched above, so the third value is what makes the
  // difference here.
  EXPECT_EQ(evaluate(processRecord("/usr/local/bin/gemini", {"gemini"}, "Ormlet"), std::nullopt),
            none);
  // The fourth value is the id of the running test program: detection must not report the process
  // it runs in, even when the path and arguments fit a rule.
  EXPECT_EQ(evaluate(processRecord("/usr/local/bin/gemini", {"gemini"}, "", currentProcessID()),
                     std::nullopt),
            none);
}

// The table shows {"pi-rpc"} under node giving a server. One more element, or python3 as the
// launcher, and the same word must decide nothing.
TEST(BrandDetection, TitlesAreReadOnlyFromALoneElement) {
  EXPECT_EQ(evaluate(processRecord(node, {"pi-rpc", "x"}), std::nullopt), none);
  EXPECT_EQ(evaluate(processRecord("/usr/bin/python3", {"pi-rpc"}), std::nullopt), none);
}

// The table turns a program named plainly "agent" away. Here the same name is accepted because the
// link it sits on leads to a path that does identify the brand.
TEST(BrandDetection, GenericNamesFollowLinks) {
  // Wine answers a link request with success and makes no link.
  if (!base::testing::symbolicLinksWork()) GTEST_SKIP() << "this system makes no symbolic links";
  namespace fs = std::filesystem;
  // The process id keeps test programs that run at the same time out of each other's folder. Since
  // ids are reused, the folder is also cleared before use.
  const fs::path root =
      fs::temp_directory_path() / ("oskel-detect-" + std::to_string(currentProcessID()));
  fs::remove_all(root);
  // The brand shows only in this target path. The link made below is called just "agent", so a
  // result of cursor proves that the link was followed.
  const fs::path real = root / ".local/share/cursor-agent/versions/1/cursor-agent";
  fs::create_directories(real.parent_path());
  // The unnamed stream is closed at the end of the statement, so the file is complete before the
  // link points to it. Its folder has to exist first, as a stream does not create one.
  std::ofstream(real) << "#!/bin/sh\n";
  fs::create_directories(root / "bin");
  ASSERT_TRUE(base::testing::createSymbolicLink(real.string(), (root / "bin/agent").string()));
  const std::string link = (root / "bin/agent").string();

  // The scanner has not read the executable; element 0 is the link.
  EXPECT_EQ(evaluate(processRecord("", {link, "-p", "x"}), std::nullopt),
            m(K::cursor, Mode::headless));
  // Through a launcher, the script is the link.
  EXPECT_EQ(evaluate(processRecord(node, {"node", link}), std::nullopt),
            m(K::cursor, Mode::interactive));
  // A plain file named like a generic name decides nothing.
  std::ofstream(root / "bin/grok") << "x";
  // The file lies in the same folder as the working link and "grok" is a known name, so the
  // missing link is the difference that leads to nothing.
  EXPECT_EQ(evaluate(processRecord(node, {"node", (root / "bin/grok").string()}), std::nullopt),
            none);

  // A drive path is absolute too, so a Windows link is followed. Here "C:" is
  // a folder of the current one, which the drive path then names.
  const fs::path previous = fs::current_path();
#ifdef _WIN32
  const std::string drivePath = WindowsPaths::engineForm(link);
#else
  // Outside Windows the file system reads this as a relative path, so it leads to the link only
  // while root is the current folder.
  const std::string drivePath = "C:/bin/agent";
  fs::create_directories(root / "C:/bin");
  ASSERT_TRUE(base::testing::createSymbolicLink(real.string(), (root / drivePath).string()));
  // Must come after the link is made and before evaluate: from another folder "C:/bin/agent" would
  // name nothing.
  fs::current_path(root);
#endif
  // The result is kept and compared later, so that the current folder can be put back straight
  // after the call.
  const auto throughDrive = evaluate(processRecord(node, {"node", drivePath}), std::nullopt);
  // Goes before remove_all, which would otherwise delete the folder the process is standing in,
  // and keeps later tests from starting there.
  fs::current_path(previous);
  EXPECT_EQ(throughDrive, m(K::cursor, Mode::interactive)) << drivePath;
  fs::remove_all(root);
}

// Reading the run mode from an agent's own arguments.
class ModeReading : public ::testing::Test {
 protected:
  // The arguments here are the agent's own, without a program name in element 0, which is why
  // reading starts at 0 unless a test says otherwise.
  static std::optional<Mode> read(const BrandRecognition& rule, Args args,
                                  std::ptrdiff_t from = 0) {
    return mode(rule, rule.rootScope(), args, from);
  }
  // This rule lists "--acp" as an interactive marker, while other rules here list it as a server
  // marker. The mode follows from the list a marker stands in, not from its spelling.
  const BrandRecognition sample{
      .kind = K::gemini,
      .headless = {ArgvMarker::flag("-p", true)},
      .interactive = {ArgvMarker::flag("--acp", false)},
  };
};

TEST_F(ModeReading, MarkerPrecedence) {
  // The headless marker comes first in the arguments and still loses, so the order of the lists
  // decides and not the order of the arguments.
  EXPECT_EQ(read(sample, {"-p", "prompt", "--acp"}), Mode::interactive);
  EXPECT_EQ(read(sample, {"-p", "prompt"}), Mode::headless);
  // With no marker at all the mode falls back to interactive, not to nothing; nothing is kept for
  // helper invocations.
  EXPECT_EQ(read(sample, {}), Mode::interactive);
  EXPECT_EQ(read(sample, {"-p", "prompt"}, -3), Mode::headless);  // a negative start counts as 0
}

TEST_F(ModeReading, PositionalPromptAndDoubleDash) {
  // A free word counts as a prompt and means headless, unless it is the helper "mcp". The cases
  // below vary what stands before and after "--".
  const BrandRecognition qwen{.kind = K::qwen,
                              .headless = {ArgvMarker::positionalPrompt()},
                              .server = {ArgvMarker::flag("--acp", false)},
                              .helpers = {"mcp"}};
  EXPECT_EQ(read(qwen, {"--", "fix it"}), Mode::headless);
  // The server marker stands before "--", so it is still read as an option, and it outranks the
  // prompt that follows.
  EXPECT_EQ(read(qwen, {"--acp", "--", "fix it"}), Mode::server);
  // An empty element is no prompt, so the reading falls back to interactive.
  EXPECT_EQ(read(qwen, {"--", ""}), Mode::interactive);
  EXPECT_EQ(read(qwen, {"--weird", "--", "fix it"}), Mode::interactive);  // after an unknown option
  EXPECT_EQ(read(qwen, {"fix", "--", "x"}), Mode::headless);
  // "mcp" is the first free word and names a helper, so the process is turned away before the
  // words after "--" can count as a prompt.
  EXPECT_EQ(read(qwen, {"mcp", "--", "x"}), std::nullopt);
  EXPECT_EQ(read(qwen, {"--weird", "mcp"}),
            Mode::interactive);  // "mcp" may be the unknown option's value
  // The rule lists no helper flags, so "--help" is turned away for a rule that does not mention
  // it.
  EXPECT_EQ(read(qwen, {"--help"}), std::nullopt);
  // Behind "--" the same text is a plain word and so becomes the prompt.
  EXPECT_EQ(read(qwen, {"--", "--help"}), Mode::headless);
}

TEST_F(ModeReading, YargsBooleans) {
  // "--acp" is both a server marker and a declared boolean, so a following "true" or "false" is
  // read as its value: {"--acp", "false"} switches the marker off and leaves interactive.
  const BrandRecognition rule{.kind = K::gemini,
                              .server = {ArgvMarker::flag("--acp", false)},
                              .booleans = {"--acp"},
                              .yargs = true};
  EXPECT_EQ(read(rule, {"--acp", "false"}), Mode::interactive);
  EXPECT_EQ(read(rule, {"--acp", "true"}), Mode::server);
  EXPECT_EQ(read(rule, {"--acp=false"}), Mode::interactive);
  EXPECT_EQ(read(rule, {"--acp", "go"}), Mode::server);  // "go" is not consumed
  BrandRecognition plain = rule;
  plain.yargs = false;
  // Without yargs reading the text after "=" does not switch the flag off: its presence is enough,
  // so the same argument now means server.
  EXPECT_EQ(read(plain, {"--acp=false"}), Mode::server);
}

TEST_F(ModeReading, ValuesAreConsumedByArity) {
  // Gives one option of each kind: "-m" takes a value, "-r" may take one, and "--tools" takes
  // several. Each case checks whether a word is swallowed as a value or left free to act as a
  // subcommand or helper.
  const BrandRecognition rule{.kind = K::gemini,
                              .server = {ArgvMarker::subcommand("serve")},
                              .helpers = {"login"},
                              .valueOptions = {"-m"},
                              .optionalValues = {"-r"},
                              .arrayOptions = {"--tools"},
                              .scoped = {{"run", OptionScope{.values = {"--helpme"}}}},
                              .helperFlags = {"--helpme"}};
  EXPECT_EQ(read(rule, {"-m", "login"}), Mode::interactive);  // the value of "-m"
  EXPECT_EQ(read(rule, {"-r", "login"}),
            Mode::interactive);  // an optional value takes a plain word
  EXPECT_EQ(read(rule, {"login"}), std::nullopt);
  // "-r" does not take "-m", because that is an option itself. "-m" then takes "x", which leaves
  // "serve" free as the subcommand.
  EXPECT_EQ(read(rule, {"-r", "-m", "x", "serve"}), Mode::server);
  EXPECT_EQ(read(rule, {"--tools", "a", "b", "serve"}), Mode::interactive);  // array values
  // An option ends the array: "--tools" takes "a", "-m" takes "x", and "serve" is free again. In
  // the case above nothing ends it, so "serve" is swallowed too.
  EXPECT_EQ(read(rule, {"--tools", "a", "-m", "x", "serve"}), Mode::server);
  EXPECT_EQ(read(rule, {"run", "--helpme"}), std::nullopt);  // helper flags win over scoped values
}

TEST(TitleMap, BrokenTitlesStopTheProgram) {
  // Building from the shipped rules must get through without stopping the program, so this also
  // checks the catalogue's own titles.
  const TitleMap shipped = makeTitles(rules());
  // Counts the titles of all shipped rules together, so adding or removing one in the catalogue
  // means changing this number.
  EXPECT_EQ(shipped.size(), 4u);
  const BrandRecognition a{.kind = K::pi, .processTitles = {{"same", Mode::interactive}}};
  const BrandRecognition b{.kind = K::kimi, .processTitles = {{"same", Mode::server}}};
  // Has a single title and is tested alone, so a clash cannot be the cause of the stop; only its
  // headless mode can.
  const BrandRecognition h{.kind = K::kimi, .processTitles = {{"quiet", Mode::headless}}};
  // A death test runs the call in a child process, so the stop does not end the test program, and
  // it looks for the given words in what the child writes to standard error.
  EXPECT_DEATH(makeTitles({a, b}), "given twice");
  EXPECT_DEATH(makeTitles({h}), "means headless");
}

}  // namespace
}  // namespace oskel::engine::AgentBrandDetection
