#pragma once
// The engine's process inventory: once per frame, the processes of the
// engine's session as records. Details (executable, arguments, working
// folder, CPU time) cost system calls, so they are read only for processes
// that may be agents or run under one, kept for up to 60 s in a cache keyed
// by process identity, and the parent-first visiting order is reused while
// the process tree is unchanged.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/time.h"
#include "engine/core/access/process_table.h"
#include "engine/core/model/agent_run_mode.h"
#include "engine/core/model/process.h"

namespace oskel::engine {

// What the scanner asks of agent detection. The engine wires detection's
// own rules in; tests give their own.
class ProcessDetectionRules {
 public:
  virtual ~ProcessDetectionRules() = default;
  // The known agent kind the record shows, or none.
  virtual std::optional<AgentKind> kind(const ProcessRecord& record) const = 0;
  // Worth reading the details of a record whose executable is known.
  virtual bool mightBeAgentProcess(const ProcessRecord& record) const = 0;
  // The argument vector could change the verdict.
  virtual bool argvCouldDecide(const ProcessRecord& record) const = 0;
  virtual std::optional<AgentBrandMatch> evaluateBrand(
      const ProcessRecord& record, std::optional<AgentKind> legacyKind) const = 0;
};

// The monitor's source of process records.
class ProcessInventory {
 public:
  virtual ~ProcessInventory() = default;
  virtual std::vector<ProcessRecord> performScan(bool allDetails) = 0;
  virtual void setObservedIdentities(std::set<ProcessIdentity> identities) = 0;
};

// The scanner's way to the system.
struct ProcessScanAccess {
  using KernelEntry = ZadivoDuredovIzira::KernelEntry;
  std::function<std::vector<KernelEntry>()> table;
  std::function<std::optional<std::string>(std::int32_t, std::vector<char>&)> executable;
  std::function<std::vector<std::string>(std::int32_t, std::vector<char>&)> arguments;
  std::function<std::optional<std::string>(std::int32_t)> cwd;
  std::function<std::optional<double>(std::int32_t)> cpu;
  std::function<std::optional<std::string>(std::int32_t)> longName;
  std::function<std::optional<KernelEntry>(std::int32_t)> entry;
  std::function<bool(const ProcessIdentity&)> watch;   // optional
  std::function<std::set<ProcessIdentity>()> changes;  // optional
  std::function<base::Instant()> now;
  // The direct identity read used when `entry` has no answer.
  std::function<std::optional<KernelEntry>(std::int32_t)> rawIdentity;

  static ProcessScanAccess live();
  static ProcessScanAccess over(ZadivoDuredovIzira& table);
};

class ProcessScanner : public ProcessInventory {
 public:
  struct TopologyEntry {
    ProcessIdentity identity;
    std::int32_t parentPID = 0;
    bool operator==(const TopologyEntry&) const = default;
  };

  struct ClassificationCache {
    struct Entry {
      ProcessRecord record;
      std::string comm;  // the kernel name the entry was made for
      bool mightBeAgent = false;
      bool underAgent = false;
      bool argvRead = false;
      base::Instant readAt;
    };
    std::unordered_map<ProcessIdentity, Entry> entries;
    // The longest an entry is trusted; each one is trusted between half of
    // this and all of it, by its identity.
    double safetyInterval = 60.0;
  };

  // The detection rules come from above this layer (agent detection's own,
  // `AgentDetectionRules`, or a test's). The candidate build's empty
  // inventory needs a bundle identifier, which no build here has.
  explicit ProcessScanner(std::shared_ptr<const ProcessDetectionRules> detection,
                          ProcessScanAccess access = ProcessScanAccess::live(),
                          bool emptyCandidateInventory = false);

  // The records in table order; incremental when `allDetails` is false.
  std::vector<ProcessRecord> performScan(bool allDetails) override;
  std::vector<ProcessRecord> scan() { return performScan(true); }
  // Whether `pid` is still a live process, and which.
  std::optional<ProcessIdentity> identity(std::int32_t pid);
  void setObservedIdentities(std::set<ProcessIdentity> identities) override {
    observedIdentities_ = std::move(identities);
  }

  std::int64_t parentOrderBuilds() const { return parentOrderBuilds_; }
  const ClassificationCache& classificationCache() const { return classificationCache_; }
  const std::set<ProcessIdentity>& observedIdentities() const { return observedIdentities_; }

 private:
  std::vector<ProcessRecord> buildRecords(std::unordered_map<std::int32_t, std::size_t>& byPid);
  void incremental(std::vector<ProcessRecord>& records,
                   const std::unordered_map<std::int32_t, std::size_t>& byPid);
  void fullDetails(std::vector<ProcessRecord>& records);
  void fetchDetails(ProcessRecord& record, std::size_t index, bool readArguments, bool fullArgv);
  // The CPU time of the record at `index`: the table's, read with it, or
  // asked of the system when the table had none.
  double cpuOf(std::size_t index, std::int32_t pid);
  void readExecutable(ProcessRecord& record);
  std::vector<std::size_t> buildParentOrder(
      const std::vector<ProcessRecord>& records,
      const std::unordered_map<std::int32_t, std::size_t>& byPid) const;
  bool identityMatches(const ProcessIdentity& identity);
  void invalidateChanges();

  bool emptyCandidateInventory_ = false;
  ProcessScanAccess access_;
  std::shared_ptr<const ProcessDetectionRules> detection_;
  std::vector<TopologyEntry> topology_;
  // The table's CPU time of each record of the current scan, by record index.
  std::vector<std::optional<double>> tableCpu_;
  std::vector<std::size_t> parentOrder_;
  struct DetailScratch {
    std::vector<char> exe = std::vector<char>(4096, '\0');
    std::vector<char> argsHead = std::vector<char>(131072, '\0');
  } detailScratch_;
  std::int64_t parentOrderBuilds_ = 0;
  ClassificationCache classificationCache_;
  std::set<ProcessIdentity> observedIdentities_;
};

}  // namespace oskel::engine
