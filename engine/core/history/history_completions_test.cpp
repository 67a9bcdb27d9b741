// Finished runs through the store: recording, batches, rows, reads, the
// legacy import and the registry kept in the same file.

#include <gtest/gtest.h>

#include <fstream>

#include "engine/core/history/history_test_support.h"
#include "engine/core/registry/project_registry_file.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;
using testing::completionAt;
using testing::countRows;
using testing::HistoryFixture;
using testing::onWorker;
using V = HistorySQLValue;

// Reads through its own read-only connection, so it sees what the store has committed and not what
// it still holds in memory. A missing key gives an empty string. The value must be stored as text,
// since asText() is null for other types and is dereferenced here.
std::string metadataValue(const std::string& file, const std::string& key) {
  HistoryDatabase db(file, true);
  auto rows = db.query("SELECT value FROM metadata WHERE key=?", {V::text(key)});
  return rows.empty() ? "" : *rows[0][0].asText();
}

// Follows one run from the store to the file and back through a second store that shares only the
// file with the first.
TEST(HistoryCompletionsTest, RecordedRunsAreWrittenOnceAndReadBackByALaterStore) {
  HistoryFixture f;
  Instant now = base::now();
  auto run = completionAt("run-a", now - 30);
  run.endReason = RunEndReason::finished;
  onWorker([&] {
    f.store->record({run}, *f.registry, now, "live");  // the first change flushes at once
    EXPECT_EQ(countRows(f.file, "SELECT count(*) FROM invocations"), 1);
    EXPECT_EQ(metadataValue(f.file, "history_revision"), "1");
    // Equal counts before and after show that neither the repeated record nor the explicit flush
    // ran a statement, although the time passed in moved on by 5 seconds.
    auto statements = f.store->ioStatementCount();
    f.store->record({run}, *f.registry, now + 5, "live");  // identical: nothing queued
    f.store->flushCompletions(*f.registry, now + 5);
    EXPECT_EQ(f.store->ioStatementCount(), statements);
  });
  EXPECT_EQ(f.store->persistence().kind, EngineHistoryStore::Persistence::Kind::persisted);
  EXPECT_EQ(countRows(f.file, "SELECT count(*) FROM event_log WHERE event_key='finished:run-a'"),
            1);
  EXPECT_EQ(countRows(f.file, "PRAGMA foreign_key_check"), -1);  // no rows at all

  auto later = f.reopen();
  // The window is a start and a length in seconds, not a start and an end: this one runs from now
  // - 60 to now + 60 and so holds the run at now - 30.
  auto found = onWorker([&] { return later->completions({now - 60, 120}); });
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], run);
}

// Tells two counters apart. history_revision in the file moves with each real change of the stored
// row, while dayRunRevision() stays put when only the end reason changes and moves when the end
// time does.
TEST(HistoryCompletionsTest, RowWritesMoveRevisionsOnlyForRealChanges) {
  HistoryFixture f;
  Instant now = base::now();
  auto run = completionAt("run-b", now - 100);
  onWorker([&] {
    f.store->importCompletions({run}, *f.registry, "live");
    auto project = f.store->dayRunRevision();
    // The same run again must leave both counters alone, so that importing twice costs readers
    // nothing.
    f.store->importCompletions({run}, *f.registry, "live");
    EXPECT_EQ(metadataValue(f.file, "history_revision"), "1");
    EXPECT_EQ(f.store->dayRunRevision(), project);
    auto reasoned = run;
    reasoned.endReason = RunEndReason::cancelled;  // descriptive only
    f.store->importCompletions({reasoned}, *f.registry, "live");
    EXPECT_EQ(metadataValue(f.file, "history_revision"), "2");
    EXPECT_EQ(f.store->dayRunRevision(), project);
    auto ended = reasoned;
    // The end moves one second before the observation at now - 100. This changes when the run took
    // place, so the day revision steps by one.
    ended.endedAt = now - 101;
    f.store->importCompletions({ended}, *f.registry, "live");
    EXPECT_EQ(f.store->dayRunRevision(), project + 1);
    // An older imported report does not override, but a later end still counts.
    auto old = completionAt("run-b", now - 200);
    old.endedAt = now - 90;
    old.endReason = RunEndReason::failed;
    f.store->importCompletions({old}, *f.registry, "import");
  });
  // Five imports of the same run id leave one event: later reports update the run's row and do not
  // append to the log.
  EXPECT_EQ(countRows(f.file, "SELECT count(*) FROM event_log"), 1);
  // A fresh store reads the merged row from the file. Reason and observation time come from the
  // newer report (cancelled, now - 100), while the end is the later of now - 101 and now - 90,
  // taken from the older one.
  auto back = onWorker([&] { return f.reopen()->completions({now - 1000, 2000}); });
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].endReason, RunEndReason::cancelled);
  EXPECT_EQ(back[0].endedAt, now - 90);
  EXPECT_EQ(back[0].observedAt, now - 100);
}

// One unreadable row must neither hide its neighbours on reading nor stop a batch that writes the
// same run id again.
TEST(HistoryCompletionsTest, ADamagedStoredRowIsOverwrittenNotBlocking) {
  HistoryFixture f;
  Instant now = base::now();
  onWorker([&] {
    f.store->importCompletions({completionAt("bad", now - 50), completionAt("good", now - 40)},
                               *f.registry, "live");
  });
  {
    // A second, writable connection breaks the JSON behind the store's back. The block closes it
    // before the next store opens the file.
    HistoryDatabase db(f.file, false);
    db.execute("UPDATE invocations SET structural_json='{broken' WHERE run_id='bad'");
  }
  auto later = f.reopen();
  // The registry is built over the new store, so projects and runs are resolved against the same
  // file.
  auto registry = testing::registryOver(later);
  auto seen = onWorker([&] { return later->completions({now - 100, 200}); });
  ASSERT_EQ(seen.size(), 1u);  // the damaged row hides nothing else
  EXPECT_EQ(seen[0].id, "good");
  auto fixed = completionAt("bad", now - 45);
  onWorker([&] {
    // The damaged id goes first in a batch with a new run: if the old row made the write fail,
    // "next" could be lost with it. The three runs counted below are bad, good and next.
    later->importCompletions({fixed, completionAt("next", now - 30)}, *registry, "live");
  });
  EXPECT_EQ(later->persistence().kind, EngineHistoryStore::Persistence::Kind::persisted);
  EXPECT_EQ(onWorker([&] { return f.reopen()->completions({now - 100, 200}); }).size(), 3u);
}

// Covers a write larger than one batch, then the order, the limit and the window edges of a read.
TEST(HistoryCompletionsTest, BatchesOf256ReadBackNewestFirstInHalfOpenWindows) {
  HistoryFixture f;
  Instant now = base::now();
  std::vector<HistoryCompletion> many;
  // Runs r1000 to r1299 lie one second apart, from now - 500 to now - 201, so an id tells its
  // place in time. With batches of 256, as the test is named, 300 runs need a second one for the
  // last 44.
  for (int i = 0; i < 300; ++i)
    many.push_back(completionAt("r" + std::to_string(1000 + i), now - 500 + i));
  onWorker([&] {
    f.store->flush();  // opens the file
    f.store->record(many, *f.registry, now, "live");
  });
  EXPECT_EQ(countRows(f.file, "SELECT count(*) FROM invocations"), 300);
  // A limit of 0 means no rows, not an absent limit.
  EXPECT_EQ(onWorker([&] { return f.store->completions({now - 1000, 2000}, 0); }).size(), 0u);
  auto newest = onWorker([&] { return f.store->completions({now - 1000, 2000}, 2); });
  ASSERT_EQ(newest.size(), 2u);
  EXPECT_EQ(newest[0].id, "r1299");
  // The window is half open: the end is out, the start is in.
  auto edge = onWorker([&] { return f.store->completions({now - 500, 1}); });
  // The window covers now - 500 up to now - 499: r1000 sits on the start and is returned, r1001
  // sits on the end and is not.
  ASSERT_EQ(edge.size(), 1u);
  EXPECT_EQ(edge[0].id, "r1000");
}

// Whether or not the store is enabled, the caller gets its confirmed task back; the enabled one
// also logs it with the given origin.
TEST(HistoryCompletionsTest, ConfirmedTasksAndADisabledStorePassingThemOn) {
  CompletedAgentTask task;
  task.id = "task-1";
  task.row.id = "row-1";
  task.row.kind = AgentKind::codex;
  task.row.projectPath = "/home/u/work/tool";
  task.row.projectName = "tool";
  Instant now = base::now();
  task.observedAt = now - 10;
  // The third argument, false, makes this the disabled store.
  HistoryFixture disabled(std::nullopt, std::nullopt, false);
  EXPECT_EQ(onWorker([&] {
              return disabled.store->compatibilityTasks({task}, *disabled.registry, now, "live");
            }).size(),
            1u);
  HistoryFixture f;
  auto kept =
      onWorker([&] { return f.store->compatibilityTasks({task}, *f.registry, now, "import"); });
  EXPECT_EQ(kept.size(), 1u);
  EXPECT_EQ(countRows(f.file, "SELECT count(*) FROM event_log WHERE origin='import'"), 1);
}

// Checks the two ways old runs leave the file, by retention and by clearing, which treat a run
// exactly on the boundary differently.
TEST(HistoryCompletionsTest, RetentionAndClearingDeleteOldRunsOnce) {
  base::testing::ScratchFolder archive;
  HistoryFixture f(archive.path());
  Instant now = base::now();
  Instant today = base::startOfLocalDay(base::localDayOf(now));
  // Counting back in calendar days and then taking the day's start keeps the cutoff on local
  // midnight even when a clock change makes one of the seven days longer or shorter than 24 hours.
  Instant cutoff = base::startOfLocalDay(base::addDays(base::localDayOf(now), -7));
  onWorker([&] {
    f.store->importCompletions({completionAt("old", cutoff - 1), completionAt("edge", cutoff),
                                completionAt("recent", today + 1)},
                               *f.registry, "import");
  });
  // The setting is written after the import, so all three runs are stored first and the next
  // observe has to pick the limit up from the archive folder.
  archive.write("metadata.json", R"({"retentionDays":7})");
  onWorker([&] { f.store->observe(now); });
  // "old" lies one second before the cutoff and goes; "edge" lies on it and stays. The event of
  // the deleted run goes too.
  EXPECT_EQ(countRows(f.file, "SELECT count(*) FROM invocations"), 2);
  EXPECT_EQ(countRows(f.file, "SELECT count(*) FROM event_log"), 2);
  // Four fits one step for each of the three imported runs and one for the deletion.
  EXPECT_EQ(metadataValue(f.file, "history_revision"), "4");

  // Clearing: runs at or before the instant go, with the spans that start by then.
  archive.write("metadata.json",
                R"({"retentionDays":7,"clearedAt":)" + std::to_string(cutoff.sinceReference) + "}");
  // clearedAt equals the time of "edge". Retention kept that run, but clearing includes its own
  // instant, so only "recent" is left.
  onWorker([&] { f.store->observe(now + 1); });
  EXPECT_EQ(countRows(f.file, "SELECT count(*) FROM invocations"), 1);
  // The clearing instant is also kept in the database itself.
  EXPECT_FALSE(metadataValue(f.file, "session_history_cleared_at").empty());
  auto statements = f.store->ioStatementCount();
  onWorker([&] { f.store->observe(now + 2); });  // same day, same file: no database work
  EXPECT_EQ(f.store->ioStatementCount(), statements);
}

// Imports dated day files, a separate file of finished tasks and the coverage file, then repeats
// the coverage part with a known version and with a malformed document.
TEST(HistoryCompletionsTest, LegacyFilesImportOnceInDayOrder) {
  base::testing::ScratchFolder archive;
  auto entry = [](const std::string& id, double at) {
    return R"({"id":")" + id +
           R"(","kind":"claude","projectName":"p","projectPath":"/home/u/p","observedAt":)" +
           std::to_string(at) + R"(,"reason":"finished","model":"m"})";
  };
  // This local does not hide the namespace of the same name: before "::" only namespaces and types
  // are looked up, so base::testing still works further down.
  double base = base::now().sinceReference - 3600;
  std::string big = "[";
  for (int i = 0; i < 600; ++i) big += (i ? "," : "") + entry("d" + std::to_string(i), base + i);
  // The later day is written first, and "first" has the same time as d0. Neither the order of
  // writing nor the times can then put "first" ahead; only the date in the file name does.
  archive.write("2024-05-02.json", big + "]");
  archive.write("2024-05-01.json", "[" + entry("first", base) + "]");
  // These two names are not of the dated form with padded month and day. Their content does not
  // parse, so the import can end as persisted only if both are passed over.
  archive.write("notes.json", "not json");
  archive.write("2024-5-1.json", "not json");
  // A coverage version this reader does not know is skipped, not a failure.
  archive.write("coverage.json", R"({"version":1,"cadenceSpans":[],"continuousSpans":[]})");
  base::testing::ScratchFolder other;
  // Here the agent's fields are nested under "row", unlike the flat entries of the day files.
  std::string finished = other.write(
      "finished.json",
      R"([{"id":"fin","observedAt":)" + std::to_string(base) +
          R"(,"reason":"failed","row":{"id":"row","kind":"codex","projectName":"q","process":{"pid":9,"startTime":1}}}])");
  HistoryFixture f(archive.path(), finished);
  onWorker([&] { f.store->importLegacy(*f.registry); });
  EXPECT_EQ(f.store->persistence().kind, EngineHistoryStore::Persistence::Kind::persisted)
      << f.store->persistence().reason;
  // 600 runs from one day file, one from the other and one from the finished tasks.
  EXPECT_EQ(countRows(f.file, "SELECT count(*) FROM invocations"), 602);
  EXPECT_EQ(countRows(f.file, "SELECT min(sequence) FROM event_log WHERE run_id='first'"), 1);
  auto revision = metadataValue(f.file, "history_revision");
  onWorker([&] { f.store->importLegacy(*f.registry); });  // done once per store
  EXPECT_EQ(metadataValue(f.file, "history_revision"), revision);

  archive.write(
      "coverage.json",
      R"({"version":2,"cadenceSpans":[{"start":10,"duration":5}],"continuousSpans":[{"start":100,"duration":1}]})");
  // A new store is needed because an import runs once per store. The one cadence span and the one
  // continuous span both land in the same channel, which makes two rows.
  HistoryFixture g(archive.path());
  onWorker([&] { g.store->importLegacy(*g.registry); });
  EXPECT_EQ(countRows(g.file,
                      "SELECT count(*) FROM observation_spans WHERE channel='legacy-observation'"),
            2);

  // Without a version the document counts as malformed, and the import reports itself incomplete;
  // the unknown version 1 above was skipped quietly.
  archive.write("coverage.json", "{}");
  HistoryFixture h(archive.path());
  onWorker([&] { h.store->importLegacy(*h.registry); });
  EXPECT_TRUE(h.store->persistence().reason.starts_with("Legacy history import incomplete: "));
}

// Saves the registry's document into the history file, reads it back through another store, and
// checks what is refused and what must not be created.
TEST(HistoryCompletionsTest, RegistryDocumentsLiveInTheHistoryFile) {
  HistoryFixture f;
  ProjectRegistry::Document doc;
  doc.nextOrdinal = 3;
  auto allocation = [](std::string id, std::string key, std::string alias, std::uint64_t ordinal) {
    ProjectAllocation a;
    a.id.rawValue = std::move(id);
    a.canonicalKey = std::move(key);
    a.alias = std::move(alias);
    a.ordinal = ordinal;
    // This is 2^64 - 1, which does not fit SQLite's signed 64-bit integers as it stands.
    a.seed = 18446744073709551615ull;
    // 0.1 has no exact binary form, so a lossy round trip is likely to show in the comparison of
    // createdAt below.
    a.createdAt = Instant{0.1};
    a.persisted = true;
    return a;
  };
  // The ordinals 2 and 0 are out of order on purpose: the document read back lists B before A.
  doc.allocations = {allocation("A", "ka", "Otter", 2), allocation("B", "kb", "Heron", 0)};
  onWorker([&] { f.store->saveRegistryDocument(doc); });
  std::swap(doc.allocations[0].alias, doc.allocations[1].alias);  // a swap meets no unique clash
  // A now has Heron and B has Otter. Updating row by row would pass through a state in which both
  // hold the same alias, so the save has to avoid that step.
  onWorker([&] { f.store->saveRegistryDocument(doc); });
  auto statements = f.store->ioStatementCount();
  onWorker([&] { f.store->saveRegistryDocument(doc); });
  EXPECT_EQ(f.store->ioStatementCount(), statements);

  auto later = f.reopen();
  auto bytes = onWorker([&] { return later->registryDataOrThrow(true); });
  ASSERT_TRUE(bytes);
  auto back = base::decodeJson<ProjectRegistry::Document>(*bytes);
  ASSERT_TRUE(back.ok());
  ASSERT_EQ(back->allocations.size(), 2u);
  EXPECT_EQ(back->allocations[0].id.rawValue, "B");  // by ordinal
  EXPECT_EQ(back->allocations[0].alias, "Otter");
  EXPECT_EQ(back->allocations[0].createdAt, Instant{0.1});

  WorkspaceIdentity orphan;
  orphan.key = "nowhere";
  // The key "nowhere" belongs to neither allocation (ka, kb), so the save must throw instead of
  // storing a workspace that points at no project.
  doc.workspaces["req"] = orphan;
  try {
    // The error is thrown inside the worker's body and reaches the catch here because onWorker
    // passes it on.
    onWorker([&] { f.store->saveRegistryDocument(doc); });
    FAIL();
  } catch (const HistoryDatabaseError& e) {
    EXPECT_EQ(e.operation(), "registry mapping");
  }
  base::testing::ScratchFolder empty;
  // The parent folder does not exist. Reading must report no document and leave the disk as it
  // was, without creating "none".
  EngineHistoryStore missing(empty / "none/history.sqlite");
  EXPECT_FALSE(onWorker([&] { return missing.registryDataOrThrow(true); }));
  EXPECT_FALSE(fs::exists(empty / "none"));
}

// Covers two layers of figures: the single figure shown with a completion, and the detailed rows
// kept per run, where a later report fills gaps but does not replace known values.
TEST(HistoryCompletionsTest, RunFiguresFillOnlyWhatIsUnknown) {
  HistoryFixture f;
  Instant now = base::now();
  auto task = [&](const std::string& id, AgentKind kind) {
    CompletedAgentTask t;
    t.id = id;
    t.row.id = "row-" + id;
    t.row.kind = kind;
    t.row.projectPath = "/home/u/work/app";
    t.observedAt = now - 5;
    return t;
  };
  EngineRowFigures both;
  both.output = 10;
  both.total = 50;
  both.qualified = true;
  EngineRowFigures modelOnly;
  modelOnly.modelText = "gpt";
  // Figures are keyed by "done:" and the task id. The task "none" has no entry on purpose.
  std::map<std::string, EngineRowFigures> figures{
      {"done:c", both}, {"done:x", both}, {"done:m", modelOnly}};
  onWorker([&] {
    f.store->recordFigures({task("c", AgentKind::claude), task("x", AgentKind::codex),
                            task("m", AgentKind::codex), task("none", AgentKind::codex)},
                           figures, *f.registry, now);
  });
  std::map<std::string, std::optional<HistoryCompatibilityFigure>> shown;
  for (const auto& c : onWorker([&] { return f.store->completions({now - 60, 120}); }))
    shown[c.id] = c.figure;
  // From the same input the claude run takes the output count, 10, and the codex run the total,
  // 50; the third member is true for the output and false for the total.
  EXPECT_EQ(shown["c"], (HistoryCompatibilityFigure{std::nullopt, 10, true, true}));
  EXPECT_EQ(shown["x"], (HistoryCompatibilityFigure{std::nullopt, 50, false, true}));
  EXPECT_EQ(shown["m"],
            (HistoryCompatibilityFigure{"gpt", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_FALSE(shown["none"]);

  KeptRunFigureRow first{"c"};
  first.outputTokens = 10;
  first.models = std::vector<TokenRunModelFigures>{{"opus", 10, 1, 2, 3}};
  KeptRunFigureRow second{"c"};
  second.outputTokens = 99;
  second.inputTokens = 7;
  second.models = std::vector<TokenRunModelFigures>{{"other", 1, 1, 1, 1}};
  // Only ids whose run is in the history are returned as recorded; "unstored" has no run and is
  // left out.
  EXPECT_EQ(onWorker([&] {
              return f.store->recordRunFigures({first, KeptRunFigureRow{"unstored"}});
            }),
            std::set<std::string>{"c"});
  // The second report for c brings 99 output tokens, 7 input tokens and another model. Output
  // stays 10 and the model stays opus, as both were known; the input was unknown and becomes 7.
  onWorker([&] { f.store->recordRunFigures({second, KeptRunFigureRow{"x"}}); });
  auto back = onWorker([&] { return f.store->runFigures({"c", "x", "m"}); });
  // c and x have rows, x even without a single figure; m was never given to recordRunFigures and
  // is absent.
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back["c"].outputTokens, 10);
  EXPECT_EQ(back["c"].inputTokens, 7);
  ASSERT_TRUE(back["c"].models);
  EXPECT_EQ(back["c"].models->front().model, "opus");
  EXPECT_FALSE(back["x"].models);
}

}  // namespace
}  // namespace oskel::engine
