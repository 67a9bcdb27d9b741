/*
 * Drives `scan` with made-up process lists over lock files and rollouts that it writes to a
 * scratch home, and checks the observations, the degradation texts and what was asked of the
 * outside. A fake supplies the holders of each lock and the passed scan time stands in for the
 * clock, so answers age without any waiting; one test uses a real child process instead.
 * `makeSource` must run before the first `scan` unless a test builds its own source, while locks,
 * rollouts, homes and holder answers may change between scans. Repeated scans of one source check
 * what it remembers, and building a new one drops that memory. The last test needs no fixture and
 * checks only the arithmetic of the shares.
 */
#include "engine/sources/codex/codex_runtime_source.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "engine/core/access/test_child.h"
#include "engine/sources/codex/codex_lock_test_support.h"
#include "engine/sources/codex/codex_rollout_test_lines.h"
#include "engine/sources/codex/codex_source.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using Answer = WindowsFileHolders::Answer;
using State = AgentExecutionState;

const base::Instant kOwnerStart = base::Instant::fromUnixSeconds(1'735'787'000);
// One second after the engine's start, so a `startedAt` shows which of the two times it was taken
// from.
const base::Instant kLockCreated = base::Instant::fromUnixSeconds(1'735'787'001);

// The identity is the pid plus one fixed start time, so the same pid in a later scan is the same
// engine. `cpu` is the processor time used so far in seconds, not a share. A name such as "bash"
// gives a live process that does not count as an engine.
ProcessRecord engineProcess(std::int32_t pid, double cpu = 0, const std::string& name = "codex") {
  return ProcessRecord(ProcessIdentity{pid, kOwnerStart}, 1, name, "/usr/bin/" + name, {name},
                       std::string("/work/project"), cpu);
}

// A turn that has started and has no closing event, so the thread reads as running.
std::string running() {
  return codexStarted("t1", 1'735'787'010) + codexEvent("agent_reasoning");
}
// The same turn t1 closed by its own id, so the thread reads as idle with the reason "finished".
std::string finished() {
  return codexStarted("t1", 1'735'787'010) +
         codexEvent("task_complete", R"("turn_id":"t1","completed_at":1735787100)");
}

// Owns the scratch home, the fake answers and the source under test. Everything the source refers
// to is a member here, so it lasts from scan to scan.
class CodexRuntimeSourceTest : public ::testing::Test {
 protected:
  CodexRuntimeSourceTest() {
    // The folder has to exist first, because `canonical` throws for a missing path. The resolved
    // form with forward slashes is what the tests expect back as `codexRoot`.
    fs::create_directories(root);
    root = fs::canonical(root).generic_string();
  }

  // The standard allowance with an hour of wall time: a busy machine's slow
  // reads must not run out a clock that these checks of what is read do not
  // test. The work allowance stays the standard one.
  static ExecutionBudget unhurriedBudget() {
    // The deadline counts from the real clock, not from the scan time a test passes in, so a scan
    // "31 seconds later" takes nothing from it.
    auto b = ExecutionBudget::standardScan(base::now());
    b.deadline = base::now() + 3600;
    return b;
  }

  // Replaces both cache and source, so owners, cursors and cached answers are forgotten, while
  // `holders`, `homes` and the files on disk stay. The old source still points at the old cache
  // until the second assignment, so no scan may come in between. Tests that lock six threads at
  // once pass 100 for `maxQueries` instead of the default 4.
  void makeSource(int maxQueries = 4, CodexRuntimeSource::BudgetMaker budget = unhurriedBudget) {
    cache = std::make_unique<CodexLockHolderCache>(30, 60, maxQueries, holders.probe());
    CodexRuntimeSource::Seams seams;
    seams.codexHomeProbe =
        [this](const ProcessIdentity& id) -> std::optional<std::optional<std::string>> {
      // A pid without an entry answers "known, no home set": the outer optional is filled and the
      // inner one is empty. The table is read at each call, so a test may fill `homes` after
      // `makeSource`.
      auto it = homes.find(id.pid);
      if (it == homes.end()) return std::optional<std::string>();
      return it->second;
    };
    seams.lockHolders = cache.get();
    seams.openFiles = [](std::int32_t) { return std::nullopt; };
    source = std::make_unique<CodexRuntimeSource>(CodexSource::isCodexEngine,
                                                  FileSystemFacade::standard(), true,
                                                  std::move(budget), std::move(seams));
  }

  std::string lockPath(const std::string& in, int n) {
    return in + "/thread-writer-locks/" + thread(n) + ".lock";
  }
  // Creates the empty lock file and registers its holders under the same path string. The answer
  // is found by that exact text, so `in` must be spelled the way the source will ask for it.
  // Passing no `created` stands for a lock whose creation time is not known.
  void lock(int n, std::vector<std::int32_t> pids, const std::string& in = "",
            std::optional<base::Instant> created = kLockCreated) {
    const std::string path = lockPath(in.empty() ? root : in, n);
    writeFile(path, "");
    holders.answers[path] = Answer::open(std::move(pids), created, std::nullopt);
  }
  // The folder is today's local date although the file name carries a fixed one, so the file lies
  // where a search of the recent dated folders looks. The thread id at the end of the name ties it
  // to its lock. A second call for the same thread on the same day writes the same path again.
  std::string rollout(int n, const std::string& bytes, const std::string& in = "") {
    const std::string folder = CodexRolloutExecution::datedFolder(
        (in.empty() ? root : in) + "/sessions", base::localDayOf(base::now()));
    const std::string path = folder + "/rollout-2025-01-02T03-04-05-" + thread(n) + ".jsonl";
    writeFile(path, bytes);
    return path;
  }
  // `after` is in seconds from `t0`, and this time drives the age of cached answers and the
  // engine's processor share. Successive scans of one source should pass rising values.
  SourceSnapshot scan(std::vector<ProcessRecord> processes, double after = 0) {
    return source->scan(ScanContext(t0 + after, std::move(processes), home));
  }
  // Returns a pointer into the snapshot, valid only as long as `s` lives unchanged, or null when
  // the thread has no observation.
  static const AgentObservation* find(const SourceSnapshot& s, int n) {
    for (const auto& o : s.observations) {
      if (o.id == "codex:" + thread(n)) return &o;
    }
    return nullptr;
  }

  // Must stay the first member: initializers run in declaration order, and `home` and then `root`
  // are built from it.
  TailScratch dir;
  std::string home = dir.path();
  std::string root = home + "/.codex";
  base::Instant t0 = base::now();
  FakeHolders holders;
  // Outer absent means the home could not be learned, inner absent that the engine has none set.
  std::map<std::int32_t, std::optional<std::optional<std::string>>> homes;
  // Declared before `source`, which keeps a plain pointer to it. Members are destroyed in reverse
  // order, so the source goes first.
  std::unique_ptr<CodexLockHolderCache> cache;
  std::unique_ptr<CodexRuntimeSource> source;
};

// Puts six threads of one engine through a single scan, each with a rollout that ends in a
// different state.
TEST_F(CodexRuntimeSourceTest, EachRolloutStateBecomesTheThreadsExecution) {
  struct Case {
    std::string lines;
    State state;
    std::optional<AgentActivityKind> activity;
    std::optional<std::string> reason;
    std::optional<RunEndReason> end;
  };
  // The position in this table is the thread number less one, and also the index of its
  // observation, so a new case can be added anywhere without other changes.
  const Case cases[] = {
      {running(), State::running, AgentActivityKind::thinking, {}, {}},
      {codexStarted("t1", 1'735'787'010) + codexEvent("exec_command_begin"),
       State::running,
       AgentActivityKind::command,
       {},
       {}},
      {codexStarted("t1", 1'735'787'010) + codexEvent("exec_approval_request", R"("turn_id":"t1")"),
       State::waiting,
       {},
       "approval",
       {}},
      {finished(), State::idle, {}, "finished", RunEndReason::finished},
      {codexStarted("t1", 1'735'787'010) + codexEvent("turn_aborted", R"("turn_id":"t1")"),
       State::idle,
       {},
       "cancelled",
       RunEndReason::cancelled},
      {codexStarted("t1", 1'735'787'010) + codexEvent("task_failed", R"("turn_id":"t1")"),
       State::idle,
       {},
       "failed",
       RunEndReason::failed},
  };
  makeSource(100);
  int n = 0;
  for (const auto& c : cases) {
    ++n;
    // The explicit `optional` is needed because `nullopt` and a bare `Instant` have no common type
    // for the conditional.
    lock(n, {4242}, "", n == 1 ? std::nullopt : std::optional(kLockCreated));
    rollout(n, c.lines);
  }
  // The second process is there to be passed over: six observations come back, all of them owned
  // by 4242.
  auto s = scan({engineProcess(4242), engineProcess(77, 0, "bash")});
  EXPECT_EQ(s.kind, AgentKind::codex);
  EXPECT_EQ(s.unavailableReason, std::nullopt);
  ASSERT_EQ(s.observations.size(), std::size(cases));
  n = 0;
  for (const auto& c : cases) {
    ++n;
    const auto& o = s.observations[static_cast<std::size_t>(n - 1)];  // in thread order
    EXPECT_EQ(o.id, "codex:" + thread(n));
    EXPECT_EQ(o.process, engineProcess(4242).identity());
    EXPECT_EQ(o.projectPath, "/work/project");
    EXPECT_EQ(o.codexRoot, root);
    // A lock without a creation time starts with its engine.
    EXPECT_EQ(o.startedAt, n == 1 ? kOwnerStart : kLockCreated);
    ASSERT_TRUE(o.execution) << n;
    EXPECT_EQ(o.execution->state, c.state) << n;
    EXPECT_EQ(o.execution->activity, c.activity) << n;
    EXPECT_EQ(o.execution->waitingReason, c.reason) << n;
    EXPECT_EQ(o.execution->endReason, c.end) << n;
    // Evidence of an end goes with an end reason only. The approval case has a waiting reason but
    // neither of these.
    EXPECT_EQ(o.execution->endEvidence.has_value(), c.end.has_value()) << n;
    // The state is stamped with the time passed to the scan, not with the real clock.
    EXPECT_EQ(o.execution->validatedAt, t0);
    EXPECT_EQ(o.waitingForInput, c.state == State::waiting) << n;
  }
}

// Follows one lock through held, unknown, released and gone, with the engine alive throughout.
TEST_F(CodexRuntimeSourceTest, AReleasedLockFinishesTheThreadOnce) {
  makeSource();
  lock(1, {4242});
  rollout(1, running());
  const std::vector<ProcessRecord> processes{engineProcess(4242)};
  ASSERT_EQ(scan(processes).observations.size(), 1u);

  // Unknown holders: the thread stays with its last owner while it lives.
  holders.answers[lockPath(root, 1)] = Answer::unknown();
  // The held answer is 31 seconds old here, past the cache's 30, so the lock is asked again and
  // "unknown" really reaches the source.
  auto kept = scan(processes, 31);
  ASSERT_EQ(kept.observations.size(), 1u);
  EXPECT_EQ(kept.observations[0].execution->state, State::running);

  holders.answers[lockPath(root, 1)] = Answer::open({}, std::nullopt, std::nullopt);
  // One second is enough this time: an unknown answer is not kept like a held one, so the next
  // scan asks again and learns that nobody holds the file.
  auto released = scan(processes, 32);
  ASSERT_EQ(released.observations.size(), 1u);
  const auto& o = released.observations[0];
  EXPECT_EQ(o.id, "codex:" + thread(1));
  // The finished row starts with its engine, not at `kLockCreated` as it did while the lock was
  // held.
  EXPECT_EQ(o.startedAt, kOwnerStart);
  EXPECT_EQ(o.codexRoot, root);
  ASSERT_TRUE(o.execution);
  EXPECT_EQ(o.execution->state, State::finished);
  EXPECT_EQ(o.execution->taskID, std::nullopt);
  // The text comes along with the finished row, since no held lock is left in this very scan.
  EXPECT_EQ(released.unavailableReason,
            "codex: no held thread locks — showing engine process only");
  // The finish is reported once. A further scan with the same engine and the same free lock yields
  // nothing.
  EXPECT_TRUE(scan(processes, 33).observations.empty());
}

TEST_F(CodexRuntimeSourceTest, ALiveHolderOwnsTheThreadUntilItExits) {
  if (base::testing::runningUnderWine())
    GTEST_SKIP() << "Wine does not tell which processes hold a file";
  // The real holder question, asked without the scanner's 0.25 s bound: a
  // walk of every process's descriptors may take longer on a busy machine,
  // and the bound has tests of its own.
  cache = std::make_unique<CodexLockHolderCache>(
      30.0, 60.0, 4, [](const std::string& path) { return WindowsFileHolders::query(path); });
  // Starts from the standard seams to keep the real reader of open files; only the holder cache
  // and the home probe are replaced.
  CodexRuntimeSource::Seams seams = CodexRuntimeSource::Seams::standard();
  seams.lockHolders = cache.get();
  seams.codexHomeProbe = [](const ProcessIdentity&) {
    return std::optional<std::optional<std::string>>();
  };
  source = std::make_unique<CodexRuntimeSource>(
      CodexSource::isCodexEngine, FileSystemFacade::standard(), true, unhurriedBudget, seams);
  const std::string path = lockPath(root, 1);
  writeFile(path, "");
  // The rollout lies outside the dated folders: only the engine's open
  // files lead to it.
  const std::string rolloutPath =
      root + "/sessions/moved/rollout-2025-01-02T03-04-05-" + thread(1) + ".jsonl";
  writeFile(rolloutPath, running());
  // The child keeps both the lock and the rollout open, as a working engine would.
  auto child = std::make_unique<base::testing::ChildProcess>(base::testing::ChildProcess::Options{
      .program = agentStandIn(),
      .environment = {{"OSKEL_DUMMY_HOLD", heldFiles({path, rolloutPath})}}});
  ASSERT_GT(child->pid(), 0);
  // The child opens its files some time after it starts, and a scan before that would find a lock
  // without a holder.
  ASSERT_TRUE(waitFor([&] {
    auto answer = WindowsFileHolders::query(path);
    return std::find(answer.pids.begin(), answer.pids.end(), child->pid()) != answer.pids.end();
  }));
  // Only the pid is real. The name and start time are the fixture's, so the holder is matched to
  // this record by pid.
  const std::vector<ProcessRecord> processes{engineProcess(child->pid())};
  auto held = scan(processes);
  ASSERT_EQ(held.observations.size(), 1u) << held.unavailableReason.value_or("");
  EXPECT_EQ(held.observations[0].process.pid, child->pid());
  ASSERT_TRUE(held.observations[0].execution) << held.unavailableReason.value_or("");
  EXPECT_EQ(held.observations[0].execution->state, State::running);
  // The holder runs a shell command: the call and the response's usage
  // record are its newest lines, and every later scan still says command.
  appendFile(rolloutPath, codexExecCall("t1"));
  // The first pass reads the appended lines and the next two find nothing new, so the activity
  // must survive a scan that reads no further bytes.
  for (double after : {1.0, 2.0, 3.0}) {
    auto command = scan(processes, after);
    ASSERT_EQ(command.observations.size(), 1u) << after;
    ASSERT_TRUE(command.observations[0].execution) << command.unavailableReason.value_or("");
    EXPECT_EQ(command.observations[0].execution->state, State::running) << after;
    EXPECT_EQ(command.observations[0].execution->activity, AgentActivityKind::command) << after;
  }

  // The process list still names the child after its exit. That makes this a lock released by a
  // living engine, which is what yields a finished row.
  child.reset();
  ASSERT_TRUE(waitFor([&] { return WindowsFileHolders::query(path).pids.empty(); }));
  auto released = scan(processes, 31);  // past the held answer's recheck
  ASSERT_EQ(released.observations.size(), 1u);
  EXPECT_EQ(released.observations[0].execution->state, State::finished);
  EXPECT_TRUE(scan(processes, 32).observations.empty());
}

// Where the platform tells an engine's open files, a rollout it holds is
// found there first; where it cannot (the fake says "unknown", as Windows
// does), only the dated folders are searched.
TEST_F(CodexRuntimeSourceTest, ARolloutIsFoundAmongItsEnginesOpenFiles) {
  const std::string moved =
      root + "/sessions/moved/rollout-2025-01-02T03-04-05-" + thread(1) + ".jsonl";
  writeFile(moved, running());
  lock(1, {4242});
  makeSource();
  // The only rollout lies outside the dated folders and the open files are unknown, so the thread
  // keeps its row but gets no execution.
  auto unknown = scan({engineProcess(4242)});
  ASSERT_EQ(unknown.observations.size(), 1u);
  EXPECT_FALSE(unknown.observations[0].execution);
  EXPECT_EQ(unknown.unavailableReason,
            "codex: 1 held thread(s) have no readable live rollout file; execution unknown");

  // The second source shares the first one's holder cache but has no cursors or paths of its own
  // yet, so it has to look for the rollout anew.
  int reads = 0;
  CodexRuntimeSource::Seams seams;
  seams.codexHomeProbe = [](const ProcessIdentity&) {
    return std::optional<std::optional<std::string>>();
  };
  seams.lockHolders = cache.get();
  seams.openFiles = [&](std::int32_t pid) -> std::optional<OpenFileInventory::FDSnapshot> {
    ++reads;
    if (pid != 4242) return std::nullopt;
    // The list also holds a device and the thread's own lock file, and the source has to pick the
    // rollout from among them.
    return OpenFileInventory::FDSnapshot{{"/dev/null", lockPath(root, 1), moved}, {}, true};
  };
  source =
      std::make_unique<CodexRuntimeSource>(CodexSource::isCodexEngine, FileSystemFacade::standard(),
                                           true, unhurriedBudget, std::move(seams));
  rollout(1, finished());  // the dated folder holds another file of the thread: the open one wins
  auto found = scan({engineProcess(4242)});
  ASSERT_EQ(found.observations.size(), 1u);
  ASSERT_TRUE(found.observations[0].execution) << found.unavailableReason.value_or("");
  EXPECT_EQ(found.observations[0].execution->state, State::running);
  EXPECT_EQ(found.unavailableReason, std::nullopt);
  // One scan with one engine and one owned thread reads the open files once.
  EXPECT_EQ(reads, 1);
}

// Walks through the reasons a scan can give. Files stay on disk from step to step, so each step
// removes what would add a text of its own.
TEST_F(CodexRuntimeSourceTest, DegradationTexts) {
  makeSource();
  // No engine: nothing is asked and nothing is said, even with locks on disk.
  lock(1, {4242});
  auto quiet = scan({engineProcess(77, 0, "bash")});
  EXPECT_EQ(quiet.unavailableReason, std::nullopt);
  // The holder question was not asked even once, although a lock file exists.
  EXPECT_EQ(holders.total(), 0);

  // A held lock of a process that is not Codex, and one without any rollout.
  lock(2, {77});
  // Thread 2 is held by a live process that is no engine, so it gets no row and is counted in the
  // first text. Thread 1 has an owner but no rollout, so its row stays without an execution. The
  // two texts are joined by "; ".
  auto s = scan({engineProcess(4242), engineProcess(77, 0, "bash")});
  EXPECT_EQ(s.unavailableReason,
            "codex: 1 held thread lock(s) not attributable to a live process; "
            "codex: 1 held thread(s) have no readable live rollout file; execution unknown");
  ASSERT_EQ(s.observations.size(), 1u);
  EXPECT_FALSE(s.observations[0].execution);

  // An exhausted budget leaves the thread pending instead.
  fs::remove(lockPath(root, 2));
  // The deadline has passed before the scan begins. The rollout written below is there and
  // readable, yet the text must say "still evaluating", not that there is no file.
  makeSource(4, [] {
    auto b = ExecutionBudget::standardScan(base::now());
    b.deadline = base::now() - 1;
    return b;
  });
  rollout(1, running());
  EXPECT_EQ(scan({engineProcess(4242)}).unavailableReason,
            "codex: 1 held thread(s) still evaluating rollout evidence; execution unknown");

  // An empty lock folder, then none at all.
  fs::remove(lockPath(root, 1));
  // A new source does not remember thread 1 as owned, so its removed lock leaves no finished row
  // and the snapshot is empty.
  makeSource();
  auto empty = scan({engineProcess(4242)});
  EXPECT_EQ(empty.unavailableReason, "codex: no held thread locks — showing engine process only");
  EXPECT_TRUE(empty.observations.empty());
  // An empty folder and a missing one are told apart: the first means no thread is held, the
  // second that threads cannot be seen at all.
  fs::remove_all(root + "/thread-writer-locks");
  EXPECT_EQ(scan({engineProcess(4242)}).unavailableReason,
            "codex: thread-writer-locks directory missing; thread rows unavailable");
}

// Engines may name homes other than the default one, and the default home is still searched beside
// them.
TEST_F(CodexRuntimeSourceTest, HomesNamedByEngines) {
  makeSource(100);
  const std::string other = dir / "other-home";
  fs::create_directories(other);
  homes[4242] = std::optional<std::string>(other);
  // Were the trailing "/" taken for another home, thread 3 would be found in two roots and hidden
  // like thread 2.
  homes[4343] = std::optional<std::string>(root + "/");  // the default home in another form
  lock(1, {4242}, other);
  rollout(1, running(), other);
  lock(2, {4242});  // the same thread under both homes: hidden
  lock(2, {4242}, other);
  lock(3, {4343});
  rollout(3, finished());
  // Of three threads two remain: 1 from the other home and 3 from the default one. Thread 2 has a
  // lock in both, so nothing tells which rollout is meant.
  auto s = scan({engineProcess(4242), engineProcess(4343)});
  EXPECT_EQ(s.unavailableReason,
            "codex: 1 thread id(s) present in multiple roots; hidden until unambiguous");
  ASSERT_EQ(s.observations.size(), 2u);
  EXPECT_EQ(find(s, 1)->codexRoot, other);
  EXPECT_EQ(find(s, 1)->execution->state, State::running);
  EXPECT_EQ(find(s, 3)->codexRoot, root);
  EXPECT_EQ(find(s, 3)->execution->state, State::idle);
  EXPECT_EQ(find(s, 2), nullptr);
}

TEST_F(CodexRuntimeSourceTest, RootKeys) {
  // The first two cases are one home written as a URL path and as a Windows path, and must give
  // one key. The fourth shows that ".." is resolved, the last that a lone "/" is not stripped to
  // nothing.
  const std::pair<const char*, const char*> cases[] = {
      {"/C:/Users/U/.codex/", "c:/users/u/.codex"},
      {"C:\\Users\\U\\.codex\\", "c:/users/u/.codex"},
      {"/home/u/.codex//", "/home/u/.codex"},
      {"/home/u/x/../.codex", "/home/u/.codex"},
      {"/", "/"},
  };
  for (const auto& [in, key] : cases) EXPECT_EQ(CodexRuntimeSource::windowsRootKey(in), key) << in;
}

TEST_F(CodexRuntimeSourceTest, AnIdleEngineTurningBusyRefreshesHoldersAtMostEveryTenSeconds) {
  makeSource();
  lock(1, {4242});
  const std::string path = rollout(1, finished());
  // Counts the holder questions for this one lock. A cached answer adds nothing, so a rise means
  // the source asked again.
  auto calls = [&] { return holders.calls[lockPath(root, 1)]; };
  struct Step {
    double at, cpu;
    int calls;
  };
  // The share is the growth of `cpu` over the time between two scans: at 10 s it is (0.375 -
  // 0.125) / 5 = 0.05, exactly `busyShare`, so the bound itself counts as busy. No step comes 30 s
  // after the last question, so a rise in calls is a refresh and not an aged answer.
  const Step steps[] = {
      {0, 0, 1},       // a new engine: refresh
      {5, 0.125, 1},   // 2.5 % of a processor
      {10, 0.375, 2},  // 5 %: refresh
      {15, 0.625, 2},  // 5 % again, within 10 s of the last refresh
      {20, 0.75, 2},   // 2.5 %
  };
  for (const auto& step : steps) {
    scan({engineProcess(4242, step.cpu)}, step.at);
    EXPECT_EQ(calls(), step.calls) << step.at;
  }
  // An engine with a running thread never forces a refresh.
  appendFile(path, codexStarted("t2", 1'735'787'200) + codexEvent("agent_reasoning"));
  // Lets the source read the new turn and learn that the engine is working; `cpu` has not moved,
  // so this scan is not busy.
  scan({engineProcess(4242, 0.75)}, 21);
  // The share is (5.0 - 0.75) / 5 = 0.85 and the last refresh was 16 s ago, so only the running
  // thread holds the refresh back.
  scan({engineProcess(4242, 5.0)}, 26);
  EXPECT_EQ(calls(), 2);
}

TEST_F(CodexRuntimeSourceTest, HostileRolloutsNeverStopTheScan) {
  const std::string huge(5 * 1024 * 1024, 'x');
  const std::string deep(100'000, '[');
  // In order: a line cut off inside its event type, a 5 MiB string inside valid JSON, a 5 MiB line
  // that is no JSON, broken UTF-8 inside a string, 100,000 open brackets, and binary bytes before
  // such brackets. The last gives its length of 5 because the text contains a zero byte, where the
  // plain constructor would stop.
  const std::string cases[] = {
      running() +
          R"({"timestamp":"2025-01-02T03:04:09.000Z","type":"event_msg","payload":{"type":"task_compl)",
      running() + "{\"payload\":\"" + huge + "\"}\n",
      running() + huge + "\n",
      running() +
          "{\"type\":\"event_msg\",\"payload\":{\"type\":\"agent_message\",\"m\":\"\xff\xfe\xc3\"}}"
          "\n",
      running() + deep + "\n",
      std::string("\xff\xfe\x00\x01\n", 5) + deep,
  };
  makeSource(100);
  int n = 0;
  for (const auto& bytes : cases) {
    ++n;
    lock(n, {4242});
    rollout(n, bytes);
  }
  auto s = scan({engineProcess(4242)});
  // Only the number of rows is checked at this point: a rollout that cannot be understood must not
  // cost its own thread or another one its row.
  ASSERT_EQ(s.observations.size(), std::size(cases));
  // Each thread still ends cleanly once its rollout says so.
  n = 0;
  for (const auto& bytes : cases) {
    ++n;
    // `rollout` writes the same bytes again and returns the path. The leading line break matters
    // for the cases that end without one: the closing event would otherwise be part of the broken
    // line.
    appendFile(rollout(n, bytes),
               "\n" + codexEvent("task_complete", R"("turn_id":"t1","completed_at":1735787100)"));
  }
  // Six threads are below the eight from which the byte allowance grows, so they share the plain
  // one. Only the last snapshot is checked.
  for (int i = 0; i < 5; ++i) s = scan({engineProcess(4242)}, i + 1);  // catch up in budgeted steps
  for (n = 1; n <= static_cast<int>(std::size(cases)); ++n) {
    const auto* o = find(s, n);
    ASSERT_TRUE(o && o->execution) << n;
    // The last case has no start event at all, so the closing event alone must be enough.
    EXPECT_EQ(o->execution->state, State::idle) << n;
    EXPECT_EQ(o->execution->waitingReason, "finished") << n;
  }
}

// A cursor kept from the first scan points into a file that is gone. Both contents begin with the
// same start event, so the first line does not give the change away.
TEST_F(CodexRuntimeSourceTest, ARolloutReplacedBetweenScansIsReadAfresh) {
  makeSource();
  lock(1, {4242});
  const std::string path = rollout(1, running());
  auto first = scan({engineProcess(4242)});
  ASSERT_EQ(first.observations.size(), 1u);
  ASSERT_TRUE(first.observations[0].execution);
  EXPECT_EQ(first.observations[0].execution->state, State::running);
  // Writing beside the path and renaming over it puts a different file under the old name, where
  // writing to the path would only change the old file's contents.
  writeFile(path + ".new", finished());
  fs::rename(path + ".new", path);
  auto s = scan({engineProcess(4242)}, 1);
  ASSERT_EQ(s.observations.size(), 1u);
  ASSERT_TRUE(s.observations[0].execution);
  EXPECT_EQ(s.observations[0].execution->state, State::idle);
}

// For the time, 0.05 / 10 = 0.005 is raised to the floor of 0.015, while 0.01 / 10 is raised only
// to the 0.01 that is left. For the bytes, the factor is a whole-number division: 9 / 4 gives 2
// and 12 / 4 gives 3, and up to 7 threads it stays 1.
TEST(CodexRuntimeSourceBudget, EqualSharesWithAFloorAndMoreBytesForManyThreads) {
  EXPECT_DOUBLE_EQ(CodexRuntimeSource::stepSeconds(0.4, 10), 0.04);
  EXPECT_DOUBLE_EQ(CodexRuntimeSource::stepSeconds(0.05, 10), 0.015);  // the floor
  EXPECT_DOUBLE_EQ(CodexRuntimeSource::stepSeconds(0.01, 10), 0.01);   // never past the deadline
  EXPECT_DOUBLE_EQ(CodexRuntimeSource::stepSeconds(-0.2, 3), 0.0);     // time is up
  const std::int64_t mib16 = 16 * 1024 * 1024;
  EXPECT_EQ(CodexRuntimeSource::scaledBytes(mib16, 1), mib16);
  EXPECT_EQ(CodexRuntimeSource::scaledBytes(mib16, 7), mib16);
  EXPECT_EQ(CodexRuntimeSource::scaledBytes(mib16, 9), 2 * mib16);
  EXPECT_EQ(CodexRuntimeSource::scaledBytes(mib16, 12), 3 * mib16);
}

}  // namespace
}  // namespace oskel::engine
