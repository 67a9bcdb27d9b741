/*
 * Checks the process verdict with tables of executable, arguments and expected kind, all run
 * through one parameterized test, and then calls the smaller functions directly. The tables cover
 * helper subcommands, helper processes and the engine's own program, and agents started through an
 * interpreter. Records are built in memory by processRecord, so no agent needs to be installed.
 * Cached verdicts and the process's own id need changes to the record that a table row cannot
 * express, so they have a separate test.
 */
#include "engine/core/detection/process_kind_detection.h"

#include <gtest/gtest.h>

#include "engine/core/access/current_process.h"
#include "engine/core/detection/detection_test_support.h"

namespace oskel::engine::AgentDetection {
namespace {

using K = AgentKind;
using testing::processRecord;
using Args = std::vector<std::string>;

// The last component is a version number, so the brand has to be recognized from the folders above
// it.
constexpr const char* claudeInstall = "/home/u/.local/share/claude/versions/1.0.30";
constexpr const char* codexInstall = "/home/u/.npm/lib/node_modules/@openai/codex/bin/codex";

// The empty default name carries neither a helper token nor the engine's own name, so the
// executable and arguments decide unless a row sets it.
struct KindCase {
  const char* executable;
  Args arguments;
  std::optional<AgentKind> expected;
  const char* name = "";
};

class KindCases : public ::testing::TestWithParam<KindCase> {};

TEST_P(KindCases, Verdict) {
  const KindCase& c = GetParam();
  EXPECT_EQ(kind(processRecord(c.executable, c.arguments, c.name)), c.expected) << c.executable;
}

// Stands for "no agent" in the expected column.
const std::optional<AgentKind> none;

// The option rows come in contrasting forms. In "--model opus doctor" the option takes "opus", so
// "doctor" is the first positional and the verdict is nothing. In "-p hello" the option takes
// "hello", no positional is left, and the process stays claude.
INSTANTIATE_TEST_SUITE_P(
    HelperSubcommands, KindCases,
    ::testing::Values(KindCase{claudeInstall, {"claude", "doctor"}, none},
                      KindCase{claudeInstall, {"claude", "--model", "opus", "doctor"}, none},
                      KindCase{claudeInstall, {"claude", "--model=opus", "chat"}, K::claude},
                      KindCase{claudeInstall, {"claude", "-p", "hello"}, K::claude},
                      KindCase{claudeInstall, {"claude", "DOCTOR"}, none},
                      KindCase{claudeInstall, {}, K::claude},
                      KindCase{codexInstall, {"codex", "exec", "fix it"}, K::codex},
                      KindCase{codexInstall, {"codex", "login"}, none},
                      KindCase{"/usr/local/bin/opencode", {"opencode", "upgrade"}, none},
                      KindCase{"/usr/local/bin/devin", {"devin", "--", "login"}, none}));

// "--type=" counts in either case but not after "--". The engine's own name is compared exactly,
// so "Ormlet" is excluded while "ormlet" leaves the claude verdict standing.
INSTANTIATE_TEST_SUITE_P(
    HelpersAndOwnProgram, KindCases,
    ::testing::Values(
        KindCase{claudeInstall, {"claude", "--type=renderer"}, none},
        KindCase{claudeInstall, {"claude", "--", "--type=renderer"}, K::claude},
        KindCase{claudeInstall, {"claude", "--TYPE=gpu-process"}, none},
        KindCase{"/Applications/Claude.app/Contents/Frameworks/x/claude", {"claude"}, none},
        KindCase{"/opt/claude/claude", {"claude"}, none, "Claude Helper (Renderer)"},
        KindCase{"/opt/x/Ormlet", {"claude"}, none},
        KindCase{"/opt/claude/claude", {"claude"}, none, "Ormlet"},
        KindCase{"/opt/claude/claude", {"claude"}, K::claude, "ormlet"},
        KindCase{"/System/Library/claude", {"claude"}, none}));

// For the script rows the folders matter: "index.js" under "node_modules/codex" is codex, while
// under "projects/claude" it is nothing, as "projects" is neither an infrastructure folder nor an
// "@" scope. The two "login" and "exec" rows share one script and differ in the word after it,
// which shows that the search for a subcommand starts behind the script.
INSTANTIATE_TEST_SUITE_P(
    Launchers, KindCases,
    ::testing::Values(
        KindCase{"/usr/bin/node",
                 {"node", "/u/lib/node_modules/@anthropic-ai/claude-code/cli.js"},
                 K::claude},
        KindCase{"/usr/bin/node", {"node", "/u/lib/node_modules/codex/index.js"}, K::codex},
        KindCase{"/usr/bin/node", {"node", "/u/projects/claude/index.js"}, none},
        KindCase{"/usr/bin/node", {"node", "/u/lib/node_modules/@acme/claude/main.js"}, K::claude},
        KindCase{"/usr/bin/node", {"node", "/u/x/claude-tools/cli.js"}, K::claude},
        KindCase{"/usr/bin/node", {"node", "/u/x/.claude.js"}, K::claude},
        KindCase{"/usr/bin/node",
                 {"node", "/u/lib/node_modules/@openai/codex/bin/codex.js", "login"},
                 none},
        KindCase{"/usr/bin/node",
                 {"node", "/u/lib/node_modules/@openai/codex/bin/codex.js", "exec"},
                 K::codex},
        KindCase{"/usr/bin/node", {"node", "-e", "require('claude')"}, none},
        KindCase{"/usr/bin/node", {"node"}, none},
        KindCase{"/usr/bin/node", {"node", "/usr/libexec/claude.js"}, none},
        KindCase{"/usr/bin/python3", {"python3", "-m", "claude"}, none},
        KindCase{"/usr/bin/pwsh", {"pwsh", "/u/claude.ps1"}, none},
        // A script written with backslashes is one single component here.
        KindCase{"/usr/bin/node",
                 {"node",
                  "C:\\Users\\u\\AppData\\Roaming\\npm\\node_modules\\@anthropic-ai\\claude-"
                  "code\\cli.js"},
                 none},
        // The same install as the scanner hands it over, with "/".
        KindCase{"C:/Program Files/nodejs/node.exe",
                 {"C:/Program Files/nodejs/node.exe",
                  "C:/Users/u/AppData/Roaming/npm/node_modules/@anthropic-ai/claude-code/cli.js"},
                 K::claude},
        // No executable read yet: element 0 decides.
        KindCase{"", {"node", "/u/lib/node_modules/@anthropic-ai/claude-code/cli.js"}, K::claude},
        KindCase{"", {"/home/u/.local/share/claude/versions/1.0.30", "-p", "x"}, K::claude},
        KindCase{"", {}, none},
        // A runtime inside an agent's package: the executable's own install decides.
        KindCase{"/u/node_modules/@openai/codex/vendor/node", {"node", "/u/x/claude.js"}, K::codex},
        KindCase{"/u/node_modules/@openai/codex/vendor/node", {"node", "-e", "1"}, none}));

TEST(ProcessKind, OwnProcessAndCachedVerdicts) {
  // The path and arguments alone would give claude; the current process id is what turns the
  // verdict into nothing.
  ProcessRecord own = processRecord(claudeInstall, {"claude"}, "", currentProcessID());
  EXPECT_EQ(kind(own), std::nullopt);

  ProcessRecord cachedNone = processRecord("/usr/local/bin/claude", {"claude"});
  // A classification that is present but has no kind must be honoured, not taken for a missing
  // one; otherwise this path would be classified afresh.
  cachedNone.cachedClassification = ProcessRecord::Classification{};
  EXPECT_EQ(kind(cachedNone), std::nullopt);

  ProcessRecord cachedCodex = processRecord("/usr/bin/true", {});
  // The cached kind comes back although nothing in the path or the empty arguments points to
  // codex.
  cachedCodex.cachedClassification = ProcessRecord::Classification{.kind = K::codex};
  EXPECT_EQ(kind(cachedCodex), K::codex);
}

TEST(ProcessKind, FirstPositionalSkipsOptionValues) {
  // "-m" consumes "opus", so the scan goes on to "run".
  EXPECT_EQ(firstPositional(Args{"x", "-m", "opus", "run"}, 1), "run");
  EXPECT_EQ(firstPositional(Args{"x", "--", "run"}, 1), "run");
  EXPECT_EQ(firstPositional(Args{"x", "-", "run"}, 1), "run");
  // A value option at the very end has nothing to consume, and the scan ends without a positional.
  EXPECT_EQ(firstPositional(Args{"x", "-m"}, 1), std::nullopt);
  EXPECT_EQ(firstPositional(Args{"x"}, 5), std::nullopt);
  // No subcommands are listed for this token, so even "login" is not a helper invocation.
  EXPECT_FALSE(isHelperInvocation("gemini", Args{"gemini", "login"}, 1));
}

TEST(ProcessKind, ScriptShapes) {
  // Lower-casing gives "claude-code.mjs", whose stem "claude-code" is the token followed by "-".
  EXPECT_TRUE(scriptLooksLike("/x/Claude-Code.MJS", "claude"));
  EXPECT_FALSE(scriptLooksLike("", "claude"));
  EXPECT_TRUE(
      scriptLooksLike("/x/codex.bin/clipboard.js", "codex"));  // any entry-like base name counts
  // The folder matches, but "other.js" has no entry-like name, so the folders are not consulted.
  EXPECT_FALSE(scriptLooksLike("/x/codex/other.js", "codex"));
  // The bare "opencode" folder needs support from its parent: "x" gives none, while "src" in the
  // next check is an infrastructure folder.
  EXPECT_EQ(scriptKind("/x/opencode/server.ts"), std::nullopt);
  EXPECT_EQ(scriptKind("/x/src/opencode/server.ts"), K::opencode);
}

}  // namespace
}  // namespace oskel::engine::AgentDetection
