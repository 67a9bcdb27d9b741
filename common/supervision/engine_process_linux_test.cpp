/*
 * Runs real programs such as /bin/sh and /bin/sleep through EngineProcess and checks what reaches
 * them and what comes back. Most tests launch through `start`, which records a failed launch and
 * returns null, so they assert the pointer before using it. Output is read until the stream ends,
 * while exits and deaths are polled up to kCeiling. Where a test needs a helper process, the shell
 * prints the helper's pid as its first line of output.
 */
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "base/scratch_folder.h"
#include "common/supervision/engine_process.h"
#include "common/supervision/engine_process_linux_test_support.h"

namespace oskel::common {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::gone;
using testing::kCeiling;

// args[0] is the program and the rest its arguments, so args must not be empty: begin() + 1 would
// step past the end.
std::unique_ptr<EngineProcess> start(const std::vector<std::string>& args,
                                     const std::vector<EnvironmentChange>& env = {},
                                     std::optional<std::string> folder = std::nullopt,
                                     EngineJob* job = nullptr) {
  std::vector<std::string> rest(args.begin() + 1, args.end());
  auto started = EngineProcess::Start(args[0], rest, env, folder, job);
  EXPECT_TRUE(started.ok()) << (started.ok() ? ""
                                             : started.error().Step + " " +
                                                   std::to_string(started.error().Code));
  return started.ok() ? std::move(started.value()) : nullptr;
}

// Returns once the stream ends, so a program, or a child of it, that keeps its output open blocks
// this call. Bytes are appended by count because the buffer is not null-terminated.
std::string readAllOutput(EngineProcess& process) {
  std::string all;
  char buffer[4096];
  for (;;) {
    StreamRead r = process.ReadOutput(buffer, sizeof buffer);
    if (r.End) return all;
    all.append(buffer, r.Bytes);
  }
}

TEST(EngineProcessLinux, StreamsEnvironmentFolderAndExitCode) {
  base::testing::ScratchFolder scratch;
  ::setenv("OSKEL_TEST_INHERITED", "kept", 1);
  ::setenv("OSKEL_TEST_REMOVED", "dropped", 1);
  // The shell waits in `read` until the stop line arrives, so nothing is printed before SendStop.
  // `${OSKEL_TEST_REMOVED-none}` gives "none" for an unset variable but not for an empty one,
  // which tells removal from blanking.
  auto process = start(
      {"/bin/sh", "-c",
       "read line; echo \"got $line\"; echo \"$OSKEL_TEST_INHERITED/${OSKEL_TEST_REMOVED-none}/"
       "$OSKEL_TEST_SET\"; pwd; echo oops >&2; exit 3"},
      {{"OSKEL_TEST_REMOVED", std::nullopt}, {"OSKEL_TEST_SET", "set"}}, scratch.path());
  ASSERT_TRUE(process);
  EXPECT_GT(process->Pid(), 0);
  EXPECT_TRUE(process->SendStop());
  // The stop goes out once; a second call must report false even though the first succeeded.
  EXPECT_FALSE(process->SendStop());
  // The scratch path may run through a symbolic link that `pwd` reports resolved, hence the
  // canonical form.
  EXPECT_EQ(readAllOutput(*process),
            "got stop\nkept/none/set\n" + fs::canonical(scratch.path()).string() + "\n");
  char buffer[64];
  // Output has ended by now, so "oops" is already written. Its five bytes fit in the pipe, so the
  // shell could not block on them while only output was being read.
  StreamRead err = process->ReadErrors(buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, err.Bytes), "oops\n");
  EXPECT_TRUE(process->WaitForExit(kCeiling));
  EXPECT_EQ(process->ExitCode(), 3u);
  process->Dispose();
  // Disposal gives up the exit code, and a wait then returns true at once, even with no time
  // allowed.
  EXPECT_EQ(process->ExitCode(), std::nullopt);
  EXPECT_TRUE(process->WaitForExit(Millis{0}));
  ::unsetenv("OSKEL_TEST_INHERITED");
  ::unsetenv("OSKEL_TEST_REMOVED");
}

TEST(EngineProcessLinux, InheritsOnlyItsStreamsAndLeadsItsOwnGroup) {
  // A descriptor that is not close-on-exec must still not reach the engine.
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  auto process = start({"/bin/sleep", "60"});
  ASSERT_TRUE(process);
  // The loader opens and closes the program's libraries after exec, so the
  // set can read {0, 1, 2} for a moment before it opens one: wait until the
  // program sleeps (state S in its stat line). A descriptor that leaked would
  // stay, and the wait would give up.
  auto sleeping = [&] {
    std::ifstream stat("/proc/" + std::to_string(process->Pid()) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The program name stands in parentheses and may itself contain ')', so the last one counts.
    // In "1234 (sleep) S 1" it is at index 11 and the state at 13.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
  };
  auto fds = [&] {
    std::set<std::string> names;
    // With an error code, a process that has vanished yields an empty or partial set instead of an
    // exception that ends the test.
    std::error_code error;
    for (fs::directory_iterator it("/proc/" + std::to_string(process->Pid()) + "/fd", error), end;
         !error && it != end; it.increment(error)) {
      names.insert(it->path().filename().string());
    }
    return names;
  };
  auto until = std::chrono::steady_clock::now() + kCeiling;
  while (!(sleeping() && fds() == std::set<std::string>{"0", "1", "2"}) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  // Read afresh after the loop, so a wait that gave up fails here and shows the descriptors
  // actually open.
  EXPECT_EQ(fds(), (std::set<std::string>{"0", "1", "2"}));
  EXPECT_EQ(::getpgid(process->Pid()), process->Pid());
  EXPECT_EQ(process->ExitCode(), std::nullopt);
  EXPECT_FALSE(process->WaitForExit(Millis{0}));
  process->Terminate(0xDEAD);
  EXPECT_TRUE(process->WaitForExit(kCeiling));
  // A Linux exit status carries 8 bits, which would cut 0xDEAD to 0xAD; the full value has to come
  // from what Terminate was given.
  EXPECT_EQ(process->ExitCode(), 0xDEADu);
  ::close(leaky);
}

TEST(EngineProcessLinux, SignalDeathsAndStopToAGoneEngine) {
  auto process = start({"/bin/sh", "-c", "kill -SEGV $$"});
  ASSERT_TRUE(process);
  EXPECT_TRUE(process->WaitForExit(kCeiling));
  // Death by signal is reported the way shells do it: SIGSEGV is 11, so the code is 139.
  EXPECT_EQ(process->ExitCode(), 128u + SIGSEGV);
  // The engine's input has no reader any more: false, and no SIGPIPE.
  EXPECT_FALSE(process->SendStop());
  EXPECT_FALSE(process->SendStop());

  auto closed = start({"/bin/sleep", "60"});
  ASSERT_TRUE(closed);
  // Here the engine is still alive: SendStop must fail because the input was closed on this side.
  closed->CloseInput();
  EXPECT_FALSE(closed->SendStop());
  closed->Terminate(1);
  EXPECT_TRUE(closed->WaitForExit(kCeiling));
  EXPECT_EQ(closed->ExitCode(), 1u);
}

TEST(EngineProcessLinux, ExecFailuresComeBackAsErrors) {
  base::testing::ScratchFolder scratch;
  std::string plain = scratch.write("not-a-program", "just text\n");
  struct Case {
    std::string path;
    int code;
  };
  const Case cases[] = {{scratch / "missing", ENOENT}, {plain, EACCES}};
  for (const auto& c : cases) {
    auto started = EngineProcess::Start(c.path, {"--frames"}, {}, std::nullopt, nullptr);
    ASSERT_FALSE(started.ok()) << c.path;
    // The failed exec must surface as the result of Start, with its errno and step, not as a
    // process that starts and then exits.
    EXPECT_EQ(started.error(), (EngineStartError{c.code, "execve"})) << c.path;
  }
  auto badFolder = EngineProcess::Start("/bin/true", {}, {}, scratch / "no-such-folder", nullptr);
  ASSERT_FALSE(badFolder.ok());
  EXPECT_EQ(badFolder.error().Code, ENOENT);
}

TEST(EngineProcessLinux, DisposeEndsABlockedReadAndTheJobEndsTheGroup) {
  auto job = EngineJob::Create();
  ASSERT_TRUE(job.ok());
  // `exec` turns the shell into the second sleep under the same pid, so the leader stays known
  // while the helper shares its group. Both hold the output open, so a further read blocks instead
  // of ending.
  auto process =
      start({"/bin/sh", "-c", "sleep 60 & echo $!; exec sleep 60"}, {}, std::nullopt, job->get());
  ASSERT_TRUE(process);
  pid_t leader = process->Pid();
  char buffer[64];
  StreamRead first = process->ReadOutput(buffer, sizeof buffer);
  pid_t helper = std::stoi(std::string(buffer, first.Bytes));

  StreamRead blocked;
  std::thread reader([&] { blocked = process->ReadOutput(buffer, sizeof buffer); });
  // Dispose may run before or after the reader enters its read; either way the read must end
  // without a failure. `blocked` is looked at after the join, when the thread no longer writes it.
  process->Dispose();
  reader.join();
  EXPECT_TRUE(blocked.End);
  EXPECT_FALSE(blocked.Failure);

  (*job)->Close();
  EXPECT_TRUE(gone(leader));
  EXPECT_TRUE(gone(helper));
}

// A released process lives on, unless it was given a bound: past it, the
// process and what it left in its group are ended.
TEST(EngineProcessLinux, AReleasedProcessPastItsBoundEndsWithItsGroup) {
  // Both would outlive every wait of the test by far.
  auto kept = start({"/bin/sleep", "1000"});
  auto bounded = start({"/bin/sh", "-c", "sleep 1000 & echo $!; exec sleep 1000"});
  ASSERT_TRUE(kept && bounded);
  char buffer[64];
  StreamRead first = bounded->ReadOutput(buffer, sizeof buffer);
  pid_t helper = std::stoi(std::string(buffer, first.Bytes));
  pid_t keptPid = kept->Pid(), leader = bounded->Pid();

  // The bounds are set before disposal: an hour for one, which the test never reaches, and zero
  // for the other, which has passed as soon as it is set.
  kept->EndAfter(Millis(3'600'000));
  kept->Dispose();
  bounded->EndAfter(Millis(0));
  bounded->Dispose();
  EXPECT_TRUE(gone(leader));
  EXPECT_TRUE(gone(helper));
  // Signal 0 delivers nothing and just checks that the pid exists: disposal alone must not have
  // ended this process.
  EXPECT_EQ(::kill(keptPid, 0), 0);
  ::kill(keptPid, SIGKILL);
}

}  // namespace
}  // namespace oskel::common
