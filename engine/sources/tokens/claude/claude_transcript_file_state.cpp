#include "engine/sources/tokens/claude/claude_transcript_file_state.h"

#include <algorithm>
#include <cmath>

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
  if (!path || path->empty() || path->front() != '/') {
    currentWorkspaceTag = 0;
    return;
  }
  if (!workspaceTable) workspaceTable.emplace();
  auto it = std::find(workspaceTable->begin(), workspaceTable->end(), *path);
  if (it != workspaceTable->end()) {
    currentWorkspaceTag = static_cast<std::uint16_t>(it - workspaceTable->begin() + 1);
  } else if (workspaceTable->size() >= kMaxWorkspaces) {
    currentWorkspaceTag = 0;
  } else {
    workspaceTable->push_back(*path);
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
  if (line.bytes.find(kCwd) != std::string_view::npos) {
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

}  // namespace oskel::engine
