/*
 * Drives the rig's clock and context against a queue and a retained compositor whose time the
 * tests move by hand, so recoveries, ticks and poses fall at exact moments. The clock tests read
 * the progress a registration's controller shows and compare it with the progress the registration
 * computes itself. The context tests register a fake character, which counts the calls it gets and
 * can lose the device on demand, then check the log lines, the generation and the counters. In
 * most of them a device loss is followed by running the queue's pending work, since recovery
 * happens there and not in the call that reports the loss.
 */
#include "rig/rig_context.h"

#include <gtest/gtest.h>

#include <cmath>

#include "rig/character_test_support.h"
#include "rig/comp/retained_tree.h"
#include "rig/composition_host.h"
#include "rig/pack.h"

namespace oskel::rig {
namespace {

// The compositor's time follows the queue's, as on the island.
struct Host {
  common::ManualDispatcherQueue queue;
  comp::RetainedCompositor compositor;
  // The queue moves first, so work it runs during the step still finds the compositor at its
  // earlier time.
  void Advance(double s) {
    queue.Advance(s);
    compositor.SetTime(queue.Now());
  }
};

// The -1 lies outside the 0 to 1 of a clip's progress, so it cannot pass for a real pose.
double ProgressShown(const RigClock::Registration& r, double t) {
  return comp::AsRetained(r.Controller())->ScalarAt(comp::prop::Progress, t, -1);
}

TEST(RigClockTest, CompositorExpressionsMatchTimerTicksPastTheHour) {
  Host h;
  // Starts the clock at a queue time other than 0, so that mixing up the clock's own time with the
  // compositor's would show.
  h.Advance(5);
  auto clock = RigClock::Create(h.compositor, h.queue, ClockMode::Compositor, 30);
  auto loop = clock->RegisterClip(2.22, false, 0.7, 1);
  h.Advance(1.3);
  auto fast = clock->RegisterClip(2.22, false, 0.3, 1.5);
  auto once = clock->RegisterClip(4, true, 0, 1);
  // The steps add up to 7203.4794 s, which takes the clock past one hour and then past two, with
  // small steps on either side of the long ones.
  for (double step : {0.0123, 1.5, 400.0, 3198.2, 0.5, 3.25, 3600.0, 0.0171}) {
    h.Advance(step);
    // Poses change only at frame edges, so the expected time is cut down to the frame: 1.3123 s is
    // 39.369 frames, which gives 39 / 30 = 1.3 s.
    double t = std::floor(clock->Now() * 30) / 30;
    for (auto* r : {loop.get(), fast.get(), once.get()})
      EXPECT_NEAR(ProgressShown(*r, h.compositor.Now()), r->Progress(t), 1e-6) << clock->Now();
  }
  EXPECT_GT(clock->Now(), 7200) << "time goes on unwrapped";
  // A clip played once stays at its end; it does not start over after its 4 s.
  EXPECT_DOUBLE_EQ(ProgressShown(*once, h.compositor.Now()), 1.0);
}

// A presenter draws just after each new pose: between two of the clock's
// frames nothing that follows it changes, and at the next one it does.
TEST(RigClockTest, PosesHoldUntilTheNextFrame) {
  common::ManualDispatcherQueue queue;
  comp::RetainedCompositor compositor;
  // The compositor asks the queue for the time itself here, so no SetTime has to follow an
  // advance.
  compositor.FollowClock([&] { return queue.Now(); });
  queue.Advance(12.345);
  auto clock = RigClock::Create(compositor, queue, ClockMode::Compositor, 30);
  EXPECT_TRUE(std::isinf(clock->NextFrame(queue.Now()))) << "stopped";
  auto loop = clock->RegisterClip(2.5, false, 0.4, 1);
  for (double at : {0.01, 1.712, 250.3137}) {  // off the frames' edges
    // The queue stays where it is: the expression is evaluated for later times, without any tick
    // in between.
    double t = queue.Now() + at;
    double next = clock->NextFrame(t);
    ASSERT_GT(next, t);
    ASSERT_LE(next - t, 1.0 / 30 + 1e-9);
    double held = ProgressShown(*loop, t);
    EXPECT_DOUBLE_EQ(ProgressShown(*loop, (t + next) / 2), held) << at;
    // Close to the edge, 0.1 ms before the next frame, the old pose must still hold; otherwise a
    // presenter could draw the same frame interval with two poses.
    EXPECT_DOUBLE_EQ(ProgressShown(*loop, next - 1e-4), held) << at;
    EXPECT_NE(ProgressShown(*loop, next + FramePacing::kAfterPose), held) << at;
  }
  loop->Dispose();
  EXPECT_TRUE(std::isinf(clock->NextFrame(queue.Now()))) << "the last registration left";
}

TEST(RigClockTest, TimerModeFreeModeHoldAndRestart) {
  Host h;
  auto timer = RigClock::Create(h.compositor, h.queue, ClockMode::Timer, 30);
  auto r = timer->RegisterClip(2, false, 0.5, 1);
  // The clip starts 0.5 s into its 2 s, hence 0.25, and the controller has it before the first
  // tick.
  EXPECT_NEAR(std::get<double>(r->Controller()->Get(comp::prop::Progress)), 0.25, 1e-6)
      << "set at once";
  h.Advance(100.01);
  // The last tick fell on the frame at 100 s, give or take the rounding of a frame's edge.
  double shown = std::get<double>(r->Controller()->Get(comp::prop::Progress));
  // One frame moves this clip by 1/60, about 0.0167, far more than the tolerance, so only the
  // poses of these two neighbouring frames pass.
  EXPECT_TRUE(std::fabs(shown - r->Progress(100)) < 1e-6 ||
              std::fabs(shown - r->Progress(100 - 1.0 / 30)) < 1e-6)
      << shown;
  // Hold puts the clip at its end and also takes it off the clock, which stops when nobody is left
  // and then reads 0 however far the queue goes on.
  r->Hold();
  EXPECT_EQ(std::get<double>(r->Controller()->Get(comp::prop::Progress)), 1.0);
  EXPECT_FALSE(timer->Started()) << "the last registration left";
  h.Advance(10);
  EXPECT_EQ(timer->Now(), 0);
  auto again = timer->RegisterClip(1, true, 0, 0);  // speed 0 counts as 1
  EXPECT_EQ(again->Speed, 1);
  EXPECT_EQ(timer->Now(), 0) << "starts again from 0";
  r->Dispose();
  again->Dispose();

  auto free = RigClock::Create(h.compositor, h.queue, ClockMode::Free, 30);
  // In free mode there is no registration to hand out, so a caller has to expect null.
  EXPECT_EQ(free->Register(1, false, 0, 1), nullptr);
}

// Lists itself with the context when made and leaves the list in Dispose. The counters tell a test
// how often the context called it.
class FakeCharacter : public RigCharacter {
 public:
  explicit FakeCharacter(RigContext& c) : context(c) { c.Add(this); }
  // Counts the attempt before it may throw, so a rebuild that loses the device is included. Each
  // throw uses up one of `losses`; with losses = 1 the first rebuild fails and the second
  // succeeds.
  void Rebuild(bool) override {
    ++rebuilds;
    if (losses > 0) {
      --losses;
      throw gfx::DeviceLostException(gfx::DeviceLostException::kDeviceRemoved);
    }
  }
  void RefreshLight() override { ++refreshes; }
  void Dispose() override { context.Forget(this); }
  const std::string& PackId() const override { return id; }
  int Index() const override { return 3; }
  RigContext& context;
  std::string id = "gradient";
  int rebuilds = 0, refreshes = 0, losses = 0;
};

TEST(RigContextTest, RecoversFromLossesTwoSecondsApart) {
  Host h;
  auto rig = RigContext::Create(h.compositor, h.queue);
  std::vector<std::string> log;
  rig->Log = [&](const std::string& l) { log.push_back(l); };
  int replaced = 0;
  rig->AddDevicesReplaced([&] { ++replaced; });
  FakeCharacter c(*rig);
  c.losses = 1;  // the rebuild after the first recovery loses the device again

  // Marking the graphics lost starts nothing by itself; the next CheckDevice notices it and queues
  // the recovery.
  rig->Graphics().MarkLost(gfx::DeviceLostException::kDeviceRemoved);
  EXPECT_TRUE(rig->CheckDevice("start"));
  EXPECT_FALSE(rig->CheckDevice("settled")) << "a recovery is pending";
  h.queue.RunPending();
  EXPECT_EQ(rig->Generation(), 1);
  EXPECT_TRUE(rig->Recovering()) << "the rebuild lost the device once more";
  // The second recovery waits 2 s from the first: at 1.9 s the generation is still 1, and at 2.1 s
  // it has become 2.
  h.Advance(1.9);
  EXPECT_EQ(rig->Generation(), 1);
  h.Advance(0.2);
  EXPECT_EQ(rig->Generation(), 2);
  // The host is told after both recoveries, even the one that drew no character again.
  EXPECT_EQ(replaced, 2);
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[0], "GPU device lost in a check (start) (0x887A0005); making new devices");
  // The loss inside the rebuild is logged before the summary of the recovery it interrupted, so
  // this line precedes the one for generation 1.
  EXPECT_EQ(
      log[1],
      "GPU device lost in rebuilding after a device loss (0x887A0005); making new devices in 2 s");
  EXPECT_EQ(log[2], "new GPU devices (generation 1); 0 of 1 characters drawn again");
  EXPECT_EQ(log[3], "new GPU devices (generation 2); 1 of 1 characters drawn again");

  // A queue that refuses the work forgets the loss until the next one.
  h.queue.refusing = true;
  // Moves well past the 2 s spacing, so the next loss does not have to wait for the earlier
  // recovery.
  h.Advance(5);
  rig->DeviceLost(gfx::DeviceLostException(gfx::DeviceLostException::kDeviceReset), "paint");
  EXPECT_FALSE(rig->Recovering());
  h.queue.refusing = false;

  rig->Dispose();
  rig->DeviceLost(gfx::DeviceLostException(gfx::DeviceLostException::kDeviceReset), "paint");
  EXPECT_FALSE(rig->Recovering());
}

TEST(RigContextTest, FailedNewDevicesKeepTheOldOnes) {
  Host h;
  int made = 0;
  // The first call serves Create itself; every later one, made by a recovery, throws.
  auto rig = RigContext::Create(h.compositor, h.queue, std::nullopt, [&](comp::Compositor& c) {
    if (++made > 1) throw std::runtime_error("no device");
    return std::make_unique<gfx::Graphics>(c);
  });
  std::vector<std::string> log;
  rig->Log = [&](const std::string& l) { log.push_back(l); };
  gfx::Graphics* before = &rig->Graphics();
  rig->DeviceLost(gfx::DeviceLostException(gfx::DeviceLostException::kDeviceRemoved), "paint");
  h.queue.RunPending();
  // The old graphics are given up only once new ones exist, so the reference stays usable.
  // Recovering goes back to false, which leaves the way open for a later loss to try again.
  EXPECT_EQ(&rig->Graphics(), before);
  EXPECT_EQ(rig->Generation(), 0);
  EXPECT_FALSE(rig->Recovering());
  EXPECT_EQ(log.back(), "GPU devices not made again: Exception: no device");
}

TEST(RigContextTest, ScalePaintPaletteMissedAndOptions) {
  Host h;
  auto rig = RigContext::Create(h.compositor, h.queue);
  std::vector<std::string> log;
  rig->Log = [&](const std::string& l) { log.push_back(l); };
  FakeCharacter c(*rig);
  // None of these rebuilds: 1.0 is the scale already set, 1.0000001 is too close to it to count,
  // and 0 and -2 are not scales.
  for (double s : {1.0, 1.0000001, 0.0, -2.0}) rig->SetScale(s);
  EXPECT_EQ(c.rebuilds, 0);
  rig->SetScale(2);
  EXPECT_EQ(c.rebuilds, 1);
  // Back to 1, so that the surface below is measured at one pixel per DIP.
  rig->SetScale(1);

  // A drawing smaller than a pixel still gets a surface of 1 × 1, not an empty one.
  auto surface = rig->Paint(0.2, 0.2, [](gfx::Canvas&) {});
  EXPECT_EQ(std::get<comp::Vector2>(surface->Get(comp::prop::Size)), (comp::Vector2{1, 1}));

  // What is not drawn inside a trial is neither said nor counted; the same
  // part missed after it is.
  {
    RigContext::Trial trial(*rig);
    rig->Missed(c, "part 0", std::runtime_error("x"));
    EXPECT_EQ(trial.Missed(), 1);
  }
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(rig->MissedCount(), 0);
  // Every miss is counted, though each part is said once and at most 256 are.
  for (int i = 0; i < 300; ++i)
    rig->Missed(c, "part " + std::to_string(i % 257), std::runtime_error("x"));
  // The loop names 257 different parts, 0 to 256. Parts 0 to 255 fill the 256 lines, part 256
  // finds no room, and the last 43 calls repeat earlier parts.
  EXPECT_EQ(log.size(), 256u);
  EXPECT_EQ(rig->MissedCount(), 300);
  EXPECT_EQ(log[0], "gradient #3: part 0 not drawn (Exception: x); it shows what it can");

  // Two colours are not accepted as a palette, so the default one is used in their place.
  rig->Palettes = [](const Pack&, int) { return std::vector<LightColour>{{1, 0, 0}, {0, 1, 0}}; };
  Pack pack;
  EXPECT_EQ(rig->Palette(pack, 0), WorkingLight::DefaultPalette());
  rig->ColoursChanged();
  EXPECT_EQ(c.refreshes, 1);
  rig->Dispose();
  EXPECT_TRUE(rig->Characters().empty());

  // Looks names up in a map, which keeps the process's real environment out of the test.
  auto env = [](std::map<std::string, std::string> m) {
    return [m](const char* n) -> std::optional<std::string> {
      auto it = m.find(n);
      return it == m.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
  };
  EXPECT_EQ(RigOptionsFromEnvironment(env({{"OSKEL_RIG_CLOCK", "TIMER"}})).Clock, ClockMode::Timer);
  EXPECT_EQ(
      RigOptionsFromEnvironment(env({{"OSKEL_RIG_CLOCK", "free"}, {"OSKEL_RIG_LIGHT", "srgb"}})),
      (RigOptions{ClockMode::Free, 30, false, 13, true}));
  EXPECT_EQ(RigOptionsFromEnvironment(env({{"OSKEL_RIG_LIGHT", "SRGB"}})), RigOptions{});
  EXPECT_EQ(RigOptionsFromEnvironment(env({{"OSKEL_RIG_FRAME_RATE", "15"}})).FrameRate, 15);
  // A value is taken whole or not at all: "15.5" and "15 " give 30 and not 15, and "0" gives the
  // default, not the lowest rate.
  for (const char* refused : {"0", "31", "15.5", "15 ", "-3", "", "fast"})
    EXPECT_EQ(RigOptionsFromEnvironment(env({{"OSKEL_RIG_FRAME_RATE", refused}})).FrameRate, 30)
        << refused;
}

}  // namespace
}  // namespace oskel::rig
