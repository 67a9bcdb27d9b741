#pragma once
// The island's live state as the Today page sees it: the last accepted
// snapshot, whether the island that wrote it is alive, and a change event.
// Sources raise `Changed` on their own threads; subscribers that touch the
// UI post their work onto the UI queue themselves.

#include <memory>

#include "common/live/live_snapshot.h"
#include "settings/logic/changed_event.h"

namespace oskel::settings {

using LiveSnapshotPtr = std::shared_ptr<const common::LiveSnapshot>;

class ILiveSource {
 public:
  virtual ~ILiveSource() = default;
  // The last snapshot read and accepted; null until one was.
  virtual LiveSnapshotPtr Current() const = 0;
  // Whether the island process that wrote `Current` is alive.
  virtual bool IslandRunning() const = 0;
  // Raised after every refresh; sources that never change never raise it.
  ChangedEvent Changed;
};

// A source with a fixed answer: running only with a snapshot and the flag.
class FixedLiveSource final : public ILiveSource {
 public:
  FixedLiveSource(LiveSnapshotPtr snapshot, bool running)
      : snapshot_(std::move(snapshot)), running_(running) {}
  LiveSnapshotPtr Current() const override { return snapshot_; }
  bool IslandRunning() const override { return running_ && snapshot_ != nullptr; }

 private:
  LiveSnapshotPtr snapshot_;
  bool running_;
};

}  // namespace oskel::settings
