/*
 * Turns the running and needs-you rows of one pass into the finished panel snapshot. The presence
 * stage comes first: it decides which clients stay listed and which become running rows, and
 * collects the pids that bound other agents' process trees. The shipped-kind stage then uses those
 * pids, and the rows present by then, to add rows only for busy trees nothing else reports. The
 * pass's row lists are moved into the result at the end, so the pass cannot be assembled twice.
 * Both trackers carry state from call to call, so successive passes need the same object.
 */
#include "engine/core/monitor/panel_assembly.h"

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/text_hash.h"

namespace oskel::engine {

namespace {

std::string kindText(AgentKind k) {
  return std::string(toString(k));
}

// The execution's start wins over the row's own: a row started at 100 whose execution started at
// 160 sorts as 160.
Instant rowSortKey(const AgentRow& r) {
  if (r.execution && r.execution->startedAt) return *r.execution->startedAt;
  return r.startedAt;
}

}  // namespace

// The id decides between equal starts, so rows with distinct ids come out in the same order
// whatever order they arrived in.
bool PanelAssembly::runningOrder(const AgentRow& a, const AgentRow& b) {
  const Instant ka = rowSortKey(a);
  const Instant kb = rowSortKey(b);
  if (ka != kb) return ka > kb;
  return a.id < b.id;
}

PanelSnapshot PanelAssembly::assemble(AssemblyPass& pass, const TaskTracking& tracking,
                                      AncestryCache& ancestry, MonitorInventory& inventory,
                                      bool shippedFallback,
                                      std::vector<ActivityProbeSample>* probeSamples) {
  std::stable_sort(pass.running.begin(), pass.running.end(), runningOrder);
  const auto& tracked = tracking.tasks();
  // Needs-you rows sort by when they became blocked, falling back to the row's start. A row
  // started at 10 and blocked at 50 comes before one started at 40 with no blocked time.
  const auto blockedKey = [&](const AgentRow& r) {
    auto it = tracked.find(r.id);
    if (it != tracked.end() && it->second.blockedAt) return *it->second.blockedAt;
    return r.startedAt;
  };
  std::stable_sort(pass.needsYou.begin(), pass.needsYou.end(),
                   [&](const AgentRow& a, const AgentRow& b) {
                     const Instant ka = blockedKey(a);
                     const Instant kb = blockedKey(b);
                     if (ka != kb) return ka > kb;
                     return a.id < b.id;
                   });

  ancestry.prune([&](const std::string& key) { return pass.snapshot.recordByKey(key) != nullptr; });

  PanelSnapshot out;
  for (const auto& s : pass.sources) {
    // Sources giving the same reason text add it once, at the place of the first.
    if (s.unavailableReason && std::find(out.degradation.begin(), out.degradation.end(),
                                         *s.unavailableReason) == out.degradation.end()) {
      out.degradation.push_back(*s.unavailableReason);
    }
  }
  if (pass.snapshot.processes().empty()) out.degradation.push_back("process inventory unavailable");
  for (const auto& s : pass.sources) {
    // The first source of the kind that has a figure wins; figures are not summed. Two claude
    // sources with 500 and 300 give 500.
    if (s.kind == AgentKind::claude && s.dailyTokens && !out.dailyClaudeTokens)
      out.dailyClaudeTokens = s.dailyTokens;
    if (s.kind == AgentKind::codex && s.dailyTokens && !out.dailyCodexTokens)
      out.dailyCodexTokens = s.dailyTokens;
  }

  inventory.setObservedIdentities(tracking.followedProcesses());

  std::vector<AgentPresence> admitted;
  std::set<std::int32_t> boundaryPIDs;
  presenceStage(pass, shippedFallback, admitted, boundaryPIDs);

  if (shippedFallback) {
    std::set<std::int32_t> otherAgents;
    for (std::int32_t pid : boundaryPIDs) {
      // Classified pids are left out because the root search compares their kinds itself; this set
      // holds only agents it could not recognise that way.
      if (!pass.detection.classified.contains(pid)) otherAgents.insert(pid);
    }
    auto rows = shippedActivityRows(pass, otherAgents);
    if (!rows.empty()) {
      for (auto& r : rows) pass.running.push_back(std::move(r));
      std::stable_sort(pass.running.begin(), pass.running.end(), runningOrder);
    }
  }
  if (probeSamples) *probeSamples = probe(pass);

  // The moves empty the pass's lists, so every stage that reads or appends rows has to run before
  // this point.
  out.rows = std::move(pass.running);
  out.capturedAt = pass.snapshot.now();
  out.needsYou = std::move(pass.needsYou);
  out.finishedToday = tracking.history().entries(pass.snapshot.now());
  if (!admitted.empty()) out.clientPresence = std::move(admitted);
  return out;
}

// A presence is hosted when one of its ancestors is the host process of a source whose hosted work
// covers its kind. With no such source, or no known ancestry, it counts as not hosted and stays a
// candidate for the panel.
bool PanelAssembly::hosted(AssemblyPass& pass, const AgentPresence& presence) {
  std::vector<const HostedWork*> candidates;
  for (const auto& s : pass.sources) {
    if (s.hostedWork && s.hostedWork->kinds.contains(presence.kind))
      candidates.push_back(&*s.hostedWork);
  }
  if (candidates.empty()) return false;
  const auto a = pass.rows.observedAncestry(presence.process);
  if (!a) return false;
  for (const HostedWork* h : candidates) {
    for (const auto& g : a->generations) {
      // The start time is compared as well as the pid, since the system can reuse a pid for an
      // unrelated process.
      if (g.pid == h->host.pid && g.startedAt == h->host.startTime) return true;
    }
  }
  return false;
}

void PanelAssembly::presenceStage(AssemblyPass& pass, bool shippedFallback,
                                  std::vector<AgentPresence>& admitted,
                                  std::set<std::int32_t>& boundaryPIDs) {
  const auto& presences = pass.detection.brand.presences;
  std::unordered_set<std::string> brandKeys;
  // Leads a row's process to its brand root, so that a presence already represented by a row of
  // the same kind is not listed a second time. A process without a root entry adds nothing.
  auto addBrandKey = [&](const AgentRow& row) {
    auto it = pass.detection.brand.roots.find(row.process.key());
    if (it != pass.detection.brand.roots.end())
      brandKeys.insert(kindText(row.kind) + "|" + it->second);
  };
  for (const auto& row : pass.running) addBrandKey(row);
  for (const auto& row : pass.needsYou) addBrandKey(row);

  for (const auto& p : presences) {
    const std::string key = p.process.key();
    if (p.process.pid == pass.snapshot.selfPID() || !pass.snapshot.recordByKey(key) ||
        !pass.stillLive(p.process))
      continue;
    if (brandKeys.contains(kindText(p.kind) + "|" + key)) continue;
    if (hosted(pass, p)) continue;
    admitted.push_back(p);
  }

  // Goes through the record found by the full process key, so an identity the snapshot does not
  // hold adds no pid.
  auto boundary = [&](const ProcessIdentity& id) {
    if (const ProcessRecord* r = pass.snapshot.recordByKey(ProcessKeyText(id)))
      boundaryPIDs.insert(r->identity().pid);
  };
  // Takes all presences, not just the admitted ones: a client hidden as hosted or already shown
  // still bounds the trees. Servers are left out.
  for (const auto& p : presences) {
    if (p.mode != AgentRunMode::server) boundary(p.process);
  }
  for (const auto& o : pass.detection.brand.observations) boundary(o.process);
  for (const auto& row : pass.running) {
    if (row.approximate != true) boundary(row.process);
  }
  for (const auto& row : pass.needsYou) {
    if (row.approximate != true) boundary(row.process);
  }

  // A copy, so the classified pids added for the trees stay out of the set handed back to the
  // caller.
  std::set<std::int32_t> treeBoundaries = boundaryPIDs;
  if (shippedFallback) {
    for (const auto& [pid, kind] : pass.detection.classified) treeBoundaries.insert(pid);
  }
  std::vector<const ProcessRecord*> roots;
  for (const auto& p : presences) {
    if (p.mode != AgentRunMode::interactive) continue;
    if (const ProcessRecord* r = pass.snapshot.recordByKey(ProcessKeyText(p.process)))
      roots.push_back(r);
  }
  auto trees = pass.snapshot.trees(roots, treeBoundaries);
  // Trees are built for every interactive presence with a record, but only admitted ones are named
  // eligible.
  std::set<std::string> eligible;
  for (const auto& p : admitted) {
    if (p.mode == AgentRunMode::interactive) eligible.insert(p.process.key());
  }
  const auto active = activityTracker_.update(std::move(trees), eligible, pass.snapshot.now());
  if (active.empty()) return;

  std::vector<AgentPresence> kept;
  for (const auto& p : admitted) {
    const std::string key = p.process.key();
    auto a = active.find(key);
    const ProcessRecord* r = pass.snapshot.recordByKey(key);
    // Idle clients, and those in other modes, stay in the presence list. A busy one goes to the
    // running rows instead, so a client is not shown in both places.
    if (a == active.end() || !r) {
      kept.push_back(p);
      continue;
    }
    AgentObservation o;
    // Built from kind and process key alone, so the row keeps its id from pass to pass while the
    // same process stays busy.
    o.id = kindText(p.kind) + ":activity:" + key;
    o.kind = p.kind;
    o.process = p.process;
    o.projectPath = p.projectPath;
    o.startedAt = a->second;
    pass.running.push_back(pass.rows.activityRow(o, *r, a->second));
  }
  admitted = std::move(kept);
  std::stable_sort(pass.running.begin(), pass.running.end(), runningOrder);
}

// Reduces each process of an approximated kind to its topmost ancestor of that kind, sets aside
// the roots that a report already covers, and makes a row for each remaining root the tracker
// finds active.
std::vector<AgentRow> PanelAssembly::shippedActivityRows(
    AssemblyPass& pass, const std::set<std::int32_t>& otherAgents) {
  const auto& kinds = approximatedKinds_;
  // By record: the records stay where they are for the whole pass.
  std::unordered_map<const ProcessRecord*, const ProcessRecord*> memo;

  // Climbs over unclassified parents to the next one of the same kind and repeats from there. With
  // codex 10, a shell 11 under it and codex 12 under that, the root of 12 is 10. An unclassified
  // process is its own root.
  std::function<const ProcessRecord*(const ProcessRecord&)> rootOf = [&](const ProcessRecord& p) {
    auto own = pass.detection.classified.find(p.identity().pid);
    if (own == pass.detection.classified.end()) return &p;
    if (auto m = memo.find(&p); m != memo.end()) return m->second;
    memo.insert_or_assign(&p, &p);  // a walk that leads back here stops here
    VisitedPIDs visited(p.identity().pid);
    const ProcessRecord* cursor = &p;
    // The count starts again with each recursive call, so the limit bounds the gap between two
    // processes of one kind, not the whole chain.
    for (int steps = 0;;) {
      if (pass.snapshot.byPID().empty()) break;
      const ProcessRecord* parent = pass.snapshot.recordByPID(cursor->parentPID);
      if (!parent || !visited.insert(parent->identity().pid)) break;
      auto c = pass.detection.classified.find(parent->identity().pid);
      if (c != pass.detection.classified.end()) {
        // An agent of another kind ends the climb: a codex started by claude is a root of its own.
        if (c->second != own->second) break;
        const ProcessRecord* root = rootOf(*parent);
        memo.insert_or_assign(&p, root);
        return root;
      }
      if (otherAgents.contains(parent->identity().pid) || steps == maxAncestors - 1) break;
      ++steps;
      cursor = parent;
    }
    return &p;
  };

  // One per root, in root key order; where several processes lead to one
  // root, the last one's kind stands.
  struct Candidate {
    std::string_view key;
    const ProcessRecord* root;
    AgentKind kind;
  };
  std::vector<Candidate> candidates;
  for (const auto& p : pass.snapshot.processes()) {
    auto c = pass.detection.classified.find(p.identity().pid);
    if (c == pass.detection.classified.end() || !kinds.contains(c->second) ||
        p.identity().pid == pass.snapshot.selfPID())
      continue;
    const ProcessRecord* root = rootOf(p);
    candidates.push_back(Candidate{root->key(), root, c->second});
  }
  if (candidates.empty()) {
    // Starts afresh, so no activity state from earlier passes carries over to processes that
    // appear later.
    shippedActivityTracker_ = ActivityTracker();
    return {};
  }
  // Stability matters: entries with equal keys keep process order, which the step below relies on
  // to find the last. Keys a, a, b keep the second a and b.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.key < b.key; });
  {
    std::vector<Candidate> last;
    last.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (i + 1 < candidates.size() && candidates[i + 1].key == candidates[i].key) continue;
      last.push_back(candidates[i]);
    }
    candidates = std::move(last);
  }

  base::TextSet covered;
  // Coverage is recorded on the root, so a report about a nested process suppresses the
  // approximate row of its whole tree. A process without a record is entered under its own key.
  auto cover = [&](const ProcessIdentity& process) {
    const ProcessKeyText processKey(process);
    const ProcessRecord* r = pass.snapshot.recordByKey(processKey);
    covered.insert(std::string(r ? rootOf(*r)->key() : processKey.view()));
  };
  // Reads what remained after superseding rather than what was placed, so an observation left out
  // for want of its parent still covers its tree.
  for (const auto& o : pass.fold.remaining) {
    if (kinds.contains(o.kind) && o.execution) cover(o.process);
  }
  for (const auto* list : {&pass.running, &pass.needsYou}) {
    for (const auto& row : *list) {
      if (kinds.contains(row.kind) && row.approximate != true) cover(row.process);
    }
  }

  std::set<std::string> eligible;
  std::vector<const ProcessRecord*> roots;
  roots.reserve(candidates.size());
  std::set<std::int32_t> boundaries = otherAgents;
  for (const Candidate& candidate : candidates) {
    roots.push_back(candidate.root);
    // Covered roots become boundaries as well, so agents nested in another candidate's tree bound
    // it whether or not they can get a row.
    boundaries.insert(candidate.root->identity().pid);
    if (!covered.contains(candidate.key) && pass.stillLive(candidate.root->identity()))
      eligible.emplace_hint(eligible.end(), candidate.key);
  }
  auto trees = pass.snapshot.trees(roots, boundaries);
  const auto active =
      shippedActivityTracker_.update(std::move(trees), eligible, pass.snapshot.now());

  // Both in key order: the active trees are found in one walk.
  std::vector<AgentRow> rows;
  auto a = active.begin();
  for (const Candidate& candidate : candidates) {
    while (a != active.end() && std::string_view(a->first) < candidate.key) ++a;
    // Both lists ascend, so a tree key beyond this candidate means it is not active; the iterator
    // stays put for the next candidate.
    if (a == active.end() || a->first != candidate.key) continue;
    AgentObservation o;
    o.id = kindText(candidate.kind) + ":activity:" + std::string(candidate.key);
    o.kind = candidate.kind;
    o.process = candidate.root->identity();
    o.projectPath = candidate.root->cwd;
    o.startedAt = a->second;
    rows.push_back(pass.rows.activityRow(o, *candidate.root, a->second));
  }
  return rows;
}

// One sample per list entry: a process that is both classified and a brand presence is sampled
// twice, once under each finding's kind.
std::vector<ActivityProbeSample> PanelAssembly::probe(AssemblyPass& pass) {
  std::vector<std::pair<AgentKind, const ProcessRecord*>> list;
  for (const auto& p : pass.snapshot.processes()) {
    auto c = pass.detection.classified.find(p.identity().pid);
    if (c != pass.detection.classified.end() && c->second != AgentKind::unknown)
      list.emplace_back(c->second, &p);
  }
  for (const auto& p : pass.detection.brand.presences) {
    if (const ProcessRecord* r = pass.snapshot.recordByKey(p.process.key()))
      list.emplace_back(p.kind, r);
  }
  for (const auto& o : pass.detection.brand.observations) {
    if (const ProcessRecord* r = pass.snapshot.recordByKey(o.process.key()))
      list.emplace_back(o.kind, r);
  }
  std::vector<const ProcessRecord*> roots;
  roots.reserve(list.size());
  for (const auto& [kind, record] : list) roots.push_back(record);
  // Passes no boundaries, unlike the two tree calls above.
  const auto trees = pass.snapshot.trees(roots, {});
  std::vector<ActivityProbeSample> samples;
  samples.reserve(list.size());
  for (const auto& [kind, record] : list) {
    auto it = trees.find(std::string(record->key()));
    // A record without a tree reports 0.0 rather than being left out, so the samples match the
    // list one for one.
    samples.push_back(
        ActivityProbeSample{kind, record->identity(), it == trees.end() ? 0.0 : it->second.total});
  }
  return samples;
}

}  // namespace oskel::engine
