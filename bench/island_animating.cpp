// What a second of animation costs the island: the debug cast of 10 and of
// 3 teams thinking (as `Oskel --cast N --cast-state think` shows them), and
// (teams 0) the sample island's five teams at work, which the settings
// window's Appearance stage shows, with the stage ticking on its own timer
// and the window's presenter drawing frames as the island's window paces
// them, on a fake UI queue that moves one second per iteration. The figure
// is processor time per second of animation: 10 ms is 1 % of a core.
// "poses" is the rig clock's frame rate: 15 measures the trade of half as
// many poses a second (OSKEL_RIG_FRAME_RATE). "pushed_px_per_frame" is the
// area of the boxes of changed pixels that the window hands the X server for
// each frame presented, "rects_per_frame" how many they are, and
// "one_box_px_per_frame" the area of one box holding them all, which is what
// the window sent before it sent them box by box. "kept_scene_kib" is what
// the figures keep, at the end, of the scenes they faded out, to show again.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>

#include "island/platform/island_window.h"
#include "island/stage/island_demo.h"
#include "island/stage/island_sample.h"
#include "island/stage/stage_test_support.h"
#include "rig/character.h"
#include "rig/composition_host.h"

namespace oskel::island {
namespace {

// Like the island's window: what changed goes into a picture of its own,
// found as the window finds it, box by box, and nobody holds on to the
// renderer's.
struct WindowTarget final : rig::CompositionTarget {
  void Present(const rig::comp::Pixels& frame, rig::comp::RowSpan changed) override {
    PresentBoxes(frame, changed, rig::comp::ColumnSpan::All(),
                 {rig::comp::PixelBox::Of(changed, rig::comp::ColumnSpan::All())});
  }
  void PresentBoxes(const rig::comp::Pixels& frame, rig::comp::RowSpan changed,
                    rig::comp::ColumnSpan columns,
                    const std::vector<rig::comp::PixelBox>& boxes) override {
    (void)changed, (void)columns;
    bool whole = shown.Width != frame.Width || shown.Height != frame.Height;
    std::vector<RectI> sent;
    if (whole) {
      shown = rig::comp::Pixels::Make(frame.Width, frame.Height);
      sent.push_back(IslandWindow::CopyChanged(shown.Row(0),
                                               static_cast<std::ptrdiff_t>(frame.Width) * 4, frame,
                                               {0, frame.Height}, true));
    } else {
      sent = IslandWindow::CopyChangedBoxes(
          shown.Row(0), static_cast<std::ptrdiff_t>(frame.Width) * 4, frame, boxes);
    }
    Count(sent);
  }
  bool TakesPieces() const override { return true; }
  void PresentPieces(const std::vector<Piece>& pieces) override {
    Count(IslandWindow::CopyChangedPieces(shown.Row(0),
                                          static_cast<std::ptrdiff_t>(shown.Width) * 4, shown.Width,
                                          shown.Height, pieces));
  }
  void Count(const std::vector<RectI>& sent) {
    RectI all;
    for (const RectI& r : sent) {
      pushed += static_cast<double>(r.Width()) * r.Height();
      all = all.Width() > 0 ? RectI{std::min(all.Left, r.Left), std::min(all.Top, r.Top),
                                    std::max(all.Right, r.Right), std::max(all.Bottom, r.Bottom)}
                            : r;
    }
    joined += static_cast<double>(all.Width()) * all.Height();
    rects += static_cast<double>(sent.size());
    ++presented;
  }
  rig::comp::Pixels shown;
  int presented = 0;
  double pushed = 0;  // pixels of the boxes that went on
  double joined = 0;  // pixels of one box holding them, as the window sent before
  double rects = 0;   // the boxes that went on
};

// The window of `Oskel --cast N` at the top edge of a 1920 × 1080 screen.
struct AnimatingIsland {
  testing::StageRig s{880, 600};
  WindowTarget target;
  rig::CompositionHost host{s.retained, target, true};
  std::shared_ptr<common::DispatcherQueueTimer> frames = s.queue.CreateTimer();
  int drawn = 0;

  // Unpaced, the presenter draws at every refresh of the display, as the
  // window once did: the figure from before.
  AnimatingIsland(int teams, bool paced, int poses) : paced(paced) {
    s.rigOptions = rig::RigOptions{};
    s.rigOptions->FrameRate = poses;
    s.retained.FollowClock([this] { return s.queue.Now(); });
    host.Resize(880, 600, 1);
    host.Content()->InsertAtTop(s.root);
    frames->SetRepeating(false);
    frames->SetTick([this] { Draw(); });
    s.stage->SetRender([this] { Invalidate(); });
    s.stage->Configure([](const motion::StageSettings& st) {
      auto copy = st;
      copy.WorkingState = motion::RigState::Think;
      copy.PerAgent = true;
      return copy;
    });
    // 0 teams: the sample island's five teams at work, the characters the
    // settings window's Appearance stage shows.
    if (teams == 0)
      s.Show(IslandSample::Frame(1, 1767139200000, true, false));
    else
      s.stage->Apply(DebugInput::Cast(teams, {"think"}));
    s.Advance(10);  // arrivals settle, pictures are made
    drawn = 0;
    drawnBefore = host.Drawn();
    target.presented = 0;
    target.pushed = 0;
  }
  ~AnimatingIsland() {
    frames->Stop();
    host.Dispose();
  }

  // The window's presenter on a 60 Hz display, paced as the island's window paces it.
  void Invalidate() {
    if (paced && frames->Running() && rig::FramePacing::Covers(due, s.queue.Now())) return;
    Draw();
  }
  void Draw() {
    frames->Stop();
    double t = s.queue.Now();
    auto report = host.Draw(t);
    ++drawn;
    auto pose = [this](double at) {
      return s.rig ? s.rig->Clock().NextFrame(at) : std::numeric_limits<double>::infinity();
    };
    auto next = paced ? rig::FramePacing::Next(report, t, 60, pose) : Unpaced(report, t);
    if (!next) return;
    due = *next;
    frames->SetInterval(std::max(0.0, *next - s.queue.Now()));
    frames->Start();
    if (!paced || !report.Animating || host.DrewAhead() || !rig::FramePacing::Covers(due, t))
      return;
    host.DrawRow(
        due, IslandWindow::kDrawnAhead,
        [&](double at) { return rig::FramePacing::Next(report, at, 60, pose); },
        {[this] { return s.rig ? s.rig->NextTimer() : std::numeric_limits<double>::infinity(); },
         [this](double until) { return s.rig && s.rig->RunTimersBy(until); }});
  }
  std::optional<double> Unpaced(const rig::comp::RetainedCompositor::MotionReport& report,
                                double t) {
    if (report.Animating) return t + 1.0 / 60;
    if (std::isfinite(report.NextChange)) return std::max(report.NextChange, t + 0.001);
    return std::nullopt;
  }
  bool paced;
  double due = 0;
  int drawnBefore = 0;

  // Not inlined, so that a profiler can count the measured seconds alone
  // (valgrind --toggle-collect='*AnimatingIsland::Run*').
  [[gnu::noinline]] void Run(double seconds) { s.Advance(seconds); }
};

void CpuPerSecondOfAnimation(benchmark::State& state) {
  AnimatingIsland island(static_cast<int>(state.range(0)), state.range(1) != 0,
                         static_cast<int>(state.range(2)));
  std::int64_t seconds = 0;
  for (auto _ : state) {
    island.Run(1);
    ++seconds;
  }
  double n = static_cast<double>(std::max<std::int64_t>(1, seconds));
  // Frames the presenter asked for, and those that showed something new.
  state.counters["frames_per_s"] = island.drawn / n;
  state.counters["presented_per_s"] = island.target.presented / n;
  // Frames drawn, ahead of their time or at it: more than presented were drawn in vain.
  state.counters["drawn_per_s"] = (island.host.Drawn() - island.drawnBefore) / n;
  const int presented = std::max(1, island.target.presented);
  state.counters["pushed_px_per_frame"] = island.target.pushed / presented;
  state.counters["one_box_px_per_frame"] = island.target.joined / presented;
  state.counters["rects_per_frame"] = island.target.rects / presented;
  // What the figures keep of the scenes of pieces they faded out, to show
  // them again rather than build them from their files.
  state.counters["kept_scene_kib"] = static_cast<double>(rig::Character::KeptSceneBytes()) / 1024;
  if (const char* dump = std::getenv("OSKEL_BENCH_DUMP"); dump && *dump)
    std::cerr << rig::comp::RetainedCompositor::Dump(*island.host.Root(), island.s.queue.Now());
}
BENCHMARK(CpuPerSecondOfAnimation)
    ->ArgNames({"teams", "paced", "poses"})
    ->Args({10, 0, 30})
    ->Args({10, 1, 30})
    ->Args({10, 1, 15})
    ->Args({3, 0, 30})
    ->Args({3, 1, 30})
    ->Args({3, 1, 15})
    ->Args({0, 1, 30})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
}  // namespace oskel::island
