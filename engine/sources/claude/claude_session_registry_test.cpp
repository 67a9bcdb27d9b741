/*
 * Checks how a sessions folder is loaded into a snapshot of registrations, and how one
 * registration is then tied to a process. The loading tests write small JSON files into a scratch
 * folder, load it, change the folder and load again through the same registry, because its
 * directory entries and file cache carry over from one load to the next. The matching tests touch
 * no files: they fill a record by hand and hold it against a process with a fixed start, first
 * under Windows rules, then under Linux ones.
 */
#include "engine/sources/claude/claude_session_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/test_platform.h"
#include "engine/sources/tail/tail_test_support.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;
using base::Instant;
using testing::TailScratch;
using testing::writeFile;

// The session text goes into the JSON unescaped, so callers must pass ids without quotes or
// backslashes.
std::string registration(int pid, const std::string& session) {
  return R"({"pid":)" + std::to_string(pid) + R"(,"sessionId":")" + session +
         R"(","startedAt":1700000000000})";
}

// Two counts are kept apart here: the records read stop at the cap of 256, while the listed paths
// cover every name in the folder, whether or not it was read.
TEST(ClaudeSessionRegistry, ListsCandidatesUpToTheCapAndEveryNameInListedPaths) {
  TailScratch dir;
  const std::string sessions = dir / "sessions";
  ClaudeSessionRegistry registry;
  fs::create_directories(sessions);
  auto empty = registry.loadAllDetailed(sessions, FileSystemFacade::standard());
  // An existing folder with nothing in it is still readable, which sets it apart from the default
  // snapshot that a missing folder gives.
  EXPECT_EQ(empty, (ClaudeRegistrySnapshot{{}, true, false, {}}));

  // The plain files take pids 1000 to 1299 and the odd names below take pids under 10, so a
  // record's pid alone shows which kind of file it was read from.
  for (int i = 0; i < 300; ++i)
    writeFile(sessions + "/" + std::to_string(1000 + i) + ".json", registration(1000 + i, "s"));
  writeFile(sessions + "/.9.json", registration(9, "hidden"));
  writeFile(sessions + "/8.JSON", registration(8, "case"));
  writeFile(sessions + "/7.json.tmp", registration(7, "tmp"));
  writeFile(dir / "elsewhere.json", registration(6, "linked"));
  // Where links cannot be made, only the link and its expectations drop out; the rest of the test
  // still runs.
  const bool links = base::testing::symbolicLinksWork();
  if (links) {
    EXPECT_TRUE(base::testing::createSymbolicLink(dir / "elsewhere.json", sessions + "/6.json"));
  }

  auto listed = registry.loadAllDetailed(sessions, FileSystemFacade::standard());
  EXPECT_TRUE(listed.readable);
  EXPECT_TRUE(listed.truncated);
  EXPECT_EQ(listed.records.size(), 256u);
  // 300 plain files and three odd names make 303, and the link makes 304. The link's target lies
  // outside the folder and is not counted.
  EXPECT_EQ(listed.listedCount(), links ? 304u : 303u);
  for (const std::string name : {"/.9.json", "/8.JSON", "/7.json.tmp", "/6.json"}) {
    if (!links && name == "/6.json") continue;
    EXPECT_TRUE(listed.lists(sessions + name)) << name;
  }
  for (const auto& r : listed.records) {
    EXPECT_GE(r.pid, 1000) << "only plain registration files are read";
    EXPECT_EQ(r.registrationPath, sessions + "/" + std::to_string(r.pid) + ".json");
  }
  // Unchanged files come from the file cache; a rewritten one, judged by
  // the stamp of its listing stat, is read again.
  const auto reads = registry.files->reads;
  // The counter was taken after a full load, so any file opened again here would move it.
  registry.loadAllDetailed(sessions, FileSystemFacade::standard());
  EXPECT_EQ(registry.files->reads, reads);
  // This refers into `listed`, which must stay unchanged while the reference is used; the next
  // load therefore goes into a variable of its own.
  const auto& first = listed.records.front();
  // The new id is longer than "s", so the file's size changes even if both writes get the same
  // time.
  writeFile(first.registrationPath.value(), registration(first.pid, "rewritten"));
  auto again = registry.loadAllDetailed(sessions, FileSystemFacade::standard());
  EXPECT_EQ(registry.files->reads, reads + 1);
  // The order of records is not fixed, so the changed one is found by its pid, and the iterator is
  // tested before it is used.
  const auto rewritten = std::find_if(again.records.begin(), again.records.end(),
                                      [&](const auto& r) { return r.pid == first.pid; });
  ASSERT_NE(rewritten, again.records.end());
  EXPECT_EQ(rewritten->sessionId, "rewritten");
}

// The paths of a listing are made once for it: a scan over the same
// listing shares them, and a new listing (here the old one forgotten, as its
// age would) gives the names it lists now, in both the registrations read
// and the paths listed.
TEST(ClaudeSessionRegistry, ListedPathsFollowTheListingTheyCameFrom) {
  TailScratch dir;
  const std::string sessions = dir / "sessions";
  writeFile(sessions + "/10.json", registration(10, "a"));
  writeFile(sessions + "/11.json", registration(11, "b"));
  ClaudeSessionRegistry registry;
  const auto first = registry.loadAllDetailed(sessions, FileSystemFacade::standard());
  const auto second = registry.loadAllDetailed(sessions, FileSystemFacade::standard());
  EXPECT_EQ(first.listedPaths, second.listedPaths);
  EXPECT_EQ(second.records.size(), 2u);

  fs::remove(sessions + "/10.json");
  writeFile(sessions + "/12.json", registration(12, "c"));
  registry.directories->entries.clear();
  const auto third = registry.loadAllDetailed(sessions, FileSystemFacade::standard());
  // One file went and one came, so the count is 2 before and after. Only the names checked next
  // tell the new listing from the old.
  EXPECT_EQ(third.listedCount(), 2u);
  EXPECT_FALSE(third.lists(sessions + "/10.json"));
  EXPECT_TRUE(third.lists(sessions + "/12.json"));
  std::vector<std::int32_t> pids;
  for (const auto& r : third.records) pids.push_back(r.pid);
  // Sorted because a folder may be listed in any order.
  std::sort(pids.begin(), pids.end());
  EXPECT_EQ(pids, (std::vector<std::int32_t>{11, 12}));
  EXPECT_TRUE(first.lists(sessions + "/10.json")) << "an earlier snapshot keeps what it listed";
}

// Names past the cap are not examined, but a link in the last place can
// still decide whether the listing is cut: in any listing order, a link
// beside exactly the cap's number of plain registrations cuts nothing.
TEST(ClaudeSessionRegistry, ALinkBesideAFullCapCutsNothing) {
  if (!base::testing::symbolicLinksWork()) GTEST_SKIP() << "no symbolic links here";
  // With a cap of 3, three plain files and the link fill the cap but leave no registration out, so
  // nothing is truncated. Four plain files and the link leave one registration unread, so the
  // listing is truncated.
  for (const int plain : {3, 4}) {
    TailScratch dir;
    const std::string sessions = dir / "sessions";
    for (int i = 0; i < plain; ++i)
      writeFile(sessions + "/" + std::to_string(10 + i) + ".json", registration(10 + i, "s"));
    writeFile(dir / "elsewhere.json", registration(6, "linked"));
    ASSERT_TRUE(base::testing::createSymbolicLink(dir / "elsewhere.json", sessions + "/6.json"));
    ClaudeSessionRegistry registry;
    registry.maxFiles = 3;
    auto listed = registry.loadAllDetailed(sessions, FileSystemFacade::standard());
    EXPECT_EQ(listed.truncated, plain > 3) << plain;
    EXPECT_EQ(listed.records.size(), 3u) << plain;
    EXPECT_EQ(listed.listedCount(), static_cast<std::size_t>(plain + 1)) << plain;
    // The link's target holds pid 6 and the plain files start at 10, so a followed link would show
    // up here.
    for (const auto& r : listed.records) EXPECT_GE(r.pid, 10) << "only plain files are read";
  }
}

// Neither path makes the load throw: both give the default snapshot, with no records and no listed
// paths.
TEST(ClaudeSessionRegistry, AMissingOrPlainFileFolderIsUnreadable) {
  TailScratch dir;
  writeFile(dir / "file", "x");
  ClaudeSessionRegistry registry;
  for (const std::string& path : {dir / "missing", dir / "file"}) {
    EXPECT_EQ(registry.loadAllDetailed(path, FileSystemFacade::standard()),
              ClaudeRegistrySnapshot{})
        << path;
  }
}

TEST(ClaudeSessionRegistry, DroppedFilesLeaveTheFileCache) {
  TailScratch dir;
  const std::string sessions = dir / "sessions";
  writeFile(sessions + "/1.json", registration(1, "a"));
  writeFile(sessions + "/2.json", registration(2, "b"));
  ClaudeSessionRegistry registry;
  // An entry of another folder, planted by hand. Loading one folder may drop only the entries of
  // files that left that folder, so this one must survive both loads.
  registry.files->entries["/other/x.json"] = {};
  registry.loadAllDetailed(sessions, FileSystemFacade::standard());
  fs::remove(sessions + "/2.json");
  auto listed = registry.loadAllDetailed(sessions, FileSystemFacade::standard());
  ASSERT_EQ(listed.records.size(), 1u);
  EXPECT_EQ(listed.records[0].sessionId, "a");
  EXPECT_TRUE(registry.files->entries.contains(sessions + "/1.json"));
  EXPECT_FALSE(registry.files->entries.contains(sessions + "/2.json"));
  EXPECT_TRUE(registry.files->entries.contains("/other/x.json"));
}

// Windows' rules through its implementation of the platform's answers: a
// start of digits is a file time.
// Registrations too large to be Claude Code's are not read; each is said
// once in the log, however often the folder is listed.
TEST(ClaudeSessionRegistry, OversizedRegistrationsAreIgnoredWithOneLogLineEach) {
  TailScratch dir;
  const std::string sessions = dir / "sessions";
  fs::create_directories(sessions);
  // The last two sizes sit on either side of the limit: 262145 bytes is refused and 262144 is
  // read.
  for (const auto& [pid, bytes] : std::vector<std::pair<int, std::size_t>>{
           {11, 2'000'000}, {12, 14'000'000}, {13, 262'145}, {14, 262'144}}) {
    std::string body = registration(pid, "s" + std::to_string(pid));
    // The padding goes in before the closing brace so that the body stays valid JSON. Its fixed
    // part is 9 characters, 8 for the comma, key, colon and opening quote and 1 for the closing
    // quote, hence the 9 taken off the filler's length.
    body.insert(body.size() - 1, ",\"pad\":\"" + std::string(bytes - body.size() - 9, 'x') + "\"");
    ASSERT_EQ(body.size(), bytes);
    writeFile(sessions + "/" + std::to_string(pid) + ".json", body);
  }
  std::vector<std::string> lines;
  // Declared before the registry, which keeps a pointer to it, and after `lines`, which its
  // callback writes to; each thus outlives its user.
  RefusedInputLog log([&](const std::string& line) { lines.push_back(line); });
  ClaudeSessionRegistry registry;
  registry.refusedLog = &log;
  for (int pass = 0; pass < 3; ++pass) {
    const auto listed = registry.loadAllDetailed(sessions, FileSystemFacade::standard());
    ASSERT_EQ(listed.records.size(), 1u);
    EXPECT_EQ(listed.records[0].pid, 14);  // exactly the largest size read
  }
  // Three files refused in each of three passes would make nine lines if repeats were not held
  // back.
  ASSERT_EQ(lines.size(), 3u);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines[0],
            "claude: registration " + sessions + "/11.json is larger than 262144 bytes; ignored");
}

TEST(ClaudeSessionMatcher, LinksByPidDomainAndStartTimes) {
  const Instant start = Instant::fromUnixSeconds(1'700'000'000);
  ProcessRecord process(ProcessIdentity{77, start}, 1, "claude", "/bin/claude", {"claude"},
                        std::nullopt, 0);
  const WindowsPidDomain windows;
  // Windows counts file times in units of 100 nanoseconds from 1601, and the constant is that
  // count at the Unix epoch. An offset of 2.0 gives 133444736020000000.
  auto fileTime = [&](double offset) {
    return std::to_string(116'444'736'000'000'000LL +
                          static_cast<std::int64_t>((1'700'000'000 + offset) * 1e7));
  };
  struct Case {
    std::optional<std::string> domain;
    std::optional<double> procStart, startedAt;  // seconds from the process start
    int pid;
    bool linked;
  };
  // The written process start may differ by up to 2 seconds either way, limits included. Only
  // without one does the session's start decide, from 1 second before the process to 30 after.
  // With neither, nothing links. The domain must be "win32" itself or "win32" followed by a colon,
  // so "win32x" fails.
  const Case cases[] = {
      {std::nullopt, 2.0, std::nullopt, 77, true},
      {std::nullopt, -2.0, std::nullopt, 77, true},
      {std::nullopt, 2.1, std::nullopt, 77, false},
      {std::nullopt, 2.5, 0.0, 77, false},  // startedAt is not consulted
      {std::nullopt, std::nullopt, -1.0, 77, true},
      {std::nullopt, std::nullopt, 30.0, 77, true},
      {std::nullopt, std::nullopt, 30.1, 77, false},
      {std::nullopt, std::nullopt, -1.1, 77, false},
      {std::nullopt, std::nullopt, std::nullopt, 77, false},
      {std::nullopt, 0.0, std::nullopt, 78, false},
      {"win32", 0.0, std::nullopt, 77, true},
      {"win32:abc", 0.0, std::nullopt, 77, true},
      {"wsl", 0.0, std::nullopt, 77, false},
      {"win32x", 0.0, std::nullopt, 77, false},
  };
  for (const Case& c : cases) {
    ClaudeSessionFile record{.pid = c.pid};
    record.pidDomain = c.domain;
    // An absent offset leaves the field unset, which is a different case from an offset of 0.
    if (c.procStart) record.procStart = fileTime(*c.procStart);
    if (c.startedAt) record.startedAt = start + *c.startedAt;
    EXPECT_EQ(ClaudeSessionMatcher::linked(record, process, windows), c.linked)
        << c.domain.value_or("-") << " " << c.procStart.value_or(-99) << " "
        << c.startedAt.value_or(-99);
  }
  // A start that names no time is as if it were not written.
  ClaudeSessionFile unreadable{.pid = 77, .startedAt = start + 5.0};
  // The session's start then decides, and 5 seconds after the process lies within its limits.
  unreadable.procStart = "0";
  EXPECT_TRUE(ClaudeSessionMatcher::linked(unreadable, process, windows));
}

// Linux: what Claude Code writes there (its machine, namespace and start
// ticks) links; under a Linux domain an unusable start never links, even
// when the session's start would.
TEST(ClaudeSessionMatcher, LinksLinuxRegistrationsByStartTicks) {
  const Instant start = Instant::fromUnixSeconds(1'700'000'000);
  ProcessRecord process(ProcessIdentity{77, start}, 1, "claude", "/bin/claude", {"claude"},
                        std::nullopt, 0);
  // The lookup answers 5000 for any pid, so the process's own start tick is fixed and no real
  // process is asked.
  LinuxPidDomain::Facts facts{"3d1219c7c4c5404aaa1f6d2a48adfda4", "pid:[4026531836]", 100,
                              [](std::int32_t) { return std::optional<std::uint64_t>(5000); }};
  const LinuxPidDomain onLinux(facts);
  const std::string local = onLinux.localDomain();
  struct Case {
    std::optional<std::string> domain;
    std::optional<std::string> procStart;
    bool linked;
  };
  // At 100 ticks a second, 5200 is exactly 2 seconds from 5000 and links, while 5210 is 2.1
  // seconds away and does not. The twenty nines do not fit in 64 bits and count as unusable, like
  // "x5000". The all-zero machine differs from the local one, so equal ticks there mean nothing.
  const Case cases[] = {
      {local, "5000", true},
      {local, "5210", false},
      {local, std::nullopt, true},  // judged by startedAt
      {std::nullopt, "5200", true},
      {local, "x5000", false},
      {local, "99999999999999999999", false},
      {"linux:00000000000000000000000000000000:pid:[4026531836]", "5000", false},
      {"win32", "5000", false},
  };
  for (const Case& c : cases) {
    // The session's start is a good match in every case, so a refusal can come only from the
    // domain or the written ticks.
    ClaudeSessionFile record{.pid = 77, .startedAt = start + 1.0};
    record.pidDomain = c.domain;
    record.procStart = c.procStart;
    EXPECT_EQ(ClaudeSessionMatcher::linked(record, process, onLinux), c.linked)
        << c.domain.value_or("-") << " " << c.procStart.value_or("-");
  }
}

}  // namespace
}  // namespace oskel::engine
