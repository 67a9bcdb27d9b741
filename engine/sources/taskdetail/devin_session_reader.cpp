// One Devin session read from the CLI's session database: the newest
// messages in windows of row ids going back to a floor in time (model,
// context size, tool calls), then the states of the calls that may still be
// running. Only fixed names reach a statement; the session id and the tool
// call ids are bound.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "base/json.h"
#include "base/utf8.h"
#include "engine/core/tokens/token_value_parsing.h"
#include "engine/sources/taskdetail/activity_strip.h"
#include "engine/sources/taskdetail/devin_task_detail_collector.h"
#include "engine/sources/taskdetail/task_detail_operation_map.h"

namespace oskel::engine {

namespace {

constexpr auto cell = SessionDatabaseReading::value;

// The whole text must be one finite number. "12abc" stops from_chars before the end and yields
// nothing, and the isfinite test drops "inf" and "nan", which from_chars accepts.
std::optional<double> number(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
  if (ec != std::errc() || end != text->data() + text->size() || !std::isfinite(v))
    return std::nullopt;
  return v;
}

std::optional<std::int64_t> integer(const std::optional<std::string>& text) {
  return text ? TokenValueParse::signedDecimal(*text) : std::nullopt;
}

// Blank text counts as missing, which lets a row with an empty model name fall through to its
// second model column.
std::optional<std::string> trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string t(base::trimWhitespaceAndNewlines(*text));
  return t.empty() ? std::nullopt : std::optional(std::move(t));
}

std::optional<std::string> jsonText(const base::Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

struct ToolState {
  std::optional<std::string> kind;
  std::optional<std::string> title;
  std::optional<std::string> status;
};

}  // namespace

// Fills into in three steps: session row, message windows, then tool states. True means that the
// session row was given or at least one message row came back. False does not mean into is
// unchanged, since the activity minutes are written before the final return.
bool DevinTaskDetailCollector::readSessionDetail(
    SessionDatabaseReading& store, const std::string& slug,
    const std::optional<SessionDatabaseReading::Row>& sessionRow,
    const std::set<std::string>& nodeCols, const TaskDetailTarget& target,
    const TaskDetailContext& context, ExecutionBudget& budget, AgentTaskDetails& into) {
  // These columns are named in each window statement, so a table without them is turned down
  // before into is touched.
  if (!nodeCols.count("session_id") || !nodeCols.count("created_at") ||
      !nodeCols.count("chat_message"))
    return false;
  const base::Instant now = context.now;
  const base::Instant recent = now - kRecent;
  const std::optional<base::Instant> startedAt = target.binding.startedAt;
  base::Instant floor = recent;
  // A completed task that began before the recent window moves the floor back to its own start, so
  // its whole run can be covered. A running task keeps the recent floor however long ago it began.
  if (target.completed && startedAt && *startedAt < recent) floor = *startedAt;

  std::optional<std::int64_t> mainChain;
  if (sessionRow) {
    if (auto title = cell(*sessionRow, "title"); title && !title->empty()) into.title = title;
    if (auto last = number(cell(*sessionRow, "last_activity_at")); last && *last > 0)
      into.sourceUpdatedAt = base::Instant::fromUnixSeconds(*last);
    mainChain = integer(cell(*sessionRow, "main_chain_id"));
  }

  std::map<std::string, ToolStart> starts;
  std::optional<std::string> mainModel;
  std::optional<base::Instant> oldest;
  bool maxAnswered = false, reachedStart = false, endedOnOldWindow = false, reachedMessage = false;
  int windowsRead = 0;

  // Rows arrive newest first, so a field set only while empty keeps its newest value. Windows may
  // also overlap, and seeing a row twice changes nothing here.
  const auto message = [&](const SessionDatabaseReading::Row& row) {
    const auto created = number(cell(row, "created_at"));
    // A row without a readable time counts as now for its tool calls, but it neither moves
    // sourceUpdatedAt nor supplies a model.
    const base::Instant t = created ? base::Instant::fromUnixSeconds(*created) : now;
    if (created && t > base::kDistantPast && (!into.sourceUpdatedAt || t > *into.sourceUpdatedAt))
      into.sourceUpdatedAt = t;
    auto model = trimmed(cell(row, "gm"));
    if (!model) model = trimmed(cell(row, "gm2"));
    // Rows from before the start belong to an earlier invocation of the session, whose model may
    // differ.
    if (created && startedAt && t >= *startedAt && model) {
      if (!into.modelID) into.modelID = model;
      // The model of the node that the session row names as its main chain is held apart, because
      // it replaces the newest model once all windows are read.
      if (!mainModel && mainChain && nodeCols.count("node_id") &&
          integer(cell(row, "node_id")) == mainChain)
        mainModel = model;
    }
    if (!into.contextTokens)
      if (auto ntp = integer(cell(row, "ntp")); ntp && *ntp >= 0) into.contextTokens = ntp;
    if (cell(row, "role") != "assistant") return;
    const auto tc = cell(row, "tc");
    if (!tc || tc->empty()) return;
    // The byte limit is set from the text's own length, which leaves nesting depth as the limit
    // that matters.
    auto calls = base::parseJson(*tc, base::JsonLimits{.maxBytes = tc->size() + 1, .maxDepth = 64});
    if (!calls.ok() || !calls.value().is_array()) return;
    for (const auto& call : calls.value()) {
      if (!call.is_object()) continue;
      const auto id = jsonText(call, "id");
      if (!id || id->empty()) continue;
      auto held = starts.find(*id);
      if (held == starts.end()) {
        starts.emplace(*id, ToolStart{*id, t,
                                      TaskDetailOperationMap::devin(jsonText(call, "kind"),
                                                                    jsonText(call, "name")),
                                      std::nullopt});
      } else if (held->second.at > t) {
        held->second.at = t;  // the earliest sighting of a call is its start
      }
    }
  };

  // Without a row_id column no window can be formed, so the details then rest on the session row
  // alone.
  if (nodeCols.count("row_id") && budget.chargeParse()) {
    auto top = store.query("SELECT max(row_id) AS m FROM message_nodes", {});
    if (top.ok() && !top->empty()) {
      maxAnswered = true;
      const auto m = integer(cell(top->front(), "m"));
      // No maximum, as in an empty table, means there is nothing older left to find.
      if (!m) reachedStart = true;
      std::int64_t h = m.value_or(0);
      for (int w = 0; m && *m >= 1 && w < kMaxWindows; ++w) {
        // With a kWindow of 100 and a newest row id of 250, the windows are 151 to 250, 51 to 150
        // and 0 to 99. The last one is raised to full width and reads 51 to 99 again.
        const std::int64_t hi = h >= kWindow ? h : kWindow - 1;
        const std::int64_t lo = hi - (kWindow - 1);
        const std::string range = std::to_string(lo) + " AND " + std::to_string(hi);
        if (!budget.chargeParse()) break;
        // This span has no session filter: it dates the window by the rows of all sessions, so a
        // quiet session does not keep the search going through old rows.
        auto span = store.query(
            "SELECT min(created_at) AS lo, max(created_at) AS hi FROM message_nodes WHERE row_id "
            "BETWEEN " +
                range,
            {});
        if (!span.ok()) break;
        bool olderThanFloor = false;
        if (!span->empty()) {
          // A window is old when even its newest row lies before the floor. A window with no rows
          // gives null here and is not taken as old, so a gap in the ids does not end the search.
          if (auto newest = number(cell(span->front(), "hi")); newest && *newest > 0)
            olderThanFloor = base::Instant::fromUnixSeconds(*newest) < floor;
          if (auto old = number(cell(span->front(), "lo")); old && *old > 0) {
            const auto at = base::Instant::fromUnixSeconds(*old);
            if (!oldest || at < *oldest) oldest = at;
          }
        }
        if (!budget.chargeParse()) break;
        // json_extract raises an error on malformed JSON, which would fail the whole statement.
        // The json_valid guard turns such a row's fields into null instead.
        std::string sql =
            "SELECT row_id, created_at, CASE WHEN json_valid(chat_message)   THEN "
            "json_extract(chat_message,'$.role') "
            "END AS role, CASE WHEN json_valid(chat_message)   THEN "
            "json_extract(chat_message,'$.tool_calls') END AS "
            "tc, CASE WHEN json_valid(chat_message)   THEN "
            "json_extract(chat_message,'$.metadata.generation_model')   "
            "END AS gm";
        // Optional columns are named only when the table has them, since an unknown column would
        // make the statement fail.
        if (nodeCols.count("metadata"))
          sql +=
              ", CASE WHEN json_valid(metadata) THEN json_extract(metadata,'$.generation_model') "
              "END AS gm2, CASE "
              "WHEN json_valid(metadata) THEN json_extract(metadata,'$.num_tokens_preceding') END "
              "AS ntp";
        if (nodeCols.count("node_id")) sql += ", node_id";
        sql += "\nFROM message_nodes\nWHERE session_id = ? AND row_id BETWEEN " + range +
               "\nORDER BY row_id DESC";
        auto rows = store.query(sql, {slug});
        if (!rows.ok()) break;
        ++windowsRead;
        if (lo == 0) reachedStart = true;
        bool refused = false;
        for (const auto& row : *rows) {
          reachedMessage = true;
          if (!budget.chargeParse()) {
            refused = true;
            break;
          }
          message(row);
        }
        if (refused) break;
        // The old window has been read by now; the search stops after it, not before it.
        if (olderThanFloor) endedOnOldWindow = true;
        if (lo == 0 || olderThanFloor || hi < kWindow + 1) break;
        h = hi - kWindow;
      }
    }
  }
  // The main chain's model wins over the newest one, which may come from a node off that chain.
  if (mainModel) into.modelID = mainModel;

  // The call running now: the newest start of this invocation whose state
  // is neither completed nor failed, started within the recent window.
  std::vector<const ToolStart*> considered;
  if (startedAt)
    for (const auto& [id, start] : starts)
      if (start.at >= *startedAt) considered.push_back(&start);
  // Equal times are ordered by id, so the choice of the current call does not change between
  // passes.
  std::sort(considered.begin(), considered.end(), [](const ToolStart* a, const ToolStart* b) {
    return a->at != b->at ? a->at > b->at : a->id < b->id;
  });
  // The cut drops the oldest calls. The pointers lead into starts, which must not lose entries
  // from here on.
  if (considered.size() > kMaxOpenCalls) considered.resize(kMaxOpenCalls);
  std::map<std::string, ToolState> states;
  // Each batch binds the slug first and then its ids: three ids give "?,?,?" and four parameters.
  // A refused or failed batch keeps the states already read.
  for (std::size_t from = 0; from < considered.size(); from += kStateBatch) {
    if (!budget.chargeParse()) break;
    std::vector<std::string> parameters{slug};
    std::string marks;
    for (std::size_t i = from; i < std::min(considered.size(), from + kStateBatch); ++i) {
      parameters.push_back(considered[i]->id);
      marks += i == from ? "?" : ",?";
    }
    auto rows = store.query(
        "SELECT tool_call_id, CASE WHEN json_valid(tool_call_json)   THEN "
        "json_extract(tool_call_json,'$.kind') END "
        "AS kind, CASE WHEN json_valid(tool_call_json)   THEN "
        "json_extract(tool_call_json,'$.title') END AS title, "
        "CASE WHEN json_valid(tool_call_update_json)   THEN "
        "json_extract(tool_call_update_json,'$.status') END AS "
        "status FROM tool_call_state WHERE session_id = ? AND tool_call_id IN (" +
            marks + ")",
        parameters);
    if (!rows.ok()) break;
    for (const auto& row : *rows)
      if (auto id = cell(row, "tool_call_id"); id && !id->empty())
        states[*id] = ToolState{cell(row, "kind"), cell(row, "title"), cell(row, "status")};
  }
  const ToolStart* current = nullptr;
  for (const ToolStart* start : considered) {
    const auto state = states.find(start->id);
    // A call with no state row, or no status in it, has an empty status and so counts as still
    // running.
    const std::string status = state != states.end() ? state->second.status.value_or("") : "";
    if (start->at >= recent && status != "completed" && status != "failed") {
      current = start;
      break;
    }
  }
  if (current) {
    const auto state = states.find(current->id);
    const ToolState none;
    const ToolState& s = state != states.end() ? state->second : none;
    // The stored kind and the id's prefix are tried first, so "exec_12" offers "exec". If they map
    // to nothing, the operation taken from the message stands.
    auto operation = TaskDetailOperationMap::devin(s.kind, toolPrefix(current->id));
    into.operation = operation ? operation : current->operation;
    into.activityDetail =
        TaskDetailOperationMap::boundedDetail(s.title, TaskDetailOperationMap::kDetailLimit);
    into.activityAt = current->at;
  } else if (startedAt && (sessionRow || windowsRead > 0)) {
    // With no open call the agent is shown as thinking, provided that the session row or a window
    // was read. Otherwise the activity is left unset.
    into.operation = AgentOperationKind::thinking;
    into.activityAt = std::nullopt;
  }

  ActivityStrip strip;
  strip.invocationFloor = startedAt;
  for (const auto& [id, start] : starts) strip.record(start);
  // Coverage tells the strip how far back silence can be believed: without limit when the first
  // row was reached, else from the oldest row time seen, else from the recent floor.
  if (reachedStart)
    strip.markCoverage(std::nullopt, true);
  else if (oldest)
    strip.markCoverage(oldest, false);
  else if (endedOnOldWindow)
    strip.markCoverage(recent, false);
  // Set only when the database answered the query for its newest row, so an unreadable database
  // does not pass for an idle agent.
  if (maxAnswered) strip.evaluatedNewest = now;
  into.activityMinutes = strip.minutes(now);

  return sessionRow.has_value() || reachedMessage;
}

}  // namespace oskel::engine
