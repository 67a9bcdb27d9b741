// The settings window on GTK under its own Xvfb: a page switch with the
// layout and drawing of the frame it causes, the General page's model, and
// one frame of eight live characters in a composition view.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/current_thread.h"
#include "base/scratch_folder.h"
#include "common/text/l10n.h"
#include "rig/character_test_support.h"
#include "settings/gtk/composition_view.h"
#include "settings/gtk/looks.h"
#include "settings/gtk/main_window.h"
#include "settings/logic/general/general_page_model.h"

// Last: it brings Xlib, whose macros clash with our names.
#include "bench/settings_display_linux.h"

namespace {

using namespace oskel;
using namespace oskel::settings;

using bench::display;
using bench::runUntil;

void BM_PageSwitch(benchmark::State& state) {
  if (!display()) return state.SkipWithError("no Xvfb");
  base::testing::ScratchFolder dir;
  common::StateRoot root{dir.path(), true};
  IslandLink link(root, "/nonexistent/Oskel");
  Options options;
  options.Bench = 0;  // no remembered place
  gtk::Seams seams;
  seams.Demonstration = std::make_shared<FixedDemonstration>(false);
  seams.Agents = std::make_shared<FixedAgentsSource>(Demo::Agents());
  seams.Updater = std::make_shared<NoUpdater>();
  gtk::GlibQueue queue;
  gtk::Looks::Install(false);
  gtk::MainWindow window(link, seams, options, queue);
  gtk_window_present(GTK_WINDOW(window.Window()));
  GdkFrameClock* clock = nullptr;
  runUntil([&] {
    clock = gtk_widget_get_frame_clock(window.Window());
    return clock && gtk_widget_get_mapped(window.Window());
  });
  // The frame's own work: from its layout phase to the end of its paint.
  // The wait for the frame clock's next tick between them is not the
  // switch's cost.
  struct Phases {
    long painted = 0;
    std::chrono::steady_clock::time_point layout, end;
    double endCpu = 0;
    bool sawLayout = false;
  } phases;
  g_signal_connect(clock, "layout", G_CALLBACK(+[](GdkFrameClock*, gpointer p) {
                     auto* ph = static_cast<Phases*>(p);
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
  const char* pages[] = {"general", "today", "appearance", "recruit"};
  std::vector<double> times, cpu;
  std::size_t i = 0;
  for (auto _ : state) {
    long before = phases.painted;
    phases.sawLayout = false;
    double cpu0 = base::currentThreadCpuSeconds();
    auto t0 = std::chrono::steady_clock::now();
    window.Navigate(pages[i++ % 4]);
    auto t1 = std::chrono::steady_clock::now();
    runUntil([&] { return phases.painted > before; });
    double s = std::chrono::duration<double>(t1 - t0).count() +
               std::chrono::duration<double>(phases.end - phases.layout).count();
    state.SetIterationTime(s);
    times.push_back(s);
    // The UI thread's own time for the switch, however busy the machine.
    cpu.push_back(phases.endCpu - cpu0);
  }
  std::sort(cpu.begin(), cpu.end());
  if (!cpu.empty()) {
    state.counters["cpu_p95_ms"] = cpu[std::min(cpu.size() - 1, cpu.size() * 95 / 100)] * 1000;
    state.counters["cpu_median_ms"] = cpu[cpu.size() / 2] * 1000;
  }
  std::sort(times.begin(), times.end());
  if (!times.empty())
    state.counters["p95_ms"] = times[std::min(times.size() - 1, times.size() * 95 / 100)] * 1000;
  // The wall time of a frame is mostly its drawing: GL on llvmpipe draws on
  // worker threads the UI thread's time does not see (GSK_RENDERER=cairo
  // draws in software on the UI thread, only what changed).
  if (GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window.Window())))
    state.SetLabel(G_OBJECT_TYPE_NAME(renderer));
  window.Close();
}
BENCHMARK(BM_PageSwitch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_GeneralPageModel(benchmark::State& state) {
  GeneralPageModel::Inputs inputs;
  inputs.Agents = Demo::Agents();
  inputs.Update = Demo::Update();
  inputs.Version = "1.4.2";
  inputs.Licences = ThirdPartySoftware::Components();
  for (auto _ : state) benchmark::DoNotOptimize(GeneralPageModel::Build(inputs));
}
BENCHMARK(BM_GeneralPageModel)->Unit(benchmark::kMicrosecond);

void BM_EightLiveCharactersFrame(benchmark::State& state) {
  if (!display()) return state.SkipWithError("no Xvfb");
  rig::testing::SmallPack pack{"gradient", "gradient", 8};
  gtk::GlibQueue queue;
  rig::comp::RetainedCompositor compositor;
  gtk::CompositionView view(compositor, queue);
  view.Host().Resize(8 * 96, 100, 1);
  auto context = rig::RigContext::Create(compositor, queue);
  std::vector<std::unique_ptr<rig::Character>> cast;
  std::vector<std::unique_ptr<IPreviewHost>> slots;
  for (int i = 0; i < 8; ++i) {
    slots.push_back(view.Slot(i * 96, 4, 92));
    cast.push_back(context->CreateCharacter(pack.Load(), i, rig::CharacterState::Think, 92,
                                            rig::MotionLevel::Full));
    slots.back()->Show(cast.back()->Visual());
  }
  double t = 0;
  // The UI thread's share of one frame: drawing the tree and handing the
  // picture to GTK.
  for (auto _ : state) {
    t += 1.0 / 30;
    compositor.SetTime(t);
    benchmark::DoNotOptimize(view.Host().Draw(t));
  }
  slots.clear();
  for (auto& c : cast) c->Dispose();
  context->Dispose();
}
BENCHMARK(BM_EightLiveCharactersFrame)->Unit(benchmark::kMillisecond);

}  // namespace
