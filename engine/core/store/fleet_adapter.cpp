// One call of `FleetAdapter::snapshot`: session claims, admission of rows into
// workspaces, projects and groups, agents with their evidence, presence, the
// day's totals and the source health list.

#include "engine/core/store/fleet_adapter.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "base/clock_text.h"
#include "base/utf8.h"
#include "engine/core/model/task_binding.h"

namespace oskel::engine {
namespace {

// This text goes into the keys behind source ids, so a changed spelling would change those ids.
std::string kindText(AgentKind kind) {
  return std::string(toString(kind));
}

// A model or vendor name worth reporting: trimmed, not blank and not one of
// the placeholders agents write when they do not know the model.
std::optional<std::string> nonblank(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view t = base::trimWhitespaceAndNewlines(*text);
  constexpr std::string_view kSuffix = "/(unknown model)";
  if (t.empty() || t == "unknown model") return std::nullopt;
  // Catches a placeholder with a vendor in front, such as "acme/(unknown model)", which the plain
  // comparison above lets through.
  if (t.size() >= kSuffix.size() && t.substr(t.size() - kSuffix.size()) == kSuffix)
    return std::nullopt;
  return std::string(t);
}

// The two enums are joined by their text, so a kind whose spelling the other side does not know
// gives no value.
std::optional<OperationKind> operationKindOf(AgentOperationKind kind) {
  return parseOperationKind(toString(kind));
}

// The interval is half open: a run that starts exactly at midnight belongs to the new day and to
// no other.
bool inInterval(Instant t, const TimeInterval& interval) {
  return t >= interval.start && t < interval.end();
}

Verification verificationOf(const AgentExecution& execution) {
  return execution.observationQuality == ExecutionObservationQuality::lastKnown
             ? Verification::lastKnown
             : Verification::current;
}

// The operation a row names first, even when it is "done".
std::optional<AgentOperationKind> namedOperation(const AgentRow& row) {
  // Details come before observed facts, and those before the execution's activity, which has to be
  // converted through its text.
  if (row.details && row.details->operation) return row.details->operation;
  if (row.observed && row.observed->operation) return row.observed->operation;
  if (row.execution && row.execution->activity)
    return parseAgentOperationKind(toString(*row.execution->activity));
  return std::nullopt;
}

// Which source a row's facts come from: its kind and its observed source root.
struct EvidenceOrigin {
  AgentKind kind = AgentKind::unknown;
  // Empty for a row without observed facts, so such rows of one kind share a single origin.
  std::optional<std::string> sourceRoot;
  auto operator<=>(const EvidenceOrigin&) const = default;
  bool operator==(const EvidenceOrigin&) const = default;
};

// The pointer leads into the caller's token snapshots and is good only while they live. The
// capture time is kept beside it because the record's evidence needs it.
struct Claim {
  const SessionTokenRecord* record = nullptr;
  Instant capturedAt;
};

// The day's totals can be complete only when each of these kinds has delivered a snapshot for
// today.
constexpr std::array<ClientKind, 5> kLegacyKinds{ClientKind::claude, ClientKind::codex,
                                                 ClientKind::devin, ClientKind::opencode,
                                                 ClientKind::pipeline};

// Holds the working tables of a single call. The inputs are kept by reference and must outlive the
// object. Rows are first admitted, which fills the workspace, project and group tables, and agents
// are then built against those tables. The tables are not cleared and the agents are moved out at
// the end, so an object serves one call of run or frameFacts.
class SnapshotCall {
 public:
  SnapshotCall(const PanelSnapshot& panel, const TokenSnapshots& tokens,
               const FleetCalendar& calendar, const ProjectIdentityEnvironment& environment,
               const ProjectPathFacts& facts, const ProjectRegistryProjection* registry,
               bool outputActivity, bool keepPanel)
      : panel_(panel),
        tokensArg_(tokens),
        calendar_(calendar),
        environment_(environment),
        facts_(facts),
        registry_(registry),
        outputActivity_(outputActivity),
        keepPanel_(keepPanel),
        panelTime_(panel.capturedAt) {}

  FleetSnapshot run();
  FleetFrameFacts frameFacts(FleetRowMemo& memo);

 private:
  // The rows of `rows` and `needsYou` that become agents, in order.
  std::vector<const AgentRow*> liveRows() const;
  void buildTopLevelSessions(const std::vector<const AgentRow*>& rows);
  void buildDisplayNames();

  // Absent snapshots read as an empty list, which spares the loops a check. The list is static so
  // that the returned reference stays valid.
  const std::vector<TokenRecordSnapshot>& tokens() const {
    static const std::vector<TokenRecordSnapshot> none;
    return tokensArg_ ? *tokensArg_ : none;
  }

  // ---- session claims ----
  void buildClaims();
  std::optional<Claim> claim(const AgentRow& row) const;

  // ---- evidence, amounts, helpers ----
  Evidence evidence(const AgentRow& row, EvidenceKind kind, Instant at,
                    std::optional<std::string> recordID) const;
  static std::string sourceIDOf(const AgentRow& row);
  // Not const, because a negative count sets invalidAmount_.
  TokenAmounts amounts(const RecordedTokens& tokens, bool complete);
  std::optional<Amount> amountOf(std::optional<std::int64_t> count, MeasureQuality quality);
  HelperSummary helperSummary(const AgentRow& row, const RunID& parent) const;

  // ---- admission ----
  ProjectAdmissionRequest request(const AgentRow& row) const;
  // The request of a live row, made once per call.
  const ProjectAdmissionRequest& requestOf(const AgentRow& row);
  ProjectID projectID(const WorkspaceIdentity& ws) const;
  Evidence derived(const AgentRow& row, const EvidenceOrigin& origin);
  const WorkspaceIdentity& admit(const AgentRow& row);
  Project projectFrom(const WorkspaceIdentity& ws, const AgentRow& row,
                      std::optional<GroupID> groupID);
  Project finished(Project p) const;

  // ---- agents and presence ----
  Agent buildAgent(const AgentRow& row, const RunID& id);
  ProjectPresence presenceOf(const Project& project, const std::vector<const Agent*>& agents) const;
  std::optional<ClientPresence> clientPresenceOf(const AgentPresence& presence) const;

  // ---- day totals ----
  std::optional<Amount> summed(std::optional<std::int64_t> (*select)(const RecordedTokens&),
                               const std::vector<const TokenRecordSnapshot*>& days, bool complete);

  const PanelSnapshot& panel_;
  // Kept as the optional it came as, so the panel input handed back can still tell absent
  // snapshots from an empty list.
  const TokenSnapshots& tokensArg_;
  const FleetCalendar& calendar_;
  const ProjectIdentityEnvironment& environment_;
  const ProjectPathFacts& facts_;
  // May be null; project ids are then the workspace keys, and names and allocations from the
  // registry are left out.
  const ProjectRegistryProjection* registry_;
  bool outputActivity_;
  bool keepPanel_;
  Instant panelTime_;
  // Must be set before the first row is admitted, since admission compares start times with it.
  TimeInterval today_;

  FleetRowMemo* memo_ = nullptr;  // set by `frameFacts`, which has no token snapshots
  // Filed by live row id, with stale snapshots already left out.
  std::unordered_map<std::string, std::vector<Claim>> claims_;
  // Keyed by the row's address, which works because the rows stay in place inside the panel for
  // the whole call.
  std::unordered_map<const AgentRow*, ProjectAdmissionRequest> requests_;
  std::map<ClientKind, std::set<std::string>> topLevelSessions_;

  std::map<std::string, WorkspaceIdentity> workspaces_;  // by request key
  std::map<ProjectID, Project> projects_;
  std::map<GroupID, ProjectGroup> groups_;
  std::unordered_map<std::string, GroupID> groupByRequest_;
  std::map<GroupID, EvidenceOrigin> groupOrigin_;
  std::map<EvidenceOrigin, Evidence> originEvidence_;
  // Sets, because one run can turn up in several rows, for example in the live list and again
  // among the finished ones, and must count once.
  std::map<AgentKind, std::unordered_set<AgentTaskBinding>> startedBindings_;
  std::map<AgentKind, std::unordered_set<std::string>> startedRunKeys_;

  std::map<ProjectID, Instant> lastFinish_;
  std::set<std::string> finishedTodayIDs_;
  std::map<RunID, Agent> agents_;
  std::unordered_map<std::string, std::string> displayNames_;
  // Stays set once a negative or overflowing amount is met and becomes one health entry at the end
  // of run.
  bool invalidAmount_ = false;
};

// ---- session claims ---------------------------------------------------------

void SnapshotCall::buildClaims() {
  for (const auto& snapshot : tokens()) {
    // A snapshot exactly as old as the allowed age still counts. Order is kept from here on, so a
    // later record of a session can replace an earlier one.
    if (snapshot.capturedAt < panelTime_ - FleetAdapter::tokenFreshness) continue;
    for (const auto& record : snapshot.sessions) {
      if (record.liveRowID)
        claims_[*record.liveRowID].push_back(Claim{&record, snapshot.capturedAt});
    }
  }
}

// Finds the session that belongs to this row and returns it only when one session key is left.
// Incomplete records are accepted; their amounts are marked as lower bounds later.
std::optional<Claim> SnapshotCall::claim(const AgentRow& row) const {
  // The usual way out when no token snapshots were given.
  if (claims_.empty()) return std::nullopt;
  auto it = claims_.find(row.id);
  if (it == claims_.end()) return std::nullopt;
  std::map<TokenSessionKey, Claim> kept;
  for (const Claim& c : it->second) {
    const auto& r = *c.record;
    // Pid and start time together name a process; the pid alone may have been reused.
    if (!r.process || r.process->pid != row.process.pid ||
        r.process->startTime != row.process.startTime)
      continue;
    if (r.key.kind != row.kind) continue;
    // An observed row already names its source root and session, so the record has to agree with
    // both. An observed row without a session id can claim nothing.
    if (row.observed && (r.key.storageRoot != row.observed->sourceRoot ||
                         !row.observed->sessionID || r.key.sessionID != *row.observed->sessionID))
      continue;
    // The same session seen again overwrites the earlier claim, capture time included. Two records
    // of s1 leave one claim, while s1 and s2 leave two and so no answer.
    kept.insert_or_assign(r.key, c);
  }
  if (kept.size() != 1) return std::nullopt;
  return kept.begin()->second;
}

// ---- evidence, amounts, helpers ------------------------------------------------

std::string SnapshotCall::sourceIDOf(const AgentRow& row) {
  if (row.observed)
    return ProjectIdentity::key("observed-source-v1",
                                {kindText(row.kind), row.observed->sourceRoot});
  return ProjectIdentity::key("legacy-monitor-v1", {kindText(row.kind)});
}

Evidence SnapshotCall::evidence(const AgentRow& row, EvidenceKind kind, Instant at,
                                std::optional<std::string> recordID) const {
  return Evidence{kind, sourceIDOf(row), std::move(recordID), at};
}

// Keeps three cases apart: an absent count gives no amount, zero is a real amount, and a negative
// count gives no amount but raises the flag.
std::optional<Amount> SnapshotCall::amountOf(std::optional<std::int64_t> count,
                                             MeasureQuality quality) {
  if (!count) return std::nullopt;
  if (*count < 0) {
    invalidAmount_ = true;
    return std::nullopt;
  }
  return Amount{*count, quality};
}

// One quality covers all fields: figures from an incomplete source are at least this much, not
// exact. Cache writes are split by duration, with a field of their own for the part that has no
// known duration.
TokenAmounts SnapshotCall::amounts(const RecordedTokens& tokens, bool complete) {
  MeasureQuality q = complete ? MeasureQuality::completeRecorded : MeasureQuality::lowerBound;
  auto split = tokens.cacheWriteDurations();
  TokenAmounts out;
  out.input = amountOf(tokens.input, q);
  out.output = amountOf(tokens.output, q);
  out.cacheRead = amountOf(tokens.cacheRead, q);
  out.cacheWrite5m = amountOf(split.fiveMinutes, q);
  out.cacheWrite1h = amountOf(split.oneHour, q);
  out.cacheWriteUnsplit = amountOf(split.unsplit, q);
  out.reportedTotal = amountOf(tokens.total, q);
  out.inputSemantics = InputSemantics::unknown;
  return out;
}

// Collects the helpers that demonstrably belong to this run. An empty summary comes back when the
// kind has no helper records, the run is not running, or its start is unknown, because the time
// checks below need that start.
HelperSummary SnapshotCall::helperSummary(const AgentRow& row, const RunID& parent) const {
  HelperSummary empty;
  if (row.kind != AgentKind::claude && row.kind != AgentKind::codex &&
      row.kind != AgentKind::opencode)
    return empty;
  auto client = clientKindOf(row.kind);
  if (!client || !row.execution || row.execution->state != AgentExecutionState::running ||
      !row.execution->startedAt || !row.details || !row.details->helpers)
    return empty;
  Instant started = *row.execution->startedAt;
  const auto& records = row.details->helpers->records;
  std::map<HelperID, const HelperRecord*> kept;
  // The limit applies before filtering, so rejected records use it up too: of 100 records the last
  // 36 are not looked at.
  std::size_t limit = std::min<std::size_t>(records.size(), 64);
  const std::set<std::string>* topLevel = nullptr;
  for (std::size_t i = 0; i < limit; ++i) {
    const HelperRecord& r = records[i];
    // A database record may name a session that is itself a row at top level. It is skipped, or
    // the same work would show both as an agent and as a helper.
    if (r.evidence.kind == EvidenceKind::database &&
        r.evidence.sourceID.starts_with("database-helpers-v1:") && r.evidence.recordID) {
      auto sessions = topLevelSessions_.find(r.client);
      topLevel = sessions == topLevelSessions_.end() ? nullptr : &sessions->second;
      if (topLevel && topLevel->contains(*r.evidence.recordID)) continue;
    }
    // The record must name this very run as its parent, not just the same client.
    if (r.client != *client || r.parentRunID != parent) continue;
    // The helper must have started within the run and no later than the panel; both ends are
    // allowed. One with an end must also have ended after its start and by the time of the panel.
    if (!r.startedAt || *r.startedAt < started || *r.startedAt > panelTime_) continue;
    if (r.endedAt && (*r.endedAt < *r.startedAt || *r.endedAt > panelTime_)) continue;
    // Among records with the same id a later one replaces one that has no end, and a record with
    // an end stays. Open, ended, open therefore leaves the ended one.
    auto [it, inserted] = kept.try_emplace(r.id, &r);
    if (!inserted && !it->second->endedAt) it->second = &r;
  }
  HelperSummary out;
  // The map hands the helpers out in id order, whatever order they were recorded in. The count is
  // taken after removing duplicates.
  for (const auto& [id, r] : kept) out.records.push_back(*r);
  out.startedCount = static_cast<std::int64_t>(out.records.size());
  return out;
}

// ---- admission ------------------------------------------------------------------

ProjectAdmissionRequest SnapshotCall::request(const AgentRow& row) const {
  // The source root is part of the request: an observed row states it, and another row can borrow
  // it from its claimed session. Hence claims must be built before any row is admitted.
  std::optional<std::string> sourceRoot;
  if (row.observed) {
    sourceRoot = row.observed->sourceRoot;
  } else if (auto c = claim(row)) {
    sourceRoot = c->record->key.storageRoot;
  }
  // The client kind is dereferenced unchecked, so callers must first have dropped rows whose kind
  // has no client.
  return ProjectAdmissionRequest(row.projectPath, *clientKindOf(row.kind), sourceRoot);
}

const ProjectAdmissionRequest& SnapshotCall::requestOf(const AgentRow& row) {
  // Without token snapshots a row's request is the memo's.
  if (memo_) return memo_->of(row).request;
  auto it = requests_.find(&row);
  // Keyed by address, so the claim behind a request is looked up once per row. References to map
  // elements survive later insertions, which lets callers hold on to the result.
  if (it == requests_.end()) it = requests_.emplace(&row, request(row)).first;
  return it->second;
}

ProjectID SnapshotCall::projectID(const WorkspaceIdentity& ws) const {
  // Ids must come from here throughout, so that projects, agents, groups and presence agree on
  // them with or without a registry.
  return registry_ ? registry_->projectID(ws) : ProjectID(ws.key);
}

// The first row of an origin makes the evidence and later ones reuse it, so all projects and
// groups from one origin carry the same source and time.
Evidence SnapshotCall::derived(const AgentRow& row, const EvidenceOrigin& origin) {
  auto it = originEvidence_.find(origin);
  if (it != originEvidence_.end()) return it->second;
  Evidence e = evidence(row, EvidenceKind::derived, panelTime_, std::nullopt);
  originEvidence_.emplace(origin, e);
  return e;
}

// Builds the project as the admitting row shows it. Alias, seed and final display name wait for
// finished, because they depend on the full set of workspaces.
Project SnapshotCall::projectFrom(const WorkspaceIdentity& ws, const AgentRow& row,
                                  std::optional<GroupID> groupID) {
  Project p;
  p.id = projectID(ws);
  p.canonicalKey = ws.key;
  p.displayName = ws.displayName;
  p.basis = ws.basis;
  p.workingFolder = ws.canonicalAnchor;
  p.groupID = std::move(groupID);
  p.evidence =
      derived(row, EvidenceOrigin{row.kind, row.observed ? std::optional(row.observed->sourceRoot)
                                                         : std::nullopt});
  return p;
}

// Admits one row and returns its workspace. The tables are built once per request key; group
// evidence and started runs are updated on each call, so rows with a known key still matter. The
// row's kind must have a client.
const WorkspaceIdentity& SnapshotCall::admit(const AgentRow& row) {
  const ProjectAdmissionRequest& req = requestOf(row);
  EvidenceOrigin origin{row.kind,
                        row.observed ? std::optional(row.observed->sourceRoot) : std::nullopt};
  ClientKind client = *clientKindOf(row.kind);

  auto cached = workspaces_.find(req.key);
  if (cached == workspaces_.end()) {
    std::optional<WorkspaceIdentity> ws;
    // The registry's answer comes first; the path is resolved here only when there is no registry
    // or it does not know the request.
    if (registry_) ws = registry_->workspace(req);
    if (!ws)
      ws = ProjectIdentity::resolve(row.projectPath, client, req.sourceRoot, environment_, facts_);
    cached = workspaces_.emplace(req.key, std::move(*ws)).first;
    const WorkspaceIdentity& w = cached->second;

    std::optional<WorkspaceIdentity> parentWs;
    // A workspace inside a batch container belongs under a parent, which is resolved from its own
    // path without a source root. Otherwise the workspace is its own parent.
    if (w.batchParentAnchor) {
      parentWs = ProjectIdentity::resolve(*w.batchParentAnchor, client, std::nullopt, environment_,
                                          facts_);
    }
    const WorkspaceIdentity& parent = parentWs ? *parentWs : w;
    ProjectID parentID = projectID(parent);
    ProjectID ownID = projectID(w);
    std::optional<GroupID> groupID;
    if (w.batchContainer) {
      // The parent's key is part of the group's key, so containers of the same name under two
      // parents stay two groups.
      groupID =
          GroupID(ProjectIdentity::key("workspace-group-v1", {parent.key, *w.batchContainer}));
    }
    // Makes sure the parent is listed even if no row runs in it. An existing project is left as it
    // is, and a workspace that is its own parent is handled below.
    if (parentID != ownID && !projects_.contains(parentID)) {
      projects_.emplace(parentID, projectFrom(parent, row, std::nullopt));
    }
    if (groupID) groupByRequest_.insert_or_assign(req.key, *groupID);
    auto own = projects_.find(ownID);
    // Several request keys can lead to one project. The first one makes it, and a later one
    // replaces it only to raise its basis to repositoryWorktree; the reverse does not happen.
    if (own == projects_.end()) {
      projects_.emplace(ownID, projectFrom(w, row, groupID));
    } else if (w.basis == ProjectBasis::repositoryWorktree &&
               own->second.basis != ProjectBasis::repositoryWorktree) {
      own->second = projectFrom(w, row, groupID);
    }
    if (groupID) {
      auto g = groups_.find(*groupID);
      if (g == groups_.end()) {
        ProjectGroup group;
        group.id = *groupID;
        group.parentProjectID = parentID;
        group.displayName = ProjectIdentity::basename(*w.batchContainer);
        group.memberProjectIDs = {ownID};
        group.evidence = derived(row, origin);
        groups_.emplace(*groupID, std::move(group));
        groupOrigin_.insert_or_assign(*groupID, origin);
      } else if (std::find(g->second.memberProjectIDs.begin(), g->second.memberProjectIDs.end(),
                           ownID) == g->second.memberProjectIDs.end()) {
        auto& members = g->second.memberProjectIDs;
        members.push_back(ownID);
        // Sorted by id, so the member list does not depend on the order in which the rows arrived.
        std::stable_sort(
            members.begin(), members.end(),
            [](const ProjectID& a, const ProjectID& b) { return a.rawValue < b.rawValue; });
      }
    }
  }

  // Group evidence follows the origin of the last row admitted under its key.
  if (auto g = groupByRequest_.find(req.key); g != groupByRequest_.end()) {
    auto group = groups_.find(g->second);
    if (group != groups_.end()) {
      auto o = groupOrigin_.find(g->second);
      // Writes only when the origin changes. With rows of origins A, A, B the second leaves the
      // evidence alone and the third replaces it.
      if (o == groupOrigin_.end() || o->second != origin) {
        group->second.evidence = derived(row, origin);
        groupOrigin_.insert_or_assign(g->second, origin);
      }
    }
  }

  // Runs started today.
  if (!(row.approximate && *row.approximate) && row.execution && row.execution->startedAt &&
      inInterval(*row.execution->startedAt, today_)) {
    // Observed rows are counted by run key and the others by task binding. Rows with an
    // approximate run were already left out, as were starts outside today.
    if (row.observed) {
      startedRunKeys_[row.kind].insert(row.observed->runKey);
    } else {
      startedBindings_[row.kind].insert(AgentTaskBinding(row));
    }
  }
  // Elements of a std::map stay in place, so this reference remains valid while more rows are
  // admitted.
  return cached->second;
}

// Completes a copy of the project with what is known only after all admissions: its group, its
// display name and the identity the registry allotted to it.
Project SnapshotCall::finished(Project p) const {
  std::optional<GroupID> only;
  int parents = 0;
  for (const auto& [id, group] : groups_) {
    if (group.parentProjectID == p.id) {
      ++parents;
      only = id;
    }
  }
  // A parent shows a group id only when the choice is clear. With no group or with two of them the
  // field is empty.
  p.groupID = parents == 1 ? only : std::nullopt;

  std::optional<std::string> name;
  // A name from the registry wins, then the one made distinct among this call's workspaces. If
  // neither exists, the workspace's own name stays.
  if (registry_) {
    if (auto it = registry_->displayNames.find(p.canonicalKey); it != registry_->displayNames.end())
      name = it->second;
  }
  if (!name) {
    if (auto it = displayNames_.find(p.canonicalKey); it != displayNames_.end()) name = it->second;
  }
  if (name) p.displayName = *name;

  const ProjectAllocation* allocation = nullptr;
  if (registry_) {
    if (auto it = registry_->allocations.find(p.canonicalKey); it != registry_->allocations.end()) {
      allocation = &it->second;
    }
  }
  if (allocation) {
    p.alias = allocation->alias;
    p.characterSeed = allocation->seed;
    p.allocationOrdinal = allocation->ordinal;
    p.aliasCatalogueVersion = allocation->catalogueVersion;
    p.identityPersisted = allocation->persisted;
  } else {
    // All five fields are cleared together, so a project without an allocation carries no partial
    // identity.
    p.alias.reset();
    p.characterSeed.reset();
    p.allocationOrdinal.reset();
    p.aliasCatalogueVersion.reset();
    p.identityPersisted.reset();
  }
  p.historyActivity.reset();
  return p;
}

// ---- agents and presence -----------------------------------------------------------

Agent SnapshotCall::buildAgent(const AgentRow& row, const RunID& id) {
  // Relies on three things: the row passed liveRows, so it has an execution; its kind has a
  // client; and it was admitted before.
  const AgentExecution& execution = *row.execution;
  const auto& observed = row.observed;
  const auto& details = row.details;
  std::optional<Claim> c = claim(row);
  ClientKind client = *clientKindOf(row.kind);

  Agent a;
  a.id = id;
  // The row's own session id is preferred. Without it, the claimed record's key supplies one.
  if (observed && observed->sessionID) {
    a.sessionID = FleetAdapter::sessionID(
        TokenSessionKey{row.kind, observed->sourceRoot, *observed->sessionID});
  } else if (c) {
    a.sessionID = FleetAdapter::sessionID(c->record->key);
  }
  // Throws if the row was not admitted, which is why run admits all rows before it builds an
  // agent.
  const WorkspaceIdentity& ws = workspaces_.at(requestOf(row).key);
  a.projectID = projectID(ws);
  a.workspace = ws;
  a.client = client;
  a.process = ProcessGeneration{row.process.pid, row.process.startTime};
  // Two states are enough here, since liveRows lets through only running and waiting rows.
  a.state = execution.state == AgentExecutionState::waiting ? RunState::waiting : RunState::running;
  a.verification = verificationOf(execution);
  a.verifiedAt = execution.validatedAt;
  if (execution.startedAt) {
    a.startedAt = Observed<Instant>{
        *execution.startedAt,
        evidence(row, EvidenceKind::executionLog, execution.validatedAt, execution.taskID)};
  }

  // The model: observed facts, then the collected details, then the claimed session.
  Instant detailsAt = details ? details->sourceUpdatedAt.value_or(details->collectedAt) : Instant{};
  // Dereferences the claim, so it may be called only on paths that have checked for one.
  auto sessionTokenEvidence = [&]() {
    return Evidence{EvidenceKind::usageLog,
                    ProjectIdentity::key("token-source-v1",
                                         {kindText(row.kind), c->record->key.storageRoot.str()}),
                    c->record->key.sessionID.str(), c->capturedAt};
  };
  ModelAttribution attribution =
      row.kind == AgentKind::codex ? ModelAttribution::turnSelection : ModelAttribution::response;
  // Each step asks for a usable name and not just a present one, so a blank or placeholder model
  // falls through to the next source.
  if (observed && observed->model && nonblank(observed->model->modelID)) {
    a.latestModel = Observed<ModelIdentity>{
        ModelIdentity{nonblank(observed->model->providerID), *nonblank(observed->model->modelID),
                      ModelAttribution::response},
        evidence(row, EvidenceKind::observedRun, observed->observedAt,
                 std::to_string(observed->sequence))};
  } else if (details && nonblank(details->modelID)) {
    // A pipeline row gets a model from observed facts only. A usable name in its details is not
    // reported, and it also ends the search.
    if (row.kind != AgentKind::pipeline) {
      a.latestModel = Observed<ModelIdentity>{
          ModelIdentity{std::nullopt, *nonblank(details->modelID), attribution},
          evidence(row, EvidenceKind::sourceMetadata, detailsAt, std::nullopt)};
    }
  } else if (c && c->record->currentModel && nonblank(c->record->currentModel->modelID) &&
             row.kind != AgentKind::pipeline) {
    a.latestModel = Observed<ModelIdentity>{
        ModelIdentity{nonblank(c->record->currentModel->providerID),
                      *nonblank(c->record->currentModel->modelID), attribution},
        sessionTokenEvidence()};
  }

  // The current operation: the first kind named, even when it is "done".
  if (auto opKind = namedOperation(row)) {
    // An operation with no counterpart on the agent's side leaves the field empty.
    if (auto kind = operationKindOf(*opKind)) {
      CurrentOperation op;
      op.kind = *kind;
      if (details && details->activityAt) {
        op.startedAt = details->activityAt;
      } else if (observed && observed->activityAt) {
        op.startedAt = observed->activityAt;
      }
      Instant at = details ? detailsAt : observed ? observed->observedAt : execution.validatedAt;
      a.operation = Observed<CurrentOperation>{
          op, evidence(row, details ? EvidenceKind::sourceMetadata : EvidenceKind::executionLog, at,
                       std::nullopt)};
    }
  }

  std::optional<Instant> activity;
  // The source's own update time comes first, then the last observed event, then the last event of
  // the claimed session. If none is known the agent has no last activity.
  if (details && details->sourceUpdatedAt) {
    activity = details->sourceUpdatedAt;
  } else if (observed && observed->lastEventAt) {
    activity = observed->lastEventAt;
  } else if (c && c->record->lastEventAt) {
    activity = c->record->lastEventAt;
  }
  if (activity) {
    a.lastActivityAt = Observed<Instant>{
        *activity, evidence(row, EvidenceKind::sourceMetadata, *activity, std::nullopt)};
  }

  if (outputActivity_ && c && c->record->outputActivity && a.startedAt) {
    const auto& out = *c->record->outputActivity;
    // A session can span several runs, so its last output counts only between this run's start and
    // the panel, both included. For a run started at 100 and a panel at 200, output at 90 belongs
    // to earlier work.
    if (a.startedAt->value <= out.at && out.at <= panelTime_) {
      a.lastOutputAt = Observed<Instant>{out.at, sessionTokenEvidence()};
      a.outputActivityQuality = out.quality;
      a.outputActivityBasis = out.basis;
    }
  }

  // Usage of this run and usage of the whole session are separate figures. Observed facts fill the
  // first; a claimed record or the details fill the second.
  if (observed && observed->usage) {
    a.invocationTokens =
        Observed<TokenAmounts>{amounts(*observed->usage, observed->usageComplete),
                               evidence(row, EvidenceKind::observedRun, observed->observedAt,
                                        std::to_string(observed->sequence))};
  }

  if (c) {
    a.sessionTokens = Observed<TokenAmounts>{amounts(c->record->tokens, c->record->isComplete),
                                             sessionTokenEvidence()};
  } else if (details && details->tokens) {
    // Counts from the details come without word on completeness, so they are marked as lower
    // bounds.
    a.sessionTokens = Observed<TokenAmounts>{
        amounts(*details->tokens, false),
        evidence(row, EvidenceKind::sourceMetadata, detailsAt, std::nullopt)};
  }

  if (details && (details->contextTokens || details->contextCapacity)) {
    ContextUse use;
    // Goes through amountOf to drop negative values and raise the flag; only the number is used.
    // One half may stay empty while the other is known.
    if (auto x = amountOf(details->contextTokens, MeasureQuality::completeRecorded))
      use.occupied = x->value;
    if (auto x = amountOf(details->contextCapacity, MeasureQuality::completeRecorded))
      use.capacity = x->value;
    a.context = Observed<ContextUse>{
        use, evidence(row, EvidenceKind::sourceMetadata, detailsAt, std::nullopt)};
  }

  a.helpers = helperSummary(row, id);
  if (row.approximate && *row.approximate) a.approximate = true;
  return a;
}

// Gathers the agents of one project into its presence. The caller passes only agents of that
// project, and an empty list still gives an entry, which may hold just the last finish.
ProjectPresence SnapshotCall::presenceOf(const Project& project,
                                         const std::vector<const Agent*>& agents) const {
  ProjectPresence p;
  p.projectID = project.id;
  std::set<HelperID> helpers;
  for (const Agent* a : agents) {
    (a->state == RunState::running ? p.agentIDs : p.waitingAgentIDs).push_back(a->id);
    // A set, so a helper reported by two agents is listed once, and the ids come out in order.
    for (const auto& r : a->helpers.records) helpers.insert(r.id);
    if (a->lastActivityAt && (!p.lastActivityAt || *p.lastActivityAt < a->lastActivityAt->value)) {
      p.lastActivityAt = a->lastActivityAt->value;
    }
  }
  p.helperIDs.assign(helpers.begin(), helpers.end());
  if (auto it = lastFinish_.find(project.id); it != lastFinish_.end())
    p.lastFinishedAt = it->second;
  return p;
}

std::optional<ClientPresence> SnapshotCall::clientPresenceOf(const AgentPresence& presence) const {
  auto client = clientKindOf(presence.kind);
  // Headless sessions and kinds without a client are not reported as present clients.
  if (presence.mode == AgentRunMode::headless || !client) return std::nullopt;
  ClientPresence out;
  out.client = *client;
  out.mode = presence.mode;
  out.process = ProcessGeneration{presence.process.pid, presence.process.startTime};
  out.firstSeenAt = presence.firstSeenAt;
  if (presence.projectPath && ProjectIdentity::lexicalPath(*presence.projectPath)) {
    // A client presence has no source root, so the key is made without one.
    std::string key = ProjectAdmissionRequest(presence.projectPath, *client, std::nullopt).key;
    const WorkspaceIdentity* ws = nullptr;
    // Looks first among the workspaces of this call and then in the registry. The path is not
    // resolved anew, so an unknown one leaves the presence without a project.
    if (auto it = workspaces_.find(key); it != workspaces_.end()) {
      ws = &it->second;
    } else if (registry_) {
      if (auto r = registry_->workspaces.find(key); r != registry_->workspaces.end())
        ws = &r->second;
    }
    if (ws) out.projectID = projectID(*ws);
  }
  return out;
}

// ---- day totals ---------------------------------------------------------------------

std::optional<Amount> SnapshotCall::summed(
    std::optional<std::int64_t> (*select)(const RecordedTokens&),
    const std::vector<const TokenRecordSnapshot*>& days, bool complete) {
  // Adds up one token field over the chosen days. The snapshots passed in must have their today
  // set, as run makes sure. Counts of 5, absent and 7 give 12 as a lower bound.
  std::int64_t sum = 0;
  bool any = false, missing = false;
  for (const auto* snapshot : days) {
    std::optional<std::int64_t> c = select(snapshot->today->tokens);
    if (!c) {
      missing = true;
    } else if (*c < 0) {
      invalidAmount_ = true;
      missing = true;
    } else {
      // On overflow the sum no longer holds a usable value, so the whole total is dropped and not
      // just this addend.
      if (__builtin_add_overflow(sum, *c, &sum)) {
        invalidAmount_ = true;
        return std::nullopt;
      }
      any = true;
    }
  }
  // No known count gives no amount; a zero here would claim that nothing was used.
  if (!any) return std::nullopt;
  return Amount{
      sum, complete && !missing ? MeasureQuality::completeRecorded : MeasureQuality::lowerBound};
}

// ---- the call ----------------------------------------------------------------------------

std::vector<const AgentRow*> SnapshotCall::liveRows() const {
  std::vector<const AgentRow*> rows;
  auto keepLive = [&](const AgentRow& row) {
    // The later code dereferences client kind and execution without a check and depends on this
    // filter.
    if (!clientKindOf(row.kind) || !row.execution) return;
    if (row.execution->state != AgentExecutionState::running &&
        row.execution->state != AgentExecutionState::waiting)
      return;
    rows.push_back(&row);
  };
  for (const auto& row : panel_.rows) keepLive(row);
  // A row may stand in both lists and then appears twice here. Both run and frameFacts keep the
  // first row of a run id.
  if (panel_.needsYou) {
    for (const auto& row : *panel_.needsYou) keepLive(row);
  }
  return rows;
}

void SnapshotCall::buildTopLevelSessions(const std::vector<const AgentRow*>& rows) {
  // The sets serve only to tell helpers from sessions, so they are not built unless some codex or
  // opencode row brings helper records.
  bool helperRows = std::any_of(rows.begin(), rows.end(), [](const AgentRow* r) {
    return (r->kind == AgentKind::codex || r->kind == AgentKind::opencode) && r->details &&
           r->details->helpers && !r->details->helpers->records.empty();
  });
  if (helperRows) {
    for (const AgentRow* row : rows) {
      if (row->kind != AgentKind::codex && row->kind != AgentKind::opencode) continue;
      ClientKind client = *clientKindOf(row->kind);
      std::string_view prefix = row->kind == AgentKind::opencode ? "opencode:session:" : "codex:";
      auto& set = topLevelSessions_[client];
      // The row id may hold the session id itself: "codex:abc" adds "abc". The id from observed
      // facts, details or claim is added as well, since the two can differ.
      if (row->id.starts_with(prefix)) set.insert(row->id.substr(prefix.size()));
      if (row->observed && row->observed->sessionID) {
        set.insert(*row->observed->sessionID);
      } else if (row->details && row->details->sessionID) {
        set.insert(*row->details->sessionID);
      } else if (auto c = claim(*row)) {
        set.insert(c->record->key.sessionID.str());
      }
    }
  }
}

void SnapshotCall::buildDisplayNames() {
  std::vector<WorkspaceIdentity> all;
  all.reserve(workspaces_.size());
  for (const auto& [key, ws] : workspaces_) all.push_back(ws);
  // Names are made distinct across all workspaces at once. Several request keys can share a
  // workspace key, and the first name is then kept.
  for (auto& ws : ProjectIdentity::disambiguated(all))
    displayNames_.try_emplace(ws.key, std::move(ws.displayName));
}

FleetSnapshot SnapshotCall::run() {
  // Comes first because requests, top-level sessions and agents all ask for claims.
  buildClaims();
  std::vector<const AgentRow*> rows = liveRows();
  buildTopLevelSessions(rows);
  today_ = calendar_.dayInterval(panelTime_);

  // All rows are admitted before any agent is built. The order matters too: the first row of an
  // origin or project determines its evidence.
  for (const AgentRow* row : rows) admit(*row);

  if (panel_.finishedToday) {
    for (const auto& task : *panel_.finishedToday) {
      if (!clientKindOf(task.row.kind)) continue;
      // Finished tasks are admitted like live rows, so a project appears even when nothing runs in
      // it now. A task without an end time contributes its project but no finish.
      const WorkspaceIdentity& ws = admit(task.row);
      if (!task.endedAt) continue;
      ProjectID pid = projectID(ws);
      auto it = lastFinish_.find(pid);
      // Keeps the latest finish of any day, whereas the count below takes only today's.
      if (it == lastFinish_.end() || it->second < *task.endedAt)
        lastFinish_.insert_or_assign(pid, *task.endedAt);
      // Collected by task id, so a task listed twice counts as one completed run.
      if (inInterval(*task.endedAt, today_)) finishedTodayIDs_.insert(task.id);
    }
  }

  // Has to wait until live and finished rows are all admitted, because one more workspace can
  // change which names clash.
  buildDisplayNames();

  std::vector<SourceHealth> health;
  for (const auto& snapshot : tokens()) {
    // Reasons are taken from all token snapshots, including those too old to be used for claims.
    if (!snapshot.unavailableReason) continue;
    SourceHealth h;
    h.client = clientKindOf(snapshot.kind);
    h.sourceID = ProjectIdentity::key("legacy-token-v1", {kindText(snapshot.kind)});
    h.reason = snapshot.unavailableReason;
    health.push_back(std::move(h));
  }
  for (const auto& text : panel_.degradation) {
    SourceHealth h;
    h.sourceID = "legacy-monitor-v1";
    h.reason = text;
    health.push_back(std::move(h));
  }

  invalidAmount_ = false;
  for (const AgentRow* row : rows) {
    RunID id = FleetAdapter::runID(*row);
    // Checked before building, so a second row of the same run cannot raise the amount flag or
    // replace the first.
    if (agents_.contains(id)) continue;
    Agent agent = buildAgent(*row, id);
    agents_.emplace(std::move(id), std::move(agent));
  }

  std::vector<const TokenRecordSnapshot*> days;
  for (ClientKind kind : kLegacyKinds) {
    AgentKind agentKind = agentKindOf(kind);
    // Takes the first snapshot of each kind and stops there, even if it is not from today. A
    // second snapshot of a kind is not added, which would count its tokens twice.
    for (const auto& snapshot : tokens()) {
      if (snapshot.kind != agentKind) continue;
      if (snapshot.today && calendar_.isSameDay(snapshot.today->dayStart, panelTime_))
        days.push_back(&snapshot);
      break;
    }
  }
  // Complete means one snapshot for each kind, each of them complete, available and fresh. Four
  // out of five make all totals lower bounds.
  bool complete = days.size() == kLegacyKinds.size() &&
                  std::all_of(days.begin(), days.end(), [&](const TokenRecordSnapshot* s) {
                    return s->today->isComplete && !s->unavailableReason &&
                           s->capturedAt >= panelTime_ - FleetAdapter::tokenFreshness;
                  });

  DayTotals dayTotals;
  dayTotals.interval = today_;
  dayTotals.timeZoneID = calendar_.timeZoneID();
  // Each field is summed by itself, so a gap in one lowers the quality of that field alone.
  dayTotals.tokens.input = summed([](const RecordedTokens& t) { return t.input; }, days, complete);
  dayTotals.tokens.output =
      summed([](const RecordedTokens& t) { return t.output; }, days, complete);
  dayTotals.tokens.cacheRead =
      summed([](const RecordedTokens& t) { return t.cacheRead; }, days, complete);
  dayTotals.tokens.cacheWrite5m = summed(
      [](const RecordedTokens& t) { return t.cacheWriteDurations().fiveMinutes; }, days, complete);
  dayTotals.tokens.cacheWrite1h = summed(
      [](const RecordedTokens& t) { return t.cacheWriteDurations().oneHour; }, days, complete);
  dayTotals.tokens.cacheWriteUnsplit = summed(
      [](const RecordedTokens& t) { return t.cacheWriteDurations().unsplit; }, days, complete);
  dayTotals.tokens.inputSemantics = InputSemantics::unknown;

  for (const auto* snapshot : days) {
    if (!snapshot->today->modelBreakdown) continue;
    for (const auto& record : *snapshot->today->modelBreakdown) {
      ModelOutput out;
      // A record must be complete itself and stand in a complete day to count as such.
      MeasureQuality q = record.isComplete && complete ? MeasureQuality::completeRecorded
                                                       : MeasureQuality::lowerBound;
      out.output = amountOf(record.tokens.output, q);
      auto name = nonblank(record.model.modelID);
      // The output is listed even when the model cannot be named; the entry then just has no
      // model.
      if (snapshot->kind != AgentKind::pipeline && name) {
        out.model =
            ModelIdentity{nonblank(record.model.providerID), *name,
                          snapshot->kind == AgentKind::codex ? ModelAttribution::turnSelection
                                                             : ModelAttribution::response};
      }
      dayTotals.modelOutput.push_back(std::move(out));
    }
  }

  // Stands after the last amount has been converted, so it covers agents, totals and model output.
  // Many bad amounts still give one entry.
  if (invalidAmount_) {
    SourceHealth h;
    h.sourceID = "fleet-adapter-v1";
    h.reason = "Negative or overflowing structural amount is unavailable";
    health.push_back(std::move(h));
  }

  FleetSnapshot out;
  out.schemaVersion = FleetAdapter::schemaVersion;
  out.agents.reserve(agents_.size());
  // Moves the agents out in order of run id, which leaves the table spent.
  for (auto& [id, agent] : agents_) out.agents.push_back(std::move(agent));
  for (const auto& [id, project] : projects_) out.projects.push_back(finished(project));
  for (const auto& [id, group] : groups_) out.groups.push_back(group);

  std::map<ProjectID, std::vector<const Agent*>> byProject;
  // Points into out.agents, so that list must not grow or be reordered while presence is worked
  // out.
  for (const Agent& a : out.agents) byProject[a.projectID].push_back(&a);
  static const std::vector<const Agent*> noAgents;
  // Each project gets one presence entry, in the same order as the projects.
  for (const Project& p : out.projects) {
    auto it = byProject.find(p.id);
    out.presence.push_back(presenceOf(p, it == byProject.end() ? noAgents : it->second));
  }
  if (panel_.clientPresence) {
    for (const auto& presence : *panel_.clientPresence) {
      if (auto cp = clientPresenceOf(presence)) out.clientPresence.push_back(std::move(*cp));
    }
  }

  out.totals.runningAgents =
      std::count_if(out.agents.begin(), out.agents.end(),
                    [](const Agent& a) { return a.state == RunState::running; });
  out.totals.waitingAgents =
      std::count_if(out.agents.begin(), out.agents.end(),
                    [](const Agent& a) { return a.state == RunState::waiting; });
  dayTotals.completedRuns = static_cast<std::int64_t>(finishedTodayIDs_.size());
  std::int64_t started = 0;
  // The two tables hold different rows, observed and not observed, so their sizes can be added
  // without counting a row twice.
  for (const auto& [kind, set] : startedBindings_) started += static_cast<std::int64_t>(set.size());
  for (const auto& [kind, set] : startedRunKeys_) started += static_cast<std::int64_t>(set.size());
  dayTotals.startedRuns = started;
  dayTotals.intervalCoverageComplete = false;
  out.totals.today = std::move(dayTotals);
  out.health = std::move(health);
  // The panel and snapshots go along only when asked for, and no registry is included.
  if (keepPanel_) out.legacyPanel = LegacyPanelInput{panel_, tokensArg_, std::nullopt};
  return out;
}

// The frame builder's share of `run`, with the same tables: the same
// projects, and of each agent only what the builder reads.
FleetFrameFacts SnapshotCall::frameFacts(FleetRowMemo& memo) {
  // Set before any admission, because requestOf then takes the request from the memo. Claims are
  // not built, as this path has no token snapshots.
  memo_ = &memo;
  std::vector<const AgentRow*> rows = liveRows();
  buildTopLevelSessions(rows);
  today_ = calendar_.dayInterval(panelTime_);

  // The first row of a request key makes its workspace, projects and group;
  // later rows of the key would change only group evidence and started runs,
  // which the frame does not read.
  std::unordered_set<std::string_view> admitted;  // views of the memo's request keys
  auto admitFirst = [&](const AgentRow& row) -> const FleetRowMemo::Derived& {
    const FleetRowMemo::Derived& d = memo.of(row);
    // Inserting the key tells whether it is new. Only then is the row admitted, yet the memo's
    // entry is returned either way.
    if (admitted.insert(d.request.key).second) admit(row);
    return d;
  };
  // Runs parallel to rows: entry i belongs to row i, which the loop over the runs depends on.
  std::vector<const FleetRowMemo::Derived*> derived;
  derived.reserve(rows.size());
  for (const AgentRow* row : rows) derived.push_back(&admitFirst(*row));
  // Views of the task ids in the panel, so repeated tasks count once and no text is copied.
  std::unordered_set<std::string_view> finishedToday;
  if (panel_.finishedToday) {
    for (const auto& task : *panel_.finishedToday) {
      if (!clientKindOf(task.row.kind)) continue;
      admitFirst(task.row);
      if (task.endedAt && inInterval(*task.endedAt, today_)) finishedToday.insert(task.id);
    }
  }
  buildDisplayNames();

  FleetFrameFacts out;
  out.projects.reserve(projects_.size());
  for (const auto& [id, project] : projects_) out.projects.push_back(finished(project));
  out.completedRuns = static_cast<std::int64_t>(finishedToday.size());

  // One run per run id: the first row wins. The reserve keeps the runs in
  // place for the index by id.
  out.runs.reserve(rows.size());
  out.runsByID.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const AgentRow* row = rows[i];
    const FleetRowMemo::Derived& d = *derived[i];
    // Claims the id with a null entry first. A repeated id is skipped before any work is done for
    // it, and the pointer is filled in once the run has its place.
    auto [byID, first] = out.runsByID.try_emplace(d.runID.rawValue, nullptr);
    if (!first) continue;
    auto project = out.projectIDs.find(d.request.key);
    // The project id is worked out once per request key. Runs point at the entry in this table, so
    // it has to live as long as they do.
    if (project == out.projectIDs.end()) {
      project =
          out.projectIDs.emplace(d.request.key, projectID(workspaces_.at(d.request.key))).first;
    }
    FleetFrameFacts::Run run;
    // Row and run id are pointers into the panel and the memo, so the result must not be used
    // after either is gone or changed.
    run.row = row;
    run.id = &d.runID;
    run.projectID = &project->second;
    run.client = *clientKindOf(row->kind);
    run.verification = verificationOf(*row->execution);
    run.startedAt = row->execution->startedAt;
    run.approximate = row->approximate.value_or(false);
    if (auto named = namedOperation(*row)) run.operation = operationKindOf(*named);
    // Uses the top-level sessions gathered above. Without claims these come from row ids, observed
    // facts and details alone.
    run.helpers = helperSummary(*row, d.runID);
    out.runs.push_back(std::move(run));
    byID->second = &out.runs.back();
  }
  return out;
}

}  // namespace

FleetSnapshot FleetAdapter::snapshot(const PanelSnapshot& from, const TokenSnapshots& tokens,
                                     const FleetCalendar& calendar,
                                     const ProjectIdentityEnvironment& projectEnvironment,
                                     const ProjectPathFacts& pathFacts,
                                     const std::optional<ProjectRegistryProjection>& registry,
                                     bool outputActivityEnabled) {
  // The full form: it uses token snapshots and path facts, obeys the output activity switch and
  // returns the panel with the result.
  return SnapshotCall(from, tokens, calendar, projectEnvironment, pathFacts,
                      registry ? &*registry : nullptr, outputActivityEnabled, true)
      .run();
}

FleetSnapshot FleetAdapter::frameView(const PanelSnapshot& from, const FleetCalendar& calendar,
                                      const ProjectIdentityEnvironment& projectEnvironment,
                                      const std::optional<ProjectRegistryProjection>& registry) {
  // Constant empties stand in for the inputs this view does without, so session claims, health
  // reasons from tokens and day totals are absent from its result.
  static const TokenSnapshots noTokens;
  static const ProjectPathFacts noFacts;
  return SnapshotCall(from, noTokens, calendar, projectEnvironment, noFacts,
                      registry ? &*registry : nullptr, false, false)
      .run();
}

FleetFrameFacts FleetAdapter::frameFacts(const PanelSnapshot& from, const FleetCalendar& calendar,
                                         const ProjectIdentityEnvironment& projectEnvironment,
                                         const std::optional<ProjectRegistryProjection>& registry,
                                         FleetRowMemo& memo) {
  // Passes on a pointer into the caller's optional, null when there is no registry.
  return frameFacts(from, calendar, projectEnvironment, registry ? &*registry : nullptr, memo);
}

FleetFrameFacts FleetAdapter::frameFacts(const PanelSnapshot& from, const FleetCalendar& calendar,
                                         const ProjectIdentityEnvironment& projectEnvironment,
                                         const ProjectRegistryProjection* registry,
                                         FleetRowMemo& memo) {
  static const TokenSnapshots noTokens;
  static const ProjectPathFacts noFacts;
  // The object lives for this one call. What it returns still points into the panel and the memo,
  // which the caller must keep.
  return SnapshotCall(from, noTokens, calendar, projectEnvironment, noFacts, registry, false, false)
      .frameFacts(memo);
}

}  // namespace oskel::engine
