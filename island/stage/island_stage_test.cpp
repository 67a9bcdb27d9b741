/*
 * Checks the stage on a queue whose time the tests move by hand, so timers, back-off delays and
 * pointer bursts are tested at exact moments. Advance lets time pass and fires what falls due,
 * while RunPending runs work already queued. Samples() tells whether a call drew: it grows by one
 * with each tick that gets through rendering, so an unchanged count means no frame. Log lines and
 * published target lists are collected by the rig and compared as well.
 */
#include "island/stage/island_stage.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "base/scratch_folder.h"
#include "island/stage/island_demo.h"
#include "island/stage/live_publisher.h"
#include "island/stage/stage_test_support.h"

namespace oskel::island {
namespace {

TEST(IslandStage, AFrameAtRestLeavesNoTimer) {
  testing::StageRig s;
  s.stage->Tick();
  EXPECT_FALSE(s.stage->Due().has_value()) << "an empty island has nothing to wake for";
  s.Show(testing::Teams(2, 1));
  EXPECT_FALSE(s.stage->Due().has_value()) << "the first frame places its teams at once";
  // Two teams already stand, so the third has to come in with motion, and the tick asks for the
  // next one a thirtieth of a second later.
  s.Show(testing::Teams(3, 2));
  ASSERT_TRUE(s.stage->Due().has_value()) << "an arrival moves";
  EXPECT_NEAR(*s.stage->Due() - s.queue.Now(), 1.0 / 30, 1e-9);
  // Lets the chain of timer ticks play the arrival out; the count read next is the baseline for
  // the Configure call below.
  s.Advance(60);
  auto samples = s.stage->Samples();
  EXPECT_GT(samples, 10);
  EXPECT_NE(s.stage->Describe().find("samples; pack gradient"), std::string::npos)
      << s.stage->Describe();
  // Equal settings: no stage call, no tick.
  s.stage->Configure([](const motion::StageSettings& st) { return st; });
  EXPECT_EQ(s.stage->Samples(), samples);
}

// Percentiles are of the newest ticks only, for time passed and for the
// thread's processor time each; averages are of every tick.
TEST(TickTimes, PercentilesOfTheNewestTicksAndTheirText) {
  TickTimes times;
  // 600 ticks into 512 slots push out the oldest 88, all of them slow, which leaves 12 slow and
  // 500 fast ones.
  for (int i = 0; i < 600; ++i) {
    bool slow = i < 100;
    times.Add(slow ? 0.010 : 0.001, 0, 0, slow ? 0.009 : 0.0005);
  }
  ASSERT_EQ(times.Recent.size(), TickTimes::kKept);
  EXPECT_DOUBLE_EQ(times.Percentile(1), 0.010) << "12 slow ticks are still kept";
  EXPECT_DOUBLE_EQ(times.CpuPercentile(1), 0.009);
  // Rank ceil(0.95 * 512) = 487 lies among the 500 fast values, so the 12 slow ones show only near
  // the top.
  EXPECT_DOUBLE_EQ(times.Percentile(0.95), 0.001);
  EXPECT_DOUBLE_EQ(times.CpuPercentile(0.95), 0.0005);
  std::string text = times.Text();
  // The averages still cover all 600 ticks: (100 * 10 + 500 * 1) / 600 = 2.5 ms of sampling, and
  // (100 * 9 + 500 * 0.5) / 600 = 1.917 ms of processor time.
  EXPECT_EQ(text.rfind("ticks 600: sample 2.5 ms, ", 0), 0u) << text;
  EXPECT_NE(text.find("on average; p95 1 ms; UI thread CPU 1.917 ms on average, p95 0.5 ms"),
            std::string::npos)
      << text;
}

// The window's own frames between ticks count as ticks that are all render.
TEST(IslandStage, FramesDrawnBetweenTicksCountAsRenderOnly) {
  testing::StageRig s;
  s.stage->CountFrame(0.004, 0.003);
  s.stage->CountFrame(0.002, 0.001);
  // A reference to the stage's own counters, so the checks after Dispose read the current values
  // and not an old copy.
  const TickTimes& times = s.stage->Times();
  EXPECT_EQ(times.Ticks, 2);
  EXPECT_DOUBLE_EQ(times.Sample + times.Binding, 0);
  EXPECT_DOUBLE_EQ(times.Render, 0.006);
  EXPECT_DOUBLE_EQ(times.Percentile(1), 0.004);
  EXPECT_DOUBLE_EQ(times.CpuPercentile(1), 0.003);
  s.stage->Dispose();
  s.stage->CountFrame(0.5, 0.5);
  EXPECT_EQ(times.Ticks, 2) << "nothing counts once disposed";
}

TEST(IslandStage, FailingTicksBackOffAndAGoodOneResets) {
  testing::StageRig s;
  bool fail = true;
  // Throws in the render step, after the sample and the binding went through; each retry runs the
  // whole tick again.
  s.stage->SetRender([&] {
    if (fail) throw std::runtime_error("no device");
  });
  s.stage->Tick();
  // The first failure waits 0.25 s. The two rounds run the retries due after 0.25 and 0.5 s, and
  // both fail, so there are three failures and the next try is due in 1 s. `want` is the delay
  // that each round's failure announces.
  for (double want : {0.5, 1.0}) {
    ASSERT_TRUE(s.stage->Due().has_value());
    s.Advance(*s.stage->Due() - s.queue.Now());
    (void)want;
  }
  std::vector<std::string> tails;
  for (const auto& l : s.log)
    if (auto at = l.find("\nsampling again in "); at != std::string::npos)
      tails.push_back(l.substr(at + 1));
  EXPECT_EQ(tails, (std::vector<std::string>{"sampling again in 0.25 s", "sampling again in 0.5 s",
                                             "sampling again in 1 s"}));
  EXPECT_EQ(s.stage->Failures, 3);
  EXPECT_TRUE(s.Logged("error in island sample: "));
  fail = false;
  // Goes exactly to the due time, so the one tick that runs is the retry, now a good one.
  s.Advance(*s.stage->Due() - s.queue.Now());
  EXPECT_EQ(s.stage->Failures, 3);
  fail = true;
  // After three failures the stored delay stood at 2 s; without the reset this failure would wait
  // that long.
  s.stage->Tick();
  EXPECT_NEAR(*s.stage->Due() - s.queue.Now(), 0.25, 1e-9) << "a good tick resets the delay";
}

TEST(IslandStage, HitTargetIdsAndPointerSequences) {
  testing::StageRig s;
  s.Show(testing::Teams(14, 1));
  s.Advance(8);
  ASSERT_FALSE(s.published.empty());
  // A reference to the stage's list, so it follows whatever is published later in the test.
  const auto& targets = s.stage->Published();
  bool overflow = false;
  std::int32_t lowest = 1000;
  for (const auto& t : targets) {
    if (t.Id == 1)
      overflow = true;
    else
      lowest = std::min(lowest, t.Id);
  }
  EXPECT_TRUE(overflow) << "fourteen teams overflow; the chip is id 1";
  // Ids from 2 upwards go out in the order targets first appear, and 1 is never among them.
  EXPECT_EQ(lowest, 2);
  auto published = s.published.size();
  s.stage->Tick();
  EXPECT_EQ(s.published.size(), published) << "unchanged targets are not sent again";

  // Leaving one target and entering the next in one burst never points at nothing.
  std::int32_t a = -1, b = -1;
  // Picks two different characters; the chip and other kinds are passed over.
  for (const auto& t : targets) {
    if (s.stage->Find(t.Id)->Kind != motion::PointerTargetKind::Character) continue;
    if (a < 0)
      a = t.Id;
    else if (b < 0)
      b = t.Id;
  }
  ASSERT_GT(b, 0);
  s.log.clear();
  // The leave of `a` only queues its effect, and the enter of `b` calls it off before the queue
  // runs. RunPending then finds nothing to undo, and the pointer stays on `b`.
  s.stage->Pointer({PointerKind::Enter, a, 10, 10});
  s.stage->Pointer({PointerKind::Move, a, 11, 10});
  s.stage->Pointer({PointerKind::Leave, a, 12, 10});
  s.stage->Pointer({PointerKind::Enter, b, 13, 10});
  s.queue.RunPending();
  EXPECT_NE(s.stage->Stage().Pointer().Kind, motion::PointerTargetKind::None);
  int logged = 0;
  for (const auto& l : s.log) logged += l.rfind("pointer ", 0) == 0;
  EXPECT_EQ(logged, 3) << "enter, leave, enter; a move is never logged";
  EXPECT_TRUE(s.Logged("pointer enter character " + std::to_string(a) + " at (10, 10) dip"));
  // Nothing follows this leave, so it takes effect as soon as the queue runs.
  s.stage->Pointer({PointerKind::Leave, b, 0, 0});
  s.queue.RunPending();
  EXPECT_EQ(s.stage->Stage().Pointer().Kind, motion::PointerTargetKind::None);
  // An id that was never given out is logged, but the click ends before it reaches the stage.
  s.stage->Pointer({PointerKind::Click, 9999, 1, 1});
  EXPECT_TRUE(s.Logged("click character 9999 at (1, 1) dip"));
}

TEST(ScriptPlayer, PlaysTheSceneOnTheIsland) {
  testing::StageRig s;
  auto scene = DebugInput::Scene("hire-arrival", common::Language::English);
  ASSERT_TRUE(scene.has_value());
  ScriptPlayer player(*s.stage, s.queue, *scene, [&](const std::string& l) { s.log.push_back(l); });
  player.Start(0.5);
  EXPECT_TRUE(s.Logged(
      "play: 'hire: the hired pack's team arrives (Gradient to Gradient II)', 3 inputs over 3 s, "
      "starting in 0.5 s"));
  EXPECT_TRUE(s.stage->Stage().TeamIds().empty());
  // Goes just past the 0.5 s start delay, far enough for the first input to play.
  s.Advance(0.6);
  EXPECT_EQ(s.stage->Stage().TeamIds().size(), 3u) << "the first frame lands 0.5 s in";
  // Stops the player while the stage and the queue it was given still exist.
  player.Dispose();
}

// The drawings the agents wear reach the home channel as the stage draws
// them, so the settings program draws each team with its first agent's; one
// character per team tells none, and Today falls back to the ordinal there.
TEST(IslandStage, TheHomeChannelCarriesTheDrawingEachAgentWears) {
  for (bool perAgent : {true, false}) {
    SCOPED_TRACE(perAgent ? "one character per agent" : "one per team");
    testing::StageRig s;
    s.stage->Configure([perAgent](const motion::StageSettings& st) {
      auto copy = st;
      copy.PerAgent = perAgent;
      return copy;
    });
    std::vector<common::LiveSnapshot> sent;
    LivePublisher home([&](const common::LiveSnapshot& snap) { sent.push_back(snap); }, 1, 2);
    std::vector<LivePublisher::Faces> told;
    // Records each report before passing it on, so the test sees what the stage told as well as
    // what the publisher made of it.
    s.stage->SetFacesWorn([&](const LivePublisher::Faces& faces) {
      told.push_back(faces);
      home.Worn(faces);
    });
    // Made by hand, because the stage and the publisher have to get the very same update.
    auto update = s.tracker.Apply(testing::Teams(3, 1), 1);  // 1 + 2 + 3 agents
    ASSERT_TRUE(update);
    s.stage->Apply(*update);
    home.Applied(*update, false);
    s.Advance(30);  // the heads come in one after another
    ASSERT_FALSE(sent.empty());
    const auto& teams = sent.back().Teams;
    ASSERT_EQ(teams.size(), 3u);
    if (!perAgent) {
      // The stage reports only a difference from an empty set, so there may be no report at all in
      // this mode.
      EXPECT_TRUE(told.empty() || told.back().empty());
      for (const auto& t : teams)
        for (const auto& m : t.Members) EXPECT_EQ(m.Face, std::nullopt) << m.Id;
      continue;
    }
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back().size(), 6u);
    // Each member carries the drawing its character is drawn in.
    const auto& frame = s.stage->Binding().LastFrame();
    ASSERT_TRUE(frame.has_value());
    for (const auto& t : teams)
      for (const auto& m : t.Members) {
        std::optional<std::int32_t> drawn;
        // A character's key is the agent's id, which is also the member's id in the snapshot.
        for (const auto& c : *frame->Characters)
          if (c.Key() == m.Id) drawn = c.Drawing;
        ASSERT_TRUE(drawn) << m.Id;
        EXPECT_EQ(m.Face, drawn) << m.Id;
      }
    // Team-mates look different: a team of three wears three drawings.
    std::set<std::optional<std::int32_t>> third;
    for (const auto& m : teams[2].Members) third.insert(m.Face);
    EXPECT_EQ(third.size(), 3u);
    // Nothing new to tell: no snapshot more.
    auto count = sent.size();
    s.Advance(5);
    EXPECT_EQ(sent.size(), count);
  }
}

TEST(IslandStage, PerAgentShowsOneCharacterPerAgentAndKeepsOnlyTheResidentCast) {
  base::testing::ScratchFolder state;
  // Writes into a folder of the test's own, and its log lines are thrown away.
  AgentCastKeeper keeper(state.path(), [](const std::string&) {});
  testing::StageRig s;
  // Comes before PerAgent is switched on: the stand it creates is the one the agents then join and
  // the keeper saves.
  s.stage->KeepAgents(keeper);
  s.stage->Configure([](const motion::StageSettings& st) {
    auto copy = st;
    copy.PerAgent = true;
    return copy;
  });
  s.Show(testing::Teams(3, 1));  // 1 + 2 + 3 agents
  s.Advance(30);                 // the heads come in one after another
  ASSERT_TRUE(s.stage->Binding().LastFrame().has_value());
  EXPECT_EQ(s.stage->Binding().LastFrame()->Characters->size(), 6u);
  EXPECT_EQ(s.stage->Stage().Agents().Figures().size(), 6u) << "the stage shows the kept stand";
  ASSERT_TRUE(keeper.Flush(600));
  // The baseline for the visit: later flushes must not raise it while visitors are hosted.
  auto written = keeper.Writes();
  EXPECT_GT(written, 0);

  // Visitors stand on a stand of their own, never written.
  s.stage->HostVisitors(true);
  s.Show(testing::Teams(1, 2));
  s.Advance(30);
  // One team of one agent stands alone, so none of the six residents came along to the visitors'
  // stand.
  EXPECT_EQ(s.stage->Stage().Agents().Figures().size(), 1u);
  ASSERT_TRUE(keeper.Flush(600));
  EXPECT_EQ(keeper.Writes(), written);
  s.stage->HostVisitors(false);
  EXPECT_TRUE(s.Logged("agents: the resident cast is back"));
  // 1 + 2 agents, shown on the resident stand again.
  s.Show(testing::Teams(2, 3));
  s.Advance(30);
  EXPECT_EQ(s.stage->Stage().Agents().Figures().size(), 3u);
}

// The faint slot is the drawer's; setting the value it already holds draws
// nothing, a new value draws at once, and a disposed stage keeps its value.
TEST(IslandStage, SetFaintTicksOnlyOnAChange) {
  testing::StageRig s;
  s.stage->Tick();
  auto samples = s.stage->Samples();
  // Faint starts out empty, so clearing it is no change and must not tick.
  s.stage->SetFaint(std::nullopt);
  EXPECT_EQ(s.stage->Samples(), samples);
  s.stage->SetFaint(2);
  EXPECT_EQ(s.stage->Binding().Faint, std::optional<int>(2));
  EXPECT_EQ(s.stage->Samples(), samples + 1);
  s.stage->SetFaint(2);
  EXPECT_EQ(s.stage->Samples(), samples + 1);
  s.stage->SetFaint(std::nullopt);
  EXPECT_FALSE(s.stage->Binding().Faint.has_value());
  s.stage->Dispose();
  s.stage->SetFaint(1);
  EXPECT_FALSE(s.stage->Binding().Faint.has_value());
}

TEST(IslandStage, DisposedStageIgnoresInput) {
  testing::StageRig s;
  s.stage->Dispose();
  // The update and the direct Tick both turn back at the disposed check before anything is
  // sampled.
  s.Show(testing::Teams(2, 1));
  s.stage->Tick();
  EXPECT_EQ(s.stage->Samples(), 0);
  // A disposed stage can still be described, and the text names the rig whether or not one was
  // made.
  EXPECT_NE(s.stage->Describe().find("rig"), std::string::npos);
}

}  // namespace
}  // namespace oskel::island
