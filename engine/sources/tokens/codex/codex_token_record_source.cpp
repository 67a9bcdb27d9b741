// The Codex token source's construction, its roots, the names of rollout
// files, the reading of one rollout and the writing of its cache file.

#include "engine/sources/tokens/codex/codex_token_record_source.h"

#include <cstdlib>
#include <utility>

#include "base/time.h"
#include "engine/core/tokens/engine_store_switch.h"
#include "engine/core/tokens/token_merged_result.h"

namespace oskel::engine {

namespace {

// Without a cache folder there is no path, and the constructor then sets up no merged-result file.
std::optional<std::string> cacheFile(const std::optional<std::string>& folder,
                                     std::string_view name) {
  if (!folder) return std::nullopt;
  return joinPath(*folder, std::string(name));
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

// The time zone is read for the base class before calendar_ takes the calendar out of options;
// bases are initialized first, so this order holds. The cache directory is not moved from, because
// the body needs it again.
CodexTokenRecordSource::CodexTokenRecordSource(Options options)
    : TokenLogScanState(options.hourlyEnabled, kMaxTotalRetainedEvents,
                        options.calendar.timeZoneID()),
      fm_(options.fm),
      calendar_(std::move(options.calendar)),
      environment_(std::move(options.environment)),
      sessionsRootsOverride_(std::move(options.sessionsRoots)),
      limitMailbox_(std::move(options.limitMailbox)),
      treeChanges_(std::move(options.treeChanges)),
      persisted_(cacheFile(options.cacheDirectory, kCacheFileName)),
      boundToFile_(options.cacheDirectory.has_value()) {
  // The merged result is used only with hourly output off; otherwise the path stays empty and
  // neither the digest nor the trust check is set up.
  if (!hourlyEnabled) mergedFile_ = cacheFile(options.cacheDirectory, kMergedFileName);
  if (mergedFile_) {
    persisted_.keepDigest();
    // A merged-result file written for exactly the cache file's bytes proves
    // them this program's: the states may keep their usage rows stored until
    // something reads them.
    persisted_.setTrust([this](const std::string& digest) {
      mergedBody_ = TokenMergedResult::read(*mergedFile_, kMergedVersion, timeZoneID_, digest);
      // The digest is kept beside the body to record which cache bytes the body belongs to.
      if (mergedBody_) mergedBodyDigest_ = digest;
      return mergedBody_.has_value();
    });
  }
}

std::shared_ptr<CodexTokenRecordSource> CodexTokenRecordSource::make(
    std::optional<std::string> cacheDirectory, std::shared_ptr<PassiveLimitMailbox> limitMailbox) {
  Options options;
  options.cacheDirectory = std::move(cacheDirectory);
  options.limitMailbox = std::move(limitMailbox);
  // The variable is copied once here; later changes to the process environment do not reach this
  // source.
  if (const char* home = std::getenv("CODEX_HOME")) options.environment["CODEX_HOME"] = home;
  options.calendar = TokenCalendar::current();
  options.treeChanges = std::make_shared<TokenTreeChanges>(false, DirectoryChangeWatcher::make());
  options.hourlyEnabled = engineStoreSwitchOn();
  return std::make_shared<CodexTokenRecordSource>(std::move(options));
}

CodexTokenRecordSource::SessionRoots CodexTokenRecordSource::sessionRoots(
    const std::optional<std::vector<std::string>>& override,
    const std::map<std::string, std::string>& environment, const std::string& homeDirectory) {
  // An override replaces both root lists as given, and neither the environment nor the home
  // directory is consulted.
  if (override) return {*override, *override};
  std::string home = joinPath(homeDirectory, ".codex");
  if (const auto it = environment.find("CODEX_HOME"); it != environment.end()) {
    std::string value = trimmed(it->second);
    // A blank CODEX_HOME counts as unset and keeps the .codex folder. A value of " /data/codex "
    // is trimmed first, giving roots below /data/codex.
    if (!value.empty()) home = std::move(value);
  }
  std::vector<std::string> roots{joinPath(home, "sessions"), joinPath(home, "archived_sessions")};
  return {roots, roots};
}

bool CodexTokenRecordSource::stemNamesLiveSession(std::string_view stem,
                                                  const std::set<std::string>& liveTIDs) {
  if (liveTIDs.empty()) return false;
  std::string_view rest = stem;
  if (rest.starts_with("rollout-")) rest.remove_prefix(8);
  // A session id found in the stem decides alone, by exact match. The looser substring search
  // below runs only for stems from which no id can be read.
  if (auto id = CodexSessionAggregates::sessionUUIDFromStem(rest)) return liveTIDs.contains(*id);
  for (const std::string& tid : liveTIDs)
    if (stem.find(tid) != std::string_view::npos) return true;
  return false;
}

// Reads one slice of a rollout, at most maxBytesToRead, into a scratch state. The caller's state
// is assigned only at the end, so a failed read cannot leave it with half of the new rows.
CodexTokenRecordSource::ScanOutcome CodexTokenRecordSource::scanFile(
    const std::string& path, CodexRolloutFileState& state,
    const std::optional<TokenLogFileSignature>& signature, bool incremental,
    std::int64_t maxBytesToRead, const TokenCalendar& calendar, bool hourlyEnabled,
    const CodexRolloutParser::HourlyDays& hourlyDays, PassiveLimitMailbox* limitMailbox,
    const std::string& limitRoot, Instant limitNow, const CodexBaselineResolver& resolveBaseline,
    const ClockReplayDrain* clockReplayDrain) {
  if (!signature) return {};
  CodexRolloutFileState scratch = scratchState(state, incremental, calendar, hourlyEnabled);
  // Starting the count at 0 makes storeRow keep its own tally against the row cap, in place of the
  // number of rows held in deltas.
  if (clockReplayDrain && !scratch.parserFields().clockReplayRetainedCount)
    scratch.mutableParserFields().clockReplayRetainedCount = 0;

  // The byte count starts where the last pass stopped reading, which may be inside a line.
  // Committed to 1000, resumed at 1500 and read up to 1800 makes 300 bytes, not 800.
  const std::int64_t start =
      scratch.resumeState ? scratch.resumeState->offset : scratch.committedOffset;
  TokenUsageJsonl::Options options;
  options.offset = scratch.committedOffset;
  options.maxLineBytes = kMaxLineBytes;
  options.prefixBytes = kMaxLineBytes;
  options.maxBytesToRead = maxBytesToRead;
  options.resumeState = scratch.resumeState;
  std::int64_t lines = 0;
  auto progress =
      TokenUsageJsonl::scanBounded(path, options, [&](const TokenUsageJsonl::Line& line) {
        ++lines;
        // Truncated lines are kept from the limit mailbox but still reach the parser.
        if (limitMailbox && !line.truncated)
          limitMailbox->acceptCodexLine(line.bytes, limitRoot, limitNow);
        CodexRolloutParser::accept(line, scratch, calendar, hourlyDays, resolveBaseline);
        // Runs after each line, so the drain sees the state with that line already applied.
        if (clockReplayDrain) (*clockReplayDrain)(scratch);
      });
  if (!progress) return {};

  scratch.signature = signature;
  scratch.committedOffset = progress->committedOffset;
  scratch.resumeState = std::move(progress->resumeState);
  ScanOutcome outcome;
  outcome.unreadable = false;
  // Reading to the end is not enough: the last line must be committed too. In a file of 500 bytes
  // whose last line starts at 460 and is unfinished, reading reaches 500 but the commit stays at
  // 460.
  outcome.caughtUp = !scratch.resumeState && progress->readOffset >= signature->size &&
                     progress->committedOffset >= signature->size;
  if (outcome.caughtUp) {
    // Runs only once the whole file is in, and before the state is handed over, so whatever it
    // adds is part of the same result.
    CodexRolloutParser::finalizePass(scratch, calendar, hourlyDays, resolveBaseline);
    if (clockReplayDrain) (*clockReplayDrain)(scratch);
  }
  outcome.bytesRead = progress->readOffset - start;
  outcome.lines = lines;
  state = std::move(scratch);
  return outcome;
}

// The file must look just as it did at the last scan. With a line left half read, it is settled
// once the resume offset has reached the end, as there is nothing more to read; otherwise the last
// pass must have caught up.
bool CodexTokenRecordSource::fileIsSettled(const CodexRolloutFileState& state, const Probe& probe) {
  if (!probe.meta || !state.signature || state.signature->meta() != *probe.meta) return false;
  if (state.resumeState) return state.resumeState->offset >= probe.meta->size;
  return state.committedOffset == probe.meta->size && state.caughtUp;
}

// The caller must hold lock_. The merged result is trusted through the cache file's digest, so it
// is written after the states, and only when persistStates returns true.
void CodexTokenRecordSource::persistCacheLocked(Instant at) {
  if (persistStates(persisted_, files, at, hourlyEnabled && boundToFile_)) persistMergedResult();
}

std::optional<TokenHourlyOutput> CodexTokenRecordSource::flushTokenCache() {
  std::lock_guard guard(lock_);
  // Read before the write so that the hourly flush below goes by what was pending on entry,
  // whatever persisting does to the flag.
  const bool writes = persistNeeded;
  if (writes) persistCacheLocked(lastScanNow.value_or(base::now()));
  return flushedHourly(hourlyEnabled && writes);
}

}  // namespace oskel::engine
