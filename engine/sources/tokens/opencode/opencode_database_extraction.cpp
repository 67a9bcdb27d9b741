/*
 * Turns an open OpenCode store into one RootExtraction: the table listing decides which readers
 * run, message tables yield one event per usable row, and session tables yield ready-made sums.
 * The readers share that RootExtraction by reference, so their flags and counts add up across
 * tables. A failed query inside a table sets truncated and the other tables are still read, while
 * values that cannot be parsed raise malformedRows. Only a failed listing or a schema with no
 * known table makes the whole outcome Unavailable. Choosing the database file is a separate step
 * that works on the folder and needs no open store.
 */
#include "engine/sources/tokens/opencode/opencode_database_extraction.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "base/json.h"
#include "engine/core/tokens/token_value_parsing.h"
#include "engine/sources/opencode/opencode_data_roots.h"
#include "engine/sources/tokens/opencode/opencode_message_files.h"

namespace oskel::engine {
namespace {

using Row = SessionDatabaseReading::Row;

// The pointer refers into the row, so it holds only while the row is alive and unchanged. Null
// means the row has no such column, which lets callers ask for columns the query did not select.
const std::string* column(const Row& row, const char* name) {
  const auto it = row.find(name);
  return it == row.end() ? nullptr : &it->second;
}

// Passes a missing column through as no value, so a lookup can be handed over without a null
// check.
std::optional<std::int64_t> decimal(const std::string* text) {
  return text ? TokenValueParse::signedDecimal(*text) : std::nullopt;
}

std::optional<std::int64_t> countText(const std::string* text) {
  return text ? TokenValueParse::int64FromText(*text) : std::nullopt;
}

// Table names only ever come from the fixed lists below; quoting keeps even
// those from being read as anything but a name.
std::string quoted(std::string_view table) {
  return "\"" + std::string(table) + "\"";
}

std::optional<std::set<std::string>> columnsOf(SessionDatabaseReading& store,
                                               std::string_view table) {
  auto rows = store.query("PRAGMA table_info(" + quoted(table) + ")", {});
  if (!rows) return std::nullopt;
  std::set<std::string> names;
  for (const auto& row : *rows) {
    if (const auto* name = column(row, "name")) names.insert(*name);
  }
  return names;
}

// A row without an id, a session or tokens text is dropped without being counted. Tokens text that
// does not parse to an object within the limits is dropped and counted as malformed.
std::optional<UsageEvent> eventOf(const Row& row, RootExtraction& extraction, bool hourly) {
  const std::string* id = column(row, "id");
  const std::string* session = column(row, "session_id");
  if (!id || id->empty() || !session || session->empty()) return std::nullopt;
  const std::string* tokensText = column(row, "tokens");
  if (!tokensText) return std::nullopt;
  const auto tokens = base::parseJson(*tokensText, base::JsonLimits{1'048'576, 16});
  if (!tokens || !tokens->is_object()) {
    ++extraction.malformedRows;
    return std::nullopt;
  }
  const auto counts = OpenCodeMessageFiles::parseTokensDict(*tokens);
  // This can add more than one for a single row: two rejected members add 2. The event is still
  // kept, with those members left absent.
  extraction.malformedRows += counts.malformed;
  UsageEvent e;
  e.sessionID = *session;
  e.dedupKey = *id;
  e.input = counts.input;
  e.output = counts.output;
  e.reasoning = counts.reasoning;
  e.cacheRead = counts.cacheRead;
  e.cacheWrite = counts.cacheWrite;
  e.total = counts.total;
  // Times are tried in order: the created time inside the JSON, then the time_updated column, then
  // time_created. A later one is parsed only when the earlier ones gave nothing, so t1, t2 and t3
  // hold at most one value between them and hourlyBasis can be told from which one is set.
  const auto t1 = TokenTimestamp::epochMillisecondsOrSeconds(countText(column(row, "created_ms")));
  const auto t2 =
      t1 ? std::nullopt
         : TokenTimestamp::epochMillisecondsOrSeconds(decimal(column(row, "time_updated")));
  const auto t3 =
      t1 || t2 ? std::nullopt
               : TokenTimestamp::epochMillisecondsOrSeconds(decimal(column(row, "time_created")));
  e.eventAt = t1 ? t1 : (t2 ? t2 : t3);
  // Takes the first name present in the row, even if its value is empty. The order of the lists
  // therefore makes the nested model members outrank the flat ones.
  const auto first = [&](std::initializer_list<const char*> names) -> std::optional<std::string> {
    for (const char* name : names) {
      if (const auto* v = column(row, name)) return *v;
    }
    return std::nullopt;
  };
  e.model = TokenModelIdentity::key(first({"nested_model_id", "nested_model_id2", "model_id"}),
                                    first({"nested_provider_id", "provider_id"}));
  if (hourly) {
    // The last case also covers a row where no time was found; eventAt is then empty.
    e.hourlyBasis = t1   ? OutputTimestampBasis::messageCreated
                    : t2 ? OutputTimestampBasis::messageUpdatedFallback
                         : OutputTimestampBasis::messageCreatedColumnFallback;
  }
  return e;
}

// Works in two phases: rows are gathered first and turned into events only after the last query. A
// table without id, session_id or data cannot be read, so it marks the extraction truncated and
// gives no events.
std::vector<UsageEvent> messageRows(SessionDatabaseReading& store, std::string_view table,
                                    RootExtraction& extraction, bool hourly) {
  const auto columns = columnsOf(store, table);
  if (!columns || !columns->contains("id") || !columns->contains("session_id") ||
      !columns->contains("data")) {
    extraction.truncated = true;
    return {};
  }
  // json_extract returns an object as its JSON text, which is why eventOf has to parse the tokens
  // column again. The aliases are the names eventOf looks up, so the two must change together.
  std::string select =
      "SELECT id, session_id, json_extract(data,'$.tokens') AS tokens, "
      "json_extract(data,'$.time.created') AS "
      "created_ms, json_extract(data,'$.modelID') AS model_id, json_extract(data,'$.providerID') "
      "AS provider_id, "
      "json_extract(data,'$.model.id') AS nested_model_id, json_extract(data,'$.model.modelID') AS "
      "nested_model_id2, json_extract(data,'$.model.providerID') AS nested_provider_id";
  if (columns->contains("time_updated")) select += ", time_updated";
  if (columns->contains("time_created")) select += ", time_created";
  select += " FROM " + quoted(table);
  // json_valid stands first because json_type raises an error on malformed text. A valid row whose
  // tokens member is not an object is filtered out here and does not count as malformed.
  std::string filter = "json_valid(data) AND json_type(data,'$.tokens') = 'object' ";
  if (columns->contains("type")) filter += "AND (type IS NULL OR type = 'assistant')";

  const auto windows = OpenCodeDatabaseExtraction::rowidWindows(store, table);
  std::vector<Row> gathered;
  // A failed count gives 0, so it affects neither the rows already gathered nor the truncated
  // flag.
  const auto count = [&](const std::string& where) -> std::int64_t {
    auto rows = store.query("SELECT count(*) AS n FROM " + quoted(table) + " WHERE " + where, {});
    if (!rows || rows->empty()) return 0;
    return std::max<std::int64_t>(decimal(column(rows->front(), "n")).value_or(0), 0);
  };
  // Without usable rowid bounds, because the range query failed or gave no windows, the table is
  // read with a single query.
  if (!windows || windows->empty()) {
    auto rows = store.query(select + " WHERE " + filter, {});
    if (!rows) {
      extraction.truncated = true;
      return {};
    }
    gathered = std::move(*rows);
    extraction.malformedRows += count("NOT json_valid(data)");
  } else {
    std::int64_t malformed = 0;
    bool stopped = false;
    for (const auto& w : *windows) {
      // The ranges are half-open: a window {1, 501} reads rowids 1 to 500 and the next starts at
      // 501, so no row is read twice. A window without an upper bound runs to the last rowid.
      const std::string range =
          "rowid >= " + std::to_string(w.lower) +
          (w.upper ? " AND rowid < " + std::to_string(*w.upper) : std::string());
      // After the cap is passed the loop goes on without selecting rows, so that malformed rows
      // are still counted over the whole table.
      if (!stopped) {
        auto rows = store.query(select + " WHERE " + range + " AND " + filter, {});
        // A failed window gives up the table: rows gathered from earlier windows and the malformed
        // count so far are both dropped.
        if (!rows) {
          extraction.truncated = true;
          return {};
        }
        for (auto& row : *rows) gathered.push_back(std::move(row));
        // The cap is checked after a whole window is added. With at most 500 rows per window,
        // gathering ends at 1,000,500 rows or fewer, and exactly 1,000,000 rows do not stop it.
        if (gathered.size() > OpenCodeDatabaseExtraction::kMaxRows) {
          extraction.truncated = true;
          stopped = true;
        }
      }
      malformed += count(range + " AND NOT json_valid(data)");
    }
    extraction.malformedRows += malformed;
  }
  std::vector<UsageEvent> events;
  events.reserve(gathered.size());
  for (const auto& row : gathered) {
    if (auto e = eventOf(row, extraction, hourly)) events.push_back(std::move(*e));
  }
  return events;
}

// Adds one aggregate session per readable row.
void readAggregate(SessionDatabaseReading& store, std::string_view table,
                   RootExtraction& extraction) {
  const auto columns = columnsOf(store, table);
  if (!columns) {
    extraction.truncated = true;
    return;
  }
  for (const char* required : {"id", "time_created", "tokens_input", "tokens_output",
                               "tokens_cache_read", "tokens_cache_write"}) {
    // A table without these columns is passed over without marking the extraction truncated,
    // unlike a failed query.
    if (!columns->contains(required)) return;
  }
  const bool hasUpdated = columns->contains("time_updated");
  const bool hasReasoning = columns->contains("tokens_reasoning");
  std::string sql = "SELECT id, time_created";
  if (hasUpdated) sql += ", time_updated";
  sql += ", tokens_input, tokens_output, tokens_cache_read, tokens_cache_write";
  if (hasReasoning) sql += ", tokens_reasoning";
  sql += " FROM " + quoted(table);
  auto rows = store.query(sql, {});
  if (!rows) {
    extraction.truncated = true;
    return;
  }
  for (const auto& row : *rows) {
    const std::string* id = column(row, "id");
    if (!id || id->empty()) continue;
    const auto input = countText(column(row, "tokens_input"));
    const auto output = countText(column(row, "tokens_output"));
    const auto cacheRead = countText(column(row, "tokens_cache_read"));
    const auto cacheWrite = countText(column(row, "tokens_cache_write"));
    // These four counts are required, while an unreadable reasoning count only leaves reasoning
    // absent and adds 0 to the total. Counts 1, 2, 3, 4 with reasoning 'x' give a total of 10.
    if (!input || !output || !cacheRead || !cacheWrite) {
      ++extraction.malformedRows;
      continue;
    }
    const auto reasoning = hasReasoning ? countText(column(row, "tokens_reasoning")) : std::nullopt;
    std::int64_t total = 0;
    bool overflow = false;
    for (std::int64_t part : {*input, *output, reasoning.value_or(0), *cacheRead, *cacheWrite}) {
      // The short circuit stops adding after the first overflow, so a wrapped total is never built
      // upon.
      overflow = overflow || __builtin_add_overflow(total, part, &total);
    }
    if (overflow) {
      ++extraction.malformedRows;  // sums past 64 bits are no sums
      continue;
    }
    // If time_updated was not selected the lookup finds nothing, and the code falls through to
    // time_created without testing hasUpdated.
    auto last = TokenTimestamp::epochMillisecondsOrSeconds(countText(column(row, "time_updated")));
    if (!last)
      last = TokenTimestamp::epochMillisecondsOrSeconds(countText(column(row, "time_created")));
    extraction.aggregateSessions.push_back(RootExtraction::AggregateSession{
        *id, RecordedTokens(input, output, cacheRead, cacheWrite, total), reasoning, last, last});
  }
}

}  // namespace

// The plain name is excluded because pickDatabase gives it precedence and tests for it separately.
bool OpenCodeDatabaseExtraction::isChannelDBName(std::string_view name) {
  return name != "opencode.db" && OpenCodeDataRootDiscovery::isDatabaseName(name);
}

// Gives no value when the folder cannot be listed or holds no channel database.
std::optional<std::string> OpenCodeDatabaseExtraction::pickDatabase(const std::string& root,
                                                                    const FileSystemFacade& fm) {
  if (fm.fileExists(root + "/opencode.db")) return root + "/opencode.db";
  auto names = fm.contentsOfDirectory(root, true);
  if (!names) return std::nullopt;
  std::vector<std::string> channels;
  for (const auto& name : *names) {
    const auto slash = name.rfind('/');
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (isChannelDBName(base)) channels.push_back(base);
  }
  if (channels.empty()) return std::nullopt;
  // Sorting makes the choice independent of the order in which the folder is listed:
  // opencode-beta.db is taken before opencode-dev.db.
  std::sort(channels.begin(), channels.end());
  return root + "/" + channels.front();
}

// An empty table still yields one result row, with NULL for both bounds. An empty list is not an
// error; messageRows answers it with a single query over the table.
DatabaseResult<std::vector<OpenCodeDatabaseExtraction::Window>>
OpenCodeDatabaseExtraction::rowidWindows(SessionDatabaseReading& store, std::string_view table) {
  auto rows = store.query("SELECT min(rowid) AS a, max(rowid) AS b FROM " + quoted(table), {});
  if (!rows) return rows.error();
  std::vector<Window> windows;
  if (rows->empty()) return windows;
  const auto a = decimal(column(rows->front(), "a"));
  const auto b = decimal(column(rows->front(), "b"));
  if (!a || !b || *b < *a) return windows;
  for (std::int64_t lo = *a;;) {
    // Tested before adding, since lo + kWindow would overflow a signed integer here. The last
    // window is then left open: a lowest rowid of 9223372036854775800 gives just
    // {9223372036854775800, none}.
    if (lo > INT64_MAX - kWindow) {
      windows.push_back({lo, std::nullopt});
      break;
    }
    windows.push_back({lo, lo + kWindow});
    // Upper bounds are exclusive, so the loop ends only once one lies above the highest rowid. For
    // rowids 1 to 1000 the windows are {1, 501} and {501, 1001}, and 1001 > 1000 stops it.
    if (lo + kWindow > *b) break;
    lo += kWindow;
  }
  return windows;
}

RootScanOutcome OpenCodeDatabaseExtraction::extract(SessionDatabaseReading& store,
                                                    const std::string& canonical, bool hourly) {
  auto listing = store.query(kTablesQuery, {});
  if (!listing) {
    return {RootScanOutcome::Unavailable{"opencode db under " + canonical + " unreadable (" +
                                         listing.error().description() + ")"}};
  }
  std::set<std::string> tables;
  for (const auto& row : *listing) {
    if (const auto* name = column(row, "name")) tables.insert(*name);
  }
  // A database with no tables at all is Absent; one that has tables, but none of the known ones,
  // is Unavailable further down.
  if (tables.empty()) return {RootScanOutcome::Absent{}};
  RootExtraction extraction;
  std::unordered_map<std::string, std::size_t> firstOf;
  bool found = false;
  for (const char* table : {"message", "session_message"}) {
    if (!tables.contains(table)) continue;
    // Finding the table is enough: if its columns turn out unusable the outcome is still
    // Extracted, with truncated set.
    found = true;
    for (auto& e : messageRows(store, table, extraction, hourly)) {
      // The first event with a given id wins. Since message is read before session_message, its
      // row is kept when both hold the same id.
      if (firstOf.try_emplace(e.dedupKey, extraction.events.size()).second)
        extraction.events.push_back(std::move(e));
    }
  }
  for (const char* table : {"session", "session_v2"}) {
    if (!tables.contains(table)) continue;
    found = true;
    readAggregate(store, table, extraction);
  }
  if (!found) {
    return {RootScanOutcome::Unavailable{
        "opencode db under " + canonical +
        " has no message/session usage tables \xE2\x80\x94 unsupported schema"}};
  }
  return {RootScanOutcome::Extracted{std::move(extraction)}};
}

}  // namespace oskel::engine
