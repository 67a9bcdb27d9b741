/*
 * Drives an engine link by hand and checks which events it raises and in what order. Most tests
 * feed frames and statuses straight into the link, as the supervisor would; the post function only
 * stores the actions, so nothing is heard until Drain runs them on the test's own thread. Make
 * must come before the other helpers, since they use the link it builds. The last test instead
 * starts a shell script as the engine and lets the supervisor's threads deliver the events.
 */
#include "common/link/engine_link.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/link/engine_test_support.h"
#include "common/link/frame_parser.h"

namespace oskel::common {

// Feeds the link as its supervisor would, without an engine.
class EngineLinkTest : public ::testing::Test {
 protected:
  EngineLinkTest() { options_.EnginePath = scratch_ / "no-engine"; }

  // Every raised event as a word, in the order the post function got them.
  void Make() {
    // The options are handed over here, so a test that changes options_ must call Make again for
    // the change to count.
    link_ = std::make_unique<EngineLink>(
        options_, [this](EngineLink::Action action) { posted_.push_back(std::move(action)); },
        [] {
          return base::LocalDay{2026, 12, 18};
        },
        timers_);
    link_->AddIslandChanged(
        [this](const IslandUpdate& u) { events_.push_back(std::string(toString(u.Kind))); });
    link_->AddStatusChanged([this](const EngineStatus& s) {
      events_.push_back("status " + std::string(toString(s.State)));
    });
  }
  std::vector<std::string> Drain() {
    // Takes the queue before running it, so an action posted meanwhile waits for the next Drain
    // instead of growing the vector being walked.
    auto actions = std::move(posted_);
    posted_.clear();
    for (auto& action : actions) action();
    return std::exchange(events_, {});
  }
  void Frame(const std::string& teamId, std::int64_t at) {
    // One number serves as both sequence and time: Frame("a", 3000) sends seq 3000 and at 3000, so
    // two calls for the same team differ in nothing else.
    auto parsed = FrameParser::Parse(
        R"({"v":1,"type":"frame","seq":)" + std::to_string(at) + R"(,"at":)" + std::to_string(at) +
        R"(,"teams":[{"id":")" + teamId +
        R"(","name":"p","state":"working","agents":1,"arrivedAt":1,"members":[)"
        R"({"id":"m","client":"codex","state":"working"}]}],"counts":{"working":1,"teams":1,"finishedToday":0}})");
    ASSERT_EQ(parsed.Kind, LineKind::Frame) << parsed.Reason.value_or("");
    link_->OnFrame(1, *parsed.Frame);
  }
  void Status(std::int64_t version, EngineState state) {
    // The test picks the version, so it can play a late status by passing a lower number than
    // before.
    EngineStatus status;
    status.Version = version;
    status.State = state;
    link_->OnStatus(status);
  }

  base::testing::ScratchFolder scratch_;
  EngineOptions options_;
  testing::FakeTimers timers_;
  std::unique_ptr<EngineLink> link_;
  std::vector<EngineLink::Action> posted_;
  std::vector<std::string> events_;
};

namespace {

using Words = std::vector<std::string>;

TEST_F(EngineLinkTest, FramesBecomeUpdatesOnlyWhenSomethingChanged) {
  Make();
  Frame("a", 1000);
  EXPECT_EQ(Drain(), Words{"Initial"});
  // Only seq and at differ from the first frame, which must not count as a change.
  Frame("a", 3000);
  EXPECT_EQ(Drain(), Words{});
  Frame("b", 5000);
  EXPECT_EQ(Drain(), Words{"Change"});
  // A frame replaces the whole scene: "a" is gone and "b" is the one team left.
  EXPECT_EQ(link_->Island().TeamItems().size(), 1u);
  EXPECT_EQ(link_->Island().TeamItems()[0].Id, "b");
}

TEST_F(EngineLinkTest, AnOutageEmptiesTheIslandOnce) {
  Make();
  Frame("a", 1000);
  Drain();
  Status(1, EngineState::Running);
  Status(3, EngineState::Restarting);
  Status(2, EngineState::Stopped);  // older than one already taken
  Status(4, EngineState::Stopped);
  // Version 2 arrives after version 3 and is dropped, so the single Stopped is version 4's. None
  // of these three states empties the island.
  EXPECT_EQ(Drain(), (Words{"status Running", "status Restarting", "status Stopped"}));
  EXPECT_EQ(link_->Island().TeamItems().size(), 1u);

  Status(5, EngineState::Unavailable);
  EXPECT_EQ(Drain(), (Words{"status Unavailable", "Cleared"}));
  EXPECT_TRUE(link_->Island().TeamItems().empty());
  // The island is already empty, so more outage states bring their status but no second Cleared.
  Status(6, EngineState::TooNew);
  Status(7, EngineState::Unavailable);
  EXPECT_EQ(Drain(), (Words{"status TooNew", "status Unavailable"}));

  // Only a frame lets a later outage empty the island again.
  Frame("a", 9000);
  Status(8, EngineState::TooNew);
  EXPECT_EQ(Drain(), (Words{"Change", "status TooNew", "Cleared"}));
}

TEST_F(EngineLinkTest, EventsStillQueuedWhenTheLinkGoesAreDropped) {
  Make();
  Frame("a", 1000);
  Status(1, EngineState::Running);
  Status(2, EngineState::Unavailable);
  ASSERT_EQ(posted_.size(), 4u);  // the update, two statuses, the emptied island
  link_.reset();
  // The four stored actions do run here, but with their link gone they must raise nothing.
  EXPECT_EQ(Drain(), Words{});
}

TEST_F(EngineLinkTest, BrandsAreNotedWithOrWithoutAFile) {
  Make();
  Frame("a", 1000);
  ASSERT_EQ(link_->Seen().Brands().size(), 1u);
  EXPECT_EQ(link_->Seen().Brands()[0].Id, "codex");
  EXPECT_TRUE(std::filesystem::is_empty(scratch_.path()));

  options_.StateFolder = scratch_.path();
  Make();
  Frame("a", 1000);
  EXPECT_TRUE(std::filesystem::exists(scratch_ / AgentsSeen::kFileName));
}

// With a real engine: a run that showed a team and then failed for good.
TEST_F(EngineLinkTest, AnEngineThatGoesEmptiesTheIslandAfterItsStatus) {
  options_.EnginePath = testing::writeEngine(
      scratch_, "engine.sh",
      R"(echo '{"v":1,"type":"frame","seq":1,"at":1,"teams":[{"id":"t","name":"p","state":"working","agents":1,)"
      R"("arrivedAt":1,"members":[{"id":"m","client":"claude","state":"working"}]}],)"
      R"("counts":{"working":1,"teams":1,"finishedToday":0}}'; exit 1)");
  // With one failure allowed, the first exit already gives up: the state goes to Unavailable with
  // no Restarting between.
  options_.MaxFailures = 1;
  link_ = std::make_unique<EngineLink>(options_, nullptr, nullptr, timers_);
  // With the default post the events come at once, on the supervisor's
  // threads, under the link's lock: the recorder only queues them.
  testing::Recorder recorder;
  link_->AddIslandChanged([&](const IslandUpdate& u) {
    recorder.Add(std::string(toString(u.Kind)) + " " + std::to_string(u.State.TeamItems().size()));
  });
  link_->AddStatusChanged(
      [&](const EngineStatus& s) { recorder.Add("status " + std::string(toString(s.State))); });
  link_->Supervisor().Start();
  ASSERT_TRUE(recorder.WaitFor("Cleared 0"));
  link_->Dispose();
  auto kinds = recorder.Lines();
  ASSERT_GE(kinds.size(), 3u);
  // The status must come before the emptied island, so a listener hears the cause first.
  EXPECT_EQ(kinds[kinds.size() - 2], "status Unavailable");
  EXPECT_EQ(kinds.back(), "Cleared 0");
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), "Initial 1"), kinds.end());
  EXPECT_TRUE(link_->Island().TeamItems().empty());
}

}  // namespace
}  // namespace oskel::common
