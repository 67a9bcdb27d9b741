#pragma once
// T3Code's state database as agent observations: one row per T3Code thread
// whose current run of a shown driver is live, a finished row when a shown
// run ends, and rows carried for up to 60 s while their fate is unknown.
// Reads only a private read-only snapshot, only after proving which server
// process owns the state folder and only when the schema gate enables it;
// every pass runs under a small budget and carries its rows when it runs
// out. One thread at a time.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/access/read_only_database.h"
#include "engine/core/sources_api/agent_source.h"
#include "engine/sources/t3code/t3code_ownership.h"
#include "engine/sources/t3code/t3code_scan_budget.h"
#include "engine/sources/t3code/t3code_schema_gate.h"
#include "engine/sources/t3code/t3code_state_store.h"

namespace oskel::engine {

class T3CodeScanner final : public AgentSource {
 public:
  struct Shown {
    std::string runID;
    AgentKind kind = AgentKind::t3code;
    ProcessIdentity owner;
    base::Instant startedAt;
    std::optional<base::Instant> missingSince;
    bool operator==(const Shown&) const = default;
  };
  using LookupRuns = std::function<base::Expected<std::vector<T3CodeRun>>(
      SessionDatabaseReading&, const std::vector<std::string>&)>;

  struct Options {
    T3CodeOwnership::LockProbe lockProbe;          // default: the system's lock table
    T3CodeOwnership::OpenFileProbe openFileProbe;  // default: the session lock verifier
    T3CodeOwnership::ReadRuntimeState readRuntimeState;
    T3CodeScanLimits limits;
    T3CodeScanBudget::Uptime uptime;
    LookupRuns lookupRuns;
  };

  static constexpr double kCarrySeconds = 60;
  static constexpr std::size_t kMaxNewRows = 128;
  static constexpr std::size_t kLookupChunk = 64;

  T3CodeScanner();
  explicit T3CodeScanner(Options options);

  AgentKind kind() const override { return AgentKind::t3code; }
  std::string_view typeName() const override { return "T3CodeScanner"; }
  SourceSnapshot scan(const ScanContext& context) override;

  static AgentKind rowKind(const std::string& driver);
  static const std::set<std::string>& shownDrivers();
  static const std::set<AgentKind>& hostedKinds();
  static bool isLiveStatus(const std::string& status);
  static std::optional<std::string> userWait(const std::string& kind);
  static std::vector<std::string> resume(std::vector<std::string> ids,
                                         const std::optional<std::string>& after);

  const std::map<std::string, Shown>& shown() const { return shown_; }
  const std::optional<ProcessIdentity>& verifiedOwner() const { return verifiedOwner_; }
  const std::string& lastOutcome() const { return lastOutcome_; }
  const T3CodeScanBudget* lastBudget() const { return lastBudget_.get(); }
  const std::set<std::string>& awaitingEnd() const { return awaitingEnd_; }
  std::size_t foldedEnds = 16;

 private:
  struct Gate {
    std::string snapshot;
    std::optional<std::string> serverVersion;
    T3CodeSchemaGate::Verdict verdict;
  };

  SourceSnapshot gapSnapshot(const std::optional<T3CodeOwner>& owner, const std::string& outcome,
                             base::Instant now, std::optional<std::string> reason);
  SourceSnapshot unbound(const std::string& outcome);
  std::optional<HostedWork> hostedClaim(const std::optional<T3CodeOwner>& owner) const;

  Options options_;
  std::map<std::string, Shown> shown_;
  std::shared_ptr<ReadOnlyDatabase> db_;
  std::optional<Gate> gate_;
  std::optional<std::string> heldKey_;
  std::optional<ProcessIdentity> verifiedOwner_;
  std::optional<std::string> endCursor_;
  std::set<std::string> awaitingEnd_;
  std::optional<std::string> foldCursor_;
  std::string lastOutcome_;
  std::unique_ptr<T3CodeScanBudget> lastBudget_;
};

}  // namespace oskel::engine
