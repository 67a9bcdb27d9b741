// The island's own picture runs against the island's end: they outlive it
// however it ends, as a settings window's do, and only a quit that waits
// (a setup's) ends them.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "common/kernel/named_objects.h"
#include "common/packs/pack_catalogue.h"
#include "common/packs/pack_shelf.h"
#include "common/pictures/preview_cache.h"
#include "common/supervision/engine_process_linux_test_support.h"
#include "island/program/program_test_support.h"

namespace oskel::island {
namespace {
using base::testing::ChildProcess;
using common::PreviewCache;
using testing::Eventually;
using testing::Slurp;
namespace fs = std::filesystem;

// Whether `pid` is a live picture run: not gone, not a zombie, and a
// "--previews" run (not another process that took its id).
bool DrawsPictures(int pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const std::string stat = Slurp(proc + "/stat");
  const auto paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z')
    return false;
  return Slurp(proc + "/cmdline").find(std::string("--previews\0", 11)) != std::string::npos;
}

// An island with a state folder whose pictures are all drawn but two small
// sets of the pack it wears, so that its --previews run draws only those,
// and whose boards are drawn. The test holds the run's folder lock: the
// run waits for it (up to two minutes) before it draws, so the island ends
// while its run is there and has not finished.
struct IslandWithARun {
  base::testing::ScratchFolder root{"island-picture-runs"};
  std::string state = root / "state";
  std::string folder;  // the run's output folder
  std::vector<std::string> sets;
  std::optional<common::NamedMutex> lock;
  ChildProcess::Options options;

  IslandWithARun() {
    const std::string build = PreviewCache::For(state, OSKEL_ISLAND_PROGRAM);
    folder = PreviewCache::PercentFolder(build, 1);
    auto shelf =
        common::PackShelf::Beside(fs::path(OSKEL_ISLAND_PROGRAM).parent_path().string(), nullptr);
    std::vector<std::string> packs;
    for (const auto& pack : common::PackCatalogue::BuiltIn().Packs) packs.push_back(pack.Id);
    for (const common::PreviewJob& job :
         PreviewCache::Missing(*shelf, build, 1, "gradient", packs)) {
      const std::string set =
          folder + "/" + PreviewCache::FolderName(shelf->CacheName(job.Pack), job.Size, job.State);
      if (job.Pack == "gradient" && (job.Size == 32 || job.State == "asleep")) {
        sets.push_back(set);
        continue;
      }
      fs::create_directories(set);
      std::ofstream(set + "/done.txt") << "drawn before";
    }
    const std::string boards = common::BoardPictureCache::SetFolder(
        build, 1, shelf->CacheName("gradient"), common::Language::English, false);
    fs::create_directories(boards);
    for (const char* marker : {"styles.done", "widgets.done"})
      std::ofstream(boards + "/" + marker) << "drawn before";

    auto mutex = common::NamedMutex::Open(PreviewCache::RunMutexName(folder));
    EXPECT_TRUE(mutex.ok()) << mutex.error().message;
    if (mutex.ok() && mutex->Wait(std::chrono::milliseconds(0))) lock = std::move(*mutex);
    EXPECT_TRUE(lock.has_value());

    options.program = OSKEL_ISLAND_PROGRAM;
    options.arguments = {"--no-engine", "--no-window"};
    options.environment = {{"OSKEL_STATE_ROOT", state}, {"DISPLAY", ""}, {"OSKEL_LANG", "en"}};
    options.errorFile = root / "err.txt";
  }
  ~IslandWithARun() {
    // Whatever a failing test left drawing ends here.
    if (lock) lock->Release();
    (void)testing::EndPictureRuns(options);
  }
  std::string log() { return Slurp(state + "/Logs/oskel.log"); }
  // The pid of the island's preview run, once it has started one; 0 when it
  // never did.
  int run() {
    const std::string said = " casts for the settings window in the background (pid ";
    int pid = 0;
    (void)Eventually([&] {
      const std::string text = log();
      const auto at = text.find(said);
      if (at == std::string::npos) return false;
      pid = std::atoi(text.c_str() + at + said.size());
      return true;
    });
    return pid;
  }
  bool drawn() {
    for (const std::string& set : sets)
      if (!PreviewCache::Done(set)) return false;
    return !sets.empty();
  }
};

// Ended by another launch's --quit, by SIGTERM or by SIGKILL while its
// --previews run waits to draw, the island is gone and the run is not: it
// draws its sets, marks them done and ends by itself. A quit that waits, as
// a setup runs it, still ends the run with the island, before it has drawn,
// so that the program's files can be replaced; what it had not drawn is
// drawn by a later run.
TEST(IslandPictureRuns, TheIslandsRunOutlivesItsEndButNotAQuitThatWaits) {
  struct Way {
    const char* name;
    std::vector<std::string> launch;  // another launch's request, or
    int signal;                       // a signal to the island
    int exitCode;                     // the island's
    bool outlives;
  } ways[] = {
      {"--quit", {"--quit"}, 0, 0, true},
      {"SIGTERM", {}, SIGTERM, 0, true},
      {"SIGKILL", {}, SIGKILL, 128 + SIGKILL, true},
      {"--quit --wait", {"--quit", "--wait"}, 0, 0, false},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    IslandWithARun f;
    ASSERT_TRUE(f.lock);
    ChildProcess island(f.options);
    ASSERT_NE(island.pid(), 0) << island.startFailure();
    const int pid = f.run();
    ASSERT_GT(pid, 0) << f.log();
    if (way.signal == 0) {
      ChildProcess::Options ask = f.options;
      ask.arguments = way.launch;
      ask.errorFile = f.root / "ask.txt";
      EXPECT_EQ(ChildProcess(ask).waitForExit(testing::kEndSeconds), 0) << Slurp(ask.errorFile);
    } else {
      ASSERT_EQ(::kill(island.pid(), way.signal), 0);
    }
    EXPECT_EQ(island.waitForExit(testing::kEndSeconds), way.exitCode) << f.log();
    EXPECT_FALSE(f.drawn());
    if (!way.outlives) {
      EXPECT_FALSE(DrawsPictures(pid)) << "the run was still there when the quit answered";
      continue;
    }
    EXPECT_TRUE(DrawsPictures(pid)) << "the run went with the island\n" << f.log();
    f.lock->Release();
    f.lock.reset();
    // The run draws below normal priority.
    EXPECT_TRUE(Eventually([&] { return common::testing::gone(pid); })) << "it never ended";
    const std::string told = Slurp(f.folder + "/render.log");
    EXPECT_TRUE(f.drawn()) << told;
    EXPECT_NE(told.find(", 0 sheets failed"), std::string::npos) << told;
  }
}

// The state folder removed while the island's --previews run waits to draw:
// the run stops and fails, and the island, which lives on, waits for it at
// once (no zombie of it is left until the island ends) and says why, once:
// on its standard error, since its log went with the folder.
TEST(IslandPictureRuns, ARunStoppedByAGoneStateFolderIsWaitedForAndToldOnce) {
  IslandWithARun f;
  ASSERT_TRUE(f.lock);
  ChildProcess island(f.options);
  ASSERT_NE(island.pid(), 0) << island.startFailure();
  const int pid = f.run();
  ASSERT_GT(pid, 0) << f.log();
  fs::remove_all(f.state);
  f.lock->Release();
  f.lock.reset();
  EXPECT_TRUE(Eventually([&] { return common::testing::gone(pid); })) << "it never ended";
  // Gone from the process table: waited for by the island, its parent.
  EXPECT_TRUE(Eventually([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }))
      << "still a zombie of the island";
  const std::string said = "previews: the run (pid " + std::to_string(pid) +
                           ") stopped: the state folder " + f.state + " is gone";
  EXPECT_TRUE(Eventually([&] {
    return Slurp(f.options.errorFile).find(said) != std::string::npos;
  })) << Slurp(f.options.errorFile);
  EXPECT_FALSE(fs::exists(f.state)) << "the run made nothing of it again";
  ASSERT_EQ(::kill(island.pid(), SIGTERM), 0);
  EXPECT_EQ(island.waitForExit(testing::kEndSeconds), 0);
  const std::string errors = Slurp(f.options.errorFile);
  std::size_t lines = 0;
  for (auto at = errors.find("stopped: the state folder"); at != std::string::npos;
       at = errors.find("stopped: the state folder", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << errors;
}

}  // namespace
}  // namespace oskel::island
