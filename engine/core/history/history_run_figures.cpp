// Figures of finished runs: the one usage figure shown for a run, kept in
// its completion, and the token counts of kept runs in their own tables.
// Stored counts are never replaced; only what is still unknown is filled.

#include "engine/core/history/engine_history_store.h"

namespace oskel::engine {
namespace {

using V = HistorySQLValue;

// An unknown count is stored as NULL, which a later offer may fill; a known zero is a value and
// stays.
V optionalInteger(const std::optional<std::int64_t>& v) {
  return v ? V::integer(*v) : V::null();
}
std::optional<std::int64_t> integerOf(const HistorySQLValue& v) {
  return v.asInteger();
}

// Claude runs show their output even when a total is known; other kinds show the total and fall
// back to output. With total 900 and output 200, a Claude run gives 200 marked as output, another
// kind gives 900 not so marked.
std::optional<HistoryCompatibilityFigure> figureFor(AgentKind kind, const EngineRowFigures& f) {
  bool useTotal = kind != AgentKind::claude && f.total;
  std::optional<std::int64_t> value = useTotal ? f.total : f.output;
  // A model name alone is enough for a figure, which then has no usage value.
  if (!value && !f.modelText) return std::nullopt;
  HistoryCompatibilityFigure figure;
  figure.model = f.modelText;
  if (value) {
    figure.usageValue = value;
    figure.usageIsOutput = !useTotal;
    figure.usageIsLowerBound = f.qualified;
  }
  return figure;
}

}  // namespace

void EngineHistoryStore::recordFigures(const std::vector<CompletedAgentTask>& tasks,
                                       const std::map<std::string, EngineRowFigures>& figures,
                                       ProjectRegistry& registry, Instant now) {
  std::vector<HistoryCompletion> completions;
  completions.reserve(tasks.size());
  for (const auto& task : tasks) {
    // Figures are keyed by "done:" and the task id, so task "7" is looked up as "done:7". A task
    // without figures is still recorded, only without one.
    auto found = figures.find("done:" + task.id);
    completions.emplace_back(
        task, found == figures.end() ? std::nullopt : figureFor(task.row.kind, found->second));
  }
  record(completions, registry, now, "live");
}

// Returns the ids of the runs found in the history, even where every count was already stored and
// nothing changed. A failure returns an empty set, so the caller cannot take part of the list for
// done.
std::set<std::string> EngineHistoryStore::recordRunFigures(
    const std::vector<KeptRunFigureRow>& rows) {
  if (!enabled_ || rows.empty()) return {};
  std::lock_guard guard(lock_);
  std::set<std::string> offered;
  try {
    HistoryDatabase& db = connection();
    db.transaction([&] {
      for (const auto& row : rows) {
        // A run the history does not hold yet is skipped and left out of the result, so the caller
        // can tell it was not taken.
        if (db.query("SELECT 1 FROM invocations WHERE run_id=?", {V::text(row.runID)}).empty())
          continue;
        // COALESCE puts the stored value first. With output 500 and input NULL stored, an offer of
        // 700 and 40 leaves 500 and 40. The WHERE clause lets the update happen only when the
        // offer fills at least one gap.
        db.execute(
            "INSERT INTO "
            "run_figures(run_id,member_slot,output_tokens,input_tokens,cache_read_tokens,cache_"
            "write_tokens,"
            "helpers_started)\nVALUES (?,?,?,?,?,?,?)\nON CONFLICT(run_id) DO UPDATE SET\n"
            "    member_slot=COALESCE(run_figures.member_slot,excluded.member_slot),\n"
            "    output_tokens=COALESCE(run_figures.output_tokens,excluded.output_tokens),\n"
            "    input_tokens=COALESCE(run_figures.input_tokens,excluded.input_tokens),\n"
            "    "
            "cache_read_tokens=COALESCE(run_figures.cache_read_tokens,excluded.cache_read_tokens),"
            "\n"
            "    "
            "cache_write_tokens=COALESCE(run_figures.cache_write_tokens,excluded.cache_write_"
            "tokens),\n"
            "    helpers_started=COALESCE(run_figures.helpers_started,excluded.helpers_started)\n"
            "WHERE (run_figures.member_slot IS NULL AND excluded.member_slot IS NOT NULL)\n"
            "   OR (run_figures.output_tokens IS NULL AND excluded.output_tokens IS NOT NULL)\n"
            "   OR (run_figures.input_tokens IS NULL AND excluded.input_tokens IS NOT NULL)\n"
            "   OR (run_figures.cache_read_tokens IS NULL AND excluded.cache_read_tokens IS NOT "
            "NULL)\n"
            "   OR (run_figures.cache_write_tokens IS NULL AND excluded.cache_write_tokens IS NOT "
            "NULL)\n"
            "   OR (run_figures.helpers_started IS NULL AND excluded.helpers_started IS NOT NULL)",
            {V::text(row.runID), optionalInteger(row.memberSlot), optionalInteger(row.outputTokens),
             optionalInteger(row.inputTokens), optionalInteger(row.cacheReadTokens),
             optionalInteger(row.cacheWriteTokens), optionalInteger(row.helpersStarted)});
        // The model list is written whole, and only when the run has none, so rows from two offers
        // never mix. The ordinal counts from 0 and keeps the list's order for reading.
        if (row.models && !row.models->empty() &&
            db.query("SELECT 1 FROM run_model_figures WHERE run_id=? LIMIT 1", {V::text(row.runID)})
                .empty()) {
          std::int64_t ordinal = 0;
          for (const auto& m : *row.models) {
            db.execute(
                "INSERT INTO "
                "run_model_figures(run_id,ordinal,model_id,output_tokens,input_tokens,cache_read_"
                "tokens,"
                "cache_write_tokens)\nVALUES (?,?,?,?,?,?,?)",
                {V::text(row.runID), V::integer(ordinal++), m.model ? V::text(*m.model) : V::null(),
                 optionalInteger(m.output), optionalInteger(m.input), optionalInteger(m.cacheRead),
                 optionalInteger(m.cacheWrite)});
          }
        }
        offered.insert(row.runID);
      }
    });
  } catch (const std::exception& e) {
    // One transaction covers all rows, so the ids gathered before the failure are discarded with
    // it.
    state_ = Persistence::notPersisted(failureReason(e));
    return {};
  }
  return offered;
}

// Reads each run by itself, so a failed query loses only that run or its models. Ids without
// stored counts are absent from the map. Unlike a failed write, a failure here does not change
// state_.
std::map<std::string, KeptRunFigureRow> EngineHistoryStore::runFigures(
    const std::vector<std::string>& runIDs) {
  if (!enabled_ || runIDs.empty()) return {};
  std::lock_guard guard(lock_);
  HistoryDatabase* db = nullptr;
  try {
    db = &connection();
  } catch (const std::exception&) {
    return {};
  }
  std::map<std::string, KeptRunFigureRow> found;
  for (const auto& id : runIDs) {
    KeptRunFigureRow row{id};
    try {
      auto rows = db->query(
          "SELECT "
          "member_slot,output_tokens,input_tokens,cache_read_tokens,cache_write_tokens,helpers_"
          "started "
          "FROM run_figures WHERE run_id=?",
          {V::text(id)});
      // Model rows are not looked at without a counts row; recordRunFigures writes the counts
      // first.
      if (rows.empty() || rows[0].size() < 6) continue;
      const auto& r = rows[0];
      row.memberSlot = integerOf(r[0]);
      row.outputTokens = integerOf(r[1]);
      row.inputTokens = integerOf(r[2]);
      row.cacheReadTokens = integerOf(r[3]);
      row.cacheWriteTokens = integerOf(r[4]);
      row.helpersStarted = integerOf(r[5]);
    } catch (const std::exception&) {
      continue;
    }
    try {
      auto models = db->query(
          "SELECT model_id,output_tokens,input_tokens,cache_read_tokens,cache_write_tokens FROM "
          "run_model_figures "
          "WHERE run_id=? ORDER BY ordinal",
          {V::text(id)});
      // No rows leaves models unset instead of an empty list, which fits the writer: it stores
      // nothing for an empty list.
      if (!models.empty()) {
        row.models.emplace();
        for (const auto& m : models) {
          if (m.size() < 5) continue;
          TokenRunModelFigures figures;
          if (const auto* text = m[0].asText()) figures.model = *text;
          figures.output = integerOf(m[1]);
          figures.input = integerOf(m[2]);
          figures.cacheRead = integerOf(m[3]);
          figures.cacheWrite = integerOf(m[4]);
          row.models->push_back(std::move(figures));
        }
      }
    } catch (const std::exception&) {
      // A list cut short by an error would pass for a complete one, so it is dropped while the
      // counts already read are kept.
      row.models.reset();
    }
    // An id asked for twice is read twice and fills the same entry.
    found[id] = std::move(row);
  }
  return found;
}

}  // namespace oskel::engine
