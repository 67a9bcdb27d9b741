/*
 * Turns parent-child links in a Codex or OpenCode session database into helper records for one
 * task row. summary checks the row and the snapshot, then either reuses the row's cached children
 * or has read fetch them; read finds the schema through columns and index, builds the statement
 * and parses the rows. Discovered schemas and unusable snapshots are remembered by snapshot
 * identity, children by binding. Time limits and exclusions are applied after the cache, on each
 * call, because they can change while the database does not. Discovery and the children query draw
 * on the caller's budget, and a refusal must not be taken for a missing schema.
 */
#include "engine/sources/taskdetail/database_helper_collector.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <unordered_set>

#include "engine/core/access/win_posix.h"
#include "engine/core/registry/project_identity.h"
#include "engine/sources/taskdetail/claude_helper_parent_records.h"
#include "engine/sources/taskdetail/helper_identity.h"

namespace oskel::engine {

namespace {

constexpr double kYear10000 = 253'402'300'800.0;  // seconds since 1970
// Messages longer than this are not parsed as JSON; their role, finish and end come back NULL, so
// the child stays unfinished.
constexpr int kMessageProofBytes = 65'536;

bool validID(std::string_view id) {
  return ClaudeHelperParentRecords::validID(id);
}

constexpr auto helperField = SessionDatabaseReading::value;

// Seconds since 1970 from a text number divided by `divisor`: finite, above 0
// and before the year 10000.
std::optional<base::Instant> timeOf(const std::optional<std::string>& text, double divisor) {
  // The whole text must be a number: "1735800060000" with divisor 1000 gives 1735800060 seconds,
  // while "12x" is refused because parsing stops before the end. The finite check is needed since
  // from_chars also accepts "inf" and "nan".
  if (!text) return std::nullopt;
  double v = 0;
  const char* first = text->data();
  const char* last = first + text->size();
  auto [end, ec] = std::from_chars(first, last, v);
  if (ec != std::errc() || end != last || !std::isfinite(v) || !(v > 0)) return std::nullopt;
  const double seconds = v / divisor;
  if (!(seconds < kYear10000)) return std::nullopt;
  return base::Instant::fromUnixSeconds(seconds);
}

}  // namespace

DatabaseHelperCollector::DatabaseHelperCollector(AgentKind kind) : kind_(kind) {}

// Dropping an entry also forgets its merged children and its excluded sessions, so bindings must
// list each row that is still wanted.
void DatabaseHelperCollector::retain(const std::vector<AgentTaskBinding>& bindings) {
  std::unordered_set<AgentTaskBinding> keep(bindings.begin(), bindings.end());
  std::erase_if(entries_, [&](const auto& e) { return !keep.count(e.first); });
  // read adds to both memos without checking their size, so this is where they are bounded.
  // Clearing them costs only a new discovery; cached children are not touched.
  if (schemas_.size() + unavailableGenerations_.size() >= kSchemaMemo) {
    schemas_.clear();
    unavailableGenerations_.clear();
  }
}

// Collects the sessions that have a live row of their own, so that summary does not list them
// again as helpers. A session id in the run wins over the row id; otherwise the id is what follows
// the prefix, so "codex:thread-1" gives "thread-1". Completed targets do not count.
std::set<std::string> DatabaseHelperCollector::topLevelSessions(AgentKind kind,
                                                                const TaskDetailContext& context) {
  const std::string prefix = kind == AgentKind::codex ? "codex:" : "opencode:session:";
  std::set<std::string> out;
  for (const auto& t : context.targets) {
    if (t.kind != kind || t.completed) continue;
    if (t.binding.run && t.binding.run->sessionID) {
      out.insert(*t.binding.run->sessionID);
    } else if (t.binding.rowID.starts_with(prefix)) {
      const std::string rest = t.binding.rowID.substr(prefix.size());
      if (validID(rest)) out.insert(rest);
    }
  }
  return out;
}

SessionDatabaseReading::QueryResult DatabaseHelperCollector::run(
    SessionDatabaseReading& store, const std::string& statement,
    const std::vector<std::string>& parameters) {
  // Counted before the query runs, so failed queries count too.
  ++queries_;
  return store.query(statement, parameters);
}

// Three outcomes must be kept apart: an error means the query failed, an absent value means the
// budget refused, and an empty set is what SQLite gives for a table that does not exist. The names
// are only looked up in the set, never put into a statement.
base::Expected<std::optional<std::set<std::string>>> DatabaseHelperCollector::columns(
    const std::string& table, SessionDatabaseReading& store, ExecutionBudget& budget) {
  if (!budget.chargeParse()) return std::optional<std::set<std::string>>();
  auto rows = run(store, "SELECT substr(name, 1, 129) AS name FROM pragma_table_info(?) LIMIT 128",
                  {table});
  if (!rows.ok()) return base::Error{"table info"};
  std::set<std::string> out;
  for (std::size_t i = 0; i < rows->size() && i < 128; ++i)
    if (auto name = helperField((*rows)[i], "name")) out.insert(*name);
  return std::optional(std::move(out));
}

// Returns the first full index whose leading columns are exactly prefix, in that order; further
// columns after them do no harm. For {"session_id", "time_created", "id"}, an index that starts
// with time_created does not match. An absent result can mean no match or a refused charge, which
// read tells apart by the budget's refusal count.
base::Expected<std::optional<std::string>> DatabaseHelperCollector::index(
    const std::string& table, const std::vector<std::string>& prefix, SessionDatabaseReading& store,
    ExecutionBudget& budget) {
  if (!budget.chargeParse()) return std::optional<std::string>();
  auto list =
      run(store, "SELECT substr(name, 1, 129) AS name, partial FROM pragma_index_list(?) LIMIT 16",
          {table});
  if (!list.ok()) return base::Error{"index list"};
  for (std::size_t i = 0; i < list->size() && i < 16; ++i) {
    const auto& row = (*list)[i];
    const auto name = helperField(row, "name");
    // A partial index lacks some rows, and SQLite rejects INDEXED BY when the query cannot use the
    // named index. The name check keeps odd names out of the statement text.
    if (helperField(row, "partial") == "1" || !name || !validID(*name)) continue;
    if (!budget.chargeParse()) continue;
    // Sorting by seqno matters, because the comparison below goes by column position.
    auto info = run(
        store,
        "SELECT substr(name, 1, 129) AS name FROM pragma_index_info(?) ORDER BY seqno LIMIT 128",
        {*name});
    if (!info.ok()) return base::Error{"index info"};
    if (info->size() < prefix.size()) continue;
    bool matches = true;
    for (std::size_t k = 0; k < prefix.size() && matches; ++k)
      matches = helperField((*info)[k], "name") == prefix[k];
    if (matches) return std::optional(*name);
  }
  return std::optional<std::string>();
}

// An index on the parent column is required, since the children statement names it with INDEXED
// BY. An empty result means the tables, columns or index do not suffice, or that the budget ran
// out on the way.
base::Expected<std::optional<DatabaseHelperCollector::Schema>> DatabaseHelperCollector::schema(
    SessionDatabaseReading& store, ExecutionBudget& budget) {
  using Result = std::optional<Schema>;
  const bool codex = kind_ == AgentKind::codex;
  const std::string link = codex ? "thread_spawn_edges" : "session";
  const std::string parent = codex ? "parent_thread_id" : "parent_id";
  auto c = columns(link, store, budget);
  if (!c.ok()) return c.error();
  if (!*c || !(*c)->count(parent)) return Result();
  auto childIndex = index(link, {parent}, store, budget);
  if (!childIndex.ok()) return childIndex.error();
  if (!*childIndex) return Result();
  if (codex) {
    if (!(*c)->count("child_thread_id")) return Result();
    auto t = columns("threads", store, budget);
    if (!t.ok()) return t.error();
    // One of the two creation columns is enough; childrenStatement selects NULL for the one that
    // is not there.
    if (!*t || !(*t)->count("id") || !((*t)->count("created_at") || (*t)->count("created_at_ms")))
      return Result();
    return Result(Schema{**childIndex, **t, std::nullopt, (*c)->count("status") > 0});
  }
  if (!(*c)->count("id") || !(*c)->count("time_created")) return Result();
  auto m = columns("message", store, budget);
  if (!m.ok()) return m.error();
  // The message index is optional: without it OpenCode children are still listed, but nothing can
  // show that they finished.
  std::optional<std::string> messageIndex;
  if (*m && (*m)->count("id") && (*m)->count("session_id") && (*m)->count("time_created") &&
      (*m)->count("data")) {
    auto found = index("message", {"session_id", "time_created", "id"}, store, budget);
    if (!found.ok()) return found.error();
    messageIndex = *found;
  }
  return Result(Schema{**childIndex, **c, messageIndex, false});
}

std::string DatabaseHelperCollector::childrenStatement(const Schema& schema) const {
  // Index names come from the database: only plain ids reach this point, and
  // they stand quoted.
  std::string s;
  if (kind_ == AgentKind::codex) {
    s += "SELECT substr(e.child_thread_id, 1, 129) AS child_id,\n       substr(c.id, 1, 129) AS "
         "record_id,\n       ";
    // The typeof guard turns text or blobs in a time column into NULL, which timeOf then treats as
    // no time.
    s += schema.columns.count("created_at_ms")
             ? "CASE WHEN typeof(c.created_at_ms) IN ('integer', 'real') THEN c.created_at_ms END"
             : "NULL";
    s += " AS created_ms, ";
    s += schema.columns.count("created_at")
             ? "CASE WHEN typeof(c.created_at) IN ('integer', 'real') THEN c.created_at END"
             : "NULL";
    s += " AS created_s,\n       ";
    s += schema.status ? "substr(e.status, 1, 32)" : "NULL";
    s += " AS status\nFROM thread_spawn_edges e INDEXED BY \"";
    s += schema.childIndex;
    // The left join keeps edges whose thread row is gone; their record_id is NULL and read drops
    // them.
    s += "\"\nLEFT JOIN threads c ON c.id = e.child_thread_id\nWHERE e.parent_thread_id = ? LIMIT ";
    s += std::to_string(kMaxChildren);
    return s;
  }
  const std::string proof = std::to_string(kMessageProofBytes);
  s += "SELECT substr(c.id, 1, 129) AS child_id,\n       substr(c.id, 1, 129) AS record_id,\n      "
       " CASE WHEN "
       "typeof(c.time_created) IN ('integer', 'real') THEN\n         c.time_created END AS "
       "created, ";
  if (schema.messageIndex) {
    // The order of the nested checks matters: size first, so huge messages are never parsed, then
    // json_valid, because json_extract raises an error on malformed JSON and one bad message would
    // fail the query for all children.
    s += "CASE WHEN length(CAST(m.data AS BLOB)) <= " + proof +
         " THEN\n  CASE WHEN json_valid(m.data) THEN\n    substr(json_extract(m.data, '$.role'), "
         "1, 32) END END AS "
         "role,\nCASE WHEN length(CAST(m.data AS BLOB)) <= " +
         proof +
         " THEN\n  CASE WHEN json_valid(m.data) THEN\n    substr(json_extract(m.data, '$.finish'), "
         "1, 32) END END AS "
         "finish,\nCASE WHEN length(CAST(m.data AS BLOB)) <= " +
         proof +
         " THEN\n  CASE WHEN json_valid(m.data) THEN\n    CASE WHEN json_type(m.data, "
         "'$.time.completed') IN "
         "('integer', 'real') THEN\n      json_extract(m.data, '$.time.completed') END END END AS "
         "ended,\nCASE WHEN "
         "length(CAST(m.data AS BLOB)) <= " +
         proof + " THEN\n  length(CAST(m.data AS BLOB)) ELSE 0 END AS proof_bytes";
  } else {
    s += "NULL AS role, NULL AS finish, NULL AS ended, 0 AS proof_bytes";
  }
  s += "\nFROM session c INDEXED BY \"";
  s += schema.childIndex;
  s += "\"\n";
  if (schema.messageIndex) {
    // Picks the newest message of each child, with the id breaking ties in time, so a child yields
    // one row however many messages it has.
    s += "LEFT JOIN message m ON m.id = (\n  SELECT id FROM message INDEXED BY \"";
    s += *schema.messageIndex;
    s += "\"\n  WHERE session_id = c.id\n  ORDER BY time_created DESC, id DESC LIMIT 1)";
  }
  s += "\nWHERE c.parent_id = ? LIMIT ";
  s += std::to_string(kMaxChildren);
  return s;
}

// Absent means that nothing could be learned this time; an empty vector means the query worked and
// found no usable children.
std::optional<std::vector<DatabaseHelperCollector::Child>> DatabaseHelperCollector::read(
    SessionDatabaseReading& store, const std::optional<std::string>& generation,
    const std::string& sessionID, ExecutionBudget& budget) {
  std::optional<Schema> found;
  if (generation) {
    if (unavailableGenerations_.count(*generation)) return std::nullopt;
    if (auto it = schemas_.find(*generation); it != schemas_.end()) found = it->second;
  }
  if (!found) {
    // A snapshot is marked unusable only if no charge was refused during discovery. Without this
    // comparison a tight budget would hide a usable database for as long as the snapshot stays the
    // same. Query errors are not remembered either, so they are tried again.
    const auto refusedBefore = budget.refusedCount;
    auto discovered = schema(store, budget);
    if (!discovered.ok()) return std::nullopt;
    if (!*discovered) {
      if (generation && budget.refusedCount == refusedBefore)
        unavailableGenerations_.insert(*generation);
      return std::nullopt;
    }
    found = **discovered;
    if (generation) schemas_[*generation] = *found;
  }
  // Defence in depth: a schema is only ever made of checked names.
  if (!validID(found->childIndex) || (found->messageIndex && !validID(*found->messageIndex)))
    return std::nullopt;
  if (!budget.chargeParse()) return std::nullopt;
  auto rows = run(store, childrenStatement(*found), {sessionID});
  if (!rows.ok()) return std::nullopt;
  std::vector<Child> out;
  for (std::size_t i = 0; i < rows->size() && i < kMaxChildren; ++i) {
    const auto& row = (*rows)[i];
    const auto id = helperField(row, "child_id");
    // record_id differs from child_id when the joined thread row is missing, so such an edge gives
    // no child.
    if (!id || id->empty() || helperField(row, "record_id") != id || !validID(*id)) continue;
    Child child;
    child.id = *id;
    if (kind_ == AgentKind::codex) {
      // Milliseconds are preferred for their precision; seconds serve when that column is absent
      // or holds no usable time.
      auto start = timeOf(helperField(row, "created_ms"), 1000);
      if (!start) start = timeOf(helperField(row, "created_s"), 1);
      if (!start) continue;
      child.start = *start;
    } else {
      auto start = timeOf(helperField(row, "created"), 1000);
      if (!start) continue;
      child.start = *start;
      const auto end = timeOf(helperField(row, "ended"), 1000);
      // All three signs are needed: the last message comes from the assistant, it stopped
      // normally, and it has a valid end time. Otherwise the child counts as still open.
      if (helperField(row, "role") == "assistant" && helperField(row, "finish") == "stop" && end) {
        child.completed = true;
        child.end = end;
      }
    }
    out.push_back(std::move(child));
  }
  return out;
}

std::optional<HelperSummary> DatabaseHelperCollector::summary(
    SessionDatabaseReading& store, const std::string& source, const std::string& sessionID,
    const AgentTaskBinding& binding, const std::set<std::string>& topLevelSessions,
    base::Instant now, ExecutionBudget& budget) {
  if (!binding.startedAt || !validID(sessionID)) return std::nullopt;
  const auto generation = store.helperSnapshotIdentity();
  // Without a snapshot identity the cache could not tell old data from new, so nothing is
  // reported.
  if (!generation) return std::nullopt;
  auto existing = entries_.find(binding);
  // A full cache turns away new bindings only; rows that already have an entry are still
  // refreshed.
  if (existing == entries_.end() && entries_.size() >= kMaxEntries) return std::nullopt;
  // The key uses the resolved path where there is one, so two spellings of one file share a
  // source.
  const std::string key =
      helperSourceKey("database-helpers-v1",
                      {std::string(toString(kind_)), WinPosix::finalPath(source).value_or(source)});

  Entry entry;
  const bool sameSource = existing != entries_.end() && existing->second.source == key;
  if (sameSource && existing->second.generation == generation) {
    entry = existing->second;
  } else {
    auto fresh = read(store, generation, sessionID, budget);
    // A failed read leaves the stored entry as it was, so a later call can still build on it.
    if (!fresh) return std::nullopt;
    std::map<std::string, Child> merged;
    // Children seen in earlier snapshots of the same source are kept even if the new result lacks
    // them; where both have an id, the fresh one wins. The map also sorts by id, so the cut at
    // kMaxChildren drops the highest ids.
    if (sameSource)
      for (const auto& c : existing->second.children) merged[c.id] = c;
    for (auto& c : *fresh) merged[c.id] = std::move(c);
    entry.source = key;
    entry.generation = generation;
    for (auto& [id, c] : merged) {
      if (entry.children.size() == kMaxChildren) break;
      entry.children.push_back(std::move(c));
    }
    entry.observedAt = now;
    if (sameSource) entry.excludedSessions = existing->second.excludedSessions;
  }
  // Done for cached entries too, as the live rows can change under an unchanged snapshot. An
  // exclusion lasts as long as the entry: a child that once had its own row does not come back as
  // a helper when that row goes away.
  for (const auto& c : entry.children)
    if (topLevelSessions.count(c.id)) entry.excludedSessions.insert(c.id);
  entries_[binding] = entry;

  const RunID parent = helperParentRunID(binding, kind_);
  const auto client = clientKindOf(kind_);
  std::map<std::string, HelperRecord> records;
  for (const auto& c : entry.children) {
    if (records.size() >= kMaxRecords) break;
    // Skips the parent itself, children from before this run, and start times that lie in the
    // future.
    if (c.id == sessionID || c.start < *binding.startedAt || c.start > now ||
        entry.excludedSessions.count(c.id))
      continue;
    HelperRecord r;
    // Built from source, parent and child, so a helper keeps its id from one call to the next.
    const std::string id = ProjectIdentity::key("database-helper-v1", {key, sessionID, c.id});
    r.id = HelperID(id);
    r.parentRunID = parent;
    if (client) r.client = *client;
    r.startedAt = c.start;
    // An end before the start or after now is not believed: a child that says it ended a minute
    // from now gets no end time and stays recorded rather than finished.
    const bool endInRange = c.end && *c.end >= c.start && *c.end <= now;
    if (endInRange) r.endedAt = c.end;
    r.state = c.completed && (!c.end || endInRange) ? HelperState::finished : HelperState::recorded;
    r.evidence = Evidence{EvidenceKind::database, key, c.id, entry.observedAt};
    records[id] = std::move(r);
  }
  HelperSummary out;
  for (auto& [id, r] : records) out.records.push_back(std::move(r));
  // Counts the records returned, so it cannot exceed kMaxRecords even when more children exist.
  out.startedCount = static_cast<std::int64_t>(out.records.size());
  return out;
}

}  // namespace oskel::engine
