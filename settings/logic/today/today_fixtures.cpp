/*
 * Builds made-up live snapshots and the sources that serve them. Each fixture starts from `base`,
 * fills in teams through `team` and `member`, and places its times relative to the `now` it is
 * given. SourceFor picks a fixture by state name and wraps it in a Source, which runs it again on
 * each read. Bench works out its snapshot from a count of beats, which a timer thread raises when
 * the bench is busy.
 */
#include "settings/logic/today/today_fixtures.h"

#include <chrono>
#include <string>

#include "settings/logic/settings_texts.h"

namespace oskel::settings {
namespace {

using common::LiveActivity;
using common::LiveMember;
using common::LiveMemberState;
using common::LiveSnapshot;
using common::LiveTeam;
using common::LiveTeamState;
using OptionalText = std::optional<std::string>;

LiveSnapshot base(std::int64_t now) {
  LiveSnapshot s;
  s.Pid = 1;
  s.Started = 0;
  s.At = now;
  s.Engine = common::LiveEngine::Running;
  return s;
}

// `since` is a moment, not an age, so callers pass now minus the age: now - 725000 is 12 minutes 5
// seconds ago. The values fill LiveMember by position, so a change in its field order has to be
// followed here.
LiveMember member(std::string id, std::string client, std::int64_t since, bool approximate,
                  OptionalText title, std::optional<LiveActivity> activity,
                  LiveMemberState state = LiveMemberState::Working) {
  return {std::move(id), std::move(client), state, since, approximate, std::move(title), activity};
}

// `agents` is given apart from the members because the two can differ: cli-tools in Teams has one
// finished member and 0 agents.
LiveTeam team(std::string id, std::string name, OptionalText alias, std::int32_t ordinal,
              std::int32_t agents, std::vector<LiveMember> members,
              LiveTeamState state = LiveTeamState::Working) {
  return {std::move(id), std::move(name), std::move(alias), ordinal,
          std::nullopt,  state,           agents,           std::move(members)};
}

}  // namespace

std::int64_t TodayFixtures::Now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

LiveSnapshot TodayFixtures::Teams(std::int64_t now) {
  LiveSnapshot s = base(now);
  s.Teams = {
      team("t-fixture-website", "website", "Pip", 2, 2,
           {member("m-1", "claude", now - 725000, false,
                   "Move the settings window's pages under one navigation and keep every pane "
                   "where it was",
                   LiveActivity::Editing),
            member("m-2", "codex", now - 185000, false, std::nullopt, LiveActivity::Thinking)}),
      team("t-fixture-notes", "notes-app", "Clover", 4, 1,
           {member("m-3", "gemini", now - 420000, true, std::nullopt, std::nullopt)}),
      team("t-fixture-pipeline", "data-pipeline", "Moss", 5, 1,
           {member("m-4", "codex", now - 3905000, false, "Tidy the import step",
                   LiveActivity::Command)}),
      team("t-fixture-cli", "cli-tools", "Juniper", 3, 0,
           {member("m-5", "claude", now - 1200000, false, "Write the release notes", std::nullopt,
                   LiveMemberState::Finished)},
           LiveTeamState::Finished),
  };
  // Repeats the id, name, alias and ordinal of the finished team above; change them together.
  s.Finished = {{"t-fixture-cli", "cli-tools", "Juniper", 3, now - 1000}};
  return s;
}

LiveSnapshot TodayFixtures::One(std::int64_t now) {
  LiveSnapshot s = base(now);
  s.Teams = {
      team("t-fixture-website", "website", "Pip", 2, 2,
           {member("m-1", "claude", now - 1445000, false, "Draw the stage after the Vuz's",
                   LiveActivity::Reading),
            member("m-2", "opencode", now - 365000, false, std::nullopt, LiveActivity::Search)})};
  return s;
}

LiveSnapshot TodayFixtures::Unmarked(std::int64_t now) {
  LiveSnapshot s = base(now);
  s.Teams = {
      team("t-fixture-terminal", "terminal-kit", "Pip", 2, 2,
           {member("m-u1", "copilot", now - 545000, false, "Sort the shortcuts list by name",
                   LiveActivity::Editing),
            member("m-u2", "claude", now - 245000, false, std::nullopt, LiveActivity::Reading)}),
      team("t-fixture-notes", "notes-app", "Clover", 4, 1,
           {member("m-u3", "copilot", now - 125000, true, std::nullopt, std::nullopt)}),
  };
  return s;
}

LiveSnapshot TodayFixtures::Many(std::int64_t now) {
  struct Row {
    const char* name;
    const char* client;
    std::optional<LiveActivity> activity;
  };
  static const Row rows[] = {
      {"website", "claude", LiveActivity::Editing},
      {"notes-app", "codex", LiveActivity::Thinking},
      {"data-pipeline", "gemini", std::nullopt},
      {"cli-tools", "opencode", LiveActivity::Reading},
      {"infra", "claude", LiveActivity::Command},
      {"docs", "codex", LiveActivity::Search},
      {"mobile", "claude", LiveActivity::Thinking},
  };
  LiveSnapshot s = base(now);
  // The ages grow by 7 minutes a row, from 305000 ms (5:05) at i = 0 to 2825000 ms (47:05) at i =
  // 6. The bound 7 is the number of rows and has to follow the table.
  for (std::int32_t i = 0; i < 7; ++i) {
    const Row& row = rows[i];
    const std::string client = row.client;
    s.Teams.push_back(team("t-fixture-" + std::to_string(i), row.name, std::nullopt, i, 1,
                           {member("m-" + std::to_string(i), client, now - (420000LL * i + 305000),
                                   client == "gemini", std::nullopt, row.activity)}));
  }
  return s;
}

LiveSnapshot TodayFixtures::Empty(std::int64_t now) {
  return base(now);
}

LiveSnapshot TodayFixtures::EngineUnavailable(std::int64_t now) {
  LiveSnapshot s = base(now);
  s.Engine = common::LiveEngine::Unavailable;
  return s;
}

LiveSnapshot TodayFixtures::Demonstration(std::int64_t now) {
  LiveSnapshot s = base(now);
  s.Demo = true;
  s.Teams = {
      team("demo:t-1", Text::Island::DemoTeam(1), std::nullopt, 0, 2,
           {member("m-d1", "claude", now - 40000, false, std::nullopt, LiveActivity::Editing),
            member("m-d2", "codex", now - 20000, false, std::nullopt, LiveActivity::Thinking)}),
      team("demo:t-2", Text::Island::DemoTeam(2), std::nullopt, 1, 1,
           {member("m-d3", "gemini", now - 30000, true, std::nullopt, std::nullopt)}),
      team("demo:t-3", Text::Island::DemoTeam(3), std::nullopt, 2, 1,
           {member("m-d4", "opencode", now - 10000, false, std::nullopt, LiveActivity::Reading)}),
  };
  return s;
}

// The fixture gets a fresh time on each read, so ages hold still: a member 725000 ms old at one
// read is just as old at the next. Without a fixture there is no snapshot, and IslandRunning is
// false too.
LiveSnapshotPtr TodayFixtures::Source::Current() const {
  if (!fixture_) return nullptr;
  return std::make_shared<const LiveSnapshot>(fixture_(Now()));
}

TodayFixtures::Bench::Bench(std::int32_t count, bool busy)
    : start_(Now()), count_(count < 0 ? 0 : count) {
  if (!busy) return;
  // Started in the body, not in the initialiser list, because the thread uses `lock_`, `wake_` and
  // `stopped_`, which are declared after `timer_` and would not exist yet.
  timer_ = std::thread([this] {
    std::unique_lock hold(lock_);
    while (!wake_.wait_for(hold, std::chrono::milliseconds(kBeatMs), [this] { return stopped_; })) {
      // The lock is free during the beat, so Dispose can set `stopped_` while handlers run. The
      // next wait tests `stopped_` before it sleeps, so a stop during a beat ends the loop with no
      // further one.
      hold.unlock();
      Beat();
      hold.lock();
    }
  });
}

TodayFixtures::Bench::~Bench() {
  Dispose();
}

void TodayFixtures::Bench::Dispose() {
  {
    // Setting the flag under the lock keeps it from falling between the thread's test and its
    // sleep, where the notification would be missed and the stop would take up to a whole beat.
    // The join comes after the lock is released, since the thread needs it to leave its wait. A
    // second call finds nothing to join.
    std::lock_guard hold(lock_);
    stopped_ = true;
  }
  wake_.notify_all();
  if (timer_.joinable()) timer_.join();
}

void TodayFixtures::Bench::Beat() {
  // The step is counted before Changed is raised, so a handler that calls Current sees the new
  // beat. Handlers run on the thread that calls Beat, which is the timer's when busy.
  steps_.fetch_add(1);
  Changed.Raise();
}

LiveSnapshotPtr TodayFixtures::Bench::Current() const {
  return std::make_shared<const LiveSnapshot>(At(steps_.load(), Now()));
}

LiveSnapshot TodayFixtures::Bench::At(std::int32_t steps, std::int64_t now) const {
  static const LiveActivity cycle[] = {LiveActivity::Thinking, LiveActivity::Reading,
                                       LiveActivity::Editing, LiveActivity::Command};
  LiveSnapshot s = base(now);
  // With 3 teams and 7 steps, team 0 has moved (7 - 0 - 1) / 3 + 1 = 3 times (beats 1, 4, 7) and
  // teams 1 and 2 twice each. The test i < steps is needed because division rounds towards zero:
  // at i = steps, -1 / 3 + 1 would give a move too early. A count of 0 never reaches the division.
  for (std::int32_t i = 0; i < count_; ++i) {
    // Beat k moves team (k - 1) mod count: round the teams, one per beat.
    std::int32_t changes = i < steps ? (steps - i - 1) / count_ + 1 : 0;
    // Starting at i sets neighbours apart in the cycle: in the example team 2 is at (2 + 2) % 4 =
    // 0, Thinking again. The 4 is the length of `cycle`.
    auto activity = cycle[static_cast<std::size_t>((i + changes) % 4)];
    s.Teams.push_back(team(
        "t-bench-" + std::to_string(i), "team-" + std::to_string(i + 1), std::nullopt, i, 1,
        {member("m-bench-" + std::to_string(i), "claude", start_, false, std::nullopt, activity)}));
  }
  return s;
}

std::shared_ptr<ILiveSource> TodayFixtures::SourceFor(const std::string& state) {
  static const std::pair<const char*, common::LiveSnapshot (*)(std::int64_t)> kStates[] = {
      {"today-teams", &Teams},
      {"today-panel", &Teams},
      {"today-one", &One},
      {"today-many", &Many},
      {"today-unmarked", &Unmarked},
      {"today-unmarked-panel", &Unmarked},
      {"today-empty", &Empty},
      {"today-demo", &Demonstration},
      {"today-engine", &EngineUnavailable}};
  // Kept out of the table because it has no fixture to run. Names are matched exactly, and one
  // found nowhere gives nullptr, which leaves the window its own source.
  if (state == "today-off") return std::make_shared<FixedLiveSource>(nullptr, false);
  for (const auto& [name, fixture] : kStates)
    if (state == name) return std::make_shared<Source>(fixture, true);
  return nullptr;
}

}  // namespace oskel::settings
