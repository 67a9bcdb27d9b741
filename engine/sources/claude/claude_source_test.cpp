/*
 * Runs whole scans against a made-up home folder and a hand-built process list, and checks the
 * observations, health notes and daily total that come out. The fixture writes registrations and
 * transcripts where the source looks for them and gives every process the same start time, so a
 * test sets only the offset that matters to it. Files must be written, and budgets set, before the
 * scan they are meant to affect.
 */
#include "engine/sources/claude/claude_source.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/internet_date_time.h"
#include "base/json.h"
#include "base/scratch_folder.h"
#include "engine/sources/claude/claude_paths.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;
using base::testing::ScratchFolder;

// Each test gets its own home and source. The source keeps its caches between scans within a test,
// but nothing passes from one test to the next.
class ClaudeSourceTest : public ::testing::Test {
 protected:
  ClaudeSourceTest() {
    fs::create_directories(home / ".claude/sessions");
    // What a scan finds, not how fast: a busy machine must not run out the
    // scan's clock. The byte and file allowances stay the scan's own.
    source.enrichmentDeadline = 3600;
  }

  // A registration of `pid` whose session started `after` seconds after the process.
  void registration(std::int32_t pid, base::Json fields, double after = 0.0) {
    fields["pid"] = pid;
    // Registrations hold milliseconds. Both keys are set after the caller's fields and replace any
    // of the same name.
    fields["startedAt"] = (start + after).unixSeconds() * 1000.0;
    home.write(".claude/sessions/" + std::to_string(pid) + ".json", fields.dump());
  }
  std::string transcript(const std::string& cwd, const std::string& name,
                         const std::string& bytes) {
    // Uses the same folder naming as the source, so a registration with the same `cwd` leads
    // straight to this file.
    const fs::path dir =
        fs::path(home / ".claude/projects") / ClaudePaths::escapedProjectDirectoryName(cwd);
    fs::create_directories(dir);
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file before a scan reads it.
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return (dir / name).string();
  }
  // The name serves as process name, executable and first argument alike, so "bash" looks like
  // Claude in none of the three places.
  ProcessRecord process(std::int32_t pid, const std::string& name = "claude") const {
    return ProcessRecord({pid, start}, 1, name, "/usr/bin/" + name, {name}, "/work/p", 0);
  }
  SourceSnapshot scan(std::vector<ProcessRecord> processes) {
    return source.scan(ScanContext(now, std::move(processes), home.path()));
  }

  ScratchFolder home;
  base::Instant now = base::now();
  // Ten minutes back, so an offset of 31 seconds still lies in the past.
  base::Instant start = now - 600;
  ClaudeSource source;
};

// Ends with a newline because a transcript holds one record to a line, and further records can
// then be appended.
std::string assistantLine(std::int64_t output) {
  return R"({"type":"assistant","timestamp":"2025-01-06T10:00:00Z","message":{"id":"m","usage":{"output_tokens":)" +
         std::to_string(output) + "}}}\n";
}

// The session may start from 1 second before its process to 30 after: 31.0 and -1.5 fall outside,
// -0.5 inside. Pid 104 names a foreign domain, and 105 has a registration but no process, so only
// 103 is left.
TEST_F(ClaudeSourceTest, RegistrationsMatchOnlyTheirOwnLiveProcess) {
  struct Case {
    std::int32_t pid;
    double after;
    const char* domain;
    bool matched;
  } cases[] = {{101, 31.0, nullptr, false},
               {102, -1.5, nullptr, false},
               {103, -0.5, nullptr, true},
               {104, 0.0, "wsl", false},
               {105, 0.0, nullptr, false}};
  std::vector<ProcessRecord> processes;
  for (const Case& c : cases) {
    base::Json fields = {{"sessionId", "s" + std::to_string(c.pid)}};
    if (c.domain) fields["pidDomain"] = c.domain;
    registration(c.pid, fields, c.after);
    if (c.pid != 105) processes.push_back(process(c.pid));
  }
  const SourceSnapshot snapshot = scan(processes);
  ASSERT_EQ(snapshot.observations.size(), 1u);
  EXPECT_EQ(snapshot.observations[0].id, "claude:sess:s103");
}

TEST_F(ClaudeSourceTest, ASessionTakesItsTranscriptsFactsAndCountsItsHelpers) {
  registration(201, {{"sessionId", "abc-1"},
                     {"cwd", "/work/p"},
                     {"status", "waiting"},
                     {"name", "Named"},
                     {"nameSource", "derived"}});
  const std::string path =
      transcript("/work/p", "abc-1.jsonl",
                 assistantLine(42) + R"({"type":"custom-title","customTitle":"Ship"})"
                                     "\n");
  // Taking off 6 characters removes ".jsonl", so the helpers lie in "abc-1/subagents" beside the
  // transcript.
  fs::create_directories(path.substr(0, path.size() - 6) + "/subagents");
  for (const char* name : {"agent-a.meta.json", "agent-b.meta.json"}) {
    std::ofstream(path.substr(0, path.size() - 6) + "/subagents/" + name) << R"({"toolUseId":"t"})";
  }
  registration(202, {{"name", "Mine"}});  // no session: no transcript
  const SourceSnapshot snapshot = scan({process(201), process(202)});
  ASSERT_EQ(snapshot.observations.size(), 2u);
  // Observations follow the order of the folder listing, which is not fixed, so the first is
  // picked by its id and the second is whichever is left.
  const AgentObservation& first = snapshot.observations[0].id == "claude:sess:abc-1"
                                      ? snapshot.observations[0]
                                      : snapshot.observations[1];
  const AgentObservation& second =
      &first == &snapshot.observations[0] ? snapshot.observations[1] : snapshot.observations[0];
  // The transcript's title wins; the registration's "Named" would not be used even without it,
  // because its source is "derived".
  EXPECT_EQ(first.title, "Ship");
  EXPECT_EQ(first.usage, (TokenUsage{std::nullopt, 42, std::nullopt}));
  EXPECT_TRUE(first.waitingForInput);
  EXPECT_EQ(first.projectPath, "/work/p");
  EXPECT_EQ(first.startedAt, start);
  // Without a session id the observation is named after the process key, and the registration's
  // own name serves as title.
  EXPECT_EQ(second.id, "claude:sess:pid-" + std::string(process(202).key()));
  EXPECT_EQ(second.title, "Mine");
  EXPECT_FALSE(second.usage);
  // The whole text is compared, so this also shows that no other note was joined to it.
  EXPECT_EQ(snapshot.unavailableReason,
            "claude: 2 subagent record(s) under live sessions; no affirmative liveness evidence "
            "\u2014 rows suppressed");
}

TEST_F(ClaudeSourceTest, ASessionIdThatIsNotASafeNameNeverBecomesAPath) {
  // A transcript planted where the traversal would lead.
  fs::create_directories(fs::path(home / ".claude/projects") /
                         ClaudePaths::escapedProjectDirectoryName("/work/p"));
  // From the project's folder, "../secret" with ".jsonl" added leads to this file. If it were ever
  // read, its 99 tokens would appear as usage.
  home.write(".claude/projects/secret.jsonl", assistantLine(99));
  std::int32_t pid = 300;
  std::vector<ProcessRecord> processes;
  for (const std::string id : {"../secret", "..", "/etc/passwd", "a/b", ""}) {
    registration(++pid, {{"sessionId", id}, {"cwd", "/work/p"}});
    processes.push_back(process(pid));
  }
  const SourceSnapshot snapshot = scan(processes);
  // A refused id costs a session its transcript, not its place in the snapshot.
  ASSERT_EQ(snapshot.observations.size(), 5u);
  for (const AgentObservation& o : snapshot.observations) EXPECT_FALSE(o.usage) << o.id;
  EXPECT_TRUE(ClaudeSource::isSafeSessionId("3f2a1b7c-0000-4000-8000-000000000001"));
  EXPECT_FALSE(ClaudeSource::isSafeSessionId("."));
}

TEST_F(ClaudeSourceTest, ASpentBudgetLeavesTheSessionWithoutUsage) {
  // Less than a single transcript line. It is set before the scan, which copies the allowance when
  // it starts.
  source.scanByteBudget = 10;
  registration(401, {{"sessionId", "s"}, {"cwd", "/work/p"}});
  transcript("/work/p", "s.jsonl", assistantLine(5));
  const SourceSnapshot snapshot = scan({process(401)});
  ASSERT_EQ(snapshot.observations.size(), 1u);
  EXPECT_FALSE(snapshot.observations[0].usage);
}

TEST_F(ClaudeSourceTest, HealthTextsNeedAClaudeProcessOrASession) {
  // Removes the sessions folder the fixture made, so both the registrations and the projects are
  // missing for the next two scans.
  fs::remove_all(home / ".claude");
  EXPECT_EQ(scan({process(501, "bash")}).unavailableReason, std::nullopt);
  // The same missing folders as for "bash", but now a process looks like Claude, so both notes
  // appear, joined in the order they were found.
  EXPECT_EQ(scan({process(502)}).unavailableReason,
            "claude: ~/.claude/sessions unreadable; per-session detail degraded; "
            "claude: ~/.claude/projects unreadable; daily total unknown");
  fs::create_directories(home / ".claude/sessions");
  fs::create_directories(home / ".claude/projects");
  const SourceSnapshot quiet = scan({});
  EXPECT_EQ(quiet.unavailableReason, std::nullopt);
  // With readable but empty folders the total is a known 0, not an absent value.
  EXPECT_EQ(quiet.dailyTokens, 0);
}

}  // namespace
}  // namespace oskel::engine
