// The Appearance page's drawing: one frame of its stage (980 x 420, the
// sample desktop and the island's own stage with five sample teams and the
// panel open), and under its own Xvfb a slider step's refresh, from the
// edit to the end of the frame it causes.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/current_thread.h"
#include "base/scratch_folder.h"
#include "common/text/l10n.h"
#include "rig/comp/retained_tree.h"
#include "rig/composition_host.h"
#include "settings/gtk/appearance_page.h"
#include "settings/gtk/desktop_picture.h"
#include "settings/gtk/looks.h"
#include "settings/gtk/main_window.h"
#include "settings/gtk/preview_stage.h"

// Last: it brings Xlib, whose macros clash with our names.
#include "bench/settings_display_linux.h"

namespace {

using namespace oskel;
using namespace oskel::settings;
using oskel::bench::display;
using oskel::bench::runUntil;
namespace comp = rig::comp;

// The stage is put together by hand here, without a GTK window: a camera visual holds the
// wallpaper and the island, and the host draws it into a pixel target. Time is the manual queue's,
// so nothing waits for a real clock and each run draws the same moments.
void BM_StageFrameFiveTeamsPanelOpen(benchmark::State& state) {
  common::ManualDispatcherQueue queue;
  comp::RetainedCompositor compositor;
  common::PackShelf shelf(OSKEL_BUILT_PACKS_DIR);
  rig::PixelsTarget target;
  rig::CompositionHost host(compositor, target, false);
  host.Resize(980, 420, 1);
  // The island reads its time from the same queue that runs its timers, so both move only when
  // Advance is called.
  gtk::IslandPreviewStage island(compositor, queue, shelf, {}, [&] { return queue.Now(); });
  IslandPreview preview(island, queue);
  // The Open part's camera over a 1706.67 x 1066.67 desktop.
  const float zoom = 0.55f;
  auto camera = compositor.Create(comp::ObjectKind::ContainerVisual);
  camera->Set(comp::prop::Scale, comp::Vector3{zoom, zoom, 1});
  camera->Set(comp::prop::Offset, comp::Vector3{20, 10, 0});
  auto wallpaper = compositor.Create(comp::ObjectKind::SpriteVisual);
  auto surface = compositor.Create(comp::ObjectKind::DrawingSurface);
  // The stage draws its desktop picture at the size it is shown.
  surface->Set(comp::prop::Pixels, gtk::DesktopPicture::Sample(939, 587));
  auto brush = compositor.Create(comp::ObjectKind::SurfaceBrush);
  brush->Set(comp::prop::Surface, surface);
  brush->Set(comp::prop::Stretch, static_cast<std::int32_t>(comp::Stretch::Fill));
  wallpaper->Set(comp::prop::Brush, brush);
  // The size is in desktop units, not pixels: the camera's scale brings it down to the size of the
  // picture.
  wallpaper->Set(comp::prop::Size, comp::Vector2{1706.67f, 1066.67f});
  camera->InsertAtTop(wallpaper);
  island.Root()->Set(comp::prop::Offset, comp::Vector3{413.33f, 0, 0});
  // Inserted after the wallpaper, and so above it; the other way round the wallpaper would cover
  // the island.
  camera->InsertAtTop(island.Root());
  host.Content()->InsertAtTop(camera);
  preview.Wear("gradient", true);
  preview.Show(IslandPreviewLook{});
  preview.SetScale(zoom);
  preview.Sample();
  // Three seconds of queue time pass at once for the sample teams, then two more once the panel is
  // asked for, so the measured frames do not begin at the moment of either change.
  queue.Advance(3);
  preview.OpenPanel(std::string("list"));
  queue.Advance(2);
  double t = queue.Now();
  for (auto _ : state) {
    // The queue and the drawing time start equal and take the same step of a thirtieth of a
    // second, so timers and animations stay together.
    t += 1.0 / 30;
    queue.Advance(1.0 / 30);
    compositor.SetTime(t);
    benchmark::DoNotOptimize(host.Draw(t));
  }
  // Shows in the report whether the panel was there after the last frame; at 0 the times are not
  // those of an open panel.
  state.counters["panel"] = preview.Panel() ? 1 : 0;
  preview.Dispose();
  host.Dispose();
}
BENCHMARK(BM_StageFrameFiveTeamsPanelOpen)->Unit(benchmark::kMillisecond);

void BM_SliderStepRefresh(benchmark::State& state) {
  if (!display()) return state.SkipWithError("no Xvfb");
  base::testing::ScratchFolder dir;
  common::StateRoot root{dir.path(), true};
  IslandLink link(root, "/nonexistent/Oskel");
  Options options;
  options.Bench = 0;  // no remembered place
  options.Pane = "appearance";
  gtk::Seams seams;
  seams.Demonstration = std::make_shared<FixedDemonstration>(false);
  seams.Shelf = std::make_shared<common::PackShelf>(OSKEL_BUILT_PACKS_DIR);
  gtk::GlibQueue queue;
  gtk::Looks::Install(true);
  gtk::MainWindow window(link, seams, options, queue);
  gtk_window_present(GTK_WINDOW(window.Window()));
  auto* page = dynamic_cast<gtk::AppearancePage*>(window.PageFor("appearance"));
  if (!page) return state.SkipWithError("no Appearance page");
  GdkFrameClock* clock = nullptr;
  // A mapped window alone is not enough: the stage must also have been given a width, as the
  // frames measured later should include its drawing.
  runUntil([&] {
    clock = gtk_widget_get_frame_clock(window.Window());
    return clock && gtk_widget_get_mapped(window.Window()) &&
           gtk_widget_get_width(page->Stage().Element()) > 0;
  });
  page->Model().ChoosePart(AppearancePart::Closed);
  page->Model().ChooseSurface(common::IslandSurface::Frosted);
  runUntil([] { return false; });  // the page settles in the Closed part (5 s)
  // Shared by the two signal handlers and the loop below. The handlers run inside runUntil on this
  // same thread, so no lock is needed.
  struct Phases {
    long painted = 0;
    std::chrono::steady_clock::time_point layout, end;
    double endCpu = 0;
    bool sawLayout = false;
  } phases;
  g_signal_connect(clock, "layout", G_CALLBACK(+[](GdkFrameClock*, gpointer p) {
                     auto* ph = static_cast<Phases*>(p);
                     // Keeps the first layout since the loop cleared the flag. GTK may repeat the
                     // layout phase within a frame, and taking the last one would drop the earlier
                     // work.
                     if (!ph->sawLayout) ph->layout = std::chrono::steady_clock::now();
                     ph->sawLayout = true;
                   }),
                   &phases);
  g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer p) {
                     auto* ph = static_cast<Phases*>(p);
                     ph->end = std::chrono::steady_clock::now();
                     ph->endCpu = base::currentThreadCpuSeconds();
                     ++ph->painted;
                   }),
                   &phases);
  std::vector<double> times, cpu;
  int step = 0;
  for (auto _ : state) {
    // The count is taken before the slider moves, so that only a frame finished after the edit
    // ends the wait.
    long before = phases.painted;
    phases.sawLayout = false;
    double cpu0 = base::currentThreadCpuSeconds();
    auto t0 = std::chrono::steady_clock::now();
    gtk_range_set_value(GTK_RANGE(page->ClaritySlider()), 5 * (step++ % 21));
    auto t1 = std::chrono::steady_clock::now();
    runUntil([&] { return phases.painted > before; });
    // Adds the edit itself to the frame's work and leaves out the wait for the frame clock between
    // them: an edit of 2 ms, a wait of 10 ms and a frame of 5 ms give 7 ms, not 17. With no layout
    // seen, the edit alone counts.
    double s =
        std::chrono::duration<double>(t1 - t0).count() +
        (phases.sawLayout ? std::chrono::duration<double>(phases.end - phases.layout).count() : 0);
    state.SetIterationTime(s);
    times.push_back(s);
    // Thread processor time from before the edit to the end of the paint. It needs no part cut
    // out, since a sleeping thread uses none.
    cpu.push_back(phases.endCpu - cpu0);
  }
  std::sort(cpu.begin(), cpu.end());
  std::sort(times.begin(), times.end());
  if (!times.empty()) {
    // With 100 sorted samples the index is 95, which leaves four slower ones above it. Both lists
    // get one entry per iteration, so the one check for empty serves both.
    state.counters["p95_ms"] = times[std::min(times.size() - 1, times.size() * 95 / 100)] * 1000;
    state.counters["cpu_p95_ms"] = cpu[std::min(cpu.size() - 1, cpu.size() * 95 / 100)] * 1000;
  }
  window.Close();
}
// UseManualTime makes the library report the time set by SetIterationTime instead of its own. The
// fixed count gives the percentiles 100 samples.
BENCHMARK(BM_SliderStepRefresh)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace
