/*
 * Ties one supervised engine to the agent ledger and to the island's listeners. Frames go from the
 * supervisor straight to the ledger, while statuses and island updates come through the link and
 * are passed on to the added handlers. The constructor wires the callbacks, and Start notes the
 * current version before it launches the supervisor, so that OnIsland can tell newer updates from
 * repeats. The callbacks hold a bare pointer to this object, so Dispose detaches and stops the
 * supervisor before the members go away.
 */
#include "island/stage/island_engine.h"

#include <algorithm>
#include <map>

#include "common/install/install_platform.h"

namespace oskel::island {

common::EngineOptions IslandEngine::Options(const std::string& stateRoot, bool overridden,
                                            const std::vector<std::string>& arguments,
                                            std::optional<std::string> enginePath,
                                            std::optional<std::string> baseFolder) {
  common::EngineOptions o;
  o.EnginePath = std::move(enginePath);
  o.BaseDirectory = baseFolder ? *baseFolder : common::InstallPlatform::ProgramFolder();
  o.Arguments = arguments;
  o.StateFolder.reset();  // the record of seen agents stays in memory
  o.PassStateFolder = overridden;
  // An inherited state root never reaches the engine unless this run set it.
  o.Environment = {{common::EngineOptions::kStateRootVariable,
                    overridden ? std::optional<std::string>(stateRoot) : std::nullopt}};
  return o;
}

IslandEngine::IslandEngine(std::string stateRoot, bool overridden, common::AgentsLedger& ledger,
                           Post post, LogLine log,
                           std::optional<std::vector<std::string>> arguments,
                           std::optional<std::string> enginePath,
                           std::optional<std::string> baseFolder)
    : ledger_(ledger), log_(std::move(log)) {
  // Only a missing list selects the default; an empty one given by the caller stays empty. The
  // copy is kept because Describe prints it later.
  arguments_ = arguments ? *arguments : std::vector<std::string>{"--frames"};
  auto options =
      Options(stateRoot, overridden, arguments_, std::move(enginePath), std::move(baseFolder));
  options.LogLine = [this](const std::string& line) { log_("engine: " + line); };
  options.ErrorLine = [this](const std::string& line) { OnErrorLine(line); };
  // The options are moved away here, so both line callbacks have to be set before this point.
  link_ = std::make_unique<common::EngineLink>(std::move(options), std::move(post));
  frameToken_ = link_->Supervisor().AddFrameReceived(
      [this](std::int32_t, const common::Frame& f) { OnFrame(f); });
  link_->AddStatusChanged([this](const common::EngineStatus& s) { OnStatus(s); });
  link_->AddIslandChanged([this](const common::IslandUpdate& u) { OnIsland(u); });
}

IslandEngine::~IslandEngine() {
  Dispose();
}

void IslandEngine::Start() {
  // Read before the supervisor starts: read afterwards, it could already include the first update,
  // which OnIsland would then drop as old.
  lastVersion_ = link_->Island().Version;
  link_->Supervisor().Start();
}

void IslandEngine::OnErrorLine(const std::string& line) {
  // Searching from position 0 makes this a prefix test, so a line with the mark further in is
  // ignored. A later match replaces the earlier one.
  if (line.rfind("OSKEL_ENGINE_SELF", 0) != 0) return;
  std::lock_guard<std::mutex> g(selfLock_);
  self_ = line;
}

std::optional<std::string> IslandEngine::SelfReport() const {
  std::lock_guard<std::mutex> g(selfLock_);
  return self_;
}

// Gives the ledger one pair for each member, not for each client: three members of one client make
// three pairs. A frame without teams is still observed, with an empty list.
void IslandEngine::OnFrame(const common::Frame& frame) {
  std::vector<std::pair<std::string, bool>> pairs;
  for (const auto& team : frame.TeamItems())
    for (const auto& m : team.MemberItems())
      pairs.emplace_back(m.Client, m.State == common::MemberState::Working);
  ledger_.Observe(pairs, frame.At, true);
}

// Stopped puts the ledger to rest but leaves its engine mark alone; Unavailable and TooNew do
// both, and Running takes the mark away. Other states leave the ledger as it was, so a mark lasts
// through a restart until the engine runs. The ledger changes first, so handlers that read it find
// the new state.
void IslandEngine::OnStatus(const common::EngineStatus& status) {
  using S = common::EngineState;
  if (status.State == S::Stopped || status.State == S::Unavailable || status.State == S::TooNew)
    ledger_.Rest(true);
  if (status.State == S::Unavailable || status.State == S::TooNew)
    ledger_.SetEngine(true, true);
  else if (status.State == S::Running)
    ledger_.SetEngine(false, true);
  for (auto& h : statusChanged_) h(status);
}

std::string IslandEngine::EventKinds(const common::IslandUpdate& update) {
  // Indexed by the event variant's index(), so the names must keep the order of its alternatives,
  // and a new alternative needs a name here.
  static const char* names[] = {"TeamArrived", "TeamFinished", "TeamLeft",     "MemberJoined",
                                "MemberEnded", "BadgeChanged", "OrderChanged", "CountsChanged"};
  if (update.Events.empty()) return "none";
  // A searched vector keeps first appearances in order, which a map sorted by kind would not:
  // joined, badge, joined gives "MemberJoined x2, BadgeChanged".
  std::vector<std::pair<std::size_t, int>> groups;  // kind, count, in order of first appearance
  for (const auto& e : update.Events) {
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const auto& g) { return g.first == e.index(); });
    if (it == groups.end())
      groups.emplace_back(e.index(), 1);
    else
      ++it->second;
  }
  std::string out;
  for (const auto& [kind, count] : groups) {
    if (!out.empty()) out += ", ";
    out += names[kind];
    if (count > 1) out += " x" + std::to_string(count);
  }
  return out;
}

void IslandEngine::OnIsland(const common::IslandUpdate& update) {
  // After version 1, a second version 1 is dropped without being logged, counted or raised, while
  // version 2 passes even if it has no events.
  if (update.State.Version <= lastVersion_) return;
  lastVersion_ = update.State.Version;
  ++updates_;
  log_("island: " + std::string(common::toString(update.Kind)) + " v" +
       std::to_string(update.State.Version) + ", " +
       std::to_string(update.State.TeamItems().size()) + " teams, " +
       std::to_string(update.Events.size()) + " events (" + EventKinds(update) + ")");
  for (auto& h : islandChanged_) h(update);
}

std::string IslandEngine::Describe() const {
  // One copy, so that the version, team count and run printed below belong to the same island.
  auto island = link_->Island();
  std::string args;
  for (const auto& a : arguments_) args += (args.empty() ? "" : " ") + a;
  std::string s = common::toString(link_->Supervisor().Status()) + "; island v" +
                  std::to_string(island.Version) + ": " +
                  std::to_string(island.TeamItems().size()) + " teams, run " +
                  std::to_string(island.Run) + "; " + std::to_string(updates_) +
                  " updates to the island; arguments " + args;
  if (auto self = SelfReport()) s += "; " + *self;
  return s;
}

// May be called more than once: the destructor calls it again after an explicit call. The link
// itself is kept, so Describe still works afterwards.
void IslandEngine::Dispose() {
  if (disposed_) return;
  disposed_ = true;
  link_->Supervisor().RemoveFrameReceived(frameToken_);
  link_->Supervisor().Dispose();
}

}  // namespace oskel::island
