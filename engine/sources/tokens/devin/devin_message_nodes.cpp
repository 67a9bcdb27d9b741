/*
 * Turns the rows of `message_nodes` into usage events and merges them into the state kept for one
 * root. extract pages through the row shapes, reuses rows whose shape is unchanged, fetches
 * payloads for the rest, lets verifyBatch re-read some reused rows, and then rebuilds the
 * published events. queryRowPayloads, contribution and parseMetrics form the path from row id to
 * event for fetched and verified rows alike, so the two can be compared. The running sum in
 * DevinRootState::malformed has to follow each change to a row, since rebuildExtraction publishes
 * it without recounting.
 */
#include "engine/sources/tokens/devin/devin_message_nodes.h"

#include <algorithm>
#include <unordered_map>

#include "base/json.h"
#include "engine/core/tokens/token_value_parsing.h"

namespace oskel::engine {
namespace {

// Points into the row, so the result lives no longer than the row does. Null means the column is
// absent, which callers keep apart from an empty text.
const std::string* column(const SessionDatabaseReading::Row& row, const char* name) {
  const auto it = row.find(name);
  return it == row.end() ? nullptr : &it->second;
}

// An absent column and a text that is no signed decimal both come back empty; callers choose the
// fallback.
std::optional<std::int64_t> integerColumn(const SessionDatabaseReading::Row& row,
                                          const char* name) {
  const std::string* text = column(row, name);
  return text ? TokenValueParse::signedDecimal(*text) : std::nullopt;
}

// Adds from left to right and gives up at the first overflow: INT64_MAX and 1 give no sum instead
// of a wrapped negative one.
std::optional<std::int64_t> checkedSum(std::initializer_list<std::int64_t> parts) {
  std::int64_t sum = 0;
  for (std::int64_t p : parts) {
    if (__builtin_add_overflow(sum, p, &sum)) return std::nullopt;
  }
  return sum;
}

// Fills the six shape fields and leaves the event empty. A missing length becomes -1, so it
// differs from a payload of length 0 when sameShape compares.
DevinNodeRow shapeOf(const SessionDatabaseReading::Row& row) {
  DevinNodeRow r;
  if (const auto* s = column(row, "session_id")) r.sessionID = *s;
  r.nodeID = integerColumn(row, "node_id").value_or(0);
  r.createdAt = integerColumn(row, "created_at").value_or(0);
  r.blobLen = integerColumn(row, "clen").value_or(-1);
  if (const auto* s = column(row, "head")) r.head = *s;
  if (const auto* s = column(row, "nmeta")) r.nodeMeta = *s;
  return r;
}

// Replaces the three payload fields together, because malformedContribution is computed from two
// of them. Callers take the old contribution out of the state's sum before this and add the new
// one after.
void applyContribution(DevinNodeRow& row, DevinMessageNodes::Contribution c) {
  row.event = std::move(c.event);
  row.invalidJSON = c.invalidJSON;
  row.malformedFields = c.malformedFields;
}

}  // namespace

std::optional<DevinMessageNodes::Metrics> DevinMessageNodes::parseMetrics(std::string_view text) {
  const auto parsed = base::parseJson(text, base::JsonLimits{kMaxMetricsBytes, kMaxMetricsDepth});
  Metrics m;
  if (!parsed) {
    // Beyond the bounds (or not JSON at all): the value was there but could
    // not be read, which must not pass for "no usage".
    m.malformed = 1;
    return m;
  }
  // Valid JSON such as `[1,2]` or `7` gives no metrics at all, and contribution then treats the
  // row as a message without usage, not as malformed.
  if (!parsed->is_object()) return std::nullopt;
  // Separates three cases: a missing key is an unknown count, an explicit null is a count of 0,
  // and a present value that cannot be read as a count is unknown and raises malformed.
  const auto leaf = [&](const char* key) -> std::optional<std::int64_t> {
    const auto it = parsed->find(key);
    if (it == parsed->end()) return std::nullopt;
    if (it->is_null()) return 0;
    if (auto count = TokenValueParse::int64(*it)) return count;
    ++m.malformed;
    return std::nullopt;
  };
  m.input = leaf("input_tokens");
  m.output = leaf("output_tokens");
  m.cacheRead = leaf("cache_read_tokens");
  m.cacheWrite = leaf("cache_creation_tokens");
  // A total needs both input and output, while absent cache counts add 0. With 12, 3, 5 and 1 the
  // total is 21; with output 4 alone there is none.
  if (m.input && m.output) {
    m.total = checkedSum({*m.input, *m.output, m.cacheRead.value_or(0), m.cacheWrite.value_or(0)});
    if (!m.total) ++m.malformed;  // a total past 64 bits is no total
  }
  return m;
}

// Maps one payload to its event and malformed counts. It changes no state, so verifyBatch can run
// it again on a kept row and compare the results.
DevinMessageNodes::Contribution DevinMessageNodes::contribution(const Row* payload,
                                                                const DevinNodeRow& shape,
                                                                bool hourlyEnabled) {
  // No payload came back for the row: neither an event nor a malformed count.
  if (!payload) return {};
  const std::string* jv = column(*payload, "jv");
  // A payload without the jv column counts as invalid JSON, just as jv 0 does.
  if (!jv || *jv != "1") return {std::nullopt, true, 0};
  const std::string* metricsText = column(*payload, "metrics");
  if (!metricsText) return {};
  const auto metrics = parseMetrics(*metricsText);
  if (!metrics) return {};

  UsageEvent e;
  e.sessionID = shape.sessionID;
  e.input = metrics->input;
  e.output = metrics->output;
  e.cacheRead = metrics->cacheRead;
  e.cacheWrite = metrics->cacheWrite;
  e.total = metrics->total;
  const std::string* iso = column(*payload, "created_iso");
  // The time inside the message wins; the row's created_at is the fallback when that time is
  // absent or cannot be parsed.
  e.eventAt = TokenTimestamp::iso(iso ? std::optional<std::string_view>(*iso) : std::nullopt);
  const bool fromResponse = e.eventAt.has_value();
  // Accepts created_at as Unix seconds from 1 to 199,999,999,999. The 0 that shapeOf uses for a
  // missing column falls outside, so such an event stays without a time.
  if (!e.eventAt && shape.createdAt >= 1 && shape.createdAt <= 199'999'999'999) {
    e.eventAt = Instant::fromUnixSeconds(static_cast<double>(shape.createdAt));
  }
  // Built by length because a "\0" literal would append as an empty C string. The NUL byte marks
  // where the session id ends within the key.
  std::string separator(1, '\0');
  const std::string* request = column(*payload, "request_id");
  // Nodes of one session that share a request id get the same key and later collapse into one
  // event. An empty request id counts as none; the key then uses the node id, and the "req:" and
  // "node:" prefixes keep the two kinds from colliding.
  e.dedupKey = request && !request->empty()
                   ? "req:" + shape.sessionID + separator + *request
                   : "node:" + shape.sessionID + separator + std::to_string(shape.nodeID);
  const std::string* model = column(*payload, "model_id");
  e.model = TokenModelIdentity::key(model ? std::optional<std::string>(*model) : std::nullopt,
                                    std::nullopt);
  if (hourlyEnabled) {
    e.hourlyBasis = fromResponse ? OutputTimestampBasis::responseMetrics
                                 : OutputTimestampBasis::nodeCreatedFallback;
  }
  // The event is returned even when it carries no counts, as with unreadable metrics;
  // rebuildExtraction leaves such events out.
  return {std::move(e), false, metrics->malformed};
}

DatabaseResult<DevinMessageNodes::Payloads> DevinMessageNodes::queryRowPayloads(
    SessionDatabaseReading& store, const std::vector<std::int64_t>& rowIDs) {
  // The json_valid guards matter because SQLite's json_extract raises an error on malformed JSON,
  // and one broken message would then fail the whole statement. The model is taken only when it is
  // a JSON string.
  static const std::string kHead =
      "SELECT row_id, json_valid(chat_message) AS jv, "
      "CASE WHEN json_valid(chat_message)=1 THEN json_extract(chat_message,'$.metadata.metrics') "
      "END AS metrics, "
      "CASE WHEN json_valid(chat_message)=1 THEN "
      "json_extract(chat_message,'$.metadata.request_id') END AS "
      "request_id, "
      "CASE WHEN json_valid(chat_message)=1 THEN "
      "json_extract(chat_message,'$.metadata.created_at') END AS "
      "created_iso, "
      "CASE WHEN json_valid(chat_message)=1 AND "
      "json_type(chat_message,'$.metadata.generation_model')='text' THEN "
      "json_extract(chat_message,'$.metadata.generation_model') END AS model_id "
      "FROM message_nodes WHERE row_id IN (";
  Payloads out;
  // 1,200 ids make three statements of 500, 500 and 200 ids; an empty list runs none and gives an
  // empty map.
  for (std::size_t at = 0; at < rowIDs.size(); at += kPayloadChunk) {
    std::string sql = kHead;
    const std::size_t end = std::min(rowIDs.size(), at + kPayloadChunk);
    for (std::size_t i = at; i < end; ++i) {
      if (i > at) sql.push_back(',');
      sql += std::to_string(rowIDs[i]);  // a parsed integer, never outside text
    }
    sql.push_back(')');
    auto rows = store.query(sql, {});
    // One failed chunk discards the chunks before it, so callers never take a partial map for a
    // full one.
    if (!rows) return rows.error();
    for (auto& row : *rows) {
      // Ids the query did not return are simply missing from the map, and both callers check for
      // that.
      if (const auto id = integerColumn(row, "row_id")) out.insert_or_assign(*id, std::move(row));
    }
  }
  return out;
}

void DevinRootState::rebuildExtraction() {
  // Holds pointers into `rows`, which stay valid because nothing below changes that map.
  std::unordered_map<std::string, std::pair<std::int64_t, const DevinNodeRow*>> winners;
  for (const auto& [id, row] : rows) {
    if (!row.event) continue;
    auto [it, inserted] = winners.try_emplace(row.event->dedupKey, id, &row);
    if (inserted) continue;
    const DevinNodeRow& held = *it->second.second;
    // Rows come in ascending id order, so a tie keeps the lower id.
    if (row.createdAt > held.createdAt ||
        (row.createdAt == held.createdAt && row.nodeID > held.nodeID)) {
      it->second = {id, &row};
    }
  }
  // The hash map has no useful order, so winners are sorted by row id to give the same event order
  // for the same rows.
  std::vector<std::pair<std::int64_t, const DevinNodeRow*>> ordered;
  ordered.reserve(winners.size());
  for (const auto& [key, winner] : winners) ordered.push_back(winner);
  std::sort(ordered.begin(), ordered.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  extraction.events.clear();
  for (const auto& [id, row] : ordered) {
    const UsageEvent& e = *row->event;
    // The test runs after the winners are chosen, so a winner without counts leaves its key with
    // no event. A count of 0 is still a count and keeps the event.
    if (!e.input && !e.output && !e.cacheRead && !e.cacheWrite && !e.total) continue;
    extraction.events.push_back(e);
  }
  // Covers all held rows, including those that lost their key to another row.
  extraction.malformedRows = malformed;
}

std::int64_t DevinMessageNodes::verifyBatch(SessionDatabaseReading& store, DevinRootState& state,
                                            DevinScanStats& stats, bool hourlyEnabled) {
  if (state.unverifiedRows.empty()) return 0;
  std::vector<std::int64_t> batch;
  // Takes the lowest ids first and copies them out, because the loop below erases from the set
  // while it walks the batch.
  for (auto it = state.unverifiedRows.begin();
       it != state.unverifiedRows.end() && batch.size() < kVerifyBatch; ++it) {
    batch.push_back(*it);
  }
  ++stats.verifyBatches;
  const auto payloads = queryRowPayloads(store, batch);
  // The ids stay in unverifiedRows after a failed query, so a later call tries them again.
  if (!payloads) return 0;
  std::int64_t corrections = 0;
  for (std::int64_t id : batch) {
    const auto row = state.rows.find(id);
    if (row == state.rows.end()) {
      state.unverifiedRows.erase(id);
      continue;
    }
    const auto payload = payloads->find(id);
    // A row the query did not return stays unverified, as there is nothing to compare it with.
    if (payload == payloads->end()) continue;
    state.unverifiedRows.erase(id);
    Contribution fresh = contribution(&payload->second, row->second, hourlyEnabled);
    ++stats.verifiedRows;
    // Equality also covers whether an event is present, so held.event can be read in the check
    // below whenever fresh.event exists.
    const Contribution held{row->second.event, row->second.invalidJSON,
                            row->second.malformedFields};
    // hourlyBasis is outside event equality, so compare it apart.
    if (fresh == held && (!fresh.event || fresh.event->hourlyBasis == held.event->hourlyBasis))
      continue;
    ++stats.verifyCorrections;
    ++corrections;
    // Old share out, new share in: a row that went from invalid JSON to readable metrics lowers
    // the sum by 1.
    state.malformed -= row->second.malformedContribution();
    applyContribution(row->second, std::move(fresh));
    state.malformed += row->second.malformedContribution();
  }
  return corrections;
}

RootScanOutcome DevinMessageNodes::extract(SessionDatabaseReading& store,
                                           const std::string& canonical,
                                           const DatabaseFileSignature& signature,
                                           std::optional<DevinRootState>& prior,
                                           DevinScanStats& stats, bool hourlyEnabled) {
  const std::string where = "sessions.db under " + canonical;
  const auto unavailable = [](std::string reason) {
    return RootScanOutcome{RootScanOutcome::Unavailable{std::move(reason)}};
  };

  // SQLite answers table_info for a missing table with no rows and no error, so that case is
  // caught by the column check below.
  const auto probe = store.query("PRAGMA table_info(message_nodes)", {});
  if (!probe)
    return unavailable(where + ": message_nodes unreadable (" + probe.error().description() + ")");
  std::set<std::string> names;
  for (const auto& row : *probe) {
    if (const auto* name = column(row, "name")) names.insert(*name);
  }
  for (const char* required : {"session_id", "node_id", "chat_message", "created_at"}) {
    if (!names.contains(required)) {
      return unavailable(
          where +
          " has no usable message_nodes table \xE2\x80\x94 this CLI schema records no per-response "
          "token usage");
    }
  }

  // Each page continues after the highest row id seen, so no offset has to be skipped again. The
  // cast to blob makes length count bytes; on text SQLite counts characters.
  static const std::string kShapes =
      "SELECT row_id, session_id, node_id, created_at, length(cast(chat_message as blob)) AS clen, "
      "substr(chat_message,1,24) AS head, coalesce(metadata,'') AS nmeta FROM message_nodes WHERE "
      "row_id > ?1 "
      "ORDER BY row_id LIMIT " +
      std::to_string(kPageSize);
  std::int64_t bound = 0;
  bool truncated = false;
  std::size_t readCount = 0;
  std::map<std::int64_t, DevinNodeRow> current;
  for (;;) {
    auto page = store.query(kShapes, {std::to_string(bound)});
    if (!page)
      return unavailable(where + ": usage probe failed (" + page.error().description() + ")");
    if (page->empty()) break;
    ++stats.probes;
    stats.probedRows += static_cast<std::int64_t>(page->size());
    readCount += page->size();
    const std::int64_t before = bound;
    for (const auto& row : *page) {
      const auto id = integerColumn(row, "row_id");
      if (!id) continue;
      bound = std::max(bound, *id);
      current.insert_or_assign(*id, shapeOf(row));
    }
    // The check follows the merge, so the page that crosses the limit is kept: with full pages the
    // read stops at 1,000,500 rows.
    if (readCount > kMaxRows) {
      truncated = true;
      break;
    }
    // A short page is the last one. An unmoved bound means no id in the page could be parsed, and
    // the same query would repeat forever.
    if (page->size() < static_cast<std::size_t>(kPageSize) || bound == before) break;
  }

  DevinRootState state;
  const bool hadRows = prior && !prior->rows.empty();
  // Copied, not moved: the payload query below can still fail, and `prior` must then be unchanged.
  if (prior) state = *prior;
  state.signature = signature;
  std::set<std::int64_t> unverified;
  std::vector<std::int64_t> fetch;
  for (auto& [id, row] : current) {
    const auto base = state.rows.find(id);
    // An equal shape keeps the old event without reading the payload. It is no proof, since a
    // payload can change within the same length and first 24 characters, so the row is queued for
    // verification.
    if (base != state.rows.end() && base->second.sameShape(row)) {
      row = base->second;
      ++stats.reusedRows;
      unverified.insert(id);
      continue;
    }
    // The changed row gives up its old malformed share here; its new share is added once its
    // payload is read.
    if (base != state.rows.end()) state.malformed -= base->second.malformedContribution();
    fetch.push_back(id);
  }
  for (const auto& [id, row] : state.rows) {
    if (current.contains(id)) continue;
    state.malformed -= row.malformedContribution();
    ++stats.deletedRows;
  }
  // Has to come after both loops, which still look up the earlier rows in state.rows.
  state.rows = std::move(current);
  state.unverifiedRows = std::move(unverified);

  const auto payloads = queryRowPayloads(store, fetch);
  if (!payloads)
    return unavailable(where + ": usage query failed (" + payloads.error().description() + ")");
  for (std::int64_t id : fetch) {
    // A row can vanish between the shape query and this one; it then gets an empty contribution.
    const auto payload = payloads->find(id);
    DevinNodeRow& row = state.rows.at(id);
    applyContribution(row, contribution(payload == payloads->end() ? nullptr : &payload->second,
                                        row, hourlyEnabled));
    state.malformed += row.malformedContribution();
    ++stats.extractedRows;
  }
  (void)verifyBatch(store, state, stats, hourlyEnabled);
  // Runs after fetching and verification so that the published events include new rows and
  // corrections.
  state.rebuildExtraction();
  state.extraction.unverified = !state.unverifiedRows.empty();
  if (truncated) state.extraction.truncated = true;
  ++(hadRows ? stats.deltaMerges : stats.coldExtracts);
  // The point where the new state takes effect; the failure returns above come before it.
  prior = std::move(state);
  return RootScanOutcome{RootScanOutcome::Extracted{prior->extraction}};
}

}  // namespace oskel::engine
