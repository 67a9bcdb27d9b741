// Listings answer processes they know from before without reading them
// again; every answer must still equal what a read of /proc made now gives,
// as processes start, run another program, lose their parent and exit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "base/time.h"
#include "engine/probe/process_probe.h"

namespace oskel::engine {
namespace {

// The twin that never skips: one process read from /proc now, in the
// listing's terms.
struct Fresh {
  std::int32_t ppid = 0;
  std::int64_t createTime = 0;
  std::string comm;
  bool running = false;
  bool operator==(const Fresh&) const = default;
};

std::int64_t bootSeconds() {
  std::ifstream in("/proc/stat");
  std::string key;
  std::int64_t value = 0;
  while (in >> key) {
    if (key == "btime" && in >> value) return value;
  }
  return 0;
}

std::optional<Fresh> readFresh(std::int32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  const auto open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 2));
  std::vector<std::string> fields;
  for (std::string f; rest >> f;) fields.push_back(f);
  if (fields.size() < 20) return std::nullopt;
  Fresh f;
  f.comm = line.substr(open + 1, close - open - 1);
  const char state = fields[0][0];
  const unsigned flags = static_cast<unsigned>(std::stoul(fields[6]));
  f.running = state != 'Z' && state != 'X' && state != 'x' && (flags & 0x00200000u) == 0;
  f.ppid = std::stoi(fields[1]);
  const std::int64_t ticks = std::stoll(fields[19]);
  f.createTime = base::kFileTimeUnixEpoch + bootSeconds() * 10'000'000 +
                 ticks * (10'000'000 / ::sysconf(_SC_CLK_TCK));
  return f;
}

// Ends `pid`, a process the test started that is not its child (an orphan
// that another parent collects), if it is still the one that started at
// `createTime`: one that ended by itself may have handed its id on already.
// The pidfd holds whichever process had the id when it was opened; the
// start read after it says that this was the one.
void endIfStill(std::int32_t pid, std::int64_t createTime) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return;
  if (auto now = readFresh(pid); now && now->createTime == createTime)
    ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
  ::close(fd);
}

// The pid a shell writes to `file`, once it is there; 0 when it never is.
std::int32_t pidWrittenTo(const std::string& file) {
  std::int32_t pid = 0;
  for (int i = 0; i < 500 && pid == 0; ++i) {
    std::ifstream(file) >> pid;
    if (pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pid;
}

// Whether `pid` comes to run the program `name` and to sleep in it (false
// when it does not within a bound only a stuck test reaches).
bool asleepAs(std::int32_t pid, const std::string& name) {
  for (int i = 0; i < 3000; ++i) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    const auto close = line.rfind(')');
    const auto open = line.find('(');
    if (open != std::string::npos && close != std::string::npos && close + 2 < line.size() &&
        line.substr(open + 1, close - open - 1) == name && line[close + 2] == 'S')
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A shell that starts a long child, writes the child's pid to `childFile`
// and ends once `goFile` exists: it ends when the test says so, not after a
// time, which a busy machine's earlier steps could outlast.
base::testing::ChildProcess::Options shellLeavingAChild(const std::string& childFile,
                                                        const std::string& goFile) {
  base::testing::ChildProcess::Options options;
  options.program = "/bin/sh";
  options.arguments = {"-c", "sleep 60 & echo $! > '" + childFile + "'; while [ ! -e '" + goFile +
                                 "' ]; do sleep 0.02; done"};
  return options;
}

std::map<std::int32_t, cpw_entry> listing() {
  std::vector<cpw_entry> entries(16384);
  const std::int32_t n = cpw_snapshot(entries.data(), static_cast<std::int32_t>(entries.size()),
                                      cpw_current_session());
  std::map<std::int32_t, cpw_entry> out;
  for (std::int32_t i = 0; i < n && i < static_cast<std::int32_t>(entries.size()); ++i)
    out[entries[static_cast<std::size_t>(i)].pid] = entries[static_cast<std::size_t>(i)];
  return out;
}

// Every listed process that a read before and a read after the listing
// describe alike is described so by the listing too; `named` must be listed,
// with the kernel name the twin reads (a listing during a change of theirs
// is taken again).
void expectAgrees(const std::vector<std::int32_t>& named) {
  std::map<std::int32_t, std::optional<Fresh>> before, after;
  std::map<std::int32_t, cpw_entry> listed;
  const auto readAll = [&](std::map<std::int32_t, std::optional<Fresh>>& into) {
    into.clear();
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") == std::string::npos)
        into[std::stoi(name)] = readFresh(std::stoi(name));
    }
    for (std::int32_t pid : named) into[pid] = readFresh(pid);
  };
  const auto namedAlike = [&] {
    for (std::int32_t pid : named)
      if (before[pid] != after[pid]) return false;
    return true;
  };
  for (int attempt = 0; attempt < 5 && (attempt == 0 || !namedAlike()); ++attempt) {
    readAll(before);
    listed = listing();
    readAll(after);
  }
  ASSERT_TRUE(namedAlike());
  for (std::int32_t pid : named) {
    const auto& now = after[pid];
    ASSERT_TRUE(now && now->running) << pid;
    ASSERT_TRUE(listed.contains(pid)) << pid;
    EXPECT_EQ(std::string(listed.at(pid).name).substr(0, 15), now->comm) << pid;
    EXPECT_EQ(listed.at(pid).ppid, now->ppid) << pid;
    EXPECT_EQ(listed.at(pid).create_time, now->createTime) << pid;
  }
  // The rest of the table, where it held still while the listing was made.
  int compared = 0;
  for (const auto& [pid, entry] : listed) {
    const auto& was = before[pid];
    const auto& now = after[pid];
    if (!was || !now || !(*was == *now) || !now->running) continue;
    ++compared;
    EXPECT_EQ(entry.create_time, now->createTime) << pid;
    EXPECT_EQ(entry.ppid, now->ppid) << pid;
  }
  EXPECT_GT(compared, 0);
}

// A text answer of the probe (bytes written, or a status below 0).
template <typename Read>
std::optional<std::string> textAnswer(const Read& read) {
  char out[4096];
  std::int32_t needed = 0;
  const std::int32_t n = read(out, static_cast<std::int32_t>(sizeof out), &needed);
  if (n < 0) return std::nullopt;
  return std::string(out, static_cast<std::size_t>(n));
}

std::optional<std::string> workingFolderOf(std::int32_t pid) {
  return textAnswer([&](char* out, std::int32_t size, std::int32_t* needed) {
    return cpw_proc_cwd(pid, out, size, needed);
  });
}

TEST(ProcessProbeLinux, ListingsAgreeWithAFreshReadAsProcessesChange) {
  base::testing::ScratchFolder folder;
  const std::string orphanFile = folder / "orphan";
  // One shell runs another program in its place while it is young; another
  // leaves a child behind as it ends, once that child is old enough for a
  // listing to keep it, and the child passes to another parent.
  base::testing::ChildProcess::Options execs;
  execs.program = "/bin/sh";
  execs.arguments = {"-c", "sleep 2; exec sleep 60"};
  base::testing::ChildProcess runsAnother(execs);
  const std::string go = folder / "go";
  base::testing::ChildProcess leavesAChild(shellLeavingAChild(orphanFile, go));
  ASSERT_GT(runsAnother.pid(), 0);
  ASSERT_GT(leavesAChild.pid(), 0);
  const auto started = std::chrono::steady_clock::now();
  const std::int32_t orphan = pidWrittenTo(orphanFile);
  ASSERT_GT(orphan, 0);
  const auto orphanStart = readFresh(orphan);
  ASSERT_TRUE(orphanStart);

  expectAgrees({runsAnother.pid(), orphan});
  expectAgrees({runsAnother.pid(), orphan});  // now from what the first listing kept
  for (int i = 0; i < 500 && readFresh(runsAnother.pid())->comm != "sleep"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(readFresh(runsAnother.pid())->comm, "sleep");
  expectAgrees({runsAnother.pid(), orphan});

  std::this_thread::sleep_until(started + std::chrono::milliseconds(5500));
  expectAgrees({runsAnother.pid(), orphan});  // kept from here on
  EXPECT_EQ(readFresh(orphan)->ppid, leavesAChild.pid());
  std::ofstream(go).put('1');
  ASSERT_TRUE(leavesAChild.waitForExit(60).has_value());
  ASSERT_NE(readFresh(orphan)->ppid, leavesAChild.pid());
  expectAgrees({runsAnother.pid(), orphan});

  // An ended process leaves the listing.
  runsAnother.kill();
  EXPECT_FALSE(listing().contains(runsAnother.pid()));
  endIfStill(orphan, orphanStart->createTime);  // the orphan's new parent collects it
}

// Reads of one process go through the files kept open for it: they follow
// the process as it runs another program and stop answering once it has
// ended, collected or not.
TEST(ProcessProbeLinux, ReadsOfOneProcessFollowItUntilItEnds) {
  base::testing::ScratchFolder folder;
  const std::string childFile = folder / "child";
  base::testing::ChildProcess::Options options;
  options.program = "/bin/sh";
  // The shell leaves a short child that the program it then runs never
  // collects.
  options.arguments = {"-c", "sleep 1 & echo $! > '" + childFile + "'; sleep 0.5; exec sleep 60"};
  options.workingFolder = folder.path();
  base::testing::ChildProcess shell(options);
  ASSERT_GT(shell.pid(), 0);
  const std::int32_t child = pidWrittenTo(childFile);
  ASSERT_GT(child, 0);

  const auto name = [](std::int32_t pid) -> std::optional<std::string> {
    cpw_entry e{};
    if (cpw_proc_identity(pid, &e) != 1) return std::nullopt;
    return std::string(e.name);
  };
  const auto cwd = workingFolderOf;
  ASSERT_TRUE(name(child));
  for (int attempt = 0; attempt < 3; ++attempt) {
    ASSERT_TRUE(name(shell.pid()));
    EXPECT_EQ(cwd(shell.pid()), std::filesystem::canonical(folder.path()).string());
  }

  for (int i = 0; i < 500 && readFresh(shell.pid())->comm != "sleep"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(name(shell.pid()), "sleep");
  // The child has ended and waits for a parent that never collects it.
  for (int i = 0; i < 500 && readFresh(child) && readFresh(child)->running; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(readFresh(child));
  EXPECT_FALSE(name(child));

  shell.kill();
  EXPECT_FALSE(name(shell.pid()));
  EXPECT_FALSE(cwd(shell.pid()));
  std::int64_t user = 0, kernel = 0;
  EXPECT_EQ(cpw_proc_cpu(shell.pid(), &user, &kernel), -1);
}

// The working folder read through the kept link is the one the process
// works in now: a change of folder, a folder renamed under it and one
// removed are each seen at the next read, as a read by name sees them.
TEST(ProcessProbeLinux, KeptWorkingFolderFollowsTheProcess) {
  base::testing::ScratchFolder folder;
  const std::filesystem::path root = std::filesystem::canonical(folder.path());
  std::filesystem::create_directories(root / "first");
  std::filesystem::create_directories(root / "second");
  base::testing::ChildProcess::Options options;
  options.program = "/bin/sh";
  // The shell moves to the second folder once told to.
  options.arguments = {"-c", "while [ ! -e '" + (root / "go").string() +
                                 "' ]; do sleep 0.02; done; cd '" + (root / "second").string() +
                                 "' && exec sleep 60"};
  options.workingFolder = (root / "first").string();
  base::testing::ChildProcess shell(options);
  ASSERT_GT(shell.pid(), 0);
  const auto cwd = [&] { return workingFolderOf(shell.pid()); };
  const auto byName = [&]() -> std::optional<std::string> {
    std::error_code error;
    auto text =
        std::filesystem::read_symlink("/proc/" + std::to_string(shell.pid()) + "/cwd", error);
    if (error) return std::nullopt;
    return text.string();
  };
  const auto waitFor = [&](const std::string& expected) {
    for (int i = 0; i < 1000 && cwd() != expected; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(cwd(), expected);
  };
  cpw_entry e{};
  ASSERT_EQ(cpw_proc_identity(shell.pid(), &e), 1);  // its files are kept from here on
  EXPECT_EQ(cwd(), (root / "first").string());
  EXPECT_EQ(cwd(), byName());

  std::ofstream(root / "go").put('1');
  waitFor((root / "second").string());
  std::filesystem::rename(root / "second", root / "renamed");
  EXPECT_EQ(cwd(), (root / "renamed").string());
  EXPECT_EQ(cwd(), byName());
  std::filesystem::remove(root / "renamed");
  EXPECT_EQ(cwd(), (root / "renamed").string());  // without the removal's marker
  ASSERT_EQ(cpw_proc_identity(shell.pid(), &e), 1);

  shell.kill();
  EXPECT_FALSE(cwd());
}

// A kept process that has not run since its last read is answered from that
// read: the answers must stay those of a read now, also when its parent
// exits meanwhile (the line then names another parent) and, for a process
// that runs, as its CPU time grows.
TEST(ProcessProbeLinux, KeptReadsOfAnIdleProcessStayThoseOfAFreshRead) {
  base::testing::ScratchFolder folder;
  const std::string childFile = folder / "child";
  const std::string go = folder / "go";
  base::testing::ChildProcess shell(shellLeavingAChild(childFile, go));
  ASSERT_GT(shell.pid(), 0);
  const std::int32_t child = pidWrittenTo(childFile);
  ASSERT_GT(child, 0);
  const auto childStart = readFresh(child);
  ASSERT_TRUE(childStart);
  // The shell writes the pid as it forks: the child is idle once it runs
  // sleep and sleeps.
  ASSERT_TRUE(asleepAs(child, "sleep"));
  const auto identity = [](std::int32_t pid) -> std::optional<cpw_entry> {
    cpw_entry e{};
    if (cpw_proc_identity(pid, &e) != 1) return std::nullopt;
    return e;
  };
  const auto first = identity(child);
  ASSERT_TRUE(first);
  for (int read = 0; read < 3; ++read) {
    const auto again = identity(child);
    ASSERT_TRUE(again);
    const auto fresh = readFresh(child);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(again->ppid, fresh->ppid);
    EXPECT_EQ(again->ppid, shell.pid());
    EXPECT_EQ(again->create_time, fresh->createTime);
    EXPECT_EQ(std::string(again->name), fresh->comm);
    EXPECT_EQ(again->cpu_100ns, first->cpu_100ns);
  }

  std::ofstream(go).put('1');
  for (int i = 0; i < 1000 && identity(child) && identity(child)->ppid == shell.pid(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto adopted = identity(child);
  ASSERT_TRUE(adopted);
  EXPECT_NE(adopted->ppid, shell.pid());
  EXPECT_EQ(adopted->ppid, readFresh(child)->ppid);
  endIfStill(child, childStart->createTime);

  // A process that runs: its CPU time read through the kept files grows.
  base::testing::ChildProcess::Options spinOptions;
  spinOptions.program = "/bin/sh";
  spinOptions.arguments = {"-c", "while :; do :; done"};
  base::testing::ChildProcess spinner(spinOptions);
  ASSERT_GT(spinner.pid(), 0);
  const auto cpu = [&]() -> std::int64_t {
    std::int64_t user = 0, kernel = 0;
    return cpw_proc_cpu(spinner.pid(), &user, &kernel) == 0 ? user + kernel : -1;
  };
  const std::int64_t start = cpu();
  ASSERT_GE(start, 0);
  for (int i = 0; i < 1000 && cpu() <= start; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GT(cpu(), start);
  spinner.kill();
}

// A process that keeps a processor renames itself over and over, so that
// its run time, which the kernel counts at its ticks, often stays the same
// from one read to the next while its name does not: an answer never names
// it as it was before a fresh read that came first.
TEST(ProcessProbeLinux, AProcessRenamingItselfOnAProcessorIsNamedAsItIsNow) {
  base::testing::ChildProcess::Options options;
  options.program = "/bin/sh";
  options.arguments = {"-c", "i=0; while :; do i=$((i + 1)); printf n%d $i > /proc/$$/comm; done"};
  base::testing::ChildProcess renamer(options);
  ASSERT_GT(renamer.pid(), 0);
  const auto number = [](const std::string& name) -> long {
    return name.size() > 1 && name[0] == 'n' ? std::stol(name.substr(1)) : 0;
  };
  long renamed = 0;
  for (int read = 0; read < 2000; ++read) {
    const auto fresh = readFresh(renamer.pid());
    ASSERT_TRUE(fresh);
    cpw_entry e{};
    ASSERT_EQ(cpw_proc_identity(renamer.pid(), &e), 1);
    ASSERT_GE(number(e.name), number(fresh->comm)) << "read " << read;
    renamed = number(e.name);
  }
  EXPECT_GT(renamed, 0);
  renamer.kill();
}

// Processes that have not run since their working folder was last read are
// tied to that folder, which they share: its path is read once through the
// folder itself, and must still be the one a read of each process gives
// now, as the folder is renamed, a process changes folder and processes end.
TEST(ProcessProbeLinux, IdleProcessesShareTheFolderTheyWorkIn) {
  base::testing::ScratchFolder scratch;
  const std::filesystem::path root = std::filesystem::canonical(scratch.path());
  std::filesystem::create_directories(root / "one");
  std::filesystem::create_directories(root / "two");
  const auto start = [&](std::vector<std::string> arguments, bool input) {
    base::testing::ChildProcess::Options options;
    options.program = "/bin/sh";
    options.arguments = std::move(arguments);
    options.workingFolder = (root / "one").string();
    options.inputPipe = input;
    return std::make_unique<base::testing::ChildProcess>(options);
  };
  auto first = start({"-c", "exec sleep 60"}, false);
  auto second = start({"-c", "exec sleep 60"}, false);
  // Waits for a line, then moves to the other folder.
  auto mover =
      start({"-c", "read line; cd '" + (root / "two").string() + "' && exec sleep 60"}, true);
  const auto cwd = workingFolderOf;
  const auto folderOf = [](std::int32_t pid) -> std::optional<std::uint64_t> {
    std::uint64_t folder = 0;
    cpw_entry e{};
    if (cpw_proc_identity_folder(pid, &e, &folder) != 1 || folder == 0) return std::nullopt;
    return folder;
  };
  const auto path = [](std::uint64_t folder) {
    return textAnswer([&](char* out, std::int32_t size, std::int32_t* needed) {
      return cpw_folder_path(folder, out, size, needed);
    });
  };
  // Kept from the first read; tied to the folder once a read finds the
  // process has not run since the one before (a new process still runs).
  const auto settle = [&](std::int32_t pid) -> std::optional<std::uint64_t> {
    cpw_entry e{};
    EXPECT_EQ(cpw_proc_identity(pid, &e), 1);
    for (int i = 0; i < 500 && !folderOf(pid); ++i) {
      cwd(pid);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return folderOf(pid);
  };
  const std::string one = (root / "one").string();
  for (const auto& process : {first.get(), second.get(), mover.get()}) {
    ASSERT_GT(process->pid(), 0);
    EXPECT_EQ(cwd(process->pid()), one);
  }
  const auto shared = settle(first->pid());
  ASSERT_TRUE(shared);
  EXPECT_EQ(settle(second->pid()), shared);
  EXPECT_EQ(settle(mover->pid()), shared);
  EXPECT_EQ(path(*shared), one);

  std::filesystem::rename(root / "one", root / "renamed");
  const std::string renamed = (root / "renamed").string();
  EXPECT_EQ(folderOf(first->pid()), shared);  // renaming runs none of them
  EXPECT_EQ(path(*shared), renamed);
  EXPECT_EQ(cwd(first->pid()), renamed);

  // A process that runs is let go; its own read finds where it went.
  mover->writeInput("go\n");
  for (int i = 0; i < 500 && cwd(mover->pid()) != (root / "two").string(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(cwd(mover->pid()), (root / "two").string());
  const auto moved = settle(mover->pid());
  ASSERT_TRUE(moved);
  EXPECT_NE(moved, shared);
  EXPECT_EQ(path(*moved), (root / "two").string());
  EXPECT_EQ(folderOf(second->pid()), shared);

  // A process that ends is let go; the folder goes with the last one held
  // there, once a listing no longer lists them.
  first->kill();
  EXPECT_FALSE(folderOf(first->pid()));
  EXPECT_EQ(path(*shared), renamed);
  second->kill();
  EXPECT_FALSE(folderOf(second->pid()));
  std::vector<cpw_entry> records(4096);
  ASSERT_GE(cpw_snapshot(records.data(), static_cast<std::int32_t>(records.size()), 0xFFFFFFFFu),
            0);
  EXPECT_FALSE(path(*shared));
}

}  // namespace
}  // namespace oskel::engine
