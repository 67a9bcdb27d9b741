#pragma once
// The settings program's side of the island's live state: the shared section
// opened read-only, a copy taken under the writer's sequence lock, parsed
// leniently, and the island that wrote it checked for life. A torn,
// half-written or unreadable section never replaces the last good snapshot.
//
// With watching on, every read runs on the reader's own threads: one waits
// for the island's change event, and the island's process is watched for its
// exit; `Changed` is raised there after every refresh.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/kernel/named_objects.h"
#include "settings/logic/live/island_process.h"
#include "settings/logic/live/live_source.h"

namespace oskel::settings {

class LiveStateReader final : public ILiveSource {
 public:
  // (process id, start ticks) -> alive; `Watch` when none is given.
  using Liveness = std::function<bool(std::int32_t, std::int64_t)>;

  // With `watch`, the first refresh and every later one run on the reader's
  // threads. Without it nothing waits: the caller's thread refreshes once
  // now and whenever it calls `Refresh` (the capture run), so such a reader
  // is never made on the UI thread.
  LiveStateReader(std::string sectionName, std::string eventName, Liveness liveness = {},
                  bool watch = true);
  ~LiveStateReader() override;
  LiveStateReader(const LiveStateReader&) = delete;
  LiveStateReader& operator=(const LiveStateReader&) = delete;

  // One read-and-publish cycle; raises `Changed` unless disposed.
  void Refresh();
  // Stops the threads and lets go of the section; later refreshes do
  // nothing and raise nothing. Idempotent. A `Changed` handler may call it,
  // but never destroys the reader.
  void Dispose();

  LiveSnapshotPtr Current() const override;
  bool IslandRunning() const override { return running_.load(); }

  // The default liveness test: the process `pid` that started at `startTicks`
  // is alive. It is then watched, and its exit refreshes.
  bool Watch(std::int32_t pid, std::int64_t startTicks);
  // The sequence of the last accepted copy, -1 before one.
  std::int64_t Sequence() const;

 private:
  void Open();
  void WaitForChanges();

  const std::string sectionName_;
  const std::string eventName_;
  Liveness liveness_;

  // The gate: opening, reading, replacing `current_` and the watch.
  mutable std::mutex gate_;
  std::optional<common::SharedSection> section_;
  std::optional<common::NamedEvent> event_;
  std::unique_ptr<IslandProcess> watched_;
  std::int64_t sequence_ = -1;
  bool disposed_ = false;

  // What consumers read, each replaced whole.
  mutable std::mutex currentLock_;
  LiveSnapshotPtr current_;
  std::atomic<bool> running_{false};

  std::thread waiter_;
  std::atomic<bool> stopping_{false};
  std::mutex waiterLock_;
  std::condition_variable waiterEnded_;
  bool waiterDone_ = false;
};

}  // namespace oskel::settings
