/*
 * Connects the monitor's inventory interface to the process scanner. Scans and identity lookups go
 * to the scanner unless the candidate switch is on, in which case they answer as if no process
 * existed. The scanner in turn calls back into the detection rules defined here, which forward to
 * the agent and brand detectors.
 */
#include "engine/core/monitor/monitor_inventory.h"

#include "engine/core/detection/agent_brand_detection.h"
#include "engine/core/detection/process_kind_detection.h"
#include "engine/core/detection/process_pretests.h"
#include "engine/core/monitor/candidate_process_inventory.h"

namespace oskel::engine {

namespace {

// Agent detection's own rules, as the scanner asks them.
class DetectionRules final : public ProcessDetectionRules {
 public:
  std::optional<AgentKind> kind(const ProcessRecord& record) const override {
    return AgentDetection::kind(record);
  }
  bool mightBeAgentProcess(const ProcessRecord& record) const override {
    // Either detector is enough to keep a process in play; the brand test is asked only when the
    // first one says no.
    return AgentDetection::mightBeAgentProcess(record) ||
           AgentBrandDetection::mightBeAgentProcess(record);
  }
  bool argvCouldDecide(const ProcessRecord& record) const override {
    return AgentDetection::argvCouldDecide(record);
  }
  std::optional<AgentBrandMatch> evaluateBrand(const ProcessRecord& record,
                                               std::optional<AgentKind> legacyKind) const override {
    return AgentBrandDetection::evaluate(record, legacyKind);
  }
};

}  // namespace

ScannerInventory::ScannerInventory(std::shared_ptr<ProcessScanner> scanner,
                                   bool emptyCandidateInventory)
    : scanner_(std::move(scanner)), emptyCandidate_(emptyCandidateInventory) {}

std::shared_ptr<ScannerInventory> ScannerInventory::system() {
  // Read once and handed to both the scanner and its wrapper, so the two cannot disagree about the
  // switch.
  const bool candidate = CandidateProcessInventory::enabled();
  auto scanner = std::make_shared<ProcessScanner>(std::make_shared<DetectionRules>(),
                                                  ProcessScanAccess::live(), candidate);
  return std::make_shared<ScannerInventory>(std::move(scanner), candidate);
}

std::vector<ProcessRecord> ScannerInventory::performScan(bool allDetails) {
  if (emptyCandidate_) return {};
  return scanner_->performScan(allDetails);
}

std::optional<ProcessIdentity> ScannerInventory::identityForPID(std::int32_t pid) {
  // Has to match the empty scan: a live identity here would contradict a table that lists no
  // processes.
  if (emptyCandidate_) return std::nullopt;
  return scanner_->identity(pid);
}

// Forwarded whatever the switch says, unlike the two queries above.
void ScannerInventory::setObservedIdentities(std::set<ProcessIdentity> identities) {
  scanner_->setObservedIdentities(std::move(identities));
}

}  // namespace oskel::engine
