/*
 * Builds completion records from a finished task, an archive entry or a finished entry, merges an
 * older record with a newer one, and turns records into stored JSON and back. Dates are stored as
 * whole microseconds since the Unix epoch, and four of them also as the exact bits of the clock
 * value. completionJSON writes both forms; decodeCompletion reads the microseconds first and then
 * lets usable bits replace them, so those four dates return unchanged.
 */
#include "engine/core/history/history_completion.h"

#include <bit>
#include <charconv>
#include <cmath>

#include "base/json_writer.h"
#include "engine/core/history/history_database.h"

namespace oskel::engine {
namespace {

// Stored completions are small; anything near these limits is not ours.
constexpr base::JsonLimits kCompletionLimits{1 << 20, 16};

// Rounds to the nearest microsecond, so 1.25 s becomes 1250000. The range is tested before the
// cast, because casting a double outside int64_t is undefined; NaN and infinities throw here too.
std::int64_t microsOrThrow(Instant date) {
  double micros = std::round(date.unixSeconds() * 1000000.0);
  if (!std::isfinite(micros) ||
      !(micros > -9223372036854775808.0 && micros < 9223372036854775808.0))
    throw HistoryDatabaseError(20, "invalid timestamp");
  return static_cast<std::int64_t>(micros);
}

Instant dateFromMicros(const Json& j) {
  if (!j.is_number_integer()) base::throwWrongType("an integer of microseconds", j);
  // Checked while still unsigned: read as int64_t, a larger count would turn negative and give a
  // date in the distant past.
  if (j.is_number_unsigned() && j.get<std::uint64_t>() > INT64_MAX)
    base::throwDecode("a microsecond count beyond 63 bits");
  std::int64_t micros = j.get<std::int64_t>();
  return Instant::fromUnixSeconds(static_cast<double>(micros) / 1000000.0);
}

void putDate(Json& object, const char* key, const std::optional<Instant>& date) {
  // An absent date leaves its key out; no null is written.
  if (date) object[key] = microsOrThrow(*date);
}

std::optional<Instant> readDate(const JsonObjectReader& r, const char* key) {
  return r.optionalWith(key, [](const Json& j) { return dateFromMicros(j); });
}

}  // namespace

Json toJson(const HistoryCompatibilityFigure& v) {
  return JsonObjectWriter()
      .optional("model", v.model)
      .optional("usageIsLowerBound", v.usageIsLowerBound)
      .optional("usageIsOutput", v.usageIsOutput)
      .optional("usageValue", v.usageValue)
      .take();
}

void fromJson(const Json& j, HistoryCompatibilityFigure& out) {
  JsonObjectReader r(j, "a history figure");
  r.optional("model", out.model);
  r.optional("usageIsLowerBound", out.usageIsLowerBound);
  r.optional("usageIsOutput", out.usageIsOutput);
  r.optional("usageValue", out.usageValue);
}

// The start time and source root exist only if the row has an execution or observed facts. The
// figure is not taken from the task, so the caller supplies it.
HistoryCompletion::HistoryCompletion(const CompletedAgentTask& task,
                                     std::optional<HistoryCompatibilityFigure> fig)
    : id(task.id),
      kind(task.row.kind),
      sourceRoot(task.row.observed ? std::optional<std::string>(task.row.observed->sourceRoot)
                                   : std::nullopt),
      projectPath(task.row.projectPath),
      projectName(task.row.projectName),
      startedAt(task.row.execution ? task.row.execution->startedAt : std::nullopt),
      endedAt(task.endedAt),
      observedAt(task.observedAt),
      endReason(task.endReason),
      endEvidence(task.endEvidence),
      firstObservedAt(task.firstObservedAt),
      reason(task.reason),
      pid(task.row.process.pid),
      processStartedAt(task.row.process.startTime),
      rowID(task.row.id),
      figure(std::move(fig)) {}

// Without a start the span is empty and sits at the end. Reversed times are put in order, so start
// 100 and end 90 give 90 with length 10, never a negative length.
TimeInterval HistoryCompletion::span() const {
  Instant e = effectiveEnd();
  Instant s = startedAt.value_or(e);
  Instant from = std::min(e, s);
  return TimeInterval{from, std::max(e, s) - from};
}

// Call it on the older record. Newer values win and older ones fill the gaps, except that the
// older record's firstObservedAt is preferred and observedAt is the later of the two. projectPath
// has no fallback: its absence in the newer record is taken over.
HistoryCompletion HistoryCompletion::merging(const HistoryCompletion& newer) const {
  const HistoryCompletion& old = *this;
  HistoryCompletion m = newer;  // id, kind, projectPath, projectName, reason, clock bits
  auto either = [](const auto& preferred, const auto& fallback) {
    return preferred ? preferred : fallback;
  };
  m.sourceRoot = either(newer.sourceRoot, old.sourceRoot);
  m.startedAt = either(newer.startedAt, old.startedAt);
  m.endedAt = either(newer.endedAt, old.endedAt);
  m.endReason = either(newer.endReason, old.endReason);
  m.endEvidence = either(newer.endEvidence, old.endEvidence);
  m.pid = either(newer.pid, old.pid);
  m.processStartedAt = either(newer.processStartedAt, old.processStartedAt);
  m.rowID = either(newer.rowID, old.rowID);
  m.firstObservedAt = either(old.firstObservedAt, newer.firstObservedAt);
  m.observedAt = std::max(old.observedAt, newer.observedAt);
  if (!newer.figure) {
    m.figure = old.figure;
  } else {
    // A newer figure with only a model keeps the old usage: model "b" over an old 500 marked as
    // lower bound gives "b", 500, lower bound. Mixing flags and values from two records would
    // mislabel the number.
    HistoryCompatibilityFigure f;
    f.model =
        newer.figure->model ? newer.figure->model : (old.figure ? old.figure->model : std::nullopt);
    // The three usage fields travel together.
    const HistoryCompatibilityFigure* usage = newer.figure->usageValue ? &*newer.figure
                                              : old.figure             ? &*old.figure
                                                                       : nullptr;
    if (usage) {
      f.usageValue = usage->usageValue;
      f.usageIsOutput = usage->usageIsOutput;
      f.usageIsLowerBound = usage->usageIsLowerBound;
    }
    m.figure = f;
  }
  return m;
}

// Archive entries are read as flat objects without process or source root, so those fields stay
// empty.
HistoryCompletion HistoryCompletion::fromArchive(const Json& entry) {
  JsonObjectReader r(entry, "an archive entry");
  HistoryCompletion c;
  r.required("id", c.id);
  r.required("kind", c.kind);
  r.optional("projectPath", c.projectPath);
  r.required("projectName", c.projectName);
  r.optional("startedAt", c.startedAt);
  r.optional("endedAt", c.endedAt);
  r.required("observedAt", c.observedAt);
  r.optional("endReason", c.endReason);
  r.optional("endEvidence", c.endEvidence);
  r.optional("firstObservedAt", c.firstObservedAt);
  r.required("reason", c.reason);
  HistoryCompatibilityFigure f;
  r.optional("model", f.model);
  r.optional("usageValue", f.usageValue);
  r.optional("usageIsOutput", f.usageIsOutput);
  r.optional("usageIsLowerBound", f.usageIsLowerBound);
  // Set even when the four fields are empty; merging then still falls back to the older figure's
  // model and usage.
  c.figure = f;
  return c;
}

HistoryCompletion HistoryCompletion::fromFinished(const Json& entry) {
  JsonObjectReader r(entry, "a finished entry");
  HistoryCompletion c;
  r.required("id", c.id);
  // The callbacks fill c by reference; they return 0 only because requiredWith and optionalWith
  // hand back the callback's result.
  r.requiredWith("row", [&](const Json& rowJson) {
    JsonObjectReader row(rowJson, "a finished row");
    std::string rowID;
    row.required("id", rowID);
    c.rowID = rowID;
    row.required("kind", c.kind);
    row.optional("projectPath", c.projectPath);
    row.required("projectName", c.projectName);
    ProcessIdentity process;
    row.required("process", process);
    c.pid = process.pid;
    c.processStartedAt = process.startTime;
    row.optionalWith("execution", [&](const Json& e) {
      JsonObjectReader(e, "an execution").optional("startedAt", c.startedAt);
      return 0;
    });
    row.optionalWith("observed", [&](const Json& o) {
      JsonObjectReader(o, "observed facts").optional("sourceRoot", c.sourceRoot);
      return 0;
    });
    return 0;
  });
  r.optional("endedAt", c.endedAt);
  r.required("observedAt", c.observedAt);
  r.optional("endReason", c.endReason);
  r.optional("endEvidence", c.endEvidence);
  r.optional("firstObservedAt", c.firstObservedAt);
  r.required("reason", c.reason);
  // The figure stays empty here, so merging keeps the older record's.
  return c;
}

// Writes the bit pattern of the double as a decimal number, which loses nothing: 0.0 gives "0" and
// 1.0 gives "4607182418800017408".
std::string clockBits(Instant date) {
  return std::to_string(std::bit_cast<std::uint64_t>(date.sinceReference));
}

// Twenty digits are the most a 64-bit value needs. from_chars takes no sign or space here and
// reports overflow, and the end check refuses a tail, as in "12x".
std::optional<std::uint64_t> parseUnsignedDecimal(const std::string& text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<Instant> dateFromClockBits(const std::string& text) {
  auto bits = parseUnsignedDecimal(text);
  if (!bits) return std::nullopt;
  double seconds = std::bit_cast<double>(*bits);
  // Some bit patterns are NaN or infinity; they count as unreadable.
  if (!std::isfinite(seconds)) return std::nullopt;
  return Instant{seconds};
}

// Sorted keys make the text independent of insertion order, and "/" is written as "\/".
std::string historyJSON(const Json& value) {
  base::JsonWriteOptions options = base::JsonWriteOptions::compactSorted();
  options.escapeSlashes = true;
  return base::writeJsonOrThrow(value, options);
}

// firstObservedAt gets no clock bits and so comes back rounded to the microsecond. A date outside
// the microsecond range makes the whole call throw, through putDate.
std::string completionJSON(const HistoryCompletion& c) {
  Json o = Json::object();
  Json bits = Json::object();
  auto bitsOf = [&](const char* key, const std::optional<Instant>& date) {
    if (date) bits[key] = clockBits(*date);
  };
  bitsOf("startedAt", c.startedAt);
  bitsOf("endedAt", c.endedAt);
  bitsOf("observedAt", c.observedAt);
  bitsOf("processStartedAt", c.processStartedAt);
  o["compatibilityClockBits"] = std::move(bits);
  if (c.endEvidence) o["endEvidence"] = toJson(*c.endEvidence);
  if (c.endReason) o["endReason"] = toJson(*c.endReason);
  putDate(o, "endedAt", c.endedAt);
  if (c.figure) o["figure"] = toJson(*c.figure);
  putDate(o, "firstObservedAt", c.firstObservedAt);
  o["id"] = c.id;
  o["kind"] = toJson(c.kind);
  putDate(o, "observedAt", c.observedAt);
  if (c.pid) o["pid"] = *c.pid;
  putDate(o, "processStartedAt", c.processStartedAt);
  o["projectName"] = c.projectName;
  if (c.projectPath) o["projectPath"] = *c.projectPath;
  o["reason"] = toJson(c.reason);
  if (c.rowID) o["rowID"] = *c.rowID;
  if (c.sourceRoot) o["sourceRoot"] = *c.sourceRoot;
  putDate(o, "startedAt", c.startedAt);
  return historyJSON(o);
}

HistoryCompletion decodeCompletion(const std::string& text) {
  auto parsed = base::parseJson(text, kCompletionLimits);
  if (!parsed) throw base::JsonDecodeError(parsed.error().message);
  JsonObjectReader r(*parsed, "a stored completion");
  HistoryCompletion c;
  r.required("id", c.id);
  r.required("kind", c.kind);
  r.optional("sourceRoot", c.sourceRoot);
  r.optional("projectPath", c.projectPath);
  r.required("projectName", c.projectName);
  c.startedAt = readDate(r, "startedAt");
  c.endedAt = readDate(r, "endedAt");
  c.observedAt = r.requiredWith("observedAt", [](const Json& j) { return dateFromMicros(j); });
  r.optional("endReason", c.endReason);
  r.optional("endEvidence", c.endEvidence);
  c.firstObservedAt = readDate(r, "firstObservedAt");
  r.required("reason", c.reason);
  r.optional("pid", c.pid);
  c.processStartedAt = readDate(r, "processStartedAt");
  r.optional("rowID", c.rowID);
  r.optional("figure", c.figure);
  std::optional<std::map<std::string, std::string>> bits;
  r.optional("compatibilityClockBits", bits);
  // Records without the bits keep their microsecond dates.
  if (bits) {
    auto restore = [&](const char* key, std::optional<Instant>& date) {
      auto it = bits->find(key);
      if (it == bits->end()) return;
      // Bits that cannot be read leave the microsecond value in place.
      if (auto exact = dateFromClockBits(it->second)) date = exact;
    };
    restore("startedAt", c.startedAt);
    restore("endedAt", c.endedAt);
    // observedAt is not optional, so it passes through a copy that already holds a value; restore
    // only overwrites it, which keeps the dereference valid.
    std::optional<Instant> observed = c.observedAt;
    restore("observedAt", observed);
    c.observedAt = *observed;
    restore("processStartedAt", c.processStartedAt);
  }
  return c;
}

}  // namespace oskel::engine
