/*
 * Judges a session's latest turn by its tip node and climbs the parent links to the message that
 * opened it. evaluate() first learns from the database which columns exist, fills a Schema with
 * them and lets fetchNode build its query from that, so databases with differing columns can be
 * read. The tip is then classed as in flight, terminal or neither, and for the first two
 * walkToUser looks for the user message. A query error before the walk is returned as an error,
 * while a gap in schema or data gives an absent result.
 */
#include "engine/sources/devin/devin_turn_evidence.h"

#include <array>
#include <set>
#include <string_view>

#include "base/lowercase.h"
#include "engine/sources/devin/devin_timestamp.h"

namespace oskel::engine {
namespace {

using Row = SessionDatabaseReading::Row;

// Tried in this order, so "parent_id" wins when a table has several of these.
constexpr std::array<const char*, 4> kParentColumns = {"parent_id", "parent_node_id",
                                                       "prev_node_id", "parent"};
constexpr std::array<const char*, 5> kParentPaths = {"$.parent_id", "$.parent_node_id", "$.parent",
                                                     "$.prev_id", "$.prev"};
constexpr std::array<const char*, 5> kSessionColumns = {"session_id", "session", "session_slug",
                                                        "conversation_id", "thread_id"};
constexpr std::array<const char*, 5> kToolStatusPaths = {"$.status", "$.state", "$.latest_status",
                                                         "$.update.status", "$.last_status"};
// Compared as written, without lowering the case: "End_Turn" is not terminal.
const std::set<std::string> kTerminal = {"stop",   "end_turn",  "max_tokens",
                                         "length", "cancelled", "canceled"};
const std::set<std::string> kExecuting = {"in_progress", "running", "executing"};

struct Node {
  std::string nodeID;
  // Lower-cased; taken from the message's type when it has no role.
  std::string role;
  std::optional<std::string> finish;
  std::optional<std::string> parentID;
  std::optional<std::string> toolStatus;
  // Prefers the start of generation and serves to age the tip; createdAt leaves that start out and
  // dates the user message and the end of the turn.
  std::optional<base::Instant> eventAt;
  std::optional<base::Instant> createdAt;
};

std::optional<std::string> field(const Row& r, const char* key) {
  auto it = r.find(key);
  if (it == r.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> nonEmpty(const Row& r, const char* key) {
  auto v = field(r, key);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

std::optional<base::Instant> firstTime(const Row& r, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    if (auto t = parseDevinTimestamp(field(r, k), false)) return t;
  }
  return std::nullopt;
}

// An unknown table is not an error: SQLite answers table_info with no rows, the set stays empty
// and evaluate() ends with an absent result. The name is spliced into the statement, so it must be
// a literal like those evaluate() passes.
std::set<std::string> columnsOf(SessionDatabaseReading& store, const std::string& table,
                                bool& failed, std::string& error) {
  std::set<std::string> names;
  auto info = store.query("PRAGMA table_info(" + table + ")", {});
  if (!info) {
    failed = true;
    error = info.error().description();
    return names;
  }
  for (const auto& r : *info) {
    if (auto n = field(r, "name")) names.insert(*n);
  }
  return names;
}

struct Schema {
  // When absent, the parent is looked up inside the message JSON.
  std::optional<std::string> parentColumn;
  std::string sessionColumn;
  bool hasToolState = false;
};

// COALESCE takes the first path that is not NULL, so the order of the paths is their priority.
std::string joinExtracts(const char* column, const auto& paths) {
  std::string s = "COALESCE(";
  bool first = true;
  for (const char* p : paths) {
    if (!first) s += ", ";
    first = false;
    s += std::string("json_extract(") + column + ", '" + p + "')";
  }
  return s + ")";
}

// A node of the session, or absent; an error when the query fails.
base::Expected<std::optional<Node>> fetchNode(SessionDatabaseReading& store,
                                              const std::string& nodeID, const std::string& slug,
                                              const Schema& schema, bool withToolStatus) {
  const std::string parent = schema.parentColumn
                                 ? *schema.parentColumn + " AS parent_ref"
                                 : joinExtracts("chat_message", kParentPaths) + " AS parent_ref";
  // Selecting a missing column would fail the whole query, so NULL takes its place. The walk asks
  // for no status, as only the tip's matters.
  const std::string tool =
      withToolStatus && schema.hasToolState
          ? joinExtracts("tool_call_state", kToolStatusPaths) + " AS tool_status"
          : "NULL AS tool_status";
  const std::string indent = "       ";
  // Column names cannot be bound as parameters; they come from the constant lists above, while the
  // node id and the session are bound.
  const std::string statement =
      "SELECT node_id,\n" + indent + "json_extract(chat_message, '$.role') AS role,\n" + indent +
      "json_extract(chat_message, '$.type') AS msg_type,\n" + indent +
      "json_extract(chat_message, '$.metadata.finish_reason') AS finish_reason,\n" + indent +
      "json_extract(chat_message, '$.finish_reason') AS finish_reason_top,\n" + indent +
      "json_extract(chat_message, '$.metadata.started_generation_at') AS gen_started,\n" + indent +
      "json_extract(chat_message, '$.metadata.created_at') AS meta_created,\n" + indent +
      "json_extract(chat_message, '$.created_at') AS created_at,\n" + indent + parent + ",\n" +
      indent + tool + "\nFROM message_nodes WHERE node_id = ? AND " + schema.sessionColumn + " = ?";
  auto rows = store.query(statement, {nodeID, slug});
  if (!rows) return base::Error{rows.error().description()};
  if (rows->empty()) return std::optional<Node>{};
  const Row& r = rows->front();
  Node n;
  n.nodeID = field(r, "node_id").value_or(nodeID);
  n.role = base::lowercased(field(r, "role").value_or(field(r, "msg_type").value_or("")));
  n.finish = field(r, "finish_reason");
  if (!n.finish) n.finish = field(r, "finish_reason_top");
  n.parentID = nonEmpty(r, "parent_ref");
  n.toolStatus = nonEmpty(r, "tool_status");
  n.eventAt = firstTime(r, {"gen_started", "meta_created", "created_at"});
  n.createdAt = firstTime(r, {"meta_created", "created_at"});
  // A node with neither role nor type cannot be classed and counts as missing.
  if (n.role.empty()) return std::optional<Node>{};
  return std::optional<Node>{std::move(n)};
}

// The user message that opened the turn: absent when the walk fails; an
// error when a query fails.
base::Expected<std::optional<Node>> walkToUser(SessionDatabaseReading& store, Node current,
                                               const std::string& slug, const Schema& schema) {
  // The budget falls by one for each node that is not the user message. From 65 it reaches 0 at
  // the 65th, so the user message may be at most the 65th node, counting the tip.
  int budget = DevinTurnEvidence::kWalkLimit;
  std::set<std::string> visited;
  while (true) {
    if (current.role == "user") return std::optional<Node>{std::move(current)};
    // insert() reports a parent that was already visited, which ends a looping chain.
    if (--budget <= 0 || !current.parentID || !visited.insert(*current.parentID).second)
      return std::optional<Node>{};
    auto parent = fetchNode(store, *current.parentID, slug, schema, false);
    if (!parent) return parent;
    if (!parent.value()) return std::optional<Node>{};
    current = std::move(*parent.value());
  }
}

}  // namespace

base::Expected<std::optional<DevinTurnEvidence::LeafState>> DevinTurnEvidence::evaluate(
    SessionDatabaseReading& store, const std::string& slug, base::Instant now) {
  using Result = std::optional<LeafState>;
  bool failed = false;
  std::string error;
  auto sessionColumns = columnsOf(store, "sessions", failed, error);
  if (failed) return base::Error{error};
  if (!sessionColumns.contains("id") || !sessionColumns.contains("main_chain_id")) return Result{};
  auto tipRows = store.query("SELECT main_chain_id FROM sessions WHERE id = ?", {slug});
  if (!tipRows) return base::Error{tipRows.error().description()};
  if (tipRows->empty()) return Result{};
  auto tip = nonEmpty(tipRows->front(), "main_chain_id");
  if (!tip) return Result{};
  auto nodeColumns = columnsOf(store, "message_nodes", failed, error);
  if (failed) return base::Error{error};
  if (!nodeColumns.contains("node_id") || !nodeColumns.contains("chat_message")) return Result{};
  Schema schema;
  for (const char* c : kParentColumns) {
    if (nodeColumns.contains(c)) {
      schema.parentColumn = c;
      break;
    }
  }
  for (const char* c : kSessionColumns) {
    if (nodeColumns.contains(c)) {
      schema.sessionColumn = c;
      break;
    }
  }
  if (schema.sessionColumn.empty()) return Result{};
  schema.hasToolState = nodeColumns.contains("tool_call_state");

  auto fetched = fetchNode(store, *tip, slug, schema, true);
  if (!fetched) return base::Error{fetched.error().message};
  if (!fetched.value()) return Result{};
  const Node leaf = *fetched.value();

  enum class Kind { inFlight, terminal, none } kind = Kind::none;
  const bool noFinish = !leaf.finish || leaf.finish->empty();
  if (leaf.role == "user" || leaf.role == "tool") {
    kind = Kind::inFlight;
  } else if (leaf.role == "assistant") {
    // No finish reason is taken as an answer still being written. For "tool_calls" the tool state
    // decides: with the column present it must name an executing status, without the column the
    // turn counts as in flight.
    if (noFinish)
      kind = Kind::inFlight;
    else if (*leaf.finish == "tool_calls")
      kind = !schema.hasToolState || (leaf.toolStatus && kExecuting.contains(*leaf.toolStatus))
                 ? Kind::inFlight
                 : Kind::none;
    else if (kTerminal.contains(*leaf.finish))
      kind = Kind::terminal;
  }

  if (kind == Kind::inFlight) {
    auto at = leaf.eventAt ? leaf.eventAt : leaf.createdAt;
    // The tip's age counts, not the user message's: up to 1800 seconds back and 5 ahead, both
    // limits included. Without a time nothing is provable.
    if (!at || *at - now > kInFlightFuture || now - *at > kInFlightPast) return Result{};
    auto user = walkToUser(store, leaf, slug, schema);
    if (!user) return base::Error{user.error().message};
    // An in-flight result must carry its anchor, so a walk that finds no dated user message leaves
    // no result.
    if (!user.value() || !user.value()->createdAt) return Result{};
    return Result{InFlight{RequestAnchor{user.value()->nodeID, *user.value()->createdAt}}};
  }
  if (kind == Kind::terminal) {
    // The tip already proves the end, so a failed walk or query costs only the anchor. No age
    // limit applies here.
    std::optional<RequestAnchor> anchor;
    auto user = walkToUser(store, leaf, slug, schema);
    if (user && user.value() && user.value()->createdAt)
      anchor = RequestAnchor{user.value()->nodeID, *user.value()->createdAt};
    return Result{Terminal{leaf.createdAt, anchor, *leaf.finish}};
  }
  return Result{};
}

}  // namespace oskel::engine
