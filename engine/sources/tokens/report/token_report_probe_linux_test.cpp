// End to end: the probe program over a made-up home with a Claude Code
// transcript, a Devin database and an OpenCode root (database and message
// files), run twice against one cache folder.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "engine/sources/tokens/database/database_token_test_support.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;
using testing::sqlText;

// Runs the probe through the shell and returns what it printed, checking the exit status on the
// way. The arguments go into the command line unquoted, so the caller quotes paths, as runProbe
// does.
std::string runProgram(const std::string& arguments, int expectedStatus = 0,
                       const std::string& folder = ".") {
  // The variables are removed so that the settings of whoever runs the test cannot point the probe
  // at folders outside the made-up home. Error output is merged in, which lets the tests look for
  // the messages of refused options.
  const std::string command =
      "cd '" + folder +
      "' && env -u XDG_DATA_HOME -u OPENCODE_DATA_DIR -u XDG_CACHE_HOME -u CLAUDE_CONFIG_DIR "
      "-u CODEX_HOME '" +
      std::string(OSKEL_TEST_PROGRAM_DIR) + "/token_report_probe' " + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string out;
  // A line longer than the buffer arrives in several pieces, and appending them joins it again.
  char buffer[4096];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  if (pipe) {
    // An expected status of 2 is compared as 512. A program ended by a signal has low bits set
    // instead, so it fails the check as well.
    const int status = ::pclose(pipe);
    EXPECT_EQ(status, expectedStatus << 8) << out;  // the exit status, as pclose packs it
  }
  return out;
}

// Text that is not JSON gives a discarded value instead of an exception, which is why callers
// first assert is_object. The fixed time keeps the report independent of the day the test runs,
// and with no --passes the default of 2 gives the passes array the indexes 0 and 1.
Json runProbe(const std::string& home, const std::string& cache, const std::string& folder = ".") {
  return Json::parse(runProgram("--home '" + home + "' --cache '" + cache +
                                    "' --preset all --now 2024-05-01T18:00:00Z",
                                0, folder),
                     nullptr, false);
}

// Each source gets amounts of a different size, so a wrong total hints at the source that was lost
// or counted twice.
TEST(TokenReportProbe, ClaudeDevinAndOpenCodeTotalsAndASecondRunThatReadsNothing) {
  testing::ScratchFolder folder;
  const std::string home = folder / "home";
  const std::string devin = home + "/.local/share/devin/cli";
  fs::create_directories(devin);
  {
    testing::Writer w(devin + "/sessions.db");
    w.exec(testing::kDevinSchema);
    // The two rows carry 10 and 20 input tokens and 1 and 2 output tokens, so Devin adds 30 and 3.
    for (int i = 1; i <= 2; ++i) {
      const std::string metrics = R"({"input_tokens":)" + std::to_string(10 * i) +
                                  R"(,"output_tokens":)" + std::to_string(i) +
                                  R"(,"cache_read_tokens":0,"cache_creation_tokens":0})";
      // 1714557600 is 2024-05-01 10:00 UTC in seconds, eight hours before the time given to the
      // probe.
      w.exec("INSERT INTO message_nodes VALUES (" + std::to_string(i) + ",'d1'," +
             std::to_string(i) + ",1714557600," +
             sqlText(testing::devinMessage(metrics, "r" + std::to_string(i))) + ",NULL)");
    }
  }
  const std::string opencode = home + "/.local/share/opencode";
  fs::create_directories(opencode + "/storage/message/o1");
  {
    // The database holds m1 with 5 input tokens and 1 output token. OpenCode's time is in
    // milliseconds, so the same instant has three more zeros.
    testing::Writer w(opencode + "/opencode.db");
    w.exec("CREATE TABLE message (id TEXT, session_id TEXT, data TEXT)");
    w.exec(
        R"(INSERT INTO message VALUES ('m1','o1','{"tokens":{"input":5,"output":1,"reasoning":0,)"
        R"("cache":{"read":0,"write":0}},"time":{"created":1714557600000}}'))");
  }
  // This message has an id of its own, m2, so it adds to the one in the database: 5 + 7 = 12 input
  // tokens. Under the id m1 it would be taken as the same message and not counted again.
  folder.write(
      "home/.local/share/opencode/storage/message/o1/m2.json",
      R"({"id":"m2","tokens":{"input":7,"output":1,"reasoning":0,"cache":{"read":0,"write":0}},)"
      R"("time":{"created":1714557601000}})");

  fs::create_directories(home + "/.claude/projects/-work-app");
  folder.write("home/.claude/projects/-work-app/c1.jsonl",
               R"({"type":"assistant","timestamp":"2024-05-01T10:00:00Z","sessionId":"c1",)"
               R"("requestId":"req_1","message":{"id":"msg_1","model":"claude-opus-4",)"
               R"("usage":{"input_tokens":100,"output_tokens":10,"cache_read_input_tokens":0,)"
               R"("cache_creation_input_tokens":0}}})"
               "\n");

  fs::create_directories(home + "/.codex/sessions/2024/05/01");
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the probe starts. With a single count event the running total and the last usage are equal:
  // 1000 input and 100 output tokens.
  std::ofstream(home +
                "/.codex/sessions/2024/05/01/rollout-2024-05-01T10-00-00-"
                "0a1b2c3d-4e5f-6789-abcd-ef0123456789.jsonl")
      << R"({"timestamp":"2024-05-01T10:00:00Z","type":"session_meta","payload":{"id":)"
         R"("0a1b2c3d-4e5f-6789-abcd-ef0123456789","cwd":"/work/app"}})"
         "\n"
         R"({"timestamp":"2024-05-01T10:01:00Z","type":"event_msg","payload":{"type":"token_count",)"
         R"("info":{"total_token_usage":{"input_tokens":1000,"cached_input_tokens":0,)"
         R"("output_tokens":100},"last_token_usage":{"input_tokens":1000,)"
         R"("cached_input_tokens":0,"output_tokens":100}}}})"
         "\n";

  const std::string cache = folder / "cache";
  const Json first = runProbe(home, cache);
  ASSERT_TRUE(first.is_object());
  const Json& measures = first["report"]["measures"];
  // Devin 30, OpenCode 12, Claude Code 100 and Codex 1000 make 1142. The output is 3 + 2 + 10 +
  // 100 = 115, and as all cache counts are 0 the total is 1142 + 115 = 1257.
  EXPECT_EQ(measures["input"]["value"], 1142);
  EXPECT_EQ(measures["output"]["value"], 115);
  EXPECT_EQ(measures["total"]["value"], 1257);
  EXPECT_EQ(first["report"]["sourcesReporting"], 4);
  EXPECT_EQ(first["report"]["coverage"], Json::array());
  // Both inserted Devin rows are looked at in the first pass.
  EXPECT_EQ(first["passes"][0]["devinRowsProbed"], 2);
  // The same process again: nothing is opened or folded.
  EXPECT_EQ(first["passes"][1]["devinRowsProbed"], 0);
  EXPECT_EQ(first["passes"][1]["openCodeDatabaseOpens"], 0);
  EXPECT_EQ(first["passes"][1]["devinAnalyticsFolds"], 0);

  // A new process with the cache file: no database is opened.
  const Json second = runProbe(home, cache);
  ASSERT_TRUE(second.is_object());
  // Equal measures show that what the caches hold is enough to rebuild the report in full.
  EXPECT_EQ(second["report"]["measures"], measures);
  EXPECT_EQ(second["passes"][0]["devinRowsProbed"], 0);
  EXPECT_EQ(second["passes"][0]["openCodeDatabaseOpens"], 0);
  // The caches were written at the end of the first run: no transcript or
  // rollout byte is read again.
  EXPECT_GT(first["passes"][0]["claudeBytesRead"], 0);
  // The first run must have read something, or the zeros expected of the second would prove
  // nothing.
  EXPECT_GT(first["passes"][0]["codexBytesRead"], 0);
  EXPECT_EQ(second["passes"][0]["claudeBytesRead"], 0);
  EXPECT_EQ(second["passes"][0]["codexBytesRead"], 0);

  // Folders given relative to where it runs count the same.
  const Json relative = runProbe("home", "cache-2", folder.path());
  // cache-2 is a new folder, so this run cannot lean on the earlier caches and has to count
  // everything again from the relative home.
  ASSERT_TRUE(relative.is_object());
  EXPECT_EQ(relative["report"]["measures"], measures);
}

// Help ends with status 0 and each mistake with 2; runProgram checks the status while the text is
// matched here.
TEST(TokenReportProbe, HelpListsTheOptionsAndMistakesAreRefused) {
  const std::string help = runProgram("--help");
  for (const char* option :
       {"--home", "--cache", "--preset", "--start", "--end", "--zone", "--now", "--passes"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
  // The three mistakes are caught at different points of parse: a name without a value, the check
  // after the loop, and a value that is refused.
  EXPECT_NE(runProgram("--home", 2).find("missing value after --home"), std::string::npos);
  EXPECT_NE(runProgram("--cache /tmp", 2).find("--home is required"), std::string::npos);
  EXPECT_NE(runProgram("--home /tmp --zone Mars/Base", 2).find("unknown time zone"),
            std::string::npos);
}

}  // namespace
}  // namespace oskel::engine
