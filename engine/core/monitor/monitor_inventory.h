#pragma once
// What the monitor asks of its process inventory: one scan per pass, the live
// identity of a process id, and the identities it follows; and the system's
// process scanner in that role.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "engine/core/access/process_scanner.h"

namespace oskel::engine {

class MonitorInventory {
 public:
  virtual ~MonitorInventory() = default;
  virtual std::vector<ProcessRecord> performScan(bool allDetails) = 0;
  virtual std::optional<ProcessIdentity> identityForPID(std::int32_t pid) = 0;
  virtual void setObservedIdentities(std::set<ProcessIdentity> identities) = 0;
  // The candidate switch: scans are empty and no process id is live.
  virtual bool emptyCandidateInventory() const = 0;
};

// The system's process scanner as the monitor's inventory.
class ScannerInventory final : public MonitorInventory {
 public:
  explicit ScannerInventory(std::shared_ptr<ProcessScanner> scanner, bool emptyCandidateInventory);
  // A scanner over the live process table with agent detection's own rules,
  // honouring the candidate switch.
  static std::shared_ptr<ScannerInventory> system();

  std::vector<ProcessRecord> performScan(bool allDetails) override;
  std::optional<ProcessIdentity> identityForPID(std::int32_t pid) override;
  void setObservedIdentities(std::set<ProcessIdentity> identities) override;
  bool emptyCandidateInventory() const override { return emptyCandidate_; }
  ProcessScanner& scanner() { return *scanner_; }

 private:
  std::shared_ptr<ProcessScanner> scanner_;
  bool emptyCandidate_ = false;
};

}  // namespace oskel::engine
