/*
 * Plays a demonstration on the island from an engine of its own, and turns typed words or recorded
 * files into scripts and updates for the stage. The demonstration's engine link feeds updates
 * through a renaming step that swaps team names, prefixes ids and clears titles before the
 * registered handlers see them, while status changes decide when the scene has ended. One flag,
 * set by the first ending or by disposal, silences both paths. The debug helpers build or look up
 * scripts, and the player sets one timer per step to feed updates, pointing and clicks to a stage.
 * The stage and queue are held by reference, so they must outlive the player.
 */
#include "island/stage/island_demo.h"

#include <algorithm>
#include <filesystem>

#include "base/lowercase.h"
#include "base/utf8.h"
#include "common/install/install_platform.h"
#include "common/state/state_root.h"
#include "common/text/text_accessors.h"
#include "island/stage/island_engine.h"
#include "motion/scripts/frame_script.h"
#include "motion/scripts/scenarios.h"
#include "motion/vocabulary/geometry.h"

namespace oskel::island {
namespace {

// Put before each team id by Rename: "t1" becomes "demo:t1", in the state and in events alike.
const char* kPrefix = "demo:";

common::MemberList Untitled(const common::Team& team) {
  std::vector<common::Member> members = team.MemberItems();
  for (auto& m : members) m.Title.reset();
  return common::makeMemberList(std::move(members));
}

}  // namespace

// ----- DemoNames -----

DemoNames DemoNames::For(common::Language language) {
  return DemoNames([language](int n) { return common::IslandText(language).DemoTeam(n); });
}

// A name's number is how many ids are already known plus one, so the first id asks the namer for 1
// and the second for 2. A repeated id gets its stored name and uses up no number.
std::string DemoNames::Of(const std::string& teamId) {
  if (auto it = names_.find(teamId); it != names_.end()) return it->second;
  std::string name = namer_(static_cast<int>(names_.size()) + 1);
  names_[teamId] = name;
  return name;
}

// The name is derived from the state root, so callers that pass the same root ask for the same
// event.
common::SystemExpected<common::NamedEvent> DemonstrationSignal::Announce(
    const std::string& stateRoot) {
  return common::NamedEvent::Create(
      common::StateRoot::InstanceName(stateRoot, "demonstration.playing"),
      common::EventReset::Manual, false);
}

// ----- IslandDemo -----

common::EngineOptions IslandDemo::Options(const std::string& stateRoot, bool overridden,
                                          const std::vector<std::string>& arguments,
                                          std::optional<std::string> enginePath,
                                          std::optional<std::string> baseFolder) {
  auto o = IslandEngine::Options(stateRoot, overridden, arguments, std::move(enginePath),
                                 std::move(baseFolder));
  // These settings come after IslandEngine::Options has filled the rest, so they win over what it
  // chose.
  o.MaxFailures = 1;
  o.RetryUnavailable = false;
  o.RetryAfter = common::Millis{0};
  o.OnePass = true;
  return o;
}

IslandDemo::IslandDemo(const std::string& stateRoot, bool overridden, DemoNames::Namer namer,
                       Post post, LogLine log, std::optional<std::vector<std::string>> arguments,
                       std::optional<std::string> enginePath, std::optional<std::string> baseFolder)
    : names_(std::move(namer)) {
  // The default scenario stands in when no arguments are given at all; an empty list is passed on
  // as it is.
  auto args = arguments ? *arguments : std::vector<std::string>{"--scenario", "demo"};
  auto options = Options(stateRoot, overridden, args, std::move(enginePath), std::move(baseFolder));
  options.LogLine = [log](const std::string& line) { log("demonstration engine: " + line); };
  link_ = std::make_unique<common::EngineLink>(std::move(options), std::move(post));
  // Both handlers capture this object and are attached before Start, so no early update or status
  // is missed.
  link_->AddIslandChanged([this](const common::IslandUpdate& u) { OnIsland(u); });
  link_->AddStatusChanged([this](const common::EngineStatus& s) { OnStatus(s); });
}

IslandDemo::~IslandDemo() {
  Dispose();
}

// Separate from construction so that listeners can be added first: OnIsland drops an update that
// nobody listens to.
void IslandDemo::Start() {
  link_->Supervisor().Start();
}

void IslandDemo::Dispose() {
  // Set before the supervisor is stopped, so a status reported while it stops is not announced as
  // an ending. The destructor comes here again after an explicit Dispose, so this must bear being
  // run twice.
  ended_flag_ = true;
  link_->Supervisor().Dispose();
}

void IslandDemo::OnIsland(const common::IslandUpdate& update) {
  // Returning before Rename also means an unheard update hands out no names.
  if (ended_flag_ || changed_.empty()) return;
  auto renamed = Rename(update, names_);
  for (auto& h : changed_) h(renamed);
}

void IslandDemo::OnStatus(const common::EngineStatus& status) {
  if (ended_flag_) return;
  // Starting decides nothing and Running records that the scene played. Whatever other state
  // follows ends the demonstration, and played_ picks between "is over" and "could not play".
  if (status.State == common::EngineState::Starting) return;
  if (status.State == common::EngineState::Running) {
    played_ = true;
    return;
  }
  if (played_)
    End("the scene is over");
  else
    End("the scene could not play (" + std::string(common::toString(status.State)) +
        (status.Detail && !status.Detail->empty() ? ": " + *status.Detail : std::string()) + ")");
}

void IslandDemo::End(const std::string& reason) {
  if (ended_flag_) return;
  // Set before the handlers run, so a handler that causes another status or calls Dispose cannot
  // announce a second ending.
  ended_flag_ = true;
  for (auto& h : ended_) h(reason);
}

// Sets the time and kind alone, leaving the state otherwise at its defaults and the event list
// empty.
common::IslandUpdate IslandDemo::Clearing(std::int64_t at) {
  common::IslandUpdate u;
  u.State.At = at;
  u.Kind = common::UpdateKind::Change;
  return u;
}

common::IslandUpdate IslandDemo::Rename(const common::IslandUpdate& update, DemoNames& names) {
  // Names are handed out here, before the state is converted, so numbering follows events first
  // and state order second. If x arrives in an event while the state lists y then x, x is number 1
  // and y is number 2.
  for (const auto& e : update.Events) {
    if (const auto* a = std::get_if<common::TeamArrived>(&e))
      names.Of(a->Team.Id);
    else if (const auto* f = std::get_if<common::TeamFinished>(&e))
      names.Of(f->Team.Id);
    else if (const auto* l = std::get_if<common::TeamLeft>(&e))
      names.Of(l->Team.Id);
  }
  for (const auto& t : update.State.TeamItems()) names.Of(t.Id);
  auto team = [&](const common::Team& t) {
    common::Team c = t;
    c.Id = kPrefix + t.Id;
    c.Name = names.Of(t.Id);
    c.Alias.reset();
    c.Members = Untitled(t);
    return c;
  };
  auto member = [](common::Member m) {
    m.Title.reset();
    return m;
  };
  common::IslandUpdate out;
  // Copies the whole state first, so that fields other than the teams come through unchanged.
  out.State = update.State;
  std::vector<common::Team> teams;
  for (const auto& t : update.State.TeamItems()) teams.push_back(team(t));
  out.State.Teams = common::makeTeamList(std::move(teams));
  for (const auto& e : update.Events) {
    std::visit(
        [&](const auto& ev) {
          using T = std::decay_t<decltype(ev)>;
          // Works on a copy because the event is const; event types not named below pass through
          // as they are.
          T c = ev;
          if constexpr (std::is_same_v<T, common::TeamArrived> ||
                        std::is_same_v<T, common::TeamLeft>) {
            c.Team = team(ev.Team);
          } else if constexpr (std::is_same_v<T, common::TeamFinished>) {
            // Handled apart from the other team events because this one carries a title of its own
            // to clear.
            c.Team = team(ev.Team);
            c.Title.reset();
          } else if constexpr (std::is_same_v<T, common::MemberJoined> ||
                               std::is_same_v<T, common::MemberEnded>) {
            c.TeamId = kPrefix + ev.TeamId;
            c.Member = member(ev.Member);
          } else if constexpr (std::is_same_v<T, common::BadgeChanged>) {
            // Ids in events need the same prefix as the state's teams, or they would match none of
            // them.
            c.TeamId = kPrefix + ev.TeamId;
          } else if constexpr (std::is_same_v<T, common::OrderChanged>) {
            for (auto& id : c.TeamIds) id = kPrefix + id;
          }
          out.Events.push_back(c);
        },
        e);
  }
  // An Initial update goes out as a Change; other kinds are kept.
  out.Kind = update.Kind == common::UpdateKind::Initial ? common::UpdateKind::Change : update.Kind;
  return out;
}

// ----- DebugInput -----

const std::vector<std::string>& DebugInput::Acceptance() {
  static const std::vector<std::string> names{"arrival", "plus-one", "finish-with-speech",
                                              "hover-with-bubble", "full-island"};
  return names;
}

// Case and surrounding space are ignored, so " Editing " gives "editing". An unknown word gives
// nothing, and Cast then adds no activity to that team.
std::optional<std::string> DebugInput::ActivityOf(const std::string& word) {
  std::string w = base::asciiLowercased(base::trimWhitespaceAndNewlines(word));
  if (w == "run" || w == "command") return "command";
  if (w == "edit" || w == "editing") return "editing";
  if (w == "read" || w == "reading") return "reading";
  if (w == "fetch") return "fetch";
  if (w == "think" || w == "thinking") return "thinking";
  if (w == "search") return "search";
  return std::nullopt;
}

std::optional<rig::CharacterState> DebugInput::WorkingState(
    const std::vector<std::string>& states) {
  // The first word that parses wins: "sleeping", "working" gives Think, since the first is no
  // state.
  for (const auto& w : states)
    if (auto s = CastRules::ParseState(w)) return s;
  return std::nullopt;
}

std::string DebugInput::CastTeam(int index) {
  return "t-" + std::to_string(index);
}

common::IslandUpdate DebugInput::Cast(int count, const std::vector<std::string>& states) {
  motion::FrameScript script;
  std::string line;
  // A count of zero or less still builds one team.
  for (int i = 0; i < std::max(1, count); ++i) {
    std::string key = std::to_string(i);
    script.Add({key, "Team " + std::to_string(i + 1), std::nullopt, i, std::nullopt});
    std::string token = key + ":1";
    // The words repeat over the teams, and the empty check keeps the modulo from dividing by zero.
    // Three teams with "run" and "edit" give "0:1@command 1:1@editing 2:1@command".
    if (!states.empty())
      if (auto a = ActivityOf(states[static_cast<std::size_t>(i) % states.size()]))
        token += "@" + *a;
    line += (line.empty() ? "" : " ") + token;
  }
  script.Frame(0, line);
  auto built = script.Build("debug cast", motion::StageSettings{}, 1);
  for (const auto& step : built.Steps)
    if (const auto* u = std::get_if<motion::UpdateStep>(&step)) return u->Update;
  return {};
}

std::vector<std::string> DebugInput::SceneNames() {
  std::vector<std::string> names;
  for (const auto& [name, script] : motion::Scenarios::All()) names.push_back(name);
  // Added by hand because Scene builds this one itself, outside the list of scenarios.
  names.push_back("hire-arrival");
  return names;
}

namespace {

// Three sample teams wearing Gradient; at 0.6 s Gradient II is hired and worn.
motion::Script HireArrival() {
  motion::FrameScript script;
  script.Add({"a", "garden-journal", "Clover", 3, std::nullopt});
  script.Add({"b", "pocket-weather", "Milo", 1, std::nullopt});
  script.Add({"c", "tiny-synth", "Pip", 5, std::nullopt});
  script.Frame(0, "a:1 b:2 c:1");
  motion::StageSettings wearing;
  wearing.Pack = motion::PackInfo::Default();
  motion::StageSettings hired = wearing;
  hired.Pack = motion::PackInfo::Scripted();
  // Both steps fall at 0.6 s, so their order here matters: the player's stable sort keeps the hire
  // ahead of the new settings.
  script.Steps.push_back(motion::HireStep{0.6, "gradient2"});
  script.Steps.push_back(motion::ConfigureStep{0.6, hired});
  script.ProbeTimes = {0.7, 0.9, 1.2, 1.6};
  return script.Build("hire: the hired pack's team arrives (Gradient to Gradient II)", wearing, 3);
}

}  // namespace

std::optional<motion::Script> DebugInput::Scene(const std::string& name,
                                                common::Language language) {
  std::string lower = base::asciiLowercased(name);
  if (lower == "hire-arrival") return HireArrival();
  // The suffix is six characters long, so a bare ".jsonl" is not taken for a file. The file is
  // opened by the name as typed, since paths may be case-sensitive. One that does not exist falls
  // through to the scenario names.
  if (lower.size() > 6 && lower.ends_with(".jsonl")) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(name, ec)) {
      motion::StageSettings settings;
      settings.Language = language;
      auto frames = motion::Script::ReadSample(name);
      auto script = motion::Script::FromFrames(
          "the demonstration's scene (" + std::filesystem::path(name).filename().string() + ")",
          "engine frames from a file, renamed as IslandDemo does", frames, settings, 4);
      // One set of names serves all steps, so a team keeps its name throughout the script.
      auto names = DemoNames::For(language);
      for (auto& step : script.Steps)
        if (auto* u = std::get_if<motion::UpdateStep>(&step))
          u->Update = IslandDemo::Rename(u->Update, names);
      return script;
    }
  }
  for (auto& [n, script] : motion::Scenarios::All())
    if (base::asciiLowercased(n) == lower) return script;
  return std::nullopt;
}

// ----- ScriptPlayer -----

ScriptPlayer::ScriptPlayer(IslandStage& stage, common::DispatcherQueue& queue,
                           motion::Script script, LogLine log)
    : stage_(stage), queue_(queue), script_(std::move(script)), log_(std::move(log)) {}

ScriptPlayer::~ScriptPlayer() {
  Dispose();
}

void ScriptPlayer::Start(double delay) {
  log_("play: '" + script_.Name + "', " + std::to_string(script_.Steps.size()) + " inputs over " +
       motion::formatTwoDecimals(script_.Duration) + " s, starting in " +
       motion::formatTwoDecimals(delay) + " s");
  const auto& from = script_.Settings;
  // Starts from the stage's current settings and replaces the listed fields, so the others, the
  // pack among them, stay as the stage has them.
  stage_.Configure([&](const motion::StageSettings& s) {
    auto copy = s;
    copy.Names = from.Names;
    copy.Moments = from.Moments;
    copy.ReduceMotion = from.ReduceMotion;
    copy.Arrangement = from.Arrangement;
    copy.Language = from.Language;
    copy.WorkingState = from.WorkingState;
    copy.Measure = IslandStage::MeasureFor(from.Language);
    return copy;
  });
  // These pointers reach into script_.Steps and are kept by the timers, so the steps must not be
  // changed while timers are pending. The stable sort keeps steps of equal time in their written
  // order.
  std::vector<const motion::Step*> steps;
  for (const auto& s : script_.Steps) steps.push_back(&s);
  std::stable_sort(steps.begin(), steps.end(),
                   [](auto* a, auto* b) { return motion::TimeOf(*a) < motion::TimeOf(*b); });
  for (const auto* step : steps) {
    auto timer = queue_.CreateTimer();
    timer->SetRepeating(false);
    // Step times count from the end of the delay: with a delay of 1 s, a step at 0.6 s fires 1.6 s
    // after Start.
    timer->SetInterval(delay + motion::TimeOf(*step));
    // The tick belongs to the timer, so holding a strong pointer in it would form a cycle and keep
    // the timer alive.
    std::weak_ptr<common::DispatcherQueueTimer> weak = timer;
    timer->SetTick([this, step, weak] {
      if (auto t = weak.lock()) t->Stop();
      if (const auto* u = std::get_if<motion::UpdateStep>(step))
        stage_.Apply(u->Update);
      else if (const auto* p = std::get_if<motion::PointStep>(step))
        stage_.Point(p->Target);
      else if (const auto* c = std::get_if<motion::ClickStep>(step)) {
        stage_.Stage().Click(c->Target, stage_.Now());
        stage_.Tick();
      }
    });
    timer->Start();
    timers_.push_back(timer);
  }
}

void ScriptPlayer::Dispose() {
  // The ticks use this player and its steps, so the timers must be stopped before either goes
  // away.
  for (auto& t : timers_) t->Stop();
  timers_.clear();
}

}  // namespace oskel::island
