/*
 * Supplies the neutral answers a product's rules inherit, and the book that finds the rules for a
 * kind. A product overrides just the questions it has its own answer to; the defaults claim no
 * receipt, key, wrapper or approximate row. The book settles its entries once, in its constructor,
 * and `of` then falls back to one shared generic object.
 */
#include "engine/core/monitor/agent_task_rules.h"

namespace oskel::engine {

namespace {

// `kind` is the one pure virtual method, so overriding it is enough to make the defaults usable as
// an object.
class GenericTaskRules final : public AgentTaskRules {
 public:
  AgentKind kind() const override { return AgentKind::unknown; }
};

}  // namespace

std::optional<InvocationOrder> AgentTaskRules::receiptOrder(const AgentExecution&,
                                                            const TrackedTask&) const {
  return std::nullopt;
}
bool AgentTaskRules::replacesStart(const AgentExecution&, const TrackedTask&) const {
  return false;
}
std::string AgentTaskRules::historyKeySuffix(const AgentExecution&) const {
  return {};
}
std::optional<std::string> AgentTaskRules::continuationKey(const TrackedTask&) const {
  return std::nullopt;
}
std::optional<std::string> AgentTaskRules::continuationKey(const AgentObservation&,
                                                           const AgentExecution&) const {
  return std::nullopt;
}
bool AgentTaskRules::sameReceipt(const TrackedTask&, const AgentExecution&) const {
  return false;
}
bool AgentTaskRules::idleEndTakesExecution(const AgentExecution&) const {
  return false;
}
ClosingSituation AgentTaskRules::idleClosing(const AgentExecution&) const {
  return ClosingSituation::idleOther;
}
RunEndReason AgentTaskRules::departureEndReason() const {
  return RunEndReason::unknown;
}
bool AgentTaskRules::servesWrappedWork(const ProcessRecord&) const {
  return false;
}
bool AgentTaskRules::isWrapperInvocation(const std::vector<std::string>&) const {
  return false;
}
bool AgentTaskRules::reportedTasksMarkWrappers() const {
  return false;
}
bool AgentTaskRules::rekeysByInvocationStart() const {
  return false;
}
bool AgentTaskRules::approximatedWhenUnreported() const {
  return false;
}

TaskRuleBook::TaskRuleBook(const std::vector<std::shared_ptr<const AgentTaskRules>>& rules) {
  for (const auto& r : rules) {
    if (r) byKind_[r->kind()] = r;
  }
  // Runs after the map is final, so an entry that was replaced by a later one leaves no trace in
  // `approximated_`.
  for (const auto& [kind, r] : byKind_) {
    if (r->approximatedWhenUnreported()) approximated_.insert(kind);
  }
}

// For a kind without an entry the result's `kind()` is `unknown`, not the kind asked for. A
// reference to a product's rules relies on the book, or another owner, keeping them alive.
const AgentTaskRules& TaskRuleBook::of(AgentKind kind) const {
  static const GenericTaskRules generic;
  auto it = byKind_.find(kind);
  return it == byKind_.end() ? generic : *it->second;
}

}  // namespace oskel::engine
