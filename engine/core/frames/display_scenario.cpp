/*
 * Turns short hard-coded scripts of agents coming and going into panel snapshots, and those into
 * display frames. A script is looked up by name and sampled at regular steps; for each sample
 * every agent is worked out afresh from its script times as absent, running or completed. The
 * frames then come from passing the snapshots in order through a new builder and registry. Times
 * are a start instant plus script seconds, and project ids and seeds come from counters, so no
 * clock or random source is read here.
 */
#include "engine/core/frames/display_scenario.h"

#include <cstdint>

#include "engine/core/frames/display_frame_builder.h"
#include "engine/core/store/fleet_adapter.h"

namespace oskel::engine {

namespace {

// Without this margin a sample at 7.9999999 would miss an event scripted at 8.
constexpr double kCut = 0.001;  // a step at a script time counts as reaching it

// An operation lasts until the next one begins, so a list of them must be in ascending order of
// time.
struct Operation {
  double at = 0;
  AgentOperationKind kind = AgentOperationKind::thinking;
};

// The recorded flag matters only once the end is reached: a recorded helper stays listed as
// finished, an unrecorded one disappears.
struct Helper {
  std::string key;
  double from = 0;
  std::optional<double> until;
  bool recorded = false;
};

// Times are seconds from the start of the script. Without an end time the agent runs until the
// script is over.
struct Agent {
  std::string key;
  AgentKind kind = AgentKind::unknown;
  std::string folder;
  double from = 0;
  std::optional<double> until;
  AgentCompletionReason end = AgentCompletionReason::processExited;
  std::optional<std::string> title;
  bool approximate = false;
  // When an approximate agent becomes an exact run. If unset, it stays approximate throughout.
  std::optional<double> exactFrom;
  std::vector<Operation> operations;
  std::vector<Helper> helpers;
};

struct Script {
  std::string summary;
  double duration = 0;
  std::vector<Agent> agents;
};

Agent agent(std::string key, AgentKind kind, std::string folder, double from,
            std::optional<double> until = {}, bool approximate = false) {
  Agent a;
  a.key = std::move(key);
  a.kind = kind;
  a.folder = std::move(folder);
  a.from = from;
  a.until = until;
  a.approximate = approximate;
  return a;
}

// Overwrites the title even when none is passed, so wrapping an already titled agent without
// repeating its title would clear it.
Agent finished(Agent a, std::optional<std::string> title = {}) {
  a.end = AgentCompletionReason::finished;
  a.title = std::move(title);
  return a;
}

Agent titled(Agent a, std::string title) {
  a.title = std::move(title);
  return a;
}

// Gives no value for an unknown name. A new branch also needs its name in the lists further down,
// or it can be played but is not listed.
std::optional<Script> script(std::string_view name) {
  using K = AgentKind;
  using Op = AgentOperationKind;
  Script s;
  if (name == "demo") {
    s.duration = 62;
    s.summary =
        "Everything in turn, for UI work: arrivals, +1, sub agents, finish, a full island, exits.";
    Agent d1 = finished(agent("d1", K::claude, "oskel", 0, 40), "Tidy the island layout");
    d1.helpers = {{"one", 10, 22, true}, {"two", 12, 28, true}};
    s.agents = {d1, finished(agent("d2", K::codex, "oskel", 8, 30)),
                agent("d3", K::gemini, "website", 12, 46, true)};
    const char* folders[] = {"notes-app", "cli-tool", "data-pipeline", "infra", "docs"};
    // These five arrive at 18, 20, 22, 24 and 26 s and stay 16 s each. From 26 to 30 s they
    // overlap with the first three, making eight agents in seven projects.
    for (int i = 0; i < 5; ++i) {
      bool odd = i % 2 == 1;
      s.agents.push_back(agent("e" + std::to_string(i), odd ? K::copilot : K::codex, folders[i],
                               18 + 2 * i, 34 + 2 * i, odd));
    }
    // The last earlier agent leaves at 46 s, so nobody runs for four seconds before this one
    // arrives.
    s.agents.push_back(agent("d4", K::claude, "website", 50, 58));
  } else if (name == "empty") {
    s.duration = 14;
    s.summary = "No agents: an empty frame, then a heartbeat after 10 s.";
  } else if (name == "arrive") {
    s.duration = 12;
    s.summary = "One project arrives: seen at 2 s, shown after the 3 s admission.";
    s.agents = {titled(agent("a", K::claude, "oskel", 2), "Tidy the island layout")};
  } else if (name == "plus-one") {
    s.duration = 14;
    s.summary = "A second agent joins the same project: the badge goes from 1 to 2.";
    s.agents = {titled(agent("a", K::claude, "oskel", 0), "Tidy the island layout"),
                agent("b", K::codex, "oskel", 8)};
  } else if (name == "finish") {
    s.duration = 16;
    s.summary = "The project's only agent finishes with a recorded finish, then the team is gone.";
    s.agents = {finished(agent("a", K::claude, "oskel", 0, 10), "Write the release notes")};
  } else if (name == "full") {
    s.duration = 24;
    s.summary =
        "Seven projects at once (the island shows five and a +n badge for the rest); then one "
        "leaves.";
    const K kinds[] = {K::claude, K::codex, K::gemini, K::claude, K::copilot, K::codex, K::qwen};
    const char* folders[] = {"oskel",         "notes-app", "website", "cli-tool",
                             "data-pipeline", "infra",     "docs"};
    // Arrivals are two seconds apart, the last at 12 s, and only the third agent leaves, at 18 s.
    // All seven are therefore present for six seconds.
    for (int i = 0; i < 7; ++i) {
      bool approximate = kinds[i] != K::claude && kinds[i] != K::codex;
      std::optional<double> until;
      if (i == 2) until = 18;
      s.agents.push_back(
          agent("f" + std::to_string(i), kinds[i], folders[i], 2 * i, until, approximate));
    }
  } else if (name == "exit") {
    s.duration = 16;
    s.summary =
        "Processes exit: an activity row stops and an exact run's process exits; both leave.";
    s.agents = {agent("g", K::gemini, "website", 0, 8, true),
                titled(agent("c", K::claude, "oskel", 0, 10), "Refactor the scanner")};
  } else if (name == "handover") {
    s.duration = 18;
    s.summary =
        "A busy Claude Code process shows as approximate until its exact source binds it; the "
        "exact run then "
        "takes the same member's place.";
    Agent h = finished(agent("h", K::claude, "oskel", 0, 14, true), "Port the reader");
    h.exactFrom = 8;
    s.agents = {h};
  } else if (name == "activity") {
    s.duration = 20;
    s.summary =
        "What working members are doing: a Claude Code run thinks, reads, edits and runs a "
        "command; a Codex run "
        "searches, then waits (not sent); an activity row says nothing.";
    Agent k = finished(agent("k", K::claude, "oskel", 0, 14), "Tidy the island layout");
    k.operations = {{0, Op::thinking},
                    {6, Op::reading},
                    {8, Op::editing},
                    {10, Op::command},
                    {12, Op::thinking}};
    Agent x = finished(agent("x", K::codex, "oskel", 6, 16));
    x.operations = {{6, Op::search}, {12, Op::waiting}};
    s.agents = {k, x, agent("w", K::gemini, "website", 0, 12, true)};
  } else if (name == "helpers") {
    s.duration = 24;
    s.summary =
        "Helper agents: a Claude Code run calls three; one ends with a record, one goes "
        "without, one is still running when its caller finishes. A Codex run in another "
        "project calls none.";
    Agent p = finished(agent("p", K::claude, "oskel", 0, 18), "Review the port");
    // At 14 s the second helper vanishes just as the third appears, so the list holds two records
    // before and after, with the first kept as finished.
    p.helpers = {{"one", 6, 12, true}, {"two", 8, 14, false}, {"three", 14, std::nullopt, false}};
    s.agents = {p, agent("q", K::codex, "website", 0)};
  } else {
    return std::nullopt;
  }
  return s;
}

// Builds the row of one agent at script time t. The caller must already have checked that the
// agent has arrived; whether it has ended is also left to the caller.
AgentRow row(const Agent& a, std::size_t index, base::Instant start, double t) {
  base::Instant now = start + t;
  AgentRow r;
  r.kind = a.kind;
  // The process number comes from the agent's place in the script and its start from the arrival
  // time, so the identity is the same in each sample, and also before and after a handover.
  r.process = ProcessIdentity{static_cast<std::int32_t>(4000 + index), start + a.from - 1};
  r.state = AgentState::running;
  r.projectPath = "/synthetic/" + a.folder;
  r.projectName = a.folder;
  r.depth = 0;

  // With an exact time of 8, a sample at 7.5 is still unbound and one at 8 is bound.
  bool bound = a.exactFrom && !(t + kCut < *a.exactFrom);
  if (a.approximate && !bound) {
    r.id = std::string(toString(a.kind)) + ":activity:" + r.process.key();
    r.startedAt = start + a.from;
    r.approximate = true;
    // As the monitor's own activity rows: a running execution with no task,
    // title or activity, so that the frames keep the busy process. Like
    // every scripted execution it counts as validated at its start.
    AgentExecution e;
    e.state = AgentExecutionState::running;
    e.startedAt = r.startedAt;
    e.validatedAt = r.startedAt;
    r.execution = e;
    return r;
  }

  // An exact row is named after the agent's key and an approximate one after its process, so the
  // row id changes at a handover while the process stays the same.
  r.id = std::string(toString(a.kind)) + ":synthetic:" + a.key;
  r.startedAt = start + (a.exactFrom ? *a.exactFrom : a.from);
  r.title = a.title;
  AgentExecution e;
  e.state = AgentExecutionState::running;
  e.taskID = "task-" + a.key;
  e.startedAt = r.startedAt;
  e.validatedAt = r.startedAt;

  const Operation* current = nullptr;
  // The last operation reached wins. For steps at 0, 6, 8 and 10, a sample at 9 gives the one from
  // 8; before the first step there is none.
  for (const Operation& op : a.operations) {
    if (op.at <= t + kCut) current = &op;
  }
  if (current) {
    // An operation that maps to an activity goes into the execution; one that does not is kept in
    // the task details instead.
    if (auto activity = activityOf(current->kind)) {
      e.activity = activity;
    } else {
      AgentTaskDetails d;
      d.operation = current->kind;
      d.collectedAt = now;
      r.details = d;
    }
  }
  r.execution = e;

  if (std::optional<ClientKind> client = clientKindOf(a.kind)) {
    std::vector<HelperRecord> records;
    for (const Helper& h : a.helpers) {
      if (!(h.from <= t + kCut)) continue;
      bool ended = h.until && *h.until <= t + kCut;
      // An ended helper without a record is dropped, so it is missing from the started count as
      // well.
      if (ended && !h.recorded) continue;
      HelperRecord rec;
      rec.id = HelperID("synthetic-helper:" + a.key + ":" + h.key);
      rec.parentRunID = FleetAdapter::runID(r);
      rec.client = *client;
      if (ended) {
        rec.state = HelperState::finished;
        rec.endedAt = start + *h.until;
      } else {
        rec.state = HelperState::recorded;
      }
      rec.startedAt = start + h.from;
      rec.evidence = Evidence{EvidenceKind::executionLog, "synthetic-helpers", std::nullopt, now};
      records.push_back(std::move(rec));
    }
    if (!records.empty()) {
      // Details may already hold an operation from above, so they are created only when absent and
      // never replaced.
      if (!r.details) {
        AgentTaskDetails d;
        d.collectedAt = now;
        r.details = d;
      }
      HelperSummary summary;
      // The count must be taken before the records are moved away on the next statement.
      summary.startedCount = static_cast<std::int64_t>(records.size());
      summary.records = std::move(records);
      summary.discoveryComplete = false;
      r.details->helpers = std::move(summary);
    }
  }
  return r;
}

// Keeps nothing between samples: an agent that ended at 10 s is listed as completed again in each
// later snapshot, always with the end time 10 and not the sample time.
PanelSnapshot panel(const std::vector<Agent>& agents, base::Instant start, double t) {
  base::Instant now = start + t;
  double cut = t + kCut;
  PanelSnapshot p;
  p.capturedAt = now;
  std::vector<CompletedAgentTask> done;
  for (std::size_t i = 0; i < agents.size(); ++i) {
    const Agent& a = agents[i];
    if (cut < a.from) continue;
    AgentRow r = row(a, i, start, t);
    if (!a.until || cut < *a.until) {
      p.rows.push_back(std::move(r));
      continue;
    }
    // An agent that bound at 8 and ended at 14 is completed like an exact one. An approximate
    // agent with no exact time simply drops out of the rows.
    bool neverBound = !a.exactFrom || cut < *a.exactFrom;
    if (a.approximate && neverBound) continue;  // an unbound busy process leaves no trace
    base::Instant endedAt = start + *a.until;
    if (r.execution) {
      // Only a recorded finish marks the execution finished; a process exit leaves it idle.
      r.execution->state = a.end == AgentCompletionReason::finished ? AgentExecutionState::finished
                                                                    : AgentExecutionState::idle;
      r.execution->endedAt = endedAt;
    }
    CompletedAgentTask task;
    task.id = "synthetic-done-" + a.key;
    task.row = std::move(r);
    task.endedAt = endedAt;
    task.observedAt = endedAt;
    task.reason = a.end;
    // A process exit is still listed as a completed task, but carries no end reason or evidence.
    if (a.end == AgentCompletionReason::finished) {
      task.endReason = RunEndReason::finished;
      task.endEvidence = RunEndEvidence{"synthetic", "end_turn"};
    }
    done.push_back(std::move(task));
  }
  // Left unset, not set to an empty list, while nothing has completed.
  if (!done.empty()) p.finishedToday = std::move(done);
  return p;
}

}  // namespace

const base::Instant DisplayScenario::start = base::Instant::fromUnixSeconds(1794819600.0);

const std::vector<std::string>& DisplayScenario::sampleNames() {
  // Each name must match a branch of the script lookup exactly. The demo is left out here and put
  // first in the full list.
  static const std::vector<std::string> names = {"empty", "arrive",   "plus-one", "finish", "full",
                                                 "exit",  "handover", "activity", "helpers"};
  return names;
}

const std::vector<std::string>& DisplayScenario::names() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> n = {"demo"};
    n.insert(n.end(), sampleNames().begin(), sampleNames().end());
    return n;
  }();
  return all;
}

const ProjectIdentityEnvironment& DisplayScenario::environment() {
  static const ProjectIdentityEnvironment env{"/synthetic-home", {"/synthetic-tmp"}, {"vivide"}};
  return env;
}

std::optional<DisplayScenario> DisplayScenario::named(std::string_view name, base::Instant start) {
  std::optional<Script> s = script(name);
  if (!s) return std::nullopt;
  DisplayScenario scenario;
  scenario.name = std::string(name);
  scenario.summary = s->summary;
  scenario.duration = s->duration;
  // Each time is multiplied out from the index instead of added up, so rounding errors do not
  // accumulate. The loop relies on a positive step.
  for (int i = 0;; ++i) {
    double t = step * i;
    // The last sample falls one step before the duration, not on it. With a step of 1 s, a 12 s
    // script would be sampled from 0 to 11.
    if (t > s->duration - step + kCut) break;
    scenario.steps.push_back(Step{t, panel(s->agents, start, t)});
  }
  return scenario;
}

std::shared_ptr<ProjectRegistry> DisplayScenario::registry() {
  struct Counter {
    std::int64_t value = 0;
    std::uint64_t seeds = 0;
  };
  // Both generators below share this counter object and keep it alive. Each call makes a new one,
  // so numbering restarts at 1 for every registry.
  auto counter = std::make_shared<Counter>();
  return std::make_shared<ProjectRegistry>(
      std::nullopt, environment(), nullptr, ProjectAliasCatalogue::shipped(),
      [](const std::vector<std::string>&, const ProjectIdentityEnvironment&) {
        // Returns default facts whatever the paths, so the scripted folders need not exist on
        // disk.
        return ProjectPathFacts{};
      },
      ProjectRegistry::Writer{},
      [counter] { return "synthetic-project-" + std::to_string(++counter->value); },
      [counter] {
        ++counter->seeds;
        // The multiplier is odd, so different counts give different seeds even after wrapping.
        return counter->seeds * 0x9E3779B97F4A7C15ULL;  // wraps modulo 2^64
      });
}

std::vector<DisplayFrame> DisplayScenario::frames() const {
  // One builder sees all the steps in order, and being new on each call it carries nothing over
  // from an earlier one.
  DisplayFrameBuilder builder(registry(), environment());
  std::vector<DisplayFrame> out;
  for (const Step& s : steps) {
    // A step for which the builder returns nothing adds no frame, so there can be fewer frames
    // than steps.
    if (std::optional<DisplayFrame> f = builder.next(s.panel)) out.push_back(std::move(*f));
  }
  return out;
}

}  // namespace oskel::engine
