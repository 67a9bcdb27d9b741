/*
 * Drives the Codex token source end to end over real files in a scratch folder: rollouts are
 * written, a scan runs at a fixed instant, and the published totals, diagnostics and cache files
 * are checked. The Home fixture writes the rollouts and builds the options and scan context, so a
 * test mainly varies what lies on disk between two scans. A restart is modelled by a second source
 * over the same cache folder. Token amounts are picked so that a doubled or lost request changes
 * the sum. Later groups cover recorded forks, refused records and the merged result stored beside
 * the cache.
 */
#include "engine/sources/tokens/codex/codex_token_record_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "base/file_io.h"
#include "base/manual_scheduler.h"
#include "base/scratch_folder.h"
#include "engine/sources/limits/passive_limit_service.h"
#include "engine/sources/tokens/codex/codex_rollout_test_support.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// The count that rollout() writes is stamped 07:10, fifty minutes before this instant, so it
// belongs to today in UTC. Moving this constant to another day would empty the today totals the
// tests compare with.
const Instant kNow = Instant::fromUnixSeconds(1'800'000'000);  // 2027-01-15T08:00:00Z
// Lower case on purpose: SessionRootsAndLiveStems puts the same id in upper case into a file name
// and expects the two to match.
constexpr const char* kID = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";
constexpr const char* kOtherID = "11111111-2222-3333-4444-555555555555";

// The time part is fixed, so names differ by id alone, and the same id in "sessions" and
// "archived_sessions" gives a live rollout and an archived copy with one file name.
std::string rolloutName(const std::string& id) {
  return "rollout-2027-01-15T07-00-00-" + id + ".jsonl";
}

// A rollout as Codex writes it on Linux, with a rate-limit reading on its count.
std::string rollout(const std::string& id, std::int64_t input, std::int64_t output) {
  // The total and the last usage are equal because this is the file's first request, so the whole
  // total is its own spending. The rate limits ride on the same line, which lets one rollout serve
  // both the counting tests and the mailbox tests; the primary limit resets 10,000 seconds after
  // kNow.
  const std::string count =
      R"({"timestamp":"2027-01-15T07:10:00.000Z","type":"event_msg","payload":{"type":"token_count","info":{)"
      R"("total_token_usage":)" +
      usageJson(input, 0, output) + R"(,"last_token_usage":)" + usageJson(input, 0, output) +
      R"(,"model_context_window":272000},"rate_limits":{"primary":{"used_percent":40.0,"window_minutes":300,)"
      R"("resets_at":1800010000},"secondary":{"used_percent":12.0,"window_minutes":10080,"resets_at":1800500000}}}})";
  // The id in the metadata is the one the file name carries, so the session is the same whether it
  // is taken from the name or from the content.
  return R"({"timestamp":"2027-01-15T07:00:00.000Z","type":"session_meta","payload":{"id":")" + id +
         R"(","timestamp":"2027-01-15T07:00:00.000Z","cwd":"/home/u/app","originator":"codex_cli_rs","cli_version":"0.46.0"}})"
         "\n" +
         turnContextLine("gpt-5-codex", "/home/u/app", "2027-01-15T07:01:00.000Z") + "\n" +
         R"({"timestamp":"2027-01-15T07:02:00.000Z","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"fix the build"}]}})"
         "\n" +
         // A bulky tool output, so that an append leaves the file's first 4 KiB as they were.
         R"({"timestamp":"2027-01-15T07:03:00.000Z","type":"response_item","payload":{"type":"function_call_output","call_id":"call_1","output":")" +
         std::string(4200, 'x') + "\"}}\n" + count + "\n";
}

// A file that cannot be read gives the same empty string as an empty file. Callers that cut or
// search the text rely on it having been read, which is why the cache tests first assert that the
// file exists.
std::string slurp(const std::string& path) {
  auto bytes = base::readFileLimited(path, 1 << 20);
  return bytes ? *bytes : std::string();
}

// The time goes through the system clock because a file clock counts from an epoch of the
// implementation's choosing, so Unix seconds cannot be handed to last_write_time directly.
void touch(const std::string& path, Instant at) {
  const auto since = std::chrono::duration<double>(at.unixSeconds());
  const auto sys = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
  fs::last_write_time(path, std::chrono::file_clock::from_sys(sys));
}

// A Codex home under a scratch folder, with rollouts in its dated folders.
struct Home {
  // Must stay declared before codexHome, whose initializer reads it; members are initialized in
  // order of declaration. Its lifetime also bounds that of the files, so a source built over a
  // Home should not be scanned after the Home is gone.
  base::testing::ScratchFolder scratch{"oskel-codex-source-"};
  std::string codexHome = scratch / ".codex";

  // Live rollouts go into a dated folder and anything else straight into the named folder, which
  // makes discovery descend for one root and not for the other. Calling it again with the same id
  // and folder overwrites the file, which the replacement test uses.
  std::string add(const std::string& id, std::int64_t input, std::int64_t output,
                  const std::string& folder = "sessions", Instant mtime = kNow - 3600) {
    const std::string dir = codexHome + "/" + folder + (folder == "sessions" ? "/2027/01/15" : "");
    fs::create_directories(dir);
    const std::string path = dir + "/" + rolloutName(id);
    // The temporary stream closes at the end of this statement. The time has to be set after that,
    // because the flush on close would move the modification time again.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << rollout(id, input, output);
    touch(path, mtime);
    return path;
  }

  CodexTokenRecordSource::Options options(std::optional<std::string> cache = std::nullopt) const {
    CodexTokenRecordSource::Options o;
    o.cacheDirectory = std::move(cache);
    // The trailing newline makes every test that uses these options depend on the trimming of
    // CODEX_HOME; untrimmed, the roots would name folders that do not exist and the scans would
    // count nothing.
    o.environment["CODEX_HOME"] = codexHome + "\n";
    return o;
  }
  // The scratch folder is passed as the user's home directory, but the roots come from CODEX_HOME,
  // which the options set. A test that moves time forward gives its own now, as in kNow + 1 for a
  // scan one second later.
  TokenRecordSnapshot scan(CodexTokenRecordSource& source, std::vector<AgentRow> rows = {},
                           Instant now = kNow) const {
    return source.scan(TokenRecordScanContext{now, scratch.path(), std::move(rows)});
  }
};

// Returns -1 both when the session was not published and when it has no input count, so a genuine
// 0 stays distinct from absence. Only the first session with the id is looked at, even if another
// storage root publishes the same id.
std::int64_t sessionInput(const TokenRecordSnapshot& snapshot, const std::string& id) {
  for (const auto& s : snapshot.sessions)
    if (s.key.sessionID == id) return s.tokens.input.value_or(-1);
  return -1;
}

TEST(CodexTokenRecordSource, SessionRootsAndLiveStems) {
  using S = CodexTokenRecordSource;
  const std::vector<std::string> three{"/a", "/b", "/c"};
  // An override fills both lists unchanged: nothing is appended to its entries and the home
  // directory plays no part.
  EXPECT_EQ(S::sessionRoots(three, {}, "/home/u"), (S::SessionRoots{three, three}));
  const std::vector<std::string> standard{"/home/u/.codex/sessions",
                                          "/home/u/.codex/archived_sessions"};
  EXPECT_EQ(S::sessionRoots(std::nullopt, {}, "/home/u").all, standard);
  // A space and a newline trim to nothing, which counts as unset and not as a folder with an empty
  // name.
  EXPECT_EQ(S::sessionRoots(std::nullopt, {{"CODEX_HOME", " \n"}}, "/home/u").primary, standard);
  EXPECT_EQ(S::sessionRoots(std::nullopt, {{"CODEX_HOME", "/srv/codex\n"}}, "/home/u").all,
            (std::vector<std::string>{"/srv/codex/sessions", "/srv/codex/archived_sessions"}));

  // Upper-case form of kID, so the second case below passes only if the id in the name and the
  // live id are compared without regard to case.
  const std::string stem = "rollout-2027-01-15T07-00-00-0A1B2C3D-4E5F-6789-ABCD-EF0123456789";
  struct Case {
    // A name ending in a full id matches on that whole id, so the prefix "0a1b2c3d" is refused
    // although it occurs in the name. "rollout-notes-abc" carries no id, and there a live id found
    // anywhere in the name is enough.
    std::string stem;
    std::set<std::string> live;
    bool names;
  } cases[] = {
      {stem, {}, false},
      {stem, {kID}, true},
      {stem, {"0a1b2c3d"}, false},  // the name carries an id: only that id counts
      {"rollout-notes-abc", {"abc"}, true},
      {"rollout-notes", {"abc"}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(S::stemNamesLiveSession(c.stem, c.live), c.names) << c.stem;
}

TEST(CodexTokenRecordSource, CountsEachRequestOnceAcrossAnArchivedCopy) {
  Home home;
  // Both copies hold the same request of 1000 input tokens. Counting per file would give 2300 for
  // the day; counting per request gives 1000 + 300 = 1300.
  home.add(kID, 1000, 50);
  home.add(kID, 1000, 50, "archived_sessions");
  home.add(kOtherID, 300, 7);
  CodexTokenRecordSource source(home.options());
  const auto snapshot = home.scan(source);
  EXPECT_EQ(sessionInput(snapshot, kID), 1000);
  EXPECT_EQ(sessionInput(snapshot, kOtherID), 300);
  ASSERT_TRUE(snapshot.today);
  EXPECT_EQ(snapshot.today->tokens.input, 1300);
  EXPECT_TRUE(snapshot.today->isComplete);
  EXPECT_FALSE(snapshot.unavailableReason);
  EXPECT_TRUE(source.lastScanSettled());
  // The roots come back without the newline that CODEX_HOME ended with, live folder first. They
  // are the paths as configured, not resolved through links.
  EXPECT_EQ(source.lastScanRoots(),
            (std::vector<std::string>{home.codexHome + "/sessions",
                                      home.codexHome + "/archived_sessions"}));
  // The archived copy vanishes: the live copy still counts the request.
  fs::remove_all(home.codexHome + "/archived_sessions");
  // The archived path sorts first, so that copy had won the request. Its removal must hand the
  // request to the live copy; merely taking back what the vanished file had counted would leave
  // 300.
  EXPECT_EQ(home.scan(source).today->tokens.input, 1300);
}

TEST(CodexTokenRecordSource, AnEmptyHomeWritesNoCache) {
  Home home;
  // The cache folder is named but not created, so its absence at the end shows that neither the
  // scan nor the flush touched the disk.
  CodexTokenRecordSource source(home.options(home.scratch / "cache"));
  const auto snapshot = home.scan(source);
  EXPECT_TRUE(snapshot.sessions.empty());
  EXPECT_FALSE(snapshot.unavailableReason);
  source.flushTokenCache();
  EXPECT_FALSE(fs::exists(home.scratch / "cache"));
}

TEST(CodexTokenRecordSource, RecentRolloutsFeedTheLimitMailbox) {
  Home home;
  const std::string fresh = home.add(kID, 100, 1);
  // Nine days are 777,600 seconds, past the 691,200 seconds within which a rollout's rate-limit
  // lines are offered. The file is still there to be discovered and counted; its age shuts it out
  // of the mailbox only.
  home.add(kOtherID, 100, 1, "sessions", kNow - 9 * 86'400);
  auto mailbox = std::make_shared<PassiveLimitMailbox>();
  auto options = home.options();
  options.limitMailbox = mailbox;
  CodexTokenRecordSource source(std::move(options));
  home.scan(source);
  // Draining hands over the readings gathered so far, so the size checked here covers the one scan
  // above.
  const auto readings = mailbox->drain();
  ASSERT_EQ(readings.size(), 1u);  // the 9-day-old rollout's line is not offered
  // The reading names the Codex home with links resolved, so the expected path has to be resolved
  // as well; a temporary folder may itself sit behind a link.
  EXPECT_EQ(readings[0].sourceRoot, base::realPath(home.codexHome).value_or(""));
  const auto offered = mailbox->rolloutFiles();
  // The first offered file is asserted rather than the number of files, so the test fixes which
  // rollout leads and leaves open whether the old one is listed after it.
  ASSERT_FALSE(offered.empty());
  EXPECT_EQ(offered[0].file, fresh);
  EXPECT_EQ(offered[0].sourceRoot, readings[0].sourceRoot);
}

// The limit service over a home with Claude Code's state file, fed by the
// Codex scan through the shared mailbox.
TEST(CodexTokenRecordSource, TheScanFeedsTheLimitService) {
  Home home;
  home.add(kID, 100, 1);
  fs::create_directories(home.scratch / ".claude");
  // Both objects carry the same account id, which ties the cached usage to the signed-in account.
  // The fetch time is 1000 seconds before kNow and the limit resets 10,000 seconds after it, so
  // the reading is neither from the future nor already expired.
  home.scratch.write(
      ".claude/.config.json",
      R"({"oauthAccount":{"accountUuid":"0A1B2C3D-4E5F-6789-ABCD-EF0123456789"},)"
      R"("cachedUsageUtilization":{"accountUuid":"0A1B2C3D-4E5F-6789-ABCD-EF0123456789",)"
      R"("fetchedAtMs":1799999000000,"utilization":{"limits":[{"kind":"session","percent":40,)"
      R"("resets_at":1800010000}]}}})");
  // The scheduler is built on this clock, so the service sees time move only when the test moves
  // it, and refreshOnce is the one thing that drives a refresh here.
  base::testing::ManualClock clock{kNow};
  base::testing::ManualScheduler scheduler{clock};
  // The publishing callback holds this vector by reference, so it has to be declared before the
  // service and outlive it.
  std::vector<LimitPolicySnapshot> published;
  PassiveLimitServiceSeams seams;
  seams.clock = clock.clock();
  seams.schedule = scheduler.schedule();
  seams.customDirectories = [](Instant) { return std::vector<std::string>{}; };
  // One mailbox is shared by both sides: the source puts readings in while it scans and the
  // service takes them out when it refreshes. The scan therefore has to run before refreshOnce, or
  // the Codex account would be missing from the first snapshot.
  auto mailbox = std::make_shared<PassiveLimitMailbox>();
  const auto service = PassiveLimitService::make(
      home.scratch.path(), std::nullopt, {}, mailbox,
      [&](const LimitPolicySnapshot& snapshot, const std::vector<LimitRefreshMetric>&) {
        published.push_back(snapshot);
      },
      seams);
  auto options = home.options();
  options.limitMailbox = mailbox;
  CodexTokenRecordSource source(std::move(options));
  home.scan(source);

  service->refreshOnce(kNow);
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].accounts.size(), 2u);  // the Claude account and the Codex home's
  EXPECT_TRUE(published[0].tightestLimitID);
  ASSERT_TRUE(published[0].nextDeadline);
  EXPECT_GT(*published[0].nextDeadline, kNow);
  // A quiet scan and refresh publish nothing new.
  home.scan(source, {}, kNow + 1);
  // The rollout has not grown, so the second scan has no new line to offer, and a refresh that
  // finds the same state must not publish again. The count stays at one snapshot.
  service->refreshOnce(kNow + 1);
  EXPECT_EQ(published.size(), 1u);
}

TEST(CodexTokenRecordSource, LiveRowsAttachAndAddTheirHomes) {
  Home home;
  base::testing::ScratchFolder other("oskel-codex-other-");
  const std::string otherHome = other / "home";
  fs::create_directories(otherHome + "/sessions");
  // This rollout lies directly in the other home's "sessions" folder, outside CODEX_HOME. It can
  // be found only through the live row that reports that home.
  std::ofstream(otherHome + "/sessions/" + rolloutName(kOtherID)) << rollout(kOtherID, 70, 1);
  home.add(kID, 1000, 50);

  AgentRow live;
  // The part after "codex:" is the thread id; it equals the id in the rollout's name, and that is
  // how the row gets attached to the session.
  live.id = std::string("codex:") + kOtherID;
  live.kind = AgentKind::codex;
  live.codexRoot = otherHome;
  AgentRow relative = live;
  relative.id = "codex:rel";
  relative.codexRoot = "relative/home";  // not an absolute folder: ignored
  CodexTokenRecordSource source(home.options());
  const auto snapshot = home.scan(source, {live, relative});
  EXPECT_EQ(sessionInput(snapshot, kOtherID), 70);
  // Two rows report a home but one is kept, since the relative path is dropped instead of being
  // resolved against the working directory.
  EXPECT_EQ(source.discoveredRoots.size(), 1u);
  // Exactly the session with the live row's thread carries a row id. The other session is
  // published too, but unattached.
  for (const auto& s : snapshot.sessions)
    EXPECT_EQ(s.liveRowID.has_value(), s.key.sessionID == kOtherID) << s.key.sessionID;
}

TEST(CodexTokenRecordSource, FolderLinksOutOfTheRootAreNotFollowed) {
  Home home;
  base::testing::ScratchFolder outside("oskel-codex-outside-");
  std::ofstream(outside / rolloutName(kOtherID)) << rollout(kOtherID, 70, 1);
  home.add(kID, 1000, 50);
  std::error_code ec;
  // The overload with an error code is used because creating links may need a privilege; a refusal
  // then skips the test where the throwing overload would fail it.
  fs::create_directory_symlink(outside.path(), home.codexHome + "/sessions/linked", ec);
  if (ec) GTEST_SKIP() << "no folder links here: " << ec.message();
  CodexTokenRecordSource source(home.options());
  const auto snapshot = home.scan(source);
  // Here -1 means that the session is absent. Following the link would have published it with 70
  // and raised the day to 1070.
  EXPECT_EQ(sessionInput(snapshot, kOtherID), -1);
  EXPECT_EQ(snapshot.today->tokens.input, 1000);
}

// What a restarted source finds in its cache folder decides only how much it
// reads again, never what it counts.
TEST(CodexTokenRecordSource, CacheCrashTable) {
  struct Case {
    // Each case damages the cache file between two sources. The last column says whether the
    // second one must go back to the rollouts; the expected total is the same in every case.
    const char* name;
    std::function<void(const std::string& cacheFile)> damage;
    bool rereads;
  } cases[] = {
      {"intact", [](const std::string&) {}, false},
      {"missing", [](const std::string& f) { fs::remove(f); }, true},
      {"garbage", [](const std::string& f) { std::ofstream(f, std::ios::trunc) << "\x01not json"; },
       true},
      {"torn",
       [](const std::string& f) {
         // The bytes are read in full before the stream opens the file, because opening it with
         // trunc empties it.
         const auto bytes = slurp(f);
         std::ofstream(f, std::ios::trunc) << bytes.substr(0, bytes.size() / 2);
       },
       true},
      {"other version",
       [](const std::string& f) {
         auto bytes = slurp(f);
         // The text being replaced is 11 characters long and the new one has the same length, so
         // only the digit changes. Were the text not found, replace would throw for the position
         // npos, so this case cannot pass by leaving the file intact.
         bytes.replace(bytes.find("\"version\":2"), 11, "\"version\":9");
         std::ofstream(f, std::ios::trunc) << bytes;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    home.add(kID, 1000, 50);
    home.add(kID, 1000, 50, "archived_sessions");
    const std::string cache = home.scratch / "cache";
    {
      // The inner scope destroys the first source before the file is damaged, so nothing from its
      // memory reaches the second one.
      CodexTokenRecordSource first(home.options(cache));
      home.scan(first);
      first.flushTokenCache();
    }
    const std::string file = cache + "/codex-token-logs-v1.json";
    ASSERT_TRUE(fs::exists(file));
#ifndef _WIN32  // Windows keeps these files private through access lists, not mode bits.
    // Only the owner may read and write the cache file, and only the owner may enter its folder;
    // masking with all leaves just the permission bits in the comparison.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(cache).permissions() & fs::perms::all, fs::perms::owner_all);
#endif

    c.damage(file);
    CodexTokenRecordSource second(home.options(cache));
    const auto snapshot = home.scan(second, {}, kNow + 60);
    // The answer is 1000 and not 2000 in each case, so the archived copy has to be recognised both
    // from restored states and from a fresh reading.
    EXPECT_EQ(snapshot.today->tokens.input, 1000);
    // The counter belongs to this source alone and starts with it. An intact cache leaves it at
    // zero; any other case has to raise it.
    EXPECT_EQ(second.diagnosticBytesRead > 0, c.rereads);
    EXPECT_TRUE(second.lastScanSettled());
  }
}

TEST(CodexTokenRecordSource, AFailedCacheWriteIsRetriedAndCountsStand) {
  Home home;
  home.add(kID, 1000, 50);
  // A regular file stands where the folder should go, so creating the folder, and with it the
  // write, fails on every attempt.
  const std::string blocked =
      home.scratch.write("cache", "a file where the cache folder should be");
  CodexTokenRecordSource source(home.options(blocked));
  EXPECT_EQ(home.scan(source).today->tokens.input, 1000);
  // The flag has to survive a failed write. If it were cleared, a later flush would see nothing to
  // do and the states would be lost at exit.
  EXPECT_TRUE(source.persistNeeded);
  source.flushTokenCache();
  EXPECT_TRUE(source.persistNeeded);
  // The blocking file keeps its content: a failed write does not remove or overwrite what stands
  // in its way.
  EXPECT_EQ(slurp(blocked), "a file where the cache folder should be");
}

TEST(CodexTokenRecordSource, AppendedAndReplacedRolloutsAreCountedAgain) {
  Home home;
  const std::string path = home.add(kID, 1000, 50);
  CodexTokenRecordSource source(home.options());
  EXPECT_EQ(home.scan(source).today->tokens.input, 1000);

  // Codex appends the next turn's count (cumulative total 1,500).
  std::ofstream(path, std::ios::app)
      << tokenCountLine({totals(1500, 0, 60), totals(500, 0, 10), "2027-01-15T07:20:00.000Z"})
      << "\n";
  // The appended record raises the cumulative total from 1000 to 1500, so it adds 500. Adding the
  // totals themselves would give 2500.
  EXPECT_EQ(home.scan(source, {}, kNow + 1).today->tokens.input, 1500);
  // The file is replaced by a smaller one under the same name: what the old
  // one counted goes back.
  fs::remove(path);
  // Written anew under the same name and with the same modification time as the first version, so
  // the time alone does not reveal the replacement. Carrying on from the old position would keep
  // the 1000; the expected 200 requires the old counts to be withdrawn first.
  home.add(kID, 200, 5);
  EXPECT_EQ(home.scan(source, {}, kNow + 2).today->tokens.input, 200);
  fs::remove(path);
  const auto gone = home.scan(source, {}, kNow + 3);
  // With nothing counted the input may be absent instead of 0, and both are accepted here.
  EXPECT_EQ(gone.today->tokens.input.value_or(0), 0);
  EXPECT_TRUE(gone.sessions.empty());
}

TEST(CodexTokenRecordSource, AnalyticsBucketsCountEachRequestOnceAndAreReused) {
  Home home;
  const std::string path = home.add(kID, 1000, 50);
  home.add(kID, 1000, 50, "archived_sessions");
  home.add(kOtherID, 300, 7);
  CodexTokenRecordSource source(home.options());
  // Asked before the first scan, the source answers with an incomplete snapshot and a reason, so
  // that a caller can tell "not looked yet" from "nothing spent".
  const auto before = source.analyticsSnapshot();
  EXPECT_TRUE(before.buckets.empty());
  EXPECT_FALSE(before.isComplete);
  EXPECT_EQ(before.unavailableReason, "codex token log scan has not run yet");

  home.scan(source);
  const auto analytics = source.analyticsSnapshot();
  EXPECT_TRUE(analytics.isComplete);
  EXPECT_FALSE(analytics.unavailableReason);
  EXPECT_EQ(analytics.kind, AgentKind::codex);
  // The request and its archived copy count once, through the copy that won
  // it (the archived one, whose path sorts first); each root is a storage root.
  ASSERT_EQ(analytics.buckets.size(), 2u);
  const auto& first = analytics.buckets[0];
  EXPECT_EQ(first.key.session.sessionID, kID);
  EXPECT_EQ(first.key.session.storageRoot,
            base::realPath(home.codexHome + "/archived_sessions").value_or(""));
  EXPECT_EQ(first.key.day, "2027-01-15");
  EXPECT_EQ(first.key.model.modelID, "gpt-5-codex");
  EXPECT_EQ(first.tokens.input, 1000);
  // Total is input plus output: 1000 + 50.
  EXPECT_EQ(first.tokens.total, 1050);
  EXPECT_EQ(first.recordCount, 1);
  EXPECT_TRUE(first.isComplete);
  EXPECT_EQ(analytics.buckets[1].key.session.sessionID, kOtherID);

  // Unchanged state answers from the memo; a counted change rebuilds.
  const std::int64_t builds = source.diagnosticAnalyticsBuilds;
  home.scan(source, {}, kNow + 1);
  source.analyticsSnapshot();
  EXPECT_EQ(source.diagnosticAnalyticsBuilds, builds);
  std::ofstream(path, std::ios::app)
      << tokenCountLine({totals(1500, 0, 60), totals(500, 0, 10), "2027-01-15T07:20:00.000Z"})
      << "\n";
  home.scan(source, {}, kNow + 2);
  const auto after = source.analyticsSnapshot();
  EXPECT_EQ(source.diagnosticAnalyticsBuilds, builds + 1);
  // The session's tokens now lie under two storage roots: the archived copy still holds the first
  // request with 1000, and the appended 500 exist only in the live copy. The buckets therefore
  // have to be summed to reach 1500.
  std::int64_t input = 0;
  for (const auto& bucket : after.buckets)
    if (bucket.key.session.sessionID == kID) input += bucket.tokens.input.value_or(0);
  EXPECT_EQ(input, 1500);
}

TEST(CodexTokenRecordSource, IntervalEvidencePlacesEachCountedRequestOnce) {
  Home home;
  home.add(kID, 1000, 50);
  home.add(kID, 1000, 50, "archived_sessions");
  home.add(kOtherID, 300, 7);
  CodexTokenRecordSource source(home.options());
  home.scan(source);
  // The hour from 07:00 to 08:00, which contains both requests at 07:10. The query maker returns
  // an optional, which is dereferenced because the bounds are known to be in order.
  const auto hour = *TokenIntervalQuery::make(kNow - 3600, kNow);
  const auto evidence = source.intervalEvidence(hour);
  ASSERT_EQ(evidence.size(), 2u);
  std::int64_t input = 0;
  for (const auto& e : evidence) {
    input += e.bucket.tokens.input.value_or(0);
    // 3000 seconds are fifty minutes, counted back from 08:00. The evidence thus carries the
    // request's own time and not the hour's start or the file's modification time.
    EXPECT_EQ(e.at, Instant::fromUnixSeconds(1'800'000'000 - 3000));  // 07:10
    EXPECT_TRUE(e.bucket.isComplete);
  }
  EXPECT_EQ(input, 1300);
  // The hour from 06:00 to 07:00 holds no request, and the result is empty instead of listing
  // requests from outside it.
  EXPECT_TRUE(source.intervalEvidence(*TokenIntervalQuery::make(kNow - 7200, kNow - 3600)).empty());

  const auto first = source.intervalSnapshot(hour);
  // The second call asks for the same edges over unchanged state, so it has to give an equal
  // result, whether remembered or computed again.
  EXPECT_EQ(source.intervalSnapshot(hour), first);
  const auto activity = *TokenActivityQuery::make(kNow - 86'400, kNow);
  const auto spans = source.activitySnapshot(activity);
  EXPECT_EQ(source.activitySnapshot(activity), spans);
}

TEST(CodexTokenRecordSource,
     WithAChangeFeedOnlyNoticedRolloutsAreVisitedAndAQuietScanReusesTheSnapshot) {
  Home home;
  const std::string path = home.add(kID, 1000, 50);
  home.add(kOtherID, 300, 7);
  // Notices come only from the test.
  const auto watcher = DirectoryChangeWatcher::make();
  // Real notices from the file system would arrive at unpredictable moments and could trigger the
  // very listing whose absence is asserted below.
  watcher->setSuppressEventsForTesting(true);
  auto options = home.options(home.scratch / "cache");
  options.treeChanges = std::make_shared<TokenTreeChanges>(true, watcher);
  CodexTokenRecordSource source(std::move(options));

  const auto first = home.scan(source);
  EXPECT_EQ(first.today->tokens.input, 1300);
  // These counters stand for the work of looking at files. They are sampled after the first scan,
  // which has to list everything, and must not move during the quiet one.
  const auto stats = source.diagnosticStatFallbacks, signatures = source.diagnosticSignatureReads;
  const auto stamps = source.fileStampCounter;
  const auto quiet = home.scan(source, {}, kNow + 1);
  // Only the capture time moves on in the reused snapshot; the sessions are the ones already
  // published.
  EXPECT_EQ(quiet.capturedAt, kNow + 1);
  EXPECT_EQ(quiet.sessions, first.sessions);
  EXPECT_EQ(source.diagnosticStatFallbacks, stats);
  EXPECT_EQ(source.diagnosticSignatureReads, signatures);
  EXPECT_EQ(source.fileStampCounter, stamps);

  // A noticed rollout is looked at alone and read from where it stopped.
  const std::string more =
      tokenCountLine({totals(1500, 0, 60), totals(500, 0, 10), "2027-01-15T07:20:00.000Z"}) + "\n";
  std::ofstream(path, std::ios::app | std::ios::binary)
      << more;  // byte counts: no "\r" added on Windows
  // The time is set to half an hour before kNow, unlike the earlier hour, so the file differs from
  // its recorded state in time as well as in size.
  touch(path, kNow - 1800);
  // The notice uses the watcher's own key for the path. Without the notice the scan would have no
  // reason to look at the grown file.
  watcher->record({DirectoryChangeWatcher::key(path)}, {}, true);
  const std::int64_t before = source.diagnosticBytesRead;
  EXPECT_EQ(home.scan(source, {}, kNow + 2).today->tokens.input, 1800);
  // Only the new line is read. Reading the rollout again from the start would add more than 4200
  // bytes, since its tool output alone is that long.
  EXPECT_EQ(source.diagnosticBytesRead - before, static_cast<std::int64_t>(more.size()));
  // The noticed file was already indexed, so it was handled without falling back to a listing of
  // the folders.
  EXPECT_EQ(source.diagnosticStatFallbacks, stats);

  // A path no indexed file explains makes the scan list everything again.
  const std::string added = home.add("22222222-3333-4444-5555-666666666666", 5, 1);
  watcher->record({DirectoryChangeWatcher::key(added)}, {}, true);
  // 1500 and 300 from before plus 5 from the new rollout. The file was not in the index, so its
  // notice has to lead to a full listing before it can be counted.
  EXPECT_EQ(home.scan(source, {}, kNow + 3).today->tokens.input, 1805);
  EXPECT_GT(source.diagnosticStatFallbacks, stats);
}

TEST(CodexTokenRecordSource, OneScanAdmitsAtMost512Rollouts) {
  Home home;
  for (int i = 0; i < 600; ++i) {
    // 36 characters of id plus the terminating zero: the fixed prefix is 24 characters long and
    // the number is padded to 12 digits.
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-0000-0000-%012d", i);
    home.add(id, 1, 0);
  }
  CodexTokenRecordSource source(home.options());
  // Each rollout is worth one input token, so the sum equals the number of files read. At about 5
  // KB apiece, 512 files stay far below the 64 MiB byte budget, so it is the file limit that stops
  // the scan.
  EXPECT_EQ(home.scan(source).today->tokens.input, 512);
  EXPECT_FALSE(source.lastScanSettled());
  // 600 - 512 = 88 files remain queued. They carry over to the next scan, which finishes them;
  // until then the source must not call itself settled.
  EXPECT_EQ(source.pendingIndexedPaths.size(), 88u);
  EXPECT_EQ(home.scan(source, {}, kNow + 1).today->tokens.input, 600);
  EXPECT_TRUE(source.lastScanSettled());
}

TEST(CodexTokenRecordSource, AStateStoredInAnotherTimeZoneIsReadAgain) {
  Home home;
  const std::string path = home.add(kID, 1000, 50);
  const std::string cache = home.scratch / "cache";
  {
    CodexTokenRecordSource first(home.options(cache));
    home.scan(first);
    first.flushTokenCache();
  }
  auto options = home.options(cache);
  // Day keys depend on the zone: with an offset of one hour, a request at 23:30 UTC falls on the
  // next day. States stored under UTC therefore cannot be taken over, although the rollout itself
  // has not changed.
  options.calendar = *TokenCalendar::fixedOffset(3600);
  CodexTokenRecordSource second(std::move(options));
  EXPECT_EQ(home.scan(second).today->tokens.input, 1000);
  // Shows that the total came from a new reading of the rollout and not from the stored state.
  EXPECT_GT(second.diagnosticBytesRead, 0);
  EXPECT_TRUE(second.restoreFailed.contains(path));
}

// Over the bound the file with the most rows gives them up; a copy of the
// same requests elsewhere then counts them, and only what no file keeps is
// lost (and reported as partial coverage).
TEST(CodexTokenRecordSource, RetainedEventBound) {
  struct Case {
    // The files keep 3 + 3 + 1 = 7 rows. A bound of 7 evicts nothing. At 6 one copy gives up its
    // three rows and the other still counts them, so 3300 stands. At 3 the remaining four rows are
    // too many, the second copy goes as well and 300 is left. At 0 nothing remains.
    std::int64_t bound;
    std::int64_t input;
    std::int64_t evicted;
    bool partial;
  } cases[] = {{7, 3300, 0, false}, {6, 3300, 1, true}, {3, 300, 2, true}, {0, 0, 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bound);
    Home home;
    // Three requests in a rollout and its archived copy, one in another rollout.
    std::string more;
    // Adds requests at 07:12 and 07:13 to the one at 07:10, with running totals of 2000 and 3000
    // and a last usage of 1000 each, so the rollout comes to 3000 in three rows.
    for (int i = 2; i <= 3; ++i)
      more += tokenCountLine({totals(1000 * i, 0, 10 * i), totals(1000, 0, 10),
                              "2027-01-15T07:1" + std::to_string(i) + ":00.000Z"}) +
              "\n";
    for (const char* folder : {"sessions", "archived_sessions"}) {
      const std::string path = home.add(kID, 1000, 10, folder);
      std::ofstream(path, std::ios::app) << more;
      // Appending moved the modification time to the present, so it is set back to the hour before
      // kNow that the other rollout has.
      touch(path, kNow - 3600);
    }
    home.add(kOtherID, 300, 7);
    CodexTokenRecordSource source(home.options());
    // Set before the first scan, so the bound already applies to the rows this scan reads.
    source.maxTotalRetainedEvents = c.bound;
    const auto snapshot = home.scan(source);
    EXPECT_EQ(snapshot.today->tokens.input.value_or(0), c.input);
    EXPECT_EQ(source.diagnosticEvictedFiles, c.evicted);
    EXPECT_EQ(snapshot.unavailableReason.has_value(), c.partial);
    EXPECT_EQ(snapshot.today->isComplete, !c.partial);
    EXPECT_LE(source.retained.total(), c.bound);
    // Each evicted file has to be marked permanently incomplete. The mark is what makes the
    // coverage partial, even where, as with a bound of 6, the total still comes out right.
    std::int64_t dropped = 0;
    for (const auto& [path, state] : source.files) dropped += state.permanentlyIncomplete ? 1 : 0;
    EXPECT_EQ(dropped, c.evicted);
  }
}

// A rollout with one request per given time, each of the given output.
std::string timedRollout(const std::string& id,
                         const std::vector<std::pair<std::string, std::int64_t>>& requests) {
  // Builds the running total as Codex reports it. Each request adds 100 input tokens and its own
  // output, so outputs of 1, 2 and 4 give totals of 100/1, 200/3 and 300/7.
  std::string out = sessionMetaLine(id) + "\n" + turnContextLine("gpt-5-codex") + "\n";
  CodexTokenTotals total = totals(0);
  for (const auto& [time, output] : requests) {
    const CodexTokenTotals last = totals(100, 0, output);
    total = totals(total.input + last.input, 0, total.output + last.output);
    out += tokenCountLine(Count{total, last, time}) + "\n";
  }
  return out;
}

TEST(CodexTokenRecordSource, HourlyOutputKeepsYesterdayAndTodayAndMovesAtMidnight) {
  Home home;
  // The outputs are powers of two, so a sum tells which requests are in it: 6 can only be 2 + 4.
  // The first request lies before the two-day window, and the next two stand one second apart on
  // either side of 11:00.
  const std::vector<std::pair<std::string, std::int64_t>> requests{{"2027-01-13T09:00:00Z", 1},
                                                                   {"2027-01-14T10:59:59Z", 2},
                                                                   {"2027-01-14T11:00:00Z", 4},
                                                                   {"2027-01-15T07:10:00Z", 8}};
  const std::string live = home.codexHome + "/sessions/2027/01/15/" + rolloutName(kID);
  const std::string archived = home.codexHome + "/archived_sessions/" + rolloutName(kID);
  for (const std::string& path : {live, archived}) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << timedRollout(kID, requests);
  }
  auto options = home.options(home.scratch / "cache");
  options.hourlyEnabled = true;
  auto source = std::make_unique<CodexTokenRecordSource>(options);

  auto report = *home.scan(*source).hourlyOutput;
  ASSERT_EQ(report.days.size(), 2u);
  // Sorted by day here so that the checks below do not depend on the order in which the report
  // lists its days.
  std::sort(report.days.begin(), report.days.end(),
            [](const auto& a, const auto& b) { return a.day < b.day; });
  EXPECT_EQ(report.days[0].day, "2027-01-14");
  // Hourly totals are output tokens only. The 100 input tokens of each request do not appear in
  // them.
  EXPECT_EQ(report.days[0].partition.total, 2 + 4);  // the archived copy counts once
  ASSERT_EQ(report.days[0].partition.hours.size(),
            2u);  // 10:59:59 and 11:00:00 fall in different hours
  // kNow is 08:00 on the 15th. One day back and eight hours back give midnight on the 14th, and
  // ten hours on give 10:00, the start of the hour that holds 10:59:59.
  EXPECT_EQ(report.days[0].partition.hours[0].start,
            Instant::fromUnixSeconds(1'800'000'000 - 86400 - 8 * 3600 + 10 * 3600));
  EXPECT_EQ(report.days[0].partition.hours[1].output, 4);
  EXPECT_EQ(report.days[1].partition.total, 8);
  EXPECT_FALSE(report.changedKeys);  // the first report is a full one
  EXPECT_TRUE(report.checkpoint.starts_with("hourly-files-v2:2:"));
  EXPECT_EQ(report.window->duration, 2 * 86400);
  // Partitions per session belong to the diagnostic mode and stay empty in a normal report.
  EXPECT_TRUE(report.sessions.empty());

  // Nothing changed: the same report, revision included, built once.
  const auto builds = source->diagnosticHourlyBuilds;
  EXPECT_EQ(*home.scan(*source, {}, kNow + 60).hourlyOutput, *source->flushTokenCache());
  EXPECT_EQ(source->diagnosticHourlyBuilds, builds);
  EXPECT_EQ(source->flushTokenCache()->revision, report.revision);

  // An appended request is one changed key; the day's total follows.
  std::ofstream(live, std::ios::binary | std::ios::app)
      << tokenCountLine(Count{totals(500, 0, 31), totals(100, 0, 16), "2027-01-15T07:30:00Z"})
      << "\n";
  // The running totals in the appended line follow from five requests: 5 * 100 input and 1 + 2 + 4
  // + 8 + 16 = 31 output. Only the last usage of 16 is new.
  auto changed = *home.scan(*source, {}, kNow + 120).hourlyOutput;
  ASSERT_TRUE(changed.changedKeys);
  EXPECT_EQ(changed.changedKeys->size(), 1u);
  EXPECT_EQ(changed.changedKeys->begin()->day, "2027-01-15");
  // The revision moves by one for the whole change. A reader can thus apply the changed keys on
  // top of the report it already holds, which an unexplained jump would prevent.
  EXPECT_EQ(changed.revision, report.revision + 1);

  // After midnight the day before yesterday leaves, and the report is full once.
  const Instant nextDay = kNow + 86400 - 7 * 3600;  // 2027-01-16T01:00:00Z
  report = *home.scan(*source, {}, nextDay).hourlyOutput;
  // The window is now the 15th and 16th, but nothing was spent on the 16th yet, so only one day is
  // listed.
  ASSERT_EQ(report.days.size(), 1u);
  EXPECT_EQ(report.days[0].day, "2027-01-15");
  EXPECT_EQ(report.days[0].partition.total, 8 + 16);
  EXPECT_FALSE(report.changedKeys);
  // The clocks kept in the file states must shrink with the window too. Each is keyed by the index
  // of a usage row, and every row that still has one must belong to the 15th; clocks left over
  // from the 14th would be carried along without use.
  for (const auto& [path, state] : source->files) {
    if (!state.hourlyClocks) continue;
    for (const auto& [index, clock] : *state.hourlyClocks)
      EXPECT_EQ(state.deltas.rows().at(static_cast<std::size_t>(index)).dayKey(), "2027-01-15");
  }
  source->flushTokenCache();
  // After a flush the checkpoint of the cached states equals that of the report, which tells a
  // reader that the report can be rebuilt from disk.
  EXPECT_EQ(source->flushTokenCache()->cacheCheckpoint, report.checkpoint);

  // A restart names the restored states in its first report.
  auto restarted = std::make_unique<CodexTokenRecordSource>(options);
  const auto first = *home.scan(*restarted, {}, nextDay).hourlyOutput;
  // The restart checkpoint names the states as the cache file gave them. No rollout changed in
  // between, so it equals the checkpoint of the report itself.
  EXPECT_TRUE(first.restartCheckpoint);
  EXPECT_EQ(first.restartCheckpoint, first.checkpoint);
  ASSERT_EQ(first.restartDays.size(), 1u);
  EXPECT_EQ(first.restartDays[0].partition.total, 8 + 16);
  // Another source object means another instance, even over the same cache, so revisions from
  // before and after a restart cannot be mistaken for one series.
  EXPECT_NE(first.instance, report.instance);

  // Diagnostic mode: no window, every day, one partition per session.
  auto diagnostic = std::make_unique<CodexTokenRecordSource>(options);
  // Has to be set before the first scan, because it decides how the hourly output is built.
  diagnostic->hourlyDiagnosticPartitions = true;
  const auto all = *home.scan(*diagnostic, {}, nextDay).hourlyOutput;
  EXPECT_FALSE(all.window);
  EXPECT_EQ(all.days.size(), 3u);
  // The session under each root, ordered by root; the request counted once.
  ASSERT_EQ(all.sessions.size(), 2u);
  EXPECT_LT(all.sessions[0].key.storageRoot, all.sessions[1].key.storageRoot);
  // The sum over both roots is checked, since how the requests split between them depends on which
  // copy won each one. Together they must come to 31, with the three days from the 13th on
  // included.
  EXPECT_EQ(
      all.sessions[0].partition.total.value_or(0) + all.sessions[1].partition.total.value_or(0),
      1 + 2 + 4 + 8 + 16);
}

TEST(CodexTokenRecordSource, RestoredUsageWithoutClocksGetsThemBackFromASecondReading) {
  Home home;
  const std::vector<std::pair<std::string, std::int64_t>> requests{
      {"2027-01-15T06:10:00Z", 1}, {"2027-01-15T06:20:00Z", 2}, {"2027-01-15T06:30:00Z", 4}};
  std::vector<std::string> paths;
  for (const std::string& id : {std::string(kID), std::string(kOtherID)}) {
    paths.push_back(home.codexHome + "/sessions/2027/01/15/" + rolloutName(id));
    fs::create_directories(fs::path(paths.back()).parent_path());
    std::ofstream(paths.back(), std::ios::binary) << timedRollout(id, requests);
  }
  const std::string cache = home.scratch / "cache";
  // 06:00 to 07:00, the hour in which all three request times fall.
  const auto hour = *TokenIntervalQuery::make(kNow - 7200, kNow - 3600);
  std::vector<UsageIntervalEvidence> clocked;
  {
    // A cache as an older version wrote it: no clocks; the second file's
    // stored usage also disagrees with its rollout.
    CodexTokenRecordSource writer(home.options(cache));
    home.scan(writer);
    clocked = writer.intervalEvidence(hour);
    for (auto& [path, state] : writer.files) {
      // A packed clock of 0 stands for a row without a time. The day of the usage stays known, but
      // the request can no longer be placed within it.
      for (CodexUsageDelta& d : state.deltas.mutableRows()) d.packedClock = 0;
      // One token more on the second request is enough for the replayed usage to differ from the
      // stored one, which must make the source refuse the clocks of this file.
      if (path == paths[1]) state.deltas.mutableRows()[1].input += 1;
      // The rows were edited outside a scan, so the file's epoch is raised by hand to show that
      // its state changed.
      ++writer.fileEpochs[path];
    }
    writer.persistCacheLocked(kNow);
  }
  // Three requests in each of two files. The two sessions have different ids, so their otherwise
  // equal requests are not taken for copies.
  ASSERT_EQ(clocked.size(), 6u);

  CodexTokenRecordSource source(home.options(cache));
  const auto bytesBefore = source.diagnosticBytesRead;
  home.scan(source);
  EXPECT_GT(source.diagnosticBytesRead, bytesBefore);  // the replays read
  // Files are replayed one at a time, yet both fit into this scan's budget, so the queue is empty
  // afterwards: one file took its clocks and the other was rejected.
  EXPECT_TRUE(source.clockBackfills.empty());
  EXPECT_EQ(source.clockBackfillRejected, (std::set<std::string>{paths[1]}));
  for (const CodexUsageDelta& d : source.files.at(paths[0]).deltas.mutableRows())
    EXPECT_NE(d.packedClock, 0);
  for (const CodexUsageDelta& d : source.files.at(paths[1]).deltas.mutableRows())
    EXPECT_EQ(d.packedClock, 0);
  // The replayed file's requests are placed in time again; the rejected
  // file's stay unplaced.
  std::size_t placed = 0;
  // Evidence may hold requests without a time, so the entries that do have one are counted. Three
  // of the six are placed again.
  for (const auto& e : source.intervalEvidence(hour)) placed += e.at.has_value();
  EXPECT_EQ(placed, 3u);

  // A replay that ended is not run again.
  const auto reads = source.diagnosticBytesRead;
  // Both outcomes are final. Were the rejected file queued again, each later scan would read it
  // once more for the same result.
  home.scan(source, {}, kNow + 60);
  EXPECT_EQ(source.diagnosticBytesRead, reads);
}

}  // namespace
}  // namespace oskel::engine

namespace oskel::engine {
namespace {

// Rollouts written by Codex CLI 0.177.3 against a model whose request n
// reports input 1000n, cached 100n, output 10n and reasoning n. A fork or a
// rewound segment copies no lines of its history: its metadata points at a
// prefix of another rollout ("history_base", by thread or segment id) and
// its totals continue the last total within that prefix. Each file counts
// what it spent itself, in requests' units of (1000, 100, 10, 1).
struct ForkCase {
  const char* name;
  const char* file;  // the id the file name ends with
  // Request n is worth n units, so the value is the sum of the numbers of the file's own requests.
  // 21 units stand for 21,000 input, 2,100 cached, 210 output and 21 reasoning tokens.
  std::int64_t units;
};
// The units add up to 444, which the tests use as the control sum. The fork that was quit before
// any prompt belongs here with 0: it must be read without taking over anything from its parent.
constexpr ForkCase kForkCases[] = {
    {"parent, 3 exec turns", "01a2b746-62ee-7082-b50e-cf187c33c93f", 21},
    {"full fork in the TUI", "01a2b747-b3fa-7db2-b1b6-5c9025bafdb7", 16},
    {"full fork by exec", "01a2b748-8567-7a32-b429-fe47b0564aa2", 21},
    {"TUI parent later rewound, abandoned turns included", "01a2b748-bbe0-71e0-af66-4b78422fbf0b",
     92},
    {"rewind segment of the same thread", "01a2b749-7694-79f0-b2a9-c03f3abb2fe9", 39},
    {"/fork after the rewind, based on the segment id", "01a2b749-f2b7-7212-8340-b8e39a3ee055", 43},
    {"app-server fork at an earlier turn", "01a2b74d-7e6f-78b2-a1c4-083c08d22e3c", 47},
    {"parent forked while running", "01a2b74d-f96b-7cf0-a430-1c89f2135239", 107},
    {"fork of the running parent", "01a2b74e-203a-7063-8cd7-a29bdf756009", 58},
    {"fork quit before any prompt", "01a2b74e-e34c-7172-8387-1e00b0050f46", 0},
};

std::string forkFixtures() {
  return std::string(OSKEL_TESTDATA_DIR) + "/testdata/forks";
}

// Looks at the usage rows of each file and not at the merged sessions, because the merge counts a
// repeated request once and would hide a fork that had also counted its parent's history.
void expectOwnSpending(const CodexTokenRecordSource& source) {
  std::int64_t units = 0;
  for (const ForkCase& c : kForkCases) {
    SCOPED_TRACE(c.name);
    // The map is keyed by full path, so a file is found by the id at the end of its name, whatever
    // its folder and time stamp.
    const auto state = std::find_if(source.files.begin(), source.files.end(), [&](const auto& f) {
      return f.first.ends_with(std::string(c.file) + ".jsonl");
    });
    ASSERT_NE(state, source.files.end());
    std::int64_t input = 0, cached = 0, output = 0, reasoning = 0;
    for (const CodexUsageDelta& d : state->second.deltas.rows()) {
      input += d.input;
      cached += d.cached;
      output += d.output;
      reasoning += d.reasoningValue;
    }
    EXPECT_EQ(input, 1000 * c.units);
    EXPECT_EQ(cached, 100 * c.units);
    EXPECT_EQ(output, 10 * c.units);
    EXPECT_EQ(reasoning, c.units);
    // The sums could also come out right by way of the last usages alone; this requires that the
    // point where each fork left its parent was really found.
    EXPECT_FALSE(state->second.hasUnresolvedForkBaseline);
    units += c.units;
  }
  EXPECT_EQ(units, 444);  // every request of the run, each once
}

TEST(CodexTokenRecordSource, ForksAndRewindsCountWhatEachFileSpent) {
  Home home;
  const std::string dir = home.codexHome + "/sessions/2026/12/27";
  fs::create_directories(dir);
  for (const auto& entry : fs::directory_iterator(forkFixtures()))
    fs::copy_file(entry.path(), dir + "/" + entry.path().filename().string());
  CodexTokenRecordSource source(home.options(home.scratch / "cache"));
  // Noon on the day of the recordings, so that everything spent in them falls into today and the
  // day's total can be compared with the control sum.
  const auto snapshot = home.scan(source, {}, *TokenCalendar::utc().instant(2026, 12, 27, 12));
  expectOwnSpending(source);
  ASSERT_TRUE(snapshot.today);
  EXPECT_EQ(snapshot.today->tokens.input, 444'000);
  EXPECT_EQ(snapshot.today->tokens.output, 4'440);

  // Read back from the cache file, the counts stand.
  CodexTokenRecordSource again(home.options(home.scratch / "cache"));
  home.scan(again, {}, *TokenCalendar::utc().instant(2026, 12, 27, 12));
  expectOwnSpending(again);
}

// The fork is read while its parent is still at the moment of the fork;
// the parent's later turns are appended afterwards and count only in it.
TEST(CodexTokenRecordSource, AForkOfARunningParentCountsOnceAsTheParentGrows) {
  Home home;
  const std::string dir = home.codexHome + "/sessions/2026/12/27";
  fs::create_directories(dir);
  const std::string parent =
      "rollout-2026-12-27T11-41-10-01a2b74d-f96b-7cf0-a430-1c89f2135239.jsonl";
  const std::string fork = "rollout-2026-12-27T11-41-20-01a2b74e-203a-7063-8cd7-a29bdf756009.jsonl";
  // The fixture is read whole and then written in two parts, which plays the parent as it stood at
  // the fork and as it grew later.
  const std::string whole = slurp(forkFixtures() + "/" + parent);
  constexpr std::size_t kAtFork = 47'780;  // the parent's size when it was forked
  // Binary mode matters because the cut is a byte offset; translated line ends would shift it.
  std::ofstream(dir + "/" + parent, std::ios::binary) << whole.substr(0, kAtFork);
  fs::copy_file(forkFixtures() + "/" + fork, dir + "/" + fork);
  CodexTokenRecordSource source(home.options());
  const Instant at = *TokenCalendar::utc().instant(2026, 12, 27, 12);
  // By the time of the fork the parent had spent 51 units and the fork spends 58 of its own, so
  // the day stands at 109,000.
  EXPECT_EQ(home.scan(source, {}, at).today->tokens.input, (51 + 58) * 1000);
  std::ofstream(dir + "/" + parent, std::ios::binary | std::ios::app) << whole.substr(kAtFork);
  // The parent grows to 107 units, 56 more than before, while the fork stays at 58. The parent's
  // later turns must not change the baseline that the fork has already settled on.
  EXPECT_EQ(home.scan(source, {}, at + 60).today->tokens.input, (107 + 58) * 1000);
}

}  // namespace
}  // namespace oskel::engine

namespace oskel::engine {
namespace {

// A count of 2^64 in a rollout is refused alone: the requests after it in
// the same file count, in this scan and from the cache in the next one.
// Whichever count of a record is 2^64 or more, in its totals or in its last
// usage, that record alone is refused: read as 0 it set the file's running
// totals apart, and the requests after it were never counted.
TEST(CodexTokenRecordSource, ARecordWithAnyCountBeyondSixtyFourBitsIsRefusedAlone) {
  // Each case spoils one number of a single record. The first match in the line is replaced, which
  // is why every number in that record has to be distinct.
  struct Case {
    const char* field;
    const char* digits;  // unique in the record below
  };
  const Case cases[] = {{"total input", "2000"}, {"last input", "1000"}, {"total cached", "11"},
                        {"last cached", "12"},   {"total output", "61"}, {"last output", "13"},
                        {"negative", "-"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    Home home;
    const std::string path = home.add(kID, 1000, 50);
    std::string bad =
        tokenCountLine({totals(2000, 11, 61), totals(1000, 12, 13), "2027-01-15T07:15:00.000Z"});
    // The negative case needs its own branch because it replaces the last input of 1000 with minus
    // two to the sixty-fourth; the "-" in the table is a marker and not text to search for.
    if (std::string(c.digits) == "-")
      bad.replace(bad.find("1000"), 4, "-18446744073709551616");
    else
      bad.replace(bad.find(c.digits), std::string(c.digits).size(), "18446744073709551616");
    // The next record reports a total of 3000 and a last usage of 2000, which continues from the
    // 1000 before the refused record. The sum is therefore 1000 + 2000 + 3000 = 6000 input and 50
    // + 20 + 10 = 80 output.
    std::ofstream(path, std::ios::app)
        << bad << "\n"
        << tokenCountLine({totals(3000, 0, 70), totals(2000, 0, 20), "2027-01-15T07:20:00.000Z"})
        << "\n"
        << tokenCountLine({totals(6000, 0, 80), totals(3000, 0, 10), "2027-01-15T07:25:00.000Z"})
        << "\n";
    const std::string cache = home.scratch / "cache";
    // The first round reads the rollout, and the second builds a new source over the cache that
    // the first one left, so a running total damaged by the refused record would show up in
    // either.
    for (int reading = 0; reading < 2; ++reading) {
      CodexTokenRecordSource source(home.options(cache));
      const auto snapshot = home.scan(source, {}, kNow + reading);
      ASSERT_TRUE(snapshot.today);
      EXPECT_EQ(snapshot.today->tokens.input, 6000) << "reading " << reading;
      EXPECT_EQ(snapshot.today->tokens.output, 80) << "reading " << reading;
    }
  }
}

TEST(CodexTokenRecordSource, ACountOfTwoToTheSixtyFourthLosesNothingElse) {
  Home home;
  const std::string path = home.add(kID, 1000, 50);
  std::string bad =
      tokenCountLine({totals(2000, 0, 60), totals(1000, 0, 10), "2027-01-15T07:15:00.000Z"});
  // Both the running total and the last usage are out of range here, so neither figure can stand
  // in for the other and the record has to be passed over.
  bad.replace(bad.find("2000"), 4, "18446744073709551616");
  bad.replace(bad.find("1000"), 4, "18446744073709551616");
  std::ofstream(path, std::ios::app)
      << bad << "\n"
      << tokenCountLine({totals(3000, 0, 70), totals(2000, 0, 10), "2027-01-15T07:20:00.000Z"})
      << "\n"
      << tokenCountLine({totals(6000, 0, 80), totals(3000, 0, 10), "2027-01-15T07:25:00.000Z"})
      << "\n";
  const std::string cache = home.scratch / "cache";
  {
    CodexTokenRecordSource source(home.options(cache));
    const auto snapshot = home.scan(source);
    ASSERT_TRUE(snapshot.today);
    EXPECT_EQ(snapshot.today->tokens.input, 6000);
  }
  CodexTokenRecordSource again(home.options(cache));
  const auto restored = home.scan(again, {}, kNow + 1);
  ASSERT_TRUE(restored.today);
  EXPECT_EQ(restored.today->tokens.input, 6000);
}

}  // namespace
}  // namespace oskel::engine

namespace oskel::engine {
namespace {

// A fork whose parent was deleted keeps its own requests, each by its own
// last usage; its baseline stays unresolved and the scan says so, read
// fresh and back from the cache alike.
TEST(CodexTokenRecordSource, AForkWhoseParentIsGoneCountsItsOwnRequests) {
  Home home;
  const std::string dir = home.codexHome + "/sessions/2026/12/27";
  fs::create_directories(dir);
  const std::string fork = "rollout-2026-12-27T11-41-20-01a2b74e-203a-7063-8cd7-a29bdf756009.jsonl";
  fs::copy_file(std::string(OSKEL_TESTDATA_DIR) + "/testdata/forks/" + fork, dir + "/" + fork);
  const Instant at = *TokenCalendar::utc().instant(2026, 12, 27, 12);
  // The second pass starts a new source on the cache of the first. The gap in the fork's history
  // must be stored with its state, or the restarted source would report complete figures.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    CodexTokenRecordSource source(home.options(home.scratch / "cache"));
    const auto snapshot = home.scan(source, {}, at + pass);
    ASSERT_TRUE(snapshot.today);
    // The same 58 units as with the parent present: each request counts by its own last usage, so
    // the parent's spending contained in the fork's running totals stays out.
    EXPECT_EQ(snapshot.today->tokens.input, 58'000);
    EXPECT_EQ(snapshot.today->tokens.output, 580);
    // The figures are right for this fork, but without the parent that cannot be confirmed, so the
    // day is published as incomplete together with a reason.
    EXPECT_FALSE(snapshot.today->isComplete);
    ASSERT_TRUE(snapshot.unavailableReason);
    EXPECT_NE(snapshot.unavailableReason->find("1 fork(s) whose parent rollout is gone"),
              std::string::npos)
        << *snapshot.unavailableReason;
  }
}

// A start on which no rollout changed publishes what the merge beside the
// cache file came to, reading no rollout and merging nothing; a change, or a
// reader that needs each request, merges every file afresh.
TEST(CodexTokenRecordSource, AStartOnWhichNothingChangedPublishesTheMergedResult) {
  Home home;
  const std::string path = home.add(kID, 1000, 50);
  home.add(kID, 1000, 50, "archived_sessions");
  home.add(kOtherID, 300, 7);
  const std::string cache = home.scratch / "cache";
  CodexTokenRecordSource cold(home.options(cache));
  const TokenRecordSnapshot coldSnapshot = home.scan(cold);
  // The merged result stands for exactly the states in the cache file, so the flush has to leave
  // both files on disk before the second source starts.
  cold.flushTokenCache();
  const auto coldBuckets = cold.analyticsSnapshot().buckets;
  ASSERT_TRUE(fs::exists(cache + "/codex-token-merged-v1.json"));

  CodexTokenRecordSource warm(home.options(cache));
  // Scanned at the same instant as the first source, so the two snapshots can be compared whole,
  // capture time included.
  EXPECT_EQ(home.scan(warm), coldSnapshot);
  // The usage rows stay as their stored bytes until something reads them.
  const auto rowsHeldStored = [](const CodexTokenRecordSource& source) {
    return std::count_if(source.files.begin(), source.files.end(),
                         [](const auto& file) { return file.second.deltas.heldStored(); });
  };
  // One for each of the three rollouts. Decoding the rows is the work that a quiet start is meant
  // to avoid.
  EXPECT_EQ(rowsHeldStored(warm), 3);
  EXPECT_EQ(warm.diagnosticBytesRead, 0);
  EXPECT_EQ(warm.diagnosticDeferredMerges, 1);
  EXPECT_TRUE(warm.mergeDeferred());
  // A deferred merge knows the sums but not which file owns which request, so there are no claims
  // to show yet.
  EXPECT_TRUE(warm.aggregates.claims().empty());
  // Buckets per session, day and model need the claims, so this call first runs the full merge.
  // From here on the source is no longer deferred and the stored rows have been decoded.
  EXPECT_EQ(warm.analyticsSnapshot().buckets, coldBuckets);
  EXPECT_FALSE(warm.mergeDeferred());
  EXPECT_EQ(rowsHeldStored(warm), 0);

  // Adopted again, then a turn appended: every file merges afresh and the
  // archived copy still counts once.
  CodexTokenRecordSource appended(home.options(cache));
  home.scan(appended);
  ASSERT_TRUE(appended.mergeDeferred());
  std::ofstream(path, std::ios::app)
      << tokenCountLine({totals(1500, 0, 60), totals(500, 0, 10), "2027-01-15T07:20:00.000Z"})
      << "\n";
  const auto after = home.scan(appended, {}, kNow + 1);
  // The appended request may belong to another copy as well, which cannot be decided without
  // claims. The merge is therefore caught up before the change is applied, giving 1500 + 300 =
  // 1800.
  EXPECT_FALSE(appended.mergeDeferred());
  EXPECT_EQ(after.today->tokens.input, 1800);
  CodexTokenRecordSource fresh(home.options());
  // A source without any cache has to arrive at the same snapshot, which shows that the adopted
  // result left nothing behind.
  EXPECT_EQ(after, home.scan(fresh, {}, kNow + 1));
}

TEST(CodexTokenRecordSource, AMergedResultThatDoesNotCheckOutLeavesAFullMerge) {
  Home home;
  home.add(kID, 1000, 50);
  home.add(kID, 1000, 50, "archived_sessions");
  home.add(kOtherID, 300, 7);
  const std::string cache = home.scratch / "cache";
  CodexTokenRecordSource cold(home.options(cache));
  const TokenRecordSnapshot coldSnapshot = home.scan(cold);
  cold.flushTokenCache();
  const std::string mergedFile = cache + "/codex-token-merged-v1.json";
  const std::string intact = slurp(mergedFile);
  // The file is one header line followed by the body, so the first newline separates the two.
  const auto newline = intact.find('\n');
  ASSERT_NE(newline, std::string::npos);
  const std::string header = intact.substr(0, newline);
  const std::string body = intact.substr(newline + 1);
  // The body changed and its digest made to match: only the checks against
  // the restored states stand in the way.
  const auto resealed = [&](const std::string& changedBody) {
    // Replaces only the body digest in the header. Without this step a changed body would already
    // fail on its digest and the later checks would not be reached.
    return std::regex_replace(header, std::regex(R"("body":"[0-9a-f]+")"),
                              "\"body\":\"" + TokenLogCacheFormat::digest(changedBody) + "\"") +
           "\n" + changedBody;
  };
  const auto first = [](const std::string& text, const std::string& from, const std::string& to) {
    // Changes the first match only, so that one entry becomes wrong while the rest of the file
    // stays plausible.
    return std::regex_replace(text, std::regex(from), to, std::regex_constants::format_first_only);
  };

  struct Case {
    const char* name;
    std::string merged;
    bool deferred;
  };
  // The first half spoils the file or its header, where format, version, zone or state digest must
  // refuse it. The resealed cases get past the digest and have to fail on their content: for
  // example, each rollout holds one request, so a delta count of 7 contradicts the restored state.
  const std::vector<Case> cases = {
      {"intact", intact, true},
      {"cut short", intact.substr(0, intact.size() - 10), false},
      {"only the header", header, false},
      {"empty", "", false},
      {"another version", first(intact, R"("version":1)", R"("version":2)"), false},
      {"another zone", first(intact, R"("zone":"[^"]*")", R"("zone":"Asia/Kolkata")"), false},
      {"other cache states", first(intact, R"("states":"[0-9a-f])", R"("states":"x)"), false},
      {"a file's delta count changed", resealed(first(body, R"(,[0-9]+,1\])", ",7,1]")), false},
      {"a file under another session", resealed(first(body, kID, kOtherID)), false},
      {"a file left out", resealed(first(body, R"(\["[^"]*",[^\]]*\],)", "")), false},
      {"a negative total", resealed(first(body, R"(\[1000,)", "[-1000,")), false},
      {"not JSON", resealed("{\"files\":["), false},
      {"the Claude layout",
       resealed(R"({"files":[],"sessions":[],"contributors":[],)"
                R"("dayTotals":[],"dayModels":[]})"),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An edit whose pattern found nothing would test the intact file again.
    if (c.deferred)
      EXPECT_EQ(c.merged, intact);
    else
      EXPECT_NE(c.merged, intact);
    // Each case writes the file anew from the text kept above, so what the previous source may
    // have written there does not carry over.
    std::ofstream(mergedFile, std::ios::binary | std::ios::trunc) << c.merged;
    CodexTokenRecordSource source(home.options(cache));
    // Whatever the merged file holds, the published result is the same; a refused one costs only
    // the merge.
    EXPECT_EQ(home.scan(source), coldSnapshot);
    // The cache file itself is left intact in every case, so the full merge works from the
    // restored states and does not go back to the rollouts.
    EXPECT_EQ(source.diagnosticBytesRead, 0);
    EXPECT_EQ(source.mergeDeferred(), c.deferred);
  }
}

}  // namespace
}  // namespace oskel::engine
