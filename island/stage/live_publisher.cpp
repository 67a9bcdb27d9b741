/*
 * Turns what the island shows into live snapshots and hands each to the writer or, failing that,
 * to the sink. `Applied` rebuilds the teams from the update, while the finished list and the
 * drawings carry over from one update to the next. `Worn` and `Engine` patch that kept state
 * between updates and publish only when something visible changed. `Closing` sends the last
 * snapshot and needs the channel that `Dispose` lets go, so it has to run first.
 */
#include "island/stage/live_publisher.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <string_view>

namespace oskel::island {
namespace {

std::int64_t SystemNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

common::LiveTeamState StateOf(common::TeamState s) {
  switch (s) {
    case common::TeamState::Finished:
      return common::LiveTeamState::Finished;
    case common::TeamState::Leaving:
      return common::LiveTeamState::Leaving;
    // Any state without a case of its own counts as still working.
    default:
      return common::LiveTeamState::Working;
  }
}

common::LiveMemberState StateOf(common::MemberState s) {
  switch (s) {
    case common::MemberState::Finished:
      return common::LiveMemberState::Finished;
    case common::MemberState::Leaving:
      return common::LiveMemberState::Leaving;
    default:
      return common::LiveMemberState::Working;
  }
}

std::optional<common::LiveActivity> ActivityOf(std::optional<common::MemberActivity> a) {
  if (!a) return std::nullopt;
  switch (*a) {
    case common::MemberActivity::Thinking:
      return common::LiveActivity::Thinking;
    case common::MemberActivity::Reading:
      return common::LiveActivity::Reading;
    case common::MemberActivity::Editing:
      return common::LiveActivity::Editing;
    case common::MemberActivity::Command:
      return common::LiveActivity::Command;
    case common::MemberActivity::Search:
      return common::LiveActivity::Search;
    case common::MemberActivity::Fetch:
      return common::LiveActivity::Fetch;
  }
  return std::nullopt;
}

std::optional<std::int32_t> FaceOf(const LivePublisher::Faces& faces, const std::string& id) {
  auto it = faces.find(id);
  // A negative drawing number counts as no drawing, just like an unknown id.
  if (it == faces.end() || it->second < 0) return std::nullopt;
  return static_cast<std::int32_t>(it->second);
}

common::LiveTeam LiveOf(const common::Team& t, const LivePublisher::Faces& faces) {
  common::LiveTeam live{t.Id,      t.Name,           t.Alias,  t.Ordinal,
                        t.Generic, StateOf(t.State), t.Agents, {}};
  for (const auto& m : t.MemberItems())
    live.Members.push_back({m.Id, m.Client, StateOf(m.State), m.Since, m.Approximate, m.Title,
                            ActivityOf(m.Activity), FaceOf(faces, m.Id)});
  return live;
}

}  // namespace

// An empty clock is replaced by the system one, so `clock_` can be called without a check.
LivePublisher::LivePublisher(std::unique_ptr<common::LiveStateWriter> writer, std::int32_t pid,
                             std::int64_t started, Clock clock)
    : writer_(std::move(writer)),
      clock_(clock ? std::move(clock) : Clock(SystemNow)),
      started_(started),
      pid_(pid) {}

LivePublisher::LivePublisher(Sink sink, std::int32_t pid, std::int64_t started, Clock clock)
    : sink_(std::move(sink)),
      clock_(clock ? std::move(clock) : Clock(SystemNow)),
      started_(started),
      pid_(pid) {}

common::LiveSnapshot LivePublisher::Snapshot() const {
  return {pid_, started_, clock_(), engine_, demo_, teams_, finished_, false};
}

void LivePublisher::Publish(const common::LiveSnapshot& snapshot) {
  if (writer_)
    writer_->Publish(snapshot);
  else if (sink_)
    sink_(snapshot);
}

void LivePublisher::Remember(const common::Team& team, std::int64_t at) {
  // The older entry goes first, so a team that finishes again is listed once and moves to the end.
  std::erase_if(finished_, [&](const common::LiveFinish& f) { return f.Id == team.Id; });
  std::optional<std::int32_t> face;
  // The team gets the drawing of its first member that has one. `Applied` calls this before it
  // prunes `faces_`, while members that have just left can still be found.
  for (const auto& m : team.MemberItems())
    if (!face) face = FaceOf(faces_, m.Id);
  finished_.push_back({team.Id, team.Name, team.Alias, team.Ordinal, at, face});
  while (finished_.size() > kFinishedKept) finished_.erase(finished_.begin());
}

void LivePublisher::Applied(const common::IslandUpdate& update, bool demo) {
  std::int64_t now = clock_();
  // Demonstration teams and real ones never share the finished list.
  if (demo != demo_) {
    finished_.clear();
    demo_ = demo;
  }
  for (const auto& e : update.Events)
    if (const auto* f = std::get_if<common::TeamFinished>(&e)) Remember(f->Team, now);
  // This catches a team shown as finished without a `TeamFinished` event. Without the `listed`
  // check, every update would stamp the team with a new time.
  for (const auto& t : update.State.TeamItems()) {
    if (t.State != common::TeamState::Finished) continue;
    bool listed = std::any_of(finished_.begin(), finished_.end(),
                              [&](const auto& f) { return f.Id == t.Id; });
    if (!listed) Remember(t, now);
  }
  // With now at 100000, an entry at 40000 stays and one at 39999 goes.
  std::erase_if(finished_, [&](const common::LiveFinish& f) { return f.At < now - kFinishedFor; });
  teams_.clear();
  for (const auto& t : update.State.TeamItems()) teams_.push_back(LiveOf(t, faces_));
  // Drawings are kept for the members still listed.
  std::set<std::string_view> listed;
  // The set holds views into the ids in `teams_`, which must not change until the pruning is done.
  for (const auto& t : teams_)
    for (const auto& m : t.Members) listed.insert(m.Id);
  std::erase_if(faces_, [&](const auto& entry) { return !listed.contains(entry.first); });
  Publish(Snapshot());
}

void LivePublisher::Worn(const Faces& faces) {
  // A member that left the island keeps the drawing it wore last.
  for (const auto& [id, face] : faces) faces_[id] = face;
  // Shown members are patched in place, without waiting for the next update. An id without a
  // usable drawing leaves the face already shown.
  bool changed = false;
  for (auto& team : teams_)
    for (auto& member : team.Members)
      if (auto face = FaceOf(faces_, member.Id); face && face != member.Face) {
        member.Face = face;
        changed = true;
      }
  if (changed) Publish(Snapshot());
}

void LivePublisher::Engine(common::EngineState state) {
  common::LiveEngine live =
      state == common::EngineState::Running ? common::LiveEngine::Running
      : state == common::EngineState::Unavailable || state == common::EngineState::TooNew
          ? common::LiveEngine::Unavailable
          : common::LiveEngine::Starting;
  // Several engine states share one live state, so going from `Unavailable` to `TooNew` publishes
  // nothing.
  if (live == engine_) return;
  engine_ = live;
  Publish(Snapshot());
}

void LivePublisher::Closing() {
  if (!writer_ && !sink_) return;
  try {
    // Only this copy is emptied; `teams_` and `finished_` stay as they are.
    auto last = Snapshot();
    last.Closed = true;
    last.Teams.clear();
    last.Finished.clear();
    Publish(last);
  } catch (...) {
    // The shutdown goes on whatever the channel does.
  }
}

void LivePublisher::Dispose() {
  // With both channels gone, later calls to `Publish` do nothing.
  if (writer_) writer_->Dispose();
  writer_.reset();
  sink_ = nullptr;
}

}  // namespace oskel::island
