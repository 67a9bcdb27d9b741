#pragma once
// The agent source for one Qoder kind: the Qoder command-line agent on its
// own (`qoder`), or inside the QwenWork or QoderWork application
// (`qwenwork`, `qoderwork`). A run is reported when exactly one Qoder
// process of this kind holds its session log and the run's manifest names
// that process; it carries an execution only once the log has been read to
// its end and a background check has confirmed, within 2 s, that this
// process and no other candidate holds that very file.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "base/work_queue.h"
#include "engine/core/access/runtime_file_stamp.h"
#include "engine/core/sources_api/agent_source.h"
#include "engine/sources/qoder/qoder_journal.h"
#include "engine/sources/qoder/qoder_open_files.h"
#include "engine/sources/qoder/qoder_wire.h"
#include "engine/sources/runtime/runtime_file_cache.h"
#include "engine/sources/runtime/turn_facts.h"

namespace oskel::engine {

class QoderRuntimeSource final : public AgentSource {
 public:
  using Fresh = std::function<std::optional<OpenFileInventory::FDSnapshot>(std::int32_t pid)>;
  using Generation = std::function<std::optional<ProcessIdentity>(std::int32_t pid)>;
  using Uptime = std::function<double()>;  // monotonic seconds

  static constexpr std::int64_t kByteCap = 4'194'304;
  static constexpr std::int64_t kManifestBytes = 65'536;
  static constexpr std::int64_t kPlistBytes = 262'144;
  static constexpr std::size_t kMaxLogsPerScan = 32;
  static constexpr double kScanSeconds = 0.25;
  static constexpr double kReadySeconds = 2;

  explicit QoderRuntimeSource(AgentKind kind);
  QoderRuntimeSource(AgentKind kind, QoderOpenFiles& files, std::unique_ptr<QoderJournal> journal,
                     std::int64_t byteCap, Fresh fresh, Generation generation, TurnFacts& facts,
                     Uptime uptime = {});
  ~QoderRuntimeSource() override;

  AgentKind kind() const override { return kind_; }
  std::string_view typeName() const override { return "QoderRuntimeSource"; }
  SourceSnapshot scan(const ScanContext& context) override;

  QoderJournal& journal() { return *journal_; }
  // Waits until no validation is queued or running (tests).
  void waitForValidations();

 private:
  struct Ready {
    ProcessIdentity identity;
    RuntimeFileStamp stamp;
    double at = 0;
  };
  struct Shared {
    std::mutex lock;
    std::map<std::string, Ready> ready;
    std::set<std::string> pending;
  };
  std::optional<AgentKind> hostKind(const ProcessRecord& process, std::int64_t& budget);

  AgentKind kind_;
  QoderOpenFiles& files_;
  std::unique_ptr<QoderJournal> journal_;
  std::int64_t byteCap_;
  Fresh fresh_;
  Generation generation_;
  TurnFacts& facts_;
  Uptime uptime_;
  RuntimeFileCache<QoderManifest> manifests_;
  RuntimeFileCache<std::string> plists_;
  std::shared_ptr<Shared> shared_;
  std::int64_t rotation_ = 0;
  std::unique_ptr<base::WorkQueue> queue_;
};

}  // namespace oskel::engine
