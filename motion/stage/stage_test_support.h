/*
 * Builds teams and frames from plain values and plays them to a stage, so a test can script an
 * island in a few lines. The free functions make a team, alter a copy of it and wrap teams in a
 * frame whose counts are derived from them. Driver numbers the frames, passes them through its
 * tracker and applies the resulting update to its stage. Tracker, stage and frame number persist
 * between sends, so the order of sends matters.
 */
#pragma once
// Engine frames and updates made by hand for the stage's tests, and a door
// into the stage's timers.

#include <algorithm>
#include <string>
#include <vector>

#include "common/link/island_tracker.h"
#include "motion/stage/stage.h"

namespace oskel::motion {

struct StageTestAccess {
  static void After(Stage& stage, double at, const std::string& label,
                    std::function<void(double)> action) {
    stage.After(at, label, std::move(action));
  }
  static std::size_t Timers(const Stage& stage) { return stage.timers_.size(); }
  static class Moments& MomentsOf(Stage& stage) { return stage.moments_; }
  static Box PanelFrameFor(const Stage& stage, const PanelScene& scene) {
    return stage.PanelFrameFor(scene);
  }
  static std::int32_t BoardClock(const Stage& stage) { return stage.boardClock_; }
  static Box PanelFrame(const Stage& stage) { return stage.panelFrame_; }
};

namespace stagetest {

// Engine time in milliseconds at second 0 of a test: a frame sent at 2.5 s is stamped kEpoch +
// 2500. The default start of a member lies 60000 ms earlier, so a member that ends at second 0 has
// run for a minute.
inline constexpr std::int64_t kEpoch = 1794819600000;

// A working team with `agents` members "m-<id>0", "m-<id>1", ...
inline common::Team team(const std::string& id, const std::string& name, std::optional<int> ordinal,
                         int agents, std::int64_t since = kEpoch - 60000) {
  common::Team t;
  t.Id = id;
  t.Name = name;
  t.Ordinal = ordinal;
  t.Agents = agents;
  std::vector<common::Member> members;
  for (int i = 0; i < agents; ++i) {
    common::Member m;
    m.Id = "m-" + id + std::to_string(i);
    m.Client = "claude";
    m.Since = since;
    members.push_back(m);
  }
  t.Members = common::makeMemberList(std::move(members));
  return t;
}

// The team with every member at `activity`.
inline common::Team busy(common::Team t, common::MemberActivity activity) {
  std::vector<common::Member> members = t.MemberItems();
  for (auto& m : members) m.Activity = activity;
  t.Members = common::makeMemberList(std::move(members));
  return t;
}

// Members stay in the list, marked finished, while Agents drops to 0. The argument is a copy, so
// the caller can still send the working team.
inline common::Team finished(common::Team t) {
  t.State = common::TeamState::Finished;
  std::vector<common::Member> members = t.MemberItems();
  for (auto& m : members) m.State = common::MemberState::Finished;
  t.Members = common::makeMemberList(std::move(members));
  t.Agents = 0;
  return t;
}

inline common::Frame frame(std::int64_t seq, double seconds, std::vector<common::Team> teams) {
  common::Frame f;
  f.Seq = seq;
  f.At = kEpoch + static_cast<std::int64_t>(seconds * 1000);
  int working = 0;
  int count = 0;
  int finishedToday = 0;
  for (const auto& t : teams) {
    // Two working teams with 2 and 3 agents beside a finished one give the counts {5, 2, 1}.
    if (t.State == common::TeamState::Working) {
      working += t.Agents;
      ++count;
    } else {
      ++finishedToday;
    }
  }
  f.Counts = {working, count, finishedToday};
  f.Teams = common::makeTeamList(std::move(teams));
  return f;
}

// Feeds frames through a tracker into a stage with the journal on.
class Driver {
 public:
  explicit Driver(StageSettings settings = StageSettings{}) : stage(settings) {
    stage.Journal(true);
  }

  void Send(double t, std::vector<common::Team> teams, std::int32_t run = 1) {
    // The frame number rises even when the tracker yields no update. In that case the stage is not
    // called at all, so its clock stays where it was.
    auto update = tracker.Apply(frame(++seq, t, std::move(teams)), run);
    if (update) stage.Apply(*update, t);
  }

  std::vector<std::string> Lines(const std::string& subject) const {
    std::vector<std::string> out;
    for (const auto& beat : stage.Beats()) {
      if (beat.Subject == subject) out.push_back(beat.Text);
    }
    return out;
  }

  bool Said(const std::string& subject, const std::string& text) const {
    auto lines = Lines(subject);
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  }

  const Beat* Find(const std::string& subject, const std::string& start) const {
    // Subjects must match exactly, texts by prefix: rfind from position 0 can match nowhere but at
    // the start. The first matching beat wins, and null means there is none.
    for (const auto& beat : stage.Beats()) {
      if (beat.Subject == subject && beat.Text.rfind(start, 0) == 0) return &beat;
    }
    return nullptr;
  }

  Stage stage;
  common::IslandTracker tracker;
  std::int64_t seq = 0;
};

}  // namespace stagetest
}  // namespace oskel::motion
