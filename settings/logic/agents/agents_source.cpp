/*
 * Keeps the latest agents snapshot of a folder and replaces it whenever the watched file is read
 * again. `Load` swaps the pointer under `lock_`, and `Reload` adds the notice to subscribers, so
 * whoever hears `Changed` finds the new snapshot.
 */
#include "settings/logic/agents/agents_source.h"

#include <filesystem>

namespace oskel::settings {

FileAgentsSource::FileAgentsSource(std::string folder, LogLine log, common::FileAccess& files)
    : folder_(std::move(folder)), log_(std::move(log)), files_(files) {
  // The first load comes before the watcher, so `Current` has a snapshot even when the constructor
  // returns early.
  Load();
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (ec) return;  // no watcher: the list stays as loaded
  auto watcher =
      common::FileWatcher::Watch(folder_, common::AgentsSnapshot::kFileName, [this] { Reload(); });
  if (watcher) watcher_ = std::move(*watcher);
}

FileAgentsSource::~FileAgentsSource() {
  Dispose();
}

std::shared_ptr<const common::AgentsSnapshot> FileAgentsSource::Current() const {
  std::lock_guard guard(lock_);
  return current_;
}

void FileAgentsSource::Load() {
  std::string problem;
  // File reading stays outside the lock, so `Current` waits only for a pointer swap.
  auto snapshot = std::make_shared<const common::AgentsSnapshot>(
      common::AgentsSnapshot::Load(folder_, files_, problem));
  bool report = false;
  {
    std::lock_guard guard(lock_);
    current_ = std::move(snapshot);
    report = faults_.Tell(problem);
  }
  if (report && log_)
    log_("agents: " + std::string(common::AgentsSnapshot::kFileName) + " is unusable (" + problem +
         "): no agents shown");
}

void FileAgentsSource::Reload() {
  Load();
  Changed.Raise();
}

void FileAgentsSource::Dispose() {
  watcher_.reset();
}

}  // namespace oskel::settings
