// The projects and sessions the stage and list tabs show, their poses,
// lines and block heights, and the places that stand for them.
#include <algorithm>
#include <limits>

#include "base/text_hash.h"
#include "common/text/ordinal_order.h"
#include "motion/panel/panel_format.h"
#include "motion/panel/panel_plan.h"

namespace oskel::motion {
namespace {

// Saturates instead of wrapping, so a huge total shows as the largest 32-bit number and not as a
// negative one.
std::int32_t clampToInt32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Whole minutes from `since` to `now`, 0 when `since` lies ahead.
std::int32_t minutesSince(std::int64_t since, std::int64_t now) {
  std::int64_t difference = 0;
  // The subtraction overflows only when the two times lie extremely far apart. The order of the
  // two then decides: the largest count when `since` is the earlier one, else 0.
  if (__builtin_sub_overflow(now, since, &difference))
    return now > since ? std::numeric_limits<std::int32_t>::max() : 0;
  // Milliseconds to whole minutes, cut: 119 999 gives 1.
  return difference < 0 ? 0 : clampToInt32(difference / 60000);
}

}  // namespace

// Groups the agents under their projects, in the order the projects have in the input. A project
// without agents is left out, and so is an agent whose project is not listed. The result is built
// on the first call and then reused. It holds pointers to the input's agents and projects, so
// these must stay alive and in place while the builder is in use.
const std::vector<PanelPlan::Builder::Project>& PanelPlan::Builder::Cast() {
  if (cast_) return *cast_;
  cast_.emplace();
  base::TextMap<std::vector<const PanelAgent*>> byProject;
  for (const PanelAgent& agent : input_.AgentItems()) {
    auto found = byProject.find(std::string_view(agent.ProjectId));
    if (found == byProject.end())
      found = byProject.emplace(agent.ProjectId, std::vector<const PanelAgent*>{}).first;
    found->second.push_back(&agent);
  }
  for (const PanelProject& p : input_.ProjectItems()) {
    auto found = byProject.find(std::string_view(p.Id));
    if (found == byProject.end() || found->second.empty()) continue;
    Project project;
    project.P = &p;
    project.Agents = found->second;
    // Ordering by Id makes the choice of Recent below, and the rows counted in BlockHeight,
    // independent of the order in which agents arrive.
    std::stable_sort(project.Agents.begin(), project.Agents.end(),
                     [](const PanelAgent* a, const PanelAgent* b) {
                       return common::compareOrdinal(a->Id, b->Id) < 0;
                     });
    std::int64_t helpers = 0;
    bool allSilent = true;
    std::optional<std::int64_t> lastSilent;
    for (const PanelAgent* agent : project.Agents) {
      // Recent ends up as the agent with the latest activity. The strict comparison keeps the
      // lower Id on a tie, and an agent without an activity time stays only if none of the others
      // has one.
      if (project.Recent == nullptr ||
          (agent->LastActivityAt && (!project.Recent->LastActivityAt ||
                                     *agent->LastActivityAt > *project.Recent->LastActivityAt)))
        project.Recent = agent;
      if (agent->StartedAt && (!project.Start || *agent->StartedAt < *project.Start))
        project.Start = agent->StartedAt;
      helpers += agent->Helpers;
      // A project is silent only when all its agents are, and its silence starts when the last of
      // them went quiet. Two agents silent since minute 10 and minute 25 give 15 minutes at minute
      // 40.
      if (!agent->SilentSince)
        allSilent = false;
      else if (!lastSilent || *agent->SilentSince > *lastSilent)
        lastSilent = agent->SilentSince;
    }
    project.Helpers = clampToInt32(helpers);
    project.Silent = allSilent;
    // When allSilent holds, lastSilent has a value: the project has at least one agent, and each
    // silent agent passes through the branch that can set it.
    project.Minutes = allSilent ? minutesSince(*lastSilent, input_.Now) : 0;
    cast_->push_back(std::move(project));
  }
  return *cast_;
}

// Lists one session per agent, project by project in Cast's order, together with the helpers to
// draw beneath it. Like Cast, it is built once and points into the input.
const std::vector<PanelPlan::Builder::Session>& PanelPlan::Builder::Members() {
  if (members_) return *members_;
  members_.emplace();
  if (Asleep()) return *members_;
  // The ids of all agents are gathered before any session is made, so a helper that is also an
  // agent in its own right is dropped below, even when that agent belongs to a later project.
  base::TextSet agentIds;
  for (const PanelAgent& agent : input_.AgentItems()) agentIds.insert(agent.Id);
  for (const Project& project : Cast()) {
    // A copy is sorted, because Cast's own list must keep its order by Id.
    std::vector<const PanelAgent*> agents = project.Agents;
    std::stable_sort(agents.begin(), agents.end(), [](const PanelAgent* a, const PanelAgent* b) {
      if (a->StartedAt != b->StartedAt) return startsBefore(a->StartedAt, b->StartedAt);
      return common::compareOrdinal(a->Id, b->Id) < 0;
    });
    for (std::size_t i = 0; i < agents.size(); ++i) {
      Session session;
      session.P = project.P;
      session.Key = agents[i]->Id;
      session.Agent = agents[i];
      session.TeamFirst = i == 0;
      for (const PanelHelper& helper : agents[i]->CalledItems()) {
        if (agentIds.contains(std::string_view(helper.Id))) continue;
        // A helper stamped later than now has not begun and is left out; one without a start time
        // is kept.
        if (helper.StartedAt && *helper.StartedAt > input_.Now) continue;
        session.Helpers.push_back(&helper);
      }
      std::stable_sort(session.Helpers.begin(), session.Helpers.end(),
                       [](const PanelHelper* a, const PanelHelper* b) {
                         return common::compareOrdinal(a->Id, b->Id) < 0;
                       });
      members_->push_back(std::move(session));
    }
  }
  return *members_;
}

// A pending admission counts as being awake even before the first agent is there.
bool PanelPlan::Builder::Asleep() const {
  return input_.AgentItems().empty() && !input_.PendingAdmission;
}

bool PanelPlan::Builder::ShowsEmpty() {
  // Listed projects are not enough: with nothing running and nothing waiting the panel still shows
  // as empty. The sum is formed in 64 bits.
  return Cast().empty() || static_cast<std::int64_t>(input_.Running) + input_.Waiting == 0;
}

std::string PanelPlan::Builder::EmptyLine() const {
  // A pending admission takes the whole line, so the waiting count is not shown with it.
  if (input_.PendingAdmission) return T("panel.arriving");
  std::string line = T("panel.nothingRunning");
  if (input_.Waiting > 0) line += " · " + texts_.Waiting(input_.Waiting);
  return line;
}

RigState PanelPlan::Builder::StateOf(const Project& project) const {
  if (Asleep()) return RigState::Asleep;
  // Silence outranks the last known activity, which may be long out of date.
  if (project.Silent) return RigState::Dizzy;
  return PanelFormat::State(project.Recent ? project.Recent->Activity : std::nullopt);
}

RigState PanelPlan::Builder::StateOf(const Session& session) const {
  if (session.Agent == nullptr) return RigState::Asleep;
  if (session.Silent()) return RigState::Dizzy;
  RigState state = PanelFormat::State(session.Agent->Activity);
  // PanelFormat::State gives Idle for searching, fetching, waiting and no activity. A session that
  // is not marked as waiting is still at work, so Idle becomes Think here; the project overload
  // keeps Idle.
  return state != RigState::Idle || session.Agent->Waiting ? state : RigState::Think;
}

std::string PanelPlan::Builder::Doing(const Project& project) const {
  if (project.Silent) return texts_.NoOutput(project.Minutes);
  if (project.Recent == nullptr) return {};
  return PanelFormat::Operation(project.Recent->Activity, project.Recent->Object, texts_);
}

std::string PanelPlan::Builder::Doing(const Session& session) const {
  if (session.Agent == nullptr) return {};
  if (session.Silent())
    return texts_.NoOutput(minutesSince(*session.Agent->SilentSince, input_.Now));
  return PanelFormat::Operation(session.Agent->Activity, session.Agent->Object, texts_);
}

std::string PanelPlan::Builder::Elapsed(const Session& session) const {
  if (session.Agent == nullptr) return {};
  return PanelFormat::Elapsed(session.Agent->StartedAt, input_.Now, texts_);
}

double PanelPlan::Builder::AgentHeight(const PanelAgent& agent) {
  // A row is taller when a task text has to fit in it.
  return agent.Task && !agent.Task->empty() ? 30 : 22;
}

// A lone agent needs no list. Otherwise there is a heading of 26, at most four agent rows, and 18
// more from the fifth agent on: five agents without tasks take 26 + 4 × 22 + 18 = 132.
double PanelPlan::Builder::BlockHeight(const Project& project) {
  if (project.Agents.size() <= 1) return 36;
  double height = 26;
  for (std::size_t i = 0; i < project.Agents.size() && i < 4; ++i)
    height += AgentHeight(*project.Agents[i]);
  return project.Agents.size() >= 5 ? height + 18 : height;
}

double PanelPlan::Builder::BlockHeight(const Session& session) {
  double helpers = static_cast<double>(std::min<std::size_t>(session.Helpers.size(), 4));
  // The first session of a project carries 20 extra. With five helpers it takes 36 + 20 + 88 + 18
  // = 162.
  return 36 + (session.TeamFirst ? 20 : 0) + 22 * helpers + (session.Helpers.size() > 4 ? 18 : 0);
}

void PanelPlan::Builder::Dot(Vec centre, const std::optional<std::string>& client) {
  Block(centre.X - 3, centre.Y - 3, 6, 6, PanelFormat::Provider(client, std::nullopt), 0.92, 3);
}

void PanelPlan::Builder::Character(const Project& project, Vec centre, double size, bool animates,
                                   std::optional<RigState> state) {
  // Without an ordinal no character can be placed, so a dot in the client's colour stands in.
  if (!project.P->Ordinal) {
    Dot(centre, project.Recent ? std::optional<std::string>(project.Recent->Client) : std::nullopt);
    return;
  }
  PanelPlace place;
  place.Key = project.P->Id;
  place.ProjectId = project.P->Id;
  place.Ordinal = project.P->Ordinal;
  // A state given by the caller wins over the one derived from the project.
  place.State = state ? *state : StateOf(project);
  place.Centre = centre;
  place.Size = size;
  place.Animates = animates;
  place.Lead = true;
  places_.push_back(std::move(place));
}

void PanelPlan::Builder::Helper(const Project& project, int number, Vec centre, double size) {
  if (!project.P->Ordinal) return;
  PanelPlace place;
  // The number keeps the keys of a project's helpers apart from each other and from the lead,
  // whose key is the bare Id.
  place.Key = project.P->Id + "#" + std::to_string(number);
  place.ProjectId = project.P->Id;
  place.Ordinal = project.P->Ordinal;
  place.Centre = centre;
  place.Size = size;
  place.Helper = true;
  place.Lead = true;
  places_.push_back(std::move(place));
}

void PanelPlan::Builder::Character(const Session& session, Vec centre, double size, bool animates) {
  // The face is looked up only for a project with an ordinal. If either is missing, the session
  // falls back to the dot.
  const PanelFace* face = session.P->Ordinal ? input_.FaceOf(session.Key) : nullptr;
  if (face == nullptr) {
    Dot(centre, session.Agent ? std::optional<std::string>(session.Agent->Client) : std::nullopt);
    return;
  }
  PanelPlace place;
  place.Key = session.Key;
  place.ProjectId = session.P->Id;
  place.Ordinal = session.P->Ordinal;
  place.State = StateOf(session);
  place.Centre = centre;
  place.Size = size;
  place.Animates = animates;
  place.Lead = true;
  place.Drawing = face->Drawing;
  place.Agent = session.Key;
  place.Seed = face->Seed;
  places_.push_back(std::move(place));
}

void PanelPlan::Builder::Helper(const Session& session, const PanelHelper& helper, Vec centre,
                                double size) {
  const PanelFace* face = session.P->Ordinal ? input_.FaceOf(helper.Id) : nullptr;
  // Unlike a session, a helper without a face leaves no dot behind.
  if (face == nullptr) return;
  PanelPlace place;
  // The helper's own Id can serve as the key because Members has already dropped helpers that
  // share an Id with an agent.
  place.Key = helper.Id;
  place.ProjectId = session.P->Id;
  place.Ordinal = session.P->Ordinal;
  place.Centre = centre;
  place.Size = size;
  place.Helper = true;
  place.Lead = true;
  place.Drawing = face->Drawing;
  place.Agent = helper.Id;
  place.Seed = face->Seed;
  places_.push_back(std::move(place));
}

}  // namespace oskel::motion
