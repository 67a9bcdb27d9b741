/*
 * Turns rows of the Codex state database into typed threads and a child-to-parent map. `open`
 * creates the reader and hands it to `adopt`, which checks the schema and sets the `has…` flags;
 * the query methods then name only columns those flags allow. Cells arrive as text and go through
 * small helpers that turn absent, empty or malformed values into `nullopt`. Errors are reported
 * while opening, but later a failed query just leaves its rows out of the result.
 */
#include "engine/sources/codex/codex_state_store.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "engine/core/access/read_only_database.h"

namespace oskel::engine {
namespace {

using Row = SessionDatabaseReading::Row;

// An absent column and an empty text look the same to callers, so optional columns can be read
// without asking the flags first.
std::optional<std::string> column(const Row& row, const char* name) {
  auto it = row.find(name);
  if (it == row.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

std::optional<std::int64_t> integerOf(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::int64_t value = 0;
  const char* end = text->data() + text->size();
  auto [at, error] = std::from_chars(text->data(), end, value);
  // The whole text must be a number that fits: "-5" is read, while "12a" stops before the end and
  // gives `nullopt`, as does a value beyond 64 bits.
  if (error != std::errc() || at != end) return std::nullopt;
  return value;
}

std::optional<double> numberOf(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  double value = 0;
  const char* end = text->data() + text->size();
  auto [at, error] = std::from_chars(text->data(), end, value);
  // `from_chars` also accepts "inf" and "nan", which would make meaningless times, so only finite
  // values pass.
  if (error != std::errc() || at != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Milliseconds win because they are finer: 1700000000500 becomes 1700000000.5 seconds. If that
// cell is absent or unreadable, the seconds column is used.
std::optional<base::Instant> timeOf(const Row& row, const char* millis, const char* seconds) {
  if (auto ms = numberOf(column(row, millis))) return base::Instant::fromUnixSeconds(*ms / 1000.0);
  if (auto s = numberOf(column(row, seconds))) return base::Instant::fromUnixSeconds(*s);
  return std::nullopt;
}

// "?,?,…" for `count` bound parameters.
std::string placeholders(std::size_t count) {
  std::string text;
  // `count` marks and `count - 1` commas fit in twice the count: three parameters give "?,?,?",
  // five characters of the six reserved.
  text.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "?" : ",?";
  return text;
}

base::Expected<std::set<std::string>, ReadOnlyDatabaseError> names(SessionDatabaseReading& db,
                                                                   const std::string& statement) {
  auto rows = db.query(statement, {});
  if (!rows) return rows.error();
  std::set<std::string> result;
  for (const Row& row : *rows) {
    if (auto it = row.find("name"); it != row.end()) result.insert(it->second);
  }
  return result;
}

}  // namespace

base::Expected<std::unique_ptr<CodexStateStore>, CodexStateStore::OpenError> CodexStateStore::open(
    const std::string& path) {
  auto db = ReadOnlyDatabase::open(path, false);
  if (!db)
    return OpenError{Failure{Failure::Case::cannotOpen, db.error().description()}, std::nullopt};
  return adopt(std::move(*db));
}

base::Expected<std::unique_ptr<CodexStateStore>, CodexStateStore::OpenError> CodexStateStore::adopt(
    std::shared_ptr<SessionDatabaseReading> db) {
  auto tables = names(*db, "SELECT name FROM sqlite_master WHERE type='table'");
  if (!tables) return OpenError{std::nullopt, tables.error()};
  if (!tables->contains("threads"))
    return OpenError{Failure{Failure::Case::missingTable, "threads"}, std::nullopt};
  auto columns = names(*db, "PRAGMA table_info(threads)");
  if (!columns) return OpenError{std::nullopt, columns.error()};
  std::vector<std::string> missing;
  // The list is in alphabetical order, which fixes the order in the message: a table without
  // `title` and `cwd` gives "threads: cwd,title".
  for (const char* required : {"cwd", "id", "rollout_path", "title", "tokens_used"}) {
    if (!columns->contains(required)) missing.emplace_back(required);
  }
  if (!missing.empty()) {
    std::string text = "threads: ";
    for (std::size_t i = 0; i < missing.size(); ++i) text += (i == 0 ? "" : ",") + missing[i];
    return OpenError{Failure{Failure::Case::missingColumns, text}, std::nullopt};
  }
  // The pointer is shared, not moved, because `db` is still needed for the spawn edge check below.
  std::unique_ptr<CodexStateStore> store(new CodexStateStore(db));
  store->hasCreatedSec = columns->contains("created_at");
  store->hasUpdatedSec = columns->contains("updated_at");
  store->hasCreatedMs = columns->contains("created_at_ms");
  store->hasUpdatedMs = columns->contains("updated_at_ms");
  // One unit is enough for each time, and they may differ: `created_at` together with
  // `updated_at_ms` passes.
  if ((!store->hasCreatedSec && !store->hasCreatedMs) ||
      (!store->hasUpdatedSec && !store->hasUpdatedMs)) {
    return OpenError{Failure{Failure::Case::missingColumns, "threads: created_at/updated_at"},
                     std::nullopt};
  }
  // Spawn edges are optional. Without the table, or with one of its columns missing, the store
  // still opens and the flag stays false; only a failing query makes the opening fail.
  if (tables->contains("thread_spawn_edges")) {
    auto edges = names(*db, "PRAGMA table_info(thread_spawn_edges)");
    if (!edges) return OpenError{std::nullopt, edges.error()};
    store->hasSpawnEdges =
        edges->contains("parent_thread_id") && edges->contains("child_thread_id");
  }
  return store;
}

std::vector<std::string> CodexStateStore::rolloutPathsUpdated(std::int64_t sinceSeconds,
                                                              std::int64_t milliseconds) const {
  std::vector<std::string> conditions;
  // The limits are integers, so writing them straight into the statement needs no quoting. With
  // both columns present, a thread qualifies if either one is recent enough, and a NULL in one
  // does not hide the other.
  if (hasUpdatedSec) conditions.push_back("updated_at >= " + std::to_string(sinceSeconds));
  if (hasUpdatedMs) conditions.push_back("updated_at_ms >= " + std::to_string(milliseconds));
  if (conditions.empty()) return {};
  std::string statement = "SELECT DISTINCT rollout_path FROM threads WHERE " + conditions[0];
  for (std::size_t i = 1; i < conditions.size(); ++i) statement += " OR " + conditions[i];
  auto rows = db_->query(statement, {});
  std::vector<std::string> paths;
  if (!rows) return paths;
  for (const Row& row : *rows) {
    if (auto path = column(row, "rollout_path")) paths.push_back(std::move(*path));
  }
  return paths;
}

std::map<std::string, CodexStateStore::ThreadRow> CodexStateStore::threads(
    const std::set<std::string>& ids) const {
  std::map<std::string, ThreadRow> result;
  if (ids.empty()) return result;
  std::string select = "SELECT id, title, cwd, tokens_used, rollout_path";
  // SQLite rejects a statement that names an unknown column, so each time column is added only if
  // its flag is set. The aliases are the names `timeOf` is given below.
  if (hasCreatedSec) select += ", created_at AS created_s";
  if (hasCreatedMs) select += ", created_at_ms AS created_m";
  if (hasUpdatedSec) select += ", updated_at AS updated_s";
  if (hasUpdatedMs) select += ", updated_at_ms AS updated_m";
  select += " FROM threads WHERE id IN (";
  const std::vector<std::string> sorted(ids.begin(), ids.end());  // a set is in ascending order
  // Pieces keep the number of bound parameters per statement limited: 900 identifiers are asked as
  // 400, 400 and 100.
  for (std::size_t from = 0; from < sorted.size(); from += kChunk) {
    const std::size_t count = std::min(kChunk, sorted.size() - from);
    std::vector<std::string> chunk(sorted.begin() + static_cast<std::ptrdiff_t>(from),
                                   sorted.begin() + static_cast<std::ptrdiff_t>(from + count));
    auto rows = db_->query(select + placeholders(count) + ")", chunk);
    if (!rows) continue;
    for (const Row& row : *rows) {
      auto id = column(row, "id");
      if (!id) continue;
      ThreadRow thread;
      thread.id = *id;
      thread.title = column(row, "title");
      thread.cwd = column(row, "cwd");
      thread.rolloutPath = column(row, "rollout_path");
      thread.tokensUsed = integerOf(column(row, "tokens_used"));
      thread.createdAt = timeOf(row, "created_m", "created_s");
      thread.updatedAt = timeOf(row, "updated_m", "updated_s");
      // The schema check does not require `id` to be unique; if it repeats, the row read last
      // wins.
      result.insert_or_assign(*id, std::move(thread));
    }
  }
  return result;
}

std::map<std::string, std::string> CodexStateStore::spawnEdges(
    const std::set<std::string>& among) const {
  std::map<std::string, std::string> result;
  if (!hasSpawnEdges || among.empty()) return result;
  const std::vector<std::string> sorted(among.begin(), among.end());
  // The same identifiers are bound twice, first for the child list and then for the parent list,
  // so three threads need six parameters.
  std::vector<std::string> parameters = sorted;
  parameters.insert(parameters.end(), sorted.begin(), sorted.end());
  const std::string list = placeholders(sorted.size());
  auto rows = db_->query(
      "SELECT parent_thread_id, child_thread_id FROM thread_spawn_edges WHERE child_thread_id IN "
      "(" +
          list + ") AND parent_thread_id IN (" + list + ")",
      parameters);
  if (!rows) return result;
  for (const Row& row : *rows) {
    auto parent = column(row, "parent_thread_id");
    auto child = column(row, "child_thread_id");
    // An edge with an empty end is dropped. A child keeps a single parent, so if several are
    // recorded the row read last decides.
    if (parent && child) result.insert_or_assign(*child, *parent);
  }
  return result;
}

}  // namespace oskel::engine
