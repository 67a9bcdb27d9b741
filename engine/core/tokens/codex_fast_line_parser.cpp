/*
 * Turns one Codex transcript line into a typed record along two routes. parse() works on the raw
 * text: it reads the line's type, narrows to byte ranges such as the payload, and pulls fields
 * from them through the caller's field index. sessionMetadata() and bareUsage() take an already
 * decoded line and use the member helpers instead. Both routes share the trimming and path rules
 * and look up session fields in the same order, so a change to one concerns the other.
 */
#include "engine/core/tokens/codex_fast_line_parser.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "base/lowercase.h"
#include "base/utf8.h"
#include "engine/core/access/state_location.h"
#include "engine/core/tokens/token_usage_timestamp.h"

namespace oskel::engine {
namespace {

using Fast = TokenUsageFastJSON;
using Range = Fast::Range;

// Text of whitespace alone counts as absent, so callers trying several names move on to the next;
// " a " gives "a".
std::optional<std::string> trimmedNonEmpty(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  const auto t = base::trimWhitespaceAndNewlines(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

struct Reader {
  std::string_view line;
  const Fast::FieldIndex& index;

  std::optional<std::string> str(std::string_view name, Range in) const {
    return Fast::extractString(name, line, in, 1, index);
  }
  std::optional<std::string> strAllowingEmpty(std::string_view name, Range in) const {
    return Fast::extractStringAllowingEmpty(name, line, in, 1, index);
  }
  std::optional<Range> obj(std::string_view name, Range in) const {
    return Fast::extractObject(name, line, in, 1, index);
  }
  template <class... Names>
  std::optional<std::string> firstStr(Range in, Names... names) const {
    for (std::string_view name : {std::string_view(names)...}) {
      if (auto v = str(name, in)) return v;
    }
    return std::nullopt;
  }
};

std::optional<std::string> turnID(const Reader& r, Range object) {
  if (auto id = r.firstStr(object, "turn_id", "turnId", "id")) return id;
  if (auto info = r.obj("info", object)) return r.firstStr(*info, "turn_id", "turnId", "id");
  return std::nullopt;
}

// Differs from firstStr() in that a blank value does not end the search: a forked_from_id of
// spaces still lets parent_session_id answer.
std::optional<std::string> forkParentId(const Reader& r, Range payload) {
  for (std::string_view name :
       {"forked_from_id", "forkedFromId", "parent_session_id", "parentSessionId"}) {
    if (auto v = trimmedNonEmpty(r.str(name, payload))) return v;
  }
  return std::nullopt;
}

// A base without a thread id is dropped whole, while either end may be absent by itself. The ends
// are read without the count flag, so 12.5 is taken as 12.
std::optional<CodexHistoryBase> historyBaseOf(const Reader& r, Range payload) {
  const auto base = r.obj("history_base", payload);
  if (!base) return std::nullopt;
  auto thread = trimmedNonEmpty(r.str("thread_id", *base));
  if (!thread) return std::nullopt;
  CodexHistoryBase out{std::move(*thread), std::nullopt, std::nullopt};
  out.endOrdinalExclusive =
      CodexFastLineParser::integerField("end_ordinal_exclusive", r.line, *base, r.index);
  out.endByteOffset = CodexFastLineParser::integerField("end_byte_offset", r.line, *base, r.index);
  return out;
}

// A string source decides alone, ignoring case and outer whitespace. A source object counts when
// its subagent member is a string, even an empty one, or an object; null or a number there means
// no.
bool isSubagentThread(const Reader& r, Range payload) {
  if (auto source = r.str("source", payload)) {
    return base::lowercased(base::trimWhitespaceAndNewlines(*source)) == "subagent";
  }
  if (auto source = r.obj("source", payload))
    return r.strAllowingEmpty("subagent", *source) || r.obj("subagent", *source);
  return false;
}

std::string homeFolder() {
  const char* home = std::getenv("HOME");
  return home ? home : "";
}

}  // namespace

// Hands extractField() a reader that parses the integer at the value's start. Without notACount
// the reading is lenient: 12.5 gives 12, 1e3 gives 1 and -3 gives -3. With it, those are refused
// and the flag is raised. The flag is never cleared here, so one flag can collect the outcome of
// several calls.
std::optional<std::int64_t> CodexFastLineParser::integerField(std::string_view name,
                                                              std::string_view line, Range range,
                                                              const Fast::FieldIndex& index,
                                                              bool* notACount) {
  // Whether a member `name` holds a value that is no count.
  bool noCount = false;
  const auto reader = [&](std::int32_t start) -> std::optional<std::int64_t> {
    std::int32_t p = start;
    const std::int32_t end =
        std::min<std::int32_t>(range.upper, static_cast<std::int32_t>(line.size()));
    bool negative = false;
    if (p < end && line[static_cast<std::size_t>(p)] == '-') {
      negative = true;
      ++p;
    }
    if (p >= end || line[static_cast<std::size_t>(p)] < '0' ||
        line[static_cast<std::size_t>(p)] > '9') {
      noCount = true;  // a string, a Boolean, null, an array or an object
      return std::nullopt;
    }
    std::int64_t value = 0;
    while (p < end && line[static_cast<std::size_t>(p)] >= '0' &&
           line[static_cast<std::size_t>(p)] <= '9') {
      // Digits are summed as a positive number, so 9223372036854775808 overflows on its last digit
      // with or without a minus sign. In return, the negation below cannot overflow.
      if (__builtin_mul_overflow(value, 10, &value) ||
          __builtin_add_overflow(value, line[static_cast<std::size_t>(p)] - '0', &value)) {
        noCount = true;
        return std::nullopt;
      }
      ++p;
    }
    if (notACount &&
        ((negative && value != 0) || (p < end && (line[static_cast<std::size_t>(p)] == '.' ||
                                                  line[static_cast<std::size_t>(p)] == 'e' ||
                                                  line[static_cast<std::size_t>(p)] == 'E')))) {
      noCount = true;
      return std::nullopt;
    }
    return negative ? -value : value;
  };
  auto value = Fast::extractField<std::int64_t>(name, line, range, 1, index, reader);
  if (!value && noCount && notACount) *notACount = true;
  return value;
}

// A missing usage object gives nothing, whereas a present one gives zeros for the input, cached
// and output counts it lacks.
std::optional<CodexTokenTotals> CodexFastLineParser::totals(std::string_view line,
                                                            const std::optional<Range>& usage,
                                                            const Fast::FieldIndex& index,
                                                            bool* notACount) {
  if (!usage) return std::nullopt;
  const auto get = [&](std::string_view name) {
    return integerField(name, line, *usage, index, notACount);
  };
  CodexTokenTotals t;
  t.input = std::max<std::int64_t>(0, get("input_tokens").value_or(0));
  // The larger of the two names is taken, not their sum: 40 and 30 give 40. Both are read, so a
  // bad count under either raises the flag.
  t.cached = std::max<std::int64_t>(0, std::max(get("cached_input_tokens").value_or(0),
                                                get("cache_read_input_tokens").value_or(0)));
  t.output = std::max<std::int64_t>(0, get("output_tokens").value_or(0));
  // Capped by the output, which must therefore be set first: output 50 with reasoning 70 gives 50.
  // Unlike the other counts, an absent one stays absent instead of becoming 0.
  if (const auto reasoning = get("reasoning_output_tokens"))
    t.reasoning = std::min(std::max<std::int64_t>(0, *reasoning), t.output);
  return t;
}

std::optional<std::string> CodexFastLineParser::turnContextModel(
    const std::optional<std::string>& a, const std::optional<std::string>& b,
    const std::optional<std::string>& c, const std::optional<std::string>& d) {
  for (const auto* s : {&a, &b, &c, &d}) {
    if (auto t = trimmedNonEmpty(*s)) return t;
  }
  return std::nullopt;
}

std::optional<std::string> CodexFastLineParser::normalizedProjectPath(
    const std::optional<std::string>& path, const std::string& home) {
  auto trimmed = trimmedNonEmpty(path);
  if (!trimmed) return std::nullopt;
  std::string p = *trimmed;
  // Expands a bare ~ or a leading ~/ and leaves other forms such as ~user alone. substr(1) keeps
  // the slash: home /home/u and ~/p give /home/u/p.
  if (p == "~" || p.rfind("~/", 0) == 0) p = home + p.substr(1);
  if (!WindowsPaths::isAbsolute(p)) return std::nullopt;
  // Trailing slashes go, so that /a/b/ and /a/b are one project; the size check keeps the root /
  // from becoming empty.
  p = standardizedPath(p);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// Three answers: absent when the line has no timestamp to judge, false when it has one that names
// no day, and true otherwise.
std::optional<bool> CodexFastLineParser::timestampValidity(std::string_view line,
                                                           const Fast::FieldIndex& index,
                                                           const TokenCalendar& calendar) {
  if (line.empty()) return std::nullopt;
  const Reader r{line, index};
  const auto stamp = r.str("timestamp", Range{0, static_cast<std::int32_t>(line.size())});
  if (!stamp) return std::nullopt;
  return timestampNamesADay(*stamp, calendar);
}

// The day key is tried first, then the two date parsers in turn. A parsed date is not enough by
// itself: the calendar must also give fields for it.
bool CodexFastLineParser::timestampNamesADay(std::string_view stamp,
                                             const TokenCalendar& calendar) {
  if (TokenUsageTimestamp::dayKeyFromTimestamp(stamp, calendar)) return true;
  auto date = TokenUsageTimestamp::parseNativeRFC3339(stamp);
  if (!date) date = TokenUsageTimestamp::parseHistoricalISO(stamp);
  return date && calendar.fields(*date).has_value();
}

// The type decides what is required. session_meta and turn_context lines give a record even
// without a payload; the other known types need one, and an unknown or missing type gives nothing.
std::optional<CodexFastLine> CodexFastLineParser::parse(std::string_view line,
                                                        const Fast::FieldIndex& index) {
  if (line.empty()) return std::nullopt;
  const Reader r{line, index};
  // Ranges use 32-bit offsets, so an overlong line is cut short instead of wrapping to a negative
  // length.
  const Range all{0, static_cast<std::int32_t>(std::min<std::size_t>(line.size(), INT32_MAX - 1))};
  const auto type = r.str("type", all);
  if (!type) return std::nullopt;
  const auto payload = r.obj("payload", all);

  if (*type == "session_meta") {
    CodexSessionMetadata meta;
    // The name id is tried on the payload and then on the line before any session_id spelling: a
    // line with id a whose payload has session_id b gives a. With none of them, the record goes
    // out without an id.
    if (payload) meta.sessionId = r.str("id", *payload);
    if (!meta.sessionId) meta.sessionId = r.str("id", all);
    if (!meta.sessionId && payload)
      meta.sessionId = r.firstStr(*payload, "session_id", "sessionId");
    if (!meta.sessionId) meta.sessionId = r.firstStr(all, "session_id", "sessionId");
    if (payload) {
      meta.forkedFromId = forkParentId(r, *payload);
      meta.forkTimestamp = r.str("timestamp", *payload);
      if (!meta.forkTimestamp) meta.forkTimestamp = r.str("timestamp", all);
      meta.projectPath = normalizedProjectPath(r.str("cwd", *payload), homeFolder());
      meta.isSubagentThread = isSubagentThread(r, *payload);
      meta.subagentHistoryStartOrdinal =
          integerField("subagent_history_start_ordinal", line, *payload, index);
      meta.historyBase = historyBaseOf(r, *payload);
    } else {
      meta.forkTimestamp = r.str("timestamp", all);
    }
    return CodexFastLine{meta};
  }
  if (*type == "turn_context") {
    CodexTurnContextMetadata turn;
    turn.timestamp = r.str("timestamp", all);
    if (payload) {
      const auto info = r.obj("info", *payload);
      turn.model = turnContextModel(r.strAllowingEmpty("model", *payload),
                                    r.strAllowingEmpty("model_name", *payload),
                                    info ? r.strAllowingEmpty("model", *info) : std::nullopt,
                                    info ? r.strAllowingEmpty("model_name", *info) : std::nullopt);
      // Kept as written, unlike the session's project path, which is normalized.
      turn.cwd =
          r.firstStr(*payload, "cwd", "current_working_directory", "currentWorkingDirectory");
      turn.title = r.firstStr(*payload, "title", "name");
    }
    return CodexFastLine{turn};
  }
  if (*type == "inter_agent_communication_metadata") {
    if (!payload) return std::nullopt;
    const auto trigger =
        Fast::extractField<bool>("trigger_turn", line, *payload, 1, index, [&](std::int32_t start) {
          std::int32_t pos = start;
          return Fast::parseBool(line, pos, payload->upper);
        });
    // Tests for presence, not truth: a trigger of false still makes a record.
    if (!trigger) return std::nullopt;
    return CodexFastLine{CodexFastLine::InterAgentCommunication{*trigger}};
  }
  if (*type == "event_msg") {
    if (!payload) return std::nullopt;
    const auto payloadType = r.str("type", *payload);
    // An absent payload type equals neither name and leaves at the second check. A started task is
    // reported even without a turn id.
    if (payloadType == "task_started")
      return CodexFastLine{CodexFastLine::TaskStarted{turnID(r, *payload)}};
    if (payloadType != "token_count") return std::nullopt;
    const auto stamp = r.str("timestamp", all);
    const auto info = r.obj("info", *payload);
    if (!stamp || !info) return std::nullopt;
    CodexTokenCountRecord record;
    record.timestamp = *stamp;
    // The usage info is asked first, then the payload, then the line; a turn_context line asks its
    // payload before info.
    record.model = turnContextModel(r.str("model", *info), r.str("model_name", *info),
                                    r.str("model", *payload), r.str("model", all));
    bool notACount = false;
    record.total = totals(line, r.obj("total_token_usage", *info), index, &notACount);
    record.last = totals(line, r.obj("last_token_usage", *info), index, &notACount);
    // Read as 0 or by its leading digits, such a count would set the file's
    // running totals apart from every later record's; refused, the record
    // is as if not written.
    if (notACount) return std::nullopt;
    record.turnID = turnID(r, *payload);
    return CodexFastLine{record};
  }
  return std::nullopt;
}

// Points into object, so the result is valid only while that object lives unchanged. Null stands
// for both a missing member and an object that is none.
const base::Json* CodexFastLineParser::member(const base::Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> CodexFastLineParser::stringMember(const base::Json& object,
                                                             std::string_view name) {
  const base::Json* v = member(object, name);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

const base::Json* CodexFastLineParser::objectMember(const base::Json& object,
                                                    std::string_view name) {
  const base::Json* v = member(object, name);
  return v && v->is_object() ? v : nullptr;
}

// Unsigned values go first because is_number_integer() accepts them too, which would let one above
// INT64_MAX through. Negative integers pass here and are refused by tokenCount(); floats, even
// 12.0, do not pass.
bool CodexFastLineParser::isCount(const base::Json& value) {
  if (value.is_number_unsigned())
    return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX);
  return value.is_number_integer();
}

std::optional<std::int64_t> CodexFastLineParser::tokenCount(const base::Json& value) {
  if (!isCount(value)) return std::nullopt;
  const auto count = *jsonInteger(value);
  if (count < 0) return std::nullopt;
  return count;
}

std::optional<std::int64_t> CodexFastLineParser::jsonInteger(const base::Json& value) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    return v > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (std::isnan(d)) return std::nullopt;
    // Converting a double outside the 64-bit range is undefined, so the bounds sit a little inside
    // it, below 2^63 (about 9.223e18). They also catch the infinities; NaN fails both comparisons
    // and has to be dropped beforehand. Between the bounds the fraction is cut off: 12.9 gives 12.
    if (d >= 9.2e18) return INT64_MAX;
    if (d <= -9.2e18) return INT64_MIN;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

std::optional<CodexSessionMetadata> CodexFastLineParser::sessionMetadata(const base::Json& line) {
  if (stringMember(line, "type") != "session_meta") return std::nullopt;
  // Takes the place of a missing payload, so that payload lookups find nothing and the line's own
  // members get their turn.
  static const base::Json kEmpty = base::Json::object();
  const base::Json* payloadPtr = objectMember(line, "payload");
  const base::Json& payload = payloadPtr ? *payloadPtr : kEmpty;
  CodexSessionMetadata meta;
  const std::pair<const base::Json*, std::string_view> candidates[] = {
      {&payload, "id"},        {&line, "id"},         {&payload, "session_id"},
      {&payload, "sessionId"}, {&line, "session_id"}, {&line, "sessionId"}};
  for (const auto& [object, name] : candidates) {
    // Assigns and tests at once: the loop ends at the first string found, even an empty one.
    if ((meta.sessionId = stringMember(*object, name))) break;
  }
  for (std::string_view name :
       {"forked_from_id", "forkedFromId", "parent_session_id", "parentSessionId"}) {
    if (auto v = trimmedNonEmpty(stringMember(payload, name))) {
      meta.forkedFromId = v;
      break;
    }
  }
  meta.forkTimestamp = stringMember(payload, "timestamp");
  if (!meta.forkTimestamp) meta.forkTimestamp = stringMember(line, "timestamp");
  if (const auto cwd = stringMember(payload, "cwd"))
    meta.projectPath = normalizedProjectPath(cwd, homeFolder());
  if (const auto source = stringMember(payload, "source")) {
    meta.isSubagentThread =
        base::lowercased(base::trimWhitespaceAndNewlines(*source)) == "subagent";
  } else if (const base::Json* sourceObject = objectMember(payload, "source")) {
    const base::Json* sub = member(*sourceObject, "subagent");
    meta.isSubagentThread = sub && (sub->is_string() || sub->is_object());
  }
  if (const base::Json* ordinal = member(payload, "subagent_history_start_ordinal"))
    meta.subagentHistoryStartOrdinal = jsonInteger(*ordinal);
  if (const base::Json* historyBase = objectMember(payload, "history_base")) {
    if (auto thread = trimmedNonEmpty(stringMember(*historyBase, "thread_id"))) {
      const auto integer = [&](std::string_view name) -> std::optional<std::int64_t> {
        const base::Json* v = member(*historyBase, name);
        return v && v->is_number() ? jsonInteger(*v) : std::nullopt;
      };
      meta.historyBase = CodexHistoryBase{std::move(*thread), integer("end_ordinal_exclusive"),
                                          integer("end_byte_offset")};
    }
  }
  return meta;
}

std::optional<CodexFastLineParser::BareUsage> CodexFastLineParser::bareUsage(
    const base::Json& line) {
  // The line's own usage wins, then that of data, result and response in turn; an outer object
  // without a usage object lets the next one answer.
  const base::Json* usage = objectMember(line, "usage");
  for (std::string_view outer : {"data", "result", "response"}) {
    if (usage) break;
    if (const base::Json* o = objectMember(line, outer)) usage = objectMember(*o, "usage");
  }
  if (!usage) return std::nullopt;
  bool notACount = false;
  const auto count =
      [&](std::initializer_list<std::string_view> keys) -> std::optional<std::int64_t> {
    for (auto key : keys) {
      const base::Json* v = member(*usage, key);
      // A value that is no number passes the turn to the next name, but the first number settles
      // it and later names go unchecked. Negative numbers become 0.
      if (!v || !v->is_number()) continue;
      if (!isCount(*v)) notACount = true;
      return std::max<std::int64_t>(0, jsonInteger(*v).value_or(0));
    }
    return std::nullopt;
  };
  const auto input = count({"input_tokens", "prompt_tokens", "input"});
  const auto output = count({"output_tokens", "completion_tokens", "output"});
  // Both sides are needed: input alone is not accepted, while the cached count may be missing.
  if (!input || !output) return std::nullopt;
  const std::int64_t cached =
      count({"cached_input_tokens", "cache_read_input_tokens", "cached_tokens"}).value_or(0);
  // A count beyond 64 bits, or with a fraction or an exponent, is no
  // request's: the usage is refused whole.
  if (notACount) return std::nullopt;
  // The input is taken to include the cached part: input 100 with cached 30 is stored as 70 and
  // 30. With cached 120 the difference is -20 and is stored as 0.
  const std::int64_t uncached = *input - cached;  // both at least 0: cannot overflow
  if (uncached <= 0 && *output <= 0 && cached <= 0) return std::nullopt;
  BareUsage out{
      CodexTokenTotals{std::max<std::int64_t>(0, uncached), cached, *output, std::nullopt},
      std::nullopt};
  // A blank model falls back to model_name. The line is asked first, then data; models under
  // result and response are not read.
  const auto modelOf = [&](const base::Json& object) -> std::optional<std::string> {
    if (auto m = trimmedNonEmpty(stringMember(object, "model"))) return m;
    return trimmedNonEmpty(stringMember(object, "model_name"));
  };
  out.model = modelOf(line);
  if (!out.model) {
    if (const base::Json* data = objectMember(line, "data")) out.model = modelOf(*data);
  }
  return out;
}

}  // namespace oskel::engine
