#pragma once
// Where the settings program learns which agent products the island has
// met: the island's `agents.json`, followed through a file watcher, or one
// fixed snapshot (demonstration and capture runs).

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/agents/agents_ledger.h"
#include "common/kernel/file_watcher.h"
#include "settings/logic/changed_event.h"
#include "settings/logic/fault_once.h"

namespace oskel::settings {

class IAgentsSource {
 public:
  virtual ~IAgentsSource() = default;
  // The latest snapshot, replaced whole: another thread sees the old or the
  // new one.
  virtual std::shared_ptr<const common::AgentsSnapshot> Current() const = 0;
  // Raised on the watcher's thread after `Current` was replaced.
  ChangedEvent Changed;
};

class FileAgentsSource final : public IAgentsSource {
 public:
  using LogLine = std::function<void(const std::string&)>;

  // Loads `agents.json` of `folder`, creates the folder when missing and
  // watches the file. When the folder or the watcher cannot be set up the
  // source keeps what it loaded and never changes. A file that cannot be
  // used (oversized, not JSON, not an object) reads as the empty snapshot
  // and is logged once until the file reads well again.
  explicit FileAgentsSource(std::string folder, LogLine log = nullptr,
                            common::FileAccess& files = common::FileAccess::System());
  ~FileAgentsSource() override;  // Dispose

  std::shared_ptr<const common::AgentsSnapshot> Current() const override;
  const std::string& Folder() const { return folder_; }
  bool Watching() const { return watcher_ != nullptr; }
  // Reads the file again and raises `Changed`.
  void Reload();
  // Stops watching; no `Changed` comes after it returns.
  void Dispose();

 private:
  void Load();

  std::string folder_;
  LogLine log_;
  common::FileAccess& files_;
  mutable std::mutex lock_;
  std::shared_ptr<const common::AgentsSnapshot> current_;
  FaultOnce faults_;
  std::unique_ptr<common::FileWatcher> watcher_;
};

class FixedAgentsSource final : public IAgentsSource {
 public:
  explicit FixedAgentsSource(common::AgentsSnapshot snapshot)
      : current_(std::make_shared<const common::AgentsSnapshot>(std::move(snapshot))) {}
  std::shared_ptr<const common::AgentsSnapshot> Current() const override { return current_; }

 private:
  std::shared_ptr<const common::AgentsSnapshot> current_;
};

}  // namespace oskel::settings
