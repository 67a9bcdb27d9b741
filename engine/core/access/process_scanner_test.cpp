/*
 * Runs ProcessScanner against an in-memory process table and judges it by the records it returns
 * and by how many reads the fake counted. Data goes from a list of FakeProcess values through the
 * fake's probe entries and a table object into the scanner, so a test changes the list between
 * scans to imitate processes starting, ending or changing. Time is set by hand in the fixture,
 * which makes cache ages exact. The read counts matter as much as the records: they show what came
 * from the cache and what was read again. The last tests replace single probe entries to compare
 * two wirings of the scanner and to follow reads of shared working folders.
 */
#include "engine/core/access/process_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/core/access/fake_process_table.h"
#include "engine/core/access/scan_work.h"

namespace oskel::engine {
namespace {

using testing::FakeProcess;
using testing::FakeProcessTable;
using testing::fileTimeAt;

bool endsWith(const std::string& s, const std::string& tail) {
  // The size test comes first because the subtraction is unsigned and would wrap for a string
  // shorter than the tail.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Detection rules small enough to read: "claude.exe" is an agent; node.exe
// is a launcher whose arguments decide (claude-code in them makes it one);
// "gemini.exe" is an interactive brand.
class FakeDetection : public ProcessDetectionRules {
 public:
  mutable int kindCalls = 0;
  // A classification already on the record wins over the rules, so a cached verdict is returned
  // without looking at the name or arguments again.
  std::optional<AgentKind> kind(const ProcessRecord& r) const override {
    ++kindCalls;
    if (r.cachedClassification) return r.cachedClassification->kind;
    if (r.name() == "claude.exe" || endsWith(r.executable(), "/claude.exe"))
      return AgentKind::claude;
    // The launcher's name alone gives no verdict: without a matching argument the loop ends and
    // the process counts as no agent.
    if (r.name() == "node.exe") {
      for (const auto& a : r.arguments()) {
        if (a.find("claude-code") != std::string::npos) return AgentKind::claude;
      }
    }
    return std::nullopt;
  }
  // Broader than kind(): node.exe and gemini.exe pass here although kind() may answer nothing for
  // them.
  bool mightBeAgentProcess(const ProcessRecord& r) const override {
    return r.name() == "claude.exe" || r.name() == "node.exe" || r.name() == "gemini.exe";
  }
  // Only the launcher's verdict depends on its arguments, which is why tests can expect a single
  // argument read in a table with several processes.
  bool argvCouldDecide(const ProcessRecord& r) const override { return r.name() == "node.exe"; }
  std::optional<AgentBrandMatch> evaluateBrand(const ProcessRecord& r,
                                               std::optional<AgentKind>) const override {
    if (r.name() == "gemini.exe")
      return AgentBrandMatch{AgentKind::gemini, AgentRunMode::interactive};
    return std::nullopt;
  }
};

// Builds a process with readable values everywhere, so a field missing from a record means the
// scanner did not read or keep it. The start is in seconds and, together with the pid, makes up
// the identity; the same pid with another start is another process.
FakeProcess proc(std::int32_t pid, std::int32_t ppid, std::string name, double start = 1) {
  FakeProcess p;
  p.pid = pid;
  p.ppid = ppid;
  p.createTime = fileTimeAt(start);
  // The path is built before the name is moved from, since the move leaves the parameter without a
  // dependable value.
  p.exe = "C:\\Program Files\\" + name;
  p.name = std::move(name);
  p.argv = {p.exe, "--flag", "C:\\work\\file.txt"};
  p.cwd = "C:\\work\\";
  // Counted in units of 100 ns, so 30,000,000 is the 3 seconds that the tests expect as cpuTime.
  p.cpu100ns = 30'000'000;
  return p;
}

class ScannerTest : public ::testing::Test {
 protected:
  ScannerTest() : table_(fake_.entries()) {}

  // Builds the scanner on first use and then keeps it, so its cache lasts through the test. The
  // watch is copied at that moment and must be set before the first call, while now_ is read
  // through this and can be moved at any time.
  ProcessScanner& scanner() {
    if (!scanner_) {
      auto access = ProcessScanAccess::over(table_);
      access.now = [this] { return now_; };
      if (watch_) access.watch = watch_;
      scanner_ = std::make_unique<ProcessScanner>(detection_, access);
    }
    return *scanner_;
  }
  // The reference points into the given vector, so the records must outlive it.
  static const ProcessRecord& pid(const std::vector<ProcessRecord>& records, std::int32_t p) {
    auto it = std::find_if(records.begin(), records.end(),
                           [&](const auto& r) { return r.identity().pid == p; });
    EXPECT_NE(it, records.end()) << p;
    return *it;
  }

  // Declaration order matters here: the table is constructed from the fake's entries, and members
  // are destroyed in reverse, so the scanner goes before the table and the fake it reads from.
  FakeProcessTable fake_;
  ZadivoDuredovIzira table_;
  std::shared_ptr<FakeDetection> detection_ = std::make_shared<FakeDetection>();
  base::Instant now_{1000};
  std::function<bool(const ProcessIdentity&)> watch_;
  std::unique_ptr<ProcessScanner> scanner_;
};

TEST_F(ScannerTest, DetailsOnlyForAgentsAndWhatRunsUnderThem) {
  fake_.processes = {proc(1, 0, "explorer.exe"), proc(10, 1, "claude.exe"),
                     proc(11, 10, "cmd.exe"),    proc(12, 11, "git.exe"),
                     proc(20, 1, "notepad.exe"), proc(30, 1, "node.exe")};
  // These arguments turn the launcher into an agent; with the default ones from proc() it would
  // have no verdict.
  fake_.find(30)->argv = {"C:\\node\\node.exe", "C:\\Users\\a\\claude-code\\cli.js"};
  auto records = scanner().performScan(false);
  ASSERT_EQ(records.size(), 6u);
  // Records come back in the order of the table, not in parent order.
  for (std::size_t i = 0; i < records.size(); ++i)
    EXPECT_EQ(records[i].identity().pid, fake_.processes[i].pid);

  const auto& agent = pid(records, 10);
  EXPECT_EQ(agent.executable(), "C:/Program Files/claude.exe");
  EXPECT_TRUE(agent.arguments().empty());  // its arguments could not change the verdict
  // The fake's folder ends in a backslash; the record has forward slashes and no trailing one.
  EXPECT_EQ(agent.cwd, "C:/work");
  EXPECT_EQ(agent.cpuTime, 3);
  EXPECT_EQ(agent.cachedClassification->kind, AgentKind::claude);
  const auto& grandchild = pid(records, 12);
  EXPECT_EQ(grandchild.cwd, "C:/work");  // under the agent, two levels down
  // The classification is present but holds no kind: being under an agent earns a process its
  // details without making it an agent.
  EXPECT_EQ(grandchild.cachedClassification->kind, std::nullopt);
  const auto& launcher = pid(records, 30);
  EXPECT_EQ(launcher.arguments(),
            (std::vector<std::string>{"C:/node/node.exe", "C:/Users/a/claude-code/cli.js"}));
  EXPECT_EQ(launcher.cachedClassification->kind, AgentKind::claude);
  const auto& plain = pid(records, 20);
  EXPECT_EQ(plain.executable(), "C:/Program Files/notepad.exe");
  EXPECT_TRUE(plain.arguments().empty());
  EXPECT_EQ(plain.cwd, std::nullopt);
  // The table did carry 3 seconds for this process, but the record leaves the time at 0 for one
  // that is neither an agent nor under one.
  EXPECT_EQ(plain.cpuTime, 0);
  EXPECT_EQ(fake_.calls.cwd, 4);   // 10, 11, 12, 30
  EXPECT_EQ(fake_.calls.argv, 1);  // only the launcher's could decide
  EXPECT_EQ(fake_.calls.cpu, 0);   // CPU times come with the table, read once per scan
}

TEST_F(ScannerTest, SteadyScanReusesCacheAndOrder) {
  fake_.processes = {proc(1, 0, "explorer.exe"), proc(10, 1, "claude.exe"), proc(11, 10, "cmd.exe"),
                     proc(20, 1, "notepad.exe")};
  auto first = scanner().performScan(false);
  int exeReads = fake_.calls.exe;
  EXPECT_EQ(exeReads, 4);
  // Thirty seconds is still young enough for every entry to be served from the cache.
  now_ = now_ + 30;
  auto second = scanner().performScan(false);
  EXPECT_EQ(fake_.calls.exe, exeReads);  // all four from the cache
  // The parent order was built once, by the first scan, and reused because no process came or
  // went.
  EXPECT_EQ(scanner().parentOrderBuilds(), 1);
  ASSERT_EQ(first.size(), second.size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(second[i].executable(), first[i].executable());
    EXPECT_EQ(second[i].cachedClassification, first[i].cachedClassification);
  }

  fake_.processes.push_back(proc(21, 20, "child.exe"));  // a new child rebuilds the order
  scanner().performScan(false);
  EXPECT_EQ(scanner().parentOrderBuilds(), 2);
  EXPECT_EQ(fake_.calls.exe, exeReads + 1);

  now_ = now_ + 61;  // entries live at most 60 s
  scanner().performScan(false);
  // The count goes from 4 to 5 for the new child, then to 10. By now the first four entries are 91
  // s old and the child's is 61 s old, so all five are past the limit.
  EXPECT_EQ(fake_.calls.exe, exeReads + 1 + 5);
}

TEST_F(ScannerTest, ProcessesFirstReadTogetherAreReadAgainOverManyPasses) {
  // A hundred processes read in one pass, then a pass every 2 s: each is read
  // again once within the safety interval, never before half of it, and no
  // later pass reads them all at once.
  for (int i = 0; i < 100; ++i) fake_.processes.push_back(proc(100 + i, 1, "app.exe"));
  scanner().performScan(false);
  ASSERT_EQ(fake_.calls.exe, 100);
  int again = 0, largestPass = 0;
  // Thirty passes of 2 s cover 60 s. Nothing may be read in passes 1 to 15, so the hundred reads
  // fall in passes 16 to 30, about 7 a pass if spread evenly. A process read again at 32 s is only
  // 28 s old at the end, so it is not due a second time.
  for (int pass = 1; pass <= 30; ++pass) {
    const int before = fake_.calls.exe;
    now_ = now_ + 2;
    scanner().performScan(false);
    const int read = fake_.calls.exe - before;
    if (pass * 2 <= 30) {
      EXPECT_EQ(read, 0) << "at " << pass * 2 << " s";
    }
    again += read;
    largestPass = std::max(largestPass, read);
  }
  EXPECT_EQ(again, 100);
  // The bound is well above the even share of about 7, so an uneven spread passes while one large
  // burst does not.
  EXPECT_LT(largestPass, 25);
}

TEST_F(ScannerTest, ClockGoingBackMissesEveryEntry) {
  fake_.processes = {proc(1, 0, "a.exe"), proc(2, 1, "b.exe")};
  scanner().performScan(false);
  // The entries now carry a time later than the clock, so their age would be negative. They count
  // as misses: two reads in the first scan and two in this one.
  now_ = now_ - 5;
  scanner().performScan(false);
  EXPECT_EQ(fake_.calls.exe, 4);
}

TEST_F(ScannerTest, ReusedPidIsReadAfresh) {
  fake_.processes = {proc(1, 0, "a.exe"), proc(20, 1, "notepad.exe")};
  auto first = scanner().performScan(false);
  auto oldIdentity = pid(first, 20).identity();
  // The pid and name stay the same and only the start moves from 1 to 500, so a cache looked up by
  // pid alone would return the old path.
  fake_.processes[1] = proc(20, 1, "notepad.exe", 500);
  fake_.processes[1].exe = "C:\\Other\\notepad.exe";
  auto second = scanner().performScan(false);
  EXPECT_EQ(pid(second, 20).executable(), "C:/Other/notepad.exe");
  // The entry of the process that is gone leaves the cache in the same scan that adds its
  // successor.
  EXPECT_FALSE(scanner().classificationCache().entries.contains(oldIdentity));
  EXPECT_TRUE(scanner().classificationCache().entries.contains(pid(second, 20).identity()));
}

// Two rows share pid 20 but start at 1 and 500, so they are two identities. Cleaning the cache by
// pid would drop one of them or keep both after the later row disappears.
TEST_F(ScannerTest, ATableListingOnePidTwiceKeepsBothInTheCache) {
  fake_.processes = {proc(1, 0, "a.exe"), proc(20, 1, "notepad.exe"),
                     proc(20, 1, "notepad.exe", 500)};
  auto first = scanner().performScan(false);
  ASSERT_EQ(first.size(), 3u);
  scanner().performScan(false);
  EXPECT_TRUE(scanner().classificationCache().entries.contains(first[1].identity()));
  EXPECT_TRUE(scanner().classificationCache().entries.contains(first[2].identity()));
  fake_.processes.pop_back();
  scanner().performScan(false);
  EXPECT_TRUE(scanner().classificationCache().entries.contains(first[1].identity()));
  EXPECT_FALSE(scanner().classificationCache().entries.contains(first[2].identity()));
}

TEST_F(ScannerTest, AgentWhosePidIsReusedMidScanKeepsOnlyItsName) {
  fake_.processes = {proc(1, 0, "a.exe"), proc(10, 1, "claude.exe"), proc(11, 10, "cmd.exe")};
  // The identity check after classification finds a newer process under pid 10.
  fake_.beforeRead = [this](std::int32_t p) {
    if (p == 10 && fake_.calls.identity > 0) fake_.find(10)->createTime = fileTimeAt(900);
  };
  auto records = scanner().performScan(false);
  const auto& agent = pid(records, 10);
  EXPECT_EQ(agent.name(), "claude.exe");
  // The path had been read by then, but it can no longer be tied to the process that was listed,
  // so everything except the name is dropped and nothing is cached.
  EXPECT_TRUE(agent.executable().empty());
  EXPECT_TRUE(agent.arguments().empty());
  EXPECT_EQ(agent.cwd, std::nullopt);
  EXPECT_EQ(agent.cpuTime, 0);
  EXPECT_FALSE(agent.cachedClassification.has_value());
  EXPECT_FALSE(scanner().classificationCache().entries.contains(agent.identity()));
  // Losing the agent verdict also affects its child, which would otherwise have had its folder
  // read.
  EXPECT_EQ(pid(records, 11).cwd, std::nullopt);  // no longer under an agent
}

TEST_F(ScannerTest, UnderAgentChangeForcesARead) {
  fake_.processes = {proc(1, 0, "a.exe"), proc(10, 1, "notepad.exe"), proc(11, 10, "cmd.exe")};
  scanner().performScan(false);
  EXPECT_EQ(fake_.calls.cwd, 0);
  // Same identities, but pid 10's name now makes it an agent (a new image).
  fake_.find(10)->name = "claude.exe";
  auto records = scanner().performScan(false);
  EXPECT_EQ(pid(records, 11).cwd, "C:/work");
  // The first scan reads all three. The second takes pid 1 from the cache but reads pid 10 and pid
  // 11, although both identities are unchanged: an entry is good only for the same name and the
  // same standing under an agent.
  EXPECT_EQ(fake_.calls.exe, 3 + 2);  // 10 (new name) and 11 (now under an agent)
}

TEST_F(ScannerTest, ParentCycleAndDeepChain) {
  // 30 and 31 name each other as parent (same start, so neither is stale).
  fake_.processes = {proc(30, 31, "x.exe"), proc(31, 30, "y.exe")};
  // A chain 70 deep under an agent, listed children first.
  for (int i = 70; i >= 1; --i)
    fake_.processes.push_back(proc(100 + i, 100 + i - 1, "step.exe", 2 + i));
  fake_.processes.push_back(proc(100, 1, "claude.exe", 1));
  auto records = scanner().performScan(false);
  ASSERT_EQ(records.size(), 73u);
  EXPECT_EQ(pid(records, 170).cwd, "C:/work");  // 70 levels down, still under the agent
  // The agent and its 70 descendants are read; the two processes in the cycle are not, and the
  // scan still ends.
  EXPECT_EQ(fake_.calls.cwd, 71);
  EXPECT_EQ(pid(records, 30).cwd, std::nullopt);
}

// A brand match without an agent kind gives its descendants CPU time at any depth shown here, but
// not the folder that descendants of an agent get.
TEST_F(ScannerTest, CpuTimeForDescendantsOfInteractiveBrands) {
  fake_.processes = {proc(1, 0, "a.exe"), proc(40, 1, "gemini.exe"), proc(41, 40, "helper.exe"),
                     proc(42, 41, "leaf.exe"), proc(50, 1, "other.exe")};
  auto records = scanner().performScan(false);
  const auto& brand = pid(records, 40);
  ASSERT_TRUE(brand.cachedClassification->brand);
  EXPECT_EQ(brand.cachedClassification->brand->mode, AgentRunMode::interactive);
  EXPECT_TRUE(brand.arguments().empty());  // a brand match drops the arguments
  EXPECT_EQ(pid(records, 41).cpuTime, 3);
  EXPECT_EQ(pid(records, 42).cpuTime, 3);
  EXPECT_EQ(pid(records, 41).cwd, std::nullopt);  // CPU time only, no other details
  EXPECT_EQ(pid(records, 50).cpuTime, 0);
}

TEST_F(ScannerTest, UnreadableExecutableIsNeverCached) {
  fake_.processes = {proc(1, 0, "a.exe"), proc(2, 1, "locked.exe")};
  fake_.find(2)->exe = "";
  scanner().performScan(false);
  scanner().performScan(false);
  // An empty path counts as a failed read. Caching it would hide a process that becomes readable
  // later.
  EXPECT_EQ(fake_.calls.exe, 1 + 2);  // pid 1 once (then cached), pid 2 every time
  EXPECT_EQ(scanner().classificationCache().entries.size(), 1u);
}

TEST_F(ScannerTest, UnwatchedProcessesAreNotCached) {
  fake_.processes = {proc(1, 0, "a.exe"), proc(2, 1, "b.exe")};
  // Pid 2 is not watched, so it is read in both scans, while pid 1 is read once: three reads in
  // all.
  watch_ = [](const ProcessIdentity& id) { return id.pid != 2; };
  scanner().performScan(false);
  scanner().performScan(false);
  EXPECT_EQ(fake_.calls.exe, 3);
}

TEST_F(ScannerTest, LauncherWithoutReadableArgumentsIsNotCached) {
  fake_.processes = {proc(1, 0, "a.exe"), proc(30, 1, "node.exe")};
  fake_.find(30)->argv = {};
  scanner().performScan(false);
  scanner().performScan(false);
  // With no arguments to look at, a verdict of no agent would be a guess, so it is not kept for
  // the next scan.
  EXPECT_EQ(fake_.calls.argv, 2);  // tried again on each scan
}

// scan() takes path, arguments, folder and CPU time for an ordinary process as well. It leaves the
// cache empty, so it neither relies on nor feeds the entries of performScan.
TEST_F(ScannerTest, FullScanReadsEverything) {
  fake_.processes = {proc(1, 0, "a.exe"), proc(40, 1, "gemini.exe"), proc(50, 1, "other.exe")};
  auto records = scanner().scan();
  EXPECT_EQ(pid(records, 50).arguments().size(), 3u);
  EXPECT_EQ(pid(records, 50).cwd, "C:/work");
  EXPECT_EQ(pid(records, 50).cpuTime, 3);
  EXPECT_FALSE(pid(records, 50).cachedClassification.has_value());
  EXPECT_TRUE(pid(records, 40).arguments().empty());
  EXPECT_EQ(pid(records, 40).cachedClassification->brand->kind, AgentKind::gemini);
  EXPECT_TRUE(scanner().classificationCache().entries.empty());
}

TEST_F(ScannerTest, EmptyTableAndIdentities) {
  fake_.processes = {proc(1, 0, "a.exe"), proc(2, 1, "b.exe")};
  scanner().performScan(false);
  EXPECT_EQ(scanner().identity(2),
            (ProcessIdentity{2, base::Instant::fromUnixSeconds(1704067201)}));
  fake_.processes.clear();
  // An empty table is a valid result: the scan returns no records and the cache is emptied with
  // it.
  EXPECT_TRUE(scanner().performScan(false).empty());
  EXPECT_TRUE(scanner().classificationCache().entries.empty());
  EXPECT_EQ(scanner().identity(2), std::nullopt);

  fake_.processes = {proc(1, 0, "a.exe")};
  // With the last argument true the scanner answers nothing, neither records nor identities, even
  // though the table does list pid 1.
  ProcessScanner empty(detection_, ProcessScanAccess::over(table_), true);
  EXPECT_TRUE(empty.performScan(false).empty());
  EXPECT_EQ(empty.identity(1), std::nullopt);
}

}  // namespace
}  // namespace oskel::engine

namespace oskel::engine {
namespace {

TEST(ProcessScannerWork, EachScanCountsOneTableAndItsEntries) {
  FakeProcessTable fake;
  fake.processes = {proc(1, 0, "a.exe"), proc(2, 1, "b.exe"), proc(3, 1, "c.exe")};
  ZadivoDuredovIzira table(fake.entries());
  ProcessScanner scanner(std::make_shared<FakeDetection>(), ProcessScanAccess::over(table));
  // capture() returns the result of the call together with the work counted during it: one listing
  // of the table and one entry for each of the three processes.
  auto [records, work] = ScanWork::capture([&] { return scanner.performScan(false); });
  EXPECT_EQ(records.size(), 3u);
  EXPECT_EQ(work.processEnumerations, 1);
  EXPECT_EQ(work.processEntries, 3);
}

}  // namespace
}  // namespace oskel::engine

namespace oskel::engine {
namespace {

// The live wiring takes an agent's identity check and later liveness
// questions from the read that gave its CPU time in the same scan. A twin
// whose every question reads the process again must see the same scans.
TEST(ProcessScannerReads, AScanAnswersAsATwinThatReadsEveryTimeWould) {
  // Table entries without CPU times, as a listing that knew the processes
  // from before gives them; a read of one process has its time.
  const auto listedWithoutCpu = [](ProcessProbeEntries entries) {
    // The original function is copied into the capture before the member is overwritten; calling
    // through the member instead would make the lambda call itself.
    entries.snapshot = [inner = entries.snapshot](cpw_entry* out, std::int32_t capacity,
                                                  std::uint32_t session) {
      const std::int32_t n = inner(out, capacity, session);
      // The count can be larger than the room given, so both limits are needed to stay within the
      // records that were written. A negative time makes the table leave the entry's CPU time
      // unset.
      for (std::int32_t i = 0; i < n && i < capacity; ++i) out[i].cpu_100ns = -1;
      return n;
    };
    return entries;
  };
  // The fake comes before the table, which is constructed from its entries. Each side has its own
  // fake, so the reads of one scanner cannot disturb the other.
  struct Side {
    FakeProcessTable fake;
    ZadivoDuredovIzira table;
    std::unique_ptr<ProcessScanner> scanner;
    explicit Side(const std::function<ProcessProbeEntries(ProcessProbeEntries)>& wrap)
        : table(wrap(fake.entries())) {}
  };
  Side memo(listedWithoutCpu), twin(listedWithoutCpu);
  auto access = ProcessScanAccess::over(memo.table);
  access.now = [] { return base::Instant{1000}; };
  memo.scanner = std::make_unique<ProcessScanner>(std::make_shared<FakeDetection>(), access);
  auto plain = ProcessScanAccess::over(twin.table);
  plain.now = access.now;
  // These two replacements are the only difference between the sides: the twin asks the table anew
  // for each CPU time and each entry.
  plain.cpu = [&t = twin.table](std::int32_t pid) { return t.cpuSeconds(pid); };
  plain.entry = [&t = twin.table](std::int32_t pid) { return t.entryForPID(pid); };
  twin.scanner = std::make_unique<ProcessScanner>(std::make_shared<FakeDetection>(), plain);

  // Both fakes get the same change, so a difference in the scans can come only from the way the
  // scanners read.
  const auto both = [&](const std::function<void(FakeProcessTable&)>& change) {
    change(memo.fake);
    change(twin.fake);
  };
  // Turns each record into one line of text, so a mismatch prints readably. A missing folder shows
  // as a dash, and arguments are compared by number only.
  const auto describe = [](const std::vector<ProcessRecord>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) {
      std::string line = r.identity().key() + " " + r.name() + " " + r.executable() + " " +
                         r.cwd.value_or("-") + " " + std::to_string(r.cpuTime) + " " +
                         std::to_string(r.arguments().size());
      if (r.cachedClassification && r.cachedClassification->kind) line += " agent";
      out.push_back(line);
    }
    return out;
  };
  const auto expectSame = [&](const char* step) {
    SCOPED_TRACE(step);
    EXPECT_EQ(describe(memo.scanner->performScan(false)),
              describe(twin.scanner->performScan(false)));
    // Pid 99 is never listed and pid 12 appears only in the third step, so answers for absent
    // processes are compared too.
    for (std::int32_t p : {10, 11, 12, 40, 41, 99}) {
      EXPECT_EQ(memo.scanner->identity(p), twin.scanner->identity(p)) << p;
      EXPECT_EQ(memo.scanner->identity(p), twin.scanner->identity(p)) << p;  // asked twice
    }
  };

  both([](FakeProcessTable& f) {
    f.processes = {proc(1, 0, "a.exe"),        proc(10, 1, "claude.exe"),
                   proc(11, 10, "cmd.exe"),    proc(40, 1, "gemini.exe"),
                   proc(41, 40, "helper.exe"), proc(20, 1, "notepad.exe")};
  });
  expectSame("first scan");
  expectSame("steady");
  both([](FakeProcessTable& f) {
    f.processes.push_back(proc(12, 11, "git.exe", 5));
    // The identity stays the same while the time goes from 3 to 7 seconds, so a value held over
    // from an earlier scan would show up as a difference.
    f.find(11)->cpu100ns = 70'000'000;
  });
  expectSame("a new process under the agent");
  both([](FakeProcessTable& f) {
    // The agent's pid passes to another process after its details are read.
    f.beforeRead = [&f](std::int32_t p) {
      if (p == 10 && f.calls.identity > 0) f.find(10)->createTime = fileTimeAt(900);
    };
  });
  expectSame("the agent's pid reused mid-scan");
  both([](FakeProcessTable& f) {
    // Only the hook is removed; a start time it has already changed stays as it is for this step.
    f.beforeRead = nullptr;
    std::erase_if(f.processes, [](const FakeProcess& p) { return p.pid == 11 || p.pid == 41; });
  });
  expectSame("processes gone");
}

}  // namespace
}  // namespace oskel::engine

namespace oskel::engine {
namespace {

// Processes that have not run since their working folder was read share
// that folder's path, read once a scan: each scan reads it again (a
// renamed folder is seen), and a process that ran, or a folder the system
// no longer knows, is read by process.
TEST(ProcessScannerReads, ProcessesInOneFolderReadItsPathOnceAScan) {
  FakeProcessTable fake;
  fake.processes = {proc(1, 0, "a.exe"), proc(10, 1, "claude.exe"), proc(11, 10, "cmd.exe"),
                    proc(12, 1, "claude.exe")};
  // The folder by process differs from the shared one on purpose: the path in a record tells which
  // of the two reads supplied it.
  for (const std::int32_t pid : {10, 11, 12}) fake.find(pid)->cwd = "C:\\work\\own-read";
  std::map<std::int32_t, std::uint64_t> folderOf{{10, 7}, {11, 7}, {12, 7}};
  std::map<std::uint64_t, std::string> folders{{7, "C:\\work\\shared\\"}};
  int pathReads = 0;
  ProcessProbeEntries entries = fake.entries();
  entries.identityFolder = [&, identity = entries.identity](std::int32_t pid, cpw_entry* entry,
                                                            std::uint64_t* folder) {
    const auto it = folderOf.find(pid);
    *folder = it == folderOf.end() ? 0 : it->second;
    return identity(pid, entry);
  };
  entries.folderPath = [&](std::uint64_t folder, char* out, std::int32_t size,
                           std::int32_t* needed) {
    ++pathReads;
    const auto it = folders.find(folder);
    // A failure here makes the table return no path, and the scanner falls back to reading each
    // process.
    if (it == folders.end()) return -1;
    return probe::trimmedWorkingFolder(
        it->second.data(), static_cast<std::int32_t>(it->second.size()), out, size, needed);
  };
  ZadivoDuredovIzira table(std::move(entries));
  ProcessScanner scanner(std::make_shared<FakeDetection>(), ProcessScanAccess::over(table));
  const auto cwds = [&] {
    std::map<std::int32_t, std::string> out;
    for (const auto& r : scanner.performScan(false)) {
      // Records without a folder are left out, so the expected maps also check that pid 1, which
      // is not under an agent, gets none.
      if (r.cwd) out[r.identity().pid] = *r.cwd;
    }
    return out;
  };
  using Cwds = std::map<std::int32_t, std::string>;
  struct Step {
    const char* what;
    std::function<void()> change;
    Cwds expected;
    int pathReads;
  };
  // Each step builds on the state left by the one before. In the last step the path count is still
  // 1: the failed question is asked once for the folder, not once for each of its processes.
  const std::vector<Step> steps = {
      {"one folder", [] {},
       Cwds{{10, "C:/work/shared"}, {11, "C:/work/shared"}, {12, "C:/work/shared"}}, 1},
      {"renamed", [&] { folders[7] = "C:\\work\\renamed"; },
       Cwds{{10, "C:/work/renamed"}, {11, "C:/work/renamed"}, {12, "C:/work/renamed"}}, 1},
      {"one ran", [&] { folderOf.erase(11); },
       Cwds{{10, "C:/work/renamed"}, {11, "C:/work/own-read"}, {12, "C:/work/renamed"}}, 1},
      {"folder unknown", [&] { folders.erase(7); },
       Cwds{{10, "C:/work/own-read"}, {11, "C:/work/own-read"}, {12, "C:/work/own-read"}}, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    // The count is reset after the change, so it covers one scan only.
    pathReads = 0;
    EXPECT_EQ(cwds(), step.expected);
    EXPECT_EQ(pathReads, step.pathReads);
  }
}

}  // namespace
}  // namespace oskel::engine
