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

std::optional<DisplayMember::Activity> memberActivityOf(OperationKind kind) {
  using A = DisplayMember::Activity;
  switch (kind) {
    case OperationKind::thinking:
      return A::thinking;
    case OperationKind::reading:
      return A::reading;
    case OperationKind::editing:
      return A::editing;
    case OperationKind::command:
      return A::command;
    case OperationKind::search:
      return A::search;
    case OperationKind::fetch:
      return A::fetch;
    case OperationKind::waiting:
      return std::nullopt;
  }
  return std::nullopt;
}

bool sameProcess(const ProcessGeneration& a, const ProcessGeneration& b) {
  return a.pid == b.pid && a.startedAt == b.startedAt;
}

bool chainHas(const std::vector<ProcessGeneration>& chain, const ProcessGeneration& p) {
  return std::any_of(chain.begin(), chain.end(),
                     [&](const ProcessGeneration& q) { return sameProcess(p, q); });
}

}  // namespace

// ---- caches ---------------------------------------------------------------------

namespace {

// Drops the entries the ending build did not use and clears the mark of the rest.
template <typename Map>
void keepUsed(Map& entries) {
  std::erase_if(entries, [](const auto& item) { return !item.second.used; });
  for (auto& [key, entry] : entries) entry.used = false;
}

}  // namespace

const std::string& DisplayFrameBuilder::OpaqueCache::get(std::string_view prefix,
                                                         std::string_view value) {
  key_.assign(prefix);
  key_ += value;
  if (auto it = ids_.find(key_); it != ids_.end()) {
    it->second.used = true;
    return it->second.id;
  }
  // The prefix and the first 12 bytes of the SHA-256 of the value, in hex.
  base::Sha256Digest digest = base::sha256(value);
  std::string id(prefix);
  id += base::hexLower(digest.data(), 12);
  return ids_.emplace(key_, Entry{std::move(id)}).first->second.id;
}

void DisplayFrameBuilder::OpaqueCache::endBuild() {
  keepUsed(ids_);
}

const std::optional<std::string>& DisplayFrameBuilder::TitleCache::taskLine(
    const std::optional<std::string>& text) {
  static const std::optional<std::string> none;
  if (!text) return none;
  auto it = lines_.find(*text);
  if (it == lines_.end()) it = lines_.emplace(*text, Entry{DisplayFormat::taskLine(text)}).first;
  it->second.used = true;
  return it->second.line;
}

void DisplayFrameBuilder::TitleCache::endBuild() {
  keepUsed(lines_);
}

// ---- construction and emission ------------------------------------------------------

DisplayFrameBuilder::DisplayFrameBuilder(std::shared_ptr<ProjectRegistry> registry,
                                         ProjectIdentityEnvironment environment,
                                         const FleetCalendar& calendar)
    : registry_(std::move(registry)), environment_(std::move(environment)), calendar_(calendar) {}

std::optional<DisplayFrame> DisplayFrameBuilder::next(const PanelSnapshot& from) {
  bool samePanel = panel_.update(from);
  bool projectionMoved = admitProjects(from, samePanel);

  std::vector<const DisplayTeam*> built;
  DisplayCounts counts;
  bool changed = false;
  if (samePanel && !projectionMoved && steadyHolds(from.capturedAt)) {
    // The build would give what the last one gave, which is what the last
    // written frame holds: either it was written, or it matched that frame.
    built = steady_.teams;
    counts = steady_.counts;
  } else {
    build(from, built, counts);
    auto same = [&](const std::vector<DisplayTeam>& last) {
      return std::equal(last.begin(), last.end(), built.begin(), built.end(),
                        [](const DisplayTeam& a, const DisplayTeam* b) { return a == *b; });
    };
    changed = !(lastContent_ && same(*lastContent_) && lastCounts_ && *lastCounts_ == counts);
  }
  Instant capturedAt = from.capturedAt;
  bool write = !lastWritten_ || capturedAt - *lastWritten_ >= heartbeat ||
               capturedAt < *lastWritten_ || changed;
  if (!write) return std::nullopt;

  // Teams are copied out of the builder's memory only for a frame that is written.
  std::vector<DisplayTeam> teams;
  teams.reserve(built.size());
  for (const DisplayTeam* t : built) teams.push_back(*t);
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

// ---- steady builds -----------------------------------------------------------------------

namespace {

// Takes the scan stamps of `fresh` into `kept`: the times at which the scan
// confirmed the row's execution and its process ancestry, the read count
// the Claude source gave the execution, and the time its details were
// collected when they carry a time of their source.
void takeScanStamps(AgentRow& kept, const AgentRow& fresh) {
  if (kept.execution && fresh.execution) {
    kept.execution->validatedAt = fresh.execution->validatedAt;
    // The Claude source counts its reads and gives each row the count it
    // was read at, which only the monitor's task rules compare.
    auto& keptInvocation = kept.execution->claudeInvocation;
    const auto& freshInvocation = fresh.execution->claudeInvocation;
    if (keptInvocation && freshInvocation)
      keptInvocation->readSequence = freshInvocation->readSequence;
  }
  if (kept.observedAncestry && fresh.observedAncestry) {
    kept.observedAncestry->observedAt = fresh.observedAncestry->observedAt;
  }
  // Each collection stamps the details it gathers with its own time; a
  // build reads that time only for details that carry no time of their
  // source, so with one on both sides it is a stamp too.
  if (kept.details && fresh.details && kept.details->sourceUpdatedAt &&
      fresh.details->sourceUpdatedAt) {
    kept.details->collectedAt = fresh.details->collectedAt;
  }
}
void takeScanStamps(CompletedAgentTask& kept, const CompletedAgentTask& fresh) {
  takeScanStamps(kept.row, fresh.row);
}

// Makes `kept` equal to `fresh`, writing over only the elements that differ
// in more than scan stamps; true when none did.
template <typename T>
bool keepCopy(std::vector<T>& kept, const std::vector<T>& fresh) {
  bool same = kept.size() == fresh.size();
  kept.resize(fresh.size());
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    takeScanStamps(kept[i], fresh[i]);
    if (kept[i] == fresh[i]) continue;
    kept[i] = fresh[i];
    same = false;
  }
  return same;
}

template <typename T>
bool keepCopy(std::optional<std::vector<T>>& kept, const std::optional<std::vector<T>>& fresh) {
  if (!fresh) {
    bool same = !kept;
    kept.reset();
    return same;
  }
  bool same = kept.has_value();
  if (!kept) kept.emplace();
  return keepCopy(*kept, *fresh) && same;
}

}  // namespace

bool DisplayFrameBuilder::PanelCopy::update(const PanelSnapshot& panel) {
  bool same = filled_;
  filled_ = true;
  same = keepCopy(rows_, panel.rows) && same;
  same = keepCopy(needsYou_, panel.needsYou) && same;
  same = keepCopy(finishedToday_, panel.finishedToday) && same;
  return same;
}

bool DisplayFrameBuilder::admitProjects(const PanelSnapshot& snapshot, bool samePanel) {
  // Without a registry, projects are named by their workspace keys alone.
  if (!registry_) return false;
  if (!samePanel) requests_ = FleetAdapter::projectRequests(snapshot, rows_);
  // A request for a workspace not yet known makes the registry change its
  // projection: let go of it first, so that the registry changes its own
  // instead of copying every project while this copy is still held. The
  // revision moves then anyway, and the projection comes back.
  if (projection_ && std::any_of(requests_.begin(), requests_.end(), [&](const auto& request) {
        return !projection_->workspaces.contains(request.key);
      })) {
    projection_.reset();
    projectionRevision_.reset();
  }
  auto admission = registry_->admitSince(requests_, snapshot.capturedAt, projectionRevision_);
  projectionRevision_ = admission.revision;
  if (!admission.projection) return false;
  projection_ = std::move(admission.projection);
  return true;
}

bool DisplayFrameBuilder::steadyHolds(Instant at) const {
  const SteadyBuild& s = steady_;
  if (!s.fixedPoint || at < s.at) return false;
  if (s.earliestHeldBack && !(at - *s.earliestHeldBack < admissionDelay)) return false;
  if (s.nextHelperEvent && *s.nextHelperEvent <= at) return false;
  return calendar_.dayInterval(at) == s.today;
}

void DisplayFrameBuilder::noteSteadiness(const PanelSnapshot& snapshot,
                                         const std::vector<const DisplayTeam*>& teams,
                                         const DisplayCounts& counts, bool handedOver,
                                         std::optional<Instant> earliestHeldBack) {
  SteadyBuild& s = steady_;
  s.teams = teams;
  s.counts = counts;
  s.at = snapshot.capturedAt;
  s.today = calendar_.dayInterval(snapshot.capturedAt);
  s.earliestHeldBack = earliestHeldBack;

  // Helpers are shown by whether they started or ended by the capture time.
  s.nextHelperEvent.reset();
  auto ahead = [&](const std::optional<Instant>& t) {
    if (t && *t > s.at && (!s.nextHelperEvent || *t < *s.nextHelperEvent)) s.nextHelperEvent = *t;
  };
  auto scan = [&](const std::vector<AgentRow>& rows) {
    for (const auto& row : rows) {
      if (!row.details || !row.details->helpers) continue;
      for (const auto& r : row.details->helpers->records) {
        ahead(r.startedAt);
        ahead(r.endedAt);
      }
    }
  };
  scan(snapshot.rows);
  if (snapshot.needsYou) scan(*snapshot.needsYou);

  // Departure copies are shown once: a build that holds any differs from the next.
  auto working = [](const ShownTeam& shown) {
    if (shown.team.state != DisplayTeam::State::working) return false;
    return std::all_of(
        shown.team.members.begin(), shown.team.members.end(), [](const DisplayMember& m) {
          if (m.state != DisplayMember::State::working) return false;
          return !m.helpers ||
                 std::all_of(m.helpers->begin(), m.helpers->end(), [](const DisplayHelper& h) {
                   return h.state == DisplayHelper::State::working;
                 });
        });
  };
  s.fixedPoint = !handedOver && std::all_of(shown_.begin(), shown_.end(),
                                            [&](const auto& t) { return working(t.second); });
}

// ---- the build pass --------------------------------------------------------------------

// Texts in these tables are views of run ids held by the row memo and of
// member ids held by the opaque cache; both keep them for the whole pass.
struct DisplayFrameBuilder::Build {
  Instant capturedAt;
  std::unordered_map<std::string_view, const AgentRow*> rowsByRun;
  // Every agent of the fleet view by run id, current or not: the keys are
  // all run ids, the current ones are the agents by run.
  const std::unordered_map<std::string_view, const Agent*>* agentsByRun = nullptr;
  // Filled only when some run took over a member id: that is all it is read for.
  std::unordered_set<std::string_view> liveMemberIDs;
  std::set<std::string> naturalFinishes;

  bool hasRun(std::string_view run) const { return agentsByRun->contains(run); }
  const Agent* currentAgent(std::string_view run) const {
    auto it = agentsByRun->find(run);
    return it != agentsByRun->end() && it->second->verification == Verification::current
               ? it->second
               : nullptr;
  }
};

void DisplayFrameBuilder::build(const PanelSnapshot& snapshot,
                                std::vector<const DisplayTeam*>& teams, DisplayCounts& counts) {
  Build b;
  b.capturedAt = snapshot.capturedAt;

  FleetFrameFacts fleet =
      FleetAdapter::frameFacts(snapshot, calendar_, environment_, projection_.get(), rows_);

  std::unordered_map<std::string_view, const Project*> projectsByID;
  for (const auto& p : fleet.projects) projectsByID.try_emplace(p.id.rawValue, &p);

  std::map<std::string_view, std::vector<LiveRun>> groups;
  b.agentsByRun = &fleet.runsByID;
  for (const auto& a : fleet.runs) {
    if (a.verification != Verification::current) continue;
    const std::string& native = opaque_.get("m-", a.id->rawValue);
    groups[a.projectID->rawValue].push_back(LiveRun{&a, &native});
    if (!inherited_.empty()) b.liveMemberIDs.insert(native);
  }

  b.rowsByRun.reserve(snapshot.rows.size());
  auto byRun = [&](const AgentRow& row) { b.rowsByRun[rows_.of(row).runID.rawValue] = &row; };
  for (const auto& row : snapshot.rows) byRun(row);
  if (snapshot.needsYou) {
    for (const auto& row : *snapshot.needsYou) byRun(row);
  }

  // Finishes: today's, the natural ones, and those already shown.
  std::set<std::string> todayFinished;
  if (snapshot.finishedToday) {
    for (const auto& task : *snapshot.finishedToday) {
      const std::string& run = rows_.of(task.row).runID.rawValue;
      if (task.displayEndReason() == RunEndReason::finished) b.naturalFinishes.insert(run);
      todayFinished.insert(run);
    }
  }
  std::erase_if(consumedFinishes_,
                [&](const std::string& run) { return !todayFinished.contains(run); });
  for (const auto& run : consumedFinishes_) b.naturalFinishes.erase(run);

  std::erase_if(observed_,
                [&](const auto& entry) { return !groups.contains(std::string_view(entry.first)); });
  std::erase_if(inherited_, [&](const auto& entry) { return !b.rowsByRun.contains(entry.first); });

  std::map<std::string, ShownTeam> newShown;
  std::map<std::string, std::map<std::string, std::vector<DisplayHelper>>> departedHelpersByTeam;

  bool handedOver = false;
  std::optional<Instant> earliestHeldBack;
  for (auto& [projectID, agents] : groups) {
    auto project = projectsByID.find(projectID);
    if (project == projectsByID.end()) continue;
    Instant firstSeen =
        observed_.try_emplace(std::string(projectID), snapshot.capturedAt).first->second;
    if (snapshot.capturedAt - firstSeen < admissionDelay) {
      if (!earliestHeldBack || firstSeen < *earliestHeldBack) earliestHeldBack = firstSeen;
      continue;
    }

    std::string teamID = opaque_.get("t-", projectID);
    // The team is written over its own storage of two builds ago, when there is one.
    ShownTeam shownTeam;
    if (auto spare = spare_.find(teamID); spare != spare_.end())
      shownTeam = std::move(spare->second);
    members(b, agents, shownTeam);
    std::vector<DisplayMember>& built = shownTeam.team.members;

    auto previous = shown_.find(teamID);
    if (previous != shown_.end()) {
      handedOver = handOver(built, shownTeam.runs, shownTeam.processes, previous->second,
                            b.naturalFinishes) ||
                   handedOver;

      // Only a previous member with helpers can have helpers that left.
      const auto& priorMembers = previous->second.team.members;
      bool priorHelpers =
          std::any_of(priorMembers.begin(), priorMembers.end(),
                      [](const DisplayMember& m) { return m.helpers && !m.helpers->empty(); });
      std::unordered_map<std::string_view, const DisplayMember*> before;
      if (priorHelpers) {
        for (const auto& m : priorMembers) before.try_emplace(m.id, &m);
      }
      for (const auto& m : built) {
        if (!priorHelpers) break;
        auto prior = before.find(m.id);
        const Agent* agent = nullptr;
        if (auto run = shownTeam.runs.find(m.id); run != shownTeam.runs.end())
          agent = b.currentAgent(run->second);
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
      if (auto run = prior.runs.find(m.id);
          run != prior.runs.end() && b.naturalFinishes.contains(run->second)) {
        copy.state = DisplayMember::State::finished;
        consumedFinishes_.insert(run->second);
      }
      copies.push_back(std::move(copy));
    }
    if (copies.empty()) continue;
    if (current != newShown.end()) {
      auto& members = current->second.team.members;
      members.insert(members.end(), std::make_move_iterator(copies.begin()),
                     std::make_move_iterator(copies.end()));
    } else {
      ShownTeam vanished;
      vanished.team = prior.team;
      bool allFinished = std::all_of(copies.begin(), copies.end(), [](const DisplayMember& m) {
        return m.state == DisplayMember::State::finished;
      });
      vanished.team.members = std::move(copies);
      vanished.team.agents = 0;
      vanished.team.state =
          allFinished ? DisplayTeam::State::finished : DisplayTeam::State::leaving;
      newShown.emplace(teamID, std::move(vanished));
    }
  }

  spare_ = std::move(shown_);
  shown_ = std::move(newShown);

  teams.clear();
  teams.reserve(shown_.size());
  for (const auto& [id, shownTeam] : shown_) teams.push_back(&shownTeam.team);
  std::sort(teams.begin(), teams.end(), [](const DisplayTeam* a, const DisplayTeam* b) {
    if (a->arrivedAt != b->arrivedAt) return a->arrivedAt < b->arrivedAt;
    auto ao = a->ordinal.value_or(std::numeric_limits<std::uint64_t>::max());
    auto bo = b->ordinal.value_or(std::numeric_limits<std::uint64_t>::max());
    if (ao != bo) return ao < bo;
    return a->id < b->id;  // UTF-8 byte order is code-point order
  });

  counts = DisplayCounts{};
  for (const DisplayTeam* t : teams) {
    if (t->state != DisplayTeam::State::working) continue;
    counts.working += t->agents;
    counts.teams += 1;
  }
  counts.finishedToday = finishedCount(fleet.completedRuns);

  noteSteadiness(snapshot, teams, counts, handedOver, earliestHeldBack);

  opaque_.endBuild();
  titles_.endBuild();
  rows_.endFrame();
}

std::int64_t DisplayFrameBuilder::finishedCount(std::int64_t completedRuns) {
  return std::clamp<std::int64_t>(completedRuns, 0, DisplayFrameCodec::kMaxCount);
}

// ---- members --------------------------------------------------------------------------

namespace {

// `map[key]`, taking the node from `spare` when it has one, so that its key
// and value keep their storage.
template <typename Map>
typename Map::mapped_type& entryReusing(Map& map, Map& spare, const typename Map::key_type& key) {
  if (auto found = map.find(key); found != map.end()) return found->second;
  if (spare.empty()) return map[key];
  auto node = spare.extract(spare.begin());
  node.key() = key;
  return map.insert(std::move(node)).position->second;
}

}  // namespace

void DisplayFrameBuilder::members(Build& b, std::vector<LiveRun>& agents, ShownTeam& into) {
  std::vector<LiveRun>& ordered = agents;
  std::stable_sort(ordered.begin(), ordered.end(), [](const LiveRun& lx, const LiveRun& ly) {
    const Agent* x = lx.agent;
    const Agent* y = ly.agent;
    // No start time counts as the distant past.
    bool xs = x->startedAt.has_value(), ys = y->startedAt.has_value();
    if (xs != ys) return !xs;
    if (xs && *x->startedAt != *y->startedAt) return *x->startedAt < *y->startedAt;
    return x->id->rawValue < y->id->rawValue;
  });

  // `into` may hold the team of an older build: its members, runs and
  // processes are written over, every field of them.
  static const std::optional<std::string> noTitle;
  auto spareRuns = std::move(into.runs);
  auto spareProcesses = std::move(into.processes);
  into.runs.clear();
  into.processes.clear();
  std::vector<DisplayMember>& out = into.team.members;
  out.resize(ordered.size());
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    const Agent* agent = ordered[i].agent;
    const std::string& run = agent->id->rawValue;
    DisplayMember& m = out[i];
    auto inherited = inherited_.find(run);
    if (inherited != inherited_.end() && !b.liveMemberIDs.contains(inherited->second)) {
      m.id = inherited->second;
    } else {
      m.id = *ordered[i].nativeID;
    }
    entryReusing(into.runs, spareRuns, m.id) = run;

    const AgentRow* row = nullptr;
    if (auto it = b.rowsByRun.find(run); it != b.rowsByRun.end()) row = it->second;
    if (row) {
      std::vector<ProcessGeneration>& chain = entryReusing(into.processes, spareProcesses, m.id);
      chain.assign(1, ProcessGeneration{row->process.pid, row->process.startTime});
      if (row->observedAncestry) {
        chain.insert(chain.end(), row->observedAncestry->generations.begin(),
                     row->observedAncestry->generations.end());
      }
    }

    bool approximate = agent->approximate;
    m.client = toString(agent->client);
    m.since.reset();
    if (agent->startedAt) m.since = millis(*agent->startedAt);
    m.approximate.reset();
    m.activity.reset();
    m.helpers.reset();
    if (approximate) {
      m.approximate = true;
      m.title = noTitle;
    } else {
      m.title = title(row);
      if (agent->operation) m.activity = memberActivityOf(*agent->operation);
      auto live = helpers(*agent, b, b.capturedAt);
      if (!live.empty()) m.helpers = std::move(live);
    }
    m.state = DisplayMember::State::working;
  }
}

const std::optional<std::string>& DisplayFrameBuilder::title(const AgentRow* row) {
  static const std::optional<std::string> none;
  if (!row) return none;
  if (row->details) {
    if (const auto& line = titles_.taskLine(row->details->title)) return line;
  }
  if (row->execution) {
    if (const auto& line = titles_.taskLine(row->execution->title)) return line;
  }
  return titles_.taskLine(row->title);
}

// ---- helpers, hand-over ------------------------------------------------------------------

std::vector<DisplayHelper> DisplayFrameBuilder::helpers(const Agent& agent, const Build& runs,
                                                        Instant at) {
  std::vector<DisplayHelper> out;
  for (const auto& r : agent.helpers.records) {
    if (r.parentRunID != *agent.id || r.client != agent.client || r.state != HelperState::recorded)
      continue;
    if (r.endedAt || !r.startedAt || *r.startedAt > at) continue;
    if (r.childRunID && runs.hasRun(r.childRunID->rawValue)) continue;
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
                                                                const DisplayMember* before,
                                                                const Agent* agent) {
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
    gone.state =
        ended.contains(h.id) ? DisplayHelper::State::finished : DisplayHelper::State::leaving;
    out.push_back(std::move(gone));
  }
  return out;
}

bool DisplayFrameBuilder::handOver(std::vector<DisplayMember>& members,
                                   std::map<std::string, std::string>& runs,
                                   std::map<std::string, std::vector<ProcessGeneration>>& processes,
                                   const ShownTeam& from, const std::set<std::string>& finished) {
  // Views of the ids before any is handed over.
  std::vector<std::string_view> currentIDs;
  currentIDs.reserve(members.size());
  for (const auto& m : members) currentIDs.push_back(m.id);
  std::sort(currentIDs.begin(), currentIDs.end());

  std::vector<const DisplayMember*> candidates;
  for (const auto& m : from.team.members) {
    if (m.state != DisplayMember::State::working ||
        std::binary_search(currentIDs.begin(), currentIDs.end(), std::string_view(m.id)))
      continue;
    auto run = from.runs.find(m.id);
    if (run != from.runs.end() && finished.contains(run->second)) continue;
    candidates.push_back(&m);
  }
  if (candidates.empty()) return false;

  std::set<std::string_view> previousIDs;
  for (const auto& m : from.team.members) previousIDs.insert(m.id);

  bool any = false;
  for (auto& newcomer : members) {
    if (candidates.empty()) break;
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
      if (!chainHas(ours, theirs->second.front()) && !chainHas(theirs->second, ours.front()))
        continue;

      std::string runID = run->second;
      std::vector<ProcessGeneration> ourChain = chain->second;
      runs.erase(run);
      processes.erase(chain);
      runs[candidate.id] = runID;
      processes[candidate.id] = std::move(ourChain);
      newcomer.id = candidate.id;
      inherited_[runID] = candidate.id;
      candidates.erase(c);
      any = true;
      break;
    }
  }
  return any;
}

}  // namespace oskel::engine
