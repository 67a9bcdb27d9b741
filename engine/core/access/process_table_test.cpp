/*
 * Checks the process table against a fake set of processes, with no live process read. A test
 * fills the fake, hands its entries to a table and compares what comes back, and it may change the
 * fake afterwards because the entries read it at call time. Where an answer alone would not show
 * the path taken, the tests count the probe calls or replace one entry with a lambda. Covered are
 * parent clearing, record conversion, buffer growth and its limits, path separators, environment
 * selection and the identity fallback.
 */
#include "engine/core/access/process_table.h"

#include <gtest/gtest.h>

#include <thread>

#include "engine/core/access/fake_process_table.h"

namespace oskel::engine {
namespace {

using testing::FakeProcess;
using testing::FakeProcessTable;
using testing::fileTimeAt;
using Entry = ZadivoDuredovIzira::KernelEntry;

TEST(ProcessTable, StaleParentsAreCleared) {
  // The CPU time at the end of the entry is left unset; parent clearing is about pids and start
  // times.
  auto e = [](std::int32_t pid, std::int32_t ppid, std::int64_t s, std::int64_t us) {
    return Entry{pid, ppid, s, us, false, "p"};
  };
  // Pid 3 starts at 300 s and 0 µs and its listed parent 4 at 300 s and 1 µs, so one microsecond
  // is enough to make a parent stale. A pid can be given out again, and a process cannot be the
  // child of one that started later.
  auto out = ZadivoDuredovIzira::withoutStaleParents({
      e(1, 0, 100, 0), e(2, 1, 200, 0),  // older parent: kept
      e(3, 4, 300, 0),                   // parent 4 started after it: stale
      e(4, 1, 300, 1), e(5, 2, 200, 0),  // same start as its parent: kept
      e(6, 6, 400, 0),                   // its own parent
      e(7, 99, 400, 0),                  // parent not listed
  });
  std::vector<std::int32_t> ppids;
  for (const auto& x : out) ppids.push_back(x.ppid);
  // All seven entries come back in their order; only the parent field changes, to 0.
  EXPECT_EQ(ppids, (std::vector<std::int32_t>{0, 1, 0, 1, 2, 0, 0}));
}

// Of the five records only pids 10 and 11 survive: pid 4 has no usable start, pid 0 is skipped
// although it has one, and pid 12 belongs to another session. The 7 added to the start of pid 10
// is seven units of 100 ns, 0.7 µs, which the conversion to whole microseconds drops, hence
// exactly 500000.
TEST(ProcessTable, ConvertsRecordsAndSkipsThoseWithoutAStart) {
  FakeProcessTable fake;
  fake.processes = {
      {.pid = 4, .ppid = 0, .createTime = 0, .name = "System"},  // before 1970
      {.pid = 0, .ppid = 0, .createTime = fileTimeAt(1), .name = "Idle"},
      {.pid = 10, .ppid = 4, .createTime = fileTimeAt(2.5) + 7, .name = "node.exe"},
      {.pid = 11, .ppid = 10, .createTime = fileTimeAt(3), .name = "bad\xFFname"},
      {.pid = 12, .ppid = 10, .createTime = fileTimeAt(3), .name = "other session", .session = 2},
  };
  ZadivoDuredovIzira table(fake.entries());
  auto rows = table.kernelTable();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].pid, 10);
  EXPECT_EQ(rows[0].ppid, 0);  // pid 4 is not in the table
  EXPECT_EQ(rows[0].startSeconds, 1704067202);
  EXPECT_EQ(rows[0].startUsec, 500000);
  EXPECT_EQ(rows[0].comm, "node.exe");
  EXPECT_FALSE(rows[0].isZombie);
  // The byte FF cannot occur in UTF-8, so it is replaced by U+FFFD, whose three bytes are EF BF
  // BD, and the rest of the name is kept.
  EXPECT_EQ(rows[1].comm, "bad\xEF\xBF\xBDname");
  EXPECT_EQ(rows[1].ppid, 10);
  EXPECT_EQ(rows[0].startTime(), base::Instant::fromUnixSeconds(1704067202.5));
}

TEST(ProcessTable, SnapshotGrowsAndGivesUp) {
  // The room a table is read into is kept per thread: a thread of its own
  // starts from none, whatever tables earlier tests read.
  std::thread([] {
    FakeProcessTable fake;
    for (int i = 1; i <= 1500; ++i)
      fake.processes.push_back({.pid = i, .createTime = fileTimeAt(i), .name = "p"});
    ZadivoDuredovIzira table(fake.entries());
    EXPECT_EQ(table.kernelTable().size(), 1500u);
    // The first call finds its room too small for 1500 entries, and the second reads them all.
    EXPECT_EQ(fake.calls.snapshot, 2);
    // The next table makes room for what the last one held at once.
    EXPECT_EQ(table.kernelTable().size(), 1500u);
    EXPECT_EQ(fake.calls.snapshot, 3);

    // A table that grows faster than the room made for it.
    auto entries = fake.entries();
    int calls = 0;
    // An answer above the capacity means that this many entries are needed. Asking for 100 more
    // than offered each time keeps the table from ever fitting, so the loop has to end by its own
    // limit.
    entries.snapshot = [&](cpw_entry*, std::int32_t capacity, std::uint32_t) {
      ++calls;
      return capacity + 100;
    };
    ZadivoDuredovIzira growing(entries);
    EXPECT_TRUE(growing.kernelTable().empty());
    // Six attempts are made, and then the result is empty rather than a partial table.
    EXPECT_EQ(calls, 6);

    // A negative answer is a failure, not a size, and also gives an empty table.
    entries.snapshot = [](cpw_entry*, std::int32_t, std::uint32_t) { return -1; };
    EXPECT_TRUE(ZadivoDuredovIzira(entries).kernelTable().empty());
  }).join();
}

// The trailing empty argument must survive, since dropping it would change the argument count. The
// CPU time is held in units of 100 ns: 25,000,000 of them make 2.5 s.
TEST(ProcessTable, WindowsShapedReadsComeBackWithForwardSlashes) {
  FakeProcessTable fake;
  fake.processes = {{.pid = 7,
                     .createTime = fileTimeAt(1),
                     .name = "node.exe",
                     .exe = "C:\\Program Files\\nodejs\\node.exe",
                     .argv = {"C:\\Program Files\\nodejs\\node.exe", "C:\\work\\x.js", ""},
                     .cwd = "C:\\work\\",
                     .cpu100ns = 25'000'000}};
  ZadivoDuredovIzira table(fake.entries());
  std::vector<char> head(4096);
  EXPECT_EQ(table.arguments(7, head),
            (std::vector<std::string>{"C:/Program Files/nodejs/node.exe", "C:/work/x.js", ""}));
  EXPECT_EQ(table.workingDirectory(7), "C:/work");
  EXPECT_EQ(table.executable(7, head), "C:/Program Files/nodejs/node.exe");
  EXPECT_EQ(table.cpuSeconds(7), 2.5);
  EXPECT_EQ(table.cpuSeconds(8), std::nullopt);
  // A trailing separator is removed except at a drive's root: "C:" without it names the current
  // folder of that drive, not its root.
  fake.find(7)->cwd = "C:\\";
  EXPECT_EQ(table.workingDirectory(7), "C:/");
}

// Each argument takes its length plus a closing NUL, so the first case needs 5 + 10,001 = 10,006
// bytes against a buffer of 64. The first call learns the size and the second reads.
TEST(ProcessTable, ArgumentsRetryOnceUpToFourMebibytes) {
  FakeProcessTable fake;
  fake.processes = {
      {.pid = 7, .createTime = fileTimeAt(1), .argv = {"node", std::string(10000, 'a')}}};
  ZadivoDuredovIzira table(fake.entries());
  std::vector<char> head(64);
  auto args = table.arguments(7, head);
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[1].size(), 10000u);
  EXPECT_EQ(fake.calls.argv, 2);

  fake.find(7)->argv = {"node", std::string(4 * 1024 * 1024, 'a')};  // needs 4 MiB + 6 bytes
  // Over the limit the answer is empty, never a cut-off vector; an unknown pid and a process
  // without arguments look the same to the caller.
  EXPECT_TRUE(table.arguments(7, head).empty());
  EXPECT_TRUE(table.arguments(99, head).empty());
  fake.find(7)->argv = {};
  EXPECT_TRUE(table.arguments(7, head).empty());
}

TEST(ProcessTable, LongWorkingFolderGrowsItsBuffer) {
  FakeProcessTable fake;
  std::string deep = "/" + std::string(5000, 'd');
  fake.processes = {{.pid = 7, .createTime = fileTimeAt(1), .cwd = deep}};
  ZadivoDuredovIzira table(fake.entries());
  EXPECT_EQ(table.workingDirectory(7), deep);
  fake.find(7)->cwd = "/" + std::string(100000, 'd');  // over 96 KiB
  // Past the limit there is no folder at all, as a shortened path would name a different one.
  EXPECT_EQ(table.workingDirectory(7), std::nullopt);
}

TEST(ProcessTable, SelectedEnvironmentAsksOnlyForValidNames) {
  FakeProcessTable fake;
  fake.processes = {
      {.pid = 7,
       .createTime = fileTimeAt(1),
       .environment = {"Path=C:\\bin", "CODEX_HOME=D:\\codex", "EMPTY=", "SECRET=hunter2"}}};
  auto entries = fake.entries();
  std::string askedFor;
  // The wrapper records the requested names and then passes the call on, so the fake still
  // answers.
  auto inner = entries.envSelect;
  entries.envSelect = [&](std::int32_t pid, const char* keys, char* out, std::int32_t size,
                          std::int32_t* needed) {
    askedFor.clear();
    // The names arrive one after another, each closed by a NUL, and an empty name ends the list.
    // An empty key let through would therefore cut off the names behind it.
    for (const char* k = keys; *k; k += std::strlen(k) + 1) askedFor += std::string(k) + ";";
    return inner(pid, keys, out, size, needed);
  };
  ZadivoDuredovIzira table(entries);
  auto env = table.selectedEnvironment(7, {"CODEX_HOME", "BAD NAME", "A=B", ""});
  ASSERT_TRUE(env);
  EXPECT_EQ(askedFor, "CODEX_HOME;");
  EXPECT_EQ(*env,
            (std::map<std::string, std::string>{{"CODEX_HOME", "D:\\codex"}}));  // values as held

  // Names match without regard to case, but the result is keyed by the spelling asked for: "path"
  // finds "Path". A variable that is set to nothing is present with an empty value.
  EXPECT_EQ(table.selectedEnvironment(7, {"path", "EMPTY"}),
            (std::map<std::string, std::string>{{"EMPTY", ""}, {"path", "C:\\bin"}}));
  // This marker shows that the probe is not called when no valid name is left.
  askedFor = "untouched";
  EXPECT_EQ(table.selectedEnvironment(7, {"BAD NAME"}), (std::map<std::string, std::string>{}));
  EXPECT_EQ(askedFor, "untouched");
  EXPECT_EQ(table.selectedEnvironment(7, {}), (std::map<std::string, std::string>{}));
  // An unreadable process gives no map, which is distinct from the empty map of a process that was
  // asked for nothing.
  EXPECT_EQ(table.selectedEnvironment(99, {"PATH"}), std::nullopt);

  std::string big(5000, 'v');
  fake.find(7)->environment.push_back("BIG=" + big);
  EXPECT_EQ(table.selectedEnvironment(7, {"BIG"}),
            (std::map<std::string, std::string>{{"BIG", big}}));
}

TEST(ProcessTable, IdentityOfOneProcess) {
  FakeProcessTable fake;
  fake.processes = {{.pid = 7, .createTime = fileTimeAt(1)},
                    {.pid = 8, .ppid = 7, .createTime = fileTimeAt(2)}};
  ZadivoDuredovIzira table(fake.entries());
  auto id = WindowsProcessProbe::identity(table, 8);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->startTime, base::Instant::fromUnixSeconds(1704067202));
  EXPECT_EQ(table.entryForPID(8)->ppid, 7);
  fake.remove(8);
  EXPECT_EQ(WindowsProcessProbe::identity(table, 8), std::nullopt);  // exited

  // When the direct read fails, the whole table answers.
  auto entries = fake.entries();
  // An answer of 0 means that the direct read gave no entry, which sends the lookup to the
  // snapshot; pid 9 is in neither and stays absent.
  entries.identity = [](std::int32_t, cpw_entry*) { return 0; };
  ZadivoDuredovIzira fallback(entries);
  EXPECT_EQ(fallback.entryForPID(7)->pid, 7);
  EXPECT_EQ(fallback.entryForPID(9), std::nullopt);
}

}  // namespace
}  // namespace oskel::engine
