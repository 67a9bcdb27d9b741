/*
 * Runs a token record source over JSONL transcripts written into a scratch home folder and checks
 * the totals it publishes, the bytes it reads and the cached work it reuses. Small builders make
 * transcript lines, Home fixes the paths and the options, and the tests then scan, change files on
 * disk and scan again at a later time. A restart is played by making a second source over the same
 * cache directory, so the order of writes, scans and removals in a test matters. The diagnostic
 * counters add up over the life of one source, which is why several tests take a value before a
 * step and compare the difference. Results of resumed or incremental work are often held against
 * those of a source that starts from nothing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "base/file_io.h"
#include "base/json.h"
#include "base/scratch_folder.h"
#include "engine/sources/tokens/claude/claude_claims_test_support.h"
#include "engine/sources/tokens/claude/claude_token_record_source.h"

namespace oskel::engine {
namespace {

using Source = ClaudeTokenRecordSource;
const TokenCalendar kScanUtc = TokenCalendar::utc();
const Instant kNow = *kScanUtc.instant(2024, 5, 2, 18);

// Builds one complete assistant line, newline included, with an input count of 1. The message and
// request ids together identify the reply, so two lines with the same pair are copies or updates
// of one reply. The arguments are pasted in without JSON escaping and must not contain quotes or
// backslashes.
std::string usageReply(const std::string& message, const std::string& request, int output,
                       const std::string& session = "sess", bool sidechain = false) {
  return R"({"type":"assistant","timestamp":"2024-05-02T10:00:00Z","sessionId":")" + session +
         R"(","isSidechain":)" + (sidechain ? "true" : "false") + R"(,"requestId":")" + request +
         R"(","message":{"id":")" + message +
         R"(","model":"opus","usage":{"input_tokens":1,"output_tokens":)" + std::to_string(output) +
         "}}}\n";
}

// Makes the parent folders first, since opening a stream does not. The stream is a temporary that
// closes at the end of the statement, so the bytes are in the file before the next scan. Binary
// mode keeps a newline one byte on every platform, which the comparisons of byte counts rely on.
void append(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::app | std::ios::binary) << bytes;
}

// A line without usage long enough that appends leave the head of the file
// (which identifies it) unchanged.
std::string prompt() {
  return R"({"type":"user","sessionId":"sess","message":{"content":")" + std::string(5000, 'x') +
         "\"}}\n";
}

// The scratch layout of one test. The subagent transcript lies in a folder named after the
// session, and its lines carry the same session id, so both files feed one session. The cache lies
// in the same scratch folder but outside the projects root, so it is not scanned as a transcript.
struct Home {
  base::testing::ScratchFolder folder;
  std::string projects() const { return folder / ".claude/projects"; }
  std::string session() const { return projects() + "/-work/sess.jsonl"; }
  std::string agent() const { return projects() + "/-work/sess/subagents/agent-1.jsonl"; }
  std::string cache() const { return folder / "state/engine"; }

  // Sources made from one Home share its cache directory. A second call therefore acts as a
  // restart that finds what the first source stored, unless the test removes the cache in between.
  std::unique_ptr<Source> source(std::optional<TokenCalendar> calendar = std::nullopt) const {
    Source::Options options;
    options.cacheDirectory = cache();
    options.calendar = calendar.value_or(kScanUtc);
    return std::make_unique<Source>(std::move(options));
  }
  // The scratch folder stands in for the home directory, and the empty last field means that no
  // live agent rows are offered to the scan.
  TokenRecordScanContext context(Instant now = kNow) const { return {now, folder.path(), {}}; }
};

// Gives -1 when there is no record for today, so a missing day cannot pass for a day with no
// output.
std::int64_t output(const TokenRecordSnapshot& snapshot) {
  return snapshot.today ? snapshot.today->tokens.output.value_or(0) : -1;
}

TEST(ClaudeTokenScan, ARepliedCopiedIntoASubagentTranscriptCountsOnceAndAppendsReadOnlyNewBytes) {
  Home home;
  // The reply m2 appears twice, as a reply whose usage grew from 20 to 25 while it was being
  // written. The total must take 25, not 45.
  append(home.session(), prompt() + usageReply("m1", "r1", 10) + usageReply("m2", "r2", 20) +
                             usageReply("m2", "r2", 25));
  // The m1 line repeats the one in the session file but is marked as a sidechain. Only m3 is new
  // here, so this file adds 5 and not 15.
  append(home.agent(),
         usageReply("m1", "r1", 10, "sess", true) + usageReply("m3", "r3", 5, "sess", true));
  auto source = home.source();
  auto snapshot = source->scan(home.context());
  ASSERT_EQ(snapshot.sessions.size(), 1u);
  EXPECT_EQ(snapshot.sessions[0].tokens.output, 10 + 25 + 5);  // the last line of a reply wins
  EXPECT_TRUE(snapshot.sessions[0].isComplete);
  EXPECT_EQ(output(snapshot), 40);
  EXPECT_TRUE(snapshot.today->isComplete);
  EXPECT_FALSE(snapshot.unavailableReason);
  EXPECT_TRUE(source->lastScanSettled());
  // With one projects root there is one claim table, so begin() is the right one. The claim for
  // m1/r1 must name the main transcript as its winner although the subagent file holds an equal
  // copy.
  EXPECT_EQ(source->keyedClaims.begin()
                ->second.at(ClaudeRowKey{ClaudeRowKey::Request{"m1", "r1"}}.claimHash())
                .winner(),
            home.session());

  // The counter is cumulative, so the bytes of the next scan are the difference from this value.
  const std::int64_t before = source->diagnosticBytesRead;
  const std::string more = usageReply("m4", "r4", 7);
  // The long prompt at the head of the file leaves its identifying part as it was, so this counts
  // as growth of a known file. The new total is 40 + 7 = 47.
  append(home.session(), more);
  snapshot = source->scan(home.context(kNow + 60));
  EXPECT_EQ(source->diagnosticBytesRead - before, static_cast<std::int64_t>(more.size()));
  EXPECT_EQ(output(snapshot), 47);

  // Replaced by a shorter file: read again from the start, counted anew.
  std::filesystem::remove(home.session());
  // The new file holds m1 alone. The 25 of m2 and the 7 of m4 must go with the old contents, which
  // leaves 10 from here and 5 from the subagent file.
  append(home.session(), usageReply("m1", "r1", 10));
  snapshot = source->scan(home.context(kNow + 120));
  EXPECT_EQ(output(snapshot), 10 + 5);

  // A vanished transcript takes its replies away; its copies take over.
  std::filesystem::remove(home.session());
  // The total stays 15 although the file is gone, because the subagent file still holds a copy of
  // m1. The winner checked below shows that the claim really moved to that copy, which the total
  // alone could not show.
  snapshot = source->scan(home.context(kNow + 180));
  EXPECT_EQ(output(snapshot), 10 + 5);
  EXPECT_EQ(source->keyedClaims.begin()
                ->second.at(ClaudeRowKey{ClaudeRowKey::Request{"m1", "r1"}}.claimHash())
                .winner(),
            home.agent());
}

// Reads raw bytes, with no newline translation, so the text can be written back unchanged. A file
// that cannot be opened gives an empty string.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The cache file as the form before the claim columns had it: per claim a
// hash object and an event object.
std::string withClaimObjects(const std::string& cache) {
  // The columns are flat arrays with fixed strides: two hash halves, one timestamp and six row
  // numbers per claim, and five numbers per key. Several claims may point to one key, and keys
  // point into a table of strings. The loop follows these indices and spells each claim out again.
  Json file = Json::parse(cache);
  for (auto& [path, entry] : file["entries"].items()) {
    Json& state = entry["state"];
    // The helper gives the columns as plain number arrays, so the code below can address them by
    // index.
    const Json columns = testing::numberColumns(state["claims"]);
    Json claims = Json::array();
    const std::size_t n = columns["timestamps"].size();
    for (std::size_t k = 0; k < n; ++k) {
      // Number 0 of a row is the index of its key, and numbers 1 to 5 are the token counts. Claim
      // 1, for example, owns elements 6 to 11 of the rows.
      const auto row = [&](std::size_t i) {
        return columns["rows"][k * 6 + i].get<std::int64_t>();
      };
      // Numbers 0 to 2 of a key are string indices for day, session and model, number 3 holds flag
      // bits and number 4 the workspace tag. A row that names key 2 reads elements 10 to 14.
      const auto key = [&](std::size_t i) {
        return columns["keys"][static_cast<std::size_t>(row(0)) * 5 + i].get<std::int64_t>();
      };
      const auto text = [&](std::size_t i) {
        return columns["strings"][static_cast<std::size_t>(key(i))];
      };
      // Hash and event go into the same array one after the other, so n claims give 2n elements
      // and their order carries the pairing.
      claims.push_back(
          Json{{"lo", columns["hashes"][k * 2]}, {"hi", columns["hashes"][k * 2 + 1]}});
      Json event{
          {"dayKey", text(0)}, {"timestamp", columns["timestamps"][k]}, {"sessionId", text(1)}};
      // A negative string index means that the reply named no model. The lookup must not happen
      // then, and the field is left out instead of being written empty.
      if (key(2) >= 0) event["model"] = text(2);
      // Bit 5 of the flags marks a sidechain, while bits 0 to 4 say which counts are present.
      // Flags of 49, which is 1 + 16 + 32, mean a sidechain reply with input and output counts
      // alone.
      event["isSidechain"] = (key(3) & 32) != 0;
      // The order is fixed by the columns: name i belongs to flag bit i and to row number i + 1.
      // An absent count is left out, which keeps it distinct from a count of zero.
      const char* counts[] = {"input", "cacheRead", "cacheCreate", "cacheCreate1h", "output"};
      for (std::size_t i = 0; i < 5; ++i)
        if (key(3) & (1 << i)) event[counts[i]] = row(1 + i);
      // Zero stands for no tag, so the field is written only for other values.
      if (key(4) != 0) event["workspaceTag"] = key(4);
      claims.push_back(event);
    }
    // The two forms use different field names, so the columns are removed and the loader meets the
    // older form alone.
    state.erase("claims");
    state["keyedClaims"] = claims;
  }
  return file.dump();
}

TEST(ClaudeTokenScan, ARestartResumesFromTheCacheAndABrokenCacheFallsBackToAColdRead) {
  Home home;
  append(home.session(), usageReply("m1", "r1", 10) + usageReply("m2", "r2", 20));
  append(home.agent(), usageReply("m3", "r3", 5));
  // Bytes read equal to this sum mean that both transcripts were read from the start. Together
  // with zero this is the measure by which the cases below tell a rejected cache from an accepted
  // one.
  const std::int64_t allBytes = static_cast<std::int64_t>(
      std::filesystem::file_size(home.session()) + std::filesystem::file_size(home.agent()));
  // The source lives only inside the lambda, so the cases below can reuse nothing of it but what
  // it left on disk. Its snapshot is the reference for them all.
  const auto cold = [&] {
    auto source = home.source();
    auto snapshot = source->scan(home.context());
    EXPECT_EQ(source->diagnosticBytesRead, allBytes);
    return snapshot;
  }();
  const std::string cacheFile = home.cache() + "/claude-token-logs-v1.json";
  ASSERT_TRUE(std::filesystem::exists(cacheFile));
#ifndef _WIN32  // Windows keeps these files private through access lists, not mode bits.
  EXPECT_EQ(std::filesystem::status(cacheFile).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
  // Taken before any damage, and the base from which each damaged variant is made.
  const std::string intact = readAll(cacheFile);

  // One start over a cache file that was changed first. A bytesRead of 0 expects the states to be
  // accepted, and allBytes expects them to be dropped and both transcripts to be read again.
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::optional<TokenCalendar> calendar;
    std::int64_t bytesRead;
    // The merged result beside the cache is used only with the very states
    // it came from.
    bool mergeDeferred = false;
  };
  // Each case pairs a kind of damage with its cost. Whatever happens to the cache, the published
  // session figures must come out the same, so a bad cache may cost time but not correctness.
  const std::vector<Case> cases = {
      {"intact", [] {}, std::nullopt, 0, true},
      {"stray temporary file beside it",
       [&] { append(cacheFile + ".tmp.1234", intact.substr(0, 40)); }, std::nullopt, 0, true},
      {"truncated",
       [&] { std::ofstream(cacheFile, std::ios::binary) << intact.substr(0, intact.size() / 2); },
       std::nullopt, allBytes},
      {"empty", [&] { std::ofstream(cacheFile, std::ios::binary) << ""; }, std::nullopt, allBytes},
      {"offsets beyond the file",
       [&] {
         // Raises every stored offset to 999999, far past the end of these short transcripts.
         // Resuming there would find nothing to read and would hide any later append.
         std::ofstream(cacheFile, std::ios::binary) << std::regex_replace(
             intact, std::regex(R"("committedOffset":\d+)"), R"("committedOffset":999999)");
       },
       std::nullopt, allBytes},
      {"another time zone", [] {}, TokenCalendar::named("Asia/Kolkata"), allBytes},
      {"claims in the older form",
       [&] { std::ofstream(cacheFile, std::ios::binary) << withClaimObjects(intact); },
       std::nullopt, 0},
      {"claim key outside the keys",
       [&] {
         // Points the first claim at key 99, which the handful of keys does not reach. The number
         // column form is used because there the row index is plain text that a pattern can
         // change.
         std::ofstream(cacheFile, std::ios::binary)
             << std::regex_replace(testing::cacheWithNumberColumns(intact),
                                   std::regex(R"("rows":\[\d+)"), R"("rows":[99)");
       },
       std::nullopt, allBytes},
      {"claim text outside the strings",
       [&] {
         // Number 0 of the first key is the string index of its day, so 99 points past the end of
         // the strings. The keys are plain numbers in the stored form too, so no conversion is
         // needed.
         std::ofstream(cacheFile, std::ios::binary)
             << std::regex_replace(intact, std::regex(R"("keys":\[\d+)"), R"("keys":[99)");
       },
       std::nullopt, allBytes},
      {"claim columns of different lengths",
       [&] {
         // Empties one column while the others keep their length, so a loader that trusted any
         // single column for the number of claims would read past another.
         std::ofstream(cacheFile, std::ios::binary)
             << std::regex_replace(testing::cacheWithNumberColumns(intact),
                                   std::regex(R"("timestamps":\[[^\]]*\])"), R"("timestamps":[])");
       },
       std::nullopt, allBytes},
      {"claims as number columns",
       [&] {
         // An accepted form that differs from the one written now: no transcript is read, but the
         // merge is not deferred, because the file no longer has the bytes the merged result was
         // made from.
         std::ofstream(cacheFile, std::ios::binary) << testing::cacheWithNumberColumns(intact);
       },
       std::nullopt, 0},
      {"packed claim records cut short",
       [&] {
         // Drops the last four characters of each packed string and keeps the closing quote. The
         // file is still valid JSON, so the fault can only be found when the claims themselves are
         // checked.
         std::ofstream(cacheFile, std::ios::binary)
             << std::regex_replace(intact, std::regex(R"(("packed":"[^"]*)[^"]{4}")"), R"($1")");
       },
       std::nullopt, allBytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A scan may write the cache anew, so each case starts from the intact text. The merged result
    // beside it is not restored, and the two cases that expect it to be used come first.
    std::ofstream(cacheFile, std::ios::binary | std::ios::trunc) << intact;
    c.damage();
    auto source = home.source(c.calendar);
    const auto snapshot = source->scan(home.context());
    EXPECT_EQ(source->diagnosticBytesRead, c.bytesRead);
    EXPECT_EQ(source->mergeDeferred(), c.mergeDeferred);
    ASSERT_EQ(snapshot.sessions.size(), 1u);
    EXPECT_EQ(snapshot.sessions[0].tokens, cold.sessions[0].tokens);
    EXPECT_EQ(snapshot.sessions[0].isComplete, cold.sessions[0].isComplete);
    // The day's record depends on the calendar, so it is compared only when the case keeps the one
    // the cold source used. The session figures above are compared in every case.
    if (!c.calendar) {
      EXPECT_EQ(snapshot.today, cold.today);
    }
  }
}

// Carries neither a message id nor a request id, so there is nothing to match it with a copy
// elsewhere. Such usage is counted apart from the keyed claims.
std::string unkeyedReply(int output, const std::string& session = "sess") {
  return R"({"type":"assistant","timestamp":"2024-05-02T11:00:00Z","sessionId":")" + session +
         R"(","message":{"model":"opus","usage":{"input_tokens":1,"output_tokens":)" +
         std::to_string(output) + "}}}\n";
}

// What a source publishes and counts, without the time it was taken at.
struct Published {
  // The capture time is left out on purpose: scans at different times can then be compared as a
  // whole, and the defaulted operator takes in any member added later.
  std::vector<SessionTokenRecord> sessions;
  std::optional<DailyTokenRecord> today;
  std::map<std::string, std::map<TokenModelKey, TokenFieldTotals>> dayModels;
  std::map<std::string, TokenFieldTotals> dayTotals;
  bool operator==(const Published&) const = default;
};

// The day tables are read from the source inside the body, after the arguments are evaluated. A
// call such as published(*s, s->scan(...)) therefore sees the tables as that scan left them. An
// older snapshot must not be paired with a source that has scanned again since.
Published published(const Source& source, const TokenRecordSnapshot& snapshot) {
  return {snapshot.sessions, snapshot.today, source.mergeDayModels, source.mergeDayTotals};
}

TEST(ClaudeTokenScan, AStartOnWhichNothingChangedPublishesTheMergedResultAndMergesOnlyWhenAsked) {
  Home home;
  // A second session in the same root that repeats m2 and adds m4, as a resumed conversation does.
  // The merge must settle a reply claimed by two sessions, not just by a transcript and its
  // subagent.
  const std::string resumed = home.projects() + "/-work/later.jsonl";
  append(home.session(),
         prompt() + usageReply("m1", "r1", 10) + usageReply("m2", "r2", 20) + unkeyedReply(4));
  append(home.agent(),
         usageReply("m1", "r1", 10, "sess", true) + usageReply("m3", "r3", 5, "sess", true));
  append(resumed,
         prompt() + usageReply("m2", "r2", 20, "later") + usageReply("m4", "r4", 3, "later"));
  const std::string mergedFile = home.cache() + "/claude-token-merged-v1.json";

  // The first source has no cache to use, so it reads and merges everything and leaves the merged
  // file behind. It stays alive as the reference for the claim table and the buckets.
  auto cold = home.source();
  const auto coldSnapshot = cold->scan(home.context());
  const Published coldResult = published(*cold, coldSnapshot);
  const auto coldAnalytics = cold->analyticsSnapshot();
  ASSERT_TRUE(std::filesystem::exists(mergedFile));
#ifndef _WIN32
  EXPECT_EQ(std::filesystem::status(mergedFile).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif

  // Nothing changed: the published figures come from the file, and no claim
  // table, clock entry or file merge is made until a reader needs them.
  auto warm = home.source();
  // The source shares the cache directory with the cold one, and no transcript has changed in
  // between. This is the condition under which the merge may be put off.
  const auto warmSnapshot = warm->scan(home.context());
  EXPECT_EQ(warm->diagnosticBytesRead, 0);
  EXPECT_TRUE(warm->mergeDeferred());
  EXPECT_EQ(warm->diagnosticMergeFileUpdates, 0);
  EXPECT_TRUE(warm->keyedClaims.empty());
  EXPECT_EQ(published(*warm, warmSnapshot), coldResult);
  EXPECT_TRUE(warm->lastScanSettled());
  for (const auto& [path, state] : warm->files)
    EXPECT_TRUE(state.storedClaims) << path;  // not even decoded
  // A quiet scan after it still merges nothing.
  EXPECT_EQ(published(*warm, warm->scan(home.context(kNow + 1))), coldResult);
  EXPECT_EQ(warm->diagnosticMergeFileUpdates, 0);

  // Analytics need the claims themselves, so this call decodes the stored ones and does the merge
  // that was put off. The counter then stands at 3, one update for each transcript.
  const auto warmAnalytics = warm->analyticsSnapshot();
  EXPECT_FALSE(warm->mergeDeferred());
  for (const auto& [path, state] : warm->files) EXPECT_FALSE(state.storedClaims) << path;
  EXPECT_EQ(warm->diagnosticMergeFileUpdates, 3);
  EXPECT_EQ(warmAnalytics.buckets, coldAnalytics.buckets);
  EXPECT_EQ(warm->keyedClaims, cold->keyedClaims);
  // The late merge must not alter what is published: the figures taken from the file and those
  // computed now have to agree.
  EXPECT_EQ(published(*warm, warm->scan(home.context(kNow + 2))), coldResult);

  // One file changes after a deferred start: everything merges from the
  // states, the change read alone, as a fresh start over the files gives it.
  auto changed = home.source();
  // This scan brings the source into the deferred state. Without it the append below would test an
  // ordinary merge, hence the assertion that follows.
  changed->scan(home.context());
  ASSERT_TRUE(changed->mergeDeferred());
  const std::string more = usageReply("m5", "r5", 7);
  append(home.session(), more);
  const auto changedSnapshot = changed->scan(home.context(kNow + 60));
  EXPECT_EQ(changed->diagnosticBytesRead, static_cast<std::int64_t>(more.size()));
  EXPECT_FALSE(changed->mergeDeferred());
  EXPECT_EQ(output(changedSnapshot), output(coldSnapshot) + 7);
  // With the cache gone the next source has to read the transcripts themselves. The source under
  // test keeps its states in memory, so the two reach their results by separate ways.
  std::filesystem::remove_all(home.cache());
  auto fresh = home.source();
  const auto freshSnapshot = fresh->scan(home.context(kNow + 60));
  EXPECT_EQ(published(*changed, changedSnapshot), published(*fresh, freshSnapshot));
  EXPECT_EQ(changed->analyticsSnapshot().buckets, fresh->analyticsSnapshot().buckets);
  EXPECT_EQ(changed->keyedClaims, fresh->keyedClaims);

  // A file gone after a deferred start is withdrawn as a merge withdraws it.
  auto gone = home.source();
  // The fresh source has written the cache again after its removal, so this start can be deferred
  // once more. The time equals that of the last scan.
  gone->scan(home.context(kNow + 60));
  ASSERT_TRUE(gone->mergeDeferred());
  // Takes m4 away altogether, while m2 remains in the session file. A correct withdrawal removes
  // the first and keeps the second.
  std::filesystem::remove(resumed);
  const auto goneSnapshot = gone->scan(home.context(kNow + 120));
  EXPECT_FALSE(gone->mergeDeferred());
  std::filesystem::remove_all(home.cache());
  auto rescanned = home.source();
  EXPECT_EQ(published(*gone, goneSnapshot),
            published(*rescanned, rescanned->scan(home.context(kNow + 120))));
}

TEST(ClaudeTokenScan, AMergedResultThatDoesNotCheckOutIsIgnoredForAFullMerge) {
  Home home;
  append(home.session(), usageReply("m1", "r1", 10) + usageReply("m2", "r2", 20) + unkeyedReply(4));
  append(home.agent(),
         usageReply("m1", "r1", 10, "sess", true) + usageReply("m3", "r3", 5, "sess", true));
  auto cold = home.source();
  const Published coldResult = published(*cold, cold->scan(home.context()));
  const std::string mergedFile = home.cache() + "/claude-token-merged-v1.json";
  const std::string intact = readAll(mergedFile);
  // The merged file is one header line followed by the body. The header carries the version, the
  // zone and the digests of the cache states and of the body, so the two parts can be changed
  // separately below.
  const auto newline = intact.find('\n');
  ASSERT_NE(newline, std::string::npos);
  const std::string header = intact.substr(0, newline);
  const std::string body = intact.substr(newline + 1);
  // The body changed and its digest made to match: only the checks of
  // what a merge can produce stand in the way.
  const auto resealed = [&](const std::string& changedBody) {
    // Replaces the body digest alone. The version, the zone and the digest of the states stay as
    // they were, so the header still passes for the changed body.
    return std::regex_replace(header, std::regex(R"("body":"[0-9a-f]+")"),
                              "\"body\":\"" + TokenLogCacheFormat::digest(changedBody) + "\"") +
           "\n" + changedBody;
  };
  // Changes the first match and leaves the others, so a case has one fault. In the replacement
  // text $1 stands for the first captured group.
  const auto first = [&](const std::string& text, const std::string& from, const std::string& to) {
    return std::regex_replace(text, std::regex(from), to, std::regex_constants::format_first_only);
  };

  // The flag says whether the merged text should be accepted. If it is not, the source must merge
  // from the cached states at once and publish the same figures.
  struct Case {
    const char* name;
    std::string merged;
    bool deferred;
  };
  // The number 39 is 10 + 20 + 5 + 4, the day's output with the copied m1 counted once. The plain
  // edits of the body leave a digest that no longer matches, and the edits of version, zone and
  // states leave the body digest right, so the header field itself must decide. The resealed cases
  // get past the digests and must fail on their contents: a negative count, a path such as
  // /elsewhere/..., a missing array element, broken JSON or a string in place of a time.
  const std::vector<Case> cases = {
      {"intact", intact, true},
      {"cut short", intact.substr(0, intact.size() - 10), false},
      {"only the header", header, false},
      {"a count changed", first(intact, R"(\[4,39,)", "[4,40,"), false},
      {"another version", first(intact, R"("version":1)", R"("version":2)"), false},
      {"another zone", first(intact, R"("zone":"[^"]*")", R"("zone":"Asia/Kolkata")"), false},
      {"other cache states", first(intact, R"("states":"[0-9a-f])", R"("states":"x)"), false},
      {"a negative count", resealed(first(body, R"(\[4,39,)", "[4,-39,")), false},
      {"a contributor outside the files",
       resealed(first(body, R"(\[\["(/|[A-Za-z]:/))", R"([["$1elsewhere/)")), false},
      {"totals of the wrong width", resealed(first(body, R"(,null,)", ",")), false},
      {"not JSON", resealed("{\"files\":["), false},
      {"a time that is not a number", resealed(first(body, R"(\]\]\],\d+,\[)", R"(]]],"x",[)")),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An edit whose pattern found nothing would test the intact file again.
    if (c.deferred)
      EXPECT_EQ(c.merged, intact);
    else
      EXPECT_NE(c.merged, intact);
    // Rewritten for every case, because a source that rejects the text may store a new one. The
    // cached states are untouched, so a rejection costs a merge but no reading of transcripts, as
    // the zero below checks.
    std::ofstream(mergedFile, std::ios::binary | std::ios::trunc) << c.merged;
    auto source = home.source();
    const auto snapshot = source->scan(home.context());
    EXPECT_EQ(source->diagnosticBytesRead, 0);
    EXPECT_EQ(source->mergeDeferred(), c.deferred);
    EXPECT_EQ(published(*source, snapshot), coldResult);
  }

  // Claims damaged in the cache file with both digests made to match: the
  // merged result stands until the claims are needed; the state that fails
  // to decode then goes, and its file is read again from the start.
  const std::string cacheFile = home.cache() + "/claude-token-logs-v1.json";
  // Only the first packed string is cut. It belongs to the session transcript, as the byte count
  // at the end of the test expects, so the state of the subagent file stays usable.
  const std::string damaged = first(readAll(cacheFile), R"(("packed":"[^"]*)[^"]{4}")", R"($1")");
  ASSERT_NE(damaged, readAll(cacheFile));
  std::ofstream(cacheFile, std::ios::binary | std::ios::trunc) << damaged;
  // The states digest is taken over the whole text of the cache file. Matching it to the damaged
  // text lets the merged result through, and the damage stays unnoticed until something asks for
  // the claims.
  std::ofstream(mergedFile, std::ios::binary | std::ios::trunc)
      << first(intact, R"("states":"[0-9a-f]+")",
               "\"states\":\"" + TokenLogCacheFormat::digest(damaged) + "\"");
  auto source = home.source();
  EXPECT_EQ(published(*source, source->scan(home.context())), coldResult);
  EXPECT_TRUE(source->mergeDeferred());
  // Called for its effect: it needs the claims, so they are decoded here and the damaged state is
  // found out.
  source->analyticsSnapshot();
  EXPECT_FALSE(source->mergeDeferred());
  // The dropped state is made good by this scan, which reads the whole session file and nothing of
  // the subagent file. The figures are then the same as before the damage.
  const auto again = source->scan(home.context(kNow + 1));
  EXPECT_EQ(source->diagnosticBytesRead,
            static_cast<std::int64_t>(std::filesystem::file_size(home.session())));
  EXPECT_EQ(published(*source, again), coldResult);
}

TEST(ClaudeTokenScan, TheByteAndFileBudgetsLeaveTheRestPendingForLaterScans) {
  Home home;
  // 70 transcripts of exactly 1 MiB: one scan reads 64 MiB.
  const std::string line = usageReply("m", "r", 1);
  // Each file holds one reply, then a line of blanks that fills it up to exactly 1 << 20 bytes;
  // the 1 taken off leaves room for the last newline. The message ids differ, so no reply is taken
  // for a copy of another.
  for (int i = 0; i < 70; ++i) {
    std::string bytes = usageReply("m" + std::to_string(i), "r", 1);
    bytes += std::string(1 << 20, ' ').substr(0, (1 << 20) - bytes.size() - 1) + "\n";
    append(home.projects() + "/-work/s" + std::to_string(i) + ".jsonl", bytes);
  }
  auto source = home.source();
  auto snapshot = source->scan(home.context());
  // 64 of the 70 files use up the byte budget and 6 are left over. The partial result is
  // published, but marked incomplete and unsettled so that it is not taken for the final figure.
  EXPECT_EQ(source->diagnosticBytesRead, 64 << 20);
  EXPECT_EQ(source->diagnosticPendingCount, 6);
  EXPECT_EQ(snapshot.unavailableReason, "claude: 6 transcript file(s) still catching up");
  EXPECT_FALSE(source->lastScanSettled());
  EXPECT_FALSE(snapshot.today->isComplete);
  // The second scan takes the 6 files left over. The counter reaches 70 MiB in total, which also
  // shows that the first 64 files were not read again.
  snapshot = source->scan(home.context(kNow + 1));
  EXPECT_EQ(source->diagnosticBytesRead, 70 << 20);
  EXPECT_EQ(output(snapshot), 70);
  EXPECT_EQ(snapshot.unavailableReason, std::nullopt);
  EXPECT_TRUE(source->lastScanSettled());

  // Many small changed files: at most 512 are read per scan.
  Home many;
  for (int i = 0; i < 520; ++i)
    append(many.projects() + "/-work/s" + std::to_string(i) + ".jsonl",
           usageReply("m" + std::to_string(i), "r", 1));
  auto small = many.source();
  snapshot = small->scan(many.context());
  EXPECT_EQ(small->diagnosticPendingCount, 8);
  snapshot = small->scan(many.context(kNow + 1));
  EXPECT_EQ(output(snapshot), 520);
}

TEST(ClaudeTokenScan, UnreadableRootsAndTranscriptsAreReportedAndTheRestStillCounts) {
  Home home;
  append(home.session(), usageReply("m1", "r1", 3));
  const std::string plainFile = home.folder / "not-a-folder";
  append(plainFile, "x");
  Source::Options options;
  // Four kinds of root: a plain file, a good folder, a missing folder and a relative path. The
  // first is an error worth reporting, while the last two are passed over and are absent from the
  // scanned roots checked below.
  options.projectsRoots = std::vector<std::string>{plainFile, home.projects(),
                                                   home.folder / "missing", "relative/projects"};
  Source source(std::move(options));
  const auto snapshot = source.scan(home.context());
  EXPECT_EQ(snapshot.unavailableReason, "claude: projects root unreadable: " + plainFile);
  EXPECT_EQ(output(snapshot), 3);
  // The good root still counts its 3, but the day is marked incomplete, because an unreadable root
  // may hold usage that nobody has seen.
  EXPECT_FALSE(snapshot.today->isComplete);
  EXPECT_FALSE(source.lastScanSettled());
  EXPECT_EQ(source.lastScanRoots(), (std::vector<std::string>{plainFile, home.projects()}));
}

TEST(ClaudeTokenScan, KnownCustomRootsLoadOnlyWellFormedExistingFoldersAndAreWrittenBackSorted) {
  Home home;
  const std::string a = home.folder / "cfg-a", b = home.folder / "cfg-b",
                    gone = home.folder / "cfg-gone";
  std::filesystem::create_directories(a);
  std::filesystem::create_directories(b);
  // Five entries, of which two are good: b seen 60 seconds ago and a seen 120 seconds ago. The
  // others name a folder that does not exist, a relative path, and a time that is text. The good
  // ones are listed with b first, so that the sorted order checked below is not just the order of
  // the input.
  append(home.cache() + "/claude-config-roots-v1.json",
         R"({"version":1,"roots":[{"path":")" + b + R"(","lastSeen":)" +
             std::to_string(kNow.unixSeconds() - 60) + R"(},{"path":")" + a + R"(","lastSeen":)" +
             std::to_string(kNow.unixSeconds() - 120) + R"(},{"path":")" + gone +
             R"(","lastSeen":)" + std::to_string(kNow.unixSeconds()) +
             R"(},{"path":"cfg-a","lastSeen":)" + std::to_string(kNow.unixSeconds()) +
             R"(},{"path":")" + a + R"(/old","lastSeen":"yesterday"}]})");
  // The remembered root is a configuration folder, and its transcripts are looked for in the
  // projects folder within it. The 4 can only be counted if the root was taken from the stored
  // list.
  append(a + "/projects/-w/x.jsonl", usageReply("m9", "r9", 4, "x"));
  auto source = home.source();
  const auto snapshot = source->scan(home.context());
  EXPECT_EQ(output(snapshot), 4);
  const auto written = base::parseJson(readAll(home.cache() + "/claude-config-roots-v1.json"));
  ASSERT_TRUE(written);
  EXPECT_EQ(written->at("version"), 1);
  ASSERT_EQ(written->at("roots").size(), 2u);
  EXPECT_EQ(written->at("roots")[0].at("path"), a);
  EXPECT_EQ(written->at("roots")[1].at("path"), b);
  // Loading must keep the stored time and not renew it, or a folder out of use would never grow
  // old. The tolerance allows for the time being held as a floating point number.
  EXPECT_NEAR(written->at("roots")[1].at("lastSeen").get<double>(), kNow.unixSeconds() - 60, 1e-3);

  // A folder older than seven days is dropped.
  source->scan(home.context(kNow + 7 * 86400));
  EXPECT_EQ(source->knownCustomRoots.size(), 0u);
}

}  // namespace
}  // namespace oskel::engine

namespace oskel::engine {
namespace {

TEST(ClaudeTokenProjections, BucketsAndEvidenceCountAReplyHeldUnderTwoRootsOnce) {
  Home home;
  const std::string other = home.folder / "other/projects";
  // Both roots hold a session of the same name and a copy of m1. The copy here is a sidechain line
  // and the one in the other root a main line, which decides the winner between them.
  append(home.session(), usageReply("m1", "r1", 10, "sess", true) + unkeyedReply(4));
  append(other + "/-work/sess.jsonl", usageReply("m1", "r1", 10) + usageReply("m2", "r2", 1));
  Source::Options options;
  options.projectsRoots = std::vector<std::string>{home.projects(), other};
  Source source(std::move(options));

  // Asked before any scan, the source must say that it knows nothing yet, so an empty list is not
  // read as no usage.
  const auto before = source.analyticsSnapshot();
  EXPECT_TRUE(before.buckets.empty());
  EXPECT_FALSE(before.isComplete);
  EXPECT_EQ(before.unavailableReason, "claude token log scan has not run yet");

  const auto snapshot = source.scan(home.context());
  EXPECT_EQ(output(snapshot), 10 + 4 + 10 + 1);  // each root counts its own sessions
  const auto analytics = source.analyticsSnapshot();
  EXPECT_TRUE(analytics.isComplete);
  std::int64_t counted = 0;
  // The sessions add up to 25 because each root counts its own copy of m1. The buckets run across
  // roots, where m1 counts once, and give 15.
  for (const auto& bucket : analytics.buckets) counted += bucket.tokens.output.value_or(0);
  EXPECT_EQ(counted, 10 + 4 + 1);
  ASSERT_EQ(analytics.buckets.size(),
            2u);  // keyed and unkeyed usage of one day and model share a bucket
  EXPECT_EQ(analytics.buckets[0].key.session.storageRoot, home.projects());
  // Having lost m1 to the other root, this one keeps just its unkeyed 4. The other bucket holds 10
  // + 1 = 11 from two replies.
  EXPECT_EQ(analytics.buckets[0].tokens.output, 4);
  EXPECT_EQ(analytics.buckets[1].tokens.output, 11);  // the main-line copy wins across roots
  EXPECT_EQ(analytics.buckets[1].recordCount, 2);
  EXPECT_TRUE(
      source.analyticsSnapshot().buckets.sharesWith(analytics.buckets));  // not copied again
  // The calls after the scan share one build, so asking again costs nothing until the data
  // changes.
  EXPECT_EQ(source.diagnosticAnalyticsBuilds, 2);  // once before the scan, once after

  // One full UTC day, which holds the 10:00 and 11:00 replies. The query for the day after must
  // find none of them.
  const auto query =
      *TokenIntervalQuery::make(*kScanUtc.instant(2024, 5, 2), *kScanUtc.instant(2024, 5, 3));
  const auto evidence = source.intervalEvidence(query);
  std::int64_t placed = 0;
  for (const auto& e : evidence) placed += e.bucket.tokens.output.value_or(0);
  EXPECT_EQ(placed, 10 + 4 + 1);
  EXPECT_TRUE(source
                  .intervalEvidence(*TokenIntervalQuery::make(*kScanUtc.instant(2024, 5, 3),
                                                              *kScanUtc.instant(2024, 5, 4)))
                  .empty());
  const auto first = source.intervalSnapshot(query);
  EXPECT_EQ(source.intervalSnapshot(query), first);
}

}  // namespace
}  // namespace oskel::engine

namespace oskel::engine {
namespace {

// Like the builder above, but with a free timestamp. Without a key both ids are left out, and the
// id argument is then ignored.
std::string replyAt(const std::string& id, const std::string& time, int output, bool keyed = true) {
  return R"({"type":"assistant","timestamp":")" + time + R"(","sessionId":"sess",)" +
         (keyed ? R"("requestId":"r-)" + id + R"(",)" : std::string()) + R"("message":{)" +
         (keyed ? R"("id":")" + id + R"(",)" : std::string()) +
         R"("model":"opus","usage":{"input_tokens":1,"output_tokens":)" + std::to_string(output) +
         "}}}\n";
}

TEST(ClaudeHourlyOutput, TheWindowKeepsYesterdayAndTodayAndMovesAtMidnight) {
  Home home;
  // The outputs are powers of two, so a sum tells exactly which replies went into it: 18 can only
  // be 2 + 16, and 12 only 4 + 8. The 1 of 30 April lies before the window and must not appear in
  // any total.
  append(home.session(), prompt() + replyAt("a", "2024-04-30T10:00:00Z", 1) +
                             replyAt("b", "2024-05-01T10:20:00Z", 2) +
                             replyAt("c", "2024-05-02T09:10:00Z", 4) +
                             replyAt("", "2024-05-02T09:40:00Z", 8, false) +
                             replyAt("", "2024-05-01T23:10:00Z", 16, false));
  Source::Options options;
  options.cacheDirectory = home.cache();
  options.hourlyEnabled = true;
  auto source = std::make_unique<Source>(options);
  auto report = *source->scan(home.context()).hourlyOutput;
  ASSERT_EQ(report.days.size(), 2u);
  EXPECT_EQ(report.days[0].day, "2024-05-01");
  EXPECT_EQ(report.days[0].partition.total, 2 + 16);
  EXPECT_EQ(report.days[1].partition.total, 4 + 8);
  ASSERT_EQ(report.days[1].partition.hours.size(), 1u);  // both replies of the day fell in one hour
  EXPECT_EQ(report.days[1].partition.hours[0].output, 12);
  EXPECT_FALSE(report.changedKeys);  // the first report is a full one
  EXPECT_TRUE(report.checkpoint.starts_with("hourly-files-v2:1:"));
  EXPECT_EQ(report.window->duration, 2 * 86400);

  // Nothing changed: the same report, revision included.
  EXPECT_EQ(*source->scan(home.context(kNow + 60)).hourlyOutput, report);

  // After midnight the day before yesterday leaves every state and report.
  report = *source->scan(home.context(*kScanUtc.instant(2024, 5, 3, 1))).hourlyOutput;
  ASSERT_EQ(report.days.size(), 1u);
  EXPECT_EQ(report.days[0].day, "2024-05-02");
  for (const auto& [key, hours] : source->files.at(home.session()).unkeyedHours)
    EXPECT_NE(key.dayKey, "2024-05-01");
  // The first source is still alive when the second one is made, so its states have to be written
  // out before the second can restore them.
  source->flushTokenCache();

  // A restart names the restored states in its first report.
  auto restarted = std::make_unique<Source>(options);
  // The report of a restored source carries a restart checkpoint equal to its own checkpoint,
  // which ties it to the restored states. The instance differs, so the two sources can still be
  // told apart.
  const auto first = *restarted->scan(home.context()).hourlyOutput;
  EXPECT_TRUE(first.restartCheckpoint);
  EXPECT_EQ(first.restartCheckpoint, first.checkpoint);
  EXPECT_NE(first.instance, report.instance);
}

}  // namespace
}  // namespace oskel::engine

namespace oskel::engine {
namespace {

TEST(ClaudeTokenScan, WithAChangeFeedOnlyNoticedFilesAreVisitedAndAQuietScanReusesTheSnapshot) {
  Home home;
  append(home.session(), prompt() + usageReply("m1", "r1", 10));
  append(home.agent(), usageReply("m2", "r2", 5, "sess", true));
  // Notices come only from the test.
  const auto watcher = DirectoryChangeWatcher::make();
  // Real file system events would arrive at times the test cannot control, and would make the
  // counters below unreliable.
  watcher->setSuppressEventsForTesting(true);
  Source::Options options;
  options.cacheDirectory = home.cache();
  options.treeChanges = std::make_shared<TokenTreeChanges>(true, watcher);
  Source source(std::move(options));
  // Stands in for an event of the operating system. A write without this call stays unknown to the
  // source, so it must follow each append that the next scan is meant to find.
  const auto notice = [&](const std::string& path) {
    watcher->record({DirectoryChangeWatcher::key(path)}, {}, true);
  };

  const auto first = source.scan(home.context());
  EXPECT_EQ(output(first), 15);
  // The counters after the first scan, which had to list everything. If they do not move later, no
  // file was looked up and no identifying head was read again.
  const auto stats = source.diagnosticStatFallbacks, signatures = source.diagnosticSignatureReads;
  auto quiet = source.scan(home.context(kNow + 1));
  // The snapshot is reused, but its capture time must still be that of the new scan.
  EXPECT_EQ(quiet.capturedAt, kNow + 1);
  EXPECT_EQ(quiet.sessions, first.sessions);
  EXPECT_EQ(source.diagnosticStatFallbacks, stats);
  EXPECT_EQ(source.diagnosticSignatureReads, signatures);

  // A noticed transcript is looked at alone and read from where it stopped.
  const std::string more = usageReply("m3", "r3", 7);
  // The file is already indexed, so the notice leads straight to it: the total goes from 15 to 22,
  // the new bytes alone are read, and the lookup counter stays put.
  append(home.session(), more);
  notice(home.session());
  const std::int64_t before = source.diagnosticBytesRead;
  EXPECT_EQ(output(source.scan(home.context(kNow + 2))), 22);
  EXPECT_EQ(source.diagnosticBytesRead - before, static_cast<std::int64_t>(more.size()));
  EXPECT_EQ(source.diagnosticStatFallbacks, stats);

  // A path no indexed file explains makes the scan list everything again.
  const std::string added = home.projects() + "/-work/other.jsonl";
  // This file is not in the index, so one notice cannot be matched to a known transcript. The rise
  // of the lookup counter below shows that the scan went back to listing the folders.
  append(added, usageReply("m4", "r4", 1, "other"));
  notice(added);
  EXPECT_EQ(output(source.scan(home.context(kNow + 3))), 23);
  EXPECT_GT(source.diagnosticStatFallbacks, stats);
}

// Without a change feed every scan lists everything again. Whether it finds
// the files the scan before found (and only reads their metadata again) or
// others, its index is the one a new source builds of the same folders.
TEST(ClaudeTokenScan, EveryFullDiscoveryIndexesTheFilesAsANewSourceWould) {
  Home home;
  const std::string other = home.projects() + "/-work/other.jsonl";
  const std::string third = home.projects() + "/-app/third.jsonl";
  append(home.session(), prompt() + usageReply("m1", "r1", 10));
  append(home.agent(), usageReply("m2", "r2", 5, "sess", true));
  append(other, usageReply("m3", "r3", 7, "other"));
  const auto source = home.source();
  // Scans with a fresh source and with the one under test, then compares their indexes. Each call
  // also moves the source under test one scan further, so the steps below build on each other and
  // must stay in this order.
  const auto sameIndex = [&](const char* step) {
    SCOPED_TRACE(step);
    base::testing::ScratchFolder elsewhere;  // a new source with a cache of its own
    Source::Options options;
    options.cacheDirectory = elsewhere / "cache";
    options.calendar = kScanUtc;
    Source fresh(std::move(options));
    // Both scans happen inside this line. The index comparisons that follow depend on it, since
    // they look at what the scans left in the two sources.
    EXPECT_EQ(output(fresh.scan(home.context())), output(source->scan(home.context())));
    EXPECT_EQ(source->indexedPaths, fresh.indexedPaths);
    EXPECT_EQ(source->indexedEventPaths, fresh.indexedEventPaths);
    EXPECT_EQ(source->indexedSessionPaths, fresh.indexedSessionPaths);
    EXPECT_EQ(source->indexedMtimes, fresh.indexedMtimes);
    ASSERT_EQ(source->indexedProbes.size(), fresh.indexedProbes.size());
    // Only the probes of the fresh source are walked. The equal sizes asserted above make this
    // enough: if each of its paths is found, the other source can hold no extra one.
    for (const auto& [path, probe] : fresh.indexedProbes) {
      const auto it = source->indexedProbes.find(path);
      ASSERT_NE(it, source->indexedProbes.end()) << path;
      EXPECT_EQ(it->second.rawPath, probe.rawPath);
      EXPECT_EQ(it->second.sessionHint, probe.sessionHint);
      EXPECT_EQ(it->second.meta, probe.meta);
      EXPECT_EQ(it->second.mtimeNS, probe.mtimeNS);
    }
  };
  sameIndex("first scan");
  sameIndex("nothing changed");
  append(home.session(), usageReply("m4", "r4", 3));
  sameIndex("a transcript grew");
  // One file goes and another comes, so the number of transcripts stays at three. Comparing counts
  // would miss this change; the paths themselves have to be compared.
  std::filesystem::remove(other);
  append(third, usageReply("m5", "r5", 1, "third"));
  sameIndex("one transcript gone, another new");
  sameIndex("nothing changed since");
}

}  // namespace
}  // namespace oskel::engine

namespace oskel::engine {
namespace {

TEST(ClaudeTokenScan, ALiveRowOfTheSameRootAndProjectAttachesAndKeepsAnOldSessionPublished) {
  Home home;
  append(home.session(), usageReply("m1", "r1", 10));  // 2024-05-02T10:00Z
  const Instant weekLater = kNow + 7 * 86400;
  AgentRow row;
  row.id = "claude:sess:sess";
  row.kind = AgentKind::claude;
  // The project path corresponds to the transcript folder named -work. The match needs the session
  // and the project, as the case with another project shows.
  row.projectPath = "/work";
  struct Case {
    const char* name;
    std::vector<AgentRow> rows;
    Instant now;
    bool published;
    std::optional<std::string> attached;
  };
  AgentRow otherProject = row;
  otherProject.projectPath = "/elsewhere";
  // A fresh session is published with or without a row, while one a week old needs its matching
  // row. Two rows for one session are ambiguous, and then none is attached, although the session
  // is still published.
  const std::vector<Case> cases = {
      {"fresh, no row", {}, kNow, true, std::nullopt},
      {"fresh, its row", {row}, kNow, true, row.id},
      {"fresh, a row of another project", {otherProject}, kNow, true, std::nullopt},
      {"fresh, two rows of one session", {row, row}, kNow, true, std::nullopt},
      {"a week old, no row", {}, weekLater, false, std::nullopt},
      {"a week old, its row", {row}, weekLater, true, row.id},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case and without a cache directory, so no case can see states left by
    // another.
    Source source(Source::Options{});
    const auto snapshot = source.scan(TokenRecordScanContext{c.now, home.folder.path(), c.rows});
    ASSERT_EQ(snapshot.sessions.size(), c.published ? 1u : 0u);
    if (c.published) {
      EXPECT_EQ(snapshot.sessions[0].liveRowID, c.attached);
    }
  }
}

}  // namespace
}  // namespace oskel::engine

namespace oskel::engine {
namespace {

// ~/.claude/projects is a link to a folder elsewhere, and CLAUDE_CONFIG_DIR
// names ~/.claude through another link: the transcripts count, once.
TEST(ClaudeTokenScan, AProjectsRootReachedThroughALinkCountsOnce) {
  Home home;
  const std::string real = home.folder / "elsewhere/projects";
  // The transcript is written to the real folder, outside .claude. The two routes to it are made
  // afterwards, and both pass through links.
  append(real + "/-work/sess.jsonl", usageReply("m1", "r1", 7));
  std::filesystem::create_directories(home.folder / ".claude");
  // Making links can be refused by the platform or by missing rights. The error code turns that
  // into a skipped test in place of an exception.
  std::error_code linkError;
  std::filesystem::create_directory_symlink(real, home.projects(), linkError);
  if (!linkError)
    std::filesystem::create_directory_symlink(home.folder / ".claude", home.folder / "linked",
                                              linkError);
  if (linkError) GTEST_SKIP() << "folder links cannot be made here: " << linkError.message();
  Source::Options options;
  options.cacheDirectory = home.cache();
  options.calendar = kScanUtc;
  // The scan now has two roots to consider, the default one and linked/projects. Their paths
  // differ but lead to the same folder, so counting by path would give 14 and not 7.
  options.environment["CLAUDE_CONFIG_DIR"] = home.folder / "linked";
  Source source(std::move(options));
  const auto snapshot = source.scan(home.context());
  EXPECT_FALSE(snapshot.unavailableReason);
  EXPECT_EQ(output(snapshot), 7);
  ASSERT_EQ(snapshot.sessions.size(), 1u);
  EXPECT_EQ(snapshot.sessions[0].tokens.output, 7);
}

}  // namespace
}  // namespace oskel::engine

namespace oskel::engine {
namespace {

// Replies that used to be lost: one longer than the kept prefix (its usage
// stands after a large Write), one written with blanks after the colons, one
// with a stray byte in a text. A reply line that cannot be read at all is
// skipped, and the coverage says so.
TEST(ClaudeTokenScan, LongSpacedAndIllFormedRepliesCountAndSkippedOnesAreReported) {
  Home home;
  // The type, the timestamp and the usage all stand behind 700'000 bytes of content, so none of
  // them is near the start of the line.
  const std::string longReply =
      R"({"parentUuid":null,"isSidechain":false,"cwd":"/work","sessionId":"sess","message":{"id":"m1","type":"message","role":"assistant","model":"opus","content":[{"type":"tool_use","id":"t","name":"Write","input":{"content":")" +
      std::string(700'000, 'x') +
      R"("}}],"stop_reason":"tool_use","usage":{"input_tokens":1,"output_tokens":11}},"requestId":"r1","type":"assistant","uuid":"u1","timestamp":"2024-05-02T10:00:00Z"})"
      "\n";
  const std::string spaced =
      R"({"type": "assistant", "timestamp": "2024-05-02T10:01:00Z", "sessionId": "sess", "requestId": "r2", "message": {"id": "m2", "model": "opus", "usage": {"input_tokens": 1, "output_tokens": 22}}})"
      "\n";
  // The byte E9 followed by a quote is not valid UTF-8. Ordinary string literals are used here
  // because a raw one would not turn the escape into that byte.
  const std::string stray =
      "{\"type\":\"assistant\",\"timestamp\":\"2024-05-02T10:02:00Z\",\"sessionId\":\"sess\","
      "\"requestId\":\"r3\",\"message\":{\"id\":\"m3\",\"model\":\"opus\",\"content\":[{\"type\":"
      "\"text\",\"text\":\"caf\xE9\"}],\"usage\":{\"input_tokens\":1,\"output_tokens\":33}}}\n";
  // Shortening false to fals leaves the line invalid as JSON while its ids and its usage are still
  // there. Its 44 must be missing from the total.
  std::string broken = usageReply("m4", "r4", 44);
  broken.replace(broken.find("false"), 5, "fals");
  append(home.session(), longReply + spaced + stray + broken + usageReply("m5", "r5", 5));
  auto source = home.source();
  const auto snapshot = source->scan(home.context());
  // The sum is 71. The good line after the broken one counts as well, so a line that is skipped
  // does not stop the rest of the file from being read.
  EXPECT_EQ(output(snapshot), 11 + 22 + 33 + 5);
  EXPECT_EQ(snapshot.unavailableReason,
            "claude: 1 transcript file(s) carry partial usage coverage; claude: 1 usage line(s) "
            "skipped");
}

}  // namespace
}  // namespace oskel::engine

namespace oskel::engine {
namespace {

// A reply of exactly `length` bytes (newline not counted) whose bulk is a
// Write's content. `spaced` puts a blank after every colon and comma of the
// line's own keys; `usageFirst` writes the usage before the content.
std::string longReply(std::size_t length, bool spaced, bool usageFirst, int output) {
  const std::string colon = spaced ? ": " : ":", comma = spaced ? ", " : ",";
  // Writes the quoted key with its colon, so the choice of spacing is made in one place for every
  // key of the line.
  const auto key = [&](const char* k) { return std::string("\"") + k + "\"" + colon; };
  const std::string usage = key("usage") + "{" + key("input_tokens") + "1" + comma +
                            key("output_tokens") + std::to_string(output) + "}";
  // The length is part of the message id, and further down of the request id, so the long reply
  // has a key different from the short reply beside it.
  const std::string head = "{" + key("parentUuid") + "null" + comma + key("cwd") + "\"/work\"" +
                           comma + key("sessionId") + "\"sess\"" + comma + key("message") + "{" +
                           key("id") + "\"m" + std::to_string(length) + "\"" + comma + key("role") +
                           "\"assistant\"" + comma + key("model") + "\"opus\"" + comma +
                           (usageFirst ? usage + comma : "") + key("content") + "[{" + key("type") +
                           "\"tool_use\"" + comma + key("input") + "{" + key("content") + "\"";
  const std::string tail = "\"}}]" + comma + key("stop_reason") + "\"tool_use\"" +
                           (usageFirst ? "" : comma + usage) + "}" + comma + key("requestId") +
                           "\"r" + std::to_string(length) + "\"" + comma + key("type") +
                           "\"assistant\"" + comma + key("timestamp") + "\"2024-05-02T10:00:00Z\"}";
  // The filler makes up whatever head and tail leave over. The length must be at least the sum of
  // those two, because the subtraction is unsigned and would wrap to a huge value below that.
  return head + std::string(length - head.size() - tail.size(), 'x') + tail + "\n";
}

// Every reply line counts whatever its length: across the edge of the kept
// prefix the usage may straddle it, stand just after it, or stand before the
// content inside it; the blanks of a spaced writer change nothing.
TEST(ClaudeTokenScan, LongRepliesCountAtEveryLength) {
  struct Case {
    std::size_t length;
    bool spaced = false, usageFirst = false;
  };
  // The lengths start at 524'289, which is one more than 2^19, go on in small steps and then jump
  // to several million. The later entries repeat some of them with blanks or with the usage placed
  // first.
  const Case cases[] = {{524'289},
                        {524'347},
                        {524'800},
                        {525'311},
                        {525'312},
                        {600'000},
                        {3'000'000},
                        {524'347, true},
                        {2'000'000, true},
                        {5'000'000, true},
                        {524'347, false, true},
                        {600'000, false, true},
                        {2'000'000, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.length << (c.spaced ? " spaced" : "")
                                      << (c.usageFirst ? " usage first" : ""));
    Home home;
    const std::string line = longReply(c.length, c.spaced, c.usageFirst, 1000);
    // Checks the builder before the source: a line one byte off would miss the boundary that its
    // case is meant to hit. The extra 1 is the newline.
    ASSERT_EQ(line.size(), c.length + 1);
    // The short reply comes first, so the long line does not start at the beginning of the file.
    // The sum 1007 shows that both counted, since 7 or 1000 alone would name the one that was
    // lost.
    append(home.session(), usageReply("m1", "r1", 7) + line);
    auto source = home.source();
    const auto snapshot = source->scan(home.context());
    EXPECT_EQ(output(snapshot), 1007);
    // A right total is not enough: a long line must not be reported as skipped or as partial
    // coverage either.
    EXPECT_FALSE(snapshot.unavailableReason);
  }
}

}  // namespace
}  // namespace oskel::engine
