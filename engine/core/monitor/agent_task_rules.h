#pragma once
// What one agent product adds to the monitor's generic handling of its
// tasks: its own invocation receipts, how its idle and departed runs close,
// the wrappers its processes run under, and whether its busy processes stand
// in for reports. Each product keeps its rules beside its source; the
// monitor asks the rules of a task's kind, and a kind without rules of its
// own gets the generic answers of this class.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/model/agent_execution.h"
#include "engine/core/model/agent_observation.h"
#include "engine/core/model/process.h"
#include "engine/core/monitor/tracked_task.h"

namespace oskel::engine {

class AgentTaskRules {
 public:
  virtual ~AgentTaskRules() = default;
  virtual AgentKind kind() const = 0;

  // Invocations. Where the product's own receipts place `e` against the
  // task's invocation; absent when they cannot tell, and start times and
  // task ids decide.
  virtual std::optional<InvocationOrder> receiptOrder(const AgentExecution& e,
                                                      const TrackedTask& t) const;
  // Whether the start `e` reports replaces the start the task holds.
  virtual bool replacesStart(const AgentExecution& e, const TrackedTask& t) const;
  // Added to the history key of a task that starts with `e`.
  virtual std::string historyKeySuffix(const AgentExecution& e) const;

  // Continuation. The key under which an expired task is remembered while
  // its process lives; absent: it is not remembered.
  virtual std::optional<std::string> continuationKey(const TrackedTask& t) const;
  // The key a newly reported invocation looks up; absent: none.
  virtual std::optional<std::string> continuationKey(const AgentObservation& o,
                                                     const AgentExecution& e) const;
  // Whether the remembered `expired` task and `e` are one invocation by the
  // product's receipts (the monitor also asks for the same process and order).
  virtual bool sameReceipt(const TrackedTask& expired, const AgentExecution& e) const;

  // Closing. For an idle verdict of the same invocation: whether the
  // execution's task id and start fill the task's, and which closing applies.
  virtual bool idleEndTakesExecution(const AgentExecution& e) const;
  virtual ClosingSituation idleClosing(const AgentExecution& e) const;
  // The end reason of a run that left without a normal finish.
  virtual RunEndReason departureEndReason() const;

  // Wrappers. Whether the record is a server process of this product that a
  // one-shot invocation of it wraps; whether arguments are such a wrapper
  // invocation; whether a reported task of the kind marks its wrappers too.
  virtual bool servesWrappedWork(const ProcessRecord& record) const;
  virtual bool isWrapperInvocation(const std::vector<std::string>& arguments) const;
  virtual bool reportedTasksMarkWrappers() const;
  // Whether a task moves to the observation that reports its invocation's
  // start under another id.
  virtual bool rekeysByInvocationStart() const;

  // Whether a busy process of the kind that nothing reports gets an
  // approximate row.
  virtual bool approximatedWhenUnreported() const;

 protected:
  AgentTaskRules() = default;
};

// The rules of every kind, looked up by kind.
class TaskRuleBook {
 public:
  // Generic rules for every kind.
  TaskRuleBook() = default;
  // A later entry for a kind replaces an earlier one.
  explicit TaskRuleBook(const std::vector<std::shared_ptr<const AgentTaskRules>>& rules);

  const AgentTaskRules& of(AgentKind kind) const;
  // The kinds whose busy unreported processes get approximate rows.
  const std::set<AgentKind>& approximatedKinds() const { return approximated_; }

 private:
  std::map<AgentKind, std::shared_ptr<const AgentTaskRules>> byKind_;
  std::set<AgentKind> approximated_;
};

}  // namespace oskel::engine
