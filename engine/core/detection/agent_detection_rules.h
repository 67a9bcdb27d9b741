/*
 * Adapts the detection rules to the ProcessDetectionRules interface that ProcessScanner is
 * constructed with. The class adds no fields and its methods are const, so one call leaves nothing
 * here for the next.
 */
#pragma once
// The scanner's questions answered by agent detection's own rules.

#include "engine/core/access/process_scanner.h"

namespace oskel::engine {

class AgentDetectionRules : public ProcessDetectionRules {
 public:
  std::optional<AgentKind> kind(const ProcessRecord& record) const override;
  bool mightBeAgentProcess(const ProcessRecord& record) const override;
  bool argvCouldDecide(const ProcessRecord& record) const override;
  std::optional<AgentBrandMatch> evaluateBrand(const ProcessRecord& record,
                                               std::optional<AgentKind> legacyKind) const override;
};

}  // namespace oskel::engine
