#include "engine/sources/tokens/codex/codex_rollout_parser.h"

#include <algorithm>

#include "base/json.h"
#include "base/json_bytes.h"
#include "engine/core/tokens/codex_fast_line_parser.h"
#include "engine/core/tokens/codex_truncated_prefix.h"
#include "engine/core/tokens/token_usage_fast_json.h"
#include "engine/core/tokens/token_usage_timestamp.h"

namespace oskel::engine {
namespace {

using Fast = TokenUsageFastJSON;

constexpr std::string_view kTokenCount = "token_count";
constexpr std::string_view kUsage = "\"usage\"";
constexpr std::string_view kEventMsg = "\"event_msg\"";
constexpr std::string_view kTurnContext = "\"turn_context\"";
constexpr std::string_view kSessionMeta = "\"session_meta\"";
constexpr std::string_view kInterAgent = "\"inter_agent_communication_metadata\"";
// A decoded line is at most what the reader hands over; its nesting is bounded.
// A line may be one long string (a picture, a tool's output), which keeps
// about its own length: such a line is read up to the line limit, and one of
// empty arrays or numbers, which keeps fifteen times its text, is refused
// past a little more.
const base::JsonLimits kLineLimits{64 * 1024 * 1024, 64, 72 * 1024 * 1024};
// The count lines a prefix read keeps before it reads them.
constexpr std::size_t kMostHeldPrefixBytes = 4 * 1024 * 1024;

bool contains(std::string_view bytes, std::string_view marker) {
  return bytes.find(marker) != std::string_view::npos;
}

Fast::Range wholeLine(std::string_view bytes) {
  return Fast::Range{0,
                     static_cast<std::int32_t>(std::min<std::size_t>(bytes.size(), INT32_MAX - 1))};
}

// The first top-level "ordinal" whose value is a decimal integer.
std::optional<std::int64_t> ordinalOf(std::string_view bytes, const Fast::FieldIndex& index) {
  return CodexFastLineParser::integerField("ordinal", bytes, wholeLine(bytes), index);
}

struct Classification {
  std::optional<CodexFastLine> line;
  std::optional<std::int64_t> ordinal;
  std::optional<bool> validity;
  bool nonTokenEventMsg = false;
  // The line's own "type" is a text naming none of the kinds the parser
  // reads (a response item, a usage record, ...): nothing in it counts,
  // and it needs neither a decoded tree nor a search for markers.
  bool otherType = false;
};

bool readType(std::string_view type) {
  return type == "event_msg" || type == "turn_context" || type == "session_meta" ||
         type == "inter_agent_communication_metadata";
}

// The line's own "type", and for an "event_msg" its payload's "type", read
// from the line's first members while they are plain: keys and texts
// without escapes, numbers and literals, up to the payload's opening. Codex
// writes these first, so most lines are sorted without indexing the rest of
// them; a line that does not fit answers nothing and is indexed whole. What
// it answers is what the index would give: each member before is whole and
// well formed (the index sees exactly these names), and the types are ASCII
// (the index passes over a text that is not UTF-8).
struct QuickKinds {
  std::string_view type, payloadType;  // empty: not known
};

// (The steps answer through a reference rather than an optional view: a
// view handed back in pieces and read back whole stalls the processor, and
// this runs on every line.)
QuickKinds quickKinds(std::string_view b) {
  QuickKinds out;
  std::size_t i = 0;
  const auto blanks = [&] {
    while (i < b.size() && (b[i] == ' ' || b[i] == '\t' || b[i] == '\r' || b[i] == '\n')) ++i;
  };
  // A text at `i` without escapes; false (and no progress kept) otherwise.
  const auto text = [&](std::string_view& body) {
    if (i >= b.size() || b[i] != '"') return false;
    const char* end = base::JsonBytes::firstOf<'"', '\\'>(b.data() + i + 1, b.size() - i - 1);
    if (end == nullptr || *end != '"') return false;
    const auto close = static_cast<std::size_t>(end - b.data());
    body = b.substr(i + 1, close - i - 1);
    i = close + 1;
    return true;
  };
  const auto ascii = [](std::string_view t) {
    return std::all_of(t.begin(), t.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  // The key of the member at `i`, through its colon.
  const auto key = [&](std::string_view& k) {
    blanks();
    if (!text(k)) return false;
    blanks();
    if (i >= b.size() || b[i] != ':') return false;
    ++i;
    blanks();
    return true;
  };
  // A number or a literal at `i`, up to the byte after it.
  const auto scalar = [&] {
    const char c = b[i];
    if (const std::string_view word = c == 't'   ? "true"
                                      : c == 'f' ? "false"
                                      : c == 'n' ? "null"
                                                 : "";
        !word.empty()) {
      if (b.compare(i, word.size(), word) != 0) return false;
      i += word.size();
      return true;
    }
    const std::size_t from = i;
    while (i < b.size() && ((b[i] >= '0' && b[i] <= '9') || b[i] == '-' || b[i] == '+' ||
                            b[i] == '.' || b[i] == 'e' || b[i] == 'E'))
      ++i;
    return i > from;
  };
  blanks();
  if (i >= b.size() || b[i] != '{') return {};
  ++i;
  for (int member = 0; member < 16; ++member) {
    std::string_view k;
    if (!key(k) || i >= b.size()) return {};
    if (k == "payload") {
      if (out.type != "event_msg" || b[i] != '{') return {};
      ++i;
      std::string_view t;
      if (key(k) && k == "type" && text(t) && !t.empty() && ascii(t)) out.payloadType = t;
      return out;
    }
    const char c = b[i];
    if (c == '"') {
      std::string_view v;
      if (!text(v)) return {};
      if (k == "type") {
        if (!out.type.empty() || v.empty() || !ascii(v)) return {};
        out.type = v;
        if (v != "event_msg") return out;
      }
    } else if (c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n') {
      if (k == "type" || !scalar()) return {};
    } else {
      return {};  // a container before the payload: read the whole line
    }
    blanks();
    if (i >= b.size() || b[i] != ',') return {};
    ++i;
  }
  return {};
}

// A line whose first members already say that nothing in it counts: its
// own "type" names no kind the parser reads (a response item, a usage
// record, ...), or it is an "event_msg" whose payload is neither a count
// nor a turn's start. It needs neither an index nor a search for markers.
bool ruledOut(const QuickKinds& quick) {
  if (!quick.type.empty() && !readType(quick.type)) return true;
  return !quick.payloadType.empty() && quick.payloadType != "token_count" &&
         quick.payloadType != "task_started";
}

// The byte-level reading of a line that `ruledOut` let through.
Classification classify(std::string_view bytes, const TokenCalendar& calendar, bool withOrdinal) {
  Classification c;
  const Fast::FieldIndex index(bytes);
  c.line = CodexFastLineParser::parse(bytes, index);
  if (c.line) {
    if (withOrdinal) c.ordinal = ordinalOf(bytes, index);
    // A count and a turn's context carry the line's top-level "timestamp"
    // as read: it is not looked up again.
    const auto& value = c.line->value;
    if (std::holds_alternative<CodexSessionMetadata>(value)) {
      c.validity = true;
    } else if (const auto* count = std::get_if<CodexTokenCountRecord>(&value)) {
      c.validity = CodexFastLineParser::timestampNamesADay(count->timestamp, calendar);
    } else if (const auto* turn = std::get_if<CodexTurnContextMetadata>(&value)) {
      if (turn->timestamp)
        c.validity = CodexFastLineParser::timestampNamesADay(*turn->timestamp, calendar);
    } else {
      c.validity = CodexFastLineParser::timestampValidity(bytes, index, calendar);
    }
    return c;
  }
  const Fast::Range all = wholeLine(bytes);
  const auto type = Fast::extractString("type", bytes, all, 1, index);
  if (type && !readType(*type)) c.otherType = true;
  if (type != "event_msg") return c;
  const auto payload = Fast::extractObject("payload", bytes, all, 1, index);
  if (!payload) return c;
  const auto payloadType = Fast::extractString("type", bytes, *payload, 1, index);
  c.nonTokenEventMsg =
      payloadType && *payloadType != "token_count" && *payloadType != "task_started";
  return c;
}

const base::Json* member(const base::Json& object, std::string_view name) {
  return CodexFastLineParser::member(object, name);
}
std::optional<std::string> stringMember(const base::Json& object, std::string_view name) {
  return CodexFastLineParser::stringMember(object, name);
}
const base::Json* objectMember(const base::Json& object, std::string_view name) {
  return CodexFastLineParser::objectMember(object, name);
}

std::optional<std::string> turnIDOf(const base::Json& payload) {
  for (const base::Json* object : {&payload, objectMember(payload, "info")}) {
    if (!object) continue;
    for (std::string_view name : {"turn_id", "turnId", "id"}) {
      if (auto id = stringMember(*object, name)) return id;
    }
  }
  return std::nullopt;
}

// `notACount` is set by a count that is no request's, as the byte-level
// reader sets it: any value but an integer from 0 to 2^63 - 1. An absent
// count is 0.
std::optional<CodexTokenTotals> totalsOf(const base::Json* usage, bool& notACount) {
  if (!usage || !usage->is_object()) return std::nullopt;
  const auto get = [&](std::string_view name) -> std::optional<std::int64_t> {
    const base::Json* v = member(*usage, name);
    if (!v) return std::nullopt;
    const auto count = CodexFastLineParser::tokenCount(*v);
    if (!count) notACount = true;
    return count;
  };
  CodexTokenTotals t{
      get("input_tokens").value_or(0),
      std::max(get("cached_input_tokens").value_or(0), get("cache_read_input_tokens").value_or(0)),
      get("output_tokens").value_or(0), std::nullopt};
  if (const auto reasoning = get("reasoning_output_tokens"))
    t.reasoning = std::min(*reasoning, t.output);
  return t;
}

// A token count read from a decoded "event_msg" line.
std::optional<CodexTokenCountRecord> foundationTokenCount(const base::Json& object,
                                                          const std::string& tsText) {
  if (stringMember(object, "type") != "event_msg") return std::nullopt;
  const base::Json* payload = objectMember(object, "payload");
  if (!payload || stringMember(*payload, "type") != "token_count") return std::nullopt;
  const base::Json* info = objectMember(*payload, "info");
  CodexTokenCountRecord record;
  record.timestamp = tsText;
  const std::pair<const base::Json*, std::string_view> models[] = {
      {info, "model"}, {info, "model_name"}, {payload, "model"}, {&object, "model"}};
  for (const auto& [o, name] : models) {
    if (!o) continue;
    if ((record.model = CodexRolloutParser::sanitizedString(stringMember(*o, name)))) break;
  }
  record.turnID = turnIDOf(*payload);
  if (info) {
    bool notACount = false;
    record.last = totalsOf(objectMember(*info, "last_token_usage"), notACount);
    record.total = totalsOf(objectMember(*info, "total_token_usage"), notACount);
    if (notACount) return std::nullopt;
  }
  return record;
}

}  // namespace

void CodexRolloutParser::accept(const TokenUsageJsonl::Line& rawLine, CodexRolloutFileState& state,
                                const TokenCalendar& calendar, const HourlyDays& hourlyDays,
                                const CodexBaselineResolver& resolveBaseline) {
  const std::int64_t lineIndex = state.physicalLineIndex++;
  const std::string_view bytes = rawLine.bytes;
  if (bytes.empty()) return;
  if (rawLine.truncated) {
    acceptTruncated(rawLine, lineIndex, state, calendar, hourlyDays, resolveBaseline);
    return;
  }
  if (ruledOut(quickKinds(bytes))) return;
  const Classification c = classify(bytes, calendar, true);
  if (c.nonTokenEventMsg || c.otherType) return;
  if (c.line && c.validity) {
    if (*c.validity) {
      route(*c.line, lineIndex, c.ordinal, rawLine.endOffset, state, calendar, hourlyDays,
            resolveBaseline);
    } else if (std::holds_alternative<CodexTokenCountRecord>(c.line->value)) {
      ++state.droppedUsageLines;
    }
    return;
  }
  if (contains(bytes, kUsage)) {
    if (const auto decoded = base::parseJson(bytes, kLineLimits);
        decoded && decoded->is_object() && !decoded->contains("type")) {
      if (const auto usage = CodexFastLineParser::bareUsage(*decoded)) {
        handleBareUsage(usage->totals, usage->model, stringMember(*decoded, "timestamp"), state,
                        calendar, hourlyDays);
        return;
      }
    }
  }
  if (contains(bytes, kEventMsg) || contains(bytes, kTurnContext) ||
      contains(bytes, kSessionMeta) || contains(bytes, kInterAgent))
    fallbackDecode(bytes, lineIndex, rawLine.endOffset, state, calendar, hourlyDays,
                   resolveBaseline);
}

void CodexRolloutParser::acceptTruncated(const TokenUsageJsonl::Line& rawLine,
                                         std::int64_t lineIndex, CodexRolloutFileState& state,
                                         const TokenCalendar& calendar,
                                         const HourlyDays& hourlyDays,
                                         const CodexBaselineResolver& resolveBaseline) {
  const Fast::FieldIndex index(rawLine.bytes);
  const CodexTruncatedPrefix::LineProbe probe(rawLine.bytes, index);
  if (const auto turn = probe.turnContext(calendar); turn.isValid) {
    CodexTurnContextMetadata meta;
    meta.model = turn.model;
    route(CodexFastLine{meta}, lineIndex, std::nullopt, rawLine.endOffset, state, calendar,
          hourlyDays, resolveBaseline);
  }
  if (state.pendingSubagentLines) {
    if (const auto session = probe.sessionMetadata(); session.isSessionMetadata) {
      CodexSessionMetadata meta;
      meta.sessionId = session.sessionID;
      route(CodexFastLine{meta}, lineIndex, std::nullopt, rawLine.endOffset, state, calendar,
            hourlyDays, resolveBaseline);
    }
  }
  if (probe.mayCarryUsage() &&
      (contains(rawLine.bytes, kTokenCount) || contains(rawLine.bytes, kUsage)))
    ++state.droppedUsageLines;
}

void CodexRolloutParser::fallbackDecode(std::string_view bytes, std::int64_t lineIndex,
                                        std::int64_t endOffset, CodexRolloutFileState& state,
                                        const TokenCalendar& calendar, const HourlyDays& hourlyDays,
                                        const CodexBaselineResolver& resolveBaseline) {
  const auto decoded = base::parseJson(bytes, kLineLimits);
  if (!decoded || !decoded->is_object()) return;
  const base::Json& object = *decoded;
  const auto type = stringMember(object, "type");
  if (!type) return;
  std::optional<std::int64_t> ordinal;
  if (const base::Json* o = member(object, "ordinal"); o && o->is_number())
    ordinal = CodexFastLineParser::jsonInteger(*o);
  const auto routeLine = [&](CodexFastLine line) {
    route(line, lineIndex, ordinal, endOffset, state, calendar, hourlyDays, resolveBaseline);
  };

  if (*type == "session_meta") {
    if (auto meta = CodexFastLineParser::sessionMetadata(object)) routeLine(CodexFastLine{*meta});
    return;
  }
  const auto timestamp = stringMember(object, "timestamp");
  const base::Json* payload = objectMember(object, "payload");
  if (timestamp && CodexFastLineParser::timestampNamesADay(*timestamp, calendar)) {
    if (*type == "inter_agent_communication_metadata") {
      const base::Json* trigger = payload ? member(*payload, "trigger_turn") : nullptr;
      routeLine(CodexFastLine{CodexFastLine::InterAgentCommunication{
          trigger && trigger->is_boolean() && trigger->get<bool>()}});
    } else if (*type == "turn_context") {
      CodexTurnContextMetadata turn;
      turn.timestamp = timestamp;
      if (payload) {
        const base::Json* info = objectMember(*payload, "info");
        turn.model = CodexFastLineParser::turnContextModel(
            stringMember(*payload, "model"), stringMember(*payload, "model_name"),
            info ? stringMember(*info, "model") : std::nullopt,
            info ? stringMember(*info, "model_name") : std::nullopt);
        for (std::string_view name :
             {"cwd", "current_working_directory", "currentWorkingDirectory"}) {
          if ((turn.cwd = stringMember(*payload, name))) break;
        }
        turn.title = stringMember(*payload, "title");
        if (!turn.title) turn.title = stringMember(*payload, "name");
      }
      routeLine(CodexFastLine{turn});
    } else if (*type == "event_msg" && payload) {
      if (stringMember(*payload, "type") == "task_started") {
        routeLine(CodexFastLine{CodexFastLine::TaskStarted{turnIDOf(*payload)}});
      } else if (auto record = foundationTokenCount(object, *timestamp)) {
        routeLine(CodexFastLine{*record});
      }
    }
    return;
  }
  if (*type == "event_msg" && payload && stringMember(*payload, "type") == "token_count") {
    if (auto record = foundationTokenCount(object, timestamp.value_or("")))
      routeLine(CodexFastLine{*record});
  }
}

void CodexRolloutParser::route(const CodexFastLine& line, std::int64_t lineIndex,
                               std::optional<std::int64_t> ordinal, std::int64_t endOffset,
                               CodexRolloutFileState& state, const TokenCalendar& calendar,
                               const HourlyDays& hourlyDays,
                               const CodexBaselineResolver& resolveBaseline) {
  CodexBufferedLine buffered{lineIndex, ordinal, endOffset, line};
  if (state.pendingSubagentLines) {
    // The sub-agent classification is still open: hold everything.
    if (state.pendingSubagentLines->size() < kMaxBufferedLines) {
      state.pendingSubagentLines->push_back(std::move(buffered));
    } else {
      state.permanentlyIncomplete = true;
    }
    return;
  }
  dispatch(buffered, state, calendar, hourlyDays, resolveBaseline);
}

void CodexRolloutParser::dispatch(const CodexBufferedLine& buffered, CodexRolloutFileState& state,
                                  const TokenCalendar& calendar, const HourlyDays& hourlyDays,
                                  const CodexBaselineResolver& resolveBaseline) {
  const auto& value = buffered.line.value;
  if (const auto* meta = std::get_if<CodexSessionMetadata>(&value)) {
    handleSessionMetadata(*meta, state, resolveBaseline);
  } else if (const auto* turn = std::get_if<CodexTurnContextMetadata>(&value)) {
    applyTurnContext(*turn, state);
  } else if (const auto* task = std::get_if<CodexFastLine::TaskStarted>(&value)) {
    state.mutableParserFields().currentTurnID = task->turnID;
  } else if (const auto* count = std::get_if<CodexTokenCountRecord>(&value)) {
    handleTokenCount(*count, state, calendar, hourlyDays);
  }
  if (state.hasUnresolvedForkBaseline) {
    if (!state.bufferedUnresolvedForkLines) state.bufferedUnresolvedForkLines.emplace();
    if (state.bufferedUnresolvedForkLines->size() < kMaxBufferedLines) {
      state.bufferedUnresolvedForkLines->push_back(buffered);
    } else {
      state.permanentlyIncomplete = true;
    }
  }
}

void CodexRolloutParser::applyTurnContext(const CodexTurnContextMetadata& turn,
                                          CodexRolloutFileState& state) {
  if (turn.cwd) state.setUsageWorkspace(turn.cwd);
  std::optional<Instant> time;
  if (turn.timestamp) {
    time = TokenUsageTimestamp::parseNativeRFC3339(*turn.timestamp);
    if (!time) time = TokenUsageTimestamp::parseHistoricalISO(*turn.timestamp);
  }
  if (time && (!state.lastEventAt || *time > *state.lastEventAt)) state.lastEventAt = time;
  if (!turn.model) return;
  const auto next = sanitizedString(turn.model);
  const auto& current = state.parserFields().currentModel;
  const bool changed = next != current;
  if (changed && (current || state.usageRowIndex >= 1)) state.modelSpanUncertain = true;
  state.mutableParserFields().currentModel = next;
  if (time) state.recordModelObservation(*time, next);
}

std::optional<CodexTokenSnapshot> CodexRolloutParser::snapshot(const TokenUsageJsonl::Line& line,
                                                               const TokenCalendar& calendar) {
  if (line.bytes.empty() || line.truncated || ruledOut(quickKinds(line.bytes))) return std::nullopt;
  const Classification c = classify(line.bytes, calendar, false);
  if (c.otherType || c.nonTokenEventMsg) return std::nullopt;
  if (c.line) {
    const auto* record = std::get_if<CodexTokenCountRecord>(&c.line->value);
    if (c.validity == true && record && (record->last || record->total))
      return CodexTokenSnapshot{record->timestamp, record->last, record->total};
    return std::nullopt;
  }
  if (!contains(line.bytes, kEventMsg)) return std::nullopt;
  const auto decoded = base::parseJson(line.bytes, kLineLimits);
  if (!decoded) return std::nullopt;
  const auto timestamp = stringMember(*decoded, "timestamp");
  if (!timestamp || !CodexFastLineParser::timestampNamesADay(*timestamp, calendar))
    return std::nullopt;
  const auto record = foundationTokenCount(*decoded, *timestamp);
  if (!record || (!record->last && !record->total)) return std::nullopt;
  return CodexTokenSnapshot{record->timestamp, record->last, record->total};
}

std::optional<std::vector<CodexTokenSnapshot>> CodexRolloutParser::collectTokenSnapshots(
    const std::string& path, std::size_t maxSnapshots, const TokenCalendar& calendar) {
  std::vector<CodexTokenSnapshot> snapshots;
  bool overflow = false;
  TokenUsageJsonl::Options options;
  options.maxLineBytes = static_cast<std::int64_t>(kMaxSnapshotLineBytes);
  options.prefixBytes = static_cast<std::int64_t>(kMaxSnapshotLineBytes);
  options.shouldStop = [&](std::int64_t) { return overflow; };
  const auto progress =
      TokenUsageJsonl::scanBounded(path, options, [&](const TokenUsageJsonl::Line& line) {
        if (overflow) return;
        auto s = snapshot(line, calendar);
        if (!s) return;
        if (snapshots.size() >= maxSnapshots) {
          overflow = true;
          return;
        }
        snapshots.push_back(std::move(*s));
      });
  if (!progress || overflow) return std::nullopt;
  return snapshots;
}

std::optional<CodexRolloutParser::PrefixTotals> CodexRolloutParser::prefixTotals(
    const std::string& path, std::optional<std::int64_t> endOrdinalExclusive,
    std::optional<std::int64_t> endByteOffset, const TokenCalendar& calendar) {
  PrefixTotals out;
  bool sawMetadata = false;
  TokenUsageJsonl::Options options;
  options.maxLineBytes = static_cast<std::int64_t>(kMaxSnapshotLineBytes);
  options.prefixBytes = static_cast<std::int64_t>(kMaxSnapshotLineBytes);
  // One byte more, for a count that leaves out the last line feed.
  std::optional<std::int64_t> limit;
  if (endByteOffset) limit = std::clamp<std::int64_t>(*endByteOffset, 0, INT64_MAX - 1) + 1;
  options.maxBytesToRead = limit;
  const auto within = [&](std::optional<std::int64_t> ordinal, std::int64_t endOffset) {
    if (limit && endOffset > *limit) return false;
    return !ordinal || !endOrdinalExclusive || *ordinal < *endOrdinalExclusive;
  };
  // The metadata or count a line gives, when it lies within the prefix.
  const auto read = [&](std::string_view bytes,
                        std::int64_t endOffset) -> std::optional<CodexFastLine> {
    const Classification c = classify(bytes, calendar, true);
    if (c.otherType || c.nonTokenEventMsg) return std::nullopt;
    std::optional<CodexFastLine> parsed = c.line;
    std::optional<std::int64_t> ordinal = c.ordinal;
    if (!parsed && contains(bytes, kTokenCount)) {
      const auto decoded = base::parseJson(bytes, kLineLimits);
      if (!decoded || !decoded->is_object()) return std::nullopt;
      if (const base::Json* o = member(*decoded, "ordinal"); o && o->is_number())
        ordinal = CodexFastLineParser::jsonInteger(*o);
      if (auto record =
              foundationTokenCount(*decoded, stringMember(*decoded, "timestamp").value_or("")))
        parsed = CodexFastLine{std::move(*record)};
    }
    if (!parsed || !within(ordinal, endOffset)) return std::nullopt;
    return parsed;
  };
  const auto totalOf = [](const std::optional<CodexFastLine>& line) {
    const auto* count = line ? std::get_if<CodexTokenCountRecord>(&line->value) : nullptr;
    return count ? count->total : std::nullopt;
  };
  // Of the counts only the last one with a total matters. The lines whose
  // first members name a count are kept as they come and read last first
  // once a later line, the end, or a full store calls for it: usually only
  // the last of them is read. (Such a line is never session metadata.)
  struct Held {
    std::size_t at = 0, size = 0;
    std::int64_t endOffset = 0;
  };
  std::string heldBytes;
  std::vector<Held> held;
  const auto settleHeld = [&] {
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
      if (auto total =
              totalOf(read(std::string_view(heldBytes).substr(it->at, it->size), it->endOffset))) {
        out.lastTotal = total;
        break;
      }
    }
    held.clear();
    heldBytes.clear();
  };
  const auto progress =
      TokenUsageJsonl::scanBounded(path, options, [&](const TokenUsageJsonl::Line& line) {
        if (line.bytes.empty() || line.truncated) return;
        // Only session metadata and counts matter here: a turn's context or
        // start (which the index reads as what its first members say) is
        // passed over unread.
        const QuickKinds quick = quickKinds(line.bytes);
        if (ruledOut(quick) || quick.type == "turn_context" || quick.payloadType == "task_started")
          return;
        if (quick.payloadType == "token_count") {
          if (heldBytes.size() + line.bytes.size() > kMostHeldPrefixBytes) settleHeld();
          held.push_back(Held{heldBytes.size(), line.bytes.size(), line.endOffset});
          heldBytes.append(line.bytes);
          return;
        }
        const auto parsed = read(line.bytes, line.endOffset);
        if (!parsed) return;
        if (const auto* meta = std::get_if<CodexSessionMetadata>(&parsed->value)) {
          if (!sawMetadata) out.historyBase = meta->historyBase;
          sawMetadata = true;
        } else if (auto total = totalOf(parsed)) {
          out.lastTotal = total;
          held.clear();  // every kept count comes before this one
          heldBytes.clear();
        }
      });
  if (!progress) return std::nullopt;
  settleHeld();
  return out;
}

}  // namespace oskel::engine
