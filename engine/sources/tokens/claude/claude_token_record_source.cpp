/*
 * Lists the folders where transcripts may lie, reads a transcript into its file state, and settles
 * which file owns a reply and whether a file needs reading again. scanFile works on a scratch
 * state and replaces the real one only after the read succeeds; fileIsSettled later compares the
 * signature and offsets it stored with the file's current metadata. The ranking helpers break ties
 * by text, so their answers do not depend on the order in which files are met.
 */
#include "engine/sources/tokens/claude/claude_token_record_source.h"

#include <string_view>
#include <tuple>
#include <utility>

#include "engine/core/tokens/token_symbols.h"
#include "engine/sources/tokens/claude/claude_long_reply.h"

namespace oskel::engine {

namespace {

// Returns a view into the input, or an empty one when all of it is blank. For "  /a " first is 2
// and the last non-blank is 3, so the length is 3 - 2 + 1 = 2.
std::string_view trimmed(std::string_view s) {
  constexpr std::string_view kBlank = " \t\n\r\v\f";
  const auto first = s.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlank) - first + 1);
}

}  // namespace

std::vector<std::string> ClaudeTokenRecordSource::projectsRoots(
    const std::optional<std::vector<std::string>>& override,
    const std::map<std::string, std::string>& environment, const std::string& homeDirectory,
    const FileSystemFacade& fm) {
  // An override replaces the whole list, even when it is empty.
  if (override) return *override;
  std::vector<std::string> roots;
  // The configured folder comes first but does not displace the defaults below. No root is checked
  // for existence or for being listed twice.
  if (auto it = environment.find("CLAUDE_CONFIG_DIR"); it != environment.end()) {
    const auto folder = trimmed(it->second);
    if (!folder.empty()) roots.push_back(joinPath(std::string(folder), "projects"));
  }
  roots.push_back(joinPath(joinPath(joinPath(homeDirectory, ".config"), "claude"), "projects"));
  roots.push_back(joinPath(joinPath(homeDirectory, ".claude"), "projects"));

  const std::string appFolder =
      joinPath(joinPath(joinPath(homeDirectory, "Library"), "Application Support"), "Claude");
  for (const char* sessions : {"claude-code-sessions", "local-agent-mode-sessions"}) {
    const std::string folder = joinPath(appFolder, sessions);
    const auto entries = fm.contentsOfDirectory(folder, false);
    if (!entries) continue;
    // Bounds the roots a crowded folder can add; entries past the limit are ignored in the order
    // the listing gave them.
    const std::size_t count = std::min(entries->size(), kMaxSessionFolderEntries);
    for (std::size_t i = 0; i < count; ++i)
      roots.push_back(joinPath(joinPath(joinPath(folder, (*entries)[i]), ".claude"), "projects"));
  }
  return roots;
}

// On a missing signature or a failed read it returns unreadable and state keeps its old offsets
// and signature, so the same range can be read again.
ClaudeTokenRecordSource::ScanOutcome ClaudeTokenRecordSource::scanFile(
    const std::string& path, ClaudeTranscriptFileState& state,
    const std::optional<TokenLogFileSignature>& signature, bool incremental,
    std::int64_t maxBytesToRead, const TokenCalendar& calendar,
    const std::string& fallbackSessionID, bool hourlyEnabled,
    const std::optional<std::set<std::string>>& hourlyDays, const LineReader& reader) {
  if (!signature) return ScanOutcome::unreadable();

  // The claim tables share their storage with the state until the read
  // writes, so the copy costs little more than the buckets.
  ClaudeTranscriptFileState scratch = scratchState(state, incremental, calendar, hourlyEnabled);

  // Taken before the read because resumeState is replaced afterwards. With 400 committed, a resume
  // at 900 and a read up to 1,200, bytesRead is 300, not 800.
  const std::int64_t start =
      scratch.resumeState ? scratch.resumeState->offset : scratch.committedOffset;
  TokenUsageJsonl::Options options;
  options.offset = scratch.committedOffset;
  options.maxLineBytes = kMaxLineBytes;
  options.prefixBytes = kMaxLineBytes;
  options.maxBytesToRead = maxBytesToRead;
  options.resumeState = scratch.resumeState;

  std::int64_t linesSeen = 0;
  auto progress = reader(path, options, [&](const TokenUsageJsonl::Line& line) {
    ++linesSeen;
    // A reply cut at the line limit is rebuilt as a short whole line. If that fails, the cut line
    // goes to accept below with truncated still set.
    if (line.truncated && ClaudeLongReply::mayBeReply(line.bytes)) {
      if (const auto whole = ClaudeLongReply::read(path, line)) {
        TokenUsageJsonl::Line rebuilt = line;
        rebuilt.bytes = *whole;
        rebuilt.truncated = false;
        scratch.accept(rebuilt, calendar, fallbackSessionID, hourlyDays);
        return;
      }
    }
    scratch.accept(line, calendar, fallbackSessionID, hourlyDays);
  });
  if (!progress) return ScanOutcome::unreadable();

  scratch.signature = signature;
  scratch.committedOffset = progress->committedOffset;
  scratch.resumeState = std::move(progress->resumeState);
  state = std::move(scratch);

  ScanOutcome outcome;
  outcome.kind = ScanOutcome::Kind::scanned;
  // Offsets may pass the signature's size when the file grows during the read, hence >=. With size
  // 500, all read but only 480 committed, the file is not caught up.
  outcome.caughtUp = !state.resumeState && progress->readOffset >= signature->size &&
                     progress->committedOffset >= signature->size;
  outcome.bytesRead = progress->readOffset - start;
  outcome.linesSeen = linesSeen;
  return outcome;
}

ClaudeTokenRecordSource::ClaudeClaimRecord::ClaudeClaimRecord(
    const std::string& winner, std::optional<std::set<std::string>> others,
    ClaudeCompactEvent winnerEvent)
    : winnerSymbol(TokenSymbols::identifiers().intern(winner)),
      others(std::move(others)),
      winnerEvent(std::move(winnerEvent)) {}

// The path is stored as an interned symbol, and each call builds a new string from it.
std::string ClaudeTokenRecordSource::ClaudeClaimRecord::winner() const {
  return std::string(TokenSymbols::identifiers().text(winnerSymbol));
}

// Events at the same instant are ordered by provider and then model, with a missing id as empty
// text, so "b" beats "a" whichever comes first. An equal event does not replace the current one.
bool ClaudeTokenRecordSource::SessionAccum::isLaterModelEvent(
    const ModelEvent& candidate, const std::optional<ModelEvent>& current) {
  if (!current) return true;
  const auto key = [](const ModelEvent& e) {
    const auto text = [](const std::optional<SharedText>& id) {
      return id ? std::string_view(*id) : std::string_view();
    };
    return std::make_tuple(e.at, text(e.model.providerID), text(e.model.modelID));
  };
  return key(*current) < key(candidate);
}

void ClaudeTokenRecordSource::SessionAccum::noteModelEvent(Instant at, const TokenModelKey& model) {
  ModelEvent candidate{at, model};
  if (isLaterModelEvent(candidate, latestModelEvent)) latestModelEvent = std::move(candidate);
}

// Considers the winner and the others, skipping the excluded path and files that no longer hold
// the hash; nullopt means none is left. A main-chain /z/a.jsonl beats /a/subagents/b.jsonl,
// because the folder is compared before the path.
std::optional<std::string> ClaudeTokenRecordSource::bestOwner(
    const ClaudeClaimRecord& claim, const TokenClaimHash& hash,
    const std::optional<std::string>& excluding,
    const std::map<std::string, ClaudeTranscriptFileState>& files) {
  // Smaller ranks better: side chain, then sub-agent folder, then the path.
  using Rank = std::tuple<bool, bool, std::string_view>;
  std::optional<Rank> best;
  const auto consider = [&](const std::string& path) {
    if (excluding && *excluding == path) return;
    const auto it = files.find(path);
    if (it == files.end()) return;
    const ClaudeCompactEvent* event = it->second.keyedClaims.find(hash);
    if (!event) return;
    // The view points at the key in files, which outlives this call's local strings.
    Rank rank{event->has(ClaudeCompactEvent::kSidechain),
              path.find("/subagents/") != std::string::npos, std::string_view(it->first)};
    if (!best || rank < *best) best = rank;
  };
  const std::string winner = claim.winner();
  consider(winner);
  if (claim.others)
    for (const auto& other : *claim.others) consider(other);
  if (!best) return std::nullopt;
  return std::string(std::get<2>(*best));
}

bool ClaudeTokenRecordSource::fileIsSettled(const ClaudeTranscriptFileState& state,
                                            const TokenFileMeta& meta) {
  if (!state.signature) return false;
  if (state.signature->meta() != meta) return false;
  // An unfinished last line does not unsettle a file: with size 500, 480 committed and a resume
  // offset of 500, there is nothing new to read.
  if (state.resumeState) return state.resumeState->offset >= meta.size;
  return state.committedOffset == meta.size && state.caughtUp;
}

}  // namespace oskel::engine
