/*
 * Runs whole scans against real files in a scratch home folder, with made-up processes and
 * configuration locations. A test writes registrations and transcripts through the fixture, scans
 * at times it chooses, and compares the snapshot with what it expects. Since one fixture keeps one
 * source, repeated scans in a test exercise the state kept between them, and their order matters.
 */
#include "engine/sources/claude/claude_runtime_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "engine/core/access/state_location.h"
#include "engine/sources/claude/claude_paths.h"
#include "engine/sources/claude/claude_transcript_test_lines.h"
#include "engine/sources/tail/tail_test_support.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;
using base::Instant;
using testing::appendFile;
using testing::claudeAssistant;
using testing::claudeToolResult;
using testing::claudeUser;
using testing::writeFile;

const Instant kStart = Instant::fromUnixSeconds(1'767'225'600);  // 2026-01-01 00:00 UTC
constexpr const char* kCwd = "/work/project";

// Rounded and not cut, so that a floating-point error cannot lose a millisecond.
std::int64_t millisOf(Instant t) {
  return static_cast<std::int64_t>(std::llround((t.sinceReference + 978307200.0) * 1000));
}

// A home folder with a ~/.claude, Claude processes and their registrations.
class ClaudeScan {
 public:
  // The location callback reads the fixture's public fields when it is called, so a test can fill
  // them after construction. It holds a pointer to the fixture, which therefore must stay where it
  // was made.
  ClaudeScan()
      : roots_([this](const ProcessIdentity& id) -> std::optional<ClaudeConfigLocation> {
          // Asked first, so a pid listed here has no known location even if it also has a custom
          // folder.
          if (unknownPids.contains(id.pid)) return std::nullopt;
          if (auto custom = customFolders.find(id.pid); custom != customFolders.end()) {
            return ClaudeConfigLocation::custom(custom->second);
          }
          return ClaudeConfigLocation::standard();
        }),
        source_(FileSystemFacade::standard(), [](Instant) { return testing::roomyBudget(); },
                {&roots_}) {}

  std::string config() const { return dir_ / ".claude"; }
  std::string sessions() const { return config() + "/sessions"; }
  // Uses the real naming rule, so "/work/project" puts session s1 at
  // projects/-work-project/s1.jsonl, where the source can derive it.
  std::string transcript(const std::string& sid) const {
    return config() + "/projects/" + ClaudePaths::escapedProjectDirectoryName(kCwd) + "/" + sid +
           ".jsonl";
  }

  void addProcess(std::int32_t pid, const std::string& name = "claude") {
    // The name also serves as the only argument, because the scan passes over a process that has
    // none.
    processes.emplace_back(ProcessIdentity{pid, kStart}, 1, name, "/usr/local/bin/" + name,
                           std::vector<std::string>{name}, std::string(kCwd), 0);
  }

  std::string registration(std::int32_t pid, const std::string& sid, const std::string& status,
                           std::optional<Instant> statusAt = std::nullopt,
                           const std::string& extra = "") const {
    // The id is put in unescaped, so a caller must give text that is valid inside a JSON string.
    // Anything extra has to begin with its own comma, as it goes straight before the closing
    // brace.
    std::string json = R"({"pid":)" + std::to_string(pid) + R"(,"sessionId":")" + sid +
                       R"(","cwd":")" + kCwd + R"(","startedAt":)" +
                       std::to_string(millisOf(kStart + 1)) + R"(,"status":")" + status +
                       R"(","name":"Session )" + sid + "\"";
    if (statusAt) json += R"(,"statusUpdatedAt":)" + std::to_string(millisOf(*statusAt));
    return json + extra + "}";
  }
  // The file is named after the pid unless told otherwise, so a second registration for the same
  // process needs a file name of its own or it replaces the first.
  void registerSession(std::int32_t pid, const std::string& sid, const std::string& status,
                       std::optional<Instant> statusAt = std::nullopt,
                       const std::string& file = "") {
    writeFile(sessions() + "/" + (file.empty() ? std::to_string(pid) : file) + ".json",
              registration(pid, sid, status, statusAt));
  }

  // Follow-up scans pass later times, and the source stays the same between them.
  SourceSnapshot scan(Instant now = kStart + 60) {
    return source_.scan(ScanContext(now, processes, dir_.path()));
  }
  // The pointer leads into the snapshot and is valid only as long as that is.
  const AgentObservation* find(const SourceSnapshot& s, const std::string& id) const {
    for (const auto& o : s.observations) {
      if (o.id == id) return &o;
    }
    return nullptr;
  }

  std::vector<ProcessRecord> processes;
  std::set<std::int32_t> unknownPids;
  std::map<std::int32_t, std::string> customFolders;
  std::string home() const { return dir_.path(); }

 private:
  testing::TailScratch dir_;
  // Declared before the source that refers to it, so that it is built earlier and destroyed later.
  ClaudeConfigRoots roots_;
  ClaudeRuntimeSource source_;
};

// Ten seconds after the processes start, which makes it an acceptable start for their first turn.
const std::string kPromptAt = "2026-01-01T00:00:10.000Z";

TEST(ClaudeRuntimeSource, EachSessionStateGivesItsExecution) {
  // The status goes into the registration and the lines into the transcript; the rest is what the
  // execution must show.
  struct Case {
    const char* name;
    std::string status;
    std::string lines;
    AgentExecutionState state;
    std::optional<AgentActivityKind> activity;
    std::optional<RunEndReason> end;
  };
  const std::string prompt = claudeUser(kPromptAt, "go");
  // Grep counts as reading and WebFetch as thinking. The waiting case expects no activity in spite
  // of its Bash call, because the transcript of a first turn that waits is not read. The finished
  // case keeps the activity of its last tool although plain text follows it.
  const Case cases[] = {
      {"thinking", "busy", prompt + claudeAssistant("2026-01-01T00:00:11Z"),
       AgentExecutionState::running, AgentActivityKind::thinking, std::nullopt},
      {"reading", "busy", prompt + claudeAssistant("2026-01-01T00:00:11Z", "Read"),
       AgentExecutionState::running, AgentActivityKind::reading, std::nullopt},
      {"editing", "busy", prompt + claudeAssistant("2026-01-01T00:00:11Z", "Edit"),
       AgentExecutionState::running, AgentActivityKind::editing, std::nullopt},
      {"command", "busy", prompt + claudeAssistant("2026-01-01T00:00:11Z", "Bash"),
       AgentExecutionState::running, AgentActivityKind::command, std::nullopt},
      {"search", "busy", prompt + claudeAssistant("2026-01-01T00:00:11Z", "Grep"),
       AgentExecutionState::running, AgentActivityKind::reading, std::nullopt},
      {"fetch", "busy", prompt + claudeAssistant("2026-01-01T00:00:11Z", "WebFetch"),
       AgentExecutionState::running, AgentActivityKind::thinking, std::nullopt},
      {"waiting", "waiting", prompt + claudeAssistant("2026-01-01T00:00:11Z", "Bash"),
       AgentExecutionState::waiting, std::nullopt, std::nullopt},
      {"finished", "idle",
       prompt + claudeAssistant("2026-01-01T00:00:11Z", "Bash") +
           claudeToolResult("2026-01-01T00:00:12Z") +
           claudeAssistant("2026-01-01T00:00:13Z", "", "end_turn"),
       AgentExecutionState::idle, AgentActivityKind::command, RunEndReason::finished},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new source for each case, so no turn or cursor carries over from the one before.
    ClaudeScan scan;
    scan.addProcess(500);
    scan.registerSession(500, "s1", c.status, kStart + 20);
    writeFile(scan.transcript("s1"), c.lines);
    auto snapshot = scan.scan();
    EXPECT_EQ(snapshot.kind, AgentKind::claude);
    // The streamed text is evaluated only when the expectation fails, that is, when there is a
    // reason to read.
    EXPECT_FALSE(snapshot.unavailableReason) << *snapshot.unavailableReason;
    ASSERT_EQ(snapshot.observations.size(), 1u);
    const AgentObservation& o = snapshot.observations[0];
    EXPECT_EQ(o.id, "claude:sess:s1");
    EXPECT_EQ(o.process, (ProcessIdentity{500, kStart}));
    EXPECT_EQ(o.projectPath, kCwd);
    EXPECT_EQ(o.title, "Session s1");
    EXPECT_EQ(o.startedAt, kStart);
    EXPECT_EQ(o.waitingForInput, c.status == "waiting");
    ASSERT_TRUE(o.execution);
    EXPECT_EQ(o.execution->state, c.state);
    EXPECT_EQ(o.execution->activity, c.activity);
    EXPECT_EQ(o.execution->taskID, "s1");
    EXPECT_EQ(o.execution->endReason, c.end);
    // The start must be the prompt's time at 10 s, not the status time at 20 s. Only the busy
    // cases are checked for it, since a first turn that waits has no start and an idle one reports
    // its end.
    if (c.status == "busy") {
      EXPECT_EQ(o.execution->startSource, InvocationStartSource::userBoundary);
      EXPECT_NEAR(*o.execution->startedAt - Instant::fromUnixSeconds(1'767'225'610), 0, 1e-3);
    }
    // The binding is spelled out in full: the standardized folder, the process key and the session
    // key.
    ASSERT_TRUE(o.execution->claudeInvocation);
    EXPECT_EQ(o.execution->claudeInvocation->binding,
              standardizedPath(scan.config()) + "|" + o.process.key() + "|s1");
  }
}

TEST(ClaudeRuntimeSource, ARegistrationGoneTwiceFinishesItsSession) {
  ClaudeScan scan;
  scan.addProcess(500);
  scan.registerSession(500, "s1", "busy", kStart + 20);
  writeFile(scan.transcript("s1"), claudeUser(kPromptAt, "go"));
  // This scan puts the session among the live ones; without it the removal below would go
  // unnoticed.
  ASSERT_EQ(scan.scan().observations.size(), 1u);
  fs::remove(scan.sessions() + "/500.json");
  // The first miss is counted but reported neither as running nor as finished.
  EXPECT_TRUE(scan.scan(kStart + 62).observations.empty());
  auto second = scan.scan(kStart + 64);
  ASSERT_EQ(second.observations.size(), 1u);
  const auto& finished = second.observations[0];
  EXPECT_EQ(finished.id, "claude:sess:s1");
  ASSERT_TRUE(finished.execution);
  EXPECT_EQ(finished.execution->state, AgentExecutionState::finished);
  EXPECT_EQ(finished.execution->endReason, RunEndReason::stopped);
  EXPECT_EQ(finished.execution->endEvidence,
            (RunEndEvidence{"registration.filename", "positively_absent"}));
  // The turn was still open when the file went away, so its end comes with a receipt.
  ASSERT_TRUE(finished.execution->claudeInvocation);
  EXPECT_EQ(finished.execution->validatedAt, kStart + 64);
  // Finishing is reported once; the session was not carried on to this scan.
  EXPECT_TRUE(scan.scan(kStart + 66).observations.empty());
}

TEST(ClaudeRuntimeSource, AnUnreadableSessionsFolderKeepsSessionsWithoutFinishingThem) {
  ClaudeScan scan;
  scan.addProcess(500);
  scan.registerSession(500, "s1", "busy", kStart + 20);
  // There is no transcript here; the registration alone is enough for an observation.
  ASSERT_EQ(scan.scan().observations.size(), 1u);
  fs::remove_all(scan.sessions());
  // Three scans are more than the two misses that finish a session, so this shows that an
  // unreadable folder does not count as a miss.
  for (int i = 0; i < 3; ++i) {
    auto s = scan.scan(kStart + 62 + i);
    ASSERT_EQ(s.observations.size(), 1u);
    // The session is only watched now, and nothing is claimed about its turn.
    EXPECT_FALSE(s.observations[0].execution);
    // The note appears because a Claude process without a custom folder is still running.
    EXPECT_EQ(s.unavailableReason,
              "claude: ~/.claude/sessions unreadable; per-session detail degraded");
  }
  // Once its process is gone the session is dropped silently.
  scan.processes.clear();
  auto gone = scan.scan(kStart + 70);
  EXPECT_TRUE(gone.observations.empty());
  // With no such process left, the folder is just as unreadable but no longer worth a note.
  EXPECT_FALSE(gone.unavailableReason);
}

TEST(ClaudeRuntimeSource, TurnsCountAcrossIdleAndBusyAndStaleRegistrationsAreSkipped) {
  ClaudeScan scan;
  scan.addProcess(500);
  writeFile(scan.transcript("s1"),
            claudeUser(kPromptAt, "go") + claudeAssistant("2026-01-01T00:00:11Z", "", "end_turn"));
  scan.registerSession(500, "s1", "idle", kStart + 20);
  auto idle = scan.scan();
  ASSERT_TRUE(idle.observations[0].execution);
  // The first idle read closes the turn without raising the epoch; only activity after it does
  // that.
  EXPECT_EQ(idle.observations[0].execution->claudeInvocation->epoch, 0u);
  EXPECT_EQ(idle.observations[0].execution->endedAt, kStart + 20);

  scan.registerSession(500, "s1", "busy", kStart + 15);  // older than the idle time
  auto stale = scan.scan(kStart + 62);
  ASSERT_EQ(stale.observations.size(), 1u);
  // The status time of 15 s lies before the recorded idle time of 20 s, so the source still
  // observes the session but gives no state.
  EXPECT_FALSE(stale.observations[0].execution);

  // The second prompt is needed for the start below: the end at 20 s is now the floor, which
  // refuses the first prompt at 10 s and accepts this one at 30 s.
  appendFile(scan.transcript("s1"), claudeUser("2026-01-01T00:00:30Z", "again") +
                                        claudeAssistant("2026-01-01T00:00:31Z", "Edit"));
  scan.registerSession(500, "s1", "busy", kStart + 30);
  auto busy = scan.scan(kStart + 64);
  const auto& execution = *busy.observations[0].execution;
  // The stale scan in between did not open a turn, so this is the first step up from 0.
  EXPECT_EQ(execution.claudeInvocation->epoch, 1u);
  EXPECT_TRUE(execution.claudeInvocation->previousIdleRead);
  // The receipt names the end of the turn before, which ties the two turns together.
  EXPECT_EQ(execution.claudeInvocation->previousIdleClock, kStart + 20);
  EXPECT_EQ(execution.activity, AgentActivityKind::editing);
  EXPECT_NEAR(*execution.startedAt - (kStart + 30), 0, 1e-3);

  // A shell turn of a new session starts at its status time, unread.
  scan.registerSession(500, "s2", "shell", kStart + 40, "500b");
  scan.addProcess(501);
  scan.registerSession(501, "s3", "shell", kStart + 41);
  auto shell = scan.scan(kStart + 66);
  const auto* s3 = scan.find(shell, "claude:sess:s3");
  ASSERT_TRUE(s3 && s3->execution);
  EXPECT_EQ(s3->execution->activity, AgentActivityKind::command);
  // No earlier turn of s3 was seen, so the start is its status time.
  EXPECT_EQ(s3->execution->startedAt, kStart + 41);
  // Two registrations name pid 500: the first listed wins, the other is not linked.
  const auto* s1 = scan.find(shell, "claude:sess:s1");
  const auto* s2 = scan.find(shell, "claude:sess:s2");
  ASSERT_TRUE(s1);
  // Either order of listing is accepted. If s2 wins, s1 is still observed because it was live
  // before and its process runs on; if s1 wins, s2 was never live and does not appear at all.
  if (s2 != nullptr) {
    EXPECT_TRUE(s2->execution);
    EXPECT_FALSE(s1->execution) << "s1 lost its link and is only watched";
  } else {
    EXPECT_TRUE(s1->execution);
  }
}

TEST(ClaudeRuntimeSource, CustomConfigurationFoldersAreListedOnceEach) {
  ClaudeScan scan;
  const std::string custom = scan.home() + "/custom-config";
  // Odd ids, never a Windows process id: a Claude process the engine takes
  // for its own (this program, under Wine) would count as one outside the
  // custom folders.
  scan.addProcess(503);
  scan.addProcess(501);
  // Both processes name the same folder, which must become a single root.
  scan.customFolders = {{503, custom}, {501, custom}};
  writeFile(custom + "/sessions/503.json", scan.registration(503, "c1", "busy", kStart + 20));
  writeFile(custom + "/sessions/501.json", scan.registration(501, "c2", "busy", kStart + 20));
  // No ~/.claude at all: every Claude process keeps its sessions elsewhere.
  auto s = scan.scan();
  // The missing default folder must not be reported, because both processes are known to use a
  // custom one.
  EXPECT_FALSE(s.unavailableReason) << *s.unavailableReason;
  ASSERT_EQ(s.observations.size(), 2u);
  const auto* c1 = scan.find(s, "claude:sess:c1");
  ASSERT_TRUE(c1 && c1->execution);
  // The binding starts with the custom folder and not with the one in the home folder.
  EXPECT_EQ(c1->execution->claudeInvocation->binding,
            standardizedPath(custom) + "|" + c1->process.key() + "|c1");

  // A custom sessions path that exists but cannot be listed is named.
  fs::remove_all(custom + "/sessions");
  // A plain file at this path exists but cannot be listed, which is the case that gets a note; a
  // path that is simply missing gets none.
  writeFile(custom + "/sessions", "not a folder");
  auto unreadable = scan.scan(kStart + 62);
  // The default folder is missing as well, and the exact text shows that it is still left out.
  EXPECT_EQ(unreadable.unavailableReason,
            "claude: " + custom + "/sessions unreadable; per-session detail degraded");
}

TEST(ClaudeRuntimeSource, StepDeadlinesShareTheTimeLeftWithAFloor) {
  const Instant now = Instant::fromUnixSeconds(1000);
  ExecutionBudget budget = ExecutionBudget::standardScan(now);
  // The standard budget leaves 0.4 s, so four sessions get 0.1 s each.
  EXPECT_NEAR(ClaudeRuntimeSource::stepDeadline(budget, now, 4) - now, 0.1, 1e-6);
  EXPECT_NEAR(ClaudeRuntimeSource::stepDeadline(budget, now, 1) - now, 0.4, 1e-6);
  // Zero remaining is treated as one and gets all the time left.
  EXPECT_NEAR(ClaudeRuntimeSource::stepDeadline(budget, now, 0) - now, 0.4, 1e-6);
  // An even share would be 0.4 / 50 = 0.008 s, which is raised to the floor.
  EXPECT_NEAR(ClaudeRuntimeSource::stepDeadline(budget, now, 50) - now, 0.015, 1e-6);
  // One second on, the deadline lies 0.6 s back and the share is -0.3 s, yet the floor still
  // holds.
  EXPECT_NEAR(ClaudeRuntimeSource::stepDeadline(budget, now + 1, 2) - (now + 1), 0.015, 1e-6)
      << "past the deadline";
}

TEST(ClaudeRuntimeSource, HostileRegistrationsAreIgnoredWithReasons) {
  ClaudeScan scan;
  scan.addProcess(500);
  scan.addProcess(501);
  // Its location is reported as unknown and it has no registration, which makes it the one process
  // in the second note.
  scan.unknownPids = {502};
  scan.addProcess(502);
  // Session ids that would name another file than a transcript.
  const std::string bad[] = {"..", ".", "../../etc/passwd", "a/b", "a\\\\b", std::string(257, 'a'),
                             ""};
  // Numbers the files bad0 to bad6, so each unusable id has its own. The one with backslashes is
  // doubled for JSON as well as for C++ and reads as a single backslash once parsed.
  int n = 0;
  for (const auto& sid : bad)
    writeFile(scan.sessions() + "/bad" + std::to_string(n++) + ".json",
              scan.registration(500, sid, "busy"));
  scan.registerSession(501, "good", "busy", kStart + 20);
  auto s = scan.scan();
  // Pid 500 is named only by unusable ids and 502 by none, so just one session remains.
  ASSERT_EQ(s.observations.size(), 1u);
  EXPECT_EQ(s.observations[0].id, "claude:sess:good");
  // The full text fixes the order of the notes as well: ignored registrations come before unknown
  // locations.
  EXPECT_EQ(s.unavailableReason,
            "claude: 7 registration(s) with an unusable session id ignored; "
            "claude: 1 process(es) with unreadable config location; sessions outside ~/.claude may "
            "be unobserved");

  // Together with the eight files already there this makes 308, over the cap of 256. The new pids
  // belong to no process in the list, so the files fill the folder without adding sessions.
  for (int i = 0; i < 300; ++i) scan.registerSession(10000 + i, "x" + std::to_string(i), "busy");
  auto capped = scan.scan(kStart + 62);
  // Searching backwards from position 0 can match only at the start, so this checks a prefix; the
  // notes after it are left open.
  EXPECT_EQ(capped.unavailableReason->rfind("claude: ~/.claude/sessions exceeds the 256-file cap; "
                                            "some live sessions may be unobserved; ",
                                            0),
            0u)
      << *capped.unavailableReason;
}

TEST(ClaudeRuntimeSource, HostileTranscriptsGiveAnswersNotCrashes) {
  // An empty activity means that it is not checked; the session must still be reported as running.
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<AgentActivityKind> activity;
  };
  const std::string prompt = claudeUser(kPromptAt, "go");
  // Each case puts broken or oversized bytes around good lines. Where an activity is given, the
  // good lines must still decide it. The huge line only has to leave the scan working, as no
  // activity is expected of it.
  const Case cases[] = {
      {"truncated last line",
       prompt + claudeAssistant("2026-01-01T00:00:11Z", "Edit") + R"({"type":"assistant","mess)",
       AgentActivityKind::editing},
      {"five mebibyte line",
       prompt + claudeAssistant("2026-01-01T00:00:11Z", "Read") + "{\"pad\":\"" +
           std::string(5 << 20, 'x') + "\"}\n",
       std::nullopt},
      {"invalid UTF-8",
       prompt + "\xff\xfe{\"type\":\"assistant\"\xc0\n" +
           claudeAssistant("2026-01-01T00:00:11Z", "Bash"),
       AgentActivityKind::command},
      {"deep nesting",
       prompt + claudeAssistant("2026-01-01T00:00:11Z", "Bash") + std::string(100000, '[') + "\n",
       AgentActivityKind::command},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClaudeScan scan;
    scan.addProcess(500);
    scan.registerSession(500, "s1", "busy", kStart + 20);
    writeFile(scan.transcript("s1"), c.bytes);
    auto s = scan.scan();
    ASSERT_EQ(s.observations.size(), 1u);
    ASSERT_TRUE(s.observations[0].execution);
    EXPECT_EQ(s.observations[0].execution->state, AgentExecutionState::running);
    if (c.activity) {
      EXPECT_EQ(s.observations[0].execution->activity, c.activity);
    }
  }

  // A transcript replaced between two scans is read afresh.
  ClaudeScan scan;
  scan.addProcess(500);
  scan.registerSession(500, "s1", "busy", kStart + 20);
  writeFile(scan.transcript("s1"), prompt + claudeAssistant("2026-01-01T00:00:11Z", "Bash"));
  // This first scan leaves a cursor for the old file, which is what the replacement has to
  // overcome.
  EXPECT_EQ(scan.scan().observations[0].execution->activity, AgentActivityKind::command);
  writeFile(scan.transcript("s1") + ".new",
            prompt + claudeAssistant("2026-01-01T00:00:11Z", "Edit"));
  // Renaming puts a different file at the same path in one step, so the scan does not meet a
  // half-written one.
  fs::rename(scan.transcript("s1") + ".new", scan.transcript("s1"));
  EXPECT_EQ(scan.scan(kStart + 62).observations[0].execution->activity, AgentActivityKind::editing);
}

// Between two scans a file may be written again in place at the same size,
// so that only its times tell; the statuses the source remembers must not
// hide that, nor a sessions folder that went away and came back.
TEST(ClaudeRuntimeSource, FilesRewrittenInPlaceAtTheSameSizeAreReadAgain) {
  // Replaces the bytes and keeps the size. The assertions end only this helper, not the test that
  // calls it.
  const auto rewrite = [](const std::string& path, const std::string& bytes) {
    const auto size = fs::file_size(path);
    const auto written = fs::last_write_time(path);
    writeFile(path, bytes);
    ASSERT_EQ(fs::file_size(path), size);
    // Moves the time on by ten seconds, so the change shows even where file times are coarse.
    fs::last_write_time(path, written + std::chrono::seconds(10));
  };
  // Gives the execution of the single session, or nothing when it is only watched. Callers that
  // expect a state read through the result directly.
  const auto state = [](const SourceSnapshot& s) {
    EXPECT_EQ(s.observations.size(), 1u);
    return s.observations.empty() || !s.observations[0].execution
               ? std::nullopt
               : std::optional(*s.observations[0].execution);
  };
  ClaudeScan scan;
  scan.addProcess(500);
  scan.registerSession(500, "s1", "busy", kStart + 20);
  const std::string prompt = claudeUser(kPromptAt, "go");
  writeFile(scan.transcript("s1"), prompt + claudeAssistant("2026-01-01T00:00:11Z", "Bash"));
  EXPECT_EQ(state(scan.scan())->activity, AgentActivityKind::command);
  // Nothing changed since the scan before, so by now the source has an answer it could wrongly
  // keep.
  EXPECT_EQ(state(scan.scan(kStart + 62))->activity, AgentActivityKind::command);

  rewrite(scan.transcript("s1"), prompt + claudeAssistant("2026-01-01T00:00:11Z", "Read"));
  EXPECT_EQ(state(scan.scan(kStart + 64))->activity, AgentActivityKind::reading);

  const std::string registration = scan.sessions() + "/500.json";
  // "busy" and "idle" are equally long and the status time is the same, so neither the size nor
  // that time gives the change away.
  rewrite(registration, scan.registration(500, "s1", "idle", kStart + 20));
  EXPECT_EQ(state(scan.scan(kStart + 66))->state, AgentExecutionState::idle);

  fs::remove_all(scan.sessions());
  // With the folder gone the session is still observed, but without an execution.
  EXPECT_FALSE(state(scan.scan(kStart + 68)));
  // The status time of 70 s is later than the idle time of 20 s, so this opens a new turn and is
  // not taken for a stale one.
  scan.registerSession(500, "s1", "busy", kStart + 70);
  EXPECT_EQ(state(scan.scan(kStart + 70))->state, AgentExecutionState::running);
  // Repeats the rewrite in the folder that was made anew, to show that changes are noticed there
  // too.
  rewrite(registration, scan.registration(500, "s1", "idle", kStart + 70));
  EXPECT_EQ(state(scan.scan(kStart + 72))->state, AgentExecutionState::idle);
}

}  // namespace
}  // namespace oskel::engine
