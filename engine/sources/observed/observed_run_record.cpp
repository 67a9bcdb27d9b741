/*
 * Turns the bytes of one file into a checked record or a single refusal, and builds the text keys
 * that identify a run. Decoding parses the JSON under a depth limit, checks the type of the known
 * members, then validates the required ones in a fixed order where the first failure decides the
 * refusal. Faulty optional values of the right type are mostly dropped, leaving the record
 * accepted. Type errors travel as a private exception that is caught in `decode`. Names and enum
 * values are converted through tables whose order has to match the enums.
 */
#include "engine/sources/observed/observed_run_record.h"

#include <utf8proc.h>

#include <array>
#include <cstdio>

#include "base/hash.h"
#include "base/internet_date_time.h"
#include "base/json.h"
#include "base/utf8.h"
#include "engine/core/access/state_location.h"

namespace oskel::engine {
namespace {

using Record = ObservedRunRecord;
using base::Json;

// Returns the enum value equal to the index of the matching name: "waiting" sits at index 1 of
// kPhases and gives Phase::waiting. The match is exact and case-sensitive, so "Running" finds
// nothing.
template <class E, std::size_t N>
std::optional<E> parseNamed(std::string_view text, const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

// Each table follows the declaration order of its enum, because both directions convert by index.
// Adding or moving an enumerator without the same change here would silently map to wrong names.
constexpr std::array<std::string_view, 8> kRejections{
    "undecodable", "wrongSchema", "unknownSource", "missingField",
    "badPhase",    "badSequence", "badOwner",      "futureObservedAt"};
constexpr std::array<std::string_view, 3> kSources{"opencode", "pipeline", "devin"};
constexpr std::array<std::string_view, 3> kPhases{"running", "waiting", "finished"};
constexpr std::array<std::string_view, 4> kOutcomes{"finished", "failed", "cancelled",
                                                    "processExited"};
constexpr std::array<std::string_view, 5> kWaitingReasons{"approval", "input", "retry", "rateLimit",
                                                          "other"};

// A wrong JSON type anywhere makes the whole file undecodable.
struct Undecodable {};

// The JSON types a member can be required to have; `field` holds the exact rule for each.
enum class Type { string, integer, object, boolean };

// The member when present and not null, checked for its type.
const Json* field(const Json& object, const char* key, Type type) {
  // Absent and null look the same to callers. The returned pointer refers into `object` and is
  // valid only as long as that lives.
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  const Json& v = *it;
  bool ok = false;
  switch (type) {
    case Type::string:
      // The limit counts bytes before trimming: 4096 pass and 4097 throw, even if the excess is
      // only spaces.
      ok = v.is_string() &&
           v.get_ref<const std::string&>().size() <= ObservedRunCodec::kMaxTextBytes;
      break;
    case Type::integer:
      // Values above INT64_MAX are refused here, since reading them as a signed 64-bit number
      // would change them. A number with a fraction such as 1.5 is not an integer and throws as
      // well.
      ok = v.is_number_integer() && !(v.is_number_unsigned() && v.get<std::uint64_t>() > INT64_MAX);
      break;
    case Type::object:
      ok = v.is_object();
      break;
    case Type::boolean:
      ok = v.is_boolean();
      break;
  }
  if (!ok) throw Undecodable{};
  return &v;
}

std::optional<std::string> text(const Json& object, const char* key) {
  const Json* v = field(object, key, Type::string);
  if (v == nullptr) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::int64_t> integer(const Json& object, const char* key) {
  const Json* v = field(object, key, Type::integer);
  if (v == nullptr) return std::nullopt;
  return v->get<std::int64_t>();
}

// ASCII white space only, spelled out so the result does not depend on the locale as isspace
// would.
bool isTrimmable(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string trimmed(const std::string& s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && isTrimmable(s[b])) ++b;
  while (e > b && isTrimmable(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Text made up only of white space counts as absent: "  r1  " gives "r1" and "   " gives nothing.
// This is what makes a blank run id a missing field.
std::optional<std::string> trimmedText(const Json& object, const char* key) {
  std::optional<std::string> t = text(object, key);
  if (!t) return std::nullopt;
  std::string out = trimmed(*t);
  if (out.empty()) return std::nullopt;
  return out;
}

// A string that is not a valid date and time yields nothing rather than throwing, so each caller
// decides whether that refuses the record.
std::optional<base::Instant> timestamp(const Json& object, const char* key) {
  const std::optional<std::string> t = text(object, key);
  if (!t) return std::nullopt;
  return base::parseInternetDateTimeEither(*t);
}

// Drops a time that lies too far ahead instead of clamping it. Exactly 60 seconds past `limit` is
// kept, 60.5 is not.
std::optional<base::Instant> notAfter(std::optional<base::Instant> t, base::Instant limit) {
  if (t && *t - limit > ObservedRunCodec::futureSkew) return std::nullopt;
  return t;
}

// A project folder is shown and grouped by, never opened: take it only when
// it is an absolute path free of control and format characters.
std::optional<std::string> absoluteFolder(std::optional<std::string> path) {
  if (!path || !WindowsPaths::isAbsolute(*path)) return std::nullopt;
  for (std::size_t i = 0; i < path->size();) {
    const base::DecodedScalar s = base::decodeUtf8Scalar(*path, i);
    const utf8proc_category_t category =
        utf8proc_category(static_cast<utf8proc_int32_t>(s.codePoint));
    // Format characters include U+202E, which reverses the display order and could make a folder
    // look like another one.
    if (s.codePoint == 0 || category == UTF8PROC_CATEGORY_CC || category == UTF8PROC_CATEGORY_CF)
      return std::nullopt;
    i += s.length;
  }
  return WindowsPaths::engineForm(std::move(*path));
}

// Checks in the order schema, source, identifiers, owner, sequence, phase, observedAt; a file with
// several faults gets the refusal of the first. Wrong types throw Undecodable, so this must run
// inside the try block of `decode`.
ObservedRunCodec::Result decodeObject(const Json& j, base::Instant now) {
  // Every listed member is type-checked first: a wrong type is undecodable
  // whatever the other checks would say.
  static constexpr std::array<std::pair<const char*, Type>, 24> kWire{{
      {"schemaVersion", Type::integer},
      {"source", Type::string},
      {"sourceRoot", Type::string},
      {"runID", Type::string},
      {"sessionID", Type::string},
      {"producerInstanceID", Type::string},
      {"ownerPID", Type::integer},
      {"ownerStartedAt", Type::string},
      {"producerStartedAt", Type::string},
      {"sequence", Type::integer},
      {"observedAt", Type::string},
      {"phase", Type::string},
      {"startedAt", Type::string},
      {"endedAt", Type::string},
      {"outcome", Type::string},
      {"waitingReason", Type::string},
      {"parentRunID", Type::string},
      {"projectPath", Type::string},
      {"title", Type::string},
      {"model", Type::object},
      {"usage", Type::object},
      {"activity", Type::string},
      {"activityAt", Type::string},
      {"lastEventAt", Type::string},
  }};
  // The results are discarded; the calls matter for their throw. Without this pass, a file with a
  // wrong schema and a numeric title would be reported as wrongSchema instead of undecodable.
  for (const auto& [key, type] : kWire) (void)field(j, key, type);
  if (const Json* model = field(j, "model", Type::object)) {
    (void)field(*model, "providerID", Type::string);
    (void)field(*model, "modelID", Type::string);
  }
  if (const Json* usage = field(j, "usage", Type::object)) {
    for (const char* key : {"input", "output", "cacheRead", "cacheWrite", "total"})
      (void)field(*usage, key, Type::integer);
    (void)field(*usage, "isComplete", Type::boolean);
  }

  Record r;
  // An absent version compares unequal to 1 as well, so it is refused in the same way. The record
  // keeps its default of 1, the one value that passes.
  if (integer(j, "schemaVersion") != 1) return ObservedRunRejection::wrongSchema;
  const std::optional<std::string> sourceText = text(j, "source");
  const std::optional<Record::Source> source =
      sourceText ? parseObservedRunSource(*sourceText) : std::nullopt;
  if (!source) return ObservedRunRejection::unknownSource;
  r.source = *source;
  const std::optional<std::string> runID = trimmedText(j, "runID");
  const std::optional<std::string> producer = trimmedText(j, "producerInstanceID");
  const std::optional<std::string> root = trimmedText(j, "sourceRoot");
  // The run id and root go into the keys, so neither may be blank.
  if (!runID || !producer || !root) return ObservedRunRejection::missingField;
  r.runID = *runID;
  r.producerInstanceID = *producer;
  r.sourceRoot = *root;
  const std::optional<std::int64_t> owner = integer(j, "ownerPID");
  // Only an absent owner is excused, and only for Devin, where it is stored as 0. An explicit 0
  // fails the range check below for every source.
  if (!owner) {
    if (r.source != Record::Source::devin) return ObservedRunRejection::badOwner;
    r.ownerPID = 0;
  } else {
    // The upper bound is the largest 32-bit signed value, so the cast cannot lose anything.
    if (*owner < 1 || *owner > 2147483647) return ObservedRunRejection::badOwner;
    r.ownerPID = static_cast<std::int32_t>(*owner);
  }
  const std::optional<std::int64_t> sequence = integer(j, "sequence");
  if (!sequence || *sequence < 0) return ObservedRunRejection::badSequence;
  r.sequence = *sequence;
  const std::optional<std::string> phaseText = text(j, "phase");
  const std::optional<Record::Phase> phase =
      phaseText ? parseObservedRunPhase(*phaseText) : std::nullopt;
  if (!phase) return ObservedRunRejection::badPhase;
  r.phase = *phase;
  const std::optional<base::Instant> observedAt = timestamp(j, "observedAt");
  // An unparsable time ends up here too and is reported as missing, not as undecodable.
  if (!observedAt) return ObservedRunRejection::missingField;
  if (*observedAt - now > ObservedRunCodec::futureSkew)
    return ObservedRunRejection::futureObservedAt;
  r.observedAt = *observedAt;

  // Tested against both clocks. With observedAt 10 seconds before `now`, a start at `now` + 51
  // passes the first test but lies 61 seconds after observedAt and is dropped by the second.
  r.startedAt = notAfter(notAfter(timestamp(j, "startedAt"), now), r.observedAt);
  if (r.phase == Record::Phase::finished) {
    // A finished run always gets an end: when its own is absent, unparsable or too far ahead,
    // observedAt stands in. In other phases endedAt is ignored.
    r.endedAt = notAfter(timestamp(j, "endedAt"), now).value_or(r.observedAt);
  }
  r.ownerStartedAt = notAfter(timestamp(j, "ownerStartedAt"), now);
  r.producerStartedAt = notAfter(timestamp(j, "producerStartedAt"), now);
  r.activityAt = notAfter(timestamp(j, "activityAt"), now);
  r.lastEventAt = notAfter(timestamp(j, "lastEventAt"), now);
  // An unknown name such as "exploded" leaves the outcome empty without refusing the record. The
  // phase is not consulted, so a running record may carry an outcome.
  if (const auto t = text(j, "outcome")) r.outcome = parseObservedRunOutcome(*t);
  if (const auto t = text(j, "waitingReason")) r.waitingReason = parseObservedRunWaitingReason(*t);
  if (const auto t = text(j, "activity")) r.activity = parseAgentOperationKind(*t);
  r.sessionID = trimmedText(j, "sessionID");
  r.parentRunID = trimmedText(j, "parentRunID");
  r.projectPath = absoluteFolder(trimmedText(j, "projectPath"));
  r.title = trimmedText(j, "title");
  if (const Json* model = field(j, "model", Type::object)) {
    TokenModelKey key{trimmedText(*model, "providerID"), trimmedText(*model, "modelID")};
    // One half is enough: a model without a provider is kept, while two blank halves leave the
    // model empty.
    if (key.providerID || key.modelID) r.model = key;
  }
  if (const Json* usage = field(j, "usage", Type::object)) {
    const Json* complete = field(*usage, "isComplete", Type::boolean);
    // Counts that do not say whether they are complete are dropped altogether. With the flag
    // present, the counts themselves may be absent.
    if (complete != nullptr) {
      RecordedTokens t;
      t.input = integer(*usage, "input");
      t.output = integer(*usage, "output");
      t.cacheRead = integer(*usage, "cacheRead");
      t.cacheWrite = integer(*usage, "cacheWrite");
      t.total = integer(*usage, "total");
      bool negative = false;
      for (const auto& v : {t.input, t.output, t.cacheRead, t.cacheWrite, t.total})
        negative = negative || (v && *v < 0);
      // One negative count discards the whole usage, so input 5 with output -1 stores neither, and
      // usageComplete stays false.
      if (!negative) {
        r.usage = t;
        r.usageComplete = complete->get<bool>();
      }
    }
  }
  return r;
}

}  // namespace

// Indexes without a range check, like the other toString functions here, so `v` must be a declared
// enumerator. The view points at a literal and never expires.
std::string_view toString(ObservedRunRejection v) {
  return kRejections[static_cast<std::size_t>(v)];
}
std::optional<ObservedRunRejection> parseObservedRunRejection(std::string_view t) {
  return parseNamed<ObservedRunRejection>(t, kRejections);
}
std::string_view toString(Record::Source v) {
  return kSources[static_cast<std::size_t>(v)];
}
std::optional<Record::Source> parseObservedRunSource(std::string_view t) {
  return parseNamed<Record::Source>(t, kSources);
}
std::string_view toString(Record::Phase v) {
  return kPhases[static_cast<std::size_t>(v)];
}
std::optional<Record::Phase> parseObservedRunPhase(std::string_view t) {
  return parseNamed<Record::Phase>(t, kPhases);
}
std::string_view toString(Record::Outcome v) {
  return kOutcomes[static_cast<std::size_t>(v)];
}
std::optional<Record::Outcome> parseObservedRunOutcome(std::string_view t) {
  return parseNamed<Record::Outcome>(t, kOutcomes);
}
std::string_view toString(Record::WaitingReason v) {
  return kWaitingReasons[static_cast<std::size_t>(v)];
}
std::optional<Record::WaitingReason> parseObservedRunWaitingReason(std::string_view t) {
  return parseNamed<Record::WaitingReason>(t, kWaitingReasons);
}

AgentKind ObservedRunRecord::kind(Source source) {
  switch (source) {
    case Source::opencode:
      return AgentKind::opencode;
    case Source::pipeline:
      return AgentKind::pipeline;
    case Source::devin:
      return AgentKind::devin;
  }
  // Reached only by a value outside the enumerators, such as a bad cast.
  return AgentKind::unknown;
}

// Producer instance and sequence are left out, so successive records of one run share a key. The
// root enters as a hash, which keeps its length and any separators in the path out of the key.
std::string ObservedRunRecord::runKey() const {
  return std::string(engine::toString(kind(source))) + "|" + ObservedRunKey::rootHash(sourceRoot) +
         "|" + runID;
}

std::string ObservedRunRecord::rowID() const {
  return ObservedRunKey::rowID(kind(source), sourceRoot, runID);
}

std::string ObservedRunKey::rootHash(std::string_view root) {
  // A 64-bit value needs at most 16 hexadecimal digits plus the terminator, so 24 bytes cannot
  // truncate it.
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%llx",
                static_cast<unsigned long long>(base::fnv1a64(root)));
  return buffer;
}

std::string ObservedRunKey::rowID(AgentKind kind, std::string_view sourceRoot,
                                  std::string_view runID) {
  return "observed:" + std::string(toString(kind)) + ":" + rootHash(sourceRoot) + ":" +
         std::string(runID);
}

std::string ObservedRunKey::historyID(std::string_view runKey) {
  return "observed|" + std::string(runKey);
}

// `now` is passed in rather than read from a clock, so the same bytes and time give the same
// result.
ObservedRunCodec::Result ObservedRunCodec::decode(std::string_view bytes, base::Instant now) {
  // The size limit sits one above the input and so never refuses it; bounding the file size is up
  // to the caller. The depth limit is what stops deeply nested input.
  const base::Expected<Json> parsed =
      base::parseJson(bytes, base::JsonLimits{.maxBytes = bytes.size() + 1, .maxDepth = kMaxDepth});
  if (!parsed.ok() || !parsed.value().is_object()) return ObservedRunRejection::undecodable;
  try {
    return decodeObject(parsed.value(), now);
  } catch (const Undecodable&) {
    // Undecodable does not derive from std::exception, so it needs its own handler. The one below
    // turns standard exceptions into the same refusal, so one bad file does not interrupt the
    // caller.
    return ObservedRunRejection::undecodable;
  } catch (const std::exception&) {
    return ObservedRunRejection::undecodable;
  }
}

}  // namespace oskel::engine
