#include "engine/sources/tokens/claude/claude_transcript_file_state.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>

#include "base/base64.h"
#include "base/hash.h"
#include "base/json_writer.h"
#include "engine/core/access/state_location.h"
#include "engine/core/tokens/hourly_output_builder.h"
#include "engine/core/tokens/token_symbols.h"
#include "engine/sources/tokens/claude/claude_long_reply.h"

namespace oskel::engine {
namespace {

constexpr std::string_view kCwd = R"("cwd")";

std::optional<std::int64_t> given(const ClaudeCompactEvent& e, std::uint8_t bit,
                                  std::int64_t value) {
  return e.has(bit) ? std::optional<std::int64_t>(value) : std::nullopt;
}

// How far back from a line's end `trailingWorkspace` walks: a line with
// bulky content after its "cwd" is left to the walk from the start.
constexpr std::size_t kWorkspaceLookbehind = 4096;

bool isBlank(char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// Whether the bytes hold an escape that could spell a letter of "cwd"
// inside a member name (\u0063, \u0077 or \u0064).
bool mayEscapeWorkspaceName(std::string_view bytes) {
  static const ClaudeLineNeedle escape(R"(\u00)");
  for (std::size_t at = escape.find(bytes); at != std::string_view::npos;
       at = escape.find(bytes, at + 1)) {
    const std::string_view code = bytes.substr(at + 4, 2);
    if (code == "63" || code == "77" || code == "64") return true;
  }
  return false;
}

// The text of the outer object's "cwd" member, read backwards from the
// line's end, where Claude Code writes it after the bulky content, without
// decoding the line. Nothing when that is not certain: an escape on the
// way (a quote might not end a text), no such member before it, a value
// that is not a plain string, or a member earlier in the line that might
// be a "cwd" too (the decoded line takes the first): `firstName` is where
// the bytes "cwd" first stand, and must be this member's name, with no
// escape before it that could spell one. Nothing, too, when the member is
// not within the line's last `kWorkspaceLookbehind` bytes.
std::optional<std::string_view> trailingWorkspace(std::string_view line, std::size_t firstName) {
  const std::size_t floor =
      line.size() > kWorkspaceLookbehind ? line.size() - kWorkspaceLookbehind : 0;
  std::size_t i = line.size();
  while (i > floor && isBlank(line[i - 1])) --i;
  if (i == floor || line[i - 1] != '}') return std::nullopt;
  int depth = 0;
  bool colonAfter = false;  // the next byte after this one, blanks aside, is a ':'
  while (i > floor) {
    const char c = line[--i];
    if (c == '}' || c == ']') {
      ++depth;
      colonAfter = false;
    } else if (c == '{' || c == '[') {
      if (--depth == 0) return std::nullopt;  // the outer object's start: no "cwd" member
      colonAfter = false;
    } else if (c == ':') {
      colonAfter = true;
    } else if (c == '"') {
      // A text ends here; it opens at the quote before, with no escape
      // inside it or before that quote.
      const std::size_t close = i;
      const std::size_t before = claudeLastOfEither(line.substr(floor, close - floor), '"', '\\');
      if (before == std::string_view::npos) return std::nullopt;
      const std::size_t open = floor + before;
      if (line[open] != '"' || (open > 0 && line[open - 1] == '\\')) return std::nullopt;
      if (depth == 1 && colonAfter && line.substr(open + 1, close - open - 1) == "cwd") {
        if (open != firstName || mayEscapeWorkspaceName(line.substr(0, open))) return std::nullopt;
        // Everything after the name was read above: the colon, then a value
        // that is a plain string or something else.
        std::size_t value = close + 1;
        while (isBlank(line[value])) ++value;
        ++value;  // the colon
        while (isBlank(line[value])) ++value;
        if (line[value] != '"') return std::nullopt;
        const std::size_t valueEnd = line.find('"', value + 1);
        return line.substr(value + 1, valueEnd - value - 1);
      }
      i = open;
      colonAfter = false;
    } else if (c == '\\') {
      return std::nullopt;
    } else if (!isBlank(c)) {
      colonAfter = false;
    }
  }
  return std::nullopt;
}

bool countsValid(const TokenFieldTotals& t) {
  if (t.eventCount < 0) return false;
  for (std::size_t i = 0; i < 5; ++i) {
    if (t.presentPerField[i] < 0 || t.absentPerField[i] < 0 ||
        t.presentPerField[i] + t.absentPerField[i] != t.eventCount)
      return false;
  }
  return true;
}

bool eventValid(const ClaudeCompactEvent& e, std::size_t workspaces) {
  return e.inputValue >= 0 && e.cacheReadValue >= 0 && e.cacheCreateValue >= 0 &&
         e.cacheCreate1hValue >= 0 && e.outputValue >= 0 && e.workspaceTag <= workspaces;
}

// The keyed claims' stored form, in the columnar layout of the Codex usage
// deltas: each distinct day, session and model text once in "strings";
// each distinct event key once in "keys", five integers each (day, session,
// model or -1, presence bits, workspace tag); then per claim its two hash
// halves (low, high), its time, its key and its five counts (0 for an
// absent one). An object per claim, with its member names and texts, made
// up most of a warm start. The per-claim part is written in "packed", one
// base64 text of binary records (see `packClaims`): as JSON numbers in
// "hashes", "rows" and "timestamps", which older caches hold and which
// still load, parsing the numbers was the largest cost of a warm start.
constexpr std::size_t kClaimKey = 5;
constexpr std::size_t kClaimRow = 6;
constexpr std::int64_t kPresenceBits = 63;
constexpr std::uint8_t kCountBits[] = {
    ClaudeCompactEvent::kInput, ClaudeCompactEvent::kCacheRead, ClaudeCompactEvent::kCacheCreate,
    ClaudeCompactEvent::kCacheCreate1h, ClaudeCompactEvent::kOutput};

struct ClaimColumns {
  TokenStoredStrings strings;
  std::vector<std::int64_t> keys;
  std::vector<std::uint64_t> hashes;
  std::vector<std::int64_t> rows;
  std::vector<double> timestamps;
};

struct ClaimKeyHash {
  std::size_t operator()(const std::array<std::int64_t, kClaimKey>& k) const {
    std::uint64_t h = base::kFnv1a64Offset;
    for (const std::int64_t v : k) h = (h ^ static_cast<std::uint64_t>(v)) * base::kFnv1a64Prime;
    return static_cast<std::size_t>(h);
  }
};

ClaimColumns columnsOf(const SettledMap<ClaudeCompactEvent>& claims) {
  ClaimColumns c;
  std::unordered_map<std::array<std::int64_t, kClaimKey>, std::int64_t, ClaimKeyHash> keyIndex;
  c.hashes.reserve(claims.count() * 2);
  c.rows.reserve(claims.count() * kClaimRow);
  c.timestamps.reserve(claims.count());
  // Claim-hash order, as the settled form keeps them, whatever form the map is in.
  const auto add = [&](const TokenClaimHash& hash, const ClaudeCompactEvent& e) {
    c.hashes.push_back(hash.lo);
    c.hashes.push_back(hash.hi);
    const std::array<std::int64_t, kClaimKey> key = {
        c.strings.index(e.dayKeySymbol), c.strings.index(e.sessionIdSymbol),
        e.modelSymbol ? c.strings.index(e.modelSymbol) : -1, e.presence, e.workspaceTag};
    const auto [place, added] =
        keyIndex.try_emplace(key, static_cast<std::int64_t>(keyIndex.size()));
    if (added) c.keys.insert(c.keys.end(), key.begin(), key.end());
    c.rows.push_back(place->second);
    const std::int64_t counts[] = {e.inputValue, e.cacheReadValue, e.cacheCreateValue,
                                   e.cacheCreate1hValue, e.outputValue};
    for (std::size_t i = 0; i < 5; ++i) c.rows.push_back(e.has(kCountBits[i]) ? counts[i] : 0);
    c.timestamps.push_back(e.timestamp.sinceReference);
  };
  if (claims.isSettled()) {
    claims.forEach(add);
  } else {
    for (const TokenClaimHash& hash : claims.orderedKeys()) add(hash, *claims.find(hash));
  }
  return c;
}

// A claim's record in "packed": the low and high hash halves and the bits
// of its time, 8 bytes each, least significant first; then its key index
// and its five counts, each as the unsigned LEB128 varint of its 64 bits.
std::string packClaims(const ClaimColumns& c) {
  std::string bytes;
  bytes.reserve(c.timestamps.size() * 40);
  const auto fixed = [&](std::uint64_t v) {
    for (int i = 0; i < 8; ++i, v >>= 8) bytes.push_back(static_cast<char>(v & 0xFF));
  };
  const auto varint = [&](std::int64_t signedValue) {
    auto v = static_cast<std::uint64_t>(signedValue);
    for (; v >= 0x80; v >>= 7) bytes.push_back(static_cast<char>((v & 0x7F) | 0x80));
    bytes.push_back(static_cast<char>(v));
  };
  for (std::size_t k = 0; k < c.timestamps.size(); ++k) {
    fixed(c.hashes[k * 2]);
    fixed(c.hashes[k * 2 + 1]);
    fixed(std::bit_cast<std::uint64_t>(c.timestamps[k]));
    for (std::size_t i = 0; i < kClaimRow; ++i) varint(c.rows[k * kClaimRow + i]);
  }
  return base::encodeBase64(bytes);
}

// The columns "packed" holds; false when it is not base64 of whole records,
// holds more claims than a state keeps, a varint longer than 64 bits, or a
// time that is not finite (no number in the text form could be one).
bool unpackClaims(std::string_view text, std::vector<std::uint64_t>& hashes,
                  std::vector<std::int64_t>& rows, std::vector<double>& timestamps) {
  const auto decoded = base::decodeBase64(text);
  if (!decoded) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(decoded->data());
  const unsigned char* const end = p + decoded->size();
  constexpr std::size_t kShortestRecord = 24 + kClaimRow;
  // Every record takes at least the shortest record's bytes, so the room
  // made here is never outgrown.
  const std::size_t room =
      std::min(decoded->size() / kShortestRecord, ClaudeTranscriptFileState::kMaxKeyedClaims);
  hashes.resize(room * 2);
  rows.resize(room * kClaimRow);
  timestamps.resize(room);
  std::uint64_t* hash = hashes.data();
  std::int64_t* row = rows.data();
  double* time = timestamps.data();
  const auto fixed = [&] {
    std::uint64_t v = 0;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&v, p, 8);
    } else {
      for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    }
    p += 8;
    return v;
  };
  while (p != end) {
    // Full room means more claims than a state keeps.
    if (time == timestamps.data() + room || static_cast<std::size_t>(end - p) < kShortestRecord)
      return false;
    *hash++ = fixed();
    *hash++ = fixed();
    *time = std::bit_cast<double>(fixed());
    if (!std::isfinite(*time++)) return false;
    for (std::size_t i = 0; i < kClaimRow; ++i) {
      if (p == end) return false;
      std::uint64_t v = *p++;
      if (v >= 0x80) {
        v &= 0x7F;
        for (unsigned shift = 7;; shift += 7) {
          if (p == end || (shift == 63 && *p > 1)) return false;
          const unsigned char byte = *p++;
          v |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
          if (!(byte & 0x80)) break;
          if (shift == 63) return false;
        }
      }
      *row++ = static_cast<std::int64_t>(v);
    }
  }
  const auto n = static_cast<std::size_t>(time - timestamps.data());
  hashes.resize(n * 2);
  rows.resize(n * kClaimRow);
  timestamps.resize(n);
  return true;
}

// The claims the columns hold; false when they do not fit together: lengths
// that disagree, more claims or keys than a state keeps claims, a key or
// text index outside its column, unknown presence bits, a count for an
// absent field, a tag past 16 bits. Counts below 0 and tags past the
// workspace table are left to `consistentWith`, as for the older form.
bool claimsFromColumns(const std::vector<std::string_view>& strings,
                       const std::vector<std::int64_t>& keys,
                       const std::vector<std::uint64_t>& hashes,
                       const std::vector<std::int64_t>& rows, const std::vector<double>& timestamps,
                       SettledMap<ClaudeCompactEvent>& out) {
  const std::size_t n = timestamps.size();
  const std::size_t m = keys.size() / kClaimKey;
  if (n > ClaudeTranscriptFileState::kMaxKeyedClaims ||
      m > ClaudeTranscriptFileState::kMaxKeyedClaims || keys.size() % kClaimKey != 0 ||
      hashes.size() != n * 2 || rows.size() != n * kClaimRow)
    return false;
  const auto count = static_cast<std::int64_t>(strings.size());
  std::vector<ClaudeCompactEvent> prototypes(m);
  {
    std::vector<std::uint32_t> interned(strings.size(), 0);
    auto& symbols = TokenSymbols::identifiers();
    std::lock_guard guard(symbols.lock());
    const auto symbolAt = [&](std::int64_t i) {
      auto& symbol = interned[static_cast<std::size_t>(i)];
      if (symbol == 0) symbol = symbols.internLocked(strings[static_cast<std::size_t>(i)]);
      return symbol;
    };
    for (std::size_t k = 0; k < m; ++k) {
      const std::int64_t* key = keys.data() + k * kClaimKey;
      if (key[0] < 0 || key[0] >= count || key[1] < 0 || key[1] >= count || key[2] < -1 ||
          key[2] >= count || key[3] < 0 || key[3] > kPresenceBits || key[4] < 0 || key[4] > 65'535)
        return false;
      ClaudeCompactEvent& e = prototypes[k];
      e.dayKeySymbol = symbolAt(key[0]);
      e.sessionIdSymbol = symbolAt(key[1]);
      e.modelSymbol = key[2] < 0 ? 0 : symbolAt(key[2]);
      e.presence = static_cast<std::uint8_t>(key[3]);
      e.workspaceTag = static_cast<std::uint16_t>(key[4]);
    }
  }
  std::vector<std::pair<TokenClaimHash, ClaudeCompactEvent>> pairs;
  pairs.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    const std::int64_t* row = rows.data() + k * kClaimRow;
    if (row[0] < 0 || row[0] >= static_cast<std::int64_t>(m)) return false;
    auto& [hash, e] = pairs.emplace_back(TokenClaimHash{hashes[k * 2], hashes[k * 2 + 1]},
                                         prototypes[static_cast<std::size_t>(row[0])]);
    e.timestamp.sinceReference = timestamps[k];
    std::int64_t* const slots[] = {&e.inputValue, &e.cacheReadValue, &e.cacheCreateValue,
                                   &e.cacheCreate1hValue, &e.outputValue};
    for (std::size_t i = 0; i < 5; ++i) {
      if (!e.has(kCountBits[i]) && row[1 + i] != 0) return false;
      *slots[i] = row[1 + i];
    }
  }
  out = SettledMap<ClaudeCompactEvent>::settled(std::move(pairs));
  return true;
}

Json claimsJson(const ClaudeTranscriptFileState& state) {
  if (const auto& stored = state.storedClaims)
    return JsonObjectWriter()
        .field("strings", stored->strings)
        .field("keys", stored->keys)
        .field("packed", stored->packed)
        .field("count", static_cast<std::int64_t>(stored->count))
        .take();
  ClaimColumns c = columnsOf(state.keyedClaims);
  return JsonObjectWriter()
      .field("strings", c.strings.texts())
      .field("keys", c.keys)
      .field("packed", packClaims(c))
      .field("count", static_cast<std::int64_t>(c.timestamps.size()))
      .take();
}

void claimsFromJson(const Json& j, SettledMap<ClaudeCompactEvent>& out) {
  JsonObjectReader r(j, "claim columns");
  const auto strings = r.required<std::vector<std::string>>("strings");
  const auto keys = r.required<std::vector<std::int64_t>>("keys");
  std::vector<std::uint64_t> hashes;
  std::vector<std::int64_t> rows;
  std::vector<double> timestamps;
  // The packed records win over the number columns of older caches.
  if (r.find("packed")) {
    if (!unpackClaims(r.required<std::string>("packed"), hashes, rows, timestamps))
      base::throwDecode("claims: malformed packed records");
  } else {
    r.required("hashes", hashes);
    r.required("rows", rows);
    r.required("timestamps", timestamps);
  }
  const std::vector<std::string_view> views(strings.begin(), strings.end());
  if (!claimsFromColumns(views, keys, hashes, rows, timestamps, out))
    base::throwDecode("claims: malformed columns");
  std::optional<std::int64_t> count;
  r.optional("count", count);
  if (count && *count != static_cast<std::int64_t>(out.count()))
    base::throwDecode("claims: a count other than the records'");
}

}  // namespace

void ClaudeUnkeyedBucket::add(const ClaudeCompactEvent& e) {
  totals.add(given(e, ClaudeCompactEvent::kInput, e.inputValue),
             given(e, ClaudeCompactEvent::kOutput, e.outputValue),
             given(e, ClaudeCompactEvent::kCacheRead, e.cacheReadValue),
             given(e, ClaudeCompactEvent::kCacheCreate, e.cacheCreateValue),
             given(e, ClaudeCompactEvent::kCacheCreate1h, e.cacheCreate1hValue),
             e.recordedTokens().total);
  if (e.timestamp > lastEventAt) lastEventAt = e.timestamp;
}

Json toJson(const ClaudeUnkeyedBucket& v) {
  return JsonObjectWriter().field("totals", v.totals).field("lastEventAt", v.lastEventAt).take();
}

void fromJson(const Json& j, ClaudeUnkeyedBucket& out) {
  JsonObjectReader r(j, "an unkeyed bucket");
  r.required("totals", out.totals);
  r.required("lastEventAt", out.lastEventAt);
}

Json toJson(const ClaudeUnkeyedBucketKey& v) {
  return JsonObjectWriter()
      .field("sessionID", v.sessionID)
      .field("dayKey", v.dayKey)
      .optional("model", v.model)
      .take();
}

void fromJson(const Json& j, ClaudeUnkeyedBucketKey& out) {
  JsonObjectReader r(j, "an unkeyed bucket key");
  r.required("sessionID", out.sessionID);
  r.required("dayKey", out.dayKey);
  r.optional("model", out.model);
}

ClaudeUnkeyedBucketKey ClaudeTranscriptFileState::unkeyedBucketKey(const ClaudeCompactEvent& e) {
  ClaudeUnkeyedBucketKey key;
  key.sessionID = TokenSymbols::identifiers().text(e.sessionIdSymbol);
  key.dayKey = TokenSymbols::identifiers().text(e.dayKeySymbol);
  if (e.modelSymbol != 0) key.model = TokenSymbols::identifiers().text(e.modelSymbol);
  return key;
}

void ClaudeTranscriptFileState::setWorkspace(const std::optional<std::string>& path) {
  if (!path || !WindowsPaths::isAbsolute(*path)) {
    currentWorkspaceTag = 0;
    return;
  }
  if (!workspaceTable) workspaceTable.emplace();
  const std::string folder = WindowsPaths::engineForm(*path);
  auto it = std::find(workspaceTable->begin(), workspaceTable->end(), folder);
  if (it != workspaceTable->end()) {
    currentWorkspaceTag = static_cast<std::uint16_t>(it - workspaceTable->begin() + 1);
  } else if (workspaceTable->size() >= kMaxWorkspaces) {
    currentWorkspaceTag = 0;
  } else {
    workspaceTable->push_back(folder);
    currentWorkspaceTag = static_cast<std::uint16_t>(workspaceTable->size());
  }
}

bool ClaudeTranscriptFileState::workspaceMayChange(std::string_view bytes,
                                                   std::size_t firstName) const {
  const std::size_t tag = currentWorkspaceTag.value_or(0);
  if (tag == 0 || !workspaceTable || tag > workspaceTable->size()) return true;
  const std::string& current = (*workspaceTable)[tag - 1];
  // Claude Code writes "cwd" about 115 bytes before a line's end: the walk
  // back from there costs those bytes and a look for escapes before it.
  if (firstName >= bytes.size() - firstName) {
    if (const auto found = trailingWorkspace(bytes, firstName)) return *found != current;
  }
  // Wherever else it stands, the walk from the start reads up to it.
  const auto member = ClaudeTopLevelText::of(bytes, "cwd");
  switch (member.found) {
    case ClaudeTopLevelText::Found::none:
      return false;
    case ClaudeTopLevelText::Found::text:
      return member.text != current;
    case ClaudeTopLevelText::Found::unsure:
      break;
  }
  return true;
}

void ClaudeTranscriptFileState::recordEdit(ClaudeContribEdit edit) {
  if (!contribLog) return;
  if (contribLog->size() >= kMaxContribEdits) {
    contribLog.reset();  // the owner then recounts the whole file
    return;
  }
  contribLog->push_back(std::move(edit));
}

void ClaudeTranscriptFileState::accept(const TokenUsageJsonl::Line& line,
                                       const TokenCalendar& calendar,
                                       const std::string& fallbackSessionID,
                                       const std::optional<std::set<std::string>>& hourlyDays) {
  if (line.truncated) {
    if (ClaudeTranscriptParser::mayCarryUsage(line.bytes) ||
        ClaudeLongReply::mayBeReply(line.bytes))
      ++droppedUsageLines;
    return;
  }
  static const ClaudeLineNeedle cwd(kCwd);
  const std::size_t firstCwd = cwd.find(line.bytes);
  const bool namesWorkspace = firstCwd != std::string_view::npos;
  const bool mayCount = ClaudeTranscriptParser::mayCarryUsage(line.bytes);
  // Nearly every line names the workspace of the line before it; such a
  // line needs no decoding for that, since setting the same path again
  // changes nothing (and a line that does not decode changes nothing).
  if (!mayCount && (!namesWorkspace || !workspaceMayChange(line.bytes, firstCwd))) return;
  // One decode serves both the workspace and the usage.
  const auto top = ClaudeTranscriptParser::decode(line.bytes);
  if (!top) {
    if (mayCount) ++droppedUsageLines;  // a reply that cannot be read is skipped, and said so
    return;
  }
  if (namesWorkspace) {
    if (auto value = (*top)["cwd"]) {
      std::optional<std::string> path;
      if (value->is_string()) path = std::string(value->get_string().value_unsafe());
      setWorkspace(path);
    }
  }
  if (!mayCount) return;
  const auto event = ClaudeTranscriptParser::event(*top, fallbackSessionID, calendar);
  if (!event) return;
  ClaudeCompactEvent compact(*event, fallbackSessionID);
  compact.workspaceTag = currentWorkspaceTag.value_or(0);
  if (event->dayKey.empty()) ++droppedUsageLines;

  if (const auto key = ClaudeTranscriptParser::canonicalRowKey(*event)) {
    const TokenClaimHash hash = key->claimHash();
    if (keyedClaims.count() >= kMaxKeyedClaims && !keyedClaims.contains(hash)) {
      permanentlyIncomplete = true;
      return;
    }
    keyedClaims[hash] = compact;  // within one file the last line of a reply wins
    recordEdit(ClaudeContribEdit{hash, compact});
    return;
  }

  ClaudeUnkeyedBucketKey bucketKey = unkeyedBucketKey(compact);
  auto it = unkeyedBuckets.find(bucketKey);
  if (it == unkeyedBuckets.end()) {
    if (unkeyedBuckets.size() >= kMaxUnkeyedBuckets) {
      permanentlyIncomplete = true;
      return;
    }
    it = unkeyedBuckets
             .emplace(bucketKey, ClaudeUnkeyedBucket{TokenFieldTotals{}, compact.timestamp})
             .first;
  }
  it->second.add(compact);
  recordEdit(ClaudeContribEdit{std::nullopt, compact});

  if (!hourlyEnabled || event->dayKey.empty() || !compact.has(ClaudeCompactEvent::kOutput)) return;
  if (hourlyDays && !hourlyDays->contains(event->dayKey)) return;
  if (const auto hour = HourlyOutputBuilder::hourStart(compact.timestamp)) {
    auto& amount = unkeyedHours[bucketKey][*hour];
    amount = static_cast<std::int64_t>(static_cast<std::uint64_t>(amount) +
                                       static_cast<std::uint64_t>(compact.outputValue));
  }
}

void ClaudeTranscriptFileState::shareIdentifiers() {
  // Identifier texts live once in the process-wide symbol table; interning
  // the time zone keeps one stored copy of it too.
  if (timeZoneIdentifier) (void)TokenSymbols::identifiers().shared(*timeZoneIdentifier);
}

bool ClaudeTranscriptFileState::consistentWith(const TokenLogFileSignature& stored) const {
  if (committedOffset < 0 || committedOffset > stored.size || droppedUsageLines < 0) return false;
  if (resumeState &&
      (resumeState->lineStartOffset != committedOffset || resumeState->offset > stored.size))
    return false;
  const std::size_t workspaces = workspaceTable ? workspaceTable->size() : 0;
  if (workspaces > kMaxWorkspaces || currentWorkspaceTag.value_or(0) > workspaces) return false;
  if (keyedClaims.count() > kMaxKeyedClaims || unkeyedBuckets.size() > kMaxUnkeyedBuckets)
    return false;
  bool valid = true;
  keyedClaims.forEach([&](const TokenClaimHash&, const ClaudeCompactEvent& e) {
    valid = valid && eventValid(e, workspaces);
  });
  for (const auto& [key, bucket] : unkeyedBuckets) valid = valid && countsValid(bucket.totals);
  return valid;
}

Json toJson(const ClaudeTranscriptFileState& v) {
  Json buckets = Json::array();
  for (const auto& [key, bucket] : v.unkeyedBuckets) {
    buckets.push_back(toJson(key));
    buckets.push_back(toJson(bucket));
  }
  JsonObjectWriter w;
  w.optional("signature", v.signature)
      .field("committedOffset", v.committedOffset)
      .optional("resumeState", v.resumeState)
      .raw("claims", claimsJson(v))
      .raw("unkeyedBuckets", std::move(buckets))
      .field("droppedUsageLines", v.droppedUsageLines)
      .field("permanentlyIncomplete", v.permanentlyIncomplete)
      .field("caughtUp", v.caughtUp)
      .optional("timeZoneIdentifier", v.timeZoneIdentifier)
      .optional("workspaceTable", v.workspaceTable);
  if (v.currentWorkspaceTag)
    w.field("currentWorkspaceTag", static_cast<std::int64_t>(*v.currentWorkspaceTag));
  return w.take();
}

void fromJson(const Json& j, ClaudeTranscriptFileState& out) {
  JsonObjectReader r(j, "a Claude transcript state");
  ClaudeTranscriptFileState s;
  r.optional("signature", s.signature);
  r.required("committedOffset", s.committedOffset);
  r.optional("resumeState", s.resumeState);
  // The columns, or the older array of hash and event objects.
  if (r.find("claims"))
    r.requiredWith("claims", [&](const Json& value) { claimsFromJson(value, s.keyedClaims); });
  else
    r.required("keyedClaims", s.keyedClaims);
  const Json& buckets = r.requireValue("unkeyedBuckets");
  if (!buckets.is_array() || buckets.size() % 2 != 0)
    base::throwDecode("unkeyedBuckets: not key-value pairs");
  for (std::size_t i = 0; i < buckets.size(); i += 2) {
    ClaudeUnkeyedBucketKey key;
    ClaudeUnkeyedBucket bucket;
    fromJson(buckets[i], key);
    fromJson(buckets[i + 1], bucket);
    s.unkeyedBuckets.insert_or_assign(std::move(key), std::move(bucket));
  }
  r.required("droppedUsageLines", s.droppedUsageLines);
  r.required("permanentlyIncomplete", s.permanentlyIncomplete);
  r.required("caughtUp", s.caughtUp);
  r.optional("timeZoneIdentifier", s.timeZoneIdentifier);
  r.optional("workspaceTable", s.workspaceTable);
  r.optional("currentWorkspaceTag", s.currentWorkspaceTag);
  out = std::move(s);
}

namespace {

using Stored = TokenStoredJson;

// Missing or null: absent.
template <class F>
bool readOptional(simdjson::dom::element v, bool& present, F&& read) {
  present = !v.is_null();
  return !present || read(v);
}

// The symbols of the texts interned last: a file's events mostly repeat
// their day, session and model, and the views stay valid while the parsed
// entry lives.
struct InternedTexts {
  struct Last {
    std::string_view text;
    std::uint32_t symbol = 0;
    bool valid = false;
  };
  Last day, session, model;

  static std::uint32_t of(Last& last, std::string_view text, TokenSymbols& symbols) {
    if (!last.valid || last.text != text) last = Last{text, symbols.internLocked(text), true};
    return last.symbol;
  }
};

bool readEvent(simdjson::dom::element v, ClaudeCompactEvent& out, InternedTexts& interned) {
  simdjson::dom::object object;
  if (v.get_object().get(object) != simdjson::SUCCESS) return false;
  ClaudeCompactEvent e;
  std::string_view day, session, model;
  bool hasModel = false, sidechain = false;
  unsigned seen = 0;
  std::uint16_t tag = 0;
  std::uint8_t present = 0;
  std::int64_t* const slots[] = {&e.inputValue, &e.cacheReadValue, &e.cacheCreateValue,
                                 &e.cacheCreate1hValue, &e.outputValue};
  constexpr std::string_view kCounts[] = {"input", "cacheRead", "cacheCreate", "cacheCreate1h",
                                          "output"};
  constexpr std::uint8_t kBits[] = {
      ClaudeCompactEvent::kInput, ClaudeCompactEvent::kCacheRead, ClaudeCompactEvent::kCacheCreate,
      ClaudeCompactEvent::kCacheCreate1h, ClaudeCompactEvent::kOutput};
  for (const auto field : object) {
    const std::string_view key = field.key;
    bool ok = true;
    if (key == "dayKey") {
      ok = Stored::readString(field.value, day), seen |= 1;
    } else if (key == "timestamp") {
      ok = Stored::readDouble(field.value, e.timestamp.sinceReference), seen |= 2;
    } else if (key == "sessionId") {
      ok = Stored::readString(field.value, session), seen |= 4;
    } else if (key == "isSidechain") {
      ok = Stored::readBool(field.value, sidechain), seen |= 8;
    } else if (key == "model") {
      ok = readOptional(field.value, hasModel,
                        [&](auto value) { return Stored::readString(value, model); });
    } else if (key == "workspaceTag") {
      bool given = false;
      ok = readOptional(field.value, given,
                        [&](auto value) { return Stored::readUInt16(value, tag); });
      if (!given) tag = 0;
    } else {
      for (std::size_t i = 0; i < 5; ++i) {
        if (key != kCounts[i]) continue;
        bool given = false;
        ok = readOptional(field.value, given,
                          [&](auto value) { return Stored::readInt64(value, *slots[i]); });
        if (given) {
          present |= kBits[i];
        } else {
          present &= static_cast<std::uint8_t>(~kBits[i]);
          *slots[i] = 0;
        }
        break;
      }
    }
    if (!ok) return false;
  }
  if (seen != 15) return false;
  e.presence =
      static_cast<std::uint8_t>(present | (sidechain ? ClaudeCompactEvent::kSidechain : 0));
  e.workspaceTag = tag;
  auto& symbols = TokenSymbols::identifiers();
  {
    std::lock_guard guard(symbols.lock());
    e.dayKeySymbol = InternedTexts::of(interned.day, day, symbols);
    e.sessionIdSymbol = InternedTexts::of(interned.session, session, symbols);
    e.modelSymbol = hasModel ? InternedTexts::of(interned.model, model, symbols) : 0;
  }
  out = e;
  return true;
}

void appendBucketKey(TokenJsonAppender& out, const ClaudeUnkeyedBucketKey& key) {
  out.beginObject();
  out.key("sessionID");
  out.value(std::string_view(key.sessionID));
  out.key("dayKey");
  out.value(std::string_view(key.dayKey));
  if (key.model) {
    out.key("model");
    out.value(std::string_view(*key.model));
  }
  out.endObject();
}

bool readBucketKey(simdjson::dom::element v, ClaudeUnkeyedBucketKey& out) {
  simdjson::dom::object object;
  if (v.get_object().get(object) != simdjson::SUCCESS) return false;
  std::string_view session, day, model;
  bool hasModel = false;
  unsigned seen = 0;
  for (const auto field : object) {
    const std::string_view key = field.key;
    bool ok = true;
    if (key == "sessionID") {
      ok = Stored::readString(field.value, session), seen |= 1;
    } else if (key == "dayKey") {
      ok = Stored::readString(field.value, day), seen |= 2;
    } else if (key == "model") {
      ok = readOptional(field.value, hasModel,
                        [&](auto value) { return Stored::readString(value, model); });
    }
    if (!ok) return false;
  }
  if (seen != 3) return false;
  out.sessionID.assign(session);
  out.dayKey.assign(day);
  out.model = hasModel ? std::optional<std::string>(std::string(model)) : std::nullopt;
  return true;
}

void appendBucket(TokenJsonAppender& out, const ClaudeUnkeyedBucket& bucket) {
  out.beginObject();
  out.key("totals");
  Stored::append(out, bucket.totals);
  out.key("lastEventAt");
  out.value(bucket.lastEventAt.sinceReference);
  out.endObject();
}

bool readBucket(simdjson::dom::element v, ClaudeUnkeyedBucket& out) {
  simdjson::dom::object object;
  if (v.get_object().get(object) != simdjson::SUCCESS) return false;
  ClaudeUnkeyedBucket b;
  unsigned seen = 0;
  for (const auto field : object) {
    const std::string_view key = field.key;
    bool ok = true;
    if (key == "totals") {
      ok = Stored::read(field.value, b.totals), seen |= 1;
    } else if (key == "lastEventAt") {
      ok = Stored::readDouble(field.value, b.lastEventAt.sinceReference), seen |= 2;
    }
    if (!ok) return false;
  }
  if (seen != 3) return false;
  out = b;
  return true;
}

// The older form: a claim hash object, then its event object, per claim.
bool readOldClaims(simdjson::dom::element v, SettledMap<ClaudeCompactEvent>& out) {
  simdjson::dom::array array;
  if (v.get_array().get(array) != simdjson::SUCCESS || array.size() % 2 != 0) return false;
  // A stored state is mostly read to be counted, not changed: it starts in
  // the settled form.
  std::vector<std::pair<TokenClaimHash, ClaudeCompactEvent>> pairs;
  pairs.reserve(array.size() / 2);
  InternedTexts interned;
  for (auto it = array.begin(); it != array.end(); ++it) {
    auto& pair = pairs.emplace_back();
    if (!Stored::read(*it, pair.first) || !readEvent(*++it, pair.second, interned)) return false;
  }
  out = SettledMap<ClaudeCompactEvent>::settled(std::move(pairs));
  return true;
}

thread_local int keepClaimsStored = 0;

bool readClaimColumns(simdjson::dom::element v, ClaudeTranscriptFileState& state) {
  SettledMap<ClaudeCompactEvent>& out = state.keyedClaims;
  std::vector<std::string_view> strings;
  std::vector<std::int64_t> keys;
  std::vector<std::uint64_t> hashes;
  std::vector<std::int64_t> rows;
  std::vector<double> timestamps;
  std::optional<std::string_view> packed;
  std::optional<std::int64_t> count;
  std::optional<simdjson::dom::element> hashColumn, rowColumn, timeColumn;
  unsigned seen = 0;
  const bool read =
      Stored::forEachMember(v, [&](std::string_view key, simdjson::dom::element value) {
        if (key == "strings") return seen |= 1, Stored::readColumn(value, strings);
        if (key == "keys") return seen |= 2, Stored::readColumn(value, keys);
        if (key == "packed") return Stored::readString(value, packed.emplace());
        if (key == "count") {
          count.reset();
          return value.is_null() || Stored::readInt64(value, count.emplace());
        }
        // Older caches: the per-claim columns as numbers, unread when "packed" is there.
        if (key == "hashes") hashColumn = value;
        if (key == "rows") rowColumn = value;
        if (key == "timestamps") timeColumn = value;
        return true;
      });
  if (!read || seen != 3) return false;
  if (packed && count && keepClaimsStored > 0) {
    // Checked and decoded when first needed; only the bounds are checked now.
    if (*count < 0 ||
        *count > static_cast<std::int64_t>(ClaudeTranscriptFileState::kMaxKeyedClaims) ||
        keys.size() > ClaudeTranscriptFileState::kMaxKeyedClaims * kClaimKey)
      return false;
    auto stored = std::make_shared<ClaudeTranscriptFileState::StoredClaims>();
    stored->strings.assign(strings.begin(), strings.end());
    stored->keys = std::move(keys);
    stored->packed = *packed;
    stored->count = static_cast<std::size_t>(*count);
    out = SettledMap<ClaudeCompactEvent>();
    state.storedClaims = std::move(stored);
    return true;
  }
  if (packed) {
    if (!unpackClaims(*packed, hashes, rows, timestamps)) return false;
  } else if (!hashColumn || !rowColumn || !timeColumn || !Stored::readColumn(*hashColumn, hashes) ||
             !Stored::readColumn(*rowColumn, rows) ||
             !Stored::readColumn(*timeColumn, timestamps)) {
    return false;
  }
  if (!claimsFromColumns(strings, keys, hashes, rows, timestamps, out)) return false;
  return !count || *count == static_cast<std::int64_t>(out.count());
}

}  // namespace

ClaudeTranscriptFileState::KeepClaimsStored::KeepClaimsStored() {
  ++keepClaimsStored;
}
ClaudeTranscriptFileState::KeepClaimsStored::~KeepClaimsStored() {
  --keepClaimsStored;
}

bool ClaudeTranscriptFileState::decodeStoredClaims() {
  if (!storedClaims) return true;
  const std::shared_ptr<const StoredClaims> stored = std::move(storedClaims);
  storedClaims.reset();
  keyedClaims = SettledMap<ClaudeCompactEvent>();
  std::vector<std::uint64_t> hashes;
  std::vector<std::int64_t> rows;
  std::vector<double> timestamps;
  const std::vector<std::string_view> strings(stored->strings.begin(), stored->strings.end());
  SettledMap<ClaudeCompactEvent> claims;
  if (!unpackClaims(stored->packed, hashes, rows, timestamps) ||
      !claimsFromColumns(strings, stored->keys, hashes, rows, timestamps, claims) ||
      claims.count() != stored->count)
    return false;
  const std::size_t workspaces = workspaceTable ? workspaceTable->size() : 0;
  bool valid = true;
  claims.forEach([&](const TokenClaimHash&, const ClaudeCompactEvent& e) {
    valid = valid && eventValid(e, workspaces);
  });
  if (!valid) return false;
  keyedClaims = std::move(claims);
  return true;
}

void ClaudeTranscriptFileState::appendStored(TokenJsonAppender& out) const {
  out.beginObject();
  if (signature) {
    out.key("signature");
    Stored::append(out, *signature);
  }
  out.key("committedOffset");
  out.value(committedOffset);
  if (resumeState) {
    out.key("resumeState");
    Stored::appendThroughTree(out, *resumeState);
  }
  out.key("claims");
  if (storedClaims) {
    out.beginObject();
    out.key("strings");
    out.beginArray();
    for (const std::string& text : storedClaims->strings) out.value(std::string_view(text));
    out.endArray();
    out.key("keys");
    out.beginArray();
    for (const std::int64_t v : storedClaims->keys) out.value(v);
    out.endArray();
    out.key("packed");
    out.value(std::string_view(storedClaims->packed));
    out.key("count");
    out.value(static_cast<std::int64_t>(storedClaims->count));
    out.endObject();
  } else {
    const ClaimColumns c = columnsOf(keyedClaims);
    out.beginObject();
    out.key("strings");
    c.strings.append(out);
    out.key("keys");
    out.beginArray();
    for (const std::int64_t v : c.keys) out.value(v);
    out.endArray();
    out.key("packed");
    out.value(std::string_view(packClaims(c)));
    out.key("count");
    out.value(static_cast<std::int64_t>(c.timestamps.size()));
    out.endObject();
  }
  out.key("unkeyedBuckets");
  out.beginArray();
  for (const auto& [key, bucket] : unkeyedBuckets) {
    appendBucketKey(out, key);
    appendBucket(out, bucket);
  }
  out.endArray();
  out.key("droppedUsageLines");
  out.value(droppedUsageLines);
  out.key("permanentlyIncomplete");
  out.value(permanentlyIncomplete);
  out.key("caughtUp");
  out.value(caughtUp);
  if (timeZoneIdentifier) {
    out.key("timeZoneIdentifier");
    out.value(std::string_view(*timeZoneIdentifier));
  }
  if (workspaceTable) {
    out.key("workspaceTable");
    out.beginArray();
    for (const std::string& path : *workspaceTable) out.value(std::string_view(path));
    out.endArray();
  }
  if (currentWorkspaceTag) {
    out.key("currentWorkspaceTag");
    out.value(static_cast<std::int64_t>(*currentWorkspaceTag));
  }
  out.endObject();
}

bool ClaudeTranscriptFileState::readStored(simdjson::dom::element value,
                                           ClaudeTranscriptFileState& out) {
  simdjson::dom::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS) return false;
  ClaudeTranscriptFileState s;
  unsigned seen = 0;
  // The columns win over the older array when both are there; a repeated
  // member counts with its last value.
  std::optional<simdjson::dom::element> claims, oldClaims;
  for (const auto field : object) {
    const std::string_view key = field.key;
    const auto v = field.value;
    bool ok = true;
    if (key == "signature") {
      s.signature.reset();
      if (!v.is_null()) ok = Stored::read(v, s.signature.emplace());
    } else if (key == "committedOffset") {
      ok = Stored::readInt64(v, s.committedOffset), seen |= 1;
    } else if (key == "resumeState") {
      s.resumeState.reset();
      if (!v.is_null())
        ok = Stored::readThroughTree(v, s.resumeState.emplace(TokenUsageJsonl::ResumeState{}));
    } else if (key == "keyedClaims") {
      oldClaims = v;
    } else if (key == "claims") {
      claims = v;
    } else if (key == "unkeyedBuckets") {
      seen |= 4;
      simdjson::dom::array array;
      ok = v.get_array().get(array) == simdjson::SUCCESS && array.size() % 2 == 0;
      s.unkeyedBuckets.clear();
      if (ok) s.unkeyedBuckets.reserve(array.size() / 2);
      if (ok) {
        for (auto it = array.begin(); ok && it != array.end(); ++it) {
          ClaudeUnkeyedBucketKey bucketKey;
          ClaudeUnkeyedBucket bucket;
          ok = readBucketKey(*it, bucketKey) && readBucket(*++it, bucket);
          if (ok) s.unkeyedBuckets.insert_or_assign(std::move(bucketKey), bucket);
        }
      }
    } else if (key == "droppedUsageLines") {
      ok = Stored::readInt64(v, s.droppedUsageLines), seen |= 8;
    } else if (key == "permanentlyIncomplete") {
      ok = Stored::readBool(v, s.permanentlyIncomplete), seen |= 16;
    } else if (key == "caughtUp") {
      ok = Stored::readBool(v, s.caughtUp), seen |= 32;
    } else if (key == "timeZoneIdentifier") {
      s.timeZoneIdentifier.reset();
      std::string_view zone;
      if (!v.is_null()) {
        ok = Stored::readString(v, zone);
        if (ok) s.timeZoneIdentifier = std::string(zone);
      }
    } else if (key == "workspaceTable") {
      s.workspaceTable.reset();
      if (!v.is_null()) {
        simdjson::dom::array array;
        ok = v.get_array().get(array) == simdjson::SUCCESS;
        auto& table = s.workspaceTable.emplace();
        if (ok) {
          table.reserve(array.size());
          for (const auto element : array) {
            std::string_view path;
            if (!(ok = Stored::readString(element, path))) break;
            table.emplace_back(path);
          }
        }
      }
    } else if (key == "currentWorkspaceTag") {
      s.currentWorkspaceTag.reset();
      if (!v.is_null()) ok = Stored::readUInt16(v, s.currentWorkspaceTag.emplace());
    }
    if (!ok) return false;
  }
  if (claims && !claims->is_null()) {
    if (!readClaimColumns(*claims, s)) return false;
  } else if (!oldClaims || !readOldClaims(*oldClaims, s.keyedClaims)) {
    return false;
  }
  if (seen != 61) return false;
  out = std::move(s);
  return true;
}

}  // namespace oskel::engine
