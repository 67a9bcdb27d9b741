// What showing one island frame costs on X11: copying the rendered picture
// into the window's image and handing it to the server, through shared
// memory and through the connection. Runs its own Xvfb.
#include <benchmark/benchmark.h>

#include "common/dispatch/dispatcher_queue.h"
#include "island/platform/island_window.h"
#include "island/platform/x_native_linux.h"
#include "island/platform/xvfb_linux_test_support.h"

namespace {

using namespace oskel;

void Present(benchmark::State& state, bool sharedMemory) {
  island::testing::Xvfb server;
  if (!server.Start()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  auto x = island::DisplayConnection::Open(server.Name(), {});
  if (!sharedMemory) x->native().shm = false;
  common::ManualDispatcherQueue queue;
  island::IslandWindow window(*x, queue, {});
  window.Create();
  island::PlacementDecision d;
  d.Display = {"screen", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 96, true};
  d.Window = {520, 0, 1400, 600};
  window.Apply(d);
  window.SetVisible(true);
  auto frame = rig::comp::Pixels::Make(880, 600);
  for (std::size_t i = 0; i < frame.Bgra->size(); ++i)
    (*frame.Bgra)[i] = static_cast<std::uint8_t>(i * 7);
  for (auto _ : state) {
    window.Present(frame, {0, frame.Height});
    // The server has taken the picture before the next one is written.
    x->Sync();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PresentSharedMemory(benchmark::State& state) {
  Present(state, true);
}
void BM_PresentPlainImage(benchmark::State& state) {
  Present(state, false);
}
BENCHMARK(BM_PresentSharedMemory)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PresentPlainImage)->Unit(benchmark::kMicrosecond);

}  // namespace
