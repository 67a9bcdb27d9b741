/*
 * Feeds an island stage with invented teams and moves its clock by hand. A test builds a frame
 * with Teams and passes it to Show, which runs it through the tracker and applies the resulting
 * update to the stage; Advance then lets time pass. The stage reads its time from the manual
 * queue, so that clock moves only when a test advances it. The cast and the stage write to one
 * shared log, which Logged searches.
 */
#pragma once
// A stage host on a fake UI queue whose compositor counts what it is asked,
// wearing the built-in packs; and made-up frames of n teams.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/dispatch/dispatcher_queue.h"
#include "common/link/island_tracker.h"
#include "common/packs/pack_shelf.h"
#include "island/stage/island_cast.h"
#include "island/stage/island_stage.h"
#include "rig/comp/counting_compositor.h"
#include "rig/comp/retained_tree.h"

namespace oskel::island::testing {

// n working teams, team i with i % 3 + 1 agents doing different things.
inline common::Frame Teams(int n, std::int64_t seq, std::int64_t at = 1'800'000'000'000) {
  static const common::MemberActivity kinds[] = {
      common::MemberActivity::Thinking, common::MemberActivity::Editing,
      common::MemberActivity::Reading, common::MemberActivity::Command};
  common::Frame f;
  f.Seq = seq;
  f.At = at;
  std::vector<common::Team> teams;
  for (int i = 0; i < n; ++i) {
    common::Team t;
    // Ids depend on the index alone, so Teams(2, 2) after Teams(3, 1) keeps team-0 and team-1 and
    // drops team-2.
    t.Id = "team-" + std::to_string(i);
    t.Name = "project " + std::to_string(i);
    t.Ordinal = i;
    t.ArrivedAt = at - 1000;
    std::vector<common::Member> members;
    for (int j = 0; j <= i % 3; ++j) {
      common::Member m;
      m.Id = t.Id + "-agent-" + std::to_string(j);
      m.Client = j % 2 ? "codex" : "claude";
      m.Since = at - 60000;
      m.Title = "task " + std::to_string(j);
      // Neighbouring agents differ: team 2 has agents at indexes 2, 3 and 0, so Reading, Command
      // and Thinking.
      m.Activity = kinds[(i + j) % 4];
      members.push_back(m);
    }
    // Counted before the move below takes the members away.
    t.Agents = static_cast<std::int32_t>(members.size());
    f.Counts.Working += t.Agents;
    t.Members = common::makeMemberList(std::move(members));
    teams.push_back(std::move(t));
  }
  f.Counts.Teams = n;
  f.Teams = common::makeTeamList(std::move(teams));
  return f;
}

struct StageRig {
  common::ManualDispatcherQueue queue;
  rig::comp::RetainedCompositor retained;
  rig::comp::CountingCompositor counting{retained};
  common::PackShelf shelf;
  std::vector<std::string> log;
  std::shared_ptr<rig::RigContext> rig;
  std::optional<rig::RigOptions> rigOptions;  // the defaults when none
  // Null until the cast calls the factory below, which reads rigOptions at that moment; options
  // set later don't reach that rig.
  IslandCast cast{[this] {
                    rig = rig::RigContext::Create(counting, queue, rigOptions);
                    return rig;
                  },
                  shelf, [this](const std::string& l) { log.push_back(l); }};
  rig::comp::ObjectRef root;
  std::vector<std::vector<HitTarget>> published;
  common::IslandTracker tracker;
  std::unique_ptr<IslandStage> stage;

  // Wearing the "gradient" pack of the folder `packs`.
  explicit StageRig(double width = 880, double height = 150,
                    std::string packs = OSKEL_BUILT_PACKS_DIR)
      : shelf(std::move(packs)) {
    root = counting.Create(rig::comp::ObjectKind::ContainerVisual);
    root->Set(rig::comp::prop::Size,
              rig::comp::Vector2{static_cast<float>(width), static_cast<float>(height)});
    stage = std::make_unique<IslandStage>(
        counting, root, queue, cast,
        [this](const std::vector<HitTarget>& t) { published.push_back(t); },
        [this](const std::string& l) { log.push_back(l); }, [this] { return queue.Now(); });
    stage->Wear({"gradient", true}, false);
  }
  ~StageRig() {
    // The stage goes first because it was built on the cast, and the rig last because the cast's
    // factory supplied it.
    stage->Dispose();
    cast.Dispose();
    if (rig) rig->Dispose();
  }

  void Show(const common::Frame& frame) {
    // When the tracker returns no update, the stage is left as it was.
    if (auto update = tracker.Apply(frame, 1)) stage->Apply(*update);
  }
  void Advance(double seconds) {
    queue.Advance(seconds);
    // Set after the queue has moved, so the retained tree ends at the same time the stage reads.
    retained.SetTime(queue.Now());
  }
  bool Logged(const std::string& text) const {
    for (const auto& l : log)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

}  // namespace oskel::island::testing
