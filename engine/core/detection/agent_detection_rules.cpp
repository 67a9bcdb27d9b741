/*
 * Answers the scanner's detection questions by handing each record on unchanged: three of them go
 * to AgentDetection, the brand question to AgentBrandDetection together with the kind the caller
 * passes in. Nothing is stored between calls, so the methods need no particular order.
 */
#include "engine/core/detection/agent_detection_rules.h"

#include "engine/core/detection/agent_brand_detection.h"
#include "engine/core/detection/process_kind_detection.h"
#include "engine/core/detection/process_pretests.h"

namespace oskel::engine {

std::optional<AgentKind> AgentDetectionRules::kind(const ProcessRecord& record) const {
  return AgentDetection::kind(record);
}

bool AgentDetectionRules::mightBeAgentProcess(const ProcessRecord& record) const {
  return AgentDetection::mightBeAgentProcess(record);
}

bool AgentDetectionRules::argvCouldDecide(const ProcessRecord& record) const {
  return AgentDetection::argvCouldDecide(record);
}

std::optional<AgentBrandMatch> AgentDetectionRules::evaluateBrand(
    const ProcessRecord& record, std::optional<AgentKind> legacyKind) const {
  return AgentBrandDetection::evaluate(record, legacyKind);
}

}  // namespace oskel::engine
