/*
 * Assembles the table of Windows process shapes that the shape matcher walks from top to bottom.
 * Rows that stand alone are written out, while two products with several install folders get their
 * rows from a loop over one shared command-line description. buildTable joins the three parts in a
 * fixed order, and agentProcesses builds the result once and shares it by reference. Order
 * matters, since the first row that yields a match or a helper invocation ends the search.
 */
#include "engine/core/detection/windows_agent_process_table.h"

namespace oskel::engine::WindowsProcessShape {
namespace {

using K = AgentKind;

// A row is skipped when its stem, folder, needs, entries or first word do not fit, so two rows may
// share a stem: "deepseek harness" running lib/index.js fits row 4, and running lib/cli.js falls
// through to row 5. A folder fragment without a trailing slash also covers longer names, so
// "/kilocode.kilo-code-" fits whatever follows the last dash. An option that takes a value belongs
// in values even when it is also a flag: in row 21 "-p update" is a headless run because "update"
// is swallowed, whereas a bare "update" is a helper.
std::vector<AgentProcess> literalRows() {
  // Two-word commands are looked up before one-word ones, so in row 19 "acp setup" is a helper
  // while "acp" alone is a server run. Designated initializers must follow the field order of
  // AgentProcess, and lists left out stay empty.
  return {
      // 1
      {.kind = K::goose,
       .folder = "/appdata/local/programs/goose/resources/bin/",
       .stems = {"goose"},
       .needs = {"serve"}},
      // 2
      {.kind = K::workbuddy, .folder = "/workbuddy", .stems = {"workbuddy"}, .needs = {"--stdio"}},
      // 3
      {.kind = K::opencode, .folder = "", .stems = {"opencode-cli"}, .needs = {"serve"}},
      // 4
      {.kind = K::deepseek,
       .folder = "",
       .stems = {"deepseek harness"},
       .entries = {"/@deepseek-ai/dsh-desktop-host/lib/index.js"}},
      // 5
      {.kind = K::deepseek,
       .folder = "",
       .stems = {"deepseek harness"},
       .headless = {"headless"},
       .entries = {"/@deepseek-ai/dsh-desktop-host/lib/cli.js"},
       .server = {"acp", "sdk", "sdk-minimal", "web"},
       .helpers = {"plugin"}},
      // 6
      {.kind = K::qoder, .folder = "/resources/app/resources/bin/", .stems = {"qoder"}},
      // 7
      {.kind = K::kilo, .folder = "/kilocode.kilo-code-", .stems = {"kilo"}, .needs = {"serve"}},
      // 8
      {.kind = K::lingma, .folder = "/.lingma/bin/", .stems = {"lingma"}, .needs = {"start"}},
      // 9
      {.kind = K::antigravity,
       .folder = "/antigravity",
       .stems = {"language_server_windows_x64", "language_server"}},
      // 10
      {.kind = K::amazonq, .folder = "/aws/toolkits/language-servers/amazonq/", .stems = {"node"}},
      // 11
      {.kind = K::kilo,
       .folder = "/@kilocode/cli-windows-x64",
       .stems = {"kilo"},
       .headless = {"run"}},
      // 12
      {.kind = K::cline, .folder = "/@cline/cli-windows-x64", .stems = {"cline"}},
      // 13
      {.kind = K::codebuddy, .folder = "/appdata/local/codebuddy/bin/", .stems = {"codebuddy"}},
      // 14
      {.kind = K::junie, .folder = "/.local/share/junie/versions/", .stems = {"junie"}},
      // 15
      {.kind = K::stepcode, .folder = "/winget/packages/stepfun.stepcode_", .stems = {"step"}},
      // 16
      {.kind = K::kimi, .folder = "", .stems = {"kimi-code-win32-x64"}},
      // 17
      {.kind = K::muse,
       .folder = "/programs/muse/",
       .stems = {"muse-bin-*"},
       .headless = {"exec"},
       .server = {"serve", "acp"},
       .helpers = {"schema", "login", "logout", "auth", "init", "config", "export", "sessions",
                   "mcp", "plugins", "trace", "usage", "workflows", "session-message", "sandbox",
                   "model-profile", "voice"},
       .values = {"--provider"}},
      // 18
      {.kind = K::warp,
       .folder = "/versions/",
       .stems = {"warp-tui-stable", "warp-tui-preview"},
       .helperFlags = {"--set-provider-api-key", "--clear-provider-api-key"}},
      // 19
      {.kind = K::poolside,
       .folder = "/programs/pool/bin/",
       .stems = {"pool"},
       .headless = {"exec"},
       .helperFlags = {"-v"},
       .server = {"acp"},
       .helpers = {"login", "logout", "config", "update", "history", "mcp", "secrets", "acp setup",
                   "acp logs"},
       .values = {"-c", "--directory", "-m", "--model", "--mode", "--sandbox", "-q",
                  "--prompt-queue", "-w", "--worktree", "-r", "--resume", "-s", "--agent-server"}},
      // 20
      {.kind = K::trae,
       .folder = "",
       .stems = {"traex"},
       .headless = {"exec", "review"},
       .headlessFlags = {"--print"},
       .serverFlags = {"--acp"},
       .helperFlags = {"-v"},
       .server = {"acp", "mcp-server"},
       .helpers = {"login", "logout", "update", "doctor", "completion", "features", "sandbox",
                   "plugin", "mcp", "apply", "migrate", "app-server daemon"},
       .values = {"-c", "--config", "-m", "--model", "-p", "--profile", "-s", "--sandbox", "-a",
                  "--ask-for-approval", "--cd", "-i", "--image", "--add-dir", "--print"}},
      // 21
      {.kind = K::trae,
       .folder = "/trae-cli/bin/",
       .stems = {"trae-cli", "traecli", "trae-agent", "ta"},
       .headlessFlags = {"-p", "--print"},
       .helpers = {"update"},
       .values = {"-p", "--print"}},
      // 22
      {.kind = K::zcode,
       .folder = "",
       .stems = {"zcode", "zcode preview"},
       .entries = {"/glm/zcode.cjs"},
       .firstWords = {"app-server"}},
      // 23
      {.kind = K::codearts,
       .folder = "/.codeartsdoer/installers/bin/",
       .stems = {"codearts"},
       .headless = {"run"},
       .helperFlags = {"-v"},
       .server = {"serve"},
       .helpers = {"help",
                   "completion",
                   "mcp",
                   "agent",
                   "models",
                   "stats",
                   "session",
                   "export",
                   "import",
                   "upgrade",
                   "uninstall",
                   "docs",
                   "privacy",
                   "debug",
                   "codebase",
                   "codebase-local",
                   "codebase-knowledge",
                   "skill-evolver",
                   "lsp-toggle",
                   "experience",
                   "memory",
                   "git-ai-flush",
                   "console",
                   "generate",
                   "permission-mode"},
       .values = {"--log-level", "--prompt", "-m", "--model", "-s", "--session", "--agent",
                  "--port", "--hostname", "-p", "--password", "--username"}},
      // 24
      {.kind = K::lobsterai,
       .folder = "",
       .stems = {"lobsterai"},
       .headless = {"headless"},
       .helperFlags = {"--dump-config", "--dump-default-config", "--dump-config-schema"},
       .entries = {"/dsh-launcher/launch.mjs", "/dsh-runtime/lib/bin.js"},
       .server = {"acp", "sdk", "sdk-minimal", "web"},
       .helpers = {"plugin"},
       .values = {"--profile", "--host", "--port", "--from-default-profile", "--patch"}},
  };
}

// The Antigravity command-line tool: three install shapes that read their
// command line alike.
std::vector<AgentProcess> antigravityCLI() {
  // Holds just what differs between the installs; the kind, flags and subcommands are filled in by
  // the loop below.
  struct Shape {
    std::string folder;
    TextList stems;
    TextList needs;
  };
  // The last shape needs "--hub" among its arguments, so agy.exe in "/.gemini/bin/" started
  // without it is skipped by that row; the other two have no such condition.
  const Shape shapes[] = {
      // 25
      {"/agy/bin/", {"agy"}, {}},
      // 26
      {"/winget/packages/google.antigravitycli_",
       {"agy", "cli_windows_x64", "cli_windows_arm64"},
       {}},
      // 27
      {"/.gemini/bin/", {"agy"}, {"--hub"}},
  };
  std::vector<AgentProcess> rows;
  for (const Shape& shape : shapes) {
    // "-p", "--print" and "--prompt" are both headless flags and value options: "agy -p acp"
    // records the flag and swallows "acp", giving a headless run, whereas "agy acp" is a server
    // run.
    rows.push_back({
        .kind = K::antigravity,
        .folder = shape.folder,
        .stems = shape.stems,
        .needs = shape.needs,
        .headlessFlags = {"-p", "--print", "--prompt"},
        .helperFlags = {"--bg-updater", "--remote-agent"},
        .server = {"acp", "mic-serve", "remote-control"},
        .helpers = {"agents", "agent", "changelog", "conversations", "help", "install", "mcp",
                    "models", "plugin", "plugins", "update", "usage"},
        .values = {"-p", "--print", "--prompt", "--mode", "--model", "--effort", "--agent",
                   "--add-dir", "--conversation", "-i", "--prompt-interactive", "--output-format",
                   "--input-format", "--json-schema", "--print-timeout", "--project", "--log-file"},
    });
  }
  return rows;
}

// The MiMo command-line tool, in each of its install folders.
std::vector<AgentProcess> mimoProcesses() {
  // Each fragment may occur anywhere in the folder; the two that end without a slash also cover
  // longer folder names, for example "/@mimo-ai/mimocode-windows-x64/".
  const char* const folders[] = {
      "/.mimocode/bin/",                   // 28
      "/winget/packages/xiaomi.mimocode",  // 29
      "/mimocode-bin/",                    // 30
      "/@mimo-ai/cli/vendor/",             // 31
      "/@mimo-ai/mimocode-windows-",       // 32
  };
  std::vector<AgentProcess> rows;
  for (const char* folder : folders) {
    // "github run" is a headless pair while "github" is a helper word, so "mimo github run" counts
    // as a headless run, and "github" followed by some other word as a helper.
    rows.push_back({
        .kind = K::mimo,
        .folder = folder,
        .stems = {"mimo"},
        .headless = {"run", "github run"},
        .helperFlags = {"-v"},
        .server = {"serve", "acp"},
        .helpers = {"console", "providers", "auth",     "agent",  "upgrade", "uninstall", "models",
                    "stats",   "export",    "import",   "github", "pr",      "session",   "plugin",
                    "plug",    "db",        "generate", "mcp",    "debug",   "llm-server"},
        .values = {"--log-level", "-m", "--model", "-s", "--session", "--prompt", "--agent",
                   "--port", "--hostname", "--mdns-domain", "--cors"},
    });
  }
  return rows;
}

std::vector<AgentProcess> buildTable() {
  // The written-out rows come first, in line with the numbering: 24 of them, then 3 from the
  // shapes and 5 from the folders, 32 in all.
  std::vector<AgentProcess> rows = literalRows();
  // The list of temporaries lives until the loop ends, so part never dangles; its elements are
  // const, so the rows are copied, not moved.
  for (auto&& part : {antigravityCLI(), mimoProcesses()})
    rows.insert(rows.end(), part.begin(), part.end());
  return rows;
}

}  // namespace

const std::vector<AgentProcess>& agentProcesses() {
  // Built on the first call, and the language guards that initialization against concurrent
  // callers. The table is const and stays in place until program exit, so callers may keep
  // references to its rows.
  static const std::vector<AgentProcess> table = buildTable();
  return table;
}

}  // namespace oskel::engine::WindowsProcessShape
