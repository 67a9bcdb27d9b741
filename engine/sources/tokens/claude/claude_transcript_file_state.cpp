#include "engine/sources/tokens/claude/claude_transcript_file_state.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "base/json_writer.h"

#include "engine/core/access/state_location.h"
#include "engine/core/tokens/hourly_output_builder.h"
#include "engine/core/tokens/token_symbols.h"

namespace oskel::engine {
namespace {

constexpr std::string_view kCwd = R"("cwd")";

std::optional<std::int64_t> given(const ClaudeCompactEvent& e, std::uint8_t bit, std::int64_t value) {
  return e.has(bit) ? std::optional<std::int64_t>(value) : std::nullopt;
}

bool countsValid(const TokenFieldTotals& t) {
  if (t.eventCount < 0) return false;
  for (std::size_t i = 0; i < 5; ++i) {
    if (t.presentPerField[i] < 0 || t.absentPerField[i] < 0 || t.presentPerField[i] + t.absentPerField[i] != t.eventCount)
      return false;
  }
  return true;
}

bool eventValid(const ClaudeCompactEvent& e, std::size_t workspaces) {
  return e.inputValue >= 0 && e.cacheReadValue >= 0 && e.cacheCreateValue >= 0 && e.cacheCreate1hValue >= 0 &&
         e.outputValue >= 0 && e.workspaceTag <= workspaces;
}

}  // namespace

void ClaudeUnkeyedBucket::add(const ClaudeCompactEvent& e) {
  totals.add(given(e, ClaudeCompactEvent::kInput, e.inputValue), given(e, ClaudeCompactEvent::kOutput, e.outputValue),
             given(e, ClaudeCompactEvent::kCacheRead, e.cacheReadValue),
             given(e, ClaudeCompactEvent::kCacheCreate, e.cacheCreateValue),
             given(e, ClaudeCompactEvent::kCacheCreate1h, e.cacheCreate1hValue), e.recordedTokens().total);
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
  return JsonObjectWriter().field("sessionID", v.sessionID).field("dayKey", v.dayKey).optional("model", v.model).take();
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

void ClaudeTranscriptFileState::recordEdit(ClaudeContribEdit edit) {
  if (!contribLog) return;
  if (contribLog->size() >= kMaxContribEdits) {
    contribLog.reset();  // the owner then recounts the whole file
    return;
  }
  contribLog->push_back(std::move(edit));
}

void ClaudeTranscriptFileState::accept(const TokenUsageJsonl::Line& line, const TokenCalendar& calendar,
                                       const std::string& fallbackSessionID,
                                       const std::optional<std::set<std::string>>& hourlyDays) {
  if (line.truncated) {
    if (ClaudeTranscriptParser::mayCarryUsage(line.bytes)) ++droppedUsageLines;
    return;
  }
  static const ClaudeLineNeedle cwd(kCwd);
  if (cwd.in(line.bytes)) {
    thread_local simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(line.bytes.data(), line.bytes.size(), true).get(root) == simdjson::SUCCESS) {
      const ClaudeJSONObject top(root);
      if (auto cwd = top["cwd"]) {
        std::optional<std::string> path;
        if (cwd->is_string()) path = std::string(cwd->get_string().value_unsafe());
        setWorkspace(path);
      }
    }
  }
  const auto event = ClaudeTranscriptParser::event(line.bytes, fallbackSessionID, calendar);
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
    it = unkeyedBuckets.emplace(bucketKey, ClaudeUnkeyedBucket{TokenFieldTotals{}, compact.timestamp}).first;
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
  if (resumeState && (resumeState->lineStartOffset != committedOffset || resumeState->offset > stored.size))
    return false;
  const std::size_t workspaces = workspaceTable ? workspaceTable->size() : 0;
  if (workspaces > kMaxWorkspaces || currentWorkspaceTag.value_or(0) > workspaces) return false;
  if (keyedClaims.count() > kMaxKeyedClaims || unkeyedBuckets.size() > kMaxUnkeyedBuckets) return false;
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
      .raw("keyedClaims", toJson(v.keyedClaims))
      .raw("unkeyedBuckets", std::move(buckets))
      .field("droppedUsageLines", v.droppedUsageLines)
      .field("permanentlyIncomplete", v.permanentlyIncomplete)
      .field("caughtUp", v.caughtUp)
      .optional("timeZoneIdentifier", v.timeZoneIdentifier)
      .optional("workspaceTable", v.workspaceTable);
  if (v.currentWorkspaceTag) w.field("currentWorkspaceTag", static_cast<std::int64_t>(*v.currentWorkspaceTag));
  return w.take();
}

void fromJson(const Json& j, ClaudeTranscriptFileState& out) {
  JsonObjectReader r(j, "a Claude transcript state");
  ClaudeTranscriptFileState s;
  r.optional("signature", s.signature);
  r.required("committedOffset", s.committedOffset);
  r.optional("resumeState", s.resumeState);
  r.required("keyedClaims", s.keyedClaims);
  const Json& buckets = r.requireValue("unkeyedBuckets");
  if (!buckets.is_array() || buckets.size() % 2 != 0) base::throwDecode("unkeyedBuckets: not key-value pairs");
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

void appendEvent(TokenJsonAppender& out, const ClaudeCompactEvent& e) {
  static const std::string kEmpty;
  auto& symbols = TokenSymbols::identifiers();
  const std::string* day = &kEmpty;
  const std::string* session = &kEmpty;
  const std::string* model = nullptr;
  std::lock_guard guard(symbols.lock());
  if (const auto* s = symbols.resolveLocked(e.dayKeySymbol)) day = s->get();
  if (const auto* s = symbols.resolveLocked(e.sessionIdSymbol)) session = s->get();
  if (e.modelSymbol != 0) {
    const auto* s = symbols.resolveLocked(e.modelSymbol);
    model = s ? s->get() : &kEmpty;
  }
  out.beginObject();
  out.key("dayKey");
  out.value(std::string_view(*day));
  out.key("timestamp");
  out.value(e.timestamp.sinceReference);
  out.key("sessionId");
  out.value(std::string_view(*session));
  if (model) {
    out.key("model");
    out.value(std::string_view(*model));
  }
  out.key("isSidechain");
  out.value(e.has(ClaudeCompactEvent::kSidechain));
  const auto count = [&](std::string_view name, std::uint8_t bit, std::int64_t value) {
    if (!e.has(bit)) return;
    out.key(name);
    out.value(value);
  };
  count("input", ClaudeCompactEvent::kInput, e.inputValue);
  count("cacheRead", ClaudeCompactEvent::kCacheRead, e.cacheReadValue);
  count("cacheCreate", ClaudeCompactEvent::kCacheCreate, e.cacheCreateValue);
  count("cacheCreate1h", ClaudeCompactEvent::kCacheCreate1h, e.cacheCreate1hValue);
  count("output", ClaudeCompactEvent::kOutput, e.outputValue);
  if (e.workspaceTag != 0) {
    out.key("workspaceTag");
    out.value(static_cast<std::int64_t>(e.workspaceTag));
  }
  out.endObject();
}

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
  std::int64_t* const slots[] = {&e.inputValue, &e.cacheReadValue, &e.cacheCreateValue, &e.cacheCreate1hValue,
                                 &e.outputValue};
  constexpr std::string_view kCounts[] = {"input", "cacheRead", "cacheCreate", "cacheCreate1h", "output"};
  constexpr std::uint8_t kBits[] = {ClaudeCompactEvent::kInput, ClaudeCompactEvent::kCacheRead,
                                    ClaudeCompactEvent::kCacheCreate, ClaudeCompactEvent::kCacheCreate1h,
                                    ClaudeCompactEvent::kOutput};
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
      ok = readOptional(field.value, hasModel, [&](auto value) { return Stored::readString(value, model); });
    } else if (key == "workspaceTag") {
      bool given = false;
      ok = readOptional(field.value, given, [&](auto value) { return Stored::readUInt16(value, tag); });
      if (!given) tag = 0;
    } else {
      for (std::size_t i = 0; i < 5; ++i) {
        if (key != kCounts[i]) continue;
        bool given = false;
        ok = readOptional(field.value, given, [&](auto value) { return Stored::readInt64(value, *slots[i]); });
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
  e.presence = static_cast<std::uint8_t>(present | (sidechain ? ClaudeCompactEvent::kSidechain : 0));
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
      ok = readOptional(field.value, hasModel, [&](auto value) { return Stored::readString(value, model); });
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

}  // namespace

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
  out.key("keyedClaims");
  out.beginArray();
  keyedClaims.forEach([&](const TokenClaimHash& hash, const ClaudeCompactEvent& event) {
    Stored::append(out, hash);
    appendEvent(out, event);
  });
  out.endArray();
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

bool ClaudeTranscriptFileState::readStored(simdjson::dom::element value, ClaudeTranscriptFileState& out) {
  simdjson::dom::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS) return false;
  ClaudeTranscriptFileState s;
  unsigned seen = 0;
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
      if (!v.is_null()) ok = Stored::readThroughTree(v, s.resumeState.emplace());
    } else if (key == "keyedClaims") {
      seen |= 2;
      simdjson::dom::array array;
      ok = v.get_array().get(array) == simdjson::SUCCESS && array.size() % 2 == 0;
      if (ok) {
        // A stored state is mostly read to be counted, not changed: it
        // starts in the settled form.
        std::vector<std::pair<TokenClaimHash, ClaudeCompactEvent>> pairs;
        pairs.reserve(array.size() / 2);
        InternedTexts interned;
        for (auto it = array.begin(); ok && it != array.end(); ++it) {
          auto& pair = pairs.emplace_back();
          ok = Stored::read(*it, pair.first) && readEvent(*++it, pair.second, interned);
        }
        if (ok) s.keyedClaims = SettledMap<ClaudeCompactEvent>::settled(std::move(pairs));
      }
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
  if (seen != 63) return false;
  out = std::move(s);
  return true;
}

}  // namespace oskel::engine
