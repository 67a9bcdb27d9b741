/*
 * A table of command lines with the session each should yield, split into arguments by words and
 * compared with explicitSessionID.
 */
#include "engine/sources/tokens/opencode/opencode_one_shot_session_flag.h"

#include <gtest/gtest.h>

#include <sstream>

namespace oskel::engine {
namespace {

// Splits on whitespace with no quoting, so a case cannot hold an empty argument or one with
// spaces.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// In `--model m1 run` the option's value has to be skipped to reach `run`. In the backslashed node
// case the path is not cut, so node's options are read as OpenCode's own and the bare x before
// `run` ends the parse.
TEST(OpenCodeOneShotSessionFlag, ArgumentVectors) {
  const struct {
    const char* line;
    std::optional<std::string> session;
  } cases[] = {
      {"opencode run -s ses_1 add a test", "ses_1"},
      {"opencode run --session=ses_1", "ses_1"},
      {"opencode -s ses_1 run", std::nullopt},
      {"opencode serve", std::nullopt},
      {"opencode run -c -s ses_1", std::nullopt},
      {"opencode run -s ses_1 -i", std::nullopt},
      {"opencode run --interactive=FALSE -s ses_1", "ses_1"},
      {"opencode run --interactive -s ses_1", std::nullopt},
      {"opencode run -s -v", std::nullopt},
      {"opencode run -- -s ses_1", std::nullopt},
      {"opencode --model m1 run -s ses_1", "ses_1"},
      {"opencode --model=m1 run -s ses_1", "ses_1"},
      {"opencode run --session=", std::nullopt},
      {"node --require hook.js /usr/lib/oc/bin/oc.js run -s ses_1", "ses_1"},
      {"python3 -m opencode run -s ses_1", std::nullopt},
      {"opencode", std::nullopt},
      {"node.exe run -s ses_1", "ses_1"},
      {"C:\\bin\\node --require x run -s ses_1", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OpenCodeOneShotSessionFlag::explicitSessionID(words(c.line)), c.session) << c.line;
  }
  // An empty vector has no program name to look at, and words cannot show that case in the table's
  // own lines.
  EXPECT_FALSE(OpenCodeOneShotSessionFlag::explicitSessionID({}));
}

}  // namespace
}  // namespace oskel::engine
