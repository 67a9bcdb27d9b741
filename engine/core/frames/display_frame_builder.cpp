#include "engine/core/frames/display_frame_builder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "base/crypto.h"
#include "engine/core/frames/display_format.h"
#include "engine/core/store/fleet_adapter.h"

namespace oskel::engine {
namespace {

// Milliseconds since 1970, rounded to the nearest, halves away from zero.
std::int64_t millis(Instant t) {
  double ms = std::round(t.unixSeconds() * 1000.0);
  if (!std::isfinite(ms)) return 0;
  if (ms >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

std::optional<DisplayMember::Activity> activityOf(OperationKind kind) {
  using A = DisplayMember::Activity;
  switch (kind) {
    case OperationKind::thinking: return A::thinking;
    case OperationKind::reading: return A::reading;
    case OperationKind::editing: return A::editing;
    case OperationKind::command: return A::command;
    case OperationKind::search: return A::search;
    case OperationKind::fetch: return A::fetch;
    case OperationKind::waiting: return std::nullopt;
  }
  return std::nullopt;
}

bool sameProcess(const ProcessGeneration& a, const ProcessGeneration& b) {
  return a.pid == b.pid && a.startedAt == b.startedAt;
}

bool chainHas(const std::vector<ProcessGeneration>& chain, const ProcessGeneration& p) {
  return std::any_of(chain.begin(), chain.end(), [&](const ProcessGeneration& q) { return sameProcess(p, q); });
}

}  // namespace

// ---- caches ---------------------------------------------------------------------

const std::string& DisplayFrameBuilder::OpaqueCache::get(std::string_view prefix, std::string_view value) {
  key_.assign(prefix);
  key_ += value;
  if (auto it = current_.find(key_); it != current_.end()) return it->second;
  if (auto it = previous_.find(key_); it != previous_.end()) {
    return current_.emplace(key_, std::move(it->second)).first->second;
  }
  // The prefix and the first 12 bytes of the SHA-256 of the value, in hex.
  base::Sha256Digest digest = base::sha256(value);
  std::string id(prefix);
  id += base::hexLower(digest.data(), 12);
  return current_.emplace(key_, std::move(id)).first->second;
}

void DisplayFrameBuilder::OpaqueCache::endBuild() {
  previous_ = std::move(current_);
  current_.clear();
}

std::optional<std::string> DisplayFrameBuilder::TitleCache::taskLine(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  if (auto it = current_.find(*text); it != current_.end()) return it->second;
  std::optional<std::string> line;
  if (auto it = previous_.find(*text); it != previous_.end()) {
    line = it->second;
  } else {
    line = DisplayFormat::taskLine(text);
  }
  current_.emplace(*text, line);
  return line;
}

void DisplayFrameBuilder::TitleCache::endBuild() {
  previous_ = std::move(current_);
  current_.clear();
}

// ---- construction and emission ------------------------------------------------------

DisplayFrameBuilder::DisplayFrameBuilder(std::shared_ptr<ProjectRegistry> registry,
                                         ProjectIdentityEnvironment environment, const FleetCalendar& calendar)
    : registry_(std::move(registry)), environment_(std::move(environment)), calendar_(calendar) {}

std::optional<DisplayFrame> DisplayFrameBuilder::next(const PanelSnapshot& from) {
  std::vector<DisplayTeam> teams;
  DisplayCounts counts;
  build(from, teams, counts);

  bool changed = !(lastContent_ && *lastContent_ == teams && lastCounts_ && *lastCounts_ == counts);
  Instant capturedAt = from.capturedAt;
  bool write = !lastWritten_ || capturedAt - *lastWritten_ >= heartbeat || capturedAt < *lastWritten_ || changed;
  if (!write) return std::nullopt;

  lastContent_ = teams;
  lastCounts_ = counts;
  lastWritten_ = capturedAt;
  ++seq_;
  return DisplayFrame(seq_, millis(capturedAt), std::move(teams), counts);
}

std::optional<std::string> DisplayFrameBuilder::generic(std::string_view canonicalKey) {
  if (canonicalKey.starts_with("home-v1:")) return "home";
  if (canonicalKey.starts_with("root-v1:")) return "root";
  if (canonicalKey.starts_with("temporary-v1:")) return "temporary";
  if (canonicalKey.starts_with("unknown-v1:")) return "unknown";
  return std::nullopt;
}

// ---- the build pass --------------------------------------------------------------------

struct DisplayFrameBuilder::Build {
  Instant capturedAt;
  std::unordered_map<std::string, const AgentRow*> rowsByRun;
  std::unordered_set<std::string> allRunIDs;
  std::unordered_set<std::string> liveMemberIDs;
  std::unordered_map<const Agent*, const std::string*> nativeIDs;
  std::unordered_map<std::string, const Agent*> agentsByRun;
  std::set<std::string> naturalFinishes;
};

void DisplayFrameBuilder::build(const PanelSnapshot& snapshot, std::vector<DisplayTeam>& teams,
                                DisplayCounts& counts) {
  Build b;
  b.capturedAt = snapshot.capturedAt;

  // Admission and the fleet view.
  // Without a registry, projects are named by their workspace keys alone.
  std::optional<ProjectRegistryProjection> projection;
  if (registry_) {
    projection = registry_->admit(FleetAdapter::projectRequests(snapshot, std::nullopt), snapshot.capturedAt,
                                  std::nullopt);
  }
  FleetSnapshot fleet = FleetAdapter::frameView(snapshot, calendar_, environment_, projection);

  std::unordered_map<std::string, const Project*> projectsByID;
  for (const auto& p : fleet.projects) projectsByID.try_emplace(p.id.rawValue, &p);

  std::map<std::string, std::vector<const Agent*>> groups;
  for (const auto& a : fleet.agents) {
    b.allRunIDs.insert(a.id.rawValue);
    if (a.verification != Verification::current) continue;
    groups[a.projectID.rawValue].push_back(&a);
    b.agentsByRun.try_emplace(a.id.rawValue, &a);
    const std::string& native = opaque_.get("m-", a.id.rawValue);
    b.liveMemberIDs.insert(native);
    b.nativeIDs.emplace(&a, &native);
  }

  auto byRun = [&](const AgentRow& row) { b.rowsByRun[FleetAdapter::runID(row).rawValue] = &row; };
  for (const auto& row : snapshot.rows) byRun(row);
  if (snapshot.needsYou) {
    for (const auto& row : *snapshot.needsYou) byRun(row);
  }

  // Finishes: today's, the natural ones, and those already shown.
  std::set<std::string> todayFinished;
  if (snapshot.finishedToday) {
    for (const auto& task : *snapshot.finishedToday) {
      std::string run = FleetAdapter::runID(task.row).rawValue;
      if (task.displayEndReason() == RunEndReason::finished) b.naturalFinishes.insert(run);
      todayFinished.insert(std::move(run));
    }
  }
  std::erase_if(consumedFinishes_, [&](const std::string& run) { return !todayFinished.contains(run); });
  for (const auto& run : consumedFinishes_) b.naturalFinishes.erase(run);

  std::erase_if(observed_, [&](const auto& entry) { return !groups.contains(entry.first); });
  std::erase_if(inherited_, [&](const auto& entry) { return !b.rowsByRun.contains(entry.first); });

  std::map<std::string, ShownTeam> newShown;
  std::map<std::string, std::map<std::string, std::vector<DisplayHelper>>> departedHelpersByTeam;

  for (const auto& [projectID, agents] : groups) {
    auto project = projectsByID.find(projectID);
    if (project == projectsByID.end()) continue;
    Instant firstSeen = observed_.try_emplace(projectID, snapshot.capturedAt).first->second;
    if (snapshot.capturedAt - firstSeen < admissionDelay) continue;

    std::string teamID = opaque_.get("t-", projectID);
    ShownTeam shownTeam;
    std::vector<DisplayMember> built = members(b, agents, shownTeam.runs, shownTeam.processes);

    auto previous = shown_.find(teamID);
    if (previous != shown_.end()) {
      handOver(built, shownTeam.runs, shownTeam.processes, previous->second, b.naturalFinishes);

      std::unordered_map<std::string, const DisplayMember*> before;
      for (const auto& m : previous->second.team.members) before.try_emplace(m.id, &m);
      for (const auto& m : built) {
        auto prior = before.find(m.id);
        const Agent* agent = nullptr;
        if (auto run = shownTeam.runs.find(m.id); run != shownTeam.runs.end()) {
          if (auto a = b.agentsByRun.find(run->second); a != b.agentsByRun.end()) agent = a->second;
        }
        auto departed = departedHelpers(m, prior == before.end() ? nullptr : prior->second, agent);
        if (!departed.empty()) departedHelpersByTeam[teamID][m.id] = std::move(departed);
      }
    }

    const Project& p = *project->second;
    DisplayTeam& team = shownTeam.team;
    team.id = teamID;
    team.name = p.displayName;
    team.alias = p.alias;
    team.ordinal = p.allocationOrdinal;
    team.seed = p.characterSeed;
    team.generic = generic(p.canonicalKey);
    team.state = DisplayTeam::State::working;
    team.agents = static_cast<std::int64_t>(built.size());
    team.arrivedAt = previous != shown_.end() ? previous->second.team.arrivedAt : millis(firstSeen);
    team.members = std::move(built);
    newShown.insert_or_assign(teamID, std::move(shownTeam));
  }

  // Helpers that left their members since the previous build, once.
  for (auto& [teamID, byMember] : departedHelpersByTeam) {
    auto team = newShown.find(teamID);
    if (team == newShown.end()) continue;
    for (auto& m : team->second.team.members) {
      auto departed = byMember.find(m.id);
      if (departed == byMember.end()) continue;
      if (!m.helpers) m.helpers.emplace();
      m.helpers->insert(m.helpers->end(), departed->second.begin(), departed->second.end());
    }
  }

  // Members and teams that left since the previous build, once.
  for (const auto& [teamID, prior] : shown_) {
    auto current = newShown.find(teamID);
    std::vector<DisplayMember> copies;
    for (const auto& m : prior.team.members) {
      if (m.state != DisplayMember::State::working) continue;
      if (current != newShown.end() && current->second.runs.contains(m.id)) continue;
      DisplayMember copy;
      copy.id = m.id;
      copy.client = m.client;
      copy.since = m.since;
      copy.approximate = m.approximate;
      copy.title = m.title;
      copy.state = DisplayMember::State::leaving;
      if (auto run = prior.runs.find(m.id); run != prior.runs.end() && b.naturalFinishes.contains(run->second)) {
        copy.state = DisplayMember::State::finished;
        consumedFinishes_.insert(run->second);
      }
      copies.push_back(std::move(copy));
    }
    if (copies.empty()) continue;
    if (current != newShown.end()) {
      auto& members = current->second.team.members;
      members.insert(members.end(), std::make_move_iterator(copies.begin()), std::make_move_iterator(copies.end()));
    } else {
      ShownTeam vanished;
      vanished.team = prior.team;
      bool allFinished = std::all_of(copies.begin(), copies.end(), [](const DisplayMember& m) {
        return m.state == DisplayMember::State::finished;
      });
      vanished.team.members = std::move(copies);
      vanished.team.agents = 0;
      vanished.team.state = allFinished ? DisplayTeam::State::finished : DisplayTeam::State::leaving;
      newShown.emplace(teamID, std::move(vanished));
    }
  }

  shown_ = std::move(newShown);

  teams.clear();
  teams.reserve(shown_.size());
  for (const auto& [id, shownTeam] : shown_) teams.push_back(shownTeam.team);
  std::sort(teams.begin(), teams.end(), [](const DisplayTeam& a, const DisplayTeam& b) {
    if (a.arrivedAt != b.arrivedAt) return a.arrivedAt < b.arrivedAt;
    auto ao = a.ordinal.value_or(std::numeric_limits<std::uint64_t>::max());
    auto bo = b.ordinal.value_or(std::numeric_limits<std::uint64_t>::max());
    if (ao != bo) return ao < bo;
    return a.id < b.id;  // UTF-8 byte order is code-point order
  });

  counts = DisplayCounts{};
  for (const auto& t : teams) {
    if (t.state != DisplayTeam::State::working) continue;
    counts.working += t.agents;
    counts.teams += 1;
  }
  counts.finishedToday = fleet.totals.today.completedRuns;

  opaque_.endBuild();
  titles_.endBuild();
}

// ---- members --------------------------------------------------------------------------

std::vector<DisplayMember> DisplayFrameBuilder::members(Build& b, const std::vector<const Agent*>& agents,
                                                        std::map<std::string, std::string>& runs,
                                                        std::map<std::string, std::vector<ProcessGeneration>>& processes) {
  std::vector<const Agent*> ordered = agents;
  std::stable_sort(ordered.begin(), ordered.end(), [](const Agent* x, const Agent* y) {
    // No start time counts as the distant past.
    bool xs = x->startedAt.has_value(), ys = y->startedAt.has_value();
    if (xs != ys) return !xs;
    if (xs && x->startedAt->value != y->startedAt->value) return x->startedAt->value < y->startedAt->value;
    return x->id.rawValue < y->id.rawValue;
  });

  std::vector<DisplayMember> out;
  out.reserve(ordered.size());
  for (const Agent* agent : ordered) {
    const std::string& run = agent->id.rawValue;
    DisplayMember m;
    auto inherited = inherited_.find(run);
    if (inherited != inherited_.end() && !b.liveMemberIDs.contains(inherited->second)) {
      m.id = inherited->second;
    } else {
      m.id = *b.nativeIDs.at(agent);
    }
    runs[m.id] = run;

    const AgentRow* row = nullptr;
    if (auto it = b.rowsByRun.find(run); it != b.rowsByRun.end()) row = it->second;
    if (row) {
      std::vector<ProcessGeneration> chain{ProcessGeneration{row->process.pid, row->process.startTime}};
      if (row->observedAncestry) {
        chain.insert(chain.end(), row->observedAncestry->generations.begin(), row->observedAncestry->generations.end());
      }
      processes[m.id] = std::move(chain);
    }

    bool approximate = agent->approximate.value_or(false);
    m.client = std::string(toString(agent->client));
    if (agent->startedAt) m.since = millis(agent->startedAt->value);
    if (approximate) {
      m.approximate = true;
    } else {
      m.title = title(row);
      if (agent->operation) m.activity = activityOf(agent->operation->value.kind);
      auto live = helpers(*agent, b.allRunIDs, b.capturedAt);
      if (!live.empty()) m.helpers = std::move(live);
    }
    m.state = DisplayMember::State::working;
    out.push_back(std::move(m));
  }
  return out;
}

std::optional<std::string> DisplayFrameBuilder::title(const AgentRow* row) {
  if (!row) return std::nullopt;
  if (row->details) {
    if (auto line = titles_.taskLine(row->details->title)) return line;
  }
  if (row->execution) {
    if (auto line = titles_.taskLine(row->execution->title)) return line;
  }
  return titles_.taskLine(row->title);
}

// ---- helpers, hand-over ------------------------------------------------------------------

std::vector<DisplayHelper> DisplayFrameBuilder::helpers(const Agent& agent, const std::unordered_set<std::string>& runs,
                                                        Instant at) {
  std::vector<DisplayHelper> out;
  for (const auto& r : agent.helpers.records) {
    if (r.parentRunID != agent.id || r.client != agent.client || r.state != HelperState::recorded) continue;
    if (r.endedAt || !r.startedAt || *r.startedAt > at) continue;
    if (r.childRunID && runs.contains(r.childRunID->rawValue)) continue;
    DisplayHelper h;
    h.id = opaque_.get("h-", r.id.rawValue);
    h.state = DisplayHelper::State::working;
    h.since = millis(*r.startedAt);
    out.push_back(std::move(h));
  }
  std::sort(out.begin(), out.end(), [](const DisplayHelper& x, const DisplayHelper& y) {
    if (x.since != y.since) return x.since < y.since;
    return x.id < y.id;
  });
  return out;
}

std::vector<DisplayHelper> DisplayFrameBuilder::departedHelpers(const DisplayMember& member,
                                                                const DisplayMember* before, const Agent* agent) {
  if (!before || !before->helpers || before->helpers->empty()) return {};
  std::set<std::string> current;
  if (member.helpers) {
    for (const auto& h : *member.helpers) current.insert(h.id);
  }
  std::set<std::string> ended;
  if (agent) {
    for (const auto& r : agent->helpers.records) {
      if (r.endedAt) ended.insert(opaque_.get("h-", r.id.rawValue));
    }
  }
  std::vector<DisplayHelper> out;
  for (const auto& h : *before->helpers) {
    if (h.state != DisplayHelper::State::working || current.contains(h.id)) continue;
    DisplayHelper gone = h;
    gone.state = ended.contains(h.id) ? DisplayHelper::State::finished : DisplayHelper::State::leaving;
    out.push_back(std::move(gone));
  }
  return out;
}

void DisplayFrameBuilder::handOver(std::vector<DisplayMember>& members, std::map<std::string, std::string>& runs,
                                   std::map<std::string, std::vector<ProcessGeneration>>& processes,
                                   const ShownTeam& from, const std::set<std::string>& finished) {
  std::set<std::string> currentIDs;
  for (const auto& m : members) currentIDs.insert(m.id);

  std::vector<const DisplayMember*> candidates;
  for (const auto& m : from.team.members) {
    if (m.state != DisplayMember::State::working || currentIDs.contains(m.id)) continue;
    auto run = from.runs.find(m.id);
    if (run != from.runs.end() && finished.contains(run->second)) continue;
    candidates.push_back(&m);
  }
  if (candidates.empty()) return;

  std::set<std::string> previousIDs;
  for (const auto& m : from.team.members) previousIDs.insert(m.id);

  for (auto& newcomer : members) {
    if (candidates.empty()) return;
    if (previousIDs.contains(newcomer.id)) continue;
    auto run = runs.find(newcomer.id);
    auto chain = processes.find(newcomer.id);
    if (run == runs.end() || chain == processes.end() || chain->second.empty()) continue;

    for (auto c = candidates.begin(); c != candidates.end(); ++c) {
      const DisplayMember& candidate = **c;
      if (candidate.client != newcomer.client) continue;
      auto theirs = from.processes.find(candidate.id);
      if (theirs == from.processes.end() || theirs->second.empty()) continue;
      const auto& ours = chain->second;
      if (!chainHas(ours, theirs->second.front()) && !chainHas(theirs->second, ours.front())) continue;

      std::string runID = run->second;
      std::vector<ProcessGeneration> ourChain = chain->second;
      runs.erase(run);
      processes.erase(chain);
      runs[candidate.id] = runID;
      processes[candidate.id] = std::move(ourChain);
      newcomer.id = candidate.id;
      inherited_[runID] = candidate.id;
      candidates.erase(c);
      break;
    }
  }
}

}  // namespace oskel::engine
