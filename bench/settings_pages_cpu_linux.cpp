// What the settings window costs the machine on each page and part: the
// window as the program builds it (the built-in packs of the build, Today
// with three made-up teams at work), on its own Xvfb with GTK's cairo
// renderer, which the program picks wherever GL is software, and a window
// manager, as on a desktop. Today and Recruit wear live characters, as
// OSKEL_PREVIEW_MOTION=accents has them (by default the program shows
// pictures the island program draws, and the bench has no island program);
// the Appearance stage's preview is live.
// Each case opens a window on its page and part, lets it settle, then counts
// over OSKEL_BENCH_SECONDS (5 by default) the processor time of this
// process (every thread), of its UI thread alone and of the X server, each
// as a percentage of one core, the process's again as the kernel's ticks
// sampled it, the resident memory at the end, and the
// frames of the Appearance stage, the tiles of its picture they changed and
// the share of the UI thread they took.
// "moving": the desktop's animations on, as most desktops have them;
// "still": off (the stage's characters move all the same, as the island's). "after_<page>": the
// window was on that page (and part) for the settle time first, then went to General, which is
// measured.
//   oskel_bench_settings_pages_cpu_linux --benchmark_repetitions=3
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "base/current_thread.h"
#include "base/scratch_folder.h"
#include "bench/process_usage_linux.h"
#include "common/packs/pack_shelf.h"
#include "common/text/l10n.h"
#include "rig/comp/retained_tree.h"
#include "settings/gtk/appearance_page.h"
#include "settings/gtk/desktop_picture.h"
#include "settings/gtk/looks.h"
#include "settings/gtk/main_window.h"
#include "settings/logic/agents/agents_source.h"
#include "settings/logic/demonstration.h"
#include "settings/logic/previews/character_preview.h"
#include "settings/logic/process_memory.h"
#include "settings/logic/today/today_fixtures.h"
#include "settings/logic/updates/updaters.h"

// Last: it brings Xlib, whose macros clash with our names.
#include "bench/settings_display_linux.h"

namespace {

using namespace oskel;
using namespace oskel::settings;

double envSeconds(const char* name, double fallback) {
  const char* text = getenv(name);
  double value = text ? atof(text) : 0;
  return value > 0 ? value : fallback;
}

// Runs the main context for `seconds`, sleeping between its events.
void runFor(double seconds) {
  gint64 end = g_get_monotonic_time() + static_cast<gint64>(seconds * 1e6);
  bool woke = false;
  guint wake = g_timeout_add(
      static_cast<guint>(seconds * 1000) + 1,
      +[](gpointer woke) -> gboolean {
        *static_cast<bool*>(woke) = true;
        return G_SOURCE_REMOVE;
      },
      &woke);
  while (g_get_monotonic_time() < end) g_main_context_iteration(nullptr, TRUE);
  if (!woke) g_source_remove(wake);
}

// utime + stime of a process (this one or another), in seconds, as the
// kernel samples them at its ticks; 0 when it cannot be read.
double processCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  // Fields 3 on: state, ppid, ... utime is the 14th field, stime the 15th.
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += atof(field.c_str());
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Case {
  const char* page;
  std::optional<AppearancePart> part;
  bool moving;
  // Measured on General after this page (and part).
  bool thenGeneral = false;
};

void BM_PageCpu(benchmark::State& state, Case c) {
  if (!bench::display()) return state.SkipWithError("no Xvfb");
  gtk::Looks::Install(false);
  const double settle = envSeconds("OSKEL_BENCH_SETTLE", 4),
               seconds = envSeconds("OSKEL_BENCH_SECONDS", 5);
  g_object_set(gtk_settings_get_default(), "gtk-enable-animations", c.moving ? TRUE : FALSE,
               nullptr);
  for (auto _ : state) {
    base::testing::ScratchFolder dir;
    common::StateRoot root{dir.path(), true};
    IslandLink link(root, "/nonexistent/Oskel");
    Options options;
    options.Pane = c.page;
    gtk::GlibQueue queue;
    rig::comp::RetainedCompositor compositor;
    gtk::Seams seams;
    seams.Shelf = common::PackShelf::Beside(std::string(OSKEL_BUILT_PACKS_DIR) + "/..", nullptr);
    seams.Compositor = &compositor;
    seams.Preview = std::make_shared<RigCharacterPreview>(
        *seams.Shelf, compositor, queue, 1, rig::MotionLevel::Accents, [](const std::string&) {});
    auto live = std::make_shared<TodayFixtures::Bench>(3, false);
    seams.Live = live;
    seams.Agents = std::make_shared<FixedAgentsSource>(Demo::Agents());
    seams.Updater = std::make_shared<NoUpdater>();
    seams.Demonstration = std::make_shared<FixedDemonstration>(false);
    double cpu = 0, ui = 0, ticks = 0, x = 0, rss = 0, frames = 0, tiles = 0, drawing = 0;
    {
      gtk::MainWindow window(link, seams, options, queue);
      gtk_window_present(GTK_WINDOW(window.Window()));
      bench::runUntil([&] { return gtk_widget_get_mapped(window.Window()); });
      if (c.part)
        if (auto* page = dynamic_cast<gtk::AppearancePage*>(window.PageFor("appearance")))
          page->Model().ChoosePart(*c.part);
      runFor(settle);
      if (c.thenGeneral) {
        window.Navigate("general");
        runFor(settle);
      }
      auto* appearance = dynamic_cast<gtk::AppearancePage*>(window.PageFor("appearance"));
      gtk::CompositionView* stage = appearance ? &appearance->Stage().View() : nullptr;
      long frames0 = stage ? stage->Frames() : 0, tiles0 = stage ? stage->TilesReplaced() : 0;
      double drawing0 = stage ? stage->DrawSeconds() : 0;
      pid_t server = bench::server().Pid();
      double cpu0 = bench::cpuSeconds(), ui0 = base::currentThreadCpuSeconds(),
             ticks0 = processCpuSeconds(getpid()), x0 = processCpuSeconds(server);
      runFor(seconds);
      cpu = bench::cpuSeconds() - cpu0;
      ui = base::currentThreadCpuSeconds() - ui0;
      ticks = processCpuSeconds(getpid()) - ticks0;
      x = processCpuSeconds(server) - x0;
      rss = static_cast<double>(ProcessMemory::Now().value_or(ProcessMemory{}).WorkingSet) /
            (1 << 20);
      if (stage) {
        frames = static_cast<double>(stage->Frames() - frames0);
        tiles = static_cast<double>(stage->TilesReplaced() - tiles0);
        drawing = stage->DrawSeconds() - drawing0;
      }
      window.Close();
      runFor(0.2);
    }
    live->Dispose();
    state.SetIterationTime(seconds);
    state.counters["cpu_pct"] = cpu * 100 / seconds;
    state.counters["ui_thread_pct"] = ui * 100 / seconds;
    // The same process as the kernel's ticks sampled it, as top shows it:
    // counted in hundredths of a second, but charged only while a thread
    // runs. On a virtual machine seen here the processor clocks above now
    // and then charged a window at rest for time it slept (its UI thread
    // read more than the whole process); at rest this is the figure to trust.
    state.counters["cpu_ticks_pct"] = ticks * 100 / seconds;
    state.counters["xserver_pct"] = x * 100 / seconds;
    state.counters["rss_mib"] = rss;
    // The Appearance stage's frames, and the tiles of its picture each
    // handed GTK anew.
    state.counters["stage_frames_per_s"] = frames / seconds;
    state.counters["stage_tiles_per_frame"] = frames > 0 ? tiles / frames : 0;
    // The UI thread's time in drawing the stage's tree and handing its
    // tiles over (the rest of ui_thread_pct is GTK's own drawing and all
    // else).
    state.counters["stage_draw_pct"] = drawing * 100 / seconds;
  }
}

#define PAGE_CASE(name, ...)                                                                  \
  BENCHMARK_CAPTURE(BM_PageCpu, name, Case{__VA_ARGS__})                                      \
      ->Iterations(1)                                                                         \
      ->UseManualTime()                                                                       \
      ->Unit(benchmark::kSecond)                                                              \
      ->ComputeStatistics(                                                                    \
          "min",                                                                              \
          [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }) \
      ->ComputeStatistics("max", [](const std::vector<double>& v) {                           \
        return *std::max_element(v.begin(), v.end());                                         \
      })

using P = AppearancePart;
PAGE_CASE(today_moving, "today", std::nullopt, true);
PAGE_CASE(today_still, "today", std::nullopt, false);
PAGE_CASE(place_moving, "appearance", P::Place, true);
PAGE_CASE(place_still, "appearance", P::Place, false);
PAGE_CASE(closed_moving, "appearance", P::Closed, true);
PAGE_CASE(closed_still, "appearance", P::Closed, false);
PAGE_CASE(open_moving, "appearance", P::Open, true);
PAGE_CASE(open_still, "appearance", P::Open, false);
PAGE_CASE(recruit_moving, "recruit", std::nullopt, true);
PAGE_CASE(recruit_still, "recruit", std::nullopt, false);
PAGE_CASE(general_moving, "general", std::nullopt, true);
PAGE_CASE(general_still, "general", std::nullopt, false);
PAGE_CASE(general_after_today, "today", std::nullopt, true, true);
PAGE_CASE(general_after_closed, "appearance", P::Closed, true, true);
PAGE_CASE(general_after_open, "appearance", P::Open, true, true);
PAGE_CASE(general_after_recruit, "recruit", std::nullopt, true, true);

}  // namespace

// GTK reads its renderer once, when the first window needs one.
int main(int argc, char** argv) {
  setenv("GSK_RENDERER", "cairo", 1);
  oskel::settings::gtk::DesktopPicture::DrawWithCairo(true);
  oskel::common::L10n::SetCurrent(oskel::common::Language::English);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
