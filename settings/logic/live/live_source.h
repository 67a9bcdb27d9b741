#pragma once
// The island's live state as the Today page sees it: the last accepted
// snapshot, whether the island that wrote it is alive, and a change event.
// Sources raise `Changed` on their own threads; subscribers that touch the
// UI post their work onto the UI queue themselves.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "common/live/live_snapshot.h"

namespace oskel::settings {

using LiveSnapshotPtr = std::shared_ptr<const common::LiveSnapshot>;

// The subscribers of one change event. Raising calls a copy of the list,
// outside the lock, so a handler may subscribe or unsubscribe; one that
// unsubscribes while a raise is under way may still be called once.
class ChangedEvent {
 public:
  using Handler = std::function<void()>;
  std::int64_t Subscribe(Handler handler);
  void Unsubscribe(std::int64_t token);
  void Raise() const;

 private:
  mutable std::mutex lock_;
  std::map<std::int64_t, Handler> handlers_;
  std::int64_t next_ = 1;
};

class ILiveSource {
 public:
  virtual ~ILiveSource() = default;
  // The last snapshot read and accepted; null until one was.
  virtual LiveSnapshotPtr Current() const = 0;
  // Whether the island process that wrote `Current` is alive.
  virtual bool IslandRunning() const = 0;
  // A token for `Unsubscribe`. Sources that never change never call.
  virtual std::int64_t Subscribe(ChangedEvent::Handler handler) = 0;
  virtual void Unsubscribe(std::int64_t token) = 0;
};

// A source with a fixed answer: running only with a snapshot and the flag.
class FixedLiveSource final : public ILiveSource {
 public:
  FixedLiveSource(LiveSnapshotPtr snapshot, bool running)
      : snapshot_(std::move(snapshot)), running_(running) {}
  LiveSnapshotPtr Current() const override { return snapshot_; }
  bool IslandRunning() const override { return running_ && snapshot_ != nullptr; }
  std::int64_t Subscribe(ChangedEvent::Handler) override { return 0; }
  void Unsubscribe(std::int64_t) override {}

 private:
  LiveSnapshotPtr snapshot_;
  bool running_;
};

}  // namespace oskel::settings
