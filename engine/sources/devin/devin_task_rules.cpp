/*
 * Tells the two ends of a wrapped run by their arguments alone: a last argument "acp" marks the
 * server, the one-shot print shape its wrapper.
 */
#include "engine/sources/devin/devin_task_rules.h"

#include "engine/core/access/invocation_shapes.h"

namespace oskel::engine {

bool DevinTaskRules::servesWrappedWork(const ProcessRecord& record) const {
  return !record.arguments().empty() && record.arguments().back() == "acp";
}

bool DevinTaskRules::isWrapperInvocation(const std::vector<std::string>& arguments) const {
  return DevinInvocationShape::isOneShotPrint(arguments);
}

}  // namespace oskel::engine
