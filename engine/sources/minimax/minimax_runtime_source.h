#pragma once
// The agent source for MiniMax. The agent keeps, under one or more data
// roots in the home folder, an owner-lease file per running instance and a
// runtime database naming the turns each instance holds. Each scan binds
// leases to live candidate processes, asks each database which turns are
// held, shows a turn held by a bound, live, unexpired owner as running,
// follows turns that stopped being held to their end (shown as finished for
// 60 s), and reads token usage, all under a small per-scan budget with the
// work rotated fairly over scans. State persists between scans.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "engine/core/access/file_system_facade.h"
#include "engine/core/access/runtime_file_stamp.h"
#include "engine/core/sources_api/agent_source.h"
#include "engine/sources/kimi/turn_facts.h"
#include "engine/sources/minimax/minimax_desktop_host.h"
#include "engine/sources/minimax/minimax_leases.h"
#include "engine/sources/minimax/minimax_runtime_store.h"
#include "engine/sources/minimax/minimax_scan_budget.h"
#include "engine/sources/runtime/runtime_directory_cache.h"

namespace oskel::engine {

class MiniMaxRuntimeSource : public AgentSource {
 public:
  using ReadLease =
      std::function<MiniMaxLeaseRead(const std::string& path, const std::string& instanceID)>;
  using Probe = std::function<RuntimeFileStamp::Probe(const std::string& path)>;

  static constexpr std::string_view kRowPrefix = "minimax:";
  static constexpr double kFinishedSeconds = 60;
  static constexpr std::size_t kMaxDataRoots = 16;
  static constexpr std::size_t kMaxLeaseNames = 1024;

  struct Remembered {
    std::string turnID;
    std::string sessionID;
    std::string databasePath;
    ProcessIdentity process;
    std::int64_t acceptedAtMs = 0;
    std::optional<MiniMaxRuntimeStore::TurnUsage> usage;
    std::optional<std::string> projectPath;
    std::optional<base::Instant> endSeenAt;
    bool operator==(const Remembered&) const = default;
  };

  MiniMaxRuntimeSource();
  MiniMaxRuntimeSource(TurnFacts& facts, MiniMaxDesktopHost desktop, MiniMaxScanLimits limits,
                       MiniMaxScanBudget::Uptime uptime = monotonicNanoseconds,
                       ReadLease readLease = MiniMaxOwnerLease::read,
                       Probe probe = RuntimeFileStamp::probe,
                       const FileSystemFacade& files = FileSystemFacade::standard());

  AgentKind kind() const override { return AgentKind::minimax; }
  std::string_view typeName() const override { return "MiniMaxRuntimeSource"; }
  SourceSnapshot scan(const ScanContext& context) override;

  // The home folder's ".minimax", then up to 15 ".minimax-*" roots in name
  // order (never ".minimax-code").
  std::vector<std::string> dataRoots(const std::string& home, base::Instant now);

  const std::map<std::string, Remembered>& remembered() const { return remembered_; }
  const std::optional<MiniMaxScanBudget>& lastBudget() const { return lastBudget_; }
  std::int64_t leaseReads() const { return leaseReads_; }
  std::size_t openStores() const { return stores_.size(); }

 private:
  struct LeaseEntry {
    RuntimeFileStamp stamp;
    std::optional<MiniMaxOwnerLease> lease;
  };
  struct Binding {
    std::map<std::string, ProcessRecord> bound;
    std::map<std::string, ProcessRecord> held;
    bool served = false;
    bool unreadable = false;
  };
  struct RootWork;
  struct Scan;

  Binding boundInstances(const std::string& root, Scan& scan);
  MiniMaxRuntimeStore* store(const std::string& path, MiniMaxScanBudget& budget, bool& unreadable,
                             bool& opened);
  void settle(const std::string& key, Remembered entry,
              const std::optional<MiniMaxRuntimeStore::TurnEnd>& end, RootWork& work,
              base::Instant now);
  std::vector<RootWork*> ordered(std::vector<std::unique_ptr<RootWork>>& works,
                                 MiniMaxFairness::WorkClass work);

  MiniMaxDesktopHost desktop_;
  TurnFacts& facts_;
  MiniMaxScanLimits limits_;
  MiniMaxScanBudget::Uptime uptime_;
  RuntimeDirectoryCache directories_;
  std::map<std::string, LeaseEntry> leases_;
  std::int64_t leaseReads_ = 0;
  ReadLease readLease_;
  Probe probe_;
  const FileSystemFacade& files_;
  std::map<std::string, std::unique_ptr<MiniMaxRuntimeStore>> stores_;
  std::map<std::string, Remembered> remembered_;
  MiniMaxFairness fairness_;
  std::set<std::string> awaitingEnd_;
  std::int64_t scanNumber_ = 0;
  std::optional<MiniMaxScanBudget> lastBudget_;
};

}  // namespace oskel::engine
