/*
 * Builds SQLite files for the tests by running plain SQL through a Writer. makeT3CodeDatabase has
 * to come first, since it creates the tables and indexes, and addT3CodeRun then adds one run
 * together with the thread and project rows that the store's joins look for. The migration count
 * and one optional column are parameters, so a test can produce older, newer or damaged layouts.
 */
#pragma once
// A T3Code state folder made by the test: the known schema, runs added on
// demand, and probes that prove a chosen process the owner.

#include <string>
#include <vector>

#include "engine/core/access/access_test_support.h"
#include "engine/sources/t3code/t3code_ownership.h"

namespace oskel::engine::testing {

// A second copy of the names, kept apart from the gate's own list. If one list changes without the
// other, databases made here stop matching and the gate tests fail. The names are split once, on
// the first call.
inline const std::vector<std::string>& t3codeManifest() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    // The pieces join into one string, so each but the last needs its trailing blank; without it
    // two names would merge into one.
    const char* all =
        "OrchestrationEvents OrchestrationCommandReceipts CheckpointDiffBlobs "
        "ProviderSessionRuntime Projections "
        "ProjectionThreadSessionRuntimeModeColumns ProjectionThreadMessageAttachments "
        "ProjectionThreadActivitySequence "
        "ProviderSessionRuntimeMode ProjectionThreadsRuntimeMode "
        "OrchestrationThreadCreatedRuntimeMode "
        "ProjectionThreadsInteractionMode ProjectionThreadProposedPlans "
        "ProjectionThreadProposedPlanImplementation "
        "ProjectionTurnsSourceProposedPlan CanonicalizeModelSelections ProjectionThreadsArchivedAt "
        "ProjectionThreadsArchivedAtIndex ProjectionSnapshotLookupIndexes AuthAccessManagement "
        "AuthSessionClientMetadata "
        "AuthSessionLastConnectedAt ProjectionThreadShellSummary "
        "BackfillProjectionThreadShellSummary "
        "CleanupInvalidProjectionPendingApprovals CanonicalizeModelSelectionOptions "
        "ProviderSessionRuntimeInstanceId "
        "ProjectionThreadSessionInstanceId ProjectionThreadDetailOrderingIndexes "
        "ProjectionThreadShellArchiveIndexes "
        "AuthAuthorizationScopes AuthPairingProofKeyThumbprint ProjectionThreadsSettled "
        "ProjectionThreadsSnoozed "
        "ProjectionThreadTitleRegeneration ProjectionThreadsPinned ProjectionTurnsKeysetIndex "
        "ProjectionThreadsPinOrderKey "
        "ProjectionProjectsDefaultThreadEnvMode ProjectionProjectFaviconPath "
        "AuthSessionClientConnection "
        "ProjectionThreadLinkedPullRequest ProjectionThreadsUnsettledAt "
        "ClearAutomaticProjectModelDefaults "
        "ProjectionProjectsAutoPull RepairAutomaticSettlementTimestamps ProjectionProjectIcon "
        "ProjectionThreadBranchPullRequest ProjectionThreadsActiveOrderKey "
        "ProjectionThreadPullRequests "
        "ProjectionThreadMessageContext ProjectionThreadTitleState PullRequestFilesViewed "
        "ProjectionThreadsAutoSettleDisabledAt OrchestrationV2 RemoveRedundantProjectionIndexes "
        "ScheduledTaskWebhooks "
        "WebhookRelayDeliveries McpAppModelContext ThreadSnapshotWindowIndexes "
        "PullRequestReviewGuides "
        "ThreadFailureLookupIndex DropUnusedV1Projections CanonicalizeThreadPullRequestLinks "
        "CodexUsageNativeTurnIndex "
        "RepairClientSettlementTimestamps WebhookDedupe ShellStopRequestIndex";
    std::string word;
    // The loop has no end condition because the closing NUL must first act as a separator: it
    // stores the last word, and then the break leaves the loop.
    for (const char* p = all;; ++p) {
      if (*p == ' ' || *p == '\0') {
        if (!word.empty()) n.push_back(word);
        word.clear();
        if (*p == '\0') break;
      } else {
        word += *p;
      }
    }
    return n;
  }();
  return names;
}

// Creates the known layout with `migrations` of the manifest applied.
inline void makeT3CodeDatabase(const std::string& path, std::size_t migrations = 68,
                               bool withNodeRunColumn = true) {
  Writer w(path);
  w.exec("PRAGMA journal_mode=WAL");
  w.exec("PRAGMA synchronous=OFF");
  // One transaction for the whole layout avoids a commit for each of the many inserts.
  w.exec("BEGIN");
  w.exec("CREATE TABLE effect_sql_migrations (migration_id INTEGER, name TEXT)");
  for (std::size_t i = 0; i < migrations; ++i) {
    // Past the end of the manifest, names are made up: with 69 migrations, i = 68 gives "Future68"
    // under id 69. Ids start at 1, as the gate expects.
    const std::string name =
        i < t3codeManifest().size() ? t3codeManifest()[i] : "Future" + std::to_string(i);
    w.exec("INSERT INTO effect_sql_migrations VALUES (" + std::to_string(i + 1) + ", '" + name +
           "')");
  }
  w.exec(
      "CREATE TABLE orchestration_v2_projection_metadata (projection_name TEXT, schema_version "
      "TEXT)");
  w.exec("INSERT INTO orchestration_v2_projection_metadata VALUES ('thread-projections', '2')");
  // addT3CodeRun inserts without naming columns, so the column order of these tables must agree
  // with its VALUES lists.
  w.exec(
      "CREATE TABLE orchestration_v2_projection_runs (run_id TEXT, thread_id TEXT, "
      "provider_thread_id TEXT, "
      "provider_instance_id TEXT, status TEXT, requested_at TEXT, completed_at TEXT, payload_json "
      "TEXT)");
  w.exec(
      "CREATE TABLE orchestration_v2_projection_provider_threads (provider_thread_id TEXT, driver "
      "TEXT, "
      "provider_instance_id TEXT)");
  w.exec("CREATE TABLE orchestration_v2_projection_threads (thread_id TEXT, project_id TEXT)");
  w.exec("CREATE TABLE projection_projects (project_id TEXT, workspace_root TEXT)");
  w.exec(
      "CREATE TABLE orchestration_v2_projection_runtime_requests (thread_id TEXT, node_id TEXT, "
      "kind TEXT, status TEXT)");
  // Without run_id this table lacks one column the gate requires, while everything else stays as
  // in the known layout.
  w.exec(std::string("CREATE TABLE orchestration_v2_projection_nodes (node_id TEXT") +
         (withNodeRunColumn ? ", run_id TEXT" : "") + ")");
  // Has to agree with the gate's expected definition once both are normalized; line breaks and
  // capitals may differ, the quoted status words may not.
  w.exec(
      "CREATE INDEX orchestration_v2_projection_runs_recovery_idx\n"
      "ON orchestration_v2_projection_runs(status, thread_id)\n"
      "WHERE status IN ('queued', 'preparing', 'starting', 'running', 'waiting')");
  w.exec(
      "CREATE INDEX orchestration_v2_projection_requests_recovery_idx\n"
      "ON orchestration_v2_projection_runtime_requests(thread_id)\n"
      "WHERE status = 'pending'");
  w.exec("COMMIT");
}

// A run of thread `thread` on driver `driver` (same instance on both sides)
// in project folder `root`.
inline void addT3CodeRun(const std::string& path, const std::string& run, const std::string& thread,
                         const std::string& status, const std::string& requestedAt,
                         const std::string& driver = "cursor",
                         const std::string& root = "/work/app") {
  Writer w(path);
  // Unlike the journal mode, this setting belongs to the connection, so each new Writer has to set
  // it again.
  w.exec("PRAGMA synchronous=OFF");
  // The provider thread id is derived from the run, so "r1" gets 'pt-r1'. completed_at is NULL and
  // the payload is '{}', so the run has neither an end nor a start time.
  w.exec("INSERT INTO orchestration_v2_projection_runs VALUES ('" + run + "', '" + thread +
         "', 'pt-" + run + "', 'inst', '" + status + "', '" + requestedAt + "', NULL, '{}')");
  w.exec("INSERT INTO orchestration_v2_projection_provider_threads VALUES ('pt-" + run + "', '" +
         driver + "', 'inst')");
  // Give each run a thread of its own. The tables have no unique keys, so a second run on "t1"
  // would add another thread row and another project row, and the joins in activeRuns would then
  // return each of the two runs four times.
  w.exec("INSERT INTO orchestration_v2_projection_threads VALUES ('" + thread + "', 'proj-" +
         thread + "')");
  w.exec("INSERT INTO projection_projects VALUES ('proj-" + thread + "', '" + root + "')");
}

}  // namespace oskel::engine::testing
