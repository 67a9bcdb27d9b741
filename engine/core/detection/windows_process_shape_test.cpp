/*
 * These tests pin how a Windows process is turned into an agent kind and run mode from its
 * executable path and arguments. The first test fixes the order of the shape table, and the
 * parameterised cases then send whole command lines through agentProcess, which reads that table.
 * The remaining tests call the narrower predicates directly: Cindy copies, branded programs that
 * are not engines, host folders, script paths and name parsing. The last one checks how Windows
 * package folders are merged into existing brand data. Paths are written with forward slashes
 * because the matchers expect that form, while letter case is free.
 */
#include "engine/core/detection/windows_process_shape.h"

#include <gtest/gtest.h>

namespace oskel::engine::WindowsProcessShape {
namespace {

using K = AgentKind;
using Mode = AgentRunMode;

// Row order is part of the contract here, because the cases further down refer to rows by number.
// Inserting a row in the middle shifts these indexes and the row numbers in the comments of the
// case list.
TEST(WindowsAgentProcessTable, HoldsThe32ShapesInOrder) {
  const auto& rows = agentProcesses();
  // An ASSERT ends the test at once, so the fixed indexes below cannot read past a shorter table.
  ASSERT_EQ(rows.size(), 32u);
  EXPECT_EQ(rows.front().kind, K::goose);
  EXPECT_EQ(rows[23].kind, K::lobsterai);
  for (std::size_t i = 24; i < 27; ++i) EXPECT_EQ(rows[i].kind, K::antigravity);
  for (std::size_t i = 27; i < 32; ++i) EXPECT_EQ(rows[i].kind, K::mimo);
  EXPECT_EQ(rows[26].needs, TextList{"--hub"});
  EXPECT_EQ(rows[31].folder, "/@mimo-ai/mimocode-windows-");

  // These lists collect row numbers counted from 1, hence the i + 1, to agree with the numbering
  // in the case list. For example, rows[23] appears as 24.
  std::vector<std::size_t> withEntries;
  std::vector<std::size_t> withFirstWords;
  std::vector<std::size_t> withStar;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].entries.empty()) withEntries.push_back(i + 1);
    if (!rows[i].firstWords.empty()) withFirstWords.push_back(i + 1);
    for (const std::string& s : rows[i].stems) {
      // back() needs a non-empty string, so this loop also relies on every stem in the table
      // having at least one character. A row with two star stems would be listed twice.
      if (s.back() == '*') withStar.push_back(i + 1);
    }
  }
  // A new row that uses one of these rarer fields makes its list differ, so the change has to be
  // made here on purpose.
  EXPECT_EQ(withEntries, (std::vector<std::size_t>{4, 5, 22, 24}));
  EXPECT_EQ(withFirstWords, (std::vector<std::size_t>{22}));
  EXPECT_EQ(withStar, (std::vector<std::size_t>{17}));
}

// One command line and its outcome. The arguments include the program name as their first item,
// and an empty expected value means that no row may claim the process.
struct ShapeCase {
  const char* executable;
  std::vector<std::string> arguments;
  std::optional<AgentBrandMatch> expected;
};

class AgentProcessCases : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(AgentProcessCases, Match) {
  const ShapeCase& c = GetParam();
  // The path is added to the failure text because the default name of a parameterised case is just
  // its index.
  EXPECT_EQ(agentProcess(c.executable, c.arguments), c.expected) << c.executable;
}

// An empty match stands for three outcomes in the cases: no row covers the path, a row lacks
// something it needs, or the arguments name a helper command.
const std::optional<AgentBrandMatch> none;
AgentBrandMatch m(K kind, Mode mode) {
  return {kind, mode};
}

// With no arguments after the program name this path gives no match. Adding "serve" makes it an
// interactive goose, so the path alone is not enough for this row.
constexpr const char* goose = "c:/users/u/appdata/local/programs/goose/resources/bin/goose.exe";
// The cases on this path separate words from option values. In "pool acp" the word selects server
// mode, while in "pool --model acp" it is the value of --model and the run stays interactive. In
// "pool acp setup" the two words together name a helper, so nothing matches.
constexpr const char* pool = "c:/users/u/appdata/local/programs/pool/bin/pool.exe";
// Flags rank against each other here: --acp wins over --print, and --help cancels the match even
// after --print. A bare "--" ends the options, so the --acp behind it is plain text and the mode
// stays interactive.
constexpr const char* traex = "c:/tools/traex.exe";
// The two words of a pair must stand next to each other. "github run" is headless, also with
// --verbose in front of it, but "github --verbose run" falls back to the single word "github",
// which gives no match.
constexpr const char* mimo = "c:/users/u/.mimocode/bin/mimo.exe";
constexpr const char* zcode = "c:/apps/zcode/zcode.exe";
// The script path is the second argument in the matching case, followed by "app-server". Without
// that word, or with --version ahead of the script, the result is empty.
constexpr const char* zcodeScript = "c:/apps/zcode/resources/glm/zcode.cjs";

// Each case is independent, so their order does not matter. The goose cases also fix the input
// form: the same path with backslashes fails, while its upper-case spelling with forward slashes
// matches, so callers must convert separators but need not fold case. Where two cases share a path
// and differ in one argument, that argument is what the row decides on.
INSTANTIATE_TEST_SUITE_P(
    Rows, AgentProcessCases,
    ::testing::Values(
        ShapeCase{goose, {"goose.exe"}, none},  // row 1 needs "serve"; no other row covers "goose"
        ShapeCase{goose, {"goose.exe", "serve"}, m(K::goose, Mode::interactive)},
        ShapeCase{"c:\\users\\u\\appdata\\local\\programs\\goose\\resources\\bin\\goose.exe",
                  {"goose.exe", "serve"},
                  none},
        ShapeCase{"C:/Users/U/AppData/Local/Programs/Goose/resources/bin/GOOSE.EXE",
                  {"GOOSE.EXE", "SERVE"},
                  m(K::goose, Mode::interactive)},
        ShapeCase{"c:/npm/node_modules/@kilocode/cli-windows-x64/bin/kilo.exe",
                  {"kilo", "run", "fix it"},
                  m(K::kilo, Mode::headless)},
        ShapeCase{"c:/users/u/.vscode/extensions/kilocode.kilo-code-4.1.0/bin/kilo.exe",
                  {"kilo", "serve"},
                  m(K::kilo, Mode::interactive)},
        ShapeCase{
            "c:/users/u/.vscode/extensions/kilocode.kilo-code-4.1.0/bin/kilo.exe", {"kilo"}, none},
        // Row 19: two-word helpers, "-v" as helper flag, option values.
        ShapeCase{pool, {"pool", "acp"}, m(K::poolside, Mode::server)},
        ShapeCase{pool, {"pool", "acp", "setup"}, none}, ShapeCase{pool, {"pool", "-v"}, none},
        ShapeCase{pool, {"pool", "--model", "acp"}, m(K::poolside, Mode::interactive)},
        ShapeCase{pool, {"pool", "login"}, none},
        ShapeCase{pool, {"pool", "exec", "x"}, m(K::poolside, Mode::headless)},
        // Row 20: option flags, "--" and two-word helpers.
        ShapeCase{traex, {"traex", "--print", "hi"}, m(K::trae, Mode::headless)},
        ShapeCase{traex, {"traex", "--acp", "--print", "x"}, m(K::trae, Mode::server)},
        ShapeCase{traex, {"traex", "--print", "--help"}, none},
        ShapeCase{traex, {"traex", "--", "--acp"}, m(K::trae, Mode::interactive)},
        ShapeCase{traex, {"traex", "review"}, m(K::trae, Mode::headless)},
        ShapeCase{traex, {"traex", "app-server", "daemon"}, none},
        ShapeCase{traex, {"traex", "--print=yes"}, m(K::trae, Mode::headless)},
        // Rows 28 to 32: pairs are tried before words.
        ShapeCase{mimo, {"mimo", "github", "run"}, m(K::mimo, Mode::headless)},
        ShapeCase{mimo, {"mimo", "github"}, none},
        ShapeCase{mimo, {"mimo", "github", "--verbose", "run"}, none},
        ShapeCase{mimo, {"mimo", "--verbose", "github", "run"}, m(K::mimo, Mode::headless)},
        ShapeCase{mimo, {"mimo", "fix the bug"}, m(K::mimo, Mode::interactive)},
        ShapeCase{mimo, {"mimo", "acp"}, m(K::mimo, Mode::server)},
        ShapeCase{"c:/winget/packages/xiaomi.mimocode_1/mimo.exe",
                  {"mimo"},
                  m(K::mimo, Mode::interactive)},
        // Row 27 needs "--hub"; rows 25 and 26 have other folders.
        ShapeCase{"c:/users/u/.gemini/bin/agy.exe", {"agy"}, none},
        ShapeCase{"c:/users/u/.gemini/bin/agy.exe",
                  {"agy", "--hub=x"},
                  m(K::antigravity, Mode::interactive)},
        ShapeCase{"c:/users/u/.gemini/bin/agy.exe",
                  {"agy", "--hub", "-p", "hi"},
                  m(K::antigravity, Mode::headless)},
        ShapeCase{
            "c:/tools/agy/bin/agy.exe", {"agy", "mic-serve"}, m(K::antigravity, Mode::server)},
        ShapeCase{"c:/tools/agy/bin/agy.exe", {"agy", "--bg-updater"}, none},
        // Row 22: the script and a first word it requires.
        ShapeCase{zcode, {"zcode.exe", zcodeScript, "app-server"}, m(K::zcode, Mode::interactive)},
        ShapeCase{zcode, {"zcode.exe", "--version", zcodeScript, "app-server"}, none},
        ShapeCase{zcode, {"zcode.exe", zcodeScript}, none},
        // Row 10: a runtime shipped by an editor's language server.
        ShapeCase{
            "c:/users/u/appdata/roaming/code/aws/toolkits/language-servers/amazonq/1.0/node.exe",
            {"node.exe", "server.js"},
            m(K::amazonq, Mode::interactive)},
        ShapeCase{"c:/program files/nodejs/node.exe", {"node.exe", "server.js"}, none},
        // Row 17: the only star stem.
        ShapeCase{"c:/users/u/appdata/local/programs/muse/muse-bin-x64.exe",
                  {"m", "exec"},
                  m(K::muse, Mode::headless)},
        ShapeCase{"c:/users/u/appdata/local/programs/muse/muse-bin-.exe", {"m"}, none},
        // Rows 4 and 5 share a stem and are told apart by the script.
        ShapeCase{"c:/apps/deepseek harness.exe",
                  {"x", "c:/a/node_modules/@deepseek-ai/dsh-desktop-host/lib/index.js", "web"},
                  m(K::deepseek, Mode::interactive)},
        ShapeCase{"c:/apps/deepseek harness.exe",
                  {"x", "c:/a/node_modules/@deepseek-ai/dsh-desktop-host/lib/cli.js", "web"},
                  m(K::deepseek, Mode::server)},
        ShapeCase{"c:/apps/deepseek harness.exe",
                  {"x", "c:/a/node_modules/@deepseek-ai/dsh-desktop-host/lib/cli.js", "plugin"},
                  none},
        // One shape of each remaining row.
        ShapeCase{"c:/users/u/appdata/local/workbuddy/workbuddy.exe",
                  {"w", "--stdio"},
                  m(K::workbuddy, Mode::interactive)},
        ShapeCase{"c:/tools/opencode-cli.exe", {"o", "serve"}, m(K::opencode, Mode::interactive)},
        ShapeCase{"c:/apps/qoder/resources/app/resources/bin/qoder.exe",
                  {"q"},
                  m(K::qoder, Mode::interactive)},
        ShapeCase{
            "c:/users/u/.lingma/bin/lingma.exe", {"l", "start"}, m(K::lingma, Mode::interactive)},
        ShapeCase{"c:/apps/antigravity/resources/bin/language_server_windows_x64.exe",
                  {"x"},
                  m(K::antigravity, Mode::interactive)},
        ShapeCase{"c:/npm/node_modules/@cline/cli-windows-x64/bin/cline.exe",
                  {"c"},
                  m(K::cline, Mode::interactive)},
        ShapeCase{"c:/users/u/appdata/local/codebuddy/bin/codebuddy.exe",
                  {"c"},
                  m(K::codebuddy, Mode::interactive)},
        ShapeCase{"c:/users/u/.local/share/junie/versions/1/junie.exe",
                  {"j"},
                  m(K::junie, Mode::interactive)},
        ShapeCase{"c:/winget/packages/stepfun.stepcode_x/step.exe",
                  {"s"},
                  m(K::stepcode, Mode::interactive)},
        ShapeCase{"c:/tools/kimi-code-win32-x64.exe", {"k"}, m(K::kimi, Mode::interactive)},
        ShapeCase{"c:/warp/versions/1/warp-tui-stable.exe", {"w"}, m(K::warp, Mode::interactive)},
        ShapeCase{
            "c:/warp/versions/1/warp-tui-stable.exe", {"w", "--set-provider-api-key=k"}, none},
        ShapeCase{"c:/tools/trae-cli/bin/ta.exe", {"ta", "-p", "hi"}, m(K::trae, Mode::headless)},
        ShapeCase{"c:/users/u/.codeartsdoer/installers/bin/codearts.exe",
                  {"c", "serve"},
                  m(K::codearts, Mode::server)},
        ShapeCase{"c:/apps/lobsterai.exe",
                  {"l", "c:/x/dsh-runtime/lib/bin.js", "headless"},
                  m(K::lobsterai, Mode::headless)},
        ShapeCase{
            "c:/apps/lobsterai.exe", {"l", "c:/x/dsh-launcher/launch.mjs", "--dump-config"}, none},
        // Not absolute, or not an ".exe".
        ShapeCase{"/usr/bin/goose", {"goose", "serve"}, none},
        ShapeCase{"c:/x/kilo", {"kilo", "serve"}, none}));

// A codex or claude binary inside a Cindy folder is reported as Cindy and not under its own brand.
// Each binary has its own argument rules.
TEST(CindyAgent, CopiesOfOtherAgentsRunAsCindy) {
  const std::string codex = "c:/users/u/appdata/roaming/cindy/codex-package/bin/codex.exe";
  const std::string claude = "c:/users/u/appdata/roaming/cindy/claude-code/claude.exe";
  const AgentBrandMatch cindy{K::cindy, Mode::interactive};
  using Args = std::vector<std::string>;
  // The codex copy counts with "app-server"; "exec" or no word at all gives nothing.
  EXPECT_EQ(cindyAgent(codex, Args{"codex", "app-server"}), cindy);
  EXPECT_EQ(cindyAgent(codex, Args{"codex", "exec"}), std::nullopt);
  EXPECT_EQ(cindyAgent(codex, Args{"codex"}), std::nullopt);
  EXPECT_EQ(cindyAgent(claude, Args{"claude"}), cindy);
  // Headless use of the claude copy still yields interactive, unlike the -p cases in the table,
  // where the same flag selects headless.
  EXPECT_EQ(cindyAgent(claude, Args{"claude", "-p", "hi"}), cindy);
  EXPECT_EQ(cindyAgent(claude, Args{"claude", "doctor"}), std::nullopt);
  // A helper flag cancels the match even when it comes after a complete prompt.
  EXPECT_EQ(cindyAgent(claude, Args{"claude", "-p", "hi", "--version"}), std::nullopt);
  EXPECT_EQ(cindyAgent("c:/users/u/appdata/roaming/othertool/codex-package/bin/codex.exe",
                       Args{"c", "app-server"}),
            std::nullopt);
  EXPECT_TRUE(isCindyBinary("c:/users/u/appdata/roaming/cindydev/codex-package/bin/codex.exe"));
  // The folder and the file name must belong together: codex-package has to hold codex.exe.
  EXPECT_FALSE(isCindyBinary("c:/users/u/appdata/roaming/cindydev/codex-package/bin/claude.exe"));
  EXPECT_TRUE(isCindyBinary("C:/Users/U/AppData/Roaming/XDT-Maker/claude-code/Claude.EXE"));
}

TEST(WindowsProcessShapePredicates, BrandedNonEngines) {
  EXPECT_TRUE(isBrandedNonEngine(
      "c:/program files/windowsapps/claude_1.0.0.0_x64__abc/app/claude.exe", K::claude));
  // Same package folder as above, but the claude-code folder marks the engine itself, so the path
  // is not excluded.
  EXPECT_FALSE(isBrandedNonEngine(
      "c:/program files/windowsapps/claude_1.0.0.0_x64__abc/claude-code/claude.exe", K::claude));
  EXPECT_TRUE(isBrandedNonEngine("c:/tools/codex/codex-command-runner.exe", K::codex));
  EXPECT_FALSE(isBrandedNonEngine("c:/tools/codex/codex.exe", K::codex));
  // Here the install folder decides, as both devin paths end in the same file name.
  EXPECT_TRUE(isBrandedNonEngine("c:/users/u/appdata/local/programs/devin/devin.exe", K::devin));
  EXPECT_FALSE(isBrandedNonEngine("c:/tools/devin/devin.exe", K::devin));
  // A Cindy path is excluded even for a kind it has nothing to do with, whereas the windowsapps
  // path below is not excluded for gemini.
  EXPECT_TRUE(
      isBrandedNonEngine("c:/users/u/appdata/roaming/cindy/claude-code/claude.exe", K::gemini));
  EXPECT_FALSE(isBrandedNonEngine("c:/program files/windowsapps/claude_1/claude.exe", K::gemini));
}

TEST(WindowsProcessShapePredicates, QoderHostAndNodeScripts) {
  EXPECT_EQ(qoderHost("c:/users/u/appdata/local/programs/qoderwork/resources/bin/qodercli.exe"),
            K::qoderwork);
  EXPECT_EQ(qoderHost("c:/apps/qwenworkcn/resources/bin/qodercli.exe"), K::qwenwork);
  // Without the resources folder the host is not recognised, although the folder name is the same
  // as in the line above.
  EXPECT_EQ(qoderHost("c:/apps/qwenworkcn/bin/qodercli.exe"), std::nullopt);

  EXPECT_TRUE(
      allowsNodeScript("c:/npm/node_modules/@moonshot-ai/kimi-code/dist/main.mjs", K::kimi));
  // The same package under a path without a drive is refused, and so is a kind the package does
  // not belong to.
  EXPECT_FALSE(
      allowsNodeScript("/usr/lib/node_modules/@moonshot-ai/kimi-code/dist/main.mjs", K::kimi));
  EXPECT_FALSE(
      allowsNodeScript("c:/npm/node_modules/@moonshot-ai/kimi-code/dist/main.mjs", K::vibe));
}

TEST(WindowsProcessShapePredicates, PathsAndNames) {
  EXPECT_TRUE(isAbsolute("c:/x"));
  EXPECT_TRUE(isAbsolute("//host/share"));
  // The drive form needs a colon followed by a forward slash. "c:x" is relative to the drive's
  // current folder, and "c:\x" fails because backslashes are not converted here.
  for (const char* p : {"c:x", "c:\\x", "/x", "x/y", ""}) EXPECT_FALSE(isAbsolute(p)) << p;

  // The suffix alone leaves no name, so the result is empty and not an empty string.
  EXPECT_EQ(withoutExe(".exe"), std::nullopt);
  EXPECT_EQ(withoutExe("a.exe"), "a");
  // The suffix is compared without regard to case, but the name keeps its own spelling; stem is
  // the one that lowers it.
  EXPECT_EQ(withoutExe("A.ExE"), "A");
  EXPECT_EQ(withoutExe("a.exe "), std::nullopt);

  EXPECT_EQ(stem("c:/Tools/Kilo/KILO.EXE"), "kilo");
  EXPECT_EQ(stem("c:/x/deepseek harness.exe"), "deepseek harness");
  EXPECT_EQ(stem("c:/x/.exe"), std::nullopt);
  EXPECT_EQ(stem("c:/x/kilo"), std::nullopt);
  EXPECT_EQ(stem("c:/x/kilo.exe/"), "kilo");  // empty pieces are dropped

  EXPECT_TRUE(isAgentStem("muse-bin-x64"));
  // The star of a stem must stand for at least one character, so "muse-bin-" fails and
  // "muse-bin-x64" passes.
  EXPECT_FALSE(isAgentStem("muse-bin-"));
  EXPECT_TRUE(isAgentStem("deepseek harness"));
  EXPECT_FALSE(isAgentStem("notepad"));
}

TEST(WindowsProcessShapePredicates, HermesGatewayRun) {
  using Args = std::vector<std::string>;
  EXPECT_TRUE(isHermesGatewayRun(Args{"--profile", "work", "gateway", "run", "--verbose"}));
  EXPECT_TRUE(isHermesGatewayRun(Args{"Gateway", "RUN"}));
  // Here -p takes "gateway" as its value, which leaves "run" without the word that must precede
  // it. In the first case --profile takes "work" the same way, and the pair stays intact.
  EXPECT_FALSE(isHermesGatewayRun(Args{"-p", "gateway", "run"}));
  EXPECT_FALSE(isHermesGatewayRun(Args{"gateway"}));
  EXPECT_FALSE(isHermesGatewayRun(Args{}));
}

TEST(WindowsProcessShapePredicates, SystemFolderFromTheEnvironment) {
  // Unset in tests, so the default folder applies.
  ASSERT_EQ(systemPrefixBytes().size(), 1u);
  // The trailing slash ends the prefix at a folder boundary, so a path such as c:/windows-old/x
  // does not begin with it.
  EXPECT_EQ(systemPrefixBytes()[0], "c:/windows/");
}

TEST(AddingWindowsShapes, AppendsToExistingPackagesAndLeavesOtherKindsAlone) {
  // Three starting points are merged: a package that gains an entry, a kind that stays as it is,
  // and a kind without any package.
  BrandRecognition vibe{.kind = K::vibe, .packages = {{"/mistral-vibe/", {"bin/vibe"}}}};
  BrandRecognition crush{.kind = K::crush, .packages = {{"/@charmland/crush/", {"run-crush.js"}}}};
  BrandRecognition goose{.kind = K::goose};
  const std::vector<BrandRecognition> out = adding({vibe, crush, goose});
  ASSERT_EQ(out.size(), 3u);
  // The existing entry stays first and the new one follows it, since the lists are compared in
  // order.
  EXPECT_EQ(out[0].packages.at("/mistral-vibe/"), (TextList{"bin/vibe", "scripts/vibe"}));
  EXPECT_EQ(out[1], crush);
  EXPECT_EQ(out[2].packages.size(), 3u);
  EXPECT_EQ(out[2].packages.at("/appdata/local/programs/goose/"), TextList{"resources/bin/goose"});
}

}  // namespace
}  // namespace oskel::engine::WindowsProcessShape
