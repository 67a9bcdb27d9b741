/*
 * Runs DevinRuntimeSource against a made-up home folder: a small SQLite database, lock files with
 * chosen write times, hook records and hand-built process records. DevinWorld owns all of it and
 * serves both as a base of the fixture and as a local object, so a test can start again from an
 * empty world. A test writes its state first, then scans with a process list and a time, and looks
 * up the observation by its id. The source lives as long as its world and carries what it saw from
 * one scan to the next, so the order of scans within a test matters.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/json.h"
#include "engine/core/access/access_test_support.h"
#include "engine/core/access/test_child.h"
#include "engine/sources/devin/devin_runtime_source.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;
// The scan time unless a test passes another. Turns, locks, hooks and process starts are set as
// offsets from it, so their ages don't depend on the machine's clock.
const double kNow = 1'767'600'000;

// Sets the modification time alone: UTIME_OMIT leaves the access time as it is, and the seconds of
// that entry are then ignored. Fractions are cut off, so 10.9 becomes 10. The file must already
// exist.
void touch(const fs::path& path, double at) {
  timespec times[2];
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(at);
  times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct DevinWorld {
  // Runs after the member initialisers, so root_ and db_ are already set. Creating session_locks
  // also creates root_ above it, without which the database file could not be made.
  DevinWorld() {
    fs::create_directories(root_ / "session_locks");
    testing::Writer w(db_);
    w.exec("CREATE TABLE sessions (id TEXT, main_chain_id TEXT)");
    w.exec(
        "CREATE TABLE message_nodes (node_id TEXT, session_id TEXT, parent_id TEXT, chat_message "
        "TEXT, "
        "tool_call_state TEXT)");
  }
  // Pids no process of this machine has, so open-file answers say "cannot tell".
  ProcessRecord devin(std::int32_t pid, double start, std::vector<std::string> args = {"devin"},
                      std::int32_t parent = 1) {
    // The working directory given here is what the tests expect back as the observation's
    // projectPath.
    return ProcessRecord({pid, base::Instant::fromUnixSeconds(start)}, parent, "devin",
                         "/usr/bin/devin", std::move(args), home_.path() + "/project", 0);
  }
  void lock(const std::string& slug, std::int32_t pid, double at, const fs::path& root = {}) {
    const fs::path path = (root.empty() ? root_ : root) / "session_locks" / (slug + ".lock");
    fs::create_directories(path.parent_path());
    std::ofstream(path) << pid << "\n";
    // The temporary stream above is flushed and closed at the end of its own statement. With a
    // named stream still open here, the later write would replace the time set by touch.
    touch(path, at);
  }
  // Session `slug` whose last turn is user "u" at `askedAt`, then either a
  // running tool call or an answer that ended with `finish`.
  void turn(const std::string& slug, double askedAt, const std::string& finish = "") {
    testing::Writer w(db_);
    // The session points at its newest message, and that message names "u" as its parent. For slug
    // "s" the chain is "s-tip", then "u", which is where the task id "s|turn:u" comes from.
    w.exec("INSERT INTO sessions VALUES ('" + slug + "', '" + slug + "-tip')");
    auto message = [](const std::string& role, double at, const std::string& reason) {
      base::Json m{{"role", role},
                   {"metadata", {{"created_at", std::to_string(static_cast<long long>(at))}}}};
      // The key is left out for an empty reason, so the user message carries no finish_reason at
      // all.
      if (!reason.empty()) m["metadata"]["finish_reason"] = reason;
      return m.dump();
    };
    w.exec("INSERT INTO message_nodes VALUES ('u', '" + slug + "', '', '" +
           message("user", askedAt, "") + "', NULL)");
    // The assistant message comes 30 s after the question. An empty `finish` gives the reason
    // "tool_calls" plus a running tool state; "stop" gives that reason and a NULL state, thus a
    // turn that ended at askedAt + 30.
    w.exec("INSERT INTO message_nodes VALUES ('" + slug + "-tip', '" + slug + "', 'u', '" +
           message("assistant", askedAt + 30, finish.empty() ? "tool_calls" : finish) + "', " +
           (finish.empty() ? "'{\"status\":\"running\"}'" : "NULL") + ")");
  }
  // The file is named by the slug, so a second call for the same session replaces the first
  // record. The run id is fixed, which makes the expected task id "<slug>|hook:r1".
  void hook(const std::string& slug, const std::string& phase, double observedAt,
            std::optional<double> ownerStart = {}) {
    base::Json j{{"schemaVersion", 1},
                 {"source", "devin"},
                 {"runID", "r1"},
                 {"sessionID", slug},
                 {"phase", phase},
                 {"sequence", 1},
                 {"observedAt", std::to_string(observedAt)},
                 {"startedAt", std::to_string(observedAt - 10)}};
    // Without a value the key is missing from the record, which then says nothing about its
    // owner's start.
    if (ownerStart) j["ownerStartedAt"] = std::to_string(*ownerStart);
    fs::create_directories(hooks_);
    std::ofstream(hooks_ / (slug + ".json")) << j.dump();
  }
  // Calls share source_, so a later scan is judged with the memory of the earlier ones.
  SourceSnapshot scan(std::vector<ProcessRecord> processes, double now = kNow) {
    return source_.scan(
        ScanContext(base::Instant::fromUnixSeconds(now), std::move(processes), home_.path()));
  }
  // An empty result means the session was not observed at all, which differs from an observation
  // whose execution is empty. The tests therefore check the result before they look at the
  // execution.
  static std::optional<AgentObservation> find(const SourceSnapshot& s, const std::string& id) {
    for (const auto& o : s.observations) {
      if (o.id == id) return o;
    }
    return std::nullopt;
  }

  // Members are initialised in the order they are declared: root_ needs home_, db_ needs root_,
  // and hooks_ needs home_. Keep this order when adding members.
  testing::ScratchFolder home_{"oskel-devin-runtime-"};
  fs::path root_ = fs::path(home_.path()) / ".local/share/devin/cli";
  std::string db_ = (root_ / "sessions.db").string();
  fs::path hooks_ = fs::path(home_.path()) / "hooks";
  // Goes by the process name alone, so frontends and backends count as Devin whatever their
  // arguments are.
  std::function<bool(const ProcessRecord&)> isDevin_ = [](const ProcessRecord& p) {
    return p.name() == "devin";
  };
  // The hook folder callback captures `this`, so a copied world would still ask the first one for
  // its hooks_. Build each world in place.
  DevinRuntimeSource source_{DevinRuntimeSource::Options{
      nullptr, isDevin_, nullptr, [this](const std::string&) { return hooks_.string(); }, nullptr}};
};

struct DevinRuntime : ::testing::Test, DevinWorld {};

// Pins the allowed lead between 4 s and 6 s. With the request at kNow - 300, a process started at
// kNow - 296 is taken as its driver, and one started at kNow - 294 is not.
TEST_F(DevinRuntime, TurnInFlightBelongsToTheRunNearItsDriver) {
  // The request started 4 s or 6 s before the process that drives it.
  for (auto [lead, running] : {std::pair{4.0, true}, std::pair{6.0, false}}) {
    SCOPED_TRACE(lead);
    // A new world for each pass, so neither the rows of session "s" nor the source's memory reach
    // the second case.
    DevinWorld world;
    const double asked = kNow - 300;
    world.turn("s", asked);
    auto owner = world.devin(4'100'001, asked + lead);
    // Written 1 s after the process start in both passes, so the lock evidence is the same and the
    // lead alone decides.
    world.lock("s", 4'100'001, asked + lead + 1);
    auto snapshot = world.scan({owner});
    auto o = find(snapshot, "devin:session:s");
    ASSERT_TRUE(o);
    EXPECT_EQ(o->projectPath, world.home_.path() + "/project");
    if (running) {
      ASSERT_TRUE(o->execution);
      EXPECT_EQ(o->execution->state, AgentExecutionState::running);
      EXPECT_EQ(o->execution->taskID, "s|turn:u");
      EXPECT_FALSE(snapshot.unavailableReason);
    } else {
      // Failing the distance check costs the session its execution, not its observation, which was
      // found above. The snapshot counts the session in its reason instead.
      EXPECT_FALSE(o->execution);
      EXPECT_EQ(snapshot.unavailableReason,
                "1 verified Devin session(s) without provable current execution "
                "(interactive/unknown launch \xE2\x80\x94 "
                "`--prompt-file` alone is not a documented one-shot) \xE2\x80\x94 shown loaded, "
                "not running");
    }
  }
  // A backend ("acp") under a Devin frontend: the frontend's start decides.
  DevinWorld world;
  const double asked = kNow - 300;
  world.turn("s", asked);
  auto frontend = world.devin(4'100'010, asked + 3, {"devin", "chat"});
  // The backend starts 60 s after the request, far beyond the accepted lead, while its parent
  // starts 3 s after it. A running state can therefore come only through the parent pid.
  auto backend = world.devin(4'100'011, asked + 60, {"devin", "acp"}, 4'100'010);
  world.lock("s", 4'100'011, asked + 61);
  auto o = find(world.scan({frontend, backend}), "devin:session:s");
  ASSERT_TRUE(o && o->execution);
  EXPECT_EQ(o->execution->state, AgentExecutionState::running);
}

TEST_F(DevinRuntime, EndedTurnHooksAndTheirChecks) {
  const double asked = kNow - 600;
  turn("s", asked, "stop");
  auto owner = devin(4'100'002, asked - 100);
  lock("s", 4'100'002, asked - 99);
  auto o = find(scan({owner}), "devin:session:s");
  ASSERT_TRUE(o && o->execution);
  EXPECT_EQ(o->execution->state, AgentExecutionState::idle);
  EXPECT_EQ(o->execution->taskID, "s|turn:u");
  // The end is the time of the last message, kNow - 570, and not the time of the scan.
  EXPECT_EQ(o->execution->endedAt, base::Instant::fromUnixSeconds(asked + 30));
  ASSERT_TRUE(o->execution->endEvidence);
  EXPECT_EQ(o->execution->endEvidence->value, "stop");

  // A session without turns in the database, decided by its hook record.
  lock("h", 4'100'002, asked - 99);
  // `age` is how many seconds before kNow the hook was observed. `ownerStartShift` is added to the
  // owner's true start, and empty means the record names no start. An empty `state` means no
  // execution is expected.
  struct Case {
    std::string phase;
    double age;
    std::optional<double> ownerStartShift;
    std::optional<AgentExecutionState> state;
  };
  // The two records aged 31 minutes show that age rules out "running" but not "finished". The
  // shifts of 4 s and 6 s lie on either side of the accepted difference in owner start.
  for (const Case& c : {Case{"running", 60, {}, AgentExecutionState::running},
                        Case{"running", 31 * 60, {}, std::nullopt},  // stale
                        Case{"finished", 31 * 60, {}, AgentExecutionState::idle},
                        Case{"waiting", 60, 4.0, AgentExecutionState::waiting},
                        Case{"running", 60, 6.0, std::nullopt}}) {  // another owner's start
    SCOPED_TRACE(c.phase + " " + std::to_string(c.age));
    std::optional<double> ownerStart;
    if (c.ownerStartShift)
      ownerStart = owner.identity().startTime.unixSeconds() + *c.ownerStartShift;
    hook("h", c.phase, kNow - c.age, ownerStart);
    auto h = find(scan({owner}), "devin:session:h");
    ASSERT_TRUE(h);
    // Both sides are optionals, so a missing execution compares equal to an empty expected state
    // and is not dereferenced.
    EXPECT_EQ(h->execution ? std::optional(h->execution->state) : std::nullopt, c.state);
    if (h->execution) {
      EXPECT_EQ(h->execution->taskID, "h|hook:r1");
    }
  }
}

TEST_F(DevinRuntime, FrontendsAndTheirExit) {
  auto frontend = devin(4'100'003, kNow - 50, {"devin", "-p", "fix it"});
  // Session "s" has no database row and no hook record in this test, so its running state can come
  // only from the one-shot frontend that is this process's parent.
  auto owner = devin(4'100'004, kNow - 40, {"devin", "acp"}, 4'100'003);
  lock("s", 4'100'004, kNow - 39);
  auto o = find(scan({frontend, owner}), "devin:session:s");
  ASSERT_TRUE(o && o->execution);
  EXPECT_EQ(o->execution->state, AgentExecutionState::running);
  // The run starts with the frontend at kNow - 50, not with the lock's owner, which started 10 s
  // later.
  EXPECT_EQ(o->execution->startedAt, frontend.identity().startTime);
  // The frontend exits while the lock stays: finished once, then forgotten.
  auto gone = find(scan({owner}, kNow + 4), "devin:session:s");
  ASSERT_TRUE(gone && gone->execution);
  EXPECT_EQ(gone->execution->state, AgentExecutionState::finished);
  // The evidence names the vanished frontend process, since the lock and its owner are still there
  // and prove no end.
  EXPECT_EQ(gone->execution->endEvidence, (RunEndEvidence{"os.frontend_identity", "absent"}));
  auto after = find(scan({owner}, kNow + 8), "devin:session:s");
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->execution);
  // A one-shot frontend with no lock that launched another Devin process.
  auto alone = scan({frontend, devin(4'100'005, kNow - 40, {"devin"}, 4'100'003)});
  // No session is known here, so the observation is named by the frontend's process key.
  EXPECT_TRUE(find(alone, "devin:pipeline:" + std::string(frontend.key())));
}

TEST_F(DevinRuntime, ReasonsWhileDevinRuns) {
  auto owner = devin(4'100'006, kNow - 100);
  // Without a Devin process there is nothing to explain, so the reason stays empty.
  EXPECT_FALSE(scan({}).unavailableReason);
  EXPECT_EQ(scan({owner}).unavailableReason,
            "no verified live Devin session lock \xE2\x80\x94 showing processes only");
  // A corrupt database: one text for the root, its sessions unresolved.
  std::ofstream(db_, std::ios::trunc) << std::string(8192, 'x');
  lock("a", 4'100'006, kNow - 99);
  lock("b", 4'100'006, kNow - 99);
  auto snapshot = scan({owner});
  ASSERT_TRUE(snapshot.unavailableReason);
  const std::string prefix = "Devin sessions.db unreadable under " + root_.string() + " (";
  // rfind with position 0 tests for a prefix. The text between the parentheses is the database's
  // own error message, so only the parts before and after it are compared.
  EXPECT_EQ(snapshot.unavailableReason->rfind(prefix, 0), 0u) << *snapshot.unavailableReason;
  EXPECT_NE(snapshot.unavailableReason->find(
                ") \xE2\x80\x94 turn-state unavailable for that root; 2 verified"),
            std::string::npos)
      << *snapshot.unavailableReason;
  // Both sessions are still listed, because their locks prove them without the database.
  EXPECT_EQ(snapshot.observations.size(), 2u);
}

TEST_F(DevinRuntime, OneSlugInTwoRootsIsNamedByOwner) {
  // A second root, found because a real Devin-shaped child holds its lock.
  const fs::path other = fs::path(home_.path()) / "elsewhere/devin/cli";
  fs::create_directories(other / "session_locks");
  const fs::path held = other / "session_locks/s.lock";
  std::ofstream(held) << "";
  // The shell opens the lock on descriptor 3 and keeps it open while sleep runs, so the system
  // really lists the file as open for this pid.
  testing::TestChild child(home_.path(), "", "exec 3<" + held.string() + "; sleep 60");
  ASSERT_GT(child.pid(), 0);
  // Descriptor 3 names the lock only once the shell has opened it: before
  // that it can be another file of the starting child, for a moment.
  const fs::path fd3 = "/proc/" + std::to_string(child.pid()) + "/fd/3";
  // The error code overload keeps a link that doesn't exist yet from throwing; it counts as "not
  // yet". The target is compared with the canonical path because /proc shows the path with
  // symbolic links resolved.
  ASSERT_TRUE(testing::waitFor([&] {
    std::error_code error;
    return fs::read_symlink(fd3, error) == fs::canonical(held);
  }));
  std::ofstream(held) << child.pid() << "\n";  // same file, now naming the child
  // Real time is needed here: the held lock got its write time from the system a moment ago. Both
  // process starts are set 30 s back, so each process is older than its lock.
  const double writtenAt =
      static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count());
  auto heldBy = ProcessRecord({child.pid(), base::Instant::fromUnixSeconds(writtenAt - 30)}, 1,
                              "devin", "/usr/bin/devin", {"devin"}, std::nullopt, 0);
  auto owner = devin(4'100'007, writtenAt - 30);
  lock("s", 4'100'007, writtenAt - 29);
  auto snapshot = scan({owner, heldBy}, writtenAt);
  EXPECT_TRUE(find(snapshot, "devin:session:s@" + std::string(owner.key())));
  EXPECT_TRUE(find(snapshot, "devin:session:s@" + std::string(heldBy.key())));
  // With two owners the plain id would be ambiguous, so it must not appear beside the two that
  // carry a process key.
  EXPECT_FALSE(find(snapshot, "devin:session:s"));
}

}  // namespace
}  // namespace oskel::engine
