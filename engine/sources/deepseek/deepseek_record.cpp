/*
 * Turns single lines of a session log into typed records and folds them into the state of the open
 * and the last ended turn. parse() scans the top-level keys once, sorts the line by its type and
 * reads into data for turn, approval and assistant message records; a line that lacks a field its
 * type needs gives nothing. apply() expects the records in log order, since a turn start replaces
 * the open turn and later messages and approvals count only against that one.
 */
#include "engine/sources/deepseek/deepseek_record.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace oskel::engine {
namespace {

using KimiJSONScan::Fields;
using KimiJSONScan::Names;
using KimiJSONScan::Value;

// Must stay in byte order, because isKnownType() does a binary search: "agent-preset" stands
// before "agent/" as '-' sorts below '/'. The count has to match too, since a larger one would add
// empty names at the end and break the order.
constexpr std::array<std::string_view, 63> kKnownTypes = {
    "agent-preset/selected",
    "agent/inbox/spliced",
    "approval/asked",
    "approval/decided",
    "approval/policy",
    "assistant/attempt",
    "assistant/message",
    "command/done",
    "command/run",
    "compaction/end",
    "compaction/prune",
    "compaction/start",
    "compaction/summary",
    "deliverables/presented",
    "developer/message",
    "feedback/message-delete",
    "feedback/message-put",
    "feedback/record",
    "goal/change",
    "hook/invoked",
    "hook/result",
    "image/offload",
    "job/registered",
    "job/settled",
    "llm/retry",
    "llm/retry-started",
    "model/selection",
    "permission/preset",
    "plan/mode",
    "request/context",
    "request/header",
    "sandbox/mode",
    "schedule/change",
    "session-log-deepseek/delivery-accepted",
    "session/end-seed",
    "session/title",
    "session/title-llm-request",
    "step/end",
    "step/start",
    "subagent/catalog",
    "subagent/descriptor",
    "subagent/model-selection-policy",
    "system/message",
    "team/member",
    "team/message/delivered",
    "team/message/queued",
    "team/mode",
    "team/task",
    "todo/write",
    "tool-workflow/agent-end",
    "tool-workflow/agent-start",
    "tool-workflow/run-end",
    "tool-workflow/run-start",
    "tool/call",
    "tool/ptc-dispatch",
    "tool/ptc-dispatch-start",
    "tool/result",
    "turn/end",
    "turn/start",
    "user/message",
    "web/deepseek-search-llm-request",
    "working-directory/change",
    "workspace/changes",
};

// Holds the keys of both the session header and the other records, because one scan fetches them
// before the type is known.
const Names& topKeys() {
  static const Names set{"type",    "seq", "time",   "data",           "ignorable",
                         "version", "id",  "origin", "delegationDepth"};
  return set;
}

std::optional<double> number(const Fields& f, std::string_view key) {
  return KimiJSONScan::numberField(f, key);
}

std::optional<std::int64_t> integral(const Fields& f, std::string_view key, double limit) {
  const auto n = number(f, key);
  // NaN fails the first comparison as it differs from itself, and the limit turns away infinity
  // and values the cast could not hold. So 12 passes, while 12.5 and -1 give nothing.
  if (!n || *n != std::trunc(*n) || *n < 0 || *n >= limit) return std::nullopt;
  return static_cast<std::int64_t>(*n);
}
std::optional<std::int64_t> intOf(const Fields& f, std::string_view key) {
  // 9e15 lies just under 2^53, up to which a double holds every whole number exactly.
  return integral(f, key, 9e15);
}
std::optional<std::int64_t> countOf(const Fields& f, std::string_view key) {
  return integral(f, key, 1e15);
}

std::optional<std::string> stringOf(const Fields& f, std::string_view key) {
  if (const auto* s = KimiJSONScan::stringField(f, key)) return *s;
  return std::nullopt;
}

std::optional<Fields> objectOf(std::string_view bytes, const Fields& f, std::string_view key,
                               const Names& wanted) {
  const auto it = f.find(key);
  if (it == f.end() || it->second.kind != Value::Kind::object) return std::nullopt;
  return KimiJSONScan::fields(bytes, it->second.range, wanted);
}

// Sums past the signed 64-bit range wrap around, as the log's writer does.
std::int64_t wrappingAdd(std::int64_t a, std::int64_t b) {
  // The addition is unsigned because signed overflow is undefined; the largest value plus 1
  // becomes the smallest.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

}  // namespace

bool DeepSeekRecord::isKnownType(std::string_view type) {
  return std::binary_search(kKnownTypes.begin(), kKnownTypes.end(), type);
}

std::optional<DeepSeekRecord> DeepSeekRecord::parse(std::string_view bytes,
                                                    KimiJSONScan::Range line) {
  const auto top = KimiJSONScan::fields(bytes, line, topKeys());
  if (!top) return std::nullopt;
  const auto type = stringOf(*top, "type");
  if (!type) return std::nullopt;
  DeepSeekRecord r;
  // The header is handled before seq and time are asked for, so it needs neither; beyond its type,
  // only the version is required.
  if (*type == "session") {
    const auto version = number(*top, "version");
    if (!version) return std::nullopt;
    r.kind = Kind::header;
    r.version = *version;
    r.sessionID = stringOf(*top, "id");
    const auto depth = intOf(*top, "delegationDepth");
    // Either sign is enough, and a missing origin or depth counts as no sign.
    r.subagent = stringOf(*top, "origin") == "subagent" || (depth && *depth > 0);
    return r;
  }
  const auto seq = intOf(*top, "seq");
  const auto time = number(*top, "time");
  if (!seq || !time) return std::nullopt;
  r.seq = *seq;
  r.timeMs = *time;

  // A type outside the list still gives a record, so that a caller can tell one that may be
  // skipped from one marked unknownRequired; apply() passes over both.
  if (!isKnownType(*type)) {
    const auto ignorable = top->find("ignorable");
    if ((ignorable != top->end() && ignorable->second.kind == Value::Kind::other) ||
        type->starts_with("plugin:")) {
      r.kind = Kind::other;
    } else {
      r.kind = Kind::unknownRequired;
    }
    return r;
  }
  static const Names dataKeys{"turn", "reason", "id", "usage", "message"};
  const bool turnStart = *type == "turn/start";
  const bool turnEnd = *type == "turn/end";
  const bool asked = *type == "approval/asked";
  const bool decided = *type == "approval/decided";
  const bool message = *type == "assistant/message";
  if (!turnStart && !turnEnd && !asked && !decided && !message) {
    r.kind = Kind::other;
    return r;
  }
  const auto data = objectOf(bytes, *top, "data", dataKeys);
  if (!data) return std::nullopt;
  if (asked || decided) {
    const auto id = stringOf(*data, "id");
    if (!id) return std::nullopt;
    r.kind = asked ? Kind::approvalAsked : Kind::approvalDecided;
    r.id = *id;
    return r;
  }
  const auto turn = intOf(*data, "turn");
  if (!turn) return std::nullopt;
  r.turn = *turn;
  if (turnStart) {
    r.kind = Kind::turnStart;
    return r;
  }
  if (turnEnd) {
    static const Names reasonKeys{"kind"};
    const auto reason = objectOf(bytes, *data, "reason", reasonKeys);
    const auto kind = reason ? stringOf(*reason, "kind") : std::nullopt;
    if (!kind) return std::nullopt;
    r.kind = Kind::turnEnd;
    r.reason = *kind;
    return r;
  }
  // Model and usage are extras: when either is missing, the message still gives a record with that
  // field unset.
  r.kind = Kind::assistantMessage;
  static const Names messageKeys{"source"};
  static const Names sourceKeys{"kind", "model"};
  if (const auto msg = objectOf(bytes, *data, "message", messageKeys)) {
    if (const auto source = objectOf(bytes, *msg, "source", sourceKeys)) {
      const auto model = stringOf(*source, "model");
      if (stringOf(*source, "kind") == "model" && model && !model->empty()) r.model = model;
    }
  }
  static const Names usageKeys{"inputTokens", "outputTokens", "totalTokens"};
  if (const auto usage = objectOf(bytes, *data, "usage", usageKeys)) {
    r.usage = Usage{countOf(*usage, "inputTokens"), countOf(*usage, "outputTokens"),
                    countOf(*usage, "totalTokens")};
  }
  return r;
}

void DeepSeekTurnState::apply(const DeepSeekRecord& record) {
  using Kind = DeepSeekRecord::Kind;
  switch (record.kind) {
    case Kind::header:
    case Kind::other:
    case Kind::unknownRequired:
      return;
    case Kind::turnStart:
      // Replaces a turn that never ended, together with its totals and pending approvals;
      // lastEnded stays as it was.
      open = OpenTurn{record.turn, record.seq,   record.timeMs, {},
                      false,       std::nullopt, std::nullopt,  std::nullopt};
      return;
    case Kind::turnEnd:
      if (!open) {
        // An end without an open turn is still recorded, with its time and reason but no start,
        // totals or model.
        lastEnded = EndedTurn{std::nullopt, std::nullopt, record.timeMs, record.reason,
                              std::nullopt, std::nullopt, std::nullopt};
      } else if (open->turn == record.turn) {
        lastEnded = EndedTurn{open->startSeq, open->startMs, record.timeMs, record.reason,
                              open->total,    open->output,  open->model};
        open.reset();
      } else {
        // The end names another turn than the open one, so the start and totals held here do not
        // belong to it, and both states are dropped.
        open.reset();
        lastEnded.reset();
      }
      return;
    case Kind::approvalAsked:
      if (!open) return;
      if (open->pending.size() < kMaxPending) {
        open->pending.insert(record.id);
      } else {
        // The flag stays set until a new turn starts. The id was not stored, so an empty pending
        // set no longer means that nothing waits.
        open->pendingOverflow = true;
      }
      return;
    case Kind::approvalDecided:
      if (open) open->pending.erase(record.id);
      return;
    case Kind::assistantMessage: {
      if (!open || open->turn != record.turn) return;
      if (record.usage) {
        const auto& u = *record.usage;
        std::optional<std::int64_t> add = u.total;
        // A reported total wins over the sum. Input 100 and output 20 without a total add 120; a
        // following message with total 150 brings the turn to 270. With output alone, only the
        // output sum grows.
        if (!add && u.input && u.output) add = wrappingAdd(*u.input, *u.output);
        if (add) open->total = wrappingAdd(open->total.value_or(0), *add);
        if (u.output) open->output = wrappingAdd(open->output.value_or(0), *u.output);
      }
      if (record.model) open->model = record.model;
      return;
    }
  }
}

}  // namespace oskel::engine
