#pragma once
// The T3Code agent source the engine runs: each scan starts at most one
// scanner pass on a queue of the source's own and waits for it only briefly
// (0.25 s). A late pass answers the next scan; meanwhile scans are answered
// from the rows of the last finished pass (for up to 60 s). Every answer is
// filtered to the processes of the scan itself.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/work_queue.h"
#include "engine/core/sources_api/agent_source.h"
#include "engine/sources/t3code/t3code_scanner.h"

namespace oskel::engine {

class T3CodeRuntimeSource final : public AgentSource {
 public:
  struct Hold {
    struct Row {
      std::string id;
      AgentKind kind = AgentKind::t3code;
      ProcessIdentity owner;
      base::Instant startedAt;
      base::Instant confirmedAt;
      bool operator==(const Row&) const = default;
    };
    std::vector<Row> rows;
    std::optional<ProcessIdentity> verifiedOwner;
    bool operator==(const Hold&) const = default;
  };

  T3CodeRuntimeSource();
  // `syncWait` absent: the scanner's deadline.
  T3CodeRuntimeSource(std::unique_ptr<T3CodeScanner> scanner, std::optional<double> syncWait);
  ~T3CodeRuntimeSource() override;

  AgentKind kind() const override { return AgentKind::t3code; }
  std::string_view typeName() const override { return "T3CodeRuntimeSource"; }
  SourceSnapshot scan(const ScanContext& context) override;

  std::string scannerOutcome() const;
  std::int64_t deferredCount() const;
  std::int64_t lateCount() const;

  static SourceSnapshot lateDelivery(SourceSnapshot snapshot, base::Instant at);
  static SourceSnapshot current(SourceSnapshot snapshot, const ScanContext& in);
  static SourceSnapshot deferred(const Hold& hold, base::Instant now, const ScanContext& in);

 private:
  SourceSnapshot fromHold(const ScanContext& context);

  std::unique_ptr<T3CodeScanner> scanner_;
  double syncWait_;
  mutable std::mutex lock_;
  bool passRunning_ = false;
  std::optional<SourceSnapshot> finished_;
  Hold hold_;
  std::string scannerOutcome_;
  std::int64_t deferred_ = 0;
  std::int64_t late_ = 0;
  // Last: destroyed first, so a running pass ends before the scanner goes.
  std::unique_ptr<base::WorkQueue> queue_;
};

}  // namespace oskel::engine
