/*
 * Turns one journal line into a typed record by scanning out the wanted members and checking them
 * according to the line's type. A line that cannot be scanned gives nothing, a known type lacking
 * a required member gives an unreadable record that keeps its type, and a type of no interest
 * gives other. Usage lines differ: bad counts are marked inside the record instead of making it
 * unreadable. For lines that cannot be parsed, leadingType recovers the type and loss tells which
 * part of the turn state may now be wrong.
 */
#include "engine/sources/kimi/kimi_code_record.h"

#include <cmath>

namespace oskel::engine {
namespace {

using KimiJSONScan::Fields;
using KimiJSONScan::Names;
using KimiJSONScan::Value;

// The scan may stop at a type that is not in this set, so each type that parse handles below must
// be listed here as well.
const Names& types() {
  static const Names set{"metadata",
                         "turn.prompt",
                         "turn.ended",
                         "interaction.request",
                         "interaction.resolved",
                         "usage.record",
                         "task.started",
                         "context.append_loop_event"};
  return set;
}

// Top-level members that the branches of parse look up. A branch that needs a further member must
// have it added here, or the lookup finds nothing.
const Names& topKeys() {
  static const Names set{"type", "protocol_version", "turnId", "time",       "reason", "id",
                         "kind", "toolCallId",       "model",  "usageScope", "usage",  "info",
                         "event"};
  return set;
}

// An end with a reason outside this set makes the whole record unreadable, which loss then treats
// as a lost turn boundary.
const Names& turnEndReasons() {
  static const Names set{"completed", "cancelled", "failed", "blocked"};
  return set;
}

// Doubles hold every whole number up to 2^53, about 9.007e15, exactly, so a value below this limit
// converts to a 64-bit integer without rounding or overflow.
constexpr double kIntegerLimit = 1e15;

// Accepts a number written with a zero fraction: 3.0 gives 3, while 3.5 and 1e15 give nothing.
// Negative whole numbers pass, unlike in countField.
std::optional<std::int64_t> intField(const Fields& f, std::string_view name) {
  const auto n = KimiJSONScan::numberField(f, name);
  if (!n || *n != std::round(*n) || std::fabs(*n) >= kIntegerLimit) return std::nullopt;
  return static_cast<std::int64_t>(*n);
}

// Absent: nothing; a whole number in [0, 1e15): its value; anything else: invalid.
std::optional<KimiCodeRecord::Count> countField(const Fields& f, std::string_view name) {
  const auto it = f.find(name);
  if (it == f.end()) return std::nullopt;
  const Value& v = it->second;
  if (v.kind == Value::Kind::number && v.number >= 0 && v.number < kIntegerLimit &&
      v.number == std::round(v.number)) {
    return KimiCodeRecord::Count::of(static_cast<std::int64_t>(v.number));
  }
  // A value that is present but unusable, such as -1 or a string, must stay distinct from an
  // absent one: the first spoils a running total, the second leaves it alone.
  return KimiCodeRecord::Count::invalid();
}

std::optional<std::string> optionalString(const Fields& f, std::string_view name) {
  if (const auto* s = KimiJSONScan::stringField(f, name)) return *s;
  return std::nullopt;
}

const Value* objectField(const Fields& f, std::string_view name) {
  const auto it = f.find(name);
  if (it == f.end() || it->second.kind != Value::Kind::object) return nullptr;
  return &it->second;
}

// The type is kept so that loss can later judge what the line may have changed; it is empty when
// the line has no text type.
KimiCodeRecord unreadable(std::optional<std::string> type) {
  KimiCodeRecord r;
  r.kind = KimiCodeRecord::Kind::unreadable;
  r.type = std::move(type);
  return r;
}

KimiCodeRecord ofKind(KimiCodeRecord::Kind kind) {
  KimiCodeRecord r;
  r.kind = kind;
  return r;
}

// Fills input and output separately, so one can be usable while the other is not. Without a
// "usage" member, input is invalid and output stays absent; if the member is not a readable
// object, both are invalid.
void readUsage(std::string_view bytes, const Fields& f, KimiCodeRecord& r) {
  const auto it = f.find("usage");
  if (it == f.end()) {
    r.input = KimiCodeRecord::Count::invalid();
    return;
  }
  static const Names usageKeys{"inputOther", "output", "inputCacheRead", "inputCacheCreation"};
  std::optional<Fields> usage;
  if (it->second.kind == Value::Kind::object)
    usage = KimiJSONScan::fields(bytes, it->second.range, usageKeys);
  if (!usage) {
    r.input = KimiCodeRecord::Count::invalid();
    r.output = KimiCodeRecord::Count::invalid();
    return;
  }
  std::int64_t sum = 0;
  bool valid = true;
  // Input is the sum of three parts, so 1, 2 and 3 give 6. If one part is missing or unusable the
  // whole sum is invalid, since a partial sum would pass for a smaller but real count.
  for (const char* part : {"inputOther", "inputCacheRead", "inputCacheCreation"}) {
    const auto c = countField(*usage, part);
    if (!c || !c->valid) {
      valid = false;
      break;
    }
    sum += c->value;  // three counts below 1e15 cannot overflow
  }
  r.input = valid ? KimiCodeRecord::Count::of(sum) : KimiCodeRecord::Count::invalid();
  // A missing output stays absent rather than invalid, unlike a missing input part.
  r.output = countField(*usage, "output");
}

}  // namespace

std::optional<KimiCodeRecord> KimiCodeRecord::parse(std::string_view bytes,
                                                    KimiJSONScan::Range line) {
  // Passing the known types lets the scan end early at a type outside the set, so the rest of such
  // a line is not checked for being well formed.
  const auto found = KimiJSONScan::fields(bytes, line, topKeys(), &types());
  if (!found) return std::nullopt;
  const Fields& f = *found;
  const std::string* type = KimiJSONScan::stringField(f, "type");
  if (type == nullptr) return unreadable(std::nullopt);
  const std::string& t = *type;

  if (t == "metadata") {
    const auto* version = KimiJSONScan::stringField(f, "protocol_version");
    if (version == nullptr) return unreadable(t);
    KimiCodeRecord r = ofKind(Kind::metadata);
    r.protocolVersion = *version;
    return r;
  }
  if (t == "turn.prompt") {
    const auto turnId = intField(f, "turnId");
    const auto time = KimiJSONScan::numberField(f, "time");
    // The time is required here because it becomes the start of the open turn; for turn.ended it
    // is optional.
    if (!turnId || !time) return unreadable(t);
    KimiCodeRecord r = ofKind(Kind::turnPrompt);
    r.turnId = *turnId;
    r.timeMs = *time;
    return r;
  }
  if (t == "turn.ended") {
    const auto turnId = intField(f, "turnId");
    const auto* reason = KimiJSONScan::stringField(f, "reason");
    if (!turnId || reason == nullptr || !turnEndReasons().contains(*reason)) return unreadable(t);
    KimiCodeRecord r = ofKind(Kind::turnEnded);
    r.turnId = *turnId;
    r.reason = *reason;
    r.timeMs = KimiJSONScan::numberField(f, "time");
    return r;
  }
  if (t == "interaction.request") {
    const auto* id = KimiJSONScan::stringField(f, "id");
    const auto* kind = KimiJSONScan::stringField(f, "kind");
    if (id == nullptr || kind == nullptr) return unreadable(t);
    KimiCodeRecord r = ofKind(Kind::interactionRequest);
    r.id = *id;
    r.interactionKind = *kind;
    r.toolCallId = optionalString(f, "toolCallId");
    return r;
  }
  if (t == "interaction.resolved") {
    const auto* id = KimiJSONScan::stringField(f, "id");
    if (id == nullptr) return unreadable(t);
    KimiCodeRecord r = ofKind(Kind::interactionResolved);
    r.id = *id;
    return r;
  }
  if (t == "usage.record") {
    KimiCodeRecord r = ofKind(Kind::usage);
    r.model = optionalString(f, "model");
    r.scope = optionalString(f, "usageScope");
    readUsage(bytes, f, r);
    return r;
  }
  if (t == "task.started" || t == "context.append_loop_event") {
    // Both types share one shape: a nested object whose own kind or type decides whether the line
    // matters, plus a tool call id.
    const bool task = t == "task.started";
    const Value* inner = objectField(f, task ? "info" : "event");
    if (inner == nullptr) return unreadable(t);
    static const Names taskKeys{"kind", "toolCallId"};
    static const Names eventKeys{"type", "toolCallId"};
    // The inner range is applied to the same full bytes as the outer scan.
    const auto innerFields = KimiJSONScan::fields(bytes, inner->range, task ? taskKeys : eventKeys);
    if (!innerFields) return unreadable(t);
    const auto* what = KimiJSONScan::stringField(*innerFields, task ? "kind" : "type");
    // This test comes before the tool call id is required: a "shell" task without an id is merely
    // other, while a "question" without one is unreadable.
    if (what == nullptr || *what != (task ? "question" : "tool.result")) return ofKind(Kind::other);
    const auto* toolCallId = KimiJSONScan::stringField(*innerFields, "toolCallId");
    if (toolCallId == nullptr) return unreadable(t);
    KimiCodeRecord r = ofKind(task ? Kind::backgroundQuestion : Kind::toolResult);
    r.toolCallId = *toolCallId;
    return r;
  }
  return ofKind(Kind::other);
}

std::optional<std::string> KimiCodeRecord::leadingType(std::string_view bytes,
                                                       KimiJSONScan::Range line) {
  static const Names wanted{"type"};
  // With an empty set of known types every type is unknown, so the scan can end right after the
  // first one and a cut in the rest of the line does no harm.
  static const Names none;
  const auto found = KimiJSONScan::fields(bytes, line, wanted, &none);
  if (!found) return std::nullopt;
  return optionalString(*found, "type");
}

std::optional<KimiCodeRecord::Loss> KimiCodeRecord::loss(
    const std::optional<std::string>& forType) {
  // With no type known the line could have been a turn's start or end, so the gravest loss is
  // assumed.
  if (!forType || *forType == "turn.prompt" || *forType == "turn.ended") return Loss::boundary;
  if (*forType == "interaction.resolved" || *forType == "context.append_loop_event" ||
      *forType == "task.started") {
    return Loss::interactions;
  }
  if (*forType == "usage.record") return Loss::counts;
  // Other types, such as metadata and interaction.request, are not counted as a loss.
  return std::nullopt;
}

}  // namespace oskel::engine
