// The Today page: its model for 50 teams of 4 members, unchanged and after
// one team changed; a render of 50 teams on GTK with the frame it causes;
// and the UI thread's time per frame for 8 and 20 live characters at 30
// updates a second. Its own Xvfb; the built-in packs of the build.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/current_thread.h"
#include "base/scratch_folder.h"
#include "common/text/l10n.h"
#include "rig/comp/retained_tree.h"
#include "settings/gtk/figure_host.h"
#include "settings/gtk/glib_queue.h"
#include "settings/gtk/looks.h"
#include "settings/gtk/today_page.h"
#include "settings/logic/today/today_casts.h"
#include "settings/logic/today/today_fixtures.h"
#include "settings/logic/today/today_page_model.h"

// Last: it brings Xlib, whose macros clash with our names.
#include "bench/settings_display_linux.h"

namespace {

using namespace oskel;
using namespace oskel::settings;
using common::LiveActivity;

using bench::display;
using bench::runUntil;

// `teams` teams of `members` agents; `changed` moves that many teams one
// activity on.
common::LiveSnapshot snapshot(int teams, int members, int changed, std::int64_t now) {
  static const LiveActivity cycle[] = {LiveActivity::Thinking, LiveActivity::Reading,
                                       LiveActivity::Editing, LiveActivity::Command};
  common::LiveSnapshot s;
  s.Pid = 1;
  s.At = now;
  for (int i = 0; i < teams; ++i) {
    common::LiveTeam t{"t-" + std::to_string(i),
                       "team-" + std::to_string(i),
                       std::nullopt,
                       i,
                       std::nullopt,
                       common::LiveTeamState::Working,
                       members,
                       {}};
    for (int m = 0; m < members; ++m)
      t.Members.push_back({"m-" + std::to_string(i) + "-" + std::to_string(m), "claude",
                           common::LiveMemberState::Working, now - 600000 - m * 60000, false,
                           std::string("Task ") + std::to_string(m),
                           cycle[static_cast<std::size_t>((m + (i < changed ? 1 : 0)) % 4)]});
    s.Teams.push_back(std::move(t));
  }
  return s;
}

// What one render decides without a toolkit: the view, its texts, the
// layout question and every team's figure key.
std::size_t decide(const common::LiveSnapshot& s, std::int64_t now, ActivityMemory& memory,
                   const std::vector<std::string>& lastIds) {
  memory.Note(&s, now);
  auto view = TodayModel::Build(&s, true, now, &memory);
  auto texts = TodayPageModel::TextsFor(view, false);
  std::vector<std::string> ids;
  std::size_t keys = 0;
  for (const auto& team : view.Teams) {
    ids.push_back(team.Id);
    keys += TodayPageModel::FigureKey(std::string("gradient"), team.Ordinal, true)->size();
  }
  bool again = TodayPageModel::NeedsLayOut(lastIds, 5, ids, 5);
  auto due = TodayPageModel::TimerIntervalMs(view, false, now);
  return keys + (again ? 1 : 0) + (texts.Headline ? 1 : 0) + static_cast<std::size_t>(*due);
}

void BM_TodayModel(benchmark::State& state) {
  common::L10n::SetCurrent(common::Language::English);
  const bool change = state.range(0) != 0;
  std::int64_t now = TodayFixtures::Now();
  auto same = snapshot(50, 4, 0, now), moved = snapshot(50, 4, 1, now);
  ActivityMemory memory;
  std::vector<std::string> ids;
  for (int i = 0; i < 50; ++i) ids.push_back("t-" + std::to_string(i));
  (void)decide(same, now, memory, ids);
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    const auto& s = change && flip ? moved : same;
    benchmark::DoNotOptimize(decide(s, now, memory, ids));
  }
}
BENCHMARK(BM_TodayModel)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("one_team_changes")
    ->Unit(benchmark::kMicrosecond);

// A live source the bench moves one team at a time.
struct Moving final : ILiveSource {
  LiveSnapshotPtr now;
  LiveSnapshotPtr Current() const override { return now; }
  bool IslandRunning() const override { return true; }
};

void BM_TodayRender50(benchmark::State& state) {
  if (!display()) return state.SkipWithError("no Xvfb");
  common::L10n::SetCurrent(common::Language::English);
  base::testing::ScratchFolder dir;
  common::StateRoot root{dir.path(), true};
  IslandLink link(root, "/nonexistent/Oskel");
  gtk::GlibQueue queue;
  gtk::Looks::Install(false);
  auto live = std::make_shared<Moving>();
  std::int64_t at = TodayFixtures::Now();
  live->now = std::make_shared<common::LiveSnapshot>(snapshot(50, 4, 0, at));
  gtk::Context c;
  c.Link = &link;
  c.Queue = &queue;
  c.Live = live;
  c.Shelf = common::PackShelf::Beside(std::string(OSKEL_BUILT_PACKS_DIR) + "/..", nullptr);
  c.Demonstration = std::make_shared<FixedDemonstration>(false);
  auto cast = std::make_shared<StillTodayCast>(std::make_shared<PlaceholderCharacterPreview>());
  gtk::TodayPage page(c, cast, nullptr, nullptr);
  bench::BenchWindow window(page.Root(), 1100, 720);
  page.Shown(true);
  window.WaitFrames(3);
  std::vector<double> times;
  int step = 0;
  for (auto _ : state) {
    // One team takes up other work; the page renders and GTK draws it.
    live->now = std::make_shared<common::LiveSnapshot>(snapshot(50, 4, ++step % 50, at));
    auto t0 = std::chrono::steady_clock::now();
    page.Render();
    auto t1 = std::chrono::steady_clock::now();
    double s = std::chrono::duration<double>(t1 - t0).count() + window.NextFrameSeconds();
    state.SetIterationTime(s);
    times.push_back(s);
  }
  std::sort(times.begin(), times.end());
  if (!times.empty()) {
    state.counters["p95_ms"] = times[std::min(times.size() - 1, times.size() * 95 / 100)] * 1000;
    state.counters["median_ms"] = times[times.size() / 2] * 1000;
  }
  page.Close();
}
BENCHMARK(BM_TodayRender50)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

// N live characters of the built-in gradient pack, each in its own figure
// host as the page places them; one iteration is one frame at 30 updates a
// second: the rig's clock and drawing every view.
void BM_LiveCharactersFrame(benchmark::State& state) {
  if (!display()) return state.SkipWithError("no Xvfb");
  const int n = static_cast<int>(state.range(0));
  auto shelf = common::PackShelf::Beside(std::string(OSKEL_BUILT_PACKS_DIR) + "/..", nullptr);
  gtk::GlibQueue queue;
  rig::comp::RetainedCompositor compositor;
  TodayCasts::Parts parts;
  parts.Shelf = shelf.get();
  parts.Preview = std::make_shared<PlaceholderCharacterPreview>();
  parts.Compositor = &compositor;
  parts.Queue = &queue;
  RigTodayCast cast(parts, n);
  std::vector<std::unique_ptr<gtk::FigureHost>> hosts;
  std::vector<std::unique_ptr<ITodayFigure>> figures;
  std::vector<GtkWidget*> places;
  for (int i = 0; i < n; ++i) {
    hosts.push_back(std::make_unique<gtk::FigureHost>(&compositor, &queue));
    hosts.back()->SetSize(92);
    places.push_back(hosts.back()->Widget());
  }
  bench::BenchWindow window(bench::BenchWindow::Row(places), 1100, 720);
  const TodayPose poses[] = {TodayPose::Think, TodayPose::Read, TodayPose::Edit, TodayPose::Run};
  for (int i = 0; i < n; ++i)
    figures.push_back(cast.Draw("gradient", i, 92, poses[i % 4], true, *hosts[i]));
  runUntil([&] { return cast.Acting() == n; });
  runUntil([&] {
    for (auto& h : hosts)
      if (!h->View() || bench::BenchWindow::Width(h->View()->Widget()) == 0) return false;
    return true;
  });
  double t = queue.Now();
  for (auto _ : state) {
    double cpu0 = base::currentThreadCpuSeconds();
    t += 1.0 / 30;
    compositor.SetTime(t);
    for (auto& h : hosts) benchmark::DoNotOptimize(h->View()->Host().Draw(t));
    state.SetIterationTime(base::currentThreadCpuSeconds() - cpu0);
  }
  state.counters["acting"] = cast.Acting();
  figures.clear();
  cast.Dispose();
  hosts.clear();
}
BENCHMARK(BM_LiveCharactersFrame)
    ->Arg(8)
    ->Arg(20)
    ->ArgName("characters")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
