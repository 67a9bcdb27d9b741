/*
 * Reports which Devin sessions a scan can prove and, in one text, what it could not read. The
 * constructor fills in the options left empty, so scan can call them without checks. scan picks
 * out the Devin processes, has DevinStateRootDiscovery find the state roots and passes these to
 * DevinPipelineSessionScan, whose problems become the reason. Both steps use the same open-file
 * table. fetchRows stands apart from this path: it reads session rows from a store its caller has
 * already opened.
 */
#include "engine/sources/devin/devin_source.h"

#include <charconv>
#include <cmath>
#include <unordered_set>

#include "engine/core/access/read_only_database.h"
#include "engine/core/access/state_location.h"
#include "engine/core/detection/process_kind_detection.h"
#include "engine/sources/devin/devin_state_roots.h"

namespace oskel::engine {
namespace {

// Written as bytes so the text doesn't depend on the encoding the source is read in; the tests
// compare the reasons exactly.
const char* const kDash = " \xE2\x80\x94 ";

// A failed open becomes a null store, and the error itself is not passed on.
std::shared_ptr<SessionDatabaseReading> openReadOnly(const std::string& path) {
  auto opened = ReadOnlyDatabase::open(path, false);
  if (!opened) return nullptr;
  return std::move(opened).value();
}

// Devin writes seconds since 1970. Every positive number is read so, 13
// digits too: the column holds no milliseconds, and a time that then lies far
// ahead is left for whoever uses it to judge.
std::optional<base::Instant> activityTime(const std::string& text) {
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number: "2026-01-01" parses as 2026 and stops at the dash, so it is
  // refused. from_chars also accepts "inf" and "nan", which is why the value must be finite.
  if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value) ||
      value <= 0)
    return std::nullopt;
  return base::Instant::fromUnixSeconds(value);
}

}  // namespace

DevinSource::DevinSource() : DevinSource(Options{}) {}

DevinSource::DevinSource(Options options) : options_(std::move(options)) {
  if (!options_.dataDirectory) {
    options_.dataDirectory = [](const std::string& home) {
      return appendPathComponent(home, ".local/share/devin");
    };
  }
  if (!options_.isDevinProcess) {
    options_.isDevinProcess = [](const ProcessRecord& p) {
      return AgentDetection::kind(p) == AgentKind::devin;
    };
  }
  if (!options_.makeStore) options_.makeStore = openReadOnly;
  if (options_.fm == nullptr) options_.fm = &FileSystemFacade::standard();
}

SourceSnapshot DevinSource::scan(const ScanContext& context) {
  std::vector<ProcessRecord> devins;
  for (const auto& p : context.processes) {
    if (options_.isDevinProcess(p)) devins.push_back(p);
  }
  SourceSnapshot snapshot;
  snapshot.kind = AgentKind::devin;
  // Without a Devin process nothing below can add an observation or a
  // reason: the folders are not looked at.
  if (devins.empty()) return snapshot;
  // Made anew for each scan, so open files seen in an earlier scan are not taken for current ones.
  ScanFDTable fdTable;
  auto roots = DevinStateRootDiscovery::cliDirectories(
      options_.dataDirectory(context.homeDirectory), devins, options_.isDevinProcess,
      [&](std::int32_t pid) { return fdTable.vnodePaths(pid); }, FileSystemFacade::standard());
  auto result = DevinPipelineSessionScan::scan(roots, context, options_.isDevinProcess,
                                               options_.makeStore, *options_.fm, &fdTable);
  std::vector<std::string> reasons;
  if (!devins.empty()) {
    for (const auto& p : result.lockProblems)
      reasons.push_back("Devin " + p + kDash + "session detail unavailable for that root");
    // The general reason is given only when no lock problem already explains the lack of sessions.
    // A missing session_locks folder, for example, yields its own text and not this one.
    if (result.lockProblems.empty() && result.observations.empty()) {
      reasons.push_back(std::string("no verified live Devin session lock") + kDash +
                        "showing processes only");
    }
    // Independent of the lock checks: a database problem can be reported beside sessions that were
    // found.
    for (const auto& p : result.databaseProblems) {
      reasons.push_back("Devin " + p + kDash + "titles and activity timestamps unavailable");
    }
  }
  if (!reasons.empty()) {
    std::string joined;
    for (const auto& r : reasons) joined += (joined.empty() ? "" : "; ") + r;
    snapshot.unavailableReason = joined;
  }
  snapshot.observations = std::move(result.observations);
  return snapshot;
}

base::Expected<std::map<std::string, DevinSessionRow>> DevinSource::fetchRows(
    SessionDatabaseReading& store, const std::set<std::string>& slugs) {
  // The columns are read first so that the SELECT names only those that exist; a table without
  // "title" can still be read. SQLite returns no rows here for a table that doesn't exist, so that
  // case ends in the missing id error below.
  auto info = store.query("PRAGMA table_info(sessions)", {});
  if (!info) return base::Error{info.error().description()};
  std::set<std::string> columns;
  for (const auto& r : *info) {
    if (auto it = r.find("name"); it != r.end()) columns.insert(it->second);
  }
  if (!columns.contains("id")) return base::Error{"sessions table missing id column"};
  std::string select = "id";
  for (const char* c : {"working_directory", "title", "last_activity_at"}) {
    if (columns.contains(c)) select += std::string(", ") + c;
  }
  std::map<std::string, DevinSessionRow> out;
  // Comes after the column check, so an unsuitable table fails even when no session is asked for.
  // It also avoids a query with an empty list.
  if (slugs.empty()) return out;
  std::string placeholders;
  std::vector<std::string> parameters;
  for (const auto& slug : slugs) {
    // Three slugs give "?,?,?". The values are bound as parameters, so no slug text becomes part
    // of the SQL.
    placeholders += placeholders.empty() ? "?" : ",?";
    parameters.push_back(slug);
  }
  auto rows = store.query("SELECT " + select + " FROM sessions WHERE id IN (" + placeholders + ")",
                          parameters);
  if (!rows) return base::Error{rows.error().description()};
  // An absent column and an empty text both become an empty optional, so callers need not tell
  // them apart.
  auto text = [](const SessionDatabaseReading::Row& r,
                 const char* key) -> std::optional<std::string> {
    auto it = r.find(key);
    if (it == r.end() || it->second.empty()) return std::nullopt;
    return it->second;
  };
  for (const auto& r : *rows) {
    auto id = r.find("id");
    if (id == r.end() || !slugs.contains(id->second)) continue;
    DevinSessionRow row;
    row.workingDirectory = text(r, "working_directory");
    row.title = text(r, "title");
    // A time that can't be read leaves this field empty; the row itself is kept.
    if (auto t = text(r, "last_activity_at")) row.lastActivityAt = activityTime(*t);
    // If an id occurs twice, the later row replaces the earlier one.
    out[id->second] = row;
  }
  return out;
}

}  // namespace oskel::engine
