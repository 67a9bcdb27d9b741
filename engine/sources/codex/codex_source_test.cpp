#include "engine/sources/codex/codex_source.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

TEST(CodexSource, EngineProcessesByNameExecutableOrFirstArgument) {
  struct Case {
    const char* name;
    const char* executable;
    std::vector<std::string> arguments;
    bool engine;
  };
  const Case cases[] = {
      {"codex", "/usr/bin/codex", {"codex"}, true},
      {"Codex.EXE", "C:/x/y.exe", {}, true},
      {"codex-linux-x64", "/opt/x", {}, true},
      {"codex_helper", "/opt/x", {}, true},
      {"mycodex", "/opt/mycodex", {"mycodex"}, false},
      {"codexx", "/opt/codexx", {}, false},
      {"codexx", "/opt/bin/codex", {}, true},  // the executable decides
      {"node.exe", "C:/node/node.exe", {"C:\\npm\\node_modules\\codex.js", "exec"}, true},
      {"node", "/usr/bin/node", {"/usr/lib/node_modules/@openai/codex/bin/codex.js"}, true},
      {"node", "/usr/bin/node", {"node", "/usr/lib/codex.js"}, false},  // only argument 0 counts
      {"", "", {}, false},
  };
  for (const auto& c : cases) {
    ProcessRecord p(ProcessIdentity{1, {}}, 0, c.name, c.executable, c.arguments, std::nullopt, 0);
    EXPECT_EQ(CodexSource::isCodexEngine(p), c.engine) << c.name << " " << c.executable;
  }
}

}  // namespace
}  // namespace oskel::engine
