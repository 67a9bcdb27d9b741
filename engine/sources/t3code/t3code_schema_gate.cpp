/*
 * Tests a database in four steps, each able to end the verdict: applied migrations, projection
 * schema version, the text of two indexes, and the columns of six tables. The migration step also
 * settles `exact`, which tells a fully known layout from one with later migrations on top. That
 * flag decides how a failed metadata read or a missing column is reported: Unreadable for a known
 * layout, and in most such cases Disabled with a reason for a newer one. Index text goes through
 * normalizedSQL on both sides before it is compared, so spacing and letter case outside quotes do
 * not count.
 */
#include "engine/sources/t3code/t3code_schema_gate.h"

#include <array>
#include <charconv>
#include <map>
#include <set>
#include <vector>

#include "base/lowercase.h"

namespace oskel::engine {
namespace {

// Position is part of the check: entry i must name the migration with id i + 1, so
// "OrchestrationEvents" is id 1 and "ShellStopRequestIndex" is id 68. New names go at the end and
// the array size must grow with them. A size larger than the list would leave null pointers at the
// tail, which the name comparison cannot take.
const std::array<const char*, 68> kManifest = {"OrchestrationEvents",
                                               "OrchestrationCommandReceipts",
                                               "CheckpointDiffBlobs",
                                               "ProviderSessionRuntime",
                                               "Projections",
                                               "ProjectionThreadSessionRuntimeModeColumns",
                                               "ProjectionThreadMessageAttachments",
                                               "ProjectionThreadActivitySequence",
                                               "ProviderSessionRuntimeMode",
                                               "ProjectionThreadsRuntimeMode",
                                               "OrchestrationThreadCreatedRuntimeMode",
                                               "ProjectionThreadsInteractionMode",
                                               "ProjectionThreadProposedPlans",
                                               "ProjectionThreadProposedPlanImplementation",
                                               "ProjectionTurnsSourceProposedPlan",
                                               "CanonicalizeModelSelections",
                                               "ProjectionThreadsArchivedAt",
                                               "ProjectionThreadsArchivedAtIndex",
                                               "ProjectionSnapshotLookupIndexes",
                                               "AuthAccessManagement",
                                               "AuthSessionClientMetadata",
                                               "AuthSessionLastConnectedAt",
                                               "ProjectionThreadShellSummary",
                                               "BackfillProjectionThreadShellSummary",
                                               "CleanupInvalidProjectionPendingApprovals",
                                               "CanonicalizeModelSelectionOptions",
                                               "ProviderSessionRuntimeInstanceId",
                                               "ProjectionThreadSessionInstanceId",
                                               "ProjectionThreadDetailOrderingIndexes",
                                               "ProjectionThreadShellArchiveIndexes",
                                               "AuthAuthorizationScopes",
                                               "AuthPairingProofKeyThumbprint",
                                               "ProjectionThreadsSettled",
                                               "ProjectionThreadsSnoozed",
                                               "ProjectionThreadTitleRegeneration",
                                               "ProjectionThreadsPinned",
                                               "ProjectionTurnsKeysetIndex",
                                               "ProjectionThreadsPinOrderKey",
                                               "ProjectionProjectsDefaultThreadEnvMode",
                                               "ProjectionProjectFaviconPath",
                                               "AuthSessionClientConnection",
                                               "ProjectionThreadLinkedPullRequest",
                                               "ProjectionThreadsUnsettledAt",
                                               "ClearAutomaticProjectModelDefaults",
                                               "ProjectionProjectsAutoPull",
                                               "RepairAutomaticSettlementTimestamps",
                                               "ProjectionProjectIcon",
                                               "ProjectionThreadBranchPullRequest",
                                               "ProjectionThreadsActiveOrderKey",
                                               "ProjectionThreadPullRequests",
                                               "ProjectionThreadMessageContext",
                                               "ProjectionThreadTitleState",
                                               "PullRequestFilesViewed",
                                               "ProjectionThreadsAutoSettleDisabledAt",
                                               "OrchestrationV2",
                                               "RemoveRedundantProjectionIndexes",
                                               "ScheduledTaskWebhooks",
                                               "WebhookRelayDeliveries",
                                               "McpAppModelContext",
                                               "ThreadSnapshotWindowIndexes",
                                               "PullRequestReviewGuides",
                                               "ThreadFailureLookupIndex",
                                               "DropUnusedV1Projections",
                                               "CanonicalizeThreadPullRequestLinks",
                                               "CodexUsageNativeTurnIndex",
                                               "RepairClientSettlementTimestamps",
                                               "WebhookDedupe",
                                               "ShellStopRequestIndex"};

// Servers accepted although the last manifest entry is absent, which today means 67 names. The
// whole version string must match, so "0.1.3" or another nightly is refused. The branch using this
// set counts from kManifest.size() - 1, so a longer manifest moves it to another migration and the
// set must be checked again.
const std::set<std::string> kVerifiedManifest67Servers = {"0.1.2", "0.1.2-nightly.20261022.3541"};

// These are the columns that the queries in T3CodeStateStore select, join or filter on. A column
// newly used there has to be listed here too, or an enabled database could still fail when it is
// read. A seventh table would also raise the number of statements a verdict runs above
// T3CodeSchemaGate::statements.
const std::map<std::string, std::set<std::string>>& requiredColumns() {
  static const std::map<std::string, std::set<std::string>> columns = {
      {"orchestration_v2_projection_runs",
       {"run_id", "thread_id", "provider_thread_id", "provider_instance_id", "status",
        "requested_at", "completed_at", "payload_json"}},
      {"orchestration_v2_projection_provider_threads",
       {"provider_thread_id", "driver", "provider_instance_id"}},
      {"orchestration_v2_projection_threads", {"thread_id", "project_id"}},
      {"projection_projects", {"project_id", "workspace_root"}},
      {"orchestration_v2_projection_runtime_requests", {"thread_id", "node_id", "kind", "status"}},
      {"orchestration_v2_projection_nodes", {"node_id", "run_id"}},
  };
  return columns;
}

// The WHERE clauses of these indexes spell out the status words the database works with: five for
// unfinished runs and 'pending' for requests. T3CodeStateStore::activeRuns filters on the same
// words, so a changed index text is taken as a sign that its filters may no longer fit.
const std::map<std::string, std::string>& vocabularyIndexes() {
  static const std::map<std::string, std::string> indexes = {
      {"orchestration_v2_projection_runs_recovery_idx",
       T3CodeSchemaGate::normalizedSQL(
           "CREATE INDEX orchestration_v2_projection_runs_recovery_idx\n"
           "ON orchestration_v2_projection_runs(status, thread_id)\n"
           "WHERE status IN ('queued', 'preparing', 'starting', 'running', 'waiting')")},
      {"orchestration_v2_projection_requests_recovery_idx",
       T3CodeSchemaGate::normalizedSQL(
           "CREATE INDEX orchestration_v2_projection_requests_recovery_idx\n"
           "ON orchestration_v2_projection_runtime_requests(thread_id)\n"
           "WHERE status = 'pending'")},
  };
  return indexes;
}

// A blank on either side of one of these characters is dropped, so "a , b" and "a,b" both become
// "a,b".
bool isTight(char c) {
  return c == '(' || c == ')' || c == ',' || c == '=';
}
// A fixed set of ASCII blanks, independent of the locale, unlike std::isspace.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Has three results: nullopt when the query itself fails, otherwise whether the name is in the
// schema. The caller must keep a failed query apart from a missing table.
std::optional<bool> tableExists(SessionDatabaseReading& db, const std::string& name) {
  auto rows = db.query("SELECT name FROM sqlite_master WHERE name = ?", {name});
  if (!rows) return std::nullopt;
  return !rows->empty();
}

std::optional<std::set<std::string>> columnNames(SessionDatabaseReading& db,
                                                 const std::string& table) {
  auto rows = db.query("PRAGMA table_info(" + table + ")", {});
  if (!rows) return std::nullopt;
  std::set<std::string> names;
  for (const auto& r : *rows) {
    if (auto it = r.find("name"); it != r.end()) names.insert(it->second);
  }
  return names;
}

}  // namespace

std::span<const char* const> T3CodeSchemaGate::migrationManifest() {
  return kManifest;
}

// Walks the text once and holds blanks back in `pending` until the next character shows whether a
// space is needed. "  WHERE  x =  'A  b'  " becomes "where x='A  b'": leading blanks find `out`
// empty, those around "=" touch a tight character, and trailing ones are not written because
// nothing follows.
std::string T3CodeSchemaGate::normalizedSQL(std::string_view sql) {
  std::string out;
  bool literal = false, pending = false;
  for (char raw : sql) {
    // Quoted text is copied byte for byte, since the case and spacing of a value matter. `pending`
    // is cleared at the opening quote, so nothing is inserted inside. A doubled quote closes and
    // reopens the literal at once, which leaves the text unchanged.
    if (raw == '\'' || literal) {
      if (raw == '\'' || pending) {
        if (pending && !out.empty() && !isTight(out.back())) out += ' ';
        pending = false;
      }
      if (raw == '\'') literal = !literal;
      out += raw;
      continue;
    }
    if (isSpace(raw)) {
      pending = true;
      continue;
    }
    const std::string lower = base::lowercased(std::string_view(&raw, 1));
    for (char c : lower) {
      // Both neighbours count: the last character written and the one about to be. In ") where"
      // the ")" alone suppresses the space, which gives ")where".
      if (pending && !out.empty() && !isTight(out.back()) && !isTight(c)) out += ' ';
      out += c;
      pending = false;
    }
  }
  return out;
}

// The order matters: `exact` from the migrations is needed by the metadata and column steps. A
// full pass takes nine statements, three here and one for each of the six tables.
T3CodeSchemaGate::Verdict T3CodeSchemaGate::verdict(
    SessionDatabaseReading& db, const std::optional<std::string>& serverVersion) {
  auto migrations = db.query(
      "SELECT migration_id, name FROM effect_sql_migrations ORDER BY migration_id LIMIT 512", {});
  if (!migrations) {
    // Comparing with optional(false) keeps the three results apart. A missing table means a
    // foreign layout, while a lookup that fails too gives nullopt, which is unequal to false and
    // ends as Unreadable.
    if (tableExists(db, "effect_sql_migrations") == std::optional<bool>(false))
      return Disabled{"migrations"};
    return Unreadable{};
  }
  std::vector<std::string> names;
  for (const auto& r : *migrations) {
    auto id = r.find("migration_id");
    auto name = r.find("name");
    if (id == r.end() || name == r.end()) return Disabled{"migrations"};
    long long value = 0;
    auto [end, error] =
        std::from_chars(id->second.data(), id->second.data() + id->second.size(), value);
    // The number must fill the whole field: "5a" stops before the end, and an empty field is an
    // error.
    if (error != std::errc{} || end != id->second.data() + id->second.size())
      return Disabled{"migrations"};
    // Ids have to run 1, 2, 3 without gap or repeat. With ids 1, 2, 4 the third row finds two
    // names stored, expects 3 and is refused.
    if (value != static_cast<long long>(names.size()) + 1) return Disabled{"migrations"};
    names.push_back(name->second);
  }
  // `count` must not exceed the length of either list, so both callers below test the sizes first.
  auto prefixMatches = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      if (names[i] != kManifest[i]) return false;
    }
    return true;
  };
  bool exact = false;
  // With 68 matching names the layout is exact; with 69 or more it is accepted but not exact, and
  // the extra names are not looked at. One name short passes just for a listed server version and
  // then counts as exact.
  if (names.size() >= kManifest.size() && prefixMatches(kManifest.size())) {
    exact = names.size() == kManifest.size();
  } else if (names.size() == kManifest.size() - 1 && prefixMatches(names.size()) && serverVersion &&
             kVerifiedManifest67Servers.contains(*serverVersion)) {
    exact = true;
  } else {
    return Disabled{"migrations"};
  }

  auto metadata = db.query(
      "SELECT schema_version FROM orchestration_v2_projection_metadata\nWHERE projection_name = "
      "'thread-projections'",
      {});
  if (!metadata) {
    // In an exact layout this table should exist, so a failed query says nothing about the schema
    // and is reported as unreadable.
    if (exact) return Unreadable{};
    // In a newer layout a migration may have changed the table. If both columns are still there,
    // or the check fails as well, the cause lies elsewhere and the result stays Unreadable;
    // otherwise the schema has moved on.
    auto columns = columnNames(db, "orchestration_v2_projection_metadata");
    if (!columns || (columns->contains("projection_name") && columns->contains("schema_version")))
      return Unreadable{};
    return Disabled{"projectionSchema"};
  }
  // No row and several rows are refused alike, because neither gives one definite version.
  if (metadata->size() != 1) return Disabled{"projectionSchema"};
  if (auto v = metadata->front().find("schema_version");
      v == metadata->front().end() || v->second != "2")
    return Disabled{"projectionSchema"};

  // Builds "'a', 'b'" from the map's keys, which are constants of this file, so the names need no
  // binding.
  std::string list;
  for (const auto& [name, sql] : vocabularyIndexes())
    list += (list.empty() ? "'" : ", '") + name + "'";
  auto indexes = db.query(
      "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND name IN (" + list + ")", {});
  if (!indexes) return Unreadable{};
  std::map<std::string, std::string> found;
  for (const auto& r : *indexes) {
    auto name = r.find("name");
    if (name == r.end()) continue;
    auto sql = r.find("sql");
    if (sql == r.end())
      found.erase(name->second);
    else
      found[name->second] = normalizedSQL(sql->second);
  }
  // Comparing whole maps catches a missing index as well as a changed one. Other indexes do not
  // matter, since the query asks for these two by name.
  if (found != vocabularyIndexes()) return Disabled{"vocabulary"};

  for (const auto& [table, required] : requiredColumns()) {
    auto columns = columnNames(db, table);
    if (!columns) return Unreadable{};
    for (const auto& c : required) {
      if (!columns->contains(c)) {
        // Additional columns are ignored. A missing one contradicts an exact migration list, hence
        // Unreadable, whereas in a newer layout a later migration can explain it.
        if (exact) return Unreadable{};
        return Disabled{"columns"};
      }
    }
  }
  return Enabled{};
}

}  // namespace oskel::engine
