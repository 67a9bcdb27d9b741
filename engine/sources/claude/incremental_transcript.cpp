/*
 * Turns the bytes appended to a transcript into its state. update() binds a path to an inode and
 * reads one chunk behind the carried partial line; processBuffer() cuts whole lines, and
 * processLine() screens them and parses the few that matter. Token counts go through
 * recordUsage(), which keeps the message table, the day sums and the total in step. When the table
 * is full, old messages are evicted: their counts stay in the sums and a hash of the key remains,
 * so that a repeat can be flagged as inexact.
 */
#include "engine/sources/claude/incremental_transcript.h"

#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string_view>
#include <vector>

#include "base/hash.h"
#include "base/internet_date_time.h"
#include "base/owned_fd.h"
#include "base/per_thread.h"
#include "base/utf8.h"
#include "engine/core/access/win_posix.h"
#include "engine/sources/claude/claude_daily_usage.h"

namespace oskel::engine {
namespace {

// The quotes belong to the pattern. Inside a JSON string they would be escaped, so a sample of
// JSON quoted in a message does not match.
constexpr std::string_view mTimestamp = "\"timestamp\"";
// This and the markers below are bare words that also match inside message text; a false hit costs
// one parse, and the parsed fields then decide.
constexpr std::string_view mUsage = "output_tokens";
constexpr std::string_view mToolUse = "tool_use";
constexpr std::string_view mToolResult = "tool_result";
constexpr std::string_view mTitle = "custom-title";
constexpr std::string_view mTitleField = "customTitle";
constexpr std::string_view mNotification = "task-notification";

// A transcript line nests a few levels; a deeper one is not Claude Code's.
constexpr std::size_t kMaxJsonDepth = 64;

using Element = simdjson::dom::element;

// One searcher per marker, built once: most lines are screened and dropped
// without being parsed, so this search is the reader's hot path.
class Marker {
 public:
  explicit Marker(std::string_view bytes)
      : bytes_(bytes), searcher_(bytes_.begin(), bytes_.end()) {}
  std::size_t find(std::string_view line) const {
    auto it = std::search(line.begin(), line.end(), searcher_);
    return it == line.end() ? std::string_view::npos : static_cast<std::size_t>(it - line.begin());
  }
  bool in(std::string_view line) const { return find(line) != std::string_view::npos; }
  std::size_t size() const { return bytes_.size(); }

 private:
  // Must stay declared before `searcher_`, which is built from its iterators, as members are
  // initialised in declaration order. The viewed bytes must outlive the marker, as string literals
  // do.
  std::string_view bytes_;
  std::boyer_moore_horspool_searcher<std::string_view::const_iterator> searcher_;
};

struct Markers {
  Marker timestamp{mTimestamp};
  Marker usage{mUsage};
  Marker toolUse{mToolUse};
  Marker toolResult{mToolResult};
  Marker title{mTitle};
  Marker titleField{mTitleField};
  Marker notification{mNotification};
};

// A function-local static is initialised once, even when several threads get here first together;
// afterwards the markers are only read.
const Markers& markers() {
  static const Markers instance;
  return instance;
}

// Ids we follow are short; a longer run of id characters is not one of ours and is skipped,
// which also keeps the sets small on hostile lines.
constexpr std::size_t kMaxNotifiedIdBytes = 256;

bool isIdByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

bool isSpaceByte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Every `<tag> id </tag>` in the text, in one forward pass: each byte is looked at a bounded
// number of times, so no line can make the scan deep or quadratic.
// False when an id was left out because `into` holds `bound` ids already.
bool collectTaggedIds(std::string_view text, std::string_view open, std::string_view close,
                      std::set<std::string>& into, std::size_t bound) {
  bool kept = true;
  std::size_t from = 0;
  while ((from = text.find(open, from)) != std::string_view::npos) {
    std::size_t at = from + open.size();
    // The next search starts right behind this opening tag, not behind a closing one, so a failed
    // match does not hide a tag that follows: `<task-id><task-id>a_2</task-id>` still gives a_2.
    from = at;
    while (at < text.size() && isSpaceByte(text[at])) ++at;
    const std::size_t idStart = at;
    while (at < text.size() && isIdByte(text[at])) ++at;
    const std::size_t idEnd = at;
    while (at < text.size() && isSpaceByte(text[at])) ++at;
    if (idEnd == idStart || text.substr(at, close.size()) != close) {
      // The bytes up to `idEnd` are spaces and id characters, which cannot contain the `<` of a
      // tag, so a long run is skipped without losing a match.
      from = std::max(from, idEnd);
      continue;
    }
    // An overlong id does not count as left out: 256 characters are stored, 257 are passed over
    // and `kept` stays true.
    if (idEnd - idStart <= kMaxNotifiedIdBytes) {
      std::string id(text.substr(idStart, idEnd - idStart));
      // With the set full, an id it already holds is no loss, so repeats do not turn `kept` false.
      if (into.size() < bound || into.contains(id)) {
        into.insert(std::move(id));
      } else {
        kept = false;
      }
    }
    from = at + close.size();
  }
  return kept;
}

// Elements and text views taken from a simdjson parser are valid only until it parses again, so
// whatever goes into a state must be copied first.
simdjson::dom::parser& lineParser() {
  return base::PerThread<struct LineParser, simdjson::dom::parser>([] {
    simdjson::dom::parser p;
    // The depth limit is set here because parse() takes none; a line nested deeper fails to parse
    // and is dropped.
    const simdjson::error_code ignored = p.allocate(64 * 1024, kMaxJsonDepth);
    (void)ignored;
    return p;
  });
}

// Gives nothing when the key is absent or its value is not a string. The view points into the
// parser's memory.
std::optional<std::string_view> textAt(Element object, std::string_view key) {
  std::string_view text;
  if (object[key].get_string().get(text) != simdjson::SUCCESS) return std::nullopt;
  return text;
}

// A JSON number whose value is a whole number, as a signed 64-bit integer.
std::optional<std::int64_t> wholeNumber(Element value) {
  switch (value.type()) {
    case simdjson::dom::element_type::INT64:
      return value.get_int64().value_unsafe();
    case simdjson::dom::element_type::UINT64: {
      std::uint64_t u = value.get_uint64().value_unsafe();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    case simdjson::dom::element_type::DOUBLE: {
      double d = value.get_double().value_unsafe();
      // 9.2e18 lies just below 2^63 (about 9.223e18), so the cast that follows cannot overflow,
      // which would be undefined behaviour. 12.0 gives 12; 12.5 gives nothing.
      if (!std::isfinite(d) || d != std::floor(d) || d < -9.2e18 || d > 9.2e18) return std::nullopt;
      return static_cast<std::int64_t>(d);
    }
    default:
      return std::nullopt;
  }
}

// Reads the top-level key of the parsed line, while rawTimestamp() takes the first one in the
// bytes, which may be nested.
std::optional<base::Instant> timestampOf(Element line) {
  std::string_view text;
  if (line["timestamp"].get_string().get(text) != simdjson::SUCCESS) return std::nullopt;
  return IncrementalTranscript::parseTimestampText(text);
}

// Undoes addToSums() for the same usage. Both must use the same calendar, or the count would leave
// another day than the one it entered. A usage without a time is part of the total but of no day,
// and a day that falls below 1 is erased rather than kept at zero. `maxUsageTs` is not moved back.
void removeFromSums(IncrementalTranscript::State& state, const IncrementalTranscript::Usage& usage,
                    const TokenCalendar& calendar) {
  state.totalOutputTokens -= usage.outputTokens;
  if (!usage.timestamp) return;
  auto it = state.daySums.find(ClaudeDailyUsage::dayKey(*usage.timestamp, calendar));
  if (it == state.daySums.end()) return;
  it->second -= usage.outputTokens;
  if (it->second < 1) state.daySums.erase(it);
}

void addToSums(IncrementalTranscript::State& state, const IncrementalTranscript::Usage& usage,
               const TokenCalendar& calendar) {
  state.totalOutputTokens += usage.outputTokens;
  if (!usage.timestamp) return;
  state.daySums[ClaudeDailyUsage::dayKey(*usage.timestamp, calendar)] += usage.outputTokens;
  // This grows but never shrinks while the state lives; eviction measures its cutoff back from
  // here.
  if (!state.maxUsageTs || *usage.timestamp > *state.maxUsageTs) state.maxUsageTs = usage.timestamp;
}

}  // namespace

void ClaudeScanBudget::consumed(std::uint64_t bytes) {
  bytesConsumed += bytes;
  // The count is unsigned and would wrap below zero, so it stops at 0: with 100 bytes left, a read
  // of 150 leaves none.
  bytesLeft = bytes >= bytesLeft ? 0 : bytesLeft - bytes;
  filesConsumed += 1;
  filesLeft -= 1;
}

IncrementalTranscript::IncrementalTranscript(const FileSystemFacade& fileManager)
    : fileManager_(fileManager) {}

std::optional<base::Instant> IncrementalTranscript::State::lastTimestamp() const {
  if (!lastTimestampRaw) return std::nullopt;
  // The stored text is a raw slice of the file and may hold invalid UTF-8, hence the cleaning
  // before it is parsed.
  return parseTimestampText(base::sanitizeUtf8(*lastTimestampRaw));
}

std::optional<base::Instant> IncrementalTranscript::parseTimestampText(std::string_view text) {
  if (auto t = base::parseInternetDateTime(text, true)) return t;
  return base::parseInternetDateTime(text, false);
}

std::optional<base::Instant> IncrementalTranscript::parseTimestamp(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return parseTimestampText(value.get_ref<const std::string&>());
}

std::uint64_t IncrementalTranscript::usageHash(std::string_view key) {
  return base::fnv1a64(key);
}

std::optional<std::string_view> IncrementalTranscript::rawTimestamp(std::string_view line) {
  const Marker& key = markers().timestamp;
  auto at = key.find(line);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t i = at + key.size();
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == ':')) ++i;
  // A value that is not a string, such as 1738314902, ends the search; a later timestamp key in
  // the line is not tried.
  if (i >= line.size() || line[i] != '"') return std::nullopt;
  std::size_t start = i + 1;
  std::size_t end = line.find('"', start);
  if (end == std::string_view::npos) end = line.size();
  std::size_t length = end - start;
  // The shortest accepted form reaches to the second, as 2025-01-31T09:15:02 does with its 19
  // bytes.
  if (length < 19 || length > 40) return std::nullopt;
  return line.substr(start, length);
}

// Compares text, not time. The first 19 bytes run from year to second in fixed width, so their
// byte order is time order as long as both texts use the same zone. Within one second the longer
// text wins: 09:15:05.300Z replaces 09:15:05Z, and with equal lengths the stored one stays.
bool IncrementalTranscript::isNewerRawTime(std::string_view candidate, std::string_view stored) {
  std::size_t k = std::min({candidate.size(), stored.size(), std::size_t{19}});
  int order = candidate.substr(0, k).compare(stored.substr(0, k));
  if (order < 0) return false;
  if (order == 0) return candidate.size() > stored.size();
  return true;
}

const IncrementalTranscript::State* IncrementalTranscript::state(const std::string& path) const {
  auto it = states_.find(path);
  return it == states_.end() ? nullptr : &it->second.state;
}

// Size and mtime are stored before any early return, so exact() turns false as soon as the file
// has grown, even if nothing could be read. A returned state may therefore lag behind the file,
// and a large backlog takes several calls.
const IncrementalTranscript::State* IncrementalTranscript::update(const std::string& path,
                                                                  ClaudeScanBudget* budget) {
  WinStat st;
  // A file that cannot be examined keeps the state it had, so its figures outlive a failed stat.
  if (WinPosix::stat(path, true, st) != 0) return state(path);
  const std::uint64_t identity = st.st_ino;
  const std::uint64_t size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
  const base::Instant mtime =
      base::Instant::fromUnixSeconds(static_cast<double>(st.st_mtimespec.tv_sec) +
                                     static_cast<double>(st.st_mtimespec.tv_nsec) / 1e9);

  Tracked& slot = states_[path];
  // Stamps the order of updates, from which prune() finds the states left alone longest.
  slot.touched = ++updates_;
  State& s = slot.state;
  s.mtime = mtime;
  s.lastSize = size;
  // Another inode means that the path names another file, and a size below the offset that the
  // file was cut. Either way the old counts do not belong to these bytes, so everything is
  // dropped.
  if (s.inode != 0 && (s.inode != identity || size < s.offset)) {
    s = State{};
    // The reset also wiped the values stored just above.
    s.mtime = mtime;
    s.lastSize = size;
  }
  if (s.inode == 0) {
    s.inode = identity;
    // With the default settings, a file of 33,554,433 bytes starts at offset 29,360,129. That
    // offset may fall inside a line, whose rest is then handled as a line of its own.
    // `truncatedRead` keeps exact() false until the state is reset.
    if (size > coldReadCap) {
      s.offset = size > tailReadBytes ? size - tailReadBytes : 0;
      s.truncatedRead = true;
    }
  }
  auto finish = [&]() -> const State* { return &s; };
  // All bytes are read, but a partial line in `carry` is not processed yet, so the reader has not
  // caught up.
  if (size == s.offset) {
    s.caughtUp = s.carry.empty();
    return finish();
  }
  // The offset and `carry` stay as they are, so a later scan goes on at the same byte.
  if (budget != nullptr && (budget->bytesLeft == 0 || budget->filesLeft <= 0 ||
                            (budget->deadline && base::now() >= *budget->deadline))) {
    return finish();
  }
  // One chunk for each call: with 5 MiB waiting and the default cap of 2 MiB, three calls read 2,
  // 2 and 1 MiB.
  std::uint64_t length = std::min(size - s.offset, chunkCap);
  if (budget != nullptr) length = std::min(length, budget->bytesLeft);
  if (length == 0) return finish();

  // Another program's file: never through a link, never waiting on a pipe,
  // only a regular file.
  base::OwnedFd fd(WinPosix::open(path, WinPosix::kORdonly | WinPosix::kONofollow |
                                            WinPosix::kONonblock | WinPosix::kOCloexec));
  // Checked again through the descriptor, because the path may have come to name something else
  // since the stat above.
  WinStat opened;
  if (!fd.ok() || WinPosix::fstat(fd.get(), opened) != 0 ||
      (opened.st_mode & WinPosix::kSIfmt) != WinPosix::kSIfreg) {
    // The offset has not moved, so the next update tries again, and earlier figures stay
    // available.
    s.openFailed = true;
    return finish();
  }
  s.openFailed = false;

  // New bytes land directly behind the carried ones, so a line split between two reads becomes
  // whole in one buffer.
  const std::size_t before = s.carry.size();
  s.carry.resize(before + length);
  std::int64_t n =
      WinPosix::pread(fd.get(), s.carry.data() + before, static_cast<std::int64_t>(length),
                      static_cast<std::int64_t>(s.offset));
  // Nothing came in: the added space is cut off again, or its zero bytes would pass for file
  // content. The budget is not charged.
  if (n <= 0) {
    s.carry.resize(before);
    return finish();
  }
  s.carry.resize(before + static_cast<std::size_t>(n));
  if (budget != nullptr) budget->consumed(static_cast<std::uint64_t>(n));
  // Kept from before the read, so that the refusal is noted when the flag turns true and not on
  // each later read.
  const bool dropped = s.notifiedIdsDropped;
  // The buffer is the state's own `carry`. processLine() must not touch that member, since its
  // line is a view into it.
  processBuffer(s.carry, s);
  if (s.notifiedIdsDropped && !dropped && refusedLog != nullptr) {
    refusedLog->note("notified-ids\n" + path,
                     "claude: task notifications of " + path + " name more than " +
                         std::to_string(maxNotifiedIds) + " ids; later ones are not kept");
  }
  // Counts the bytes still waiting in `carry` as read, so they are not fetched twice.
  s.offset += static_cast<std::uint64_t>(n);
  s.caughtUp = size == s.offset && s.carry.empty();
  return finish();
}

// Handles the lines that end in a line feed and leaves the unfinished rest in the buffer, at most
// `maxLineBytes` long.
void IncrementalTranscript::processBuffer(std::string& buffer, State& state) const {
  const std::size_t last = buffer.rfind('\n');
  if (last == std::string::npos) {
    // The start of an overlong line is thrown away. What arrives later, up to its line feed, is
    // then treated as a separate line.
    if (buffer.size() > maxLineBytes) buffer.clear();
    return;
  }
  const std::size_t complete = last + 1;
  std::string_view lines(buffer.data(), complete);
  std::size_t start = 0;
  while (start < lines.size()) {
    // Cannot fail, because `lines` ends in a line feed.
    std::size_t end = lines.find('\n', start);
    std::string_view line = lines.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) processLine(line, state);
  }
  if (buffer.size() - complete > maxLineBytes) {
    buffer.clear();
  } else {
    // Done after the loop, since erasing earlier would move the bytes under the line views.
    buffer.erase(0, complete);
  }
}

void IncrementalTranscript::processLine(std::string_view line, State& state) const {
  // Taken before the screening, so a line that is never parsed, or is not valid JSON, still moves
  // the newest event time.
  if (auto raw = rawTimestamp(line)) {
    if (!state.lastTimestampRaw || isNewerRawTime(*raw, *state.lastTimestampRaw)) {
      state.lastTimestampRaw = std::string(*raw);
    }
  }
  bool parse = false;
  const Markers& m = markers();
  if (trackLineage && m.notification.in(line)) {
    // Tags are searched in the whole line and not in one JSON field, so ids are found wherever the
    // notification sits, even if the parse below fails.
    const std::string text = base::sanitizeUtf8(line);
    const bool agents =
        collectTaggedIds(text, "<task-id>", "</task-id>", state.notifiedAgentIds, maxNotifiedIds);
    // A separate statement, not the right side of an `&&`: a full agent set must not keep the tool
    // ids from being collected.
    const bool tools = collectTaggedIds(text, "<tool-use-id>", "</tool-use-id>",
                                        state.notifiedToolUseIds, maxNotifiedIds);
    if (!agents || !tools) state.notifiedIdsDropped = true;
    parse = true;
  }
  if (!parse) {
    parse = m.usage.in(line) || (trackLineage && (m.toolUse.in(line) || m.toolResult.in(line))) ||
            (trackTitle && (m.title.in(line) || m.titleField.in(line)));
  }
  if (!parse) return;

  Element root;
  // `true` lets simdjson copy the line when it lacks the padding that the parser may read beyond
  // the end.
  if (lineParser().parse(line.data(), line.size(), true).get(root) != simdjson::SUCCESS ||
      !root.is_object())
    return;
  auto type = textAt(root, "type");
  if (!type) return;
  if (*type == "custom-title") {
    if (!trackTitle) return;
    auto title = textAt(root, "customTitle");
    // The last title in the file wins, and an empty one does not clear it.
    if (title && !title->empty()) state.title = base::sanitizeUtf8(*title);
    return;
  }
  if (*type == "assistant") {
    Element message;
    if (root["message"].get(message) != simdjson::SUCCESS || !message.is_object()) return;
    const std::optional<base::Instant> at = timestampOf(root);
    Element usage;
    Element output;
    if (message["usage"].get(usage) == simdjson::SUCCESS && usage.is_object() &&
        usage["output_tokens"].get(output) == simdjson::SUCCESS) {
      auto tokens = wholeNumber(output);
      if (tokens && *tokens >= 1) {
        // Lines that repeat a message must share a key, so the message's own id comes before the
        // ids of the line. Without any key a repeat could not be recognised, and the count is left
        // out.
        auto key = textAt(message, "id");
        if (!key) key = textAt(root, "uuid");
        if (!key) key = textAt(root, "requestId");
        if (key) recordUsage(state, std::string(*key), at, *tokens);
      }
    }
    if (!trackLineage) return;
    simdjson::dom::array content;
    if (message["content"].get_array().get(content) != simdjson::SUCCESS) return;
    for (Element item : content) {
      if (!item.is_object() || textAt(item, "type") != std::optional<std::string_view>("tool_use"))
        continue;
      auto id = textAt(item, "id");
      if (!id) continue;
      // A line without a time fills a gap but never overwrites a time already known.
      if (at) {
        state.toolUseTimes[std::string(*id)] = *at;
      } else {
        state.toolUseTimes.try_emplace(std::string(*id), base::kDistantPast);
      }
    }
    return;
  }
  if (*type == "user") {
    if (!trackLineage) return;
    simdjson::dom::array content;
    // A typed prompt has a string as its content, not an array, and ends here.
    if (root["message"]["content"].get_array().get(content) != simdjson::SUCCESS) return;
    for (Element item : content) {
      if (!item.is_object() ||
          textAt(item, "type") != std::optional<std::string_view>("tool_result"))
        continue;
      if (auto id = textAt(item, "tool_use_id")) state.toolResultIds.insert(std::string(*id));
    }
  }
}

// Each known message counts once, with its largest figure: 10, then 25, then 20 under one key
// leave 25 in the total.
void IncrementalTranscript::recordUsage(State& state, const std::string& key,
                                        std::optional<base::Instant> at,
                                        std::int64_t output) const {
  if (auto it = state.usageByMessage.find(key); it != state.usageByMessage.end()) {
    Usage& known = it->second;
    if (known.outputTokens >= output) return;
    // A larger count on a line without a time keeps the known time; otherwise the count moves to
    // the day of the new time.
    Usage replacement{at ? at : known.timestamp, output};
    // The floor is only a lower bound. It may stay too low when an entry moves to a later time,
    // which costs a needless pass but evicts nothing wrongly.
    state.usageTimeFloor =
        std::min(state.usageTimeFloor, replacement.timestamp.value_or(base::kDistantPast));
    // The old figures must leave before `known` is overwritten, as they are needed for the
    // subtraction.
    removeFromSums(state, known, calendar);
    addToSums(state, replacement, calendar);
    known = replacement;
    return;
  }
  // The evicted count is still in the sums and is about to be added again. Two keys with the same
  // hash would raise the flag as well.
  if (state.evictedUsageHashes.contains(usageHash(key))) state.usageInexact = true;
  if (state.usageByMessage.size() >= maxUsageEntries) evictOldUsageEntries(state, false);
  // No entry was old enough to go, so the new message is left out of the table and the sums alike.
  if (state.usageByMessage.size() >= maxUsageEntries) {
    state.usageInexact = true;
    return;
  }
  Usage entry{at, output};
  state.usageTimeFloor = std::min(state.usageTimeFloor, at.value_or(base::kDistantPast));
  addToSums(state, entry, calendar);
  state.usageByMessage.emplace(key, entry);
}

void IncrementalTranscript::addTombstone(State& state, const std::string& key) const {
  // Without its hash, a repeat of this key would go unnoticed, so the figures count as inexact
  // from now on.
  if (state.evictedUsageHashes.size() >= maxUsageTombstones) {
    state.usageInexact = true;
    return;
  }
  state.evictedUsageHashes.insert(usageHash(key));
}

void IncrementalTranscript::evictOldUsageEntries(State& state, bool force) const {
  // Measured from the newest usage time in the file, not from the clock: with 05:00:00 as the
  // newest and a window of 7200 seconds, entries before 03:00:00 go.
  const base::Instant cutoff = state.maxUsageTs.value_or(base::kDistantPast) - dedupRetainWindow;
  // `force` waives the size test but not the age test. A floor at or above the cutoff proves that
  // no entry is old enough and saves the pass.
  if ((force || state.usageByMessage.size() > compactFloor) && state.usageTimeFloor < cutoff) {
    // Rebuilt from the entries that stay, which makes the bound tight again; it remains at the
    // distant future if none do.
    base::Instant floor = kDistantFuture;
    for (auto it = state.usageByMessage.begin(); it != state.usageByMessage.end();) {
      const base::Instant at = it->second.timestamp.value_or(base::kDistantPast);
      if (at < cutoff) {
        // The hash is taken before the erase, which destroys the key.
        addTombstone(state, it->first);
        it = state.usageByMessage.erase(it);
      } else {
        floor = std::min(floor, at);
        ++it;
      }
    }
    state.usageTimeFloor = floor;
  }
  if (state.usageByMessage.size() > maxUsageEntries) {
    std::vector<std::pair<base::Instant, const std::string*>> order;
    order.reserve(state.usageByMessage.size());
    for (const auto& [key, usage] : state.usageByMessage) {
      order.emplace_back(usage.timestamp.value_or(base::kDistantPast), &key);
    }
    const std::size_t drop =
        std::min(state.usageByMessage.size(), state.usageByMessage.size() - maxUsageEntries + 2048);
    std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(drop - 1),
                     order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> victims;
    victims.reserve(drop);
    for (std::size_t i = 0; i < drop; ++i) victims.push_back(*order[i].second);
    for (const std::string& key : victims) {
      addTombstone(state, key);
      state.usageByMessage.erase(key);
    }
  }
}

void IncrementalTranscript::compactUsage(const std::string& path) {
  auto it = states_.find(path);
  // The size limit is checked here because the forced eviction below ignores it.
  if (it == states_.end() || it->second.state.usageByMessage.size() <= compactFloor) return;
  evictOldUsageEntries(it->second.state, true);
}

void IncrementalTranscript::prune(const std::set<std::string>& keeping) {
  std::erase_if(states_, [&](const auto& entry) { return !keeping.contains(entry.first); });
  if (states_.size() <= maxTrackedFiles) return;
  // The files updated least recently are the ones a caller is least likely
  // to ask about again.
  std::vector<std::pair<std::uint64_t, const std::string*>> order;
  order.reserve(states_.size());
  for (const auto& [path, tracked] : states_) order.emplace_back(tracked.touched, &path);
  const std::size_t drop = states_.size() - maxTrackedFiles;
  // Brings the `drop` lowest counters to the front without a full sort. `drop` is at least 1 here,
  // and since each update takes a new counter value, the pointers never decide the order.
  std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(drop - 1),
                   order.end());
  // Copied, because the pointers refer to keys inside the entries that are about to be erased.
  std::vector<std::string> victims;
  victims.reserve(drop);
  for (std::size_t i = 0; i < drop; ++i) victims.push_back(*order[i].second);
  for (const std::string& path : victims) states_.erase(path);
}

}  // namespace oskel::engine
