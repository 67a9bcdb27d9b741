/*
 * Drives the store against real files in a scratch folder and checks the outcome of each refresh.
 * The store and the reader live through a whole test, so successive refreshes show what is kept
 * between scans, while the file builder changes the folder in between.
 */
#include "engine/sources/vibe/vibe_session_store.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/scratch_folder.h"
#include "engine/sources/vibe/vibe_test_support.h"

namespace oskel::engine {
namespace {

using namespace vibe_testing;
using Kind = VibeSessionStore::Outcome::Kind;

class VibeSessionStoreTest : public ::testing::Test {
 protected:
  // Each call gets a new budget, so what one refresh spent does not limit the next. The callback
  // returns the same value each time, which keeps the runs repeatable.
  VibeSessionStore::Outcome refresh(VibeScanLimits limits = {}) {
    VibeScanBudget budget(limits, [] { return std::uint64_t{1}; });
    return store.refresh(files.root, reader, budget);
  }
  base::testing::ScratchFolder dir;
  SessionFiles files{dir.path(), "S"};
  VibeSessionStore store{"S"};
  VibeJournalReader reader;
  // The empty turn id leaves latest_turn out of the seed, so a turn seen later must come from the
  // journal.
  const std::string idle = envelope("idle", "", "", 0, 0, 0);
};

TEST_F(VibeSessionStoreTest, FollowsTheJournalOfTheCommittedGeneration) {
  EXPECT_EQ(refresh().kind, Kind::none);  // no pointer yet
  files.write(idle);
  VibeSessionStore::Outcome out = refresh();
  ASSERT_EQ(out.kind, Kind::fold);
  EXPECT_EQ(out.fold->envelope->status, VibeSessionStatus::idle);
  // Sequence 5 is the first the journal may hold, one past the snapshot's 4.
  SessionFiles::add(files.journal(),
                    projectionDelta(envelope("running", "T", "in_progress", 1, 1, 2), 5) + "\n");
  out = refresh();
  ASSERT_EQ(out.kind, Kind::fold);
  EXPECT_EQ(out.fold->envelope->turn->id, "T");

  // The pointer rewritten with the same generation: no reload.
  SessionFiles::put(files.folder() + "/CURRENT",
                    pointer("S", files.generation, files.snapshotSequence));
  EXPECT_EQ(refresh().kind, Kind::fold);
  // The rewritten file has the same content, so the store takes over its stamp and starts no load.
  EXPECT_FALSE(store.loading);

  // The pointer gone: the store forgets the generation and the journal state.
  std::filesystem::remove(files.folder() + "/CURRENT");
  EXPECT_EQ(refresh().kind, Kind::none);
  EXPECT_TRUE(reader.states.empty());
  EXPECT_FALSE(store.manifest);
}

TEST_F(VibeSessionStoreTest, NewGenerationWaitsForItsManifest) {
  files.write(idle);
  ASSERT_EQ(refresh().kind, Kind::fold);
  SessionFiles next = files;
  next.generation = "0000000000000002";
  next.snapshotSequence = 9;
  // The pointer alone is written, so the load finds no manifest for generation 2.
  SessionFiles::put(files.folder() + "/CURRENT",
                    pointer("S", next.generation, next.snapshotSequence));
  EXPECT_EQ(refresh().kind, Kind::gap);
  EXPECT_FALSE(store.loading);  // abandoned: the next refresh starts again from the pointer
  next.write(envelope("running", "U", "in_progress", 1, 1, 2));
  const VibeSessionStore::Outcome out = refresh();
  ASSERT_EQ(out.kind, Kind::fold);
  EXPECT_EQ(out.fold->envelope->turn->id, "U");
  // The snapshot sequence is now 9, so the journal followed is the one numbered 10.
  EXPECT_EQ(store.journalPath, next.journal());
}

TEST_F(VibeSessionStoreTest, OversizedManifestResetsUntilThePointerChanges) {
  files.write(idle);
  // 1,048,577 spaces, one byte more than 1 MiB. The load is discarded, but the pointer's stamp is
  // kept.
  SessionFiles::put(files.generationFolder() + "/manifest.json", std::string(1024 * 1024 + 1, ' '));
  EXPECT_EQ(refresh().kind, Kind::none);
  EXPECT_TRUE(store.pointerStamp);
  SessionFiles::put(files.generationFolder() + "/manifest.json",
                    manifest("S", files.generation, 4));
  EXPECT_EQ(refresh().kind, Kind::none);  // the same pointer file is not read again
  // The same text gets a new stamp. The discard also cleared the stored pointer, so equal content
  // now counts as a new generation to load.
  SessionFiles::put(files.folder() + "/CURRENT", pointer("S", files.generation, 4));
  EXPECT_EQ(refresh().kind, Kind::fold);
}

TEST_F(VibeSessionStoreTest, RuntimeStateCutMidValueCommitsNothing) {
  files.write(idle);
  const std::string runtime = runtimeState("S");
  // Keeps the text up to "ro" inside the identity's kind. The scan stays pending, so nothing is
  // committed although manifest and seed are already loaded.
  SessionFiles::put(files.generationFolder() + "/runtime.json",
                    runtime.substr(0, runtime.find("root") + 2));
  EXPECT_EQ(refresh().kind, Kind::gap);
  EXPECT_FALSE(store.manifest);
  SessionFiles::put(files.generationFolder() + "/runtime.json", runtime);
  EXPECT_EQ(refresh().kind, Kind::fold);
}

TEST_F(VibeSessionStoreTest, SubagentIdentityAndRejectedJournal) {
  files.write(idle);
  SessionFiles::put(
      files.generationFolder() + "/runtime.json",
      R"({"runtime_state_version":3,"identity":{"kind":"subagent","depth":1,"session_id":"S"}})");
  // The generation is committed, but a subagent returns none before its journal is read.
  EXPECT_EQ(refresh().kind, Kind::none);

  // A second session in the same folder can share the reader, since journal states are kept by
  // path.
  VibeSessionStore other{"R"};
  SessionFiles rfiles{dir.path(), "R"};
  rfiles.write(idle);
  SessionFiles::add(rfiles.journal(), "garbage\n");
  VibeScanBudget budget(VibeScanLimits{}, [] { return std::uint64_t{1}; });
  EXPECT_EQ(other.refresh(rfiles.root, reader, budget).kind, Kind::none);
}

TEST_F(VibeSessionStoreTest, UnreadableJournalIsAJournalFailure) {
  files.write(idle);
  std::filesystem::remove(files.journal());
  // A folder in the journal's place exists but cannot be read as a file. Comparing the whole
  // outcome also checks the flag that blames the journal.
  std::filesystem::create_directory(files.journal());
  EXPECT_EQ(refresh(), VibeSessionStore::Outcome::failed(true));
}

}  // namespace
}  // namespace oskel::engine
